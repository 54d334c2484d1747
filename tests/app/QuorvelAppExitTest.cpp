// The application's exit when something it waits for is held by a folder that does not answer:
// a mode thread, the render's worker, the Sequencer's last save, the project thread. Each row
// runs the application in a forked child through the real process entry (its log in the test's
// per-user folder): it opens the window, arranges what the exit finds, and closes as the frame
// loop's end closes. Whatever is held is given up after the exit's wait and named; every other
// stop and last save still runs; the process ends with code 1 once all of them have.
//
// The test program holds these children alone: its own process never opens a window, so that
// each child opens its own as a fresh process does.
#include "app/ComposeVideoTesting.h"
#include "app/GuiAppTesting.h"
#include "app/ProcessEntry.h"
#include "app/QuorvelAppTesting.h"
#include "compose/document/CompositionFile.h"
#include "core/Paths.h"
#include "offline/OpenedEdits.h"
#include "support/CaseLabel.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/SequencerWindow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit's wait in these runs.
constexpr std::chrono::milliseconds kWait = 1s;

// What a child arranges, kept until its process ends.
struct Child {
  QuorvelApp* app = nullptr;
  fs::path project;
  std::shared_ptr<std::atomic<bool>> player_held = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<testing::UnansweredFolder> unanswered;
};

fs::path TakeFolder(const Child& child) { return child.project / "takes" / "T001"; }

// Before the window: a player whose thread, once started, is held in its pacing's wait for
// ever (as a replay from a folder that stops answering holds it), with take T001 of one actor
// published as opened.
void HeldPlayerWithATake(Child& child) {
  PlaybackPacing pacing;
  pacing.sleep = [held = child.player_held](std::chrono::nanoseconds) {
    held->store(true);
    for (;;) std::this_thread::sleep_for(1h);
  };
  QuorvelAppTesting::SetPlayerPacing(*child.app, pacing);
  PostProcessController& player = QuorvelAppTesting::Player(*child.app);
  fs::create_directories(TakeFolder(child));
  testing::WriteFile(TakeFolder(child) / "take.json", "{}");
  auto edits = std::make_shared<OpenedEdits>();
  edits->generation = 1;
  edits->key = TakeFolder(child).string();
  edits->edits = testing::TwoHandDocument();
  edits->times.fps = 30.0;
  for (int i = 0; i < 100; ++i) edits->times.ts_ms.push_back(33 * i);
  PostProcessControllerTesting::SetEdits(player, std::move(edits));
}

// After the window opened: the Sequencer takes the opened take and a section is added, not yet
// written (no frame has run since); then the player's thread starts and is held.
void AnEditAndTheHeldPlayer(Child& child) {
  GuiApp& gui = QuorvelAppTesting::Gui(*child.app);
  SequencerWindow* sequencer = nullptr;
  for (const auto& window : gui.post_process_workspace()->windows) {
    if (auto* found = dynamic_cast<SequencerWindow*>(window.get())) sequencer = found;
  }
  ASSERT_NE(sequencer, nullptr);
  PostProcessState state;
  state.open = true;
  state.kind = 2;
  state.path = TakeFolder(child).string();
  state.frame_count = 100;
  sequencer->SyncEdits(state);
  sequencer->AddSection(0, 2, 10, "fist");
  ASSERT_EQ(sequencer->Actors().size(), 1u);
  QuorvelAppTesting::Player(*child.app).Start();
  ASSERT_TRUE(testing::WaitFor([&] { return child.player_held->load(); }));
}

// Before the window: opens of folder "share/shoot" wait for a look that never answers, for
// `wait` at most (then the open is refused and the thread goes on).
void UnansweredShare(Child& child, std::chrono::milliseconds wait) {
  ProjectController& project = QuorvelAppTesting::Project(*child.app);
  child.unanswered =
      std::make_unique<testing::UnansweredFolder>(child.project.parent_path() / "share" / "shoot");
  // The look is the thread's own: it is changed while the thread does not run.
  project.Stop();
  ProjectControllerTesting::SetFolderLook(project, child.unanswered->Look(), wait);
  project.Start();
}

// Just before the close: an open of the folder that does not answer, and a composition's save
// behind it, which the project thread reaches only after the open.
void AnOpenAndASaveBehindIt(Child& child) {
  ProjectController& project = QuorvelAppTesting::Project(*child.app);
  project.Post(
      ProjectOpenCommand{(child.project.parent_path() / "share" / "shoot").string(), true});
  auto document = std::make_shared<CompositionDocument>();
  document->id = "c1";
  project.Post(ProjectSaveCompositionCommand{document});
}

// After the window opened: composition "Shell" shown in the compose workspace and a PNG render
// of it under way, whose first frame goes into a pipe nobody reads (a folder that stops
// answering): the worker is held at that frame.
void AHeldRender(Child& child) {
  QuorvelApp& app = *child.app;
  ProjectController& project = QuorvelAppTesting::Project(app);
  project.Post(ProjectSaveCompositionCommand{std::make_shared<const CompositionDocument>(
      CompositionFromJson(nlohmann::json::parse(kTwoFrameBoxComposition)))});
  project.Post(ProjectSetLastCompositionCommand{"c1"});
  ASSERT_TRUE(testing::WaitFor([&] {
    const auto files = project.compositions();
    return files != nullptr && !files->documents.empty() &&
           project.app_config()->ui_config.last_composition == "c1";
  }));
  GuiApp& gui = QuorvelAppTesting::Gui(app);
  ComposeVideo& video = *GuiAppTesting::Video(gui);
  gui.RequestWorkspace(gui.compose_workspace());
  ASSERT_TRUE(testing::WaitFor([&] {
    QuorvelAppTesting::RunFrame(app);
    return gui.mode_switch().target() == nullptr && video.session()->document() != nullptr;
  }));
  ComposeVideoTesting::Start(video, /*mp4=*/false);
  ASSERT_TRUE(ComposeVideoTesting::Running(video));
  const fs::path first = ComposeVideoTesting::RunFolder(video) / "01_Main" / "0001.png";
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0) << first;
  ASSERT_TRUE(testing::WaitFor([&] {
    QuorvelAppTesting::RunFrame(app);
    return ComposeVideoTesting::Rendered(video) >= 1;
  }));
}

struct ExitCase {
  std::string label;
  // Before the window opens, and after it opened, before the close.
  std::function<void(Child&)> before;
  std::function<void(Child&)> after;
  // Lines the log holds, in this order ("{project}" stands for the project folder).
  std::vector<std::string> lines;
  // Lines it does not hold.
  std::vector<std::string> absent;
  // Files of the project there afterwards.
  std::vector<std::string> written;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

const ExitCase kExitCases[] = {
    // The project thread is busy with an open for longer than the player's wait, but not for
    // longer than its own after it: the save behind the open is made, and so is the
    // Sequencer's last save.
    {.label = "AHeldPlayerLeavesTheLastSavesToBeMade",
     .before =
         [](Child& child) {
           HeldPlayerWithATake(child);
           UnansweredShare(child, kWait * 3 / 2);
         },
     .after =
         [](Child& child) {
           AnEditAndTheHeldPlayer(child);
           AnOpenAndASaveBehindIt(child);
         },
     .lines = {"[PostProcessController] the player thread did not end within 1 s",
               "Quorvel exited"},
     .absent = {"[Sequencer] not saved", "[ProjectController] the project thread did not end"},
     .written = {"takes/T001/edits/actor.json", "compositions/c1.json"}},
    // Every one of them held: each is waited for in turn, and each names what it leaves.
    {.label = "AHeldPlayerAndHeldSavesAreAllNamed",
     .before =
         [](Child& child) {
           HeldPlayerWithATake(child);
           UnansweredShare(child, 1h);
         },
     .after =
         [](Child& child) {
           AnEditAndTheHeldPlayer(child);
           fs::create_directories(TakeFolder(child) / "edits");
           const fs::path pipe = TakeFolder(child) / "edits" / "actor.json.tmp";
           ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
           AnOpenAndASaveBehindIt(child);
         },
     .lines = {"[PostProcessController] the player thread did not end within 1 s",
               "[Sequencer] not saved: {project}/takes/T001/edits/actor.json",
               "[ProjectController] the project thread did not end within 1 s",
               "[ProjectController] not saved: ",
               "compositions/c1.json",
               "Quorvel exited"},
     .absent = {},
     .written = {}},
    {.label = "AHeldRenderIsGivenUpNamingItsFolder",
     .before = [](Child&) {},
     .after = AHeldRender,
     .lines = {"[ComposeVideo] the render thread did not end within 1 s",
               "[ComposeVideo] not saved: {project}/renders/Shell/",
               "Quorvel exited"},
     .absent = {"[ProjectController] the project thread did not end"},
     .written = {}},
};

std::string Filled(std::string line, const fs::path& project) {
  const std::string key = "{project}";
  if (const auto at = line.find(key); at != std::string::npos) {
    line.replace(at, key.size(), project.string());
  }
  return line;
}

class QuorvelAppExitTest : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    fs::create_directories(exe_ / "template");
    fs::copy_file(QUORVEL_TEMPLATE_RIG, exe_ / "template" / "Quor.fbx");
  }

  testing::TempDir install_;
  fs::path exe_ = install_ / "bin";
};

TEST_P(QuorvelAppExitTest, EveryStopRunsAndWhatIsHeldIsNamed) {
  const ExitCase& c = GetParam();
  // A forked child, so that it sees this test's folders.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path project = ComputeUserDataDir() / "project";
  EXPECT_EXIT(std::exit(RunProcess([&](const fs::path&) {
                // An exit that waits for ever fails the row rather than holding it.
                ::alarm(120);
                QuorvelApp app(exe_);
                QuorvelAppTesting::SetExitWait(app, kWait);
                Child child;
                child.app = &app;
                child.project = project;
                c.before(child);
                QuorvelAppTesting::OpenWindow(app);
                c.after(child);
                QuorvelAppTesting::Close(app);
              })),
              ::testing::ExitedWithCode(1),
              "");

  const std::string log = testing::ReadFile(AppDataDir() / "logs" / "quorvel.log");
  std::size_t from = 0;
  for (const std::string& line : c.lines) {
    const std::size_t at = log.find(Filled(line, project), from);
    ASSERT_NE(at, std::string::npos)
        << "no \"" << Filled(line, project) << "\" after offset " << from << " in:\n"
        << log;
    from = at;
  }
  for (const std::string& line : c.absent) {
    EXPECT_EQ(log.find(line), std::string::npos) << log;
  }
  for (const std::string& file : c.written) {
    EXPECT_TRUE(fs::exists(project / file)) << file << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Exits,
                         QuorvelAppExitTest,
                         ::testing::ValuesIn(kExitCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
