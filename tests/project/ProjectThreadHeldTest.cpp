// The project thread with the open project's folder on a file system that stops answering (a
// FUSE pass-through held by the test), on the real controller thread: whatever of that folder's
// work is held (its periodic rescan, a save of config.json, a composition's save), an open of a
// project on a plain disk and a creation beside it each go through at once, and the held work
// lands in the old folder once it answers, nothing of it in the new projects. So for each file
// command (a take's rename and delete, the animations', characters' and props' commands): held
// by its folder, it leaves the thread free and lands once the folder answers. A save still held
// at the exit is named there, and the thread's stop is not held by it. The project opened again,
// written another way, while a save into it is under way waits for that save, which lands.
#include "ProjectTesting.h"
#include "compose/document/CompositionDocument.h"
#include "core/AsideWork.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderState.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/SetUpNeeds.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HeldFileSystem;
using testing::LogCapture;
using testing::MakeController;
using testing::TempDir;

// How long an open of a project on a plain disk may take while the old folder is held: far
// below the hold, which ends by itself only after kGiveUp. The proof that it did not wait for the
// old folder is that the folder is still held once it opened, not how fast it was. The hold
// outlasts every wait made while it is in force, so that on a busy machine it cannot end by itself
// before the checks that need it.
constexpr auto kOpensWithin = std::chrono::seconds(40);
constexpr auto kGiveUp = testing::kEventWithin;

// A text no project has unless the held save put it there.
constexpr const char* kHeldEdit = "/held-edit-recordings";

enum class Held { kIdle, kConfigSave, kCompositionSave };

struct HeldProjectCase {
  const char* label;
  Held held;
};

void PrintTo(const HeldProjectCase& c, std::ostream* os) { *os << c.label; }

std::shared_ptr<const CompositionDocument> Composition(const std::string& id) {
  auto document = std::make_shared<CompositionDocument>();
  document->id = id;
  document->name = "Held " + id;
  return document;
}

std::string TextOf(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? testing::ReadFile(file) : std::string();
}

class ProjectThreadHeld : public ::testing::TestWithParam<HeldProjectCase> {
 protected:
  void SetUp() override {
    share_ = std::make_unique<HeldFileSystem>(root_ / "backing");
    QUORVEL_NEED(share_->Mounted(), "needs a FUSE mount: " << share_->Problem());
    testing::WriteProject(share_->Backing() / "Old", AppConfig(), {}, {});
  }

  void TearDown() override {
    // Whatever held call is left returns first, so that every thread can stop.
    if (share_) share_->Release();
    if (controller_) controller_->Stop();
    controller_.reset();
    share_.reset();
  }

  fs::path OldProject() const { return share_->Root() / "Old"; }
  fs::path OldBacked() const { return share_->Backing() / "Old"; }

  // Opens `command` (an open or a creation) and answers whether it opened within kOpensWithin.
  bool OpensAtOnce(ProjectCommand command, const fs::path& folder) {
    const std::uint64_t request = controller_->RequestOpen(std::move(command));
    const bool opened = testing::WaitFor(
        [&] { return controller_->OpenOutcome(request) == std::optional<bool>(true); },
        kOpensWithin);
    return opened && controller_->ProjectPath() == folder;
  }

  TempDir root_;
  std::unique_ptr<HeldFileSystem> share_;
  std::unique_ptr<ProjectController> controller_;
};

TEST_P(ProjectThreadHeld, AnotherProjectOpensAtOnceAndTheHeldWorkLandsInTheOldFolder) {
  const Held held = GetParam().held;
  const fs::path plain_b = root_ / "plain" / "NewB";
  testing::WriteProject(plain_b, AppConfig(), {}, {});
  const fs::path plain_c = root_ / "plain" / "NewC";
  controller_ = MakeController(OldProject());
  ASSERT_EQ(controller_->ProjectPath(), OldProject());
  LogCapture log;
  controller_->Start();

  share_->HoldCalls({"Old", {}}, kGiveUp);
  if (held == Held::kConfigSave) {
    controller_->Post(ProjectSetDefaultInputRecordPathCommand{kHeldEdit});
  } else if (held == Held::kCompositionSave) {
    controller_->Post(ProjectSaveCompositionCommand{Composition("held")});
  }
  // The rescan of every second reaches the folder by itself; the save at once.
  ASSERT_TRUE(share_->WaitUntilHeld(std::chrono::seconds(20)));
  if (held != Held::kIdle) {
    const std::string file = held == Held::kConfigSave
                                 ? (OldProject() / "config.json").string()
                                 : (OldProject() / "compositions" / "held.json").string();
    // A save that has waited for its folder a second is unsaved work, named as such.
    EXPECT_TRUE(testing::WaitFor([&] {
      const std::vector<std::string> waiting = controller_->WaitingSaves();
      return std::find(waiting.begin(), waiting.end(), file) != waiting.end();
    })) << "the held save is never named as waiting";
  }

  EXPECT_TRUE(OpensAtOnce(ProjectOpenCommand{plain_b.string()}, plain_b))
      << "the open of a project on a plain disk waits on the held folder\n"
      << log.Text();
  EXPECT_TRUE(OpensAtOnce(
      ProjectCreateCommand{
          .path = plain_c.string(), .copy_cameras = false, .copy_actors = false, .copy_from = {}},
      plain_c))
      << "the creation of a project on a plain disk waits on the held folder\n"
      << log.Text();
  // Still held: the opens did not wait for it to answer.
  EXPECT_GT(share_->HeldNow(), 0);
  EXPECT_FALSE(share_->GaveUp());

  share_->Release();
  controller_->Stop();
  EXPECT_FALSE(share_->GaveUp());
  if (held == Held::kConfigSave) {
    EXPECT_NE(TextOf(OldBacked() / "config.json").find(kHeldEdit), std::string::npos)
        << "the held save never landed in the old folder\n"
        << log.Text();
  } else if (held == Held::kCompositionSave) {
    EXPECT_TRUE(fs::exists(OldBacked() / "compositions" / "held.json")) << log.Text();
  }
  for (const fs::path& project : {plain_b, plain_c}) {
    EXPECT_EQ(TextOf(project / "config.json").find(kHeldEdit), std::string::npos) << project;
    EXPECT_FALSE(fs::exists(project / "compositions" / "held.json")) << project;
    EXPECT_EQ(controller_->ProjectPath(), plain_c);
  }
  EXPECT_EQ(controller_->app_config()->ui_config.default_input_record_path, "");
  EXPECT_TRUE(controller_->compositions()->documents.empty());
}

INSTANTIATE_TEST_SUITE_P(OldFolder,
                         ProjectThreadHeld,
                         ::testing::Values(HeldProjectCase{"Idle", Held::kIdle},
                                           HeldProjectCase{"WhileASaveWaits", Held::kConfigSave},
                                           HeldProjectCase{"WhileACompositionEditWaits",
                                                           Held::kCompositionSave}),
                         [](const ::testing::TestParamInfo<HeldProjectCase>& info) {
                           return std::string(info.param.label);
                         });

// A file command of the project held by its folder: the project thread goes on (another project
// opens at once), the command's work is named as waiting, and it lands in the old folder once that
// answers.
struct HeldCommandCase {
  const char* label;
  std::function<ProjectCommand(const fs::path& sources)> command;
  // The lane named as waiting, below the project.
  const char* waits;
  // Whether the work landed, in the old project's backing folder.
  std::function<bool(const fs::path& project)> landed;
};

void PrintTo(const HeldCommandCase& c, std::ostream* os) { *os << c.label; }

const fs::path kClipFixture = fs::path(QUORVEL_TEST_DATA_DIR) / "fbx" / "clip_30fps.fbx";
const fs::path kPropFixture = fs::path(QUORVEL_TEST_DATA_DIR) / "fbx" / "prop_crate.fbx";

class ProjectThreadHeldCommand : public ::testing::TestWithParam<HeldCommandCase> {};

TEST_P(ProjectThreadHeldCommand, LeavesTheThreadFreeAndLandsOnceItsFolderAnswers) {
  TempDir root;
  HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path old_backed = share.Backing() / "Old";
  testing::WriteProject(old_backed, AppConfig(), {}, {});
  for (const char* take : {"T001", "T002"}) {
    testing::WriteFile(old_backed / "takes" / take / "take.json",
                       std::string(R"({"complete": true, "name": ")") + take + R"("})");
  }
  fs::create_directories(old_backed / "animations");
  fs::copy_file(kClipFixture, old_backed / "animations" / "walk.fbx");
  const TempDir sources;
  fs::create_directories(old_backed / "rigs");
  fs::rename(testing::WriteRigFbx(sources, "hero.fbx", testing::SyntheticRig().Build()),
             old_backed / "rigs" / "hero.fbx");
  testing::WriteRigFbx(sources, "villain.fbx", testing::SyntheticRig().Build());
  testing::WriteFile(old_backed / "props" / "chair.fbx", "chair");
  const fs::path builtin = root / "builtin";
  testing::WriteBuiltinRigs(builtin);
  const fs::path plain = root / "plain" / "NewB";
  testing::WriteProject(plain, AppConfig(), {}, {});

  auto controller = MakeController(share.Root() / "Old", builtin);
  ASSERT_EQ(controller->takes()->size(), 2u);
  LogCapture log;
  controller->Start();
  share.HoldCalls({"Old", {}}, kGiveUp);
  controller->Post(GetParam().command(sources.path()));
  const std::string waits = (share.Root() / "Old" / GetParam().waits).string();
  EXPECT_TRUE(testing::WaitFor([&] {
    const std::vector<std::string> waiting = controller->WaitingSaves();
    return std::find(waiting.begin(), waiting.end(), waits) != waiting.end();
  })) << "the held command is never named as waiting";

  const std::uint64_t request = controller->RequestOpen(ProjectOpenCommand{plain.string()});
  EXPECT_TRUE(testing::WaitFor(
      [&] { return controller->OpenOutcome(request) == std::optional<bool>(true); }, kOpensWithin))
      << "the open waits on the held command\n"
      << log.Text();
  EXPECT_GT(share.HeldNow(), 0);

  share.Release();
  controller->Stop();
  EXPECT_FALSE(share.GaveUp());
  EXPECT_TRUE(GetParam().landed(old_backed)) << log.Text();
  EXPECT_EQ(controller->ProjectPath(), plain);
}

bool There(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    ProjectThreadHeldCommand,
    ::testing::Values(
        HeldCommandCase{
            "RenameTake",
            [](const fs::path&) {
              return ProjectRenameTakeCommand{"T001", "T009"};
            },
            "takes/T001",
            [](const fs::path& p) {
              return !There(p / "takes" / "T001") &&
                     TextOf(p / "takes" / "T009" / "take.json").find(R"("name": "T009")") !=
                         std::string::npos;
            }},
        HeldCommandCase{"DeleteTake",
                        [](const fs::path&) { return ProjectDeleteTakeCommand{"T002"}; },
                        "takes/T002",
                        [](const fs::path& p) { return !There(p / "takes" / "T002"); }},
        HeldCommandCase{
            "CopyAnimation",
            [](const fs::path&) { return ProjectCopyAnimationCommand{"walk"}; },
            "animations",
            [](const fs::path& p) { return There(p / "animations" / "walk_copy.fbx"); }},
        HeldCommandCase{"RenameAnimation",
                        [](const fs::path&) {
                          return ProjectRenameAnimationCommand{"walk", "stride"};
                        },
                        "animations",
                        [](const fs::path& p) {
                          return There(p / "animations" / "stride.fbx") &&
                                 !There(p / "animations" / "walk.fbx");
                        }},
        HeldCommandCase{"DeleteAnimation",
                        [](const fs::path&) { return ProjectDeleteAnimationCommand{"walk"}; },
                        "animations",
                        [](const fs::path& p) { return !There(p / "animations" / "walk.fbx"); }},
        HeldCommandCase{
            "ImportAnimation",
            [](const fs::path&) { return ProjectImportAnimationCommand{kClipFixture.string()}; },
            "animations",
            [](const fs::path& p) { return There(p / "animations" / "clip_30fps.fbx"); }},
        HeldCommandCase{"ImportRig",
                        [](const fs::path& sources) {
                          return ProjectImportRigCommand{(sources / "villain.fbx").string()};
                        },
                        "characters",
                        [](const fs::path& p) { return There(p / "rigs" / "villain.fbx"); }},
        HeldCommandCase{"SelectCharacter",
                        [](const fs::path&) { return ProjectSelectCharacterCommand{"hero"}; },
                        "config.json",
                        [](const fs::path& p) {
                          return TextOf(p / "config.json").find(R"("hero")") != std::string::npos;
                        }},
        HeldCommandCase{"RenameCharacter",
                        [](const fs::path&) {
                          return ProjectRenameCharacterCommand{"hero", "Hero"};
                        },
                        "characters",
                        [](const fs::path& p) {
                          return TextOf(p / "characters" / "hero.json").find(R"("Hero")") !=
                                 std::string::npos;
                        }},
        HeldCommandCase{"RemoveCharacter",
                        [](const fs::path&) { return ProjectRemoveCharacterCommand{"hero"}; },
                        "characters",
                        [](const fs::path& p) { return !There(p / "rigs" / "hero.fbx"); }},
        HeldCommandCase{
            "ImportProp",
            [](const fs::path&) { return ProjectImportPropCommand{kPropFixture.string()}; },
            "props",
            [](const fs::path& p) { return There(p / "props" / "prop_crate.fbx"); }},
        HeldCommandCase{"DeleteProp",
                        [](const fs::path&) { return ProjectDeletePropCommand{"chair"}; },
                        "props",
                        [](const fs::path& p) { return !There(p / "props" / "chair.fbx"); }}),
    [](const ::testing::TestParamInfo<HeldCommandCase>& info) {
      return std::string(info.param.label);
    });

// A take's rating and note while its take.json is held: the project thread goes on (another
// project opens), and once the file answers every edit is in it, in posting order, also those
// posted while an earlier write of the file waited.
TEST(ProjectThreadHeldTakeEdits, EveryEditLandsOnceTheTakeAnswers) {
  TempDir root;
  HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  testing::WriteProject(share.Backing() / "Old", AppConfig(), {}, {});
  testing::WriteFile(share.Backing() / "Old" / "takes" / "T001" / "take.json",
                     R"({"complete": true, "name": "T001"})");
  const fs::path plain = root / "plain" / "NewB";
  testing::WriteProject(plain, AppConfig(), {}, {});
  auto controller = MakeController(share.Root() / "Old");
  ASSERT_EQ(controller->takes()->size(), 1u);
  LogCapture log;
  controller->Start();
  share.HoldCalls({"Old/takes/T001/take.json", {}}, kGiveUp);
  controller->Post(ProjectSetTakeNoteCommand{"T001", "first"});
  ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));
  controller->Post(ProjectSetTakeRatingCommand{"T001", 1});
  controller->Post(ProjectSetTakeNoteCommand{"T001", "second"});
  const std::uint64_t request = controller->RequestOpen(ProjectOpenCommand{plain.string()});
  EXPECT_TRUE(testing::WaitFor(
      [&] { return controller->OpenOutcome(request) == std::optional<bool>(true); }, kOpensWithin))
      << "the open waits on the held take\n"
      << log.Text();
  share.Release();
  controller->Stop();
  const std::string text = TextOf(share.Backing() / "Old" / "takes" / "T001" / "take.json");
  EXPECT_NE(text.find(R"("rating": "good")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("note": "second")"), std::string::npos) << text;
}

// The exit's bounded stop with a save held: the thread ends, not held by the save, and the save
// is given up at the bound and named.
TEST(ProjectThreadHeldExit, ASaveStillHeldIsNamedAsNotSaved) {
  TempDir root;
  HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  testing::WriteProject(share.Backing() / "Old", AppConfig(), {}, {});
  const fs::path project = share.Root() / "Old";
  auto controller = MakeController(project);
  LogCapture log;
  controller->Start();
  share.HoldCalls({"Old/cameras.json", {}}, kGiveUp);
  controller->Post(ProjectSetCameraNameCommand{"cam", "renamed"});
  ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));

  // The save waits aside: asked to end, the thread ends while the save is still held, however
  // long a busy machine takes to run it there.
  controller->RequestStop();
  ASSERT_TRUE(testing::WaitFor([&] { return controller->IsStopped(); }))
      << "the held save holds the thread\n"
      << log.Text();
  EXPECT_GT(share.HeldNow(), 0);
  // The stop then joins the thread that has ended and gives the held save up at its bound.
  EXPECT_TRUE(controller->StopWithin(std::chrono::milliseconds(500)));
  EXPECT_EQ(
      log.Count("error|[ProjectController] not saved: " + (project / "cameras.json").string()), 1)
      << log.Text();
  EXPECT_GT(share.HeldNow(), 0);
  share.Release();
  controller->Stop();
}

// The end of a controller (the exit's bounded stop, if any, and the destruction) just after a file
// command, while what the command's outcome would read again is held: the end returns while it is
// still held and makes no file call of its own, however the outcome comes back.
struct HeldEndCase {
  const char* label;
  // Below the project: what is held, before the command.
  const char* held;
  // Whether something already waits on the hold before the command (a periodic listing).
  bool held_before;
  ProjectCommand command;
  bool exit_stop;
};

void PrintTo(const HeldEndCase& c, std::ostream* os) { *os << c.label; }

class ProjectThreadHeldEnd : public ::testing::TestWithParam<HeldEndCase> {};

TEST_P(ProjectThreadHeldEnd, ReturnsAtOnceAndMakesNoFileCall) {
  const HeldEndCase& c = GetParam();
  TempDir root;
  HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  const fs::path old_backed = share.Backing() / "Old";
  testing::WriteProject(old_backed, AppConfig(), {}, {});
  for (const char* take : {"T001", "T002"}) {
    testing::WriteFile(old_backed / "takes" / take / "take.json",
                       std::string(R"({"complete": true, "name": ")") + take + R"("})");
  }
  const TempDir sources;
  fs::create_directories(old_backed / "rigs");
  fs::rename(testing::WriteRigFbx(sources, "hero.fbx", testing::SyntheticRig().Build()),
             old_backed / "rigs" / "hero.fbx");
  const fs::path builtin = root / "builtin";
  testing::WriteBuiltinRigs(builtin);

  auto controller = MakeController(share.Root() / "Old", builtin);
  ASSERT_EQ(controller->takes()->size(), 2u);
  LogCapture log;
  controller->Start();
  share.HoldCalls({fs::path("Old") / c.held, {}}, kGiveUp);
  if (c.held_before) {
    ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));
  }
  controller->Post(c.command);

  std::atomic<pid_t> ender{0};
  std::atomic<bool> ended{false};
  std::thread end([&] {
    ender.store(testing::CurrentThreadId());
    if (c.exit_stop) static_cast<void>(controller->StopWithin(std::chrono::seconds(20)));
    controller.reset();
    ended.store(true);
  });
  const bool returned = testing::WaitFor([&] { return ended.load(); }, std::chrono::seconds(60));
  const bool still_held = !share.GaveUp();
  const std::vector<std::string> calls = share.CallsOf(ender.load());
  share.Release();
  end.join();
  EXPECT_TRUE(returned && still_held) << "the end waited for the held folder\n" << log.Text();
  EXPECT_TRUE(calls.empty()) << "the end made file calls: " << ::testing::PrintToString(calls);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    ProjectThreadHeldEnd,
    ::testing::Values(HeldEndCase{"NoteAfterTheExitsStop",
                                  "takes/T002",
                                  true,
                                  ProjectSetTakeNoteCommand{"T001", "last words"},
                                  true},
                      HeldEndCase{"RatingWithoutTheExitsStop",
                                  "takes/T002",
                                  true,
                                  ProjectSetTakeRatingCommand{"T001", 1},
                                  false},
                      HeldEndCase{"CharacterRenameAfterTheExitsStop",
                                  "rigs",
                                  false,
                                  ProjectRenameCharacterCommand{"hero", "Hero"},
                                  true}),
    [](const ::testing::TestParamInfo<HeldEndCase>& info) {
      return std::string(info.param.label);
    });

// A save posted just before the exit that fails once the exit's stop has ended the thread: its
// outcome is taken within the stop, and the file is named as not saved with the system's reason.
struct FailedSaveAtExitCase {
  const char* label;
  // Below the project: the file, which a folder in its place keeps from being replaced.
  const char* file;
  ProjectCommand command;
  // How the system's reason begins, before the file's path.
  const char* reason;
};

void PrintTo(const FailedSaveAtExitCase& c, std::ostream* os) { *os << c.label; }

class ProjectThreadFailedSaveAtExit : public ::testing::TestWithParam<FailedSaveAtExitCase> {};

TEST_P(ProjectThreadFailedSaveAtExit, IsNamedAsNotSavedWithItsReason) {
  const FailedSaveAtExitCase& c = GetParam();
  TempDir root;
  HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  testing::WriteProject(share.Backing() / "Old", AppConfig(), {}, {});
  auto controller = MakeController(share.Root() / "Old");
  LogCapture log;
  controller->Start();
  const fs::path backed = share.Backing() / "Old" / c.file;
  fs::remove(backed);
  fs::create_directories(backed / "inside");
  // The save waits for its folder until the thread has ended, then fails.
  share.HoldCalls({fs::path("Old") / c.file, {}}, kGiveUp);
  controller->Post(c.command);
  ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));
  std::atomic<bool> stopped{false};
  std::thread stop([&] { stopped.store(controller->StopWithin(std::chrono::seconds(60))); });
  const bool ended = testing::WaitFor([&] { return controller->IsStopped(); });
  share.Release();
  stop.join();
  ASSERT_TRUE(ended && stopped.load()) << log.Text();
  const std::string file = (share.Root() / "Old" / c.file).string();
  const std::string named = "error|[ProjectController] not saved: " + file + ": " + c.reason + file;
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(),
                          lines.end(),
                          [&](const std::string& line) { return line.starts_with(named); }),
            1)
      << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Saves,
    ProjectThreadFailedSaveAtExit,
    ::testing::Values(
        FailedSaveAtExitCase{"Cameras",
                             "cameras.json",
                             ProjectAddCameraCommand{testing::CalibratedCamera("usb-1", 600)},
                             "cannot replace "},
        FailedSaveAtExitCase{
            "AppConfig", "config.json", ProjectSetLastCompositionCommand{"c7"}, "cannot replace "},
        FailedSaveAtExitCase{"Composition",
                             "compositions/c1.json",
                             ProjectSaveCompositionCommand{Composition("c1")},
                             "another file is at "}),
    [](const ::testing::TestParamInfo<FailedSaveAtExitCase>& info) {
      return std::string(info.param.label);
    });

// The project thread held by an open whose folder does not answer, a creation behind it that the
// user cancelled, and the exit gives the thread up: the open is named as not done, the cancelled
// creation is not.
TEST(ProjectThreadHeldExit, ACancelledCreationIsNotNamedAsNotSaved) {
  TempDir root;
  testing::WriteProject(root / "first", AppConfig(), {}, {});
  auto controller = MakeController(root / "first");
  const fs::path held = root / "held";
  testing::UnansweredFolder unanswered(held);
  ProjectControllerTesting::SetFolderLook(
      *controller, unanswered.Look(), std::chrono::milliseconds(600'000));
  LogCapture log;
  controller->Start();
  controller->RequestOpen(ProjectOpenCommand{held.string()});
  ASSERT_TRUE(unanswered.WaitUntilHeld());
  const fs::path cancelled = root / "NewC";
  const std::uint64_t creation = controller->RequestOpen(ProjectCreateCommand{
      .path = cancelled.string(), .copy_cameras = false, .copy_actors = false, .copy_from = {}});
  controller->WithdrawRequest(creation);

  EXPECT_FALSE(controller->StopWithin(std::chrono::milliseconds(500)));
  EXPECT_EQ(log.Count("error|[ProjectController] not saved: the open of project " + held.string()),
            1)
      << log.Text();
  EXPECT_EQ(log.Count("error|[ProjectController] not saved: the new project " + cancelled.string()),
            0)
      << log.Text();
  unanswered.Release();
  controller->Stop();
  EXPECT_FALSE(fs::exists(cancelled));
}

// A project on the share opened first as one path and again as another of the same folder while
// the save of its settings is held with its temporary written: the open waits for the save, whose
// temporary it does not take for a leftover, and the setting lands in the file and in the project
// opened again.
struct ReopenCase {
  const char* label;
  // The path the project is opened by first and then again, given the folder and a link to it.
  std::function<fs::path(const fs::path& real, const fs::path& link)> first;
  std::function<fs::path(const fs::path& real, const fs::path& link)> again;
};

void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.label; }

class ReopenDuringSave : public ::testing::TestWithParam<ReopenCase> {
 protected:
  void TearDown() override {
    // Whatever held call is left returns first, so that every thread can stop.
    if (share_) share_->Release();
    if (controller_) controller_->Stop();
    controller_.reset();
    share_.reset();
  }

  TempDir root_;
  std::unique_ptr<HeldFileSystem> share_;
  std::unique_ptr<ProjectController> controller_;
};

TEST_P(ReopenDuringSave, TheOpenWaitsForTheSaveWhichLands) {
  share_ = std::make_unique<HeldFileSystem>(root_ / "backing");
  HeldFileSystem& share = *share_;
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  testing::WriteProject(share.Backing() / "Old", AppConfig(), {}, {});
  const fs::path real = share.Root() / "Old";
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(real, link);
  const fs::path temporary = share.Backing() / "Old" / "config.json.tmp";
  controller_ = MakeController(GetParam().first(real, link));
  ASSERT_EQ(controller_->ProjectPath(), real);
  // The open waits for the held save without a step that answers: its bound is the hold's.
  ProjectControllerTesting::SetFolderLook(*controller_, LookAtProjectFolder, kOpensWithin);
  LogCapture log;
  controller_->Start();

  // Held at its first call; then let go call by call until its temporary stands.
  const fs::path held_path = "Old/config.json.tmp";
  share.HoldCalls({held_path, {}}, kGiveUp);
  controller_->Post(ProjectSetDefaultInputRecordPathCommand{kHeldEdit});
  ASSERT_TRUE(share.WaitUntilHeld(std::chrono::seconds(20)));
  pid_t saver = 0;
  for (const HeldFileSystem::Call& call : share.Calls()) {
    if (call.held) saver = call.thread;
  }
  const auto held_calls = [&] {
    const std::vector<HeldFileSystem::Call> calls = share.Calls();
    return std::count_if(calls.begin(), calls.end(), [&](const HeldFileSystem::Call& call) {
      return call.held && call.thread == saver;
    });
  };
  while (!fs::exists(temporary)) {
    const auto before = held_calls();
    share.HoldCalls({held_path, {saver}}, kGiveUp);
    ASSERT_TRUE(testing::WaitFor([&] { return held_calls() > before; }))
        << "the save went on without its temporary";
  }

  const std::uint64_t request =
      controller_->RequestOpen(ProjectOpenCommand{GetParam().again(real, link).string()});
  // The open reaches its loads, which, not waiting, would remove the temporary at once.
  const auto loads_running = [] {
    for (const std::string& what : AsideWork::Instance().Running()) {
      if (what.starts_with("the open of ") && what.ends_with(": its loads")) return true;
    }
    return false;
  };
  testing::WaitFor(
      [&] { return loads_running() || controller_->OpenOutcome(request).has_value(); });
  testing::WaitFor([&] { return !fs::exists(temporary) || controller_->OpenOutcome(request); },
                   std::chrono::seconds(2));
  EXPECT_FALSE(share.GaveUp());
  share.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return controller_->OpenOutcome(request).has_value(); }));
  EXPECT_EQ(controller_->OpenOutcome(request), std::optional<bool>(true)) << log.Text();
  controller_->Stop();

  EXPECT_EQ(controller_->ProjectPath(), real);
  EXPECT_NE(TextOf(share.Backing() / "Old" / "config.json").find(kHeldEdit), std::string::npos)
      << "the held save never landed\n"
      << log.Text();
  EXPECT_EQ(controller_->app_config()->ui_config.default_input_record_path, kHeldEdit);
  EXPECT_EQ(log.Text().find("cannot replace"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("removed the leftover temporary file"), std::string::npos)
      << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Written,
    ReopenDuringSave,
    ::testing::Values(ReopenCase{"ThroughALink",
                                 [](const fs::path& real, const fs::path&) { return real; },
                                 [](const fs::path&, const fs::path& link) { return link; }},
                      ReopenCase{"ByItsRealPathAfterALink",
                                 [](const fs::path&, const fs::path& link) { return link; },
                                 [](const fs::path& real, const fs::path&) { return real; }},
                      ReopenCase{"WithATrailingSeparator",
                                 [](const fs::path& real, const fs::path&) { return real; },
                                 [](const fs::path& real, const fs::path&) {
                                   return fs::path(real.string() + "/");
                                 }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
