/*
 * Exercises the application modes through IAppMode over controllers built on a temporary project.
 * The lifecycle tests run Start, State, RequestStop, IsStopped and Stop in the order the GUI uses,
 * and mostly compare process thread counts to see threads started and joined. The status tests put
 * states straight into the controllers through the testing helpers, then pass the mode's State
 * through MakeUiFrame to StatusText inside a UiHarness and compare the drawn text. The modes take
 * raw controller pointers, so the temporary folder is made first, then the controllers, then the
 * modes, and they are destroyed in reverse.
 */
#include "app/ActorProfileMode.h"
#include "app/AppControllers.h"
#include "app/CompositionMode.h"
#include "app/IAppMode.h"
#include "app/MocapMode.h"
#include "app/PostProcessMode.h"
#include "app/toolkit/Icons.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "compose/editing/CompositionController.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "pipeline/solve/ActorModel.h"
#include "project/ProjectController.h"
#include "support/ActorProfileControllerTesting.h"
#include "support/CaseLabel.h"
#include "support/MocapControllerTesting.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/UiHarness.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::ThreadCount;
using testing::WaitFor;
using testing::WaitForThreadCount;

using Controllers = testing::AppControllers;

// One mode for the shared lifecycle tests. The mode is made through a function because the table
// is built before a test has its controllers.
struct ModeCase {
  std::string label;
  std::function<std::unique_ptr<IAppMode>(Controllers&)> make;
  // What Name() must return, spaces included; the label is kept apart from it and has none.
  std::string name;
  // Whether Start runs the controller's thread.
  bool start_runs_thread = true;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

// The order matters to ModeSwitchTest too: it starts with the first row and steps through the
// table in a circle.
const ModeCase kModeCases[] = {
    {.label = "Mocap",
     .make =
         [](Controllers& c) { return std::make_unique<MocapMode>(c.mocap.get(), c.project.get()); },
     .name = "Mocap"},
    // Nothing measures: the measuring thread is started only by the Measure Actor window.
    {.label = "ActorProfileWhileNothingMeasures",
     .make =
         [](Controllers& c) {
           return std::make_unique<ActorProfileMode>(c.actor_profile.get(), c.project.get());
         },
     .name = "Actor Profile",
     .start_runs_thread = false},
    {.label = "PostProcess",
     .make = [](Controllers& c) { return std::make_unique<PostProcessMode>(c.post_process.get()); },
     .name = "Post Process"},
    {.label = "Composition",
     .make = [](Controllers& c) { return std::make_unique<CompositionMode>(c.composition.get()); },
     .name = "Composition"},
};

class ModesTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  TempDir dir_;
  // Must stay below dir_, whose path it is built from; members are destroyed in reverse, so the
  // controllers go before their folder does.
  Controllers controllers_{dir_ / "project"};
};

TEST_P(ModesTest, StartRequestStopPollAndStopCycles) {
  const ModeCase& c = GetParam();
  // Taken once the fixture's controllers exist but before the mode does, so a thread left behind
  // by either making or running the mode would show.
  const std::size_t before = ThreadCount();
  std::unique_ptr<IAppMode> mode = c.make(controllers_);
  EXPECT_STREQ(mode->Name(), c.name.c_str());
  EXPECT_TRUE(mode->IsStopped());
  // With 5 threads before, a started Mocap mode must give 6, while Actor Profile stays at 5
  // because its Start launches nothing.
  const std::size_t running = before + (c.start_runs_thread ? 1 : 0);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // Right after a Stop, a Start runs a fresh thread.
    mode->Start();
    // Read once, without waiting: the thread has to exist by the time Start returns, and the one
    // from the previous cycle must already be gone.
    EXPECT_EQ(ThreadCount(), running);
    EXPECT_EQ(mode->IsStopped(), !c.start_runs_thread);
    // A snapshot has to be there straight after Start, because the GUI draws from it in the same
    // frame.
    EXPECT_NE(mode->State(), nullptr);
    mode->RequestStop();
    // RequestStop asks without joining, so the end of the thread is polled for. The Stop that
    // follows then has a finished thread to join.
    EXPECT_TRUE(WaitFor([&] { return mode->IsStopped(); }));
    mode->Stop();
    EXPECT_TRUE(mode->IsStopped());
    // Waits for the count to settle instead of reading it once. Comparing the returned count, not
    // just success, makes a failure print the number of threads left.
    EXPECT_EQ(WaitForThreadCount(before), before);
  }
  // A mode destroyed while its thread runs joins it.
  mode->Start();
  // Neither RequestStop nor Stop comes first, so destroying the mode has to do both the asking and
  // the joining.
  mode.reset();
  EXPECT_EQ(WaitForThreadCount(before), before);
}

TEST_P(ModesTest, AStopWithoutARequestJoinsAtOnce) {
  const ModeCase& c = GetParam();
  const std::size_t before = ThreadCount();
  std::unique_ptr<IAppMode> mode = c.make(controllers_);
  mode->Start();
  // No RequestStop and no polling before it: Stop alone must end the running thread and return
  // with the mode stopped.
  mode->Stop();
  EXPECT_TRUE(mode->IsStopped());
  EXPECT_EQ(WaitForThreadCount(before), before);
  // Stopping a stopped mode does nothing.
  mode->Stop();
  EXPECT_TRUE(mode->IsStopped());
}

// Four rows and two TEST_P bodies give eight tests; a row added to the table is run through both.
INSTANTIATE_TEST_SUITE_P(Modes, ModesTest, ::testing::ValuesIn(kModeCases), testing::CaseLabel());

class ActorProfileModeTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Controllers controllers_{dir_ / "project"};
  // Declared last because it takes pointers into controllers_, and so it is destroyed while they
  // are still alive.
  ActorProfileMode mode_{controllers_.actor_profile.get(), controllers_.project.get()};
};

TEST_F(ActorProfileModeTest, LeavingWhileNothingMeasuresIsStoppedAtOnce) {
  const std::size_t before = ThreadCount();
  mode_.Start();
  EXPECT_EQ(ThreadCount(), before);
  mode_.RequestStop();
  // Not running: stopped without a single poll, and the stop joins nothing.
  EXPECT_TRUE(mode_.IsStopped());
  mode_.Stop();
  EXPECT_EQ(ThreadCount(), before);
}

// The measuring thread may start the inference runtime's threads, which live for the whole
// process; so the join is seen in the controller's own flags rather than in a thread count.
TEST_F(ActorProfileModeTest, LeavingStopsTheMeasuringThreadTheWindowStarted) {
  // The second cycle checks that a measurement can begin again after an earlier one was ended by
  // leaving the mode.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    // As the Measure Actor window does when a measurement begins.
    controllers_.actor_profile->Start();
    // The mode itself was never started here; its IsStopped still has to report the controller's
    // thread, or leaving would skip the join.
    EXPECT_FALSE(mode_.IsStopped());
    mode_.RequestStop();
    EXPECT_TRUE(WaitFor([&] { return mode_.IsStopped(); }));
    mode_.Stop();
    // Joined: the controller no longer counts as running.
    EXPECT_TRUE(controllers_.actor_profile->IsStopped());
    EXPECT_EQ(controllers_.actor_profile->State(), ActorProfileController::kIdle);
  }
}

TEST_F(ActorProfileModeTest, ShowsTheMeasuringFrameOnlyWhileMeasuring) {
  // Its contents are all null because the test only asks whether this very object comes back from
  // State().
  const auto measuring_frame = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  ActorProfileControllerTesting::SetFrame(*controllers_.actor_profile, measuring_frame);
  testing::UiHarness ui;

  ActorProfileControllerTesting::SetState(*controllers_.actor_profile,
                                          ActorProfileController::kMeasuring);
  EXPECT_EQ(mode_.State(), measuring_frame);
  ui.Frame([&] { mode_.StatusText(MakeUiFrame(mode_.State())); });
  EXPECT_EQ(ui.DrawnText(), "Measuring\n");

  ActorProfileControllerTesting::SetState(*controllers_.actor_profile,
                                          ActorProfileController::kIdle);
  // Held for the rest of the test, so that the later pointer comparison means the same live
  // snapshot and not a new one at a reused address.
  const auto idle = mode_.State();
  ASSERT_NE(idle, nullptr);
  EXPECT_NE(idle, measuring_frame);
  EXPECT_EQ(idle->frame, nullptr);
  EXPECT_EQ(idle->actors, controllers_.project->character_views());
  // The camera list must be present and empty, unlike the lights and the backdrop, which are null.
  EXPECT_TRUE(idle->cameras->empty());
  EXPECT_EQ(idle->lights, nullptr);
  EXPECT_EQ(idle->backdrop, nullptr);
  EXPECT_EQ(mode_.State(), idle) << "one snapshot while the character views stay";
  ui.Frame([&] { mode_.StatusText(MakeUiFrame(idle)); });
  EXPECT_EQ(ui.DrawnText(), "Inactive\n");
}

// The GUI's switching: the old mode asked to stop, polled once per frame while its status is
// drawn from its snapshots, then joined and the next one started, round after round while the
// controllers tick.
TEST(ModeSwitchTest, PollsAndSwitchesWhileTheControllersTick) {
  TempDir dir;
  Controllers controllers(dir / "project");
  // Counted before the project thread starts, with that thread added: once it runs, its rescans
  // start threads of work run aside, each counted until it has named itself, and a count read
  // then could hold one of them.
  const std::size_t before = ThreadCount() + 1;
  controllers.project->Start();
  // Declared after the controllers, so a failed assertion that leaves the test early still
  // destroys the modes first.
  std::vector<std::unique_ptr<IAppMode>> modes;
  for (const ModeCase& c : kModeCases) modes.push_back(c.make(controllers));
  testing::UiHarness ui;
  std::size_t active = 0;
  modes[active]->Start();
  // Twelve rounds over four modes are three full laps: each mode is left three times, and the
  // first one is running again at the end.
  for (int round = 0; round < 12; ++round) {
    IAppMode& old_mode = *modes[active];
    old_mode.RequestStop();
    // The deadline turns a thread that never ends into a failure naming its mode, instead of a
    // test that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < until) {
      // Drawing comes before the IsStopped poll, so even a mode that stops at once has its status
      // drawn at least once after the request.
      const UiFrame frame = MakeUiFrame(old_mode.State());
      ui.Frame([&] { old_mode.StatusText(frame); });
      stopped = old_mode.IsStopped();
    }
    ASSERT_TRUE(stopped) << old_mode.Name();
    old_mode.Stop();
    active = (active + 1) % modes.size();
    modes[active]->Start();
    const UiFrame frame = MakeUiFrame(modes[active]->State());
    ui.Frame([&] { modes[active]->StatusText(frame); });
  }
  // One mode is still running here, so clearing the list has to join its thread.
  modes.clear();
  // The project thread is still running, which is why the expected count includes the one added
  // above.
  EXPECT_EQ(WaitForThreadCount(before), before);
}

// The run state and the playback state are separate fields so that rows can make them disagree,
// such as open with a null state.
struct PlaybackCase {
  std::string label;
  PostProcessRunState run_state = PostProcessRunState::kIdle;
  std::shared_ptr<const PostProcessState> state = nullptr;
  std::string text;
};

void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.label; }

// Builds an open playback state; the result is shared as const, so several frames may hold it
// without it changing.
std::shared_ptr<const PostProcessState> Playing(std::string path,
                                                std::uint64_t frame,
                                                std::uint64_t count) {
  auto state = std::make_shared<PostProcessState>();
  state->open = true;
  state->path = std::move(path);
  state->frame = frame;
  state->frame_count = count;
  return state;
}

// A path under takes shows the take's folder however deep it goes, so T001/actor_2 gives T001,
// while a clip shows its file name. Frame numbers appear as stored: 0 stays 0 of 48.
const PlaybackCase kPlaybackCases[] = {
    {.label = "NothingOpen", .text = "Nothing loaded\n"},
    {.label = "ATakeAtFrame12",
     .run_state = PostProcessRunState::kOpen,
     .state = Playing("/projects/p/takes/T001", 12, 300),
     .text = "T001 | Frame 12 / 300\n"},
    {.label = "ASecondActorsResultShowsItsTake",
     .run_state = PostProcessRunState::kOpen,
     .state = Playing("/projects/p/takes/T001/actor_2", 12, 300),
     .text = "T001 | Frame 12 / 300\n"},
    {.label = "AClipShowsItsFileName",
     .run_state = PostProcessRunState::kOpen,
     .state = Playing("/projects/p/animations/Wave.fbx", 0, 48),
     .text = "Wave.fbx | Frame 0 / 48\n"},
    {.label = "OpenWithoutAStateYet",
     .run_state = PostProcessRunState::kOpen,
     .text = "Nothing loaded\n"},
    {.label = "AStateLeftAfterTheThreadStopped",
     .run_state = PostProcessRunState::kInactive,
     .state = Playing("/projects/p/takes/T001", 12, 300),
     .text = "Nothing loaded\n"},
};

class PostProcessStatusTest : public ::testing::TestWithParam<PlaybackCase> {
 protected:
  TempDir dir_;
  Controllers controllers_{dir_ / "project"};
};

TEST_P(PostProcessStatusTest, ShowsWhatIsOpenAndItsFrame) {
  const PlaybackCase& c = GetParam();
  PostProcessControllerTesting::SetRunState(*controllers_.post_process, c.run_state);
  PostProcessControllerTesting::SetState(*controllers_.post_process, c.state);
  // The mode is never started, so the state set above is what State() has to work from.
  PostProcessMode mode(controllers_.post_process.get());
  testing::UiHarness ui;
  ui.Frame([&] { mode.StatusText(MakeUiFrame(mode.State())); });
  EXPECT_EQ(ui.DrawnText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Playback,
                         PostProcessStatusTest,
                         ::testing::ValuesIn(kPlaybackCases),
                         testing::CaseLabel());

// A camera with a lens and a place in the room.
CameraData PlacedCamera() {
  CameraData camera;
  // A focal length of 800 pixels and an image centre at (320, 180). Together with the translation
  // this makes the camera count as calibrated, which a default CameraData does not.
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 180, 0, 0, 1);
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << 1.5, -2.0, 1.2);
  return camera;
}

struct CaptureCase {
  std::string label;
  MocapController::State state = MocapController::kInactive;
  std::vector<std::string> actors = {};
  std::vector<MocapController::ProfileMismatch> mismatches = {};
  std::string text;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.label; }

MocapController::ProfileMismatch Mismatch(std::string name, double ratio) {
  MocapController::ProfileMismatch mismatch;
  mismatch.actor_name = std::move(name);
  mismatch.ratio = ratio;
  return mismatch;
}

// Every row is drawn with the same three cameras, two of them placed, hence 2/3. The empty name
// between Ann and Bo is left out without a stray comma, and the mismatch gives a warning without
// its ratio. No frame has been taken in, so the pipeline time is 0.0.
const CaptureCase kCaptureCases[] = {
    {.label = "InactiveWithoutActors",
     .text = "Inactive | Cameras 2/3 calibrated | No actor | Pipeline 0.0 ms\n"},
    {.label = "PreviewWithTwoActors",
     .state = MocapController::kPreview,
     .actors = {"Ann", "", "Bo"},
     .text = "Preview | Cameras 2/3 calibrated | Actor Ann, Bo | Pipeline 0.0 ms\n"},
    {.label = "MocapWithASizeWarning",
     .state = MocapController::kMocap,
     .actors = {"Ann"},
     .mismatches = {Mismatch("Ann", 0.95)},
     .text = std::string("Mocap | Cameras 2/3 calibrated | Actor Ann | ") +
             kIconTriangleExclamation.utf8 + " Actor size | Pipeline 0.0 ms\n"},
};

class MocapStatusTest : public ::testing::TestWithParam<CaptureCase> {
 protected:
  TempDir dir_;
  Controllers controllers_{dir_ / "project"};
};

TEST_P(MocapStatusTest, ShowsThePhaseCamerasActorsAndPipeline) {
  const CaptureCase& c = GetParam();
  ProjectControllerTesting::SetCameras(*controllers_.project,
                                       {PlacedCamera(), PlacedCamera(), CameraData{}});
  MocapControllerTesting::SetState(*controllers_.mocap, c.state);
  MocapController::ActorModels models;
  for (const std::string& name : c.actors) {
    // The id is made from the name, so the nameless actor still has one, "-id"; only its name is
    // empty.
    models.push_back(std::make_shared<const ActorModel>(name + "-id", name, nullptr));
  }
  MocapControllerTesting::SetModels(*controllers_.mocap, std::move(models));
  MocapControllerTesting::SetMismatches(*controllers_.mocap, c.mismatches);
  MocapMode mode(controllers_.mocap.get(), controllers_.project.get());
  testing::UiHarness ui;
  // Drawn in the room the status bar gives it (its item width): enough for every name.
  ui.Frame([&] {
    ImGui::PushItemWidth(1000.0f);
    mode.StatusText(MakeUiFrame(mode.State()));
    ImGui::PopItemWidth();
  });
  EXPECT_EQ(ui.DrawnText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Capture,
                         MocapStatusTest,
                         ::testing::ValuesIn(kCaptureCases),
                         testing::CaseLabel());

// The frame records come through the UiFrame: one shown in several GUI frames counts once.
TEST(MocapModeTimingTest, TakesInEachFrameRecordOnceAcrossGuiFrames) {
  TempDir dir;
  Controllers controllers(dir / "project");
  MocapMode mode(controllers.mocap.get(), controllers.project.get());
  auto record = std::make_shared<FrameContext>();
  // Long enough to be counted as a slow frame, so a record taken in on all five GUI frames would
  // give 5 instead of 1.
  record->step_ms = 40.0f;
  const UiFrame frame = MakeUiFrame(MakeFrameSnapshot(record, nullptr, nullptr, nullptr, nullptr));
  testing::UiHarness ui;
  ui.Frames(5, [&] { mode.StatusText(frame); });
  EXPECT_EQ(mode.timings().slow_frames(), 1u);
  // Searches for the pipeline part alone, since the rest of the status line is not what this test
  // is about.
  EXPECT_NE(ui.DrawnText().find("Pipeline 40.0 ms (1 slow)"), std::string::npos) << ui.DrawnText();
}

}  // namespace
}  // namespace quorvel
