// The file commands of the project controller over a fixture project: takes with results
// written by the result-file writers, a clip from the FBX fixtures with its results, a rig
// written from the synthetic rig, a composition and a prop. Commands run on the test thread
// through HandleCommand, as the controller thread runs them; the last test runs them on that
// thread while readers load the snapshots.
#include "ProjectTesting.h"
#include "compose/document/CompositionFile.h"
#include "project/FileListings.h"
#include "project/ProjectController.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigInspection.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/SetUpNeeds.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/WriteFault.h"
#include "takes/CharacterFiles.h"
#include "takes/TakeLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FileRecord;
using ::testing::IsEmpty;
using testing::ReadFile;
using testing::RecordFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFile;

const fs::path kClipFixture = fs::path(QUORVEL_TEST_DATA_DIR) / "fbx" / "clip_30fps.fbx";
// Serves two purposes: the prop that the prop tests import, and an FBX file without a skeleton
// that the rig import has to refuse.
const fs::path kPropFixture = fs::path(QUORVEL_TEST_DATA_DIR) / "fbx" / "prop_crate.fbx";

// Every file and folder below `root`: files with their bytes and write times, folders as
// present. Two equal records mean nothing below the root was touched.
std::map<std::string, FileRecord> RecordTree(const fs::path& root) {
  // A folder's key ends in "/", so a folder replaced by a file of the same name changes the
  // record. Folders carry no write time, so an entry created and removed again inside one leaves
  // the record equal, while a file rewritten with the same bytes shows up through its time.
  std::map<std::string, FileRecord> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      tree[entry.path().string() + "/"] = FileRecord{true, "", {}};
    } else {
      tree[entry.path().string()] = RecordFile(entry.path());
    }
  }
  return tree;
}

// Throws on text that is not JSON, which fails the test that called it.
nlohmann::json ReadJson(const fs::path& file) { return nlohmann::json::parse(ReadFile(file)); }

// The fixture project, beside a sentinel folder that no command may touch:
// - takes T001 (complete; actor 0 drives "quorl" and has results for "quorl" and "default"
//   plus the older single-character files), T002 (complete) and T003 (not complete);
// - the clip walk.fbx with a performance and a "quorl" animation in derived/walk;
// - rigs/hero.fbx, which becomes the character "hero" when the project opens;
// - the composition c1 ("Opening"), whose character plays T001 and then walk, and the prop
//   chair.
class FileCommandTest : public ::testing::Test {
 public:  // the rows of the failure table work on the fixture
  // Builds the tree on disk first and opens the controller last, because the controller lists what
  // it finds when it opens. A test that adds files by hand afterwards calls Open() again to have
  // them listed.
  FileCommandTest() {
    testing::WriteBuiltinRigs(builtin_);
    const fs::path t001 = Take("T001", R"({"complete": true, "character": {"id": "quorl"}})");
    // The performance yields the fingerprint that its animations are written with, so it has to be
    // written before them.
    const std::string fp = testing::WritePerformance(t001, 0.0);
    testing::WriteAnimation(t001, "quorl", fp);
    testing::WriteAnimation(t001, "default", fp);
    // The older layout keeps its files directly in the offline folder, beside the characters
    // folder. The tests that delete results tell the two layouts apart by these paths.
    WriteFile(TakeOfflineDir(t001) / "animation.json", "{}");
    WriteFile(TakeOfflineDir(t001) / "animation.jsonl", "{}\n");
    Take("T002", R"({"complete": true})");
    Take("T003", R"({"note": "still recording"})");

    fs::create_directories(project_ / "animations");
    fs::copy_file(kClipFixture, project_ / "animations" / "walk.fbx");
    const fs::path walk_results = ClipResultsDir(project_, "walk");
    testing::WriteAnimation(walk_results, "quorl", testing::WritePerformance(walk_results, 0.0));

    fs::create_directories(project_ / "rigs");
    // The rig writer leaves its file in a folder of its own. Moving it puts a single hero.fbx
    // below the project, and the rename needs both temporary folders on one file system.
    fs::rename(testing::WriteRigFbx(rigs_dir_, "hero.fbx", testing::SyntheticRig().Build()),
               project_ / "rigs" / "hero.fbx");

    fs::create_directories(project_ / "compositions");
    // One clip plays a take and the next an imported animation, so a rename of either kind can be
    // checked for changing its own source and leaving the other.
    WriteFile(project_ / "compositions" / "c1.json",
              R"({"format": "quorvel-composition/1", "id": "c1", "name": "Opening",
                  "entities": [{"id": "e1", "character": {"id": "hero"}, "animation": {"clips": [
                    {"id": "k1", "source": {"take": "T001"}},
                    {"id": "k2", "source": {"clip": "walk"}}]}}]})");
    fs::create_directories(project_ / "props");
    // Five bytes of text are enough for a prop that only has to be listed, renamed around or
    // deleted by its file name.
    WriteFile(project_ / "props" / "chair.fbx", "chair");

    fs::create_directories(sentinel_);
    WriteFile(sentinel_ / "keep.txt", "keep");
    Open();
  }

  fs::path Take(const std::string& name, const std::string& take_json) {
    const fs::path folder = project_ / "takes" / name;
    fs::create_directories(folder);
    WriteFile(folder / "take.json", take_json);
    return folder;
  }

  // Builds the new controller before the old one is destroyed by the assignment. Snapshots taken
  // from the old one stay readable, since the caller shares their ownership.
  void Open() { controller_ = testing::MakeController(project_, builtin_); }
  // Handles the command on the calling thread, so files and listings can be checked as soon as
  // this returns. It is not for use after controller_->Start(), when commands go through Post
  // instead.
  void Run(ProjectCommand command) { controller_->HandleCommand(command); }

  std::vector<std::string> TakeNames() const {
    std::vector<std::string> names;
    // The local pointer keeps the snapshot alive for the loop. Dereferencing the call directly in
    // the range would drop the temporary pointer before the first pass, leaving only the
    // controller to hold the list.
    const auto takes = controller_->takes();
    for (const TakeInfo& t : *takes) names.push_back(t.name);
    return names;
  }
  std::vector<std::string> ClipNames() const {
    std::vector<std::string> names;
    const auto animations = controller_->animations();
    for (const AnimationFileInfo& a : *animations) names.push_back(a.name);
    return names;
  }
  std::vector<std::string> PropNames() const {
    std::vector<std::string> names;
    const auto props = controller_->props();
    for (const PropFileInfo& p : *props) names.push_back(p.name);
    return names;
  }
  std::vector<std::string> CharacterIds() const {
    std::vector<std::string> ids;
    const auto characters = controller_->characters();
    for (const CharacterEntry& e : characters->characters) ids.push_back(e.info.id);
    return ids;
  }
  std::vector<std::string> CompositionIds() const {
    std::vector<std::string> ids;
    const auto compositions = controller_->compositions();
    for (const auto& d : compositions->documents) ids.push_back(d->id);
    return ids;
  }
  // The sources of the clips of c1 as saved and as published, as JSON text.
  std::string SavedSources() const {
    // Reads the file again instead of asking the controller, so a rename that only updates the
    // published list fails here, as one that only updates the file fails in PublishedSources.
    const CompositionDocument saved = LoadComposition(project_ / "compositions" / "c1.json");
    return SourcesOf(saved);
  }
  std::string PublishedSources() const {
    const auto compositions = controller_->compositions();
    for (const auto& d : compositions->documents) {
      if (d->id == "c1") return SourcesOf(*d);
    }
    // Text instead of an empty string, so that a failed comparison says what went wrong.
    return "c1 is not listed";
  }
  // Joins the sources of the first entity's clips without a separator. For the fixture's c1 that
  // gives {"take":"T001"}{"clip":"walk"}. A document without entities gives an empty string.
  static std::string SourcesOf(const CompositionDocument& document) {
    std::string sources;
    if (document.entities.empty()) return sources;
    // The sources as the file writes them.
    const nlohmann::json written = WriteEntity(document.entities[0]);
    // The first entity must have an animation with clips: on a const json value, operator[] with
    // an absent key is undefined rather than null.
    for (const auto& clip : written["animation"]["clips"]) {
      sources += clip["source"].dump();
    }
    return sources;
  }

  // Returns a pointer into the snapshot kept in characters_, or null when the id is not listed.
  // The next call replaces that snapshot, so an earlier pointer may dangle from then on; copy what
  // is needed before calling again.
  const CharacterEntry* Character(const std::string& id) const {
    characters_ = controller_->characters();
    for (const CharacterEntry& e : characters_->characters) {
      if (e.info.id == id) return &e;
    }
    return nullptr;
  }

  // Puts a regular file where the folder `path` was, its content kept elsewhere.
  void ReplaceByFile(const fs::path& path) {
    // The old folder stays whole under aside_ with its own name, so a test can still use what was
    // in it: after "rigs" is replaced, the rig is at aside_/rigs/hero.fbx.
    fs::rename(path, aside_ / path.filename());
    WriteFile(path, "a file now");
  }
  // Puts a folder that is not empty where the file `path` was.
  static void ReplaceByFolder(const fs::path& path) {
    fs::remove(path);
    // The inner folder matters: removing a single path succeeds on an empty folder but fails on
    // one that holds something, and that failure is what the callers want.
    fs::create_directories(path / "inside");
  }

  // The temporary folders come before the paths because members are initialised in declaration
  // order and the paths are built from them. Destruction runs the other way, so the controller and
  // the refused file are gone before the folders are removed.
  TempDir dir_;
  TempDir builtin_dir_;
  TempDir rigs_dir_;
  TempDir aside_dir_;
  fs::path project_ = dir_ / "project";
  // Lies beside the project under the same dir_, so a record of dir_ covers both, and a path that
  // climbs two levels out of a project subfolder can reach it.
  fs::path sentinel_ = dir_ / "sentinel";
  fs::path builtin_ = builtin_dir_.path();
  fs::path aside_ = aside_dir_.path();
  fs::path t001_ = project_ / "takes" / "T001";
  // A file whose writes a row refuses, until the end of the test.
  std::optional<testing::RefusedWrites> refused_;
  std::unique_ptr<ProjectController> controller_;
  // Keeps the snapshot that Character() points into. It is mutable because that lookup is const,
  // and it is plain unsynchronised state for the test thread alone.
  mutable std::shared_ptr<const ProjectCharacters> characters_;
};

// ---------------------------------------------------------------------------------------------
// Takes

struct RenameCase {
  const char* label;
  std::string new_name;
  // Whether the rename goes through; when false, the take, the composition and the list must be as
  // before.
  bool renamed;
};
// Test output shows the label in place of the raw bytes of the parameter. The framework finds this
// overload by argument-dependent lookup, so it has to stay in the namespace of the type. The other
// PrintTo functions below serve the same end.
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.label; }

class RenameTakeTest : public FileCommandTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTakeTest, RenamesOnlyToAFreePlainName) {
  // A composition that does not play the take is not written again.
  WriteFile(project_ / "compositions" / "still.json",
            R"({"format": "quorvel-composition/1", "id": "still", "name": "Still"})");
  // Opens again so that still.json is among the compositions the controller knows. Otherwise its
  // being left alone would prove nothing.
  Open();
  const FileRecord before = RecordFile(t001_ / "take.json");
  const FileRecord composition = RecordFile(project_ / "compositions" / "c1.json");
  const FileRecord still = RecordFile(project_ / "compositions" / "still.json");
  Run(ProjectRenameTakeCommand{"T001", GetParam().new_name});
  // Checked for refused and accepted names alike. The record includes the write time, so even a
  // rewrite with the same content fails.
  EXPECT_EQ(RecordFile(project_ / "compositions" / "still.json"), still);
  if (GetParam().renamed) {
    const fs::path moved = project_ / "takes" / GetParam().new_name;
    EXPECT_FALSE(fs::exists(t001_));
    EXPECT_EQ(ReadJson(moved / "take.json")["name"], GetParam().new_name);
    EXPECT_TRUE(fs::exists(TakeCharacterResultsDir(moved, "quorl") / "animation.json"));
    // Plain byte order puts capitals before small letters, so "take:2" is listed after T003.
    EXPECT_THAT(TakeNames(), ElementsAre("T002", "T003", GetParam().new_name));
    // The name goes through the JSON writer so that it is escaped as the file escapes it. For
    // "take:2" the result is {"take":"take:2"}{"clip":"walk"}.
    const std::string sources =
        nlohmann::json{{"take", GetParam().new_name}}.dump() + R"({"clip":"walk"})";
    EXPECT_EQ(SavedSources(), sources);
    EXPECT_EQ(PublishedSources(), sources);
  } else {
    // A refusal has to come before any write: neither take.json nor the composition may even have
    // a new write time.
    EXPECT_EQ(RecordFile(t001_ / "take.json"), before);
    EXPECT_EQ(RecordFile(project_ / "compositions" / "c1.json"), composition);
    EXPECT_THAT(TakeNames(), ElementsAre("T001", "T002", "T003"));
  }
}

// The last two rows belong together: "C:x" is refused as a drive prefix while "take:2" is
// accepted, so a colon alone does not rule a name out.
INSTANTIATE_TEST_SUITE_P(Names,
                         RenameTakeTest,
                         ::testing::Values(RenameCase{"Existing", "T002", false},
                                           RenameCase{"Empty", "", false},
                                           RenameCase{"Dot", ".", false},
                                           RenameCase{"DotDot", "..", false},
                                           RenameCase{"Slash", "a/b", false},
                                           RenameCase{"Backslash", "a\\b", false},
                                           RenameCase{"DrivePrefix", "C:x", false},
                                           RenameCase{"ColonInside", "take:2", true}),
                         testing::CaseLabel());

struct RatingCase {
  const char* label;
  int rating;
  // The value expected in take.json, where "no rating" is an explicit null and not a missing key.
  nlohmann::json written;
};
void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.label; }

class RateTakeTest : public FileCommandTest, public ::testing::WithParamInterface<RatingCase> {};

TEST_P(RateTakeTest, WritesTheRatingAndRescans) {
  Run(ProjectSetTakeRatingCommand{"T001", GetParam().rating});
  const nlohmann::json take = ReadJson(t001_ / "take.json");
  // The key has to be there even when its value is null. The check also guards the next line,
  // since take is const and looking up an absent key would be undefined.
  ASSERT_TRUE(take.contains("rating"));
  EXPECT_EQ(take["rating"], GetParam().written);
  EXPECT_EQ(take["character"]["id"], "quorl");  // the rest stays
  // T001 is first in the list. A number outside 1 and 2 is listed as 0: rating 3 writes null to
  // the file and comes back from the rescan as 0.
  EXPECT_EQ(controller_->takes()->at(0).rating,
            GetParam().rating == 1 || GetParam().rating == 2 ? GetParam().rating : 0);
}

INSTANTIATE_TEST_SUITE_P(Ratings,
                         RateTakeTest,
                         ::testing::Values(RatingCase{"Good", 1, "good"},
                                           RatingCase{"Ng", 2, "ng"},
                                           RatingCase{"None", 0, nullptr},
                                           RatingCase{"Three", 3, nullptr}),
                         testing::CaseLabel());

TEST_F(FileCommandTest, ATakeThatIsNotCompleteOrNotListedIsLeftAlone) {
  const fs::path t003 = project_ / "takes" / "T003";
  // One record taken before the commands covers them together, and it includes write times, so a
  // command that rewrites a file unchanged fails as well.
  const auto before = RecordTree(project_);
  Run(ProjectSetTakeRatingCommand{"T003", 1});
  Run(ProjectSetTakeNoteCommand{"T003", "note"});
  Run(ProjectRenameTakeCommand{"T003", "T009"});
  // An incomplete take may be deleted (a damaged or interrupted one), but not its results.
  Run(ProjectDeleteTakeResultsCommand{"T003", std::nullopt, 0});
  // No take has this name, so the refusal rests on the list and not on the take's state.
  Run(ProjectDeleteTakeCommand{"T404"});
  Run(ProjectDeleteTakeResultsCommand{"T001", std::nullopt, 1});  // one actor only
  // The fixture's only clip is walk, so this one is not listed.
  Run(ProjectDeleteAnimationCommand{"run"});
  EXPECT_EQ(RecordTree(project_), before);
}

TEST_F(FileCommandTest, ANoteIsWrittenAndListed) {
  Run(ProjectSetTakeNoteCommand{"T002", "wide shot"});
  EXPECT_EQ(ReadJson(project_ / "takes" / "T002" / "take.json")["note"], "wide shot");
  // Takes are listed by name, so index 1 is T002. The note reaches the list without another
  // Open().
  EXPECT_EQ(controller_->takes()->at(1).note, "wide shot");
}

TEST_F(FileCommandTest, DeletingATakeRemovesItsFolder) {
  Run(ProjectDeleteTakeCommand{"T001"});
  EXPECT_FALSE(fs::exists(t001_));
  EXPECT_THAT(TakeNames(), ElementsAre("T002", "T003"));
}

struct ResultsCase {
  const char* label;
  // Without a value the actor's whole offline folder is to go; with one, only that character's
  // results.
  std::optional<std::string> character;
  // Paths below the take's offline folder that go, and that stay.
  std::vector<std::string> gone;
  // Also the source of the expected listing: entries that start with "characters/" name the
  // characters that must still be listed for the actor.
  std::vector<std::string> kept;
};
void PrintTo(const ResultsCase& c, std::ostream* os) { *os << c.label; }

class DeleteTakeResultsTest : public FileCommandTest,
                              public ::testing::WithParamInterface<ResultsCase> {};

TEST_P(DeleteTakeResultsTest, RemovesWhatTheCharacterAsksFor) {
  Run(ProjectDeleteTakeResultsCommand{"T001", GetParam().character, 0});
  const fs::path offline = TakeOfflineDir(t001_);
  // An empty entry joined to the offline folder names that folder itself, which is how the
  // whole-actor row says that nothing of it may remain.
  for (const std::string& gone : GetParam().gone) EXPECT_FALSE(fs::exists(offline / gone)) << gone;
  for (const std::string& kept : GetParam().kept) EXPECT_TRUE(fs::exists(offline / kept)) << kept;
  const TakeInfo listed = controller_->takes()->at(0);
  std::vector<std::string> left;
  for (const std::string& k : GetParam().kept) {
    // Drops the 11 characters of "characters/", so "characters/default" becomes "default". Other
    // kept paths, such as "actor", are no characters and are passed over.
    if (k.starts_with("characters/")) left.push_back(k.substr(11));
  }
  // The actor is still listed after its results are gone. In the whole-actor row left is empty, so
  // an empty list of characters is expected.
  EXPECT_EQ(listed.actors.at(0).result_characters, left);
}

INSTANTIATE_TEST_SUITE_P(
    Characters,
    DeleteTakeResultsTest,
    ::testing::Values(ResultsCase{"WholeActor", std::nullopt, {""}, {}},
                      ResultsCase{"OwnCharacterWithTheOlderLayout",
                                  "quorl",
                                  {"characters/quorl", "animation.json", "animation.jsonl"},
                                  {"actor", "characters/default"}},
                      ResultsCase{
                          "AnotherCharacter",
                          "default",
                          {"characters/default"},
                          {"actor", "animation.json", "animation.jsonl", "characters/quorl"}}),
    testing::CaseLabel());

// A second actor's results, deleted: the folders the delete empties go with them, up to the
// actor's own folder, and every folder still holding anything stays, the take's above all.
struct SecondActorCase {
  const char* label;
  // What the second actor's folder holds: its performance, animations of these characters,
  // and its edits.
  bool performance;
  // One animation is written for each id; an empty list would write none.
  std::vector<std::string> characters;
  bool edits;
  // Without a value the command asks for the actor's whole results, as in ResultsCase.
  std::optional<std::string> deleted_character;
  // Paths below the take folder that go, and that stay.
  std::vector<std::string> gone;
  std::vector<std::string> kept;
};
void PrintTo(const SecondActorCase& c, std::ostream* os) { *os << c.label; }

class DeleteSecondActorResultsTest : public FileCommandTest,
                                     public ::testing::WithParamInterface<SecondActorCase> {};

TEST_P(DeleteSecondActorResultsTest, LeavesNoFolderItEmptied) {
  const SecondActorCase& c = GetParam();
  // Two actors are declared so that index 1 is valid. For a take with one actor the same command
  // is refused, as a test above shows.
  const fs::path take = Take("T004", R"({"complete": true, "character": {"id": "quorl"},
      "actors": [{"name": "A"}, {"name": "B", "character": {"id": "quorl"}}]})");
  const std::string own = testing::WritePerformance(take, 0.0);
  testing::WriteAnimation(take, "quorl", own);
  // Actor index 1 keeps its files in "actor_2", while the first actor's lie directly in the take
  // folder. Clearing empty folders therefore has to stop before it reaches the take.
  const fs::path second = take / "actor_2";
  std::string fingerprint = "f";
  if (c.performance) fingerprint = testing::WritePerformance(second, 0.0);
  for (const std::string& id : c.characters) testing::WriteAnimation(second, id, fingerprint);
  // The edits lie beside the offline folder and not in it, so they are no results and keep actor_2
  // from being empty.
  if (c.edits) WriteFile(second / "edits" / "actor.json", "{}");
  Open();
  Run(ProjectDeleteTakeResultsCommand{"T004", c.deleted_character, 1});
  for (const std::string& gone : c.gone) EXPECT_FALSE(fs::exists(take / gone)) << gone;
  for (const std::string& kept : c.kept) EXPECT_TRUE(fs::exists(take / kept)) << kept;
  // The first actor's results and the take are as they were.
  EXPECT_TRUE(fs::exists(TakeCharacterResultsDir(take, "quorl") / "animation.json"));
  EXPECT_TRUE(fs::exists(take / "take.json"));
  EXPECT_THAT(TakeNames(), ElementsAre("T001", "T002", "T003", "T004"));
}

// The third and fourth rows differ only in the performance. Without it, deleting the one animation
// empties characters, then offline, then actor_2, and all three go. With it, offline still holds
// "actor", so the clearing stops after characters.
INSTANTIATE_TEST_SUITE_P(
    Holdings,
    DeleteSecondActorResultsTest,
    ::testing::Values(
        SecondActorCase{
            "Everything", true, {"quorl", "default"}, false, std::nullopt, {"actor_2"}, {}},
        SecondActorCase{"EverythingBesideTheEdits",
                        true,
                        {"quorl"},
                        true,
                        std::nullopt,
                        {"actor_2/offline"},
                        {"actor_2/edits/actor.json"}},
        SecondActorCase{"TheOnlyAnimationWithoutAPerformance",
                        false,
                        {"quorl"},
                        false,
                        "quorl",
                        {"actor_2"},
                        {}},
        SecondActorCase{"TheOnlyAnimationBesideThePerformance",
                        true,
                        {"quorl"},
                        false,
                        "quorl",
                        {"actor_2/offline/characters"},
                        {"actor_2/offline/actor"}},
        SecondActorCase{
            "OneOfTwoAnimations",
            true,
            {"quorl", "default"},
            false,
            "default",
            {"actor_2/offline/characters/default"},
            {"actor_2/offline/characters/quorl/animation.json", "actor_2/offline/actor"}}),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Imported animations

TEST_F(FileCommandTest, CopiesGetTheFirstFreeCopyName) {
  Run(ProjectCopyAnimationCommand{"walk"});
  Run(ProjectCopyAnimationCommand{"walk"});
  // The first copy has no number and the second gets 2, so the names run walk_copy, walk_copy2
  // with no walk_copy1 between them.
  EXPECT_THAT(ClipNames(), ElementsAre("walk", "walk_copy", "walk_copy2"));
  EXPECT_EQ(ReadFile(project_ / "animations" / "walk_copy2.fbx"), ReadFile(kClipFixture));
  // The results stay with the source.
  EXPECT_FALSE(fs::exists(project_ / "derived" / "walk_copy"));
}

TEST_F(FileCommandTest, ImportsAreListedUnderTheFbxExtension) {
  TempDir outside;
  // The capital extension is deliberate: the clip has to be stored as jump.fbx whatever the case
  // of the source's extension.
  const fs::path source = outside / "jump.FBX";
  fs::copy_file(kClipFixture, source);
  Run(ProjectImportAnimationCommand{source.string()});
  Run(ProjectImportAnimationCommand{source.string()});
  // A second import of the same file does not replace the first; it gets the suffix "_2", unlike
  // the "_copy" names of the copy command.
  EXPECT_THAT(ClipNames(), ElementsAre("jump", "jump_2", "walk"));
  EXPECT_TRUE(fs::exists(project_ / "animations" / "jump.fbx"));
  // A stem that cannot be a name gets one that can.
  const fs::path dots = outside / "..fbx";
  // The last dot starts the extension, so the stem of "..fbx" is "." and not a usable file name.
  // The import falls back to "animation".
  fs::copy_file(kClipFixture, dots);
  Run(ProjectImportAnimationCommand{dots.string()});
  EXPECT_THAT(ClipNames(), ElementsAre("animation", "jump", "jump_2", "walk"));
}

// The project reads compositions whole: a full one lists, a broken and a deeply nested one are
// problems of the list, and a take's new name reaches the typed clips and the file alike.
TEST_F(FileCommandTest, ListsFullCompositionsAndRenamesTheirTypedClips) {
  const fs::path folder = project_ / "compositions";
  // Unlike c1.json, this file brings clips whose sources are checked as typed values, not as text.
  fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "compose" / "golden_composition.json",
                folder / "full.json");
  // Well-formed JSON with a quaternion of length 0, which no rotation can be made from. It shows
  // that a document can be refused for its values as well as for its syntax.
  WriteFile(folder / "broken.json",
            R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
                "transform": {"r": [0, 0, 0, 0]}}]})");
  // A hundred thousand open brackets would exhaust the stack of a reader that recurses for each
  // level. The expected problem names a limit of 256 levels, far below that.
  WriteFile(folder / "deep.json",
            R"({"format": "quorvel-composition/1", "x": )" + std::string(100000, '[') +
                std::string(100000, ']') + "}");
  Open();
  EXPECT_THAT(CompositionIds(), ElementsAre("full", "c1"));  // by name: "Kleine …", "Opening"
  EXPECT_THAT(
      controller_->compositions()->problems,
      ::testing::UnorderedElementsAre(
          "broken.json: broken composition: entities[0].transform.r: a rotation of length 0",
          "deep.json: broken composition: nested deeper than 256 levels"));

  Run(ProjectRenameTakeCommand{"T001", "T010"});
  std::shared_ptr<const CompositionDocument> published;
  const auto listed = controller_->compositions();  // held for the loop
  for (const auto& d : listed->documents) {
    if (d->id == "full") published = d;
  }
  // Stops here when the document is missing, because the lines below dereference it.
  ASSERT_TRUE(published);
  // A reference into the document that published holds, so it stays valid whatever the controller
  // publishes next.
  const std::vector<ClipInstance>& clips = *published->entities[0].animation;
  EXPECT_EQ(clips[0].source, (ClipSource{ClipSourceKind::kTake, "T010", 0}));
  // This clip plays another take, so the rename must leave it as it was.
  EXPECT_EQ(clips[1].source, (ClipSource{ClipSourceKind::kTake, "T002", 2}));
  // Compares the file with the published document as a whole, so a difference beyond the renamed
  // source fails too.
  EXPECT_EQ(LoadComposition(folder / "full.json"), *published);
}

TEST_F(FileCommandTest, RenamingAClipMovesItsResults) {
  Run(ProjectRenameAnimationCommand{"walk", "stride"});
  EXPECT_THAT(ClipNames(), ElementsAre("stride"));
  EXPECT_FALSE(fs::exists(project_ / "derived" / "walk"));
  // The listing finds the results under the clip's new name, so the results folder was renamed
  // along with the file.
  EXPECT_THAT(controller_->animations()->at(0).result_characters, ElementsAre("quorl"));
  EXPECT_EQ(SavedSources(), R"({"take":"T001"}{"clip":"stride"})");
  EXPECT_EQ(PublishedSources(), R"({"take":"T001"}{"clip":"stride"})");
  // Onto a name that is taken: nothing.
  fs::copy_file(kClipFixture, project_ / "animations" / "run.fbx");
  const auto before = RecordTree(project_);
  Run(ProjectRenameAnimationCommand{"stride", "run"});
  EXPECT_EQ(RecordTree(project_), before);
}

TEST_F(FileCommandTest, DeletingAClipRemovesItsResults) {
  Run(ProjectDeleteAnimationCommand{"walk"});
  EXPECT_THAT(ClipNames(), IsEmpty());
  EXPECT_FALSE(fs::exists(project_ / "derived" / "walk"));
  // Only the clip's own folder goes. The shared derived folder stays even though nothing is left
  // in it.
  EXPECT_TRUE(fs::exists(project_ / "derived"));
}

TEST_F(FileCommandTest, DeletingClipResultsByCharacterOrWhole) {
  const fs::path results = project_ / "derived" / "walk";
  Run(ProjectDeleteClipResultsCommand{"walk", "quorl"});
  EXPECT_FALSE(fs::exists(TakeCharacterResultsDir(results, "quorl")));
  // Its only character gone, the characters folder goes too; the performance keeps the rest.
  EXPECT_FALSE(fs::exists(TakeCharacterResultsDir(results, "quorl").parent_path()));
  EXPECT_TRUE(fs::exists(TakeActorResultsDir(results)));
  // The clip stays listed without characters: the list follows the results on disk and does not
  // need another Open().
  EXPECT_THAT(controller_->animations()->at(0).result_characters, IsEmpty());
  Run(ProjectDeleteClipResultsCommand{"walk", std::nullopt});
  // Without a character the whole results folder goes, performance included, but the clip's own
  // file is left and is still listed.
  EXPECT_FALSE(fs::exists(results));
  EXPECT_THAT(ClipNames(), ElementsAre("walk"));
}

// ---------------------------------------------------------------------------------------------
// Rigs and characters

TEST_F(FileCommandTest, ARigNamedLikeABuiltInRigIsImportedUnderAFreeName) {
  // The project itself has no such rig. The clash is with the built-in "quorl", and it counts
  // although the case of the first letter differs.
  const std::string source =
      testing::WriteRigFbx(rigs_dir_, "Quorl.fbx", testing::SyntheticRig().Build());
  // A joint map beside the source belongs to the rig and has to be copied with it, under the rig's
  // new name. LeftHand mapped to nothing is a saved choice and not an absent entry.
  WriteJointMap(JointMapPath(source), JointMap{{"LeftHand", std::nullopt}});
  Run(ProjectImportRigCommand{source});
  EXPECT_TRUE(fs::exists(project_ / "rigs" / "Quorl_2.fbx"));
  EXPECT_EQ(ReadJointMap((project_ / "rigs" / "Quorl_2.bones.json").string()),
            (JointMap{{"LeftHand", std::nullopt}}));
  const auto characters = controller_->characters();
  // An import selects the character it added, and the choice is also written to the configuration
  // checked below.
  EXPECT_EQ(characters->selected_id, "Quorl_2");
  EXPECT_EQ(characters->added_id, "Quorl_2");
  // Counts the imports that added a character: 1 here, 2 after the next one. A reader can thus
  // tell a new import from a snapshot republished for another reason.
  EXPECT_EQ(characters->added_serial, 1);
  EXPECT_EQ(characters->import_error, "");
  const CharacterEntry* added = Character("Quorl_2");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->info.rig, "Quorl_2");
  EXPECT_TRUE(fs::exists(project_ / "characters" / "Quorl_2.json"));
  EXPECT_EQ(controller_->app_config()->ui_config.character, "Quorl_2");

  // A stem that cannot be a name: the rig is imported as "rig".
  const fs::path dots = rigs_dir_ / "..fbx";
  // Its stem is ".", as with the imported animations, and here the fallback name is "rig".
  fs::copy_file(source, dots);
  Run(ProjectImportRigCommand{dots.string()});
  EXPECT_TRUE(fs::exists(project_ / "rigs" / "rig.fbx"));
  EXPECT_EQ(controller_->characters()->added_id, "rig");
  EXPECT_EQ(controller_->characters()->added_serial, 2);
}

struct NoRigCase {
  const char* label;
  // The file to import, written into the given folder.
  std::function<fs::path(const fs::path&)> file;
  // The published import error before the file's path; empty for the load error of InspectRig
  // itself (which names the file).
  std::string error;
};
void PrintTo(const NoRigCase& c, std::ostream* os) { *os << c.label; }

class NoRigTest : public FileCommandTest, public ::testing::WithParamInterface<NoRigCase> {};

TEST_P(NoRigTest, PublishesTheImportErrorAndCopiesNothing) {
  TempDir outside;
  const fs::path file = GetParam().file(outside.path());
  // A refusal of the check itself names the file after it.
  const std::string error = GetParam().error.empty() ? InspectRig(file.string()).error
                                                     : GetParam().error + ": " + file.string();
  // An empty text is also what is published when nothing went wrong, so an expectation that came
  // out empty would let a successful import pass.
  ASSERT_NE(error, "");
  const auto before = RecordTree(project_);
  // The capture begins after the inspection above, so that only what the command logs is counted.
  testing::LogCapture log;
  Run(ProjectImportRigCommand{file.string()});
  EXPECT_EQ(controller_->characters()->import_error, error);
  // The refusal is logged as an error with its reason, once.
  EXPECT_EQ(log.Count("error|Error importing rig: " + error), 1) << log.Text();
  // No character was added, so the counter must not move even though a new snapshot with the error
  // is published.
  EXPECT_EQ(controller_->characters()->added_serial, 0);
  EXPECT_EQ(RecordTree(project_), before);
  // The next character command clears it.
  Run(ProjectSelectCharacterCommand{"hero"});
  EXPECT_EQ(controller_->characters()->import_error, "");
}

// The first row is an FBX file that loads but holds no skeleton. The other two do not load, so
// their text is left empty and taken from InspectRig.
INSTANTIATE_TEST_SUITE_P(
    Files,
    NoRigTest,
    ::testing::Values(NoRigCase{"MeshWithoutSkeleton",
                                [](const fs::path&) { return kPropFixture; },
                                "the file has no skeleton"},
                      NoRigCase{"NotAnFbxFile",
                                [](const fs::path& dir) {
                                  WriteFile(dir / "notes.fbx", "not an FBX file");
                                  return dir / "notes.fbx";
                                },
                                ""},
                      NoRigCase{
                          "Missing", [](const fs::path& dir) { return dir / "gone.fbx"; }, ""}),
    testing::CaseLabel());

TEST_F(FileCommandTest, ASharedRigGoesWithItsLastCharacter) {
  // The last field names the rig, so this second character uses the rig of "hero" and the file has
  // two users.
  SaveCharacterFile(project_, CharacterInfo{"double", "Double", "hero"});
  WriteJointMap((project_ / "rigs" / "hero.bones.json").string(),
                JointMap{{"LeftHand", std::nullopt}});
  // The character file and the joint map were written by hand, so the controller has to open again
  // to know them.
  Open();
  Run(ProjectSelectCharacterCommand{"hero"});
  EXPECT_EQ(controller_->characters()->selected_id, "hero");
  Run(ProjectRemoveCharacterCommand{"hero"});
  // "double" still uses the rig, so only the character's own file may go.
  EXPECT_TRUE(fs::exists(project_ / "rigs" / "hero.fbx"));
  EXPECT_FALSE(fs::exists(project_ / "characters" / "hero.json"));
  // The configuration goes back to an empty id while the snapshot shows "default", so the fallback
  // is made when listing and is not written down as a choice.
  EXPECT_EQ(controller_->app_config()->ui_config.character, "");
  EXPECT_EQ(controller_->characters()->selected_id, "default");
  Run(ProjectRemoveCharacterCommand{"double"});
  EXPECT_FALSE(fs::exists(project_ / "rigs" / "hero.fbx"));
  // The joint map has no use without its rig and is removed with it.
  EXPECT_FALSE(fs::exists(project_ / "rigs" / "hero.bones.json"));
  EXPECT_THAT(CharacterIds(), ElementsAre("default", "quorl"));
}

TEST_F(FileCommandTest, BuiltInCharactersAreNeitherRenamedNorRemoved) {
  const auto before = RecordTree(project_);
  Run(ProjectRenameCharacterCommand{"default", "Mine"});
  Run(ProjectRemoveCharacterCommand{"quorl"});
  Run(ProjectSetRigBonesCommand{"quorl", {{"LeftHand", std::nullopt}}});
  // Not a built-in character: this one is refused for its empty name, and shares the record check
  // with the three above.
  Run(ProjectRenameCharacterCommand{"hero", ""});
  EXPECT_EQ(RecordTree(project_), before);
  // The record counts files and folders alike. A count of 2 shows that the joint map command left
  // no extra file beside the built-in rigs.
  EXPECT_EQ(RecordTree(builtin_dir_.path()).size(), 2u);
  Run(ProjectRenameCharacterCommand{"hero", "Hero"});
  EXPECT_EQ(Character("hero")->info.name, "Hero");
  // Only the name that is shown changes; the link to the rig file stays.
  EXPECT_EQ(Character("hero")->info.rig, "hero");
}

TEST_F(FileCommandTest, AJointMapEqualToTheGuessRemovesTheFile) {
  const fs::path map_file = project_ / "rigs" / "hero.bones.json";
  const CharacterEntry* hero = Character("hero");
  ASSERT_NE(hero, nullptr);
  ASSERT_NE(hero->bones, nullptr);
  std::map<std::string, std::optional<std::string>> bones;
  // The copy is taken before the next call of Character(), which replaces the snapshot that hero
  // points into. It also turns the guess into the map type the command takes.
  for (const auto& [joint, rig_joint] : hero->bones->guessed_map) bones[joint] = rig_joint;

  std::map<std::string, std::optional<std::string>> changed = bones;
  // A joint without a value says that the rig has none for it, which differs from leaving the
  // joint to the guess.
  changed["LeftHand"] = std::nullopt;
  changed["NotAJoint"] = "mixamorig:Hips";  // ignored
  Run(ProjectSetRigBonesCommand{"hero", changed});
  // The command sent the full map, but the file holds a single entry: only what differs from the
  // guess is saved, and the unknown joint is dropped.
  EXPECT_EQ(ReadJointMap(map_file.string()), (JointMap{{"LeftHand", std::nullopt}}));
  EXPECT_EQ(Character("hero")->bones->saved_map, (JointMap{{"LeftHand", std::nullopt}}));

  // Nothing differs from the guess now, so there is nothing to save, and the file goes instead of
  // staying behind empty.
  Run(ProjectSetRigBonesCommand{"hero", bones});
  EXPECT_FALSE(fs::exists(map_file));
  EXPECT_THAT(Character("hero")->bones->saved_map, IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Compositions and props

std::shared_ptr<const CompositionDocument> Document(std::string id, std::string name) {
  // Builds a document in memory with an id and a name only. It is filled while still mutable and
  // handed out as const, the form the save command carries.
  auto document = std::make_shared<CompositionDocument>();
  document->id = std::move(id);
  document->name = std::move(name);
  return document;
}

TEST_F(FileCommandTest, SavedCompositionsAreWrittenAndListedInOrder) {
  Run(ProjectSaveCompositionCommand{Document("c2", "Chase")});
  // The order follows the name and not the id: "Chase" comes before "Opening".
  EXPECT_THAT(CompositionIds(), ElementsAre("c2", "c1"));
  EXPECT_EQ(LoadComposition(project_ / "compositions" / "c2.json").name, "Chase");
  // Saves over an id the project has read, which is allowed; the failure rows below cover files it
  // has not read. The new name also moves the document to the front.
  Run(ProjectSaveCompositionCommand{Document("c1", "Aaa")});
  EXPECT_THAT(CompositionIds(), ElementsAre("c1", "c2"));
  // The saved document took the place of the old c1 and was not added beside it.
  EXPECT_EQ(controller_->compositions()->documents.size(), 2u);
}

TEST_F(FileCommandTest, CompositionIdsThatAreNoPlainNameAreNotSaved) {
  const auto published = controller_->compositions();
  // Records the folder above the project, so a path that climbs out of the compositions folder
  // would show as well.
  const auto before = RecordTree(dir_.path());
  for (const char* id : {"a/b", "..", ".", "", "C:x"}) {
    Run(ProjectSaveCompositionCommand{Document(id, "Bad")});
  }
  // A command without a document must do nothing rather than dereference it.
  Run(ProjectSaveCompositionCommand{nullptr});
  EXPECT_EQ(RecordTree(dir_.path()), before);
  // Compares the pointers, not the contents: a refused save must not even publish an equal list
  // again.
  EXPECT_EQ(controller_->compositions(), published);
}

TEST_F(FileCommandTest, DeletingTheLastOpenedCompositionClearsIt) {
  Run(ProjectSetLastCompositionCommand{"c1"});
  Run(ProjectDeleteCompositionCommand{"c1"});
  EXPECT_FALSE(fs::exists(project_ / "compositions" / "c1.json"));
  EXPECT_THAT(CompositionIds(), IsEmpty());
  // The stored id would otherwise name a composition that no longer exists.
  EXPECT_EQ(controller_->app_config()->ui_config.last_composition, "");
}

TEST_F(FileCommandTest, PropsAreImportedUnderFreeNamesAndDeletedByName) {
  TempDir outside;
  // Only the last extension is dropped, so the name is "crate.obj" and the second import becomes
  // "crate.obj_2".
  const fs::path source = outside / "crate.obj.fbx";
  fs::copy_file(kPropFixture, source);
  Run(ProjectImportPropCommand{source.string()});
  Run(ProjectImportPropCommand{source.string()});
  EXPECT_THAT(PropNames(), ElementsAre("chair", "crate.obj", "crate.obj_2"));
  const auto before = RecordTree(project_);
  Run(ProjectDeletePropCommand{""});
  // A name with a folder part is refused as a name, even though its last part is a prop that
  // exists.
  Run(ProjectDeletePropCommand{"sub/chair"});
  EXPECT_EQ(RecordTree(project_), before);
  Run(ProjectDeletePropCommand{"chair"});
  EXPECT_THAT(PropNames(), ElementsAre("crate.obj", "crate.obj_2"));
}

// ---------------------------------------------------------------------------------------------
// Hostile names: nothing inside or beside the project changes, and the project still opens.

struct HostileCase {
  const char* label;
  ProjectCommand command;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileCommandTest : public FileCommandTest,
                           public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCommandTest, TouchesNothing) {
  // Takes in the sentinel as well as the project, since several rows aim at it.
  const auto before = RecordTree(dir_.path());
  testing::LogCapture log;
  ProjectCommand command = GetParam().command;
  Run(command);
  EXPECT_EQ(RecordTree(dir_.path()), before);
  // A refusal must leave a trace in the log; a command that is dropped in silence fails here.
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("error|Error "));
  // Opening again shows that the project can still be read from disk and that its takes and clips
  // are intact.
  Open();
  EXPECT_THAT(TakeNames(), ElementsAre("T001", "T002", "T003"));
  EXPECT_THAT(ClipNames(), ElementsAre("walk"));
}

// Taken literally, these names would lead elsewhere: from takes, "../../sentinel/T001" climbs past
// the project to the folder beside it, and an empty character would mean the whole characters
// folder. "../props/chair" even leads back to a real prop, so staying inside the project is not
// enough: the name itself has to be plain.
const HostileCase kHostileCases[] = {
    {"TakeResultsThreeUp", ProjectDeleteTakeResultsCommand{"T001", "../../..", 0}},
    {"TakeResultsSibling", ProjectDeleteTakeResultsCommand{"T001", "../x", 0}},
    {"TakeResultsDotDot", ProjectDeleteTakeResultsCommand{"T001", "..", 0}},
    {"TakeResultsEmpty", ProjectDeleteTakeResultsCommand{"T001", "", 0}},
    {"ClipResultsDotDot", ProjectDeleteClipResultsCommand{"walk", ".."}},
    {"ClipResultsUp", ProjectDeleteClipResultsCommand{"walk", "../../sentinel"}},
    {"RenameTakeUp", ProjectRenameTakeCommand{"T001", "../../sentinel/T001"}},
    {"RenameTakeDrive", ProjectRenameTakeCommand{"T001", "C:T001"}},
    {"RenameClipUp", ProjectRenameAnimationCommand{"walk", "../../sentinel/walk"}},
    {"RenameClipDotDot", ProjectRenameAnimationCommand{"walk", ".."}},
    {"DeleteCompositionUp", ProjectDeleteCompositionCommand{"../../sentinel/keep"}},
    {"DeleteCompositionBackslash", ProjectDeleteCompositionCommand{"..\\c1"}},
    {"DeletePropUp", ProjectDeletePropCommand{"../props/chair"}},
    {"SaveCompositionUp", ProjectSaveCompositionCommand{Document("../../sentinel/keep", "x")}},
};

INSTANTIATE_TEST_SUITE_P(Names,
                         HostileCommandTest,
                         ::testing::ValuesIn(kHostileCases),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Failures: each error line triggered for real, and what is left afterwards.

struct FailureCase {
  const char* label;
  // Breaks the project after it was opened.
  std::function<void(FileCommandTest&)> setup;
  // A function and not a stored command, because some rows need paths that exist only once the
  // fixture is built. It runs after the setup.
  std::function<ProjectCommand(FileCommandTest&)> command;
  // The start of the error line, with "<project>" standing for the project folder.
  std::string message;
  // Looks at what is left on disk and in the published lists once the command has failed.
  std::function<void(FileCommandTest&)> check;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class FailureTest : public FileCommandTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, LogsItsLineAndLeavesWhatItsCheckExpects) {
  // Runs before the capture starts, so what a setup logs is not counted. One row opens the project
  // over a broken file here.
  GetParam().setup(*this);
  testing::LogCapture log;
  Run(GetParam().command(*this));
  std::string message = GetParam().message;
  // Puts the real folder in place of each placeholder, which is 9 characters long. The search goes
  // on from the place just filled, which ends as long as the folder's path does not contain the
  // placeholder itself.
  for (auto at = message.find("<project>"); at != std::string::npos;
       at = message.find("<project>", at)) {
    message.replace(at, 9, project_.string());
  }
  int found = 0;
  for (const std::string& line : log.Lines()) {
    // Compares only the start, because the rest of a line is often the system's own wording. Other
    // lines may be logged too, but this one has to come exactly once.
    if (line.starts_with("error|" + message)) ++found;
  }
  EXPECT_EQ(found, 1) << log.Text();
  GetParam().check(*this);
}

// A plain name that passes the checks on names but is longer than the 255 bytes common file
// systems allow, so the rename fails in the file system itself.
const std::string kLong(300, 'n');

// The setups mostly put a file where a folder is expected or a filled folder where a file is. Such
// failures come from the file system itself and do not depend on permissions, which would not stop
// a test that runs as root.
const FailureCase kFailures[] = {
    {"EditingATakeJsonThatIsNotJson",
     [](FileCommandTest& t) { WriteFile(t.t001_ / "take.json", "{not json"); },
     [](FileCommandTest&) {
       return ProjectCommand(ProjectSetTakeRatingCommand{"T001", 1});
     },
     "Error editing \"<project>/takes/T001/take.json\": ",
     [](FileCommandTest& t) {
       // The edit needs the old content to keep the other fields, so a file it cannot parse is
       // left byte for byte.
       EXPECT_EQ(ReadFile(t.t001_ / "take.json"), "{not json");
       EXPECT_EQ(t.controller_->takes()->at(0).rating, 0);  // not rescanned
     }},
    {"RenamingATake",
     [](FileCommandTest&) {},
     [](FileCommandTest&) {
       return ProjectCommand(ProjectRenameTakeCommand{"T001", kLong});
     },
     "Error renaming take: ",
     [](FileCommandTest& t) { EXPECT_TRUE(fs::exists(t.t001_ / "take.json")); }},
    {"DeletingATake",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "takes"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectDeleteTakeCommand{"T001"}); },
     "Error deleting take: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.controller_->takes()->size(), 0u); }},
    {"DeletingTakeResults",
     [](FileCommandTest& t) { t.ReplaceByFile(t.t001_); },
     [](FileCommandTest&) {
       // The setup left a regular file at takes/T001, so no path below it can be removed. The
       // check then misses T001 in the list: the takes are scanned again even though the command
       // failed.
       return ProjectCommand(ProjectDeleteTakeResultsCommand{"T001", std::nullopt, 0});
     },
     "Error deleting take results: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.TakeNames(), ElementsAre("T002", "T003")); }},
    {"CopyingAnimation",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "animations"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectCopyAnimationCommand{"walk"}); },
     "Error copying animation: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.ClipNames(), IsEmpty()); }},
    {"RenamingAnimation",
     [](FileCommandTest&) {},
     [](FileCommandTest&) {
       return ProjectCommand(ProjectRenameAnimationCommand{"walk", kLong});
     },
     "Error renaming animation: ",
     [](FileCommandTest& t) {
       EXPECT_THAT(t.ClipNames(), ElementsAre("walk"));
       // The results may move only after the file has; with the file's rename failed, they must
       // still be under the old name.
       EXPECT_TRUE(fs::exists(t.project_ / "derived" / "walk"));
     }},
    {"MovingTheAnimationsResults",
     [](FileCommandTest& t) { fs::create_directories(t.project_ / "derived" / "stride" / "x"); },
     [](FileCommandTest&) {
       // The target folder already holds something, and a folder cannot be renamed onto one that
       // is not empty. The clip's own file has nothing in its way.
       return ProjectCommand(ProjectRenameAnimationCommand{"walk", "stride"});
     },
     "Error moving the animation's results: ",
     [](FileCommandTest& t) {
       // The command is left half done on purpose: the clip has its new name and is listed so,
       // while its results remain whole under the old one.
       EXPECT_THAT(t.ClipNames(), ElementsAre("stride"));
       EXPECT_TRUE(fs::exists(TakeActorResultsDir(t.project_ / "derived" / "walk")));
     }},
    {"DeletingAnimation",
     [](FileCommandTest& t) { t.ReplaceByFolder(t.project_ / "animations" / "walk.fbx"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectDeleteAnimationCommand{"walk"}); },
     "Error deleting animation: ",
     [](FileCommandTest& t) {
       // The clip's file is deleted before its results, so a failure at the file leaves the
       // results alone.
       EXPECT_TRUE(fs::exists(t.project_ / "derived" / "walk"));
       EXPECT_THAT(t.ClipNames(), IsEmpty());  // a folder is no clip
     }},
    {"DeletingTheAnimationsResults",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "derived"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectDeleteAnimationCommand{"walk"}); },
     "Error deleting the animation's results: ",
     [](FileCommandTest& t) {
       // The same order seen from the other side: the file was already gone when the results could
       // not be removed, and the list shows that.
       EXPECT_FALSE(fs::exists(t.project_ / "animations" / "walk.fbx"));
       EXPECT_THAT(t.ClipNames(), IsEmpty());
     }},
    {"DeletingClipResults",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "derived"); },
     [](FileCommandTest&) {
       // The derived folder is a regular file by now, so the path of the results leads through
       // something that is no folder.
       return ProjectCommand(ProjectDeleteClipResultsCommand{"walk", std::nullopt});
     },
     "Error deleting the animation's results: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.ClipNames(), ElementsAre("walk")); }},
    {"ImportingAnimation",
     [](FileCommandTest&) {},
     [](FileCommandTest& t) {
       // Nothing was put at this path, so the copy fails at its source.
       return ProjectCommand(ProjectImportAnimationCommand{(t.aside_ / "gone.fbx").string()});
     },
     "Error importing animation: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.ClipNames(), ElementsAre("walk")); }},
    {"ImportingRig",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "rigs"); },
     [](FileCommandTest& t) {
       // The setup moved the rigs folder here, so the source is a valid rig and passes the
       // inspection. What fails is the copy into the project, where rigs is now a file.
       return ProjectCommand(ProjectImportRigCommand{(t.aside_ / "rigs" / "hero.fbx").string()});
     },
     "Error importing rig: ",
     [](FileCommandTest& t) {
       EXPECT_EQ(t.controller_->characters()->added_serial, 0);
       // The name hero is taken, so the import would have used hero_2. No character file may be
       // left that names a rig which was not copied.
       EXPECT_FALSE(fs::exists(t.project_ / "characters" / "hero_2.json"));
     }},
    {"SavingTheJointMap",
     [](FileCommandTest& t) { t.refused_.emplace(t.project_ / "rigs" / "hero.bones.json"); },
     [](FileCommandTest&) {
       return ProjectCommand(ProjectSetRigBonesCommand{"hero", {{"LeftHand", std::nullopt}}});
     },
     "Error saving the joint map \"<project>/rigs/hero.bones.json\": cannot write "
     "<project>/rigs/hero.bones.json: Is a directory",
     [](FileCommandTest& t) { EXPECT_FALSE(fs::exists(t.project_ / "rigs" / "hero.bones.json")); }},
    {"SavingComposition",
     [](FileCommandTest& t) { t.ReplaceByFile(t.project_ / "compositions"); },
     [](FileCommandTest&) {
       return ProjectCommand(ProjectSaveCompositionCommand{Document("c2", "Chase")});
     },
     "Error saving composition: ",
     [](FileCommandTest& t) { EXPECT_THAT(t.CompositionIds(), ElementsAre("c1")); }},
    // A new composition's save never replaces a file the project did not read: one it could
    // not read when the project opened, or one put there since.
    {"SavingANewCompositionOverAFileThatCouldNotBeRead",
     [](FileCommandTest& t) {
       WriteFile(t.project_ / "compositions" / "c2.json", R"({"format": "quorvel-compo)");
       // Opening again makes the controller meet the broken file, which it notes by its id instead
       // of listing it.
       t.Open();
       EXPECT_THAT(t.controller_->compositions()->unread_ids, ElementsAre("c2"));
     },
     [](FileCommandTest&) {
       return ProjectCommand(ProjectSaveCompositionCommand{Document("c2", "Chase")});
     },
     "Error saving composition: another file is at <project>/compositions/c2.json; it is left "
     "as it is",
     [](FileCommandTest& t) {
       // The half-written document may be all that is left of someone's work, so its bytes have to
       // survive the save.
       EXPECT_EQ(ReadFile(t.project_ / "compositions" / "c2.json"), R"({"format": "quorvel-compo)");
       EXPECT_THAT(t.CompositionIds(), ElementsAre("c1"));
       // The failure is also published for its area with the id it concerns, so it can be shown
       // without reading the log.
       const auto failure = t.controller_->command_failure(CommandArea::kCompositions);
       ASSERT_NE(failure, nullptr);
       EXPECT_EQ(failure->subject, "c2");
     }},
    {"SavingANewCompositionOverAFileThatCameLater",
     [](FileCommandTest& t) { WriteFile(t.project_ / "compositions" / "c2.json", "notes"); },
     [](FileCommandTest&) {
       // The project was not opened since the file appeared, so its lists know nothing of it. The
       // save has to look at the disk.
       return ProjectCommand(ProjectSaveCompositionCommand{Document("c2", "Chase")});
     },
     "Error saving composition: another file is at <project>/compositions/c2.json; it is left "
     "as it is",
     [](FileCommandTest& t) {
       EXPECT_EQ(ReadFile(t.project_ / "compositions" / "c2.json"), "notes");
       EXPECT_THAT(t.CompositionIds(), ElementsAre("c1"));
     }},
    {"SavingANumberThatIsNotFinite",
     [](FileCommandTest&) {},
     [](FileCommandTest&) {
       // Copies the shared const document to get one that can be changed. The id is that of the
       // listed c1, so the save would otherwise be allowed to replace the file.
       auto document = std::make_shared<CompositionDocument>(*Document("c1", "Renamed"));
       // JSON has no form for NaN, and the JSON library writes it as null, so saving it would lose
       // the value without a word.
       document->range_end = std::numeric_limits<double>::quiet_NaN();
       return ProjectCommand(ProjectSaveCompositionCommand{document});
     },
     "Error saving composition: cannot save a number that is not finite: range",
     [](FileCommandTest& t) {
       // The refusal comes before the file is opened for writing and before the list is changed,
       // so both still have the old name.
       EXPECT_EQ(LoadComposition(t.project_ / "compositions" / "c1.json").name, "Opening");
       EXPECT_EQ(t.controller_->compositions()->documents.at(0)->name, "Opening");
     }},
    {"DeletingComposition",
     [](FileCommandTest& t) { t.ReplaceByFolder(t.project_ / "compositions" / "c1.json"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectDeleteCompositionCommand{"c1"}); },
     "Error deleting composition \"<project>/compositions/c1.json\": ",
     [](FileCommandTest& t) {
       // What stands here now is the folder from the setup, which a delete meant for one file must
       // not clear out.
       EXPECT_TRUE(fs::exists(t.project_ / "compositions" / "c1.json"));
       // Still listed, as the next open would list it.
       EXPECT_THAT(t.CompositionIds(), ElementsAre("c1"));
     }},
    {"ImportingProp",
     [](FileCommandTest&) {},
     [](FileCommandTest& t) {
       return ProjectCommand(ProjectImportPropCommand{(t.aside_ / "gone.fbx").string()});
     },
     "Error importing prop: ",
     [](FileCommandTest& t) { EXPECT_EQ(t.controller_->props()->size(), 1u); }},
    {"DeletingProp",
     [](FileCommandTest& t) { t.ReplaceByFolder(t.project_ / "props" / "chair.fbx"); },
     [](FileCommandTest&) { return ProjectCommand(ProjectDeletePropCommand{"chair"}); },
     "Error deleting prop: ",
     [](FileCommandTest& t) { EXPECT_TRUE(fs::exists(t.project_ / "props" / "chair.fbx")); }},
};

INSTANTIATE_TEST_SUITE_P(Messages,
                         FailureTest,
                         ::testing::ValuesIn(kFailures),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// A copy into the project cut short by a full disk: nothing of it is left under a name that
// this open or the next one lists.

struct FullDiskCopyCase {
  const char* label;
  const char* folder;  // the project's folder the copy goes into, on a full file system
  std::function<ProjectCommand(const fs::path& source)> command;
  // Reads the list the copy would show up in. It gets the fixture as const, which the name
  // functions allow.
  std::function<std::vector<std::string>(const FileCommandTest&)> listed;
};
void PrintTo(const FullDiskCopyCase& c, std::ostream* os) { *os << c.label; }

class FullDiskCopyTest : public FileCommandTest,
                         public ::testing::WithParamInterface<FullDiskCopyCase> {};

TEST_P(FullDiskCopyTest, LeavesNoPartOfTheFile) {
  const FullDiskCopyCase& c = GetParam();
  TempDir outside;
  const fs::path source = outside / "big.fbx";
  fs::copy_file(kClipFixture, source);
  // The empty file system is mounted over the project's folder and hides the fixture's own files
  // there. That is why the lists below are expected to be empty, without walk or chair.
  testing::SmallFileSystem disk(project_ / c.folder, 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  // Room for a part of the file, not for all of it.
  disk.Fill(fs::file_size(source) / 3);
  testing::LogCapture log;
  Run(c.command(source));
  EXPECT_THAT(c.listed(*this), IsEmpty());
  // Reads the folder itself and not the list, so a partial file under a temporary name the listing
  // skips is found too. Only the files that fill the disk may be there.
  for (const fs::directory_entry& entry : fs::directory_iterator(project_ / c.folder)) {
    EXPECT_THAT(entry.path().filename().string(), StartsWith(".filler"));
  }
  // The next open has no memory of the failed copy and lists what is on disk.
  Open();
  EXPECT_THAT(c.listed(*this), IsEmpty());
}

const FullDiskCopyCase kFullDiskCopies[] = {
    {"ImportedAnimation",
     "animations",
     [](const fs::path& source) {
       return ProjectCommand(ProjectImportAnimationCommand{source.string()});
     },
     [](const FileCommandTest& t) { return t.ClipNames(); }},
    {"ImportedProp",
     "props",
     [](const fs::path& source) {
       return ProjectCommand(ProjectImportPropCommand{source.string()});
     },
     [](const FileCommandTest& t) { return t.PropNames(); }},
};

INSTANTIATE_TEST_SUITE_P(Imports,
                         FullDiskCopyTest,
                         ::testing::ValuesIn(kFullDiskCopies),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// The controller thread handles file commands while readers load the snapshots. Run under
// ThreadSanitizer in CI.

TEST_F(FileCommandTest, CommandsRunWhileReadersLoadTheSnapshots) {
  // From here on the controller's own thread handles the commands, so the test posts them and
  // waits for the listings.
  controller_->Start();
  std::atomic<bool> reading{true};
  // Counts readers that have finished one full pass, not threads that have merely started.
  std::atomic<int> readers_reading{0};
  // Gives the values read a use that can be seen outside the loop, so the reads are not optimised
  // away. The sum itself is not checked.
  std::atomic<std::size_t> checksum{0};
  auto reader = [&] {
    bool counted = false;
    while (reading.load()) {
      std::size_t seen = 0;
      // Each snapshot is held while it is read: the controller may drop it meanwhile.
      const auto takes = controller_->takes();
      for (const TakeInfo& take : *takes) seen += take.name.size() + take.note.size();
      const auto animations = controller_->animations();
      for (const AnimationFileInfo& clip : *animations) {
        seen += clip.name.size() + clip.result_characters.size();
      }
      const auto characters = controller_->characters();
      seen += characters->characters.size() + characters->SelectedCharacter().info.id.size();
      seen += controller_->compositions()->documents.size() + controller_->props()->size();
      checksum.fetch_add(seen);
      // Each reader counts itself once, so the value 2 can only mean that both are reading.
      if (!counted) {
        counted = true;
        readers_reading.fetch_add(1);
      }
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  // Without this wait the commands could be done before a reader has loaded anything, and the test
  // would pass without any overlap.
  const bool both_reading = testing::WaitFor([&] { return readers_reading.load() == 2; });
  controller_->Post(ProjectSetTakeNoteCommand{"T002", "busy"});
  controller_->Post(ProjectRenameTakeCommand{"T001", "T010"});
  // The copy has to be handled before the rename that follows: it makes walk_copy from walk, and
  // then walk becomes stride. In the other order there would be no walk left to copy.
  controller_->Post(ProjectCopyAnimationCommand{"walk"});
  controller_->Post(ProjectRenameAnimationCommand{"walk", "stride"});
  controller_->Post(ProjectRenameCharacterCommand{"hero", "Hero"});
  controller_->Post(ProjectSaveCompositionCommand{Document("c2", "Chase")});
  controller_->Post(ProjectDeletePropCommand{"chair"});
  // The file work runs aside: each listing lands at a later tick.
  const bool finished = testing::WaitFor([&] {
    // Stores its snapshot in the fixture, which is fine without a lock because only the test
    // thread calls Character(); the readers load theirs into locals.
    const CharacterEntry* hero = Character("hero");
    // Waits for the outcome of the commands in five listings, since they may land at different
    // ticks. The note on T002 is not waited for.
    return controller_->props()->empty() &&
           TakeNames() == std::vector<std::string>{"T002", "T003", "T010"} &&
           ClipNames() == std::vector<std::string>{"stride", "walk_copy"} && hero &&
           hero->info.name == "Hero" && CompositionIds().size() == 2;
  });
  // The readers are stopped and joined before the first ASSERT. A failed ASSERT leaves the
  // function, and destroying a thread that is still joinable ends the whole process.
  reading.store(false);
  first.join();
  second.join();
  controller_->Stop();
  ASSERT_TRUE(both_reading);
  ASSERT_TRUE(finished);
  // Checked again after the controller has stopped, so a late listing that undid an earlier result
  // would be noticed, and a mismatch prints the names.
  EXPECT_THAT(TakeNames(), ElementsAre("T002", "T003", "T010"));
  EXPECT_THAT(ClipNames(), ElementsAre("stride", "walk_copy"));
  EXPECT_EQ(Character("hero")->info.name, "Hero");
  EXPECT_THAT(CompositionIds(), ElementsAre("c2", "c1"));
}

}  // namespace
}  // namespace quorvel
