// A project whose files cannot be written: each user action whose command fails says so in the
// window where it was taken, with the message the log gets, and no window shows the unsaved
// state as saved. The writes fail as in a read-only folder: the file the atomic write prepares
// beside its target cannot be made, because a folder already has its name. A take folder that
// cannot be renamed or emptied is made where the C library renames (by path or relative to a
// folder held) and unlinks: root does both whatever the permissions, and the test command runs
// as root. A full disk is a limit on the size of the files the process writes, which binds root
// too.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "core/ActorProfile.h"
#include "support/CaptureProject.h"
#include "support/CaseLabel.h"
#include "support/FileBytes.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/StandInZenity.h"
#include "support/SyntheticRig.h"
#include "support/UiHarness.h"
#include "support/WriteFault.h"
#include "ui/capture/ActorsWindowTesting.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdio.h>
#include <string>
#include <system_error>

// The folder that cannot be renamed and whose entries cannot be removed, or none.
std::atomic<const std::filesystem::path*> g_frozen_folder{nullptr};

namespace {

bool InFrozenFolder(const std::filesystem::path& path) {
  const std::filesystem::path* frozen = g_frozen_folder.load();
  if (frozen == nullptr) return false;
  const std::filesystem::path normal = path.lexically_normal();
  const auto [end, ignored] =
      std::mismatch(frozen->begin(), frozen->end(), normal.begin(), normal.end());
  return end == frozen->end();
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (InFrozenFolder(from)) {
    errno = EACCES;
    return -1;
  }
  static const auto system_rename = Next<int (*)(const char*, const char*)>("rename");
  return system_rename(from, to);
}

namespace {

// The path of `name` relative to `folder` (a descriptor, or AT_FDCWD).
std::filesystem::path AtPath(int folder, const char* name) {
  std::error_code ignored;
  const std::filesystem::path base =
      folder == AT_FDCWD
          ? std::filesystem::current_path(ignored)
          : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), ignored);
  return base / name;
}

}  // namespace

// A take's files are renamed relative to the take's folder as held.
extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (InFrozenFolder(AtPath(from_folder, from))) {
    errno = EACCES;
    return -1;
  }
  static const auto system_renameat = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return system_renameat(from_folder, from, to_folder, to);
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
  if (InFrozenFolder(AtPath(folder, name))) {
    errno = EACCES;
    return -1;
  }
  static const auto system_unlinkat = Next<int (*)(int, const char*, int)>("unlinkat");
  return system_unlinkat(folder, name, flags);
}

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

// The Session window over a real project controller (its commands run on the test thread) with
// one complete take, T001, whose take.json cannot be written.
struct ReadOnlySession {
  ReadOnlySession() { g_frozen_folder.store(&take_folder); }
  ~ReadOnlySession() { g_frozen_folder.store(nullptr); }
  ReadOnlySession(const ReadOnlySession&) = delete;
  ReadOnlySession& operator=(const ReadOnlySession&) = delete;

  testing::TempDir folder;
  // Before the project opens, as a read-only folder would be.
  testing::RefusedWrites refused{folder / "project" / "takes" / "T001" / "take.json"};
  std::unique_ptr<ProjectController> project = Open(folder / "project");
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  SessionWindow window{project.get(), &mocap, nullptr};
  UiFrame frame = MakeUiFrame(nullptr);
  fs::path take_folder = folder / "project" / "takes" / "T001";
  fs::path take_json = take_folder / "take.json";

  static std::unique_ptr<ProjectController> Open(const fs::path& project) {
    testing::WriteFile(project / "takes" / "T001" / "take.json",
                       R"({"complete": true, "note": "kept"})");
    return testing::MakeProjectController(project);
  }
  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 560.0f));
      window.Render(frame);
    };
  }
  // What the controller thread would do with the posted commands.
  void Handle() { project->DrainCommands(); }
};

struct SessionCase {
  std::string label;
  // Acts in the picked take's detail.
  std::function<void(UiHarness&, ReadOnlySession&)> act;
  // What the window must show afterwards, besides the error line.
  std::function<void(UiHarness&, ReadOnlySession&)> check;
  // The error line; empty: the take.json edit's.
  std::string message{};
};

// The take is listed under its name, and nothing else is; the window lists it too.
void ListedAsBefore(UiHarness& ui, ReadOnlySession& s) {
  const std::shared_ptr<const std::vector<TakeInfo>> takes = s.project->takes();
  ASSERT_EQ(takes->size(), 1u);
  EXPECT_EQ(takes->at(0).name, "T001");
  EXPECT_NE(ui.FindItem("T001"), nullptr) << ui.DrawnText();
}

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.label; }

const SessionCase kSessionCases[] = {
    {"RatingGood",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(IconWord(kIconStar, "Good"), s.Drawer()));
     },
     [](UiHarness&, ReadOnlySession& s) {
       EXPECT_EQ(s.project->takes()->at(0).rating, 0) << "shown as it is saved: no rating";
     }},
    {"RatingNg",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(IconWord(kIconBan, "NG"), s.Drawer()));
     },
     [](UiHarness&, ReadOnlySession& s) { EXPECT_EQ(s.project->takes()->at(0).rating, 0); }},
    {"Note",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click("##note", s.Drawer()));
       ImGui::GetIO().AddInputCharactersUTF8(" and typed");
       ui.Frame(s.Drawer());
       ui.ClickAt(ImVec2(500.0f, 540.0f), s.Drawer());
     },
     [](UiHarness& ui, ReadOnlySession&) {
       EXPECT_NE(ui.DrawnText().find("and typed"), std::string::npos)
           << "the typed note stays in its field until it is saved\n"
           << ui.DrawnText();
     }},
    {"Rename",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Replace("##name", "Warm-up", s.Drawer()));
     },
     [](UiHarness& ui, ReadOnlySession& s) {
       ListedAsBefore(ui, s);
       EXPECT_NE(ui.DrawnText().find("--- T001"), std::string::npos)
           << "still picked under its old name\n"
           << ui.DrawnText();
     },
     "Error renaming take: Permission denied"},
    {"RenameToAPath",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Replace("##name", "bad/name", s.Drawer()));
     },
     [](UiHarness& ui, ReadOnlySession& s) {
       ListedAsBefore(ui, s);
       EXPECT_NE(ui.DrawnText().find("--- T001"), std::string::npos)
           << "still picked under its old name\n"
           << ui.DrawnText();
       EXPECT_FALSE(fs::exists(s.take_folder.parent_path() / "bad"));
     },
     "Error renaming take: the new name is not a plain file name: bad/name"},
    {"Delete",
     [](UiHarness& ui, ReadOnlySession& s) {
       ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, s.Drawer()));
       ui.Frame(s.Drawer());
       ASSERT_TRUE(ui.Click("Delete", s.Drawer()));
     },
     ListedAsBefore,
     "Error deleting take: Permission denied"},
};

class ReadOnlySessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ReadOnlySessionTest, AFailedCommandIsToldInTheWindow) {
  ReadOnlySession s;
  UiHarness ui;
  ui.Frames(2, s.Drawer());
  ASSERT_TRUE(ui.Click("T001", s.Drawer()));
  ui.Frames(2, s.Drawer());
  EXPECT_EQ(ui.DrawnText().find("Error editing"), std::string::npos) << "no error before";
  testing::LogCapture log;
  GetParam().act(ui, s);
  s.Handle();
  ui.Frames(3, s.Drawer());

  const std::shared_ptr<const CommandFailure> failure = s.project->command_failure();
  ASSERT_NE(failure, nullptr);
  const std::string message = !GetParam().message.empty()
                                  ? GetParam().message
                                  : "Error editing \"" + s.take_json.string() +
                                        "\": cannot write " + s.take_json.string() +
                                        ": Is a directory";
  EXPECT_EQ(failure->message, message);
  EXPECT_EQ(log.Count("error|" + message), 1) << log.Text();
  // Said once: in the take's detail, under its name field, where the user acted, while the
  // take stays picked (a deletion unpicks it: then above the list).
  const std::string text = ui.DrawnText();
  const std::size_t detail = text.find("--- T001");
  const std::size_t shown = text.find(message);
  ASSERT_NE(shown, std::string::npos) << text;
  EXPECT_EQ(text.find(message, shown + 1), std::string::npos) << text;
  if (detail != std::string::npos) {
    EXPECT_GT(shown, detail) << text;
  }
  EXPECT_EQ(testing::ReadFile(s.take_json), R"({"complete": true, "note": "kept"})");
  GetParam().check(ui, s);
}

INSTANTIATE_TEST_SUITE_P(Actions,
                         ReadOnlySessionTest,
                         ::testing::ValuesIn(kSessionCases),
                         testing::CaseLabel());

// An actor renamed and saved in a project that cannot write its profile: the Actors window
// says why, and its list shows the saved name again, not the unsaved one.
TEST(ReadOnlyActorsTest, AFailedSaveIsToldAndTheListShowsTheSavedName) {
  testing::ActorsHost host;
  auto ann = std::make_shared<ActorProfile>();
  ann->id = "ann";
  ann->name = "Ann";
  ann->schema_version = "1";
  ann->keypoint_topology = "halpe26";
  ann->height_m = 1.7f;
  host.project->Post(ProjectAddActorProfileCommand{ann});
  host.project->DrainCommands();
  const fs::path file = host.folder / "project" / "actors" / "ann.json";
  const testing::RefusedWrites refused(file);
  UiHarness ui;
  ui.Frames(2, host.Drawer());

  auto renamed = std::make_shared<ActorProfile>(*ann);
  renamed->name = "Anna";
  testing::LogCapture log;
  host.project->Post(ProjectUpdateActorProfileCommand{renamed});
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());

  ASSERT_EQ(host.project->actor_profiles()->size(), 1u);
  EXPECT_EQ(host.project->actor_profiles()->at(0)->name, "Ann") << "the saved name stays";
  const std::string message =
      "Error saving actor profile: cannot write " + file.string() + ": Is a directory";
  EXPECT_EQ(log.Count("error|" + message), 1) << log.Text();
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(message), std::string::npos) << text;
  EXPECT_EQ(text.find("Anna"), std::string::npos) << text;
}

// Import FBX where the project cannot take the rig in (its rigs folder cannot hold files): the
// Character panel, where the import was asked for, says why instead of showing nothing.
TEST(ReadOnlyActorsTest, AnImportThatCannotBeCopiedIsToldInTheCharacterPanel) {
  const testing::TempDir files;
  const std::string fbx =
      testing::WriteRigFbx(files, "critter.fbx", testing::SyntheticRig().Build());
  testing::StandInFolderPicker picker;
  picker.Answer(fbx);
  testing::ActorsHost host;
  const fs::path rigs = host.project->ProjectPath() / "rigs";
  fs::remove_all(rigs);
  testing::WriteFile(rigs, "a file where the rigs folder should be");
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  testing::LogCapture log;
  ASSERT_TRUE(ui.Click("Import FBX...", host.Drawer()));
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());
  const std::shared_ptr<const CommandFailure> failure = host.project->command_failure();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message.rfind("Error importing rig: ", 0), 0u) << failure->message;
  EXPECT_EQ(log.Count("error|" + failure->message), 1) << log.Text();
  EXPECT_NE(ui.DrawnText().find(failure->message), std::string::npos) << ui.DrawnText();
}

// How the writes of a take are made to fail, and undone: a file-size limit, which binds root as
// a full disk does, or a frozen folder, whose entries cannot be renamed or removed, as in a
// read-only folder.
struct FailingWrites {
  FailingWrites() = default;
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;
  ~FailingWrites() { Lift(); }

  void Freeze(const fs::path& folder) {
    frozen = folder;
    g_frozen_folder.store(&frozen);
  }
  void Lift() {
    limit.reset();
    g_frozen_folder.store(nullptr);
  }

  std::optional<testing::FileSizeLimit> limit;
  fs::path frozen;
};

// What a failed take leaves in the takes folder.
enum class TakeLeft { kNothing, kDamaged, kComplete, kInterrupted };

struct RecordingCase {
  std::string label;
  // The writes fail from before REC on; else from when the take has recorded a while.
  bool before_rec;
  std::function<void(testing::CaptureProject&, FailingWrites&)> fail;
  // The start of the error shown, for the take's folder.
  std::function<std::string(const fs::path& take)> error;
  TakeLeft left;
  // Stop is pressed once the writes fail: they fail only while the take closes.
  bool stop = false;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.label; }

class RecordingFailureTest : public ::testing::TestWithParam<RecordingCase> {};

// REC on a 2D keypoint replay where the take cannot be written: the recording ends at once, as
// Stop ends it, with the failure shown in Transport, where REC was pressed, instead of a take
// that goes on counting; every file that was there before stays byte for byte, and what the take
// left is listed: a start that failed leaves nothing where it can remove what it made, and a take
// folder that never got its take.json and could not be removed (a read-only folder) is listed
// as damaged, deleted from the Session behind its confirmation, so that the next take's name is
// the one Transport shows.
TEST_P(RecordingFailureTest, EndsRecAndListsWhatTheTakeLeft) {
  const RecordingCase& c = GetParam();
  testing::CaptureProject setup;
  const fs::path replay = setup.Folder() / "replays" / "standing";
  testing::WriteStandingReplay(replay);
  const fs::path take = setup.TakesFolder() / "T001";
  const std::map<std::string, std::string> before = testing::FileBytes(setup.Folder());
  ASSERT_FALSE(before.empty());

  MocapController& mocap = setup.Mocap();
  FailingWrites failing;
  if (c.before_rec) c.fail(setup, failing);
  testing::LogCapture log;
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  if (!c.before_rec) {
    ASSERT_TRUE(testing::Eventually([&] { return mocap.Recording()->duration_s > 0.2; }));
    c.fail(setup, failing);
    if (c.stop) mocap.Post(MocapRecordCommand{.start = false});
  }
  ASSERT_TRUE(testing::Eventually([&] {
    // The take's end is written aside, and said once it is.
    return mocap.LastError() != nullptr && !mocap.Recording()->requested &&
           !mocap.Recording()->recording;
  })) << log.Text();
  const std::string error = *mocap.LastError();
  EXPECT_EQ(error.rfind(c.error(take), 0), 0u) << error;

  TransportWindow transport(&setup.Project(), &mocap);
  SessionWindow session(&setup.Project(), &mocap, nullptr);
  UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] {
    testing::PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(959.0f, 98.0f));
    transport.Render(frame);
    testing::PinWindow(session, ImVec2(0.0f, 120.0f), ImVec2(560.0f, 560.0f));
    session.Render(frame);
  };
  UiHarness ui;
  ui.Frames(2, draw);
  ASSERT_NE(ui.FindItem(IconWord(kIconCircle, "REC")), nullptr) << "REC is released";
  EXPECT_EQ(ui.DrawnText().find("T001  0"), std::string::npos) << "nothing counts on\n"
                                                               << ui.DrawnText();
  // The error beside Stop (capture goes on), whole when hovered.
  EXPECT_NE(testing::TextWithTransportErrorHovered(ui, draw).find(error), std::string::npos)
      << ui.DrawnText();
  ASSERT_TRUE(setup.WaitForFrames(5));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap) << "capture goes on without the take";
  EXPECT_FALSE(fs::exists(setup.TakesFolder() / "T002")) << "no next take on the same disk";

  failing.Lift();
  for (const auto& [path, bytes] : before) {
    EXPECT_EQ(testing::ReadFile(path), bytes) << path;
  }

  ui.HoverAt(ImVec2(900.0f, 700.0f), draw);
  const auto next_is = [&](const std::string& name) {
    return ui.FramesUntil(
        draw, [&] { return ui.DrawnText().find("Next: " + name) != std::string::npos; });
  };
  switch (c.left) {
    case TakeLeft::kNothing:
      EXPECT_FALSE(fs::exists(take));
      EXPECT_TRUE(next_is("T001")) << ui.DrawnText();
      break;
    case TakeLeft::kComplete:
      // A listing made while the take still recorded shows it incomplete until the next scan.
      EXPECT_TRUE(testing::Eventually([&] {
        const auto listed = setup.ListedTake("T001");
        return listed.has_value() && listed->complete;
      }));
      ASSERT_TRUE(setup.ListedTake("T001").has_value());
      EXPECT_GT(setup.ListedTake("T001")->frame_count, 0u);
      EXPECT_TRUE(next_is("T002")) << ui.DrawnText();
      break;
    case TakeLeft::kInterrupted:
      ASSERT_TRUE(testing::Eventually([&] { return setup.ListedTake("T001").has_value(); }));
      EXPECT_FALSE(setup.ListedTake("T001")->complete) << "its last take.json was refused";
      EXPECT_TRUE(next_is("T002")) << ui.DrawnText();
      break;
    case TakeLeft::kDamaged: {
      ASSERT_TRUE(testing::Eventually([&] { return setup.ListedTake("T001").has_value(); }));
      EXPECT_FALSE(fs::exists(take / "take.json"));
      const std::string read_error = setup.ListedTake("T001")->read_error;
      EXPECT_EQ(read_error,
                "cannot read " + (take / "take.json").string() + ": the file is missing");
      EXPECT_TRUE(next_is("T002")) << "the name the next take gets\n" << ui.DrawnText();
      ASSERT_TRUE(ui.Click("T001", draw));
      ui.Frames(2, draw);
      EXPECT_NE(
          ui.DrawnText().find("Damaged: its take.json cannot be read. It can only be deleted."),
          std::string::npos)
          << ui.DrawnText();
      EXPECT_NE(ui.DrawnText().find(read_error), std::string::npos) << ui.DrawnText();
      ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, draw));
      ui.Frame(draw);
      ASSERT_TRUE(ui.Click("Delete", draw));
      ASSERT_TRUE(testing::Eventually([&] { return !setup.ListedTake("T001").has_value(); }));
      EXPECT_FALSE(fs::exists(take));
      EXPECT_TRUE(next_is("T001")) << ui.DrawnText();
      break;
    }
  }
}

// The file-size limit of a take record that cannot be written at all.
constexpr std::uintmax_t kNoRoom = 16;

const RecordingCase kRecordingCases[] = {
    {"TakesPathIsAFile",
     true,
     [](testing::CaptureProject& setup, FailingWrites&) {
       fs::remove_all(setup.TakesFolder());
       testing::WriteFile(setup.TakesFolder(), "a file where the takes folder should be");
     },
     [](const fs::path&) { return std::string("cannot start take: "); },
     TakeLeft::kNothing},
    {"ReadOnlyTakesFolder",
     true,
     [](testing::CaptureProject& setup, FailingWrites& failing) {
       failing.Freeze(setup.TakesFolder());
     },
     [](const fs::path& take) {
       return "cannot start take: cannot replace " + (take / "take.json").string();
     },
     TakeLeft::kDamaged},
    {"NoRoomForTheTakeRecord",
     true,
     [](testing::CaptureProject&, FailingWrites& failing) { failing.limit.emplace(kNoRoom); },
     [](const fs::path& take) {
       return "cannot start take: cannot write " + (take / "take.json").string();
     },
     TakeLeft::kNothing},
    // Once the keypoint lines outgrow every other file of the take, a limit at their size fails
    // the next write to them and no other.
    {"DiskFullMidTake",
     false,
     [](testing::CaptureProject& setup, FailingWrites& failing) {
       const fs::path take = setup.TakesFolder() / "T001";
       const fs::path lines = take / "keypoints2d" / "frames.jsonl";
       // Past the cache's first flush, so that the take holds frames surely written.
       ASSERT_TRUE(
           testing::Eventually([&] { return setup.Mocap().Recording()->duration_s > 1.5; }));
       ASSERT_TRUE(testing::Eventually([&] {
         std::error_code error;
         const std::uintmax_t written = fs::file_size(lines, error);
         return !error && written > 4 * fs::file_size(take / "take.json", error) && !error;
       }));
       failing.limit.emplace(fs::file_size(lines));
     },
     [](const fs::path& take) {
       return "cannot write " + (take / "keypoints2d" / "frames.jsonl").string();
     },
     TakeLeft::kComplete},
    // Nothing is written into the take's folder while it records once its actor is calibrated,
    // so a frozen folder fails only the writes of closing, at Stop: the cache's metadata.json,
    // then the last take.json, which leaves the take unfinished, as shown.
    {"FrozenTakeFolderAtStop",
     false,
     [](testing::CaptureProject& setup, FailingWrites& failing) {
       const fs::path take = setup.TakesFolder() / "T001";
       ASSERT_TRUE(testing::Eventually([&] {
         std::error_code error;
         return fs::exists(take / "calibration.json", error) &&
                testing::ReadFile(take / "take.json").find("\"calibration.json\"") !=
                    std::string::npos;
       }));
       failing.Freeze(take);
     },
     [](const fs::path& take) {
       return "take T001 is left unfinished: cannot replace " + (take / "take.json").string() +
              ": ";
     },
     TakeLeft::kInterrupted,
     true},
};

INSTANTIATE_TEST_SUITE_P(Writes,
                         RecordingFailureTest,
                         ::testing::ValuesIn(kRecordingCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
