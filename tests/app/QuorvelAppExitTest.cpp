// The application's exit when something it waits for is held by a folder that does not answer:
// a mode thread, the render's worker, the Sequencer's last save, the project thread, the work run
// aside (a look, the making of a render's folders) on a share that stops answering. Each row
// runs the application in a forked child through the real process entry (its log in the test's
// per-user folder): it opens the window, arranges what the exit finds, and closes as the frame
// loop's end closes, or fails as an error leaving the frame loop would. Whatever is held is
// given up and named, once, the whole exit within about one wait after the quit however many
// things are held: as the exit's own record says, what its side-by-side waits gave up was given
// up together, and the project thread, held since the quit, at once after them rather than
// waited for again; every other stop and last save still runs; an error that ended the run is
// still reported; the window is off the screen when "Quorvel exited" is logged (the process may
// linger after it while the file system holds a thread); the process ends with code 1. A look
// held aside loses nothing: the exit neither waits for it nor names it, gives nothing up, and
// ends with code 0. How long the machine takes over any of it is not the exit's doing (the GL
// driver's unload alone may take seconds on a busy machine), so no row times it.
//
// The test program holds these children alone: its own process never opens a window, so that
// each child opens its own as a fresh process does.
#include "app/ComposeVideoTesting.h"
#include "app/GuiAppTesting.h"
#include "app/ProcessEntry.h"
#include "app/QuorvelAppTesting.h"
#include "app/XWindowShown.h"
#include "app/toolkit/LookAside.h"
#include "compose/document/CompositionFile.h"
#include "core/AsideWork.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "offline/OpenedEdits.h"
#include "project/ProjectFolderName.h"
#include "project/ProjectFolderState.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/HeldFileWrites.h"
#include "support/HeldTicks.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProcessProgress.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/SequencerWindow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit's wait in these runs. What is held stays held, so its length decides nothing but that
// the waits started side by side are still running, on however busy a machine, when the first
// of them is given up.
constexpr std::chrono::milliseconds kWait = 3s;
// Logged by the child just before it quits.
constexpr const char* kQuitLine = "test: the quit";

// The child's window, once open (0 before).
std::atomic<unsigned long> g_window{0};

// In the child, beside the log's own sinks: when the line "Quorvel exited" is written, whether
// the window is still on the screen, written to `report` ("shown", "gone" or "no window").
class WindowAtExitSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WindowAtExitSink(fs::path report) : report_(std::move(report)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (std::string_view(message.payload.data(), message.payload.size()) != "Quorvel exited") {
      return;
    }
    const unsigned long window = g_window.load();
    testing::WriteFile(report_,
                       window == 0                     ? "no window"
                       : testing::XWindowShown(window) ? "shown"
                                                       : "gone");
  }
  void flush_() override {}

 private:
  fs::path report_;
};

// The process's log, from now on, with a WindowAtExitSink beside its own sinks.
void WatchTheWindowAtExit(const fs::path& report) {
  const std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
  std::vector<spdlog::sink_ptr> sinks = logger->sinks();
  sinks.push_back(std::make_shared<WindowAtExitSink>(report));
  auto watched = std::make_shared<spdlog::logger>(logger->name(), sinks.begin(), sinks.end());
  watched->set_level(logger->level());
  watched->flush_on(logger->flush_level());
  spdlog::set_default_logger(watched);
}

// What a child arranges, kept until its process ends.
struct Child {
  QuorvelApp* app = nullptr;
  fs::path project;
  // A folder on a share whose calls the test holds (rows with `held_share`), else empty.
  fs::path held;
  std::unique_ptr<LookAside<ProjectFolderState>> look;
  std::shared_ptr<std::atomic<bool>> player_held = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<testing::UnansweredFolder> unanswered;
  std::unique_ptr<testing::HeldTicks> ticks;
  // Made by the test once the share holds one of this child's calls (rows with `held_share`).
  fs::path share_holds;
};

// After the window opened, for a row whose share holds its calls: frames until the share holds
// one of them, so that the quit comes while it holds.
void FramesUntilTheShareHolds(Child& child) {
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        QuorvelAppTesting::RunFrame(*child.app);
        return fs::exists(child.share_holds);
      },
      std::chrono::seconds(60)))
      << "no call reached the held share";
}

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

// A composition's save, posted to the project thread.
void ACompositionSave(Child& child) {
  auto document = std::make_shared<CompositionDocument>();
  document->id = "c1";
  QuorvelAppTesting::Project(*child.app).Post(ProjectSaveCompositionCommand{document});
}

// Just before the close: an open of the folder that does not answer, and a composition's save
// behind it, which the project thread reaches only after the open.
void AnOpenAndASaveBehindIt(Child& child) {
  ProjectController& project = QuorvelAppTesting::Project(*child.app);
  project.Post(
      ProjectOpenCommand{(child.project.parent_path() / "share" / "shoot").string(), true});
  ACompositionSave(child);
}

// Before the window: the project thread's clock can hold it inside a tick, as nothing of the
// program does any more but a fault might (its clock is the thread's own: changed while it does
// not run).
void AHoldableProjectThread(Child& child) {
  ProjectController& project = QuorvelAppTesting::Project(*child.app);
  child.ticks = std::make_unique<testing::HeldTicks>();
  project.Stop();
  ProjectControllerTesting::SetClock(project, child.ticks->Clock());
  project.Start();
}

// Just before the close: the project thread held for good, and a composition's save behind it.
void AHeldProjectThreadAndASaveBehindIt(Child& child) {
  ASSERT_TRUE(child.ticks->Hold());
  ACompositionSave(child);
}

// Takes of the project on the slow share, and how long the share takes to answer each call: its
// open there takes several times the exit's wait.
constexpr int kSlowTakes = 60;
constexpr std::chrono::milliseconds kSlowCall = 20ms;

// Before the child starts, in the share's backing folder: a project of kSlowTakes takes.
void ASlowProject(const fs::path& held) {
  for (int i = 1; i <= kSlowTakes; ++i) {
    const std::string number = std::to_string(1000 + i).substr(1);
    testing::WriteFile(held / "Slow" / "takes" / ("T" + number) / "take.json",
                       R"({"complete": true, "frame_count": 10})");
  }
}

// After the window opened: Open project… of the project on the slow share, under way in its
// loads when the quit comes.
void AnOpenUnderWayOnTheSlowShare(Child& child) {
  ProjectController& project = QuorvelAppTesting::Project(*child.app);
  const fs::path slow = child.held / "Slow";
  const std::uint64_t request = project.RequestOpen(ProjectOpenCommand{slow.string()});
  ASSERT_NE(request, 0u);
  const std::string loads =
      "the open of " + ProjectFolderName::Of(slow).Path().string() + ": its loads";
  ASSERT_TRUE(testing::WaitFor([&] { return AsideWork::Instance().IsRunning(loads); },
                               std::chrono::seconds(60)))
      << "the open never reached its loads";
  ASSERT_FALSE(project.OpenOutcome(request).has_value()) << "the open ended before the quit";
}

// After the window opened: composition `json` ("Shell") shown in the compose workspace, ready
// to be rendered; returns its render driver.
ComposeVideo* ShownComposition(Child& child, const std::string& json) {
  QuorvelApp& app = *child.app;
  ProjectController& project = QuorvelAppTesting::Project(app);
  project.Post(ProjectSaveCompositionCommand{std::make_shared<const CompositionDocument>(
      CompositionFromJson(nlohmann::json::parse(json)))});
  project.Post(ProjectSetLastCompositionCommand{"c1"});
  EXPECT_TRUE(testing::WaitFor([&] {
    const auto files = project.compositions();
    return files != nullptr && !files->documents.empty() &&
           project.app_config()->ui_config.last_composition == "c1";
  }));
  GuiApp& gui = QuorvelAppTesting::Gui(app);
  ComposeVideo& video = *GuiAppTesting::Video(gui);
  gui.RequestWorkspace(gui.compose_workspace());
  EXPECT_TRUE(testing::WaitFor([&] {
    QuorvelAppTesting::RunFrame(app);
    return gui.mode_switch().target() == nullptr && video.session()->document() != nullptr;
  }));
  return &video;
}

// After the window opened: composition "Shell" shown in the compose workspace and a PNG render
// of it under way, whose first frame goes into a pipe nobody reads (a folder that stops
// answering): the worker is held at that frame.
void AHeldRender(Child& child) {
  ComposeVideo& video = *ShownComposition(child, kTwoFrameBoxComposition);
  ComposeVideoTesting::Start(video, /*mp4=*/false);
  ASSERT_TRUE(ComposeVideoTesting::Running(video));
  const fs::path first = ComposeVideoTesting::RunFolder(video) / "01_Main" / "0001.png";
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0) << first;
  ASSERT_TRUE(testing::WaitFor([&] {
    QuorvelAppTesting::RunFrame(*child.app);
    return ComposeVideoTesting::Rendered(video) >= 1;
  }));
}

// After the window opened: an MP4 render of a ten-frame "Shell" under way, its first batch of
// frames written and its worker idle, waiting for the next batch (no frame runs any more); then
// the video file stops answering: the writes of its close wait for ever.
void AnIdleMp4RenderWhoseFileStopsAnswering(Child& child) {
  std::string json = kTwoFrameBoxComposition;
  const std::string two_frames = "\"range\": [0.0, 0.2]";
  ASSERT_NE(json.find(two_frames), std::string::npos);
  json.replace(json.find(two_frames), two_frames.size(), "\"range\": [0.0, 1.0]");
  ComposeVideo& video = *ShownComposition(child, json);
  ComposeVideoTesting::Start(video, /*mp4=*/true);
  ASSERT_TRUE(ComposeVideoTesting::Running(video)) << "no MP4 render (is OpenH264 installed?)";
  ASSERT_TRUE(testing::WaitFor([&] {
    QuorvelAppTesting::RunFrame(*child.app);
    return ComposeVideoTesting::Rendered(video) >= 1;
  }));
  ASSERT_TRUE(testing::WaitFor([&] { return ComposeVideoTesting::Pending(video) == 0; }));
  ASSERT_LT(ComposeVideoTesting::Rendered(video), 10u);
  // A video is written under a temporary name until its close.
  const fs::path file = ComposeVideoTesting::RunFolder(video) / "01_Main.mp4.tmp";
  const int descriptor = testing::OpenDescriptorOf(file);
  ASSERT_GE(descriptor, 0) << "the video is not open: " << file;
  testing::HoldWritesForEver(descriptor);
}

// After the window opened: the composition's renders/ lies on the held share, and a PNG render
// of it starts, as the dialog's Render button starts it: the making of its folders is held.
void ARenderMakingItsFoldersOnAHeldShare(Child& child) {
  ComposeVideo& video = *ShownComposition(child, kTwoFrameBoxComposition);
  fs::create_symlink(child.held, child.project / "renders");
  ComposeVideoTesting::StartInFrame(video);
  ASSERT_TRUE(ComposeVideoTesting::Running(video));
  FramesUntilTheShareHolds(child);
}

// After the window opened: a look aside at the held folder, bounded by a wait shorter than the
// exit's (the window has given up waiting for it; the look itself is still held).
void ALookAsideAtTheHeldFolder(Child& child) {
  child.look = std::make_unique<LookAside<ProjectFolderState>>(LookAtProjectFolder, kWait / 10);
  ASSERT_TRUE(child.look->Start(child.held));
  FramesUntilTheShareHolds(child);
}

// After the window opened: a bounded look at the held folder as an open makes it, given up by
// its caller after a short wait (the look itself is still held).
void ABoundedLookAtTheHeldFolder(Child& child) {
  EXPECT_FALSE(LookAtProjectFolderWithin(LookAtProjectFolder, child.held, kWait / 10));
  FramesUntilTheShareHolds(child);
}

// After the window opened: a character playing T001 shown in the compose workspace, with the
// project's takes folder on the held share, so that the composition's read of the take's files
// is held (a look: nothing of it can be lost).
void AHeldReadOfTheComposition(Child& child) {
  const fs::path takes = child.project / "takes";
  // The new project's takes folder is empty: it goes, and the held folder takes its place.
  fs::remove(takes);
  fs::create_symlink(child.held, takes);
  std::string json = kTwoFrameBoxComposition;
  json.replace(json.find("\n  ]"),
               4,
               ",\n    {\"id\": \"e3\", \"name\": \"Hero\", \"character\": {\"id\": \"default\"},"
               " \"animation\": {\"clips\": [{\"id\": \"k1\", \"source\": {\"take\": "
               "\"T001\"}, \"out\": 1.0}]}}\n  ]");
  ShownComposition(child, json);
  const std::string read = "the read of " + child.project.string();
  // Well within the share's hold (a minute), so that the quit comes while it holds.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        QuorvelAppTesting::RunFrame(*child.app);
        return AsideWork::Instance().IsRunning(read);
      },
      std::chrono::seconds(20)))
      << "the composition's files are never read aside";
  // The rig is read first, from a folder that answers; the take's files then are held.
  FramesUntilTheShareHolds(child);
}

struct ExitCase {
  std::string label;
  // Before the window opens, and after it opened, before the close.
  std::function<void(Child&)> before;
  std::function<void(Child&)> after;
  // Lines the log holds before "Quorvel exited", in any order: what is given up side by side
  // may be named in either order ("{project}" stands for the project folder).
  std::vector<std::string> lines;
  // Lines it does not hold.
  std::vector<std::string> absent;
  // What the exit's side-by-side waits gave up, together, in the order they were started (the
  // exit's record "[ExitStops] given up together, within one wait: ..."); none when empty.
  std::vector<std::string> together;
  // Files of the project there afterwards.
  std::vector<std::string> written;
  // When set, the run ends with a std::runtime_error of this text instead of the close.
  std::string failure = {};
  // Whether the child is given a folder on a share whose calls are held ("{held}" in `lines`).
  bool held_share = false;
  // The process's exit code; with 0 (nothing that can be lost is held) the exit gives nothing up.
  int code = 1;
  // With `held_share`: what the share's folder "held" holds before the child starts (given its
  // backing folder), and when not zero, how long the share takes to answer each call: it then
  // answers every call, slowly, rather than holding those on "held".
  std::function<void(const fs::path& held_backing)> on_share = {};
  std::chrono::milliseconds slow_calls{0};
  // Texts the user settings do not hold after the run ("{held}" as in `lines`).
  std::vector<std::string> settings_absent = {};
  // Whether the project thread, held since the quit, is given up at once after the side-by-side
  // waits, rather than waited for again (the exit's record of it).
  bool project_at_once = false;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

const ExitCase kExitCases[] = {
    // The project thread is in an open whose folder does not answer when the quit comes: the
    // open is given up, the save behind it is made, and so is the Sequencer's last save, while
    // the player is held.
    {.label = "AHeldPlayerLeavesTheLastSavesToBeMade",
     .before =
         [](Child& child) {
           HeldPlayerWithATake(child);
           UnansweredShare(child, kWait / 2);
         },
     .after =
         [](Child& child) {
           AnEditAndTheHeldPlayer(child);
           AnOpenAndASaveBehindIt(child);
         },
     .lines = {"[PostProcessController] the player thread did not end within 3 s",
               "[ProjectController] the open of {*}/share/shoot was given up at the exit"},
     .absent = {"[Sequencer] not saved", "[ProjectController] the project thread did not end"},
     .together = {"the player thread"},
     .written = {"takes/T001/edits/actor.json", "compositions/c1.json"}},
    // The player and the project thread held at once: both are given up within one wait, not
    // one after the other, and the Sequencer's last save, which can be made, is made.
    {.label = "AHeldPlayerAndAHeldProjectThreadEndWithinOneWaitAfterTheLastSave",
     .before =
         [](Child& child) {
           HeldPlayerWithATake(child);
           AHoldableProjectThread(child);
         },
     .after =
         [](Child& child) {
           AnEditAndTheHeldPlayer(child);
           AHeldProjectThreadAndASaveBehindIt(child);
         },
     .lines = {"[PostProcessController] the player thread did not end within 3 s",
               "[ProjectController] the project thread did not end within 3 s",
               "[ProjectController] not saved: {project}/compositions/c1.json"},
     .absent = {"[Sequencer] not saved"},
     .together = {"the player thread"},
     .written = {"takes/T001/edits/actor.json"},
     .project_at_once = true},
    // Every one of them held: each names what it leaves, all within one wait.
    {.label = "AHeldPlayerAndHeldSavesAreAllNamed",
     .before =
         [](Child& child) {
           HeldPlayerWithATake(child);
           AHoldableProjectThread(child);
         },
     .after =
         [](Child& child) {
           AnEditAndTheHeldPlayer(child);
           fs::create_directories(TakeFolder(child) / "edits");
           const fs::path pipe = TakeFolder(child) / "edits" / "actor.json.tmp";
           ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
           AHeldProjectThreadAndASaveBehindIt(child);
         },
     .lines = {"[PostProcessController] the player thread did not end within 3 s",
               "[Sequencer] not saved: {project}/takes/T001/edits/actor.json",
               "[ProjectController] the project thread did not end within 3 s",
               "[ProjectController] not saved: {project}/compositions/c1.json"},
     .absent = {},
     .together = {"the player thread", "the last save"},
     .written = {},
     .project_at_once = true},
    {.label = "AHeldRenderIsGivenUpNamingItsFolder",
     .before = [](Child&) {},
     .after = AHeldRender,
     .lines = {"[ComposeVideo] the render thread did not end within 3 s",
               "[ComposeVideo] not saved: {project}/renders/Shell/"},
     .absent = {"[ProjectController] the project thread did not end"},
     .together = {"the render"},
     .written = {}},
    // The worker has written every frame it was given and waits for the next batch: the run
    // still holds the video, whose close (its index) would wait for ever on the exit's thread.
    {.label = "AnIdleMp4RenderHeldAtItsCloseIsGivenUpNamingItsFolder",
     .before = [](Child&) {},
     .after = AnIdleMp4RenderWhoseFileStopsAnswering,
     .lines = {"[ComposeVideo] the render thread did not end within 3 s",
               "[ComposeVideo] not saved: {project}/renders/Shell/"},
     .absent = {"[ProjectController] the project thread did not end"},
     .together = {"the render"},
     .written = {}},
    // The render's folders are being made on a share that does not answer: the exit waits for
    // the making as for the render, and names it.
    {.label = "ARenderMakingItsFoldersIsGivenUpNamingItsFolder",
     .before = [](Child&) {},
     .after = ARenderMakingItsFoldersOnAHeldShare,
     .lines = {"[QuorvelApp] the making of the render folder {project}/renders/Shell/{*} did not "
               "end within 3 s"},
     .absent = {"[ComposeVideo] the render thread did not end",
                "[ProjectController] the project thread did not end"},
     .together = {},
     .written = {},
     .held_share = true},
    // Only looks are held: they lose nothing, and the exit neither waits for them nor names
    // them.
    {.label = "AHeldLookAsideLeavesTheExitAtOnce",
     .before = [](Child&) {},
     .after = ALookAsideAtTheHeldFolder,
     .lines = {},
     .absent = {"did not end within", "not saved"},
     .together = {},
     .written = {},
     .held_share = true,
     .code = 0},
    // The composition's read of the files it names is held: the composition thread waits on no
    // folder, and neither does the exit.
    {.label = "AHeldReadOfTheCompositionLeavesTheExitAtOnce",
     .before = [](Child&) {},
     .after = AHeldReadOfTheComposition,
     .lines = {},
     .absent = {"did not end within", "not saved"},
     .together = {},
     .written = {},
     .held_share = true,
     .code = 0},
    // Open project… of a project on a share that answers every call slowly, its open taking
    // several times the exit's wait: the open is given up at the quit, nothing of it is opened
    // nor kept as the last or a recent project, and the exit does not wait for it.
    {.label = "AnOpenUnderWayOnASlowShareIsGivenUp",
     .before = [](Child&) {},
     .after = AnOpenUnderWayOnTheSlowShare,
     .lines = {"[ProjectController] the open of {held}/Slow was given up at the exit"},
     .absent = {"did not end within", "not saved", "was cancelled"},
     .together = {},
     .written = {},
     .held_share = true,
     .code = 0,
     .on_share = ASlowProject,
     .slow_calls = kSlowCall,
     .settings_absent = {"{held}"}},
    {.label = "AHeldBoundedLookLeavesTheExitAtOnce",
     .before = [](Child&) {},
     .after = ABoundedLookAtTheHeldFolder,
     .lines = {},
     .absent = {"did not end within", "not saved"},
     .together = {},
     .written = {},
     .held_share = true,
     .code = 0},
    // An error leaves the frame loop while the player is held: the exit still gives it up and
    // makes the last save, and the error is reported before the process ends.
    {.label = "AnErrorWhileAThreadIsHeldIsStillReported",
     .before = HeldPlayerWithATake,
     .after = AnEditAndTheHeldPlayer,
     .lines = {"[PostProcessController] the player thread did not end within 3 s",
               "Quorvel could not go on: the frame failed"},
     .absent = {},
     .together = {"the player thread"},
     .written = {"takes/T001/edits/actor.json"},
     .failure = "the frame failed"},
};

std::string Filled(std::string line, const fs::path& project, const fs::path& held) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{project}", project.string()},
        std::pair<std::string, std::string>{"{held}", held.string()}}) {
    if (const auto at = line.find(key); at != std::string::npos)
      line.replace(at, key.size(), value);
  }
  return line;
}

// Where `line` ("{*}" standing for any text within one log line) first occurs in `log` from
// `from` on; npos when it does not.
std::size_t FindLine(const std::string& log, const std::string& line, std::size_t from) {
  const std::string any = "{*}";
  const std::size_t cut = line.find(any);
  if (cut == std::string::npos) return log.find(line, from);
  const std::string head = line.substr(0, cut);
  const std::string tail = line.substr(cut + any.size());
  for (std::size_t at = log.find(head, from); at != std::string::npos;
       at = log.find(head, at + 1)) {
    const std::size_t end = log.find('\n', at);
    const std::size_t found = log.find(tail, at + head.size());
    if (found != std::string::npos && (end == std::string::npos || found + tail.size() <= end)) {
      return at;
    }
  }
  return std::string::npos;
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
  const fs::path window_report = install_ / "window-at-exit";
  // The fatal report's text goes to standard error (no dialog in the child).
  const std::string reported = c.failure.empty() ? "" : "Quorvel could not go on: " + c.failure;
  // Served by this process, whose threads hold the child's calls on the held folder.
  std::unique_ptr<testing::HeldFileSystem> share;
  fs::path held;
  if (c.held_share) {
    share = std::make_unique<testing::HeldFileSystem>(install_ / "share");
    QUORVEL_NEED(share->Mounted(), "needs a FUSE mount: " << share->Problem());
    fs::create_directories(share->Backing() / "held");
    held = share->Root() / "held";
    if (c.on_share) c.on_share(share->Backing() / "held");
    if (c.slow_calls > 0ms) {
      share->DelayCalls(c.slow_calls);
    } else {
      share->HoldCalls({.path = "held", .threads = {}}, std::chrono::seconds(60));
    }
  }
  // A call the file system holds cannot be interrupted, not even by the end of its process: the
  // child's held calls are let go once it has logged its end.
  std::atomic<bool> child_ended{false};
  std::atomic<bool> letting_go_waits{false};
  // Where the child sees that the share holds one of its calls.
  const fs::path share_holds = install_ / "share-holds";
  std::thread letting_go;
  if (share != nullptr) {
    letting_go = std::thread([&] {
      // The child is forked while this thread runs. Until the child's first call is held, the
      // thread only waits on the share and allocates nothing: a lock that it held at the fork
      // (the sanitizers' allocator takes none around a fork) would stay locked in the child for
      // ever, and the child's first thread would wait on it.
      letting_go_waits.store(true);
      while (!child_ended.load() && !share->WaitUntilHeld(std::chrono::milliseconds(20))) {
      }
      if (share->HeldNow() > 0) testing::WriteFile(share_holds, "");
      testing::WaitFor(
          [&] {
            const std::string log = testing::ReadFile(AppDataDir() / "logs" / "quorvel.log");
            const std::size_t quit = log.find(kQuitLine);
            return child_ended.load() || (quit != std::string::npos &&
                                          log.find("Quorvel exited", quit) != std::string::npos);
          },
          std::chrono::minutes(2),
          std::chrono::milliseconds(20));
      share->Release();
    });
    while (!letting_go_waits.load()) std::this_thread::yield();
  }
  // The fork comes once this process's other threads (the share's loop and the thread above)
  // sleep: see OtherThreadsAsleep.
  const bool asleep = testing::WaitFor(testing::OtherThreadsAsleep, std::chrono::seconds(60), 1ms);
  if (!asleep && letting_go.joinable()) {
    // The row ends here: its thread ends first, as a running std::thread would end the program.
    child_ended.store(true);
    letting_go.join();
  }
  ASSERT_TRUE(asleep) << "the other threads of the test never slept together";
  EXPECT_EXIT(std::exit(RunProcess([&](const fs::path&) {
                // An exit that waits for ever fails the row rather than holding it.
                ::alarm(120);
                ::setenv("QUORVEL_NO_DIALOGS", "1", 1);
                // The window keeps its layout (imgui.ini) in the working folder: this row's own,
                // so that no row reads a layout that another left.
                fs::current_path(install_.path());
                WatchTheWindowAtExit(window_report);
                QuorvelApp app(exe_);
                QuorvelAppTesting::SetExitWait(app, kWait);
                Child child;
                child.app = &app;
                child.project = project;
                child.held = held;
                child.share_holds = share_holds;
                c.before(child);
                QuorvelAppTesting::OpenWindow(app);
                g_window.store(testing::XWindowOf(QuorvelAppTesting::Gui(app).Window()));
                c.after(child);
                LogLine(kLogInfo) << kQuitLine;
                if (!c.failure.empty()) throw std::runtime_error(c.failure);
                QuorvelAppTesting::Close(app);
              })),
              ::testing::ExitedWithCode(c.code),
              reported);
  child_ended.store(true);
  if (letting_go.joinable()) letting_go.join();

  const std::string log = testing::ReadFile(AppDataDir() / "logs" / "quorvel.log");
  const std::size_t quit = log.find(kQuitLine);
  ASSERT_NE(quit, std::string::npos) << log;
  const std::size_t exited = log.find("Quorvel exited", quit);
  ASSERT_NE(exited, std::string::npos) << log;
  // Each named once: a second wait for the same thing would name it again.
  for (const std::string& line : c.lines) {
    const std::string filled = Filled(line, project, held);
    const std::size_t at = FindLine(log, filled, quit);
    EXPECT_LT(at, exited) << "no \"" << filled << "\" between the quit and the exit line in:\n"
                          << log;
    if (at < exited) {
      EXPECT_EQ(FindLine(log, filled, at + 1), std::string::npos)
          << "\"" << filled << "\" more than once in:\n"
          << log;
    }
  }
  for (const std::string& line : c.absent) {
    EXPECT_EQ(log.find(line), std::string::npos) << log;
  }
  // What the exit gave up side by side, together: the whole line, and only once.
  const std::string together = "[ExitStops] given up together, within one wait: ";
  if (c.together.empty()) {
    EXPECT_EQ(log.find(together), std::string::npos) << log;
  } else {
    std::string names;
    for (const std::string& what : c.together) names += (names.empty() ? "" : ", ") + what;
    const std::size_t at = log.find(together, quit);
    ASSERT_LT(at, exited) << log;
    const std::size_t end = log.find('\n', at);
    EXPECT_EQ(log.substr(at + together.size(), end - at - together.size()), names) << log;
    EXPECT_EQ(log.find(together, at + 1), std::string::npos) << log;
  }
  // The project thread, held since the quit while the others were waited for, is not waited for
  // again.
  const std::string at_once =
      "[QuorvelApp] the project thread, held since the quit for the whole wait, was given up at "
      "once";
  if (c.project_at_once) {
    EXPECT_LT(log.find(at_once, quit), exited) << log;
  } else {
    EXPECT_EQ(log.find(at_once), std::string::npos) << log;
  }
  for (const std::string& file : c.written) {
    EXPECT_TRUE(fs::exists(project / file)) << file << "\n" << log;
  }
  const std::string settings = testing::ReadFile(testing::SettingsFile());
  for (const std::string& text : c.settings_absent) {
    EXPECT_EQ(settings.find(Filled(text, project, held)), std::string::npos) << settings;
  }
  EXPECT_EQ(testing::ReadFile(window_report), "gone");
}

INSTANTIATE_TEST_SUITE_P(Exits,
                         QuorvelAppExitTest,
                         ::testing::ValuesIn(kExitCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
