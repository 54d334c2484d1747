/*
 * Checks how a take's hand-shape edits are loaded, derived and saved. TakeEdits::Load tries the
 * edits file, then the legacy file, then derives sections from the hand-pose settings in
 * take.json; TakeEdits::Save writes the new place alone. The derivation is tested directly through
 * EditsFromTakeJson with a table of small takes. The save tests cover system errors and a take
 * folder that disappears before or during the save. For the latter, this program defines its own
 * mkdir, which runs a hook held in a global pointer, so a test must clear that pointer before its
 * hook goes out of scope.
 */
#include "core/FileUtil.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"
#include "takes/EditDocumentJson.h"
#include "takes/TakeEdits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// What runs right after a folder is made, as another thread's delete or rename could land there;
// none outside the test that sets it.
std::atomic<const std::function<void(const std::filesystem::path&)>*> g_after_mkdir{nullptr};

// Defined in the test program with C linkage, so the dynamic linker picks it over the C library's
// function for calls from the code under test as well. It passes each call on and adds the hook
// after a success.
extern "C" int mkdir(const char* path, mode_t mode) {
  // RTLD_NEXT finds the next definition after this one, the system's; a plain call to mkdir would
  // come back here without end. Being static, it is looked up once.
  static const auto system_mkdir =
      reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
  const int result = system_mkdir(path, mode);
  // The hook runs only when this call made a folder, not when the call failed, for example because
  // the folder was already there.
  if (result == 0) {
    if (const auto* after = g_after_mkdir.load()) (*after)(path);
  }
  return result;
}

namespace quorvel {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WithoutJsonPrefix;
using testing::WriteFile;

// An animation of `frames` frames whose take frame numbers are 0, step, 2 step, ...
CharacterPerformance Animation(int frames, double fps = 30.0, std::uint64_t step = 1) {
  // Every per-frame list gets one entry per frame. Times advance by 33 ms whatever the frame rate
  // or step, so frame 2 is at 66 ms and frame 5 at 165 ms, which EditsFile relies on.
  CharacterPerformance a;
  a.fps = fps;
  for (int i = 0; i < frames; ++i) {
    a.frame.push_back(static_cast<std::uint64_t>(i) * step);
    a.ts_ms.push_back(i * 33);
    a.observed.push_back(true);
    a.root.push_back(Eigen::Vector3d::Zero());
    a.rot.push_back({});
  }
  return a;
}

// One expected section: start, end, ease in, ease out, shape.
struct Expected {
  // Animation frame indexes, with the end one past the last frame: a section over a whole take of
  // 100 frames is 0 to 100. The eases are lengths in frames.
  std::int32_t start, end, ease_in, ease_out;
  std::string shape;
};

struct DerivedCase {
  std::string label;
  std::string take_json;
  double fps;
  std::vector<Expected> left;
  std::vector<Expected> right;
  // The two tracks take ids 1 and 2, so this is 3 plus the number of sections.
  std::uint64_t next_id;
};

void PrintTo(const DerivedCase& c, std::ostream* os) { *os << c.label; }

class DerivedEditsTest : public ::testing::TestWithParam<DerivedCase> {};

// The size check comes first because ASSERT_EQ leaves this function on a mismatch, which keeps the
// loop from indexing past the shorter list.
void ExpectSections(const EditTrack& track, const std::vector<Expected>& expected) {
  ASSERT_EQ(track.sections.size(), expected.size()) << track.target;
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const EditSection& section = track.sections[s];
    EXPECT_EQ(section.start, expected[s].start) << track.target << " " << s;
    EXPECT_EQ(section.end, expected[s].end) << track.target << " " << s;
    EXPECT_EQ(section.ease_in, expected[s].ease_in) << track.target << " " << s;
    EXPECT_EQ(section.ease_out, expected[s].ease_out) << track.target << " " << s;
    EXPECT_EQ(section.curve, EditCurve::kSmooth);
    // std::get throws if the section holds another kind of payload, so the kind is checked along
    // with the shape.
    EXPECT_EQ(std::get<HandShapePayload>(section.payload).shape, expected[s].shape);
  }
}

TEST_P(DerivedEditsTest, MakeOneSectionPerPresetStretch) {
  const EditDocument document =
      EditsFromTakeJson(json::parse(GetParam().take_json), Animation(100, GetParam().fps));
  ASSERT_EQ(document.tracks.size(), 2u);
  EXPECT_EQ(document.tracks[0].target, "left");
  EXPECT_EQ(document.tracks[1].target, "right");
  EXPECT_EQ(document.tracks[0].id, 1u);
  EXPECT_TRUE(document.tracks[1].enabled);
  EXPECT_FALSE(document.tracks[1].locked);
  ExpectSections(document.tracks[0], GetParam().left);
  ExpectSections(document.tracks[1], GetParam().right);
  EXPECT_FALSE(document.used_range.has_value());
  EXPECT_EQ(document.next_id, GetParam().next_id);
}

// Builds the text of a take.json. The right hand is on \"tracking\", which makes no section, and
// changes is pasted in as it is, so several must be joined with commas. The default of 0.2 s is 6
// frames at 30 fps.
std::string Take(const std::string& left, const std::string& changes, double transition_s = 0.2) {
  return R"({"app_config": {"pipeline_config": {"hand_pose": {"left": ")" + left +
         R"(", "right": "tracking", "transition_s": )" + std::to_string(transition_s) +
         R"(}}}, "hand_pose_changes": [)" + changes + "]}";
}

// Names the left hand alone, so the right hand keeps the setting it had.
std::string Change(int frame, const std::string& left) {
  return R"({"frame": )" + std::to_string(frame) + R"(, "hand_pose": {"left": ")" + left + R"("}})";
}

// A preset holds from its change until the next different setting, then runs on for the
// transition. With a change at frame 40 and 6 transition frames, the fist ends at 46: it eases out
// over 6 when tracking follows, but not at all when another preset follows, which eases in on top
// of it. Sections at the take's first or last frame have no ease there. Lengths are capped by the
// take: 1000 s at 30 fps would be 30000 frames and becomes 100. Without a frame rate the
// transition is 0 frames.
const DerivedCase kDerivedCases[] = {
    {"NoSettings", "{}", 30.0, {}, {}, 3},
    {"FistFromTheStart", Take("fist", ""), 30.0, {{0, 100, 0, 0, "fist"}}, {}, 4},
    {"ToTrackingAndBack",
     Take("fist", Change(40, "tracking") + "," + Change(70, "fist")),
     30.0,
     {{0, 46, 0, 6, "fist"}, {70, 100, 6, 0, "fist"}},
     {},
     5},
    {"TwoChangesToTheSamePreset",
     Take("tracking", Change(20, "fist") + "," + Change(50, "fist")),
     30.0,
     {{20, 100, 6, 0, "fist"}},
     {},
     4},
    {"FromOnePresetToAnother",
     Take("fist", Change(40, "open")),
     30.0,
     {{0, 46, 0, 0, "fist"}, {40, 100, 6, 0, "open"}},
     {},
     5},
    {"ChangeAfterTheLastFrame",
     Take("fist", Change(40, "tracking") + "," + Change(500, "open")),
     30.0,
     {{0, 46, 0, 6, "fist"}},
     {},
     4},
    {"NoFrameRate",
     Take("fist", Change(40, "tracking") + "," + Change(70, "fist")),
     0.0,
     {{0, 40, 0, 0, "fist"}, {70, 100, 0, 0, "fist"}},
     {},
     5},
    {"NegativeTransitionTakesTheDefault",
     Take("tracking", Change(30, "grip"), -1.0),
     30.0,
     {{30, 100, 6, 0, "grip"}},
     {},
     4},
    {"TransitionLongerThanTheTake",
     Take("tracking", Change(30, "grip") + "," + Change(60, "tracking"), 1000.0),
     30.0,
     {{30, 100, 100, 100, "grip"}},
     {},
     4},
    {"UnknownPresetMakesNoSection", Take("Fist", ""), 30.0, {}, {}, 3},
    // Listed out of frame order: the fist from frame 50 runs "until" frame 10, and holds no
    // frame.
    {"ChangesOutOfFrameOrder",
     Take("tracking", Change(50, "fist") + "," + Change(60, "fist") + "," + Change(10, "tracking")),
     30.0,
     {},
     {},
     3},
    {"RightHandChanges",
     R"({"hand_pose_changes": [{"frame": 10, "hand_pose": {"right": "point"}}]})",
     30.0,
     {},
     {{10, 100, 6, 0, "point"}},
     4},
};

INSTANTIATE_TEST_SUITE_P(TakeFiles,
                         DerivedEditsTest,
                         ::testing::ValuesIn(kDerivedCases),
                         testing::CaseLabel());

TEST(DerivedEditsTest, ChangesFindTheirFramesByTakeFrameNumber) {
  // Take frames 0, 3, 6, ...: the change at take frame 40 starts at animation frame 14.
  const EditDocument document =
      EditsFromTakeJson(json::parse(Take("tracking", Change(40, "fist"))), Animation(100, 30, 3));
  // Animation frame 13 is take frame 39 and frame 14 is take frame 42. No frame is exactly 40, so
  // the section starts at the first one at or after the change.
  ExpectSections(document.tracks[0], {{14, 100, 6, 0, "fist"}});
}

TEST(DerivedEditsTest, AnInfiniteTransitionTakesTheDefault) {
  // JSON text has no way to write infinity, so it is set on the parsed value. The expected ease of
  // 6 frames is the default 0.2 s at 30 fps.
  json take = json::parse(Take("tracking", Change(30, "grip")));
  take["app_config"]["pipeline_config"]["hand_pose"]["transition_s"] =
      std::numeric_limits<double>::infinity();
  ExpectSections(EditsFromTakeJson(take, Animation(100)).tracks[0], {{30, 100, 6, 0, "grip"}});
}

struct BadTakeCase {
  std::string label;
  std::string take_json;
  // The library's message after WithoutJsonPrefix has removed its leading part.
  std::string message;
};

void PrintTo(const BadTakeCase& c, std::ostream* os) { *os << c.label; }

class BadTakeJsonTest : public ::testing::TestWithParam<BadTakeCase> {};

// A take.json of the wrong shape reaches the caller of Load.
TEST_P(BadTakeJsonTest, IsRefused) {
  // The folder holds no edits file, so Load goes on to take.json. A file that parses but has the
  // wrong shape throws, whereas text that is not JSON at all is passed over, as
  // WithoutAnyFileTheTracksAreEmpty shows.
  TempDir dir;
  WriteFile(dir / "take.json", GetParam().take_json);
  EXPECT_EQ(WithoutJsonPrefix(Thrown([&] { TakeEdits::Load(dir.path(), Animation(10)); })),
            GetParam().message);
}

// Each row fails at a different access. A negative frame is an error of its own because take frame
// numbers are unsigned, so -4 must be refused and not wrapped to a huge number.
const BadTakeCase kBadTakeCases[] = {
    {"NotAnObject", "[]", "cannot use value() with array"},
    {"ChangeWithoutFrame",
     R"({"hand_pose_changes": [{"hand_pose": {}}]})",
     "key 'frame' not found"},
    {"ChangeWithoutSetting",
     R"({"hand_pose_changes": [{"frame": 1}]})",
     "key 'hand_pose' not found"},
    {"TextHand",
     R"({"hand_pose_changes": [{"frame": 1, "hand_pose": {"left": 3}}]})",
     "type must be string, but is number"},
    {"NegativeFrame",
     R"({"hand_pose_changes": [{"frame": -4, "hand_pose": {}}]})",
     "number out of range: -4"},
    {"ChangesNotAList", R"({"hand_pose_changes": {}})", "type must be array, but is object"},
};

INSTANTIATE_TEST_SUITE_P(TakeFiles,
                         BadTakeJsonTest,
                         ::testing::ValuesIn(kBadTakeCases),
                         testing::CaseLabel());

// An edits file holding one left section named `shape` over frames 2 to 5.
std::string EditsFile(const std::string& shape, const std::string& tag = "quorvel-edit/2") {
  // The file stores times, not frame indexes: 66 and 165 ms become frames 2 and 5 with the 33 ms
  // spacing of Animation(). Enabled, locked, eases and curve are left out, so loading has to do
  // without them.
  return R"({"format_version": ")" + tag + R"(", "next_id": 3, "tracks": [{"id": 1,
      "kind": "hand_shape", "target": "left", "sections": [{"id": 2, "start_ms": 66,
      "end_ms": 165, "shape": ")" +
         shape + R"("}]}]})";
}

// Gives the first section's shape on the first track, or an empty string if there is none, so a
// test can tell which source was loaded without indexing into an empty list.
std::string ShapeOf(const EditDocument& document) {
  if (document.tracks.empty() || document.tracks[0].sections.empty()) return "";
  return std::get<HandShapePayload>(document.tracks[0].sections[0].payload).shape;
}

TEST(TakeEditsTest, LoadsTheEditsFileFirst) {
  TempDir dir;
  // The three sources hold different shapes, so the shape that comes back shows which one was
  // used.
  WriteFile(TakeEdits::FilePath(dir.path()), EditsFile("fist"));
  WriteFile(TakeEdits::LegacyFilePath(dir.path()), EditsFile("open"));
  WriteFile(dir / "take.json", Take("grip", ""));
  const EditDocument document = TakeEdits::Load(dir.path(), Animation(10));
  EXPECT_EQ(ShapeOf(document), "fist");
  EXPECT_EQ(document.tracks[0].sections[0].start, 2);
  EXPECT_EQ(document.tracks[0].sections[0].end, 5);
}

TEST(TakeEditsTest, FallsBackWithAWarningForEachBrokenFile) {
  TempDir dir;
  // Valid JSON with another format tag counts as broken just as unreadable text does; the second
  // half of the test uses cut-off text for the legacy file.
  WriteFile(TakeEdits::FilePath(dir.path()), EditsFile("fist", "quorvel-edit/3"));
  WriteFile(TakeEdits::LegacyFilePath(dir.path()), EditsFile("open"));
  WriteFile(dir / "take.json", Take("grip", ""));
  LogCapture log;
  EXPECT_EQ(ShapeOf(TakeEdits::Load(dir.path(), Animation(10))), "open");
  EXPECT_EQ(
      log.Count("warning|[TakeEdits] cannot read " + TakeEdits::FilePath(dir.path()).string() +
                ": not an edit document (quorvel-edit/2)"),
      1)
      << log.Text();

  WriteFile(TakeEdits::LegacyFilePath(dir.path()), "{\"format_version\": ");
  EXPECT_EQ(ShapeOf(TakeEdits::Load(dir.path(), Animation(10))), "grip")
      << "both edits files broken: the take's hand-pose settings";
  // The log covers both loads: one warning from the first, where only the new file was broken, and
  // two from the second, where both were.
  EXPECT_EQ(log.Lines().size(), 3u) << log.Text();
  EXPECT_EQ(ReadFile(TakeEdits::FilePath(dir.path())), EditsFile("fist", "quorvel-edit/3"))
      << "a broken file is left as it is";
}

TEST(TakeEditsTest, WithoutAnyFileTheTracksAreEmpty) {
  TempDir dir;
  LogCapture log;
  EditDocument document = TakeEdits::Load(dir.path(), Animation(10));
  ASSERT_EQ(document.tracks.size(), 2u);
  EXPECT_TRUE(document.tracks[0].sections.empty());
  EXPECT_EQ(document.next_id, 3u);
  // Text that does not parse is treated like a missing take.json: two empty tracks, no error and
  // no warning.
  WriteFile(dir / "take.json", "{ not json");
  document = TakeEdits::Load(dir.path(), Animation(10));
  EXPECT_EQ(document.tracks.size(), 2u);
  EXPECT_TRUE(log.Lines().empty()) << "missing files are passed over silently: " << log.Text();
}

TEST(TakeEditsTest, SaveWritesTheNewPlaceAndLeavesTheOldFile) {
  TempDir dir;
  WriteFile(TakeEdits::LegacyFilePath(dir.path()), EditsFile("open"));
  const CharacterPerformance animation = Animation(10);
  EditDocument document = TakeEdits::Load(dir.path(), animation);
  std::get<HandShapePayload>(document.tracks[0].sections[0].payload).shape = "point";
  // Set so that the second load can show that the range survives being stored and read.
  document.used_range = EditRange{1, 9};
  // The frame times are needed because the document counts in frames while the file holds
  // milliseconds.
  TakeEdits::Save(dir.path(), document, FrameTimes(animation));

  const std::string text = ReadFile(TakeEdits::FilePath(dir.path()));
  // Compares the exact bytes with the serializer's output, so Save may add nothing of its own; the
  // next check pins the two-space indent.
  EXPECT_EQ(text, JsonDocumentText(EditDocumentToJson(document, FrameTimes(animation))));
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(ReadFile(TakeEdits::LegacyFilePath(dir.path())), EditsFile("open"));
  // Both files exist now, and the new one wins: the edited \"point\" comes back and not the legacy
  // file's \"open\".
  const EditDocument read = TakeEdits::Load(dir.path(), animation);
  EXPECT_EQ(ShapeOf(read), "point");
  ASSERT_TRUE(read.used_range.has_value());
  EXPECT_EQ(read.used_range->end, 9);
}

// The system refuses the save: the error names the file and the system's reason, and the edits
// saved before keep their bytes.
class TakeEditsSaveFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

// The fault is set on the file with .tmp added, because Save writes there first and the real file
// is not touched until that succeeds. The error still names the real file, not the temporary one.
TEST_P(TakeEditsSaveFaultTest, NamesTheReasonAndKeepsTheOldFile) {
  TempDir dir;
  const std::filesystem::path file = TakeEdits::FilePath(dir.path());
  WriteFile(file, EditsFile("open"));
  const CharacterPerformance animation = Animation(10);
  const EditDocument document = TakeEdits::Load(dir.path(), animation);
  EXPECT_EQ(testing::ThrownWithWriteFault(
                GetParam(),
                file.string() + ".tmp",
                [&] { TakeEdits::Save(dir.path(), document, FrameTimes(animation)); }),
            "cannot write " + file.string() + ": " + GetParam().reason);
  EXPECT_EQ(ReadFile(file), EditsFile("open"));
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         TakeEditsSaveFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

// The edits folder cannot be made: the error names the file with the system's reason, and
// nothing is made, least of all the results folder of a take deleted or renamed meanwhile.
struct FolderFaultCase {
  std::string label;
  // Spoils the given take folder. One suite calls it before the save, the other from the mkdir
  // hook in the middle of it.
  std::function<void(const std::filesystem::path& take)> prepare;
  std::string reason;
};

void PrintTo(const FolderFaultCase& c, std::ostream* os) { *os << c.label; }

class TakeEditsFolderFaultTest : public ::testing::TestWithParam<FolderFaultCase> {};

TEST_P(TakeEditsFolderFaultTest, NamesTheFileAndMakesNothing) {
  TempDir dir;
  const std::filesystem::path take = dir / "takes" / "T001";
  WriteFile(take / "take.json", "{}");
  // Runs before the listing below, so the changes it makes itself are not counted as made by the
  // save.
  GetParam().prepare(take);
  std::set<std::filesystem::path> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    before.insert(entry.path());
  }
  // Save must not create missing parents: with the take gone, making the whole path would bring
  // back a folder for a deleted take.
  EXPECT_EQ(Thrown([&] { TakeEdits::Save(take, EditDocument(), FrameTimes()); }),
            "cannot write " + TakeEdits::FilePath(take).string() + ": " + GetParam().reason);
  std::set<std::filesystem::path> after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    after.insert(entry.path());
  }
  // Compares paths, so a leftover temporary file or an empty folder would show up as well as a
  // remade take.
  EXPECT_EQ(after, before);
}

// A delete or rename of the take that lands once the edits folder is made, before the file is
// written into it: the save fails, naming the file, and makes nothing again.
class TakeEditsLateFolderFaultTest : public ::testing::TestWithParam<FolderFaultCase> {};

TEST_P(TakeEditsLateFolderFaultTest, NamesTheFileAndMakesNothingAgain) {
  TempDir dir;
  const std::filesystem::path take = dir / "takes" / "T001";
  WriteFile(take / "take.json", "{}");
  // A named local, because the global keeps only its address; it has to live until the pointer is
  // cleared below.
  const std::function<void(const std::filesystem::path&)> after_mkdir =
      [&](const std::filesystem::path& made) {
        // Acts for the edits folder alone, so making any other folder leaves the take in place.
        // The deletion thus lands between making the folder and writing the file.
        if (made == take / "edits") GetParam().prepare(take);
      };
  g_after_mkdir.store(&after_mkdir);
  // The error text is kept and checked later, so the hook is already off when the checks run.
  const std::string thrown = Thrown([&] { TakeEdits::Save(take, EditDocument(), FrameTimes()); });
  // Must come before this function returns, or a later mkdir in another test would call through a
  // dangling pointer.
  g_after_mkdir.store(nullptr);
  EXPECT_EQ(thrown,
            "cannot write " + TakeEdits::FilePath(take).string() + ": " + GetParam().reason);
  EXPECT_FALSE(std::filesystem::exists(take)) << "the take is not made again";
  // In the renamed case the moved take is still below this folder, so the search covers it too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename(), "actor.json") << entry.path();
  }
}

// The take deleted, or renamed, under the save.
std::vector<FolderFaultCase> GoneTakeCases() {
  // Shared by both folder suites, since a take can vanish before the save or during it. Either way
  // its path no longer exists, which gives the same system reason.
  return {{"TakeDeleted",
           [](const std::filesystem::path& take) { std::filesystem::remove_all(take); },
           "No such file or directory"},
          {"TakeRenamed",
           [](const std::filesystem::path& take) {
             // Moves the take to a sibling name, so the parent folder stays and only the take's
             // own path is gone.
             std::filesystem::rename(take, take.parent_path() / "T001_kept");
           },
           "No such file or directory"}};
}

std::vector<FolderFaultCase> FolderFaultCases() {
  std::vector<FolderFaultCase> cases = GoneTakeCases();
  // Belongs to the early suite only: in the late one the edits folder has already been made when
  // the change is applied, so a file could not take its place.
  cases.push_back({"AFileWhereTheFolderBelongs",
                   [](const std::filesystem::path& take) {
                     // mkdir reports \"File exists\" for any existing entry of that name, so the
                     // file must not be taken for a folder that is already there.
                     WriteFile(take / "edits", "a file where the folder belongs");
                   },
                   "File exists"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Folders,
                         TakeEditsLateFolderFaultTest,
                         ::testing::ValuesIn(GoneTakeCases()),
                         testing::CaseLabel());

INSTANTIATE_TEST_SUITE_P(Folders,
                         TakeEditsFolderFaultTest,
                         ::testing::ValuesIn(FolderFaultCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
