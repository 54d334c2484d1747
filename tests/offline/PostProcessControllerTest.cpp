#include "FakePacing.h"
#include "core/AsideWork.h"
#include "core/FileUtil.h"
#include "core/OfflineCancelled.h"
#include "core/Paths.h"
#include "core/UserSettings.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/TaskQueue.h"
#include "project/CaptureActors.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/PlaybackResults.h"
#include "support/PostProcessControllerTesting.h"
#include "support/RecordFields.h"
#include "support/RigFbxFile.h"
#include "support/SetUpNeeds.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/EditTesting.h"
#include "takes/FrameTimes.h"
#include "takes/HandShapeApplier.h"
#include "takes/TakeEdits.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PlaybackTake;

const std::string kDot = " \xC2\xB7 ";

// Waits, with a generous deadline, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The player's clock: one that moves only when the player sleeps, or the steady clock.
enum class Clock { kFake, kReal };

// A written take, its project controller and a post-process controller whose hooks the test
// runs on its own thread, or that runs its own thread on the real clock.
struct Playback {
  explicit Playback(bool third_actor = false, Clock clock = Clock::kFake)
      : take(testing::WritePlaybackTake(dir.path(), third_actor)),
        project(take.project, take.rig_file, UserSettings()),
        tasks(StubJobs()),
        controller(project, tasks, clock == Clock::kFake ? time.Pacing() : PlaybackPacing{}) {
    // Its folders always answer, and the tests count the tick that opens as one: on a machine
    // whose cores are all busy the open's reads can outlast the usual bound of that tick's wait.
    PostProcessControllerTesting::SetOpenWait(controller, std::chrono::seconds(30));
  }

  // Jobs that only do what job_outcome does; an export names a file it never writes.
  OfflineJobs StubJobs() {
    OfflineJobs jobs;
    jobs.load_rig = [](const fs::path&) { return LoadedRig{}; };
    const auto run = [this](const fs::path&,
                            const LoadedRig&,
                            const OfflineJobOptions&,
                            const OfflineProgress&) { job_outcome(); };
    jobs.process = run;
    jobs.retarget_take = run;
    jobs.retarget_clip = [this](const fs::path&,
                                const fs::path&,
                                const LoadedRig&,
                                const OfflineJobOptions&,
                                const OfflineProgress&) { job_outcome(); };
    jobs.export_animation = [this](const TakeTask& task, const LoadedRig&) {
      job_outcome();
      return task.output_dir / "export.fbx";
    };
    return jobs;
  }
  // Enqueues a task and waits until the queue lists it finished; returns its entry.
  TaskEntry RunTask(TakeTask task) {
    const std::uint64_t id = tasks.Enqueue(std::move(task));
    TaskEntry finished;
    const bool done = Eventually([&] {
      // Held in a local: the range must outlive the loop, and the queue may publish anew.
      const std::shared_ptr<const TaskQueueState> state = tasks.State();
      for (const TaskEntry& entry : state->entries) {
        if (entry.id == id && !entry.IsPending()) {
          finished = entry;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(done) << "task " << id << " never finished";
    return finished;
  }

  // One tick as the controller thread runs it: a failure is reported and recovered from.
  void Tick() {
    try {
      controller.Tick();
    } catch (const std::exception& e) {
      controller.ReportError(e.what());
      controller.Recover();
    }
  }
  // The thread's start and its first tick.
  void Start() {
    controller.OnStart();
    Tick();
  }
  // Posts and lets two ticks pass: the one that handles the commands, the one that opens.
  void Post(PostProcessCommand command) {
    controller.Post(std::move(command));
    Tick();
    Tick();
  }

  // Pauses and seeks in one tick.
  void PauseAt(std::uint64_t frame) {
    controller.Post(PostProcessPauseCommand{});
    controller.Post(PostProcessSeekCommand{frame});
    Tick();
  }

  // The first actor's result on the character, with the second actor along.
  PostProcessRequest Request(bool compare_with_live = false) const {
    PostProcessRequest request;
    request.results_dir = take.take.string();
    request.rig = PlaybackTake::kRig;
    request.character = PlaybackTake::kCharacter;
    request.live_file = take.live_1.string();
    request.actor_name = "Ana";
    request.compare_with_live = compare_with_live;
    request.other_actors.push_back(Other("Ben", take.actor_2, take.live_2));
    return request;
  }
  static PostProcessRequestActor Other(const std::string& name,
                                       const fs::path& results,
                                       const fs::path& live) {
    PostProcessRequestActor actor;
    actor.results_dir = results.string();
    actor.rig = PlaybackTake::kRig;
    actor.character = PlaybackTake::kCharacter;
    actor.actor_name = name;
    actor.live_file = live.string();
    return actor;
  }

  std::vector<ActorRenderView> Views() const { return *controller.Snapshot()->actors; }
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const ActorRenderView& view : Views()) labels.push_back(view.label);
    return labels;
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const ActorRenderView& view : Views()) ids.push_back(view.id);
    return ids;
  }
  std::uint64_t Generation() const {
    const auto edits = controller.Edits();
    return edits ? edits->generation : 0;
  }

  testing::TempDir dir;
  PlaybackTake take;
  ProjectController project;
  testing::FakePacing time;
  // What every job of `tasks` does; set before a task is enqueued.
  std::function<void()> job_outcome = [] {};
  TaskQueue tasks;
  PostProcessController controller;
};

std::array<float, 3> Palette(std::size_t k) {
  return {static_cast<float>(kActorPalette[k][0]),
          static_cast<float>(kActorPalette[k][1]),
          static_cast<float>(kActorPalette[k][2])};
}

// ---- opening and closing ---------------------------------------------------------------------

TEST(PostProcessControllerTest, StartsInactiveAndItsFirstTickIsIdle) {
  Playback p;
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kInactive);
  ASSERT_NE(p.controller.State(), nullptr);
  EXPECT_FALSE(p.controller.State()->open);
  EXPECT_TRUE(p.controller.Snapshot()->actors->empty());
  EXPECT_EQ(p.controller.Edits(), nullptr);
  p.Start();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
}

// The GUI posts a close before every open: both are handled in one tick and the next opens.
TEST(PostProcessControllerTest, ACloseAndAnOpenInOneTickOpenTheNewResult) {
  Playback p;
  p.Start();
  p.controller.Post(PostProcessCloseCommand{});
  p.controller.Post(p.Request());
  p.Tick();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
  p.Tick();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kOpen);
  const auto state = p.controller.State();
  EXPECT_TRUE(state->open);
  EXPECT_EQ(state->kind, 2);
  EXPECT_EQ(state->path, p.take.take.string());
  EXPECT_EQ(state->character, PlaybackTake::kCharacter);
  EXPECT_EQ(state->frame, 1u);
  EXPECT_EQ(state->frame_count, static_cast<std::uint64_t>(PlaybackTake::kFrames));
  EXPECT_EQ(state->fps, 60.0f);
  EXPECT_TRUE(state->playing);
  EXPECT_FALSE(state->has_live);
  EXPECT_EQ(p.Ids(), (std::vector<std::string>{"default", "other_0"}));
  // One tick per frame, on the player's schedule.
  p.Tick();
  EXPECT_EQ(p.controller.State()->frame, 2u);

  p.Post(PostProcessCloseCommand{});
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
  EXPECT_FALSE(p.controller.State()->open);
  EXPECT_TRUE(p.controller.Snapshot()->actors->empty());
}

TEST(PostProcessControllerTest, OpensAnFbxFileOnItsOwn) {
  Playback p;
  p.Start();
  p.Post(p.Request(/*compare_with_live=*/true));
  ASSERT_EQ(p.controller.RunState(), PostProcessRunState::kOpen);
  const std::uint64_t generation = p.Generation();
  p.controller.Post(PostProcessCloseCommand{});
  p.Post(PostProcessOpenFileCommand{p.take.live_2.string(), /*start_paused=*/true});
  ASSERT_EQ(p.controller.RunState(), PostProcessRunState::kOpen);
  const auto state = p.controller.State();
  EXPECT_EQ(state->kind, 1);
  EXPECT_EQ(state->path, p.take.live_2.string());
  EXPECT_TRUE(state->character.empty());
  EXPECT_FALSE(state->playing);
  EXPECT_EQ(state->frame_count, 19u);
  EXPECT_EQ(p.Labels(), std::vector<std::string>{""});
  EXPECT_FALSE(p.Views()[0].has_colour);
  // No edits for the sequencer, and compare-with-live means nothing for a file.
  EXPECT_EQ(p.Generation(), generation);
  p.Post(PostProcessCompareWithLiveCommand{false});
  EXPECT_EQ(p.controller.State()->kind, 1);
  EXPECT_EQ(p.Generation(), generation);
}

// The sequencer gets the edits and frame clocks of every actor on show; an actor whose
// animation has no frames (it reads as none) is neither played, drawn nor edited.
TEST(PostProcessControllerTest, PublishesTheEditsOfEveryActorOnShow) {
  Playback p;
  CharacterPerformance blank =
      *ReadCharacterPerformance(TakeCharacterResultsDir(p.take.actor_2, PlaybackTake::kCharacter));
  const FrameTimes ben_times(blank);
  blank.frame.clear();
  blank.ts_ms.clear();
  blank.observed.clear();
  blank.root.clear();
  blank.rot.clear();
  WriteCharacterPerformance(TakeCharacterResultsDir(p.take.take / "actor_3", "blank"), blank);
  p.Start();
  PostProcessRequest request = p.Request();
  PostProcessRequestActor empty = Playback::Other("Dan", p.take.take / "actor_3", "");
  empty.character = "blank";
  request.other_actors.insert(request.other_actors.begin(), empty);
  p.Post(std::move(request));

  const auto edits = p.controller.Edits();
  ASSERT_NE(edits, nullptr);
  EXPECT_EQ(edits->generation, 1u);
  EXPECT_EQ(edits->key, p.take.take.string());
  EXPECT_EQ(edits->live_file, p.take.live_1.string());
  EXPECT_EQ(edits->label, "Ana");
  ASSERT_EQ(edits->edits.tracks.size(), 1u);
  EXPECT_EQ(edits->edits.tracks[0].sections[0].start, PlaybackTake::kSectionStart);
  EXPECT_EQ(edits->times.ts_ms.size(), static_cast<std::size_t>(PlaybackTake::kFrames));
  ASSERT_EQ(edits->others.size(), 1u);
  EXPECT_EQ(edits->others[0].key, p.take.actor_2.string());
  EXPECT_EQ(edits->others[0].label, "Ben");
  // The second actor was never edited and its folder has no take.json: no sections.
  for (const EditTrack& track : edits->others[0].edits.tracks) EXPECT_TRUE(track.sections.empty());
  EXPECT_EQ(edits->others[0].times.ts_ms, ben_times.ts_ms);
  EXPECT_EQ(p.Ids(), (std::vector<std::string>{"default", "other_1"}));
}

// ---- opens that fail ------------------------------------------------------------------------

struct FailedOpenCase {
  std::string label;
  std::function<void(Playback&, PostProcessRequest&)> arrange;
  std::string message;  // "<rig>" stands for the rig file's path
};

void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.label; }

class FailedOpenTest : public ::testing::TestWithParam<FailedOpenCase> {};

// A failed open says why in the state and keeps the last views; a close keeps the message, and
// only a successful open clears it.
TEST_P(FailedOpenTest, SaysWhyAndKeepsTheMessageThroughAClose) {
  const FailedOpenCase& c = GetParam();
  Playback p;
  p.Start();
  p.Post(p.Request());
  ASSERT_EQ(p.Views().size(), 2u);

  PostProcessRequest request = p.Request();
  c.arrange(p, request);
  const std::string rig_path = p.project.RigFilePath(request.rig).string();
  std::string message = c.message;
  if (const auto at = message.find("<rig>"); at != std::string::npos) {
    message.replace(at, 5, rig_path);
  }
  p.controller.Post(PostProcessCloseCommand{});
  p.Post(std::move(request));
  // An open that threw is recovered from, and the tick after says why.
  p.Tick();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
  EXPECT_FALSE(p.controller.State()->open);
  EXPECT_EQ(p.controller.State()->message, message);

  p.Post(PostProcessCloseCommand{});
  EXPECT_EQ(p.controller.State()->message, message);
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);

  p.Post(p.Request());
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kOpen);
  EXPECT_TRUE(p.controller.State()->message.empty());
  EXPECT_EQ(p.controller.LastError(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Opens,
    FailedOpenTest,
    ::testing::Values(
        FailedOpenCase{"NotProcessedForTheCharacter",
                       [](Playback&, PostProcessRequest& r) { r.character = "villain"; },
                       "take is not processed yet"},
        FailedOpenCase{"ProcessedWithAnotherRig",
                       [](Playback& p, PostProcessRequest& r) {
                         testing::WriteFile(
                             p.take.project / "rigs" / "Tall.fbx",
                             testing::RigFbxText(testing::SyntheticRig().Proportions(1.2).Build()));
                         r.rig = "Tall";
                       },
                       "take was processed with another rig; process it again"},
        FailedOpenCase{"UnreadableRig",
                       [](Playback& p, PostProcessRequest& r) {
                         testing::WriteFile(p.take.project / "rigs" / "Broken.fbx", "not a rig");
                         r.rig = "Broken";
                       },
                       "cannot read the rig <rig>"}),
    testing::CaseLabel());

TEST(PostProcessControllerTest, AFailedOpenKeepsTheLastViewsOnScreen) {
  Playback p;
  p.Start();
  p.Post(p.Request());
  PostProcessRequest request = p.Request();
  request.character = "villain";
  p.controller.Post(PostProcessCloseCommand{});
  p.controller.Post(std::move(request));
  p.Tick();
  const std::shared_ptr<const FrameSnapshot> before = p.controller.Snapshot();
  p.Tick();
  p.Tick();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
  EXPECT_EQ(p.controller.Snapshot(), before);
  EXPECT_EQ(before->actors->size(), 2u);
}

// ---- commands -------------------------------------------------------------------------------

// Commands that need a player are ignored while nothing is open, also when they come in the
// same tick as the open.
TEST(PostProcessControllerTest, SeekPauseAndRangeWaitForAPlayer) {
  Playback p;
  p.Start();
  p.controller.Post(PostProcessSeekCommand{40});
  p.controller.Post(PostProcessPauseCommand{});
  p.controller.Post(PostProcessSetPlayRangeCommand{std::pair<std::uint64_t, std::uint64_t>{5, 6}});
  p.Tick();
  p.controller.Post(p.Request());
  p.controller.Post(PostProcessSeekCommand{40});
  p.controller.Post(PostProcessPauseCommand{});
  p.Tick();
  p.Tick();
  const auto state = p.controller.State();
  EXPECT_TRUE(state->playing);
  EXPECT_EQ(state->frame, 1u);
  p.Tick();
  EXPECT_EQ(p.controller.State()->frame, 2u);
}

TEST(PostProcessControllerTest, PausesSeeksAndLoopsOverAPlayRange) {
  Playback p;
  p.Start();
  p.Post(p.Request());
  p.PauseAt(40);
  EXPECT_FALSE(p.controller.State()->playing);
  EXPECT_EQ(p.controller.State()->frame, 40u);
  p.controller.Post(PostProcessPlayCommand{});
  p.controller.Post(
      PostProcessSetPlayRangeCommand{std::pair<std::uint64_t, std::uint64_t>{10, 12}});
  std::vector<std::uint64_t> frames;
  for (int i = 0; i < 4; ++i) {
    p.Tick();
    frames.push_back(p.controller.State()->frame);
  }
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{10, 11, 10, 11}));
  p.controller.Post(PostProcessSetPlayRangeCommand{});
  p.Tick();
  p.Tick();
  EXPECT_EQ(p.controller.State()->frame, 13u);
}

// Compare-with-live set to what is open does nothing; set to the other value, it reopens at the
// same frame and in the same play state.
TEST(PostProcessControllerTest, CompareWithLiveReopensAtTheSameFrameAndPlayState) {
  Playback p;
  p.Start();
  p.Post(p.Request());
  p.PauseAt(40);
  const std::uint64_t generation = p.Generation();
  const auto views = p.controller.Snapshot();

  p.Post(PostProcessCompareWithLiveCommand{false});
  EXPECT_EQ(p.Generation(), generation);
  EXPECT_FALSE(p.controller.State()->has_live);

  p.Post(PostProcessCompareWithLiveCommand{true});
  EXPECT_EQ(p.Generation(), generation + 1);
  const auto state = p.controller.State();
  EXPECT_TRUE(state->has_live);
  EXPECT_FALSE(state->playing);
  EXPECT_EQ(state->frame, 40u);
  EXPECT_EQ(p.Ids(), (std::vector<std::string>{"default", "other_0", "beside_0", "beside"}));

  // Playing: the reopen comes back at the frame the command saw (41) and steps on from there.
  p.controller.Post(PostProcessPlayCommand{});
  p.Tick();
  p.Post(PostProcessCompareWithLiveCommand{false});
  EXPECT_TRUE(p.controller.State()->playing);
  EXPECT_FALSE(p.controller.State()->has_live);
  EXPECT_EQ(p.controller.State()->frame, 42u);
}

// The thread stops when the user leaves the post-process workspace and starts again when the
// user comes back: what was open comes back at its frame and play state, unless a command
// posted meanwhile (a close when another project opened, another result from the task list)
// says otherwise.
struct ResumeCase {
  std::string label;
  // Opens what is on show when the user leaves.
  std::function<void(Playback&)> open;
  // Posted while the thread is stopped; may be empty.
  std::function<void(Playback&)> meanwhile;
  // What is open after the start: its path (empty: nothing), kind, frame and play state.
  std::function<std::string(const Playback&)> path;
  std::int32_t kind;
  std::uint64_t frame;
  bool playing;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.label; }

class ControllerResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ControllerResumeTest, OpensAgainWhatWasOpenWhenTheThreadStopped) {
  const ResumeCase& c = GetParam();
  Playback p;
  p.Start();
  c.open(p);
  const std::uint64_t generation = p.Generation();
  p.controller.OnStop();
  ASSERT_EQ(p.controller.RunState(), PostProcessRunState::kInactive);
  ASSERT_TRUE(p.controller.Snapshot()->actors->empty());
  if (c.meanwhile) c.meanwhile(p);

  p.Start();
  const std::string path = c.path(p);
  const auto state = p.controller.State();
  if (path.empty()) {
    EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kIdle);
    EXPECT_FALSE(state->open);
    EXPECT_EQ(p.Generation(), generation);
    return;
  }
  ASSERT_EQ(p.controller.RunState(), PostProcessRunState::kOpen) << state->message;
  EXPECT_EQ(state->path, path);
  EXPECT_EQ(state->kind, c.kind);
  EXPECT_EQ(state->frame, c.frame);
  EXPECT_EQ(state->playing, c.playing);
  // A take's edits are published again, so that the Sequencer sends its own once more.
  EXPECT_EQ(p.Generation(), c.kind == 2 ? generation + 1 : generation);
}

const ResumeCase kResumeCases[] = {
    {"APausedTake",
     [](Playback& p) {
       p.Post(p.Request());
       p.PauseAt(40);
     },
     nullptr,
     [](const Playback& p) { return p.take.take.string(); },
     2,
     40,
     false},
    {"APlayingTake",
     [](Playback& p) {
       p.Post(p.Request());
       p.controller.Post(PostProcessSeekCommand{30});
       p.Tick();
     },
     nullptr,
     [](const Playback& p) { return p.take.take.string(); },
     2,
     // The frame it stopped on, then the first tick's step.
     32,
     true},
    {"AnFbxFile",
     [](Playback& p) {
       p.Post(PostProcessOpenFileCommand{p.take.live_2.string(), /*start_paused=*/true});
       p.PauseAt(10);
     },
     nullptr,
     [](const Playback& p) { return p.take.live_2.string(); },
     1,
     10,
     false},
    {"AnOpenAskedForAndNotCarriedOutYet",
     [](Playback& p) {
       PostProcessRequest request = p.Request();
       request.start_paused = true;
       p.controller.Post(request);
       p.Tick();
     },
     nullptr,
     [](const Playback& p) { return p.take.take.string(); },
     2,
     0,
     false},
    {"NothingAfterACloseMeanwhile",
     [](Playback& p) { p.Post(p.Request()); },
     [](Playback& p) { p.controller.Post(PostProcessCloseCommand{}); },
     [](const Playback&) { return std::string(); },
     0,
     0,
     false},
    {"AnotherResultOpenedMeanwhile",
     [](Playback& p) {
       p.Post(p.Request());
       p.PauseAt(40);
     },
     [](Playback& p) {
       PostProcessRequest request = p.Request();
       request.results_dir = p.take.actor_2.string();
       request.other_actors.clear();
       p.controller.Post(PostProcessCloseCommand{});
       p.controller.Post(request);
     },
     [](const Playback& p) { return p.take.actor_2.string(); },
     2,
     1,
     true},
};

INSTANTIATE_TEST_SUITE_P(Returns,
                         ControllerResumeTest,
                         ::testing::ValuesIn(kResumeCases),
                         testing::CaseLabel());

// Edits go to the actor whose results folder they name, and show at once.
TEST(PostProcessControllerTest, EditsReachTheActorTheyName) {
  Playback p;
  p.Start();
  p.Post(p.Request());
  p.PauseAt(60);  // the second actor's frame 30
  const std::vector<ActorRenderView> before = p.Views();

  EditDocument fist;
  EditTrack track;
  track.id = 1;
  track.target = "left";
  track.sections.push_back(testing::MakeSection(0, 40, "fist"));
  fist.tracks.push_back(track);
  p.controller.Post(PostProcessSetEditsCommand{p.take.actor_2.string(), fist});
  p.controller.Post(PostProcessSetEditsCommand{"/no/such/actor", fist});
  p.Tick();
  const std::vector<ActorRenderView> after = p.Views();
  const HandShapeApplier hands(*p.take.skeleton);
  double primary_change = 0.0;
  double second_change = 0.0;
  for (const int joint : hands.Hand(0).joints) {
    primary_change = std::max(
        primary_change,
        before[0].pose.LocalRotation(joint).angularDistance(after[0].pose.LocalRotation(joint)));
    second_change = std::max(
        second_change,
        before[1].pose.LocalRotation(joint).angularDistance(after[1].pose.LocalRotation(joint)));
  }
  EXPECT_EQ(primary_change, 0.0);
  EXPECT_GT(second_change, 0.05);
  EXPECT_EQ(p.controller.State()->frame, 60u);
}

// ---- views ----------------------------------------------------------------------------------

struct ViewCase {
  std::string label;
  bool compare_with_live;
  // The further actors of the request: names, each "Ben" (processed) or "Carl" (not).
  std::vector<std::string> others;
  std::vector<std::string> ids;
  std::vector<std::string> labels;
  // Per view: the palette colour number, or -1 for none.
  std::vector<int> colours;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }

class ControllerViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ControllerViewTest, LabelsAndColours) {
  const ViewCase& c = GetParam();
  Playback p;
  p.Start();
  PostProcessRequest request = p.Request(c.compare_with_live);
  request.other_actors.clear();
  for (const std::string& name : c.others) {
    request.other_actors.push_back(Playback::Other(name, p.take.actor_2, p.take.live_2));
    if (name == "Carl") request.other_actors.back().character = "villain";
  }
  testing::LogCapture log;
  p.Post(std::move(request));
  EXPECT_EQ(p.Ids(), c.ids);
  EXPECT_EQ(p.Labels(), c.labels);
  const std::vector<ActorRenderView> views = p.Views();
  ASSERT_EQ(views.size(), c.colours.size());
  for (std::size_t v = 0; v < views.size(); ++v) {
    SCOPED_TRACE(views[v].id);
    EXPECT_EQ(views[v].has_colour, c.colours[v] >= 0);
    if (c.colours[v] >= 0) {
      EXPECT_EQ(views[v].colour, Palette(static_cast<std::size_t>(c.colours[v])));
    }
    // Every view leaves the rest empty.
    EXPECT_FALSE(views[v].lost);
    EXPECT_FALSE(views[v].rigid);
    EXPECT_TRUE(views[v].mesh_transform.isIdentity());
    ASSERT_NE(views[v].skeleton, nullptr);
    EXPECT_EQ(&views[v].pose.skeleton(), views[v].skeleton.get());
  }
  const bool left_out = std::find(c.others.begin(), c.others.end(), "Carl") != c.others.end();
  EXPECT_EQ(log.Count("warning|[PostProcessController] cannot open Carl of the take"),
            left_out ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Views,
    ControllerViewTest,
    ::testing::Values(
        ViewCase{"OneActor", false, {}, {"default"}, {""}, {-1}},
        ViewCase{"OneActorWithItsLiveResult",
                 true,
                 {},
                 {"default", "beside"},
                 {"Offline", "Live"},
                 {-1, -1}},
        ViewCase{"TwoActors", false, {"Ben"}, {"default", "other_0"}, {"Ana", "Ben"}, {0, 1}},
        ViewCase{"TwoActorsWithLiveResults",
                 true,
                 {"Ben"},
                 {"default", "other_0", "beside_0", "beside"},
                 {"Ana" + kDot + "Offline",
                  "Ben" + kDot + "Offline",
                  "Ben" + kDot + "Live",
                  "Ana" + kDot + "Live"},
                 {0, 1, -1, -1}},
        // The left-out actor keeps its number: the next one takes colour 2, not 1.
        ViewCase{"ALeftOutActorKeepsTheOthersColours",
                 true,
                 {"Carl", "Ben"},
                 {"default", "other_1", "beside_1", "beside"},
                 {"Ana" + kDot + "Offline",
                  "Ben" + kDot + "Offline",
                  "Ben" + kDot + "Live",
                  "Ana" + kDot + "Live"},
                 {0, 2, -1, -1}},
        ViewCase{"OnlyLeftOutActors", false, {"Carl"}, {"default"}, {""}, {-1}}),
    testing::CaseLabel());

struct GapCase {
  std::string label;
  std::optional<double> gap_m;  // sent by command; none keeps the default
  double expected_m;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.label; }

class ControllerGapTest : public ::testing::TestWithParam<GapCase> {};

// At an even frame the live result (written at 30 fps from the same animation) shows the same
// pose as the offline one: its hips stand `gap` metres further along +X.
TEST_P(ControllerGapTest, TheLiveResultStandsBesideAlongX) {
  const GapCase& c = GetParam();
  Playback p;
  p.Start();
  PostProcessRequest request = p.Request(/*compare_with_live=*/true);
  request.other_actors.clear();
  p.Post(std::move(request));
  if (c.gap_m) p.controller.Post(PostProcessSetGapCommand{*c.gap_m});
  p.PauseAt(40);
  const std::vector<ActorRenderView> views = p.Views();
  ASSERT_EQ(views.size(), 2u);
  const std::int32_t hips = views[0].skeleton->JointIndex(views[0].skeleton->StandardNames().at(0));
  SkeletonPose offline = views[0].pose;
  SkeletonPose live = views[1].pose;
  const Eigen::Vector3d shift = live.GlobalPosition(hips) - offline.GlobalPosition(hips);
  EXPECT_NEAR(shift.x(), c.expected_m, 1e-5);
  EXPECT_NEAR(shift.y(), 0.0, 1e-5);
  EXPECT_NEAR(shift.z(), 0.0, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Gaps,
                         ControllerGapTest,
                         ::testing::Values(GapCase{"DefaultMetre", std::nullopt, 1.0},
                                           GapCase{"NoGap", 0.0, 0.0},
                                           GapCase{"OtherSide", -0.5, -0.5}),
                         testing::CaseLabel());

// ---- results rewritten by offline tasks ----------------------------------------------------

enum class JobOutcome { kDone, kFailed, kCancelled };

struct ReloadCase {
  std::string label;
  JobOutcome outcome;
  TakeTask::Kind kind;
  // Points the task at some results; it starts out at the open actor's.
  std::function<void(const Playback&, TakeTask&)> target;
  bool finished_before_first_tick;
  bool reloads;
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.label; }

class ControllerReloadTest : public ::testing::TestWithParam<ReloadCase> {};

// A task that rewrote results on show reopens them in the first tick that sees it finished,
// at the same frame and in the same play state. The queue is the real one, with stub jobs.
TEST_P(ControllerReloadTest, ReopensWhenATaskRewroteTheResultsOnShow) {
  const ReloadCase& c = GetParam();
  Playback p;
  p.job_outcome = [outcome = c.outcome] {
    if (outcome == JobOutcome::kFailed) throw std::runtime_error("broken take");
    if (outcome == JobOutcome::kCancelled) throw OfflineCancelled();
  };
  TakeTask task;
  task.kind = c.kind;
  task.take = p.take.take;
  task.character = PlaybackTake::kCharacter;
  task.rig = PlaybackTake::kRig;
  task.output_dir = p.dir.path();
  c.target(p, task);
  const TaskEntry::Status expected_status = c.outcome == JobOutcome::kDone ? TaskEntry::Status::Done
                                            : c.outcome == JobOutcome::kFailed
                                                ? TaskEntry::Status::Failed
                                                : TaskEntry::Status::Cancelled;

  if (c.finished_before_first_tick) {
    EXPECT_EQ(p.RunTask(task).status, expected_status);
  }
  p.Start();
  p.Post(p.Request());
  p.PauseAt(40);
  const std::uint64_t generation = p.Generation();
  if (!c.finished_before_first_tick) {
    EXPECT_EQ(p.RunTask(task).status, expected_status);
  }

  p.Tick();
  EXPECT_EQ(p.Generation(), c.reloads ? generation + 1 : generation);
  EXPECT_EQ(p.controller.State()->frame, 40u);
  EXPECT_FALSE(p.controller.State()->playing);
  // Seen once only.
  p.Tick();
  EXPECT_EQ(p.Generation(), c.reloads ? generation + 1 : generation);
}

const auto kOpenActor = [](const Playback&, TakeTask&) {};

INSTANTIATE_TEST_SUITE_P(
    Tasks,
    ControllerReloadTest,
    ::testing::Values(
        ReloadCase{
            "ProcessDone", JobOutcome::kDone, TakeTask::Kind::Process, kOpenActor, false, true},
        ReloadCase{
            "RetargetDone", JobOutcome::kDone, TakeTask::Kind::Retarget, kOpenActor, false, true},
        ReloadCase{"ProcessDoneForTheFurtherActor",
                   JobOutcome::kDone,
                   TakeTask::Kind::Process,
                   [](const Playback&, TakeTask& t) { t.options.actor = 1; },
                   false,
                   true},
        ReloadCase{"ClipRetargetIntoTheOpenFolder",
                   JobOutcome::kDone,
                   TakeTask::Kind::Retarget,
                   [](const Playback& p, TakeTask& t) { t.clip = p.take.live_1; },
                   false,
                   true},
        ReloadCase{
            "Failed", JobOutcome::kFailed, TakeTask::Kind::Process, kOpenActor, false, false},
        ReloadCase{
            "Cancelled", JobOutcome::kCancelled, TakeTask::Kind::Process, kOpenActor, false, false},
        ReloadCase{
            "ExportDone", JobOutcome::kDone, TakeTask::Kind::Export, kOpenActor, false, false},
        ReloadCase{
            "AnotherTake",
            JobOutcome::kDone,
            TakeTask::Kind::Process,
            [](const Playback& p, TakeTask& t) { t.take = p.take.project / "takes" / "T002"; },
            false,
            false},
        ReloadCase{"AnotherCharacter",
                   JobOutcome::kDone,
                   TakeTask::Kind::Process,
                   [](const Playback&, TakeTask& t) { t.character = "villain"; },
                   false,
                   false},
        ReloadCase{"AnActorNotOnShow",
                   JobOutcome::kDone,
                   TakeTask::Kind::Process,
                   [](const Playback&, TakeTask& t) { t.options.actor = 2; },
                   false,
                   false},
        ReloadCase{"FinishedBeforeTheFirstTick",
                   JobOutcome::kDone,
                   TakeTask::Kind::Process,
                   kOpenActor,
                   true,
                   false}),
    testing::CaseLabel());

// ---- rigs -----------------------------------------------------------------------------------

// A reopen loads no rig again unless the rig file changed on disk.
TEST(PostProcessControllerTest, ARigRewrittenOnDiskIsReloaded) {
  Playback p;
  p.Start();
  p.Post(p.Request());
  const auto first = p.Views()[0].skeleton;
  p.Post(PostProcessCompareWithLiveCommand{true});
  EXPECT_EQ(p.Views()[0].skeleton, first);

  fs::last_write_time(p.take.rig_file,
                      fs::last_write_time(p.take.rig_file) + std::chrono::hours(1));
  p.Post(PostProcessCompareWithLiveCommand{false});
  EXPECT_NE(p.Views()[0].skeleton, first);
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kOpen);
}

// ---- the thread ------------------------------------------------------------------------------

// On its own thread, at the animation's real rate: opens, plays, pauses and stops.
TEST(PostProcessControllerThreadTest, PlaysPausesAndStopsOnItsThread) {
  Playback p(/*third_actor=*/false, Clock::kReal);
  p.controller.Start();
  p.controller.Post(p.Request(/*compare_with_live=*/true));
  ASSERT_TRUE(Eventually([&] { return p.controller.RunState() == PostProcessRunState::kOpen; }));
  ASSERT_TRUE(Eventually([&] { return p.controller.State()->frame >= 3; }));
  EXPECT_EQ(p.controller.Snapshot()->actors->size(), 4u);
  p.controller.Post(PostProcessPauseCommand{});
  ASSERT_TRUE(Eventually([&] { return !p.controller.State()->playing; }));
  p.controller.Stop();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kInactive);
  EXPECT_TRUE(p.controller.Snapshot()->actors->empty());
  EXPECT_EQ(p.controller.LastError(), nullptr);
}

// A frame rate read from a file can be anything: a take whose animation says 1e-6 frames per
// second still lets the thread stop at once (unclamped, one frame would last eleven days).
TEST(PostProcessControllerThreadTest, AWildFrameRateDoesNotHoldUpTheStop) {
  Playback p(/*third_actor=*/false, Clock::kReal);
  CharacterPerformance slow =
      *ReadCharacterPerformance(TakeCharacterResultsDir(p.take.take, PlaybackTake::kCharacter));
  slow.fps = 1e-6;
  WriteCharacterPerformance(TakeCharacterResultsDir(p.take.take, "slow"), slow);
  PostProcessRequest request = p.Request();
  request.character = "slow";
  p.controller.Start();
  p.controller.Post(std::move(request));
  ASSERT_TRUE(Eventually([&] { return p.controller.State()->open; }));
  EXPECT_EQ(p.controller.State()->fps, 1e-6f);
  // The stop is awaited as an event, with a generous give-up: a wait for the frame that neither
  // clamped the rate nor looked at the stop would hold it for eleven days.
  std::future<void> stopped = std::async(std::launch::async, [&] { p.controller.Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the stop waits for the frame";
  stopped.get();
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kInactive);
}

// The GUI thread posts every kind of command and reads the three snapshots (copying poses
// before reading their globals, as the renderer does) while the controller plays three actors
// with their live results; run under ThreadSanitizer, this shows any unguarded sharing.
TEST(PostProcessControllerThreadTest, GuiPostsAndReadsWhileThreeActorsPlay) {
  Playback p(/*third_actor=*/true, Clock::kReal);
  PostProcessRequest request = p.Request(/*compare_with_live=*/true);
  request.other_actors.push_back(Playback::Other("Cleo", p.take.actor_3, p.take.live_3));
  p.controller.Start();
  p.controller.Post(request);
  ASSERT_TRUE(Eventually([&] { return p.controller.RunState() == PostProcessRunState::kOpen; }));
  ASSERT_TRUE(Eventually([&] { return p.controller.Snapshot()->actors->size() == 6u; }));

  double checksum = 0.0;
  for (int i = 0; i < 150; ++i) {
    switch (i % 10) {
      case 0:
        p.controller.Post(PostProcessPauseCommand{});
        break;
      case 1:
        p.controller.Post(PostProcessSeekCommand{static_cast<std::uint64_t>(i % 90)});
        break;
      case 2:
        p.controller.Post(PostProcessPlayCommand{});
        break;
      case 3:
        p.controller.Post(
            PostProcessSetPlayRangeCommand{std::pair<std::uint64_t, std::uint64_t>{5, 60}});
        break;
      case 4:
        p.controller.Post(PostProcessSetGapCommand{0.5 + 0.01 * i});
        break;
      case 5: {
        const auto edits = p.controller.Edits();
        if (edits) p.controller.Post(PostProcessSetEditsCommand{edits->key, edits->edits});
        break;
      }
      case 6:
        p.controller.Post(PostProcessCompareWithLiveCommand{i % 20 != 6});
        break;
      case 7:
        p.controller.Post(PostProcessSetPlayRangeCommand{});
        break;
      case 8:
        if (i == 98) {
          p.controller.Post(PostProcessCloseCommand{});
          p.controller.Post(request);
        }
        break;
      default:
        break;
    }
    const auto state = p.controller.State();
    const auto snapshot = p.controller.Snapshot();
    const auto edits = p.controller.Edits();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(snapshot, nullptr);
    for (const ActorRenderView& view : *snapshot->actors) {
      SkeletonPose pose = view.pose;
      checksum += pose.GlobalPosition(0).norm() + static_cast<double>(view.label.size());
    }
    if (edits) checksum += static_cast<double>(edits->others.size());
    checksum += static_cast<double>(state->frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  p.controller.Post(request);
  ASSERT_TRUE(Eventually([&] {
    return p.controller.RunState() == PostProcessRunState::kOpen &&
           p.controller.Snapshot()->actors->size() == 6u;
  }));
  p.controller.Stop();
  EXPECT_TRUE(std::isfinite(checksum));
  EXPECT_EQ(p.controller.RunState(), PostProcessRunState::kInactive);
}

// ---- an open whose folder does not answer ----------------------------------------------------

// Two processed takes, T001 and its copy T002 (whose first actor's section holds another shape),
// in a project on a file system that the test holds; the controller's hooks run on the test's
// thread with the player's made-up clock.
struct HeldPlayback {
  HeldPlayback() : folder(dir.path() / "backing") {
    if (!folder.Mounted()) return;
    const PlaybackTake written = testing::WritePlaybackTake(folder.Backing());
    live_file = written.live_1.lexically_relative(written.take);
    const fs::path second = written.take.parent_path() / "T002";
    fs::copy(written.take, second, fs::copy_options::recursive);
    EditDocument edits = written.edits;
    for (EditTrack& track : edits.tracks) {
      for (EditSection& section : track.sections) {
        std::get<HandShapePayload>(section.payload).shape = "open";
      }
    }
    TakeEdits::Save(second, edits, FrameTimes(*ReadTakeCharacterAnimation(second, "hero")));
    // Complete takes, which the project's take commands act on.
    for (const fs::path& take : {written.take, second}) {
      WriteFileAtomic(take / "take.json",
                      R"({"complete": true, "name": ")" + take.filename().string() + R"("})");
    }
    project = std::make_unique<ProjectController>(
        folder.Root() / "project",
        folder.Root() / "project" / "rigs" / (std::string(PlaybackTake::kRig) + ".fbx"),
        UserSettings());
    controller = std::make_unique<PostProcessController>(*project, tasks, time.Pacing());
  }

  fs::path Take(const std::string& name) const {
    return folder.Root() / "project" / "takes" / name;
  }
  // The first actor's result of `name` on the character, with the second actor along.
  PostProcessRequest Request(const std::string& name, bool compare_with_live = false) const {
    const fs::path take = Take(name);
    PostProcessRequest request;
    request.results_dir = take.string();
    request.live_file = (take / live_file).string();
    request.compare_with_live = compare_with_live;
    request.rig = PlaybackTake::kRig;
    request.character = PlaybackTake::kCharacter;
    request.actor_name = "Ana";
    PostProcessRequestActor other;
    other.results_dir = ActorResultsPath(take, 1).string();
    other.rig = PlaybackTake::kRig;
    other.character = PlaybackTake::kCharacter;
    other.actor_name = "Ben";
    request.other_actors.push_back(other);
    return request;
  }
  // As the Library chooses a take: a close and the open.
  void Choose(const std::string& name, bool compare_with_live = false) {
    controller->Post(PostProcessCloseCommand{});
    controller->Post(Request(name, compare_with_live));
  }
  void Tick() {
    try {
      controller->Tick();
    } catch (const std::exception& e) {
      controller->ReportError(e.what());
      controller->Recover();
    }
  }
  // Ticks until `done` holds after one, with a generous deadline.
  bool TicksUntil(const std::function<bool()>& done) {
    return Eventually([&] {
      Tick();
      return done();
    });
  }
  // The thread's start, and `name` chosen and shown.
  bool StartShowing(const std::string& name) {
    controller->OnStart();
    Choose(name);
    return TicksUntil([&] { return Shows(name); });
  }
  bool Shows(const std::string& name) const {
    const auto state = controller->State();
    const auto edits = controller->Edits();
    return state->open && fs::path(state->path) == Take(name) && edits != nullptr &&
           fs::path(edits->key) == Take(name);
  }

  testing::TempDir dir;
  testing::HeldFileSystem folder;
  // The first actor's live result, in its take's folder.
  fs::path live_file;
  std::unique_ptr<ProjectController> project;
  testing::FakePacing time;
  TaskQueue tasks{OfflineJobs{}};
  std::unique_ptr<PostProcessController> controller;
};

// The edits shown are T002's own, read from its folder: every hand-shape section opens the hand.
void ExpectT002Edits(const EditDocument& edits) {
  std::size_t sections = 0;
  for (const EditTrack& track : edits.tracks) {
    for (const EditSection& section : track.sections) {
      EXPECT_EQ(std::get<HandShapePayload>(section.payload).shape, "open");
      ++sections;
    }
  }
  EXPECT_GT(sections, 0u);
}

struct HeldOpenCase {
  std::string label;
  // While T002 waits for its folder, before the folder answers.
  std::function<void(HeldPlayback&)> meanwhile;
  // The take shown once the folder answered.
  std::string shown_after;
};

void PrintTo(const HeldOpenCase& c, std::ostream* os) { *os << c.label; }

class HeldOpenTest : public ::testing::TestWithParam<HeldOpenCase> {};

// T002 is chosen while T001 plays and T002's edits folder does not answer: the tick gives up
// waiting within its bound, T001 plays on, and the state says that T002 waits; the controller's
// thread never reads T002's files itself. Once the folder answers, T002 opens with the edits read
// from it, unless something else was asked for meanwhile.
TEST_P(HeldOpenTest, TheTakeShownPlaysOnUntilTheChosenOnesFilesAnswer) {
  const HeldOpenCase& c = GetParam();
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  ASSERT_TRUE(p.StartShowing("T001"));
  const std::uint64_t generation = p.controller->Edits()->generation;

  p.folder.ForgetCalls();
  // The hold must still be in force at every check below, up to the release: it gives up by
  // itself only long after the waits before those checks (20 s for the hold, 30 s for each run
  // of ticks) could all have ended.
  p.folder.HoldCalls({"project/takes/T002/edits", {}}, testing::kEventWithin);
  const pid_t controller_thread = testing::CurrentThreadId();
  p.Choose("T002");
  p.Tick();
  const auto waited_from = std::chrono::steady_clock::now();
  p.Tick();
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, PostProcessController::kOpenWait);
  ASSERT_TRUE(p.folder.WaitUntilHeld(std::chrono::seconds(20)));
  // Once no call of it has answered for the bound, the open is said to wait for its folder.
  ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->open_waits; }));
  std::shared_ptr<const PostProcessState> state = p.controller->State();
  EXPECT_TRUE(p.Shows("T001"));
  EXPECT_EQ(fs::path(state->opening), p.Take("T002"));
  EXPECT_EQ(p.controller->Edits()->generation, generation);
  // T001 plays on, one frame a tick.
  const std::uint64_t frame = state->frame;
  p.Tick();
  p.Tick();
  EXPECT_EQ(p.controller->State()->frame, frame + 2);
  EXPECT_TRUE(p.controller->State()->open_waits);
  EXPECT_TRUE(p.folder.CallsOf(controller_thread).empty())
      << "the controller's thread read the take's files";

  c.meanwhile(p);
  ASSERT_FALSE(p.folder.GaveUp()) << "the hold ended by itself before the checks that need it";
  p.folder.Release();
  const std::string job = "the open of the take " + p.Take("T002").string();
  ASSERT_TRUE(p.TicksUntil(
      [&] { return !AsideWork::Instance().IsRunning(job) && p.Shows(c.shown_after); }));
  p.Tick();
  p.Tick();
  EXPECT_TRUE(p.Shows(c.shown_after));
  state = p.controller->State();
  EXPECT_TRUE(state->opening.empty());
  EXPECT_FALSE(state->open_waits);
  if (c.shown_after == "T002") {
    ExpectT002Edits(p.controller->Edits()->edits);
  }
}

// A share that answers every call, slowly (T002's open then takes about a second, no call of it
// longer than a few milliseconds): the tick that starts the open waits for it no longer than its
// bound, however many of its calls still answer, so that T001 plays on meanwhile; T002 opens at a
// later tick.
TEST(HeldOpenSlowShareTest, TheTickThatStartsAnOpenWaitsOnlyItsBoundWhileCallsStillAnswer) {
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  ASSERT_TRUE(p.StartShowing("T001"));

  p.folder.DelayCalls(std::chrono::milliseconds(10));
  p.Choose("T002");
  // The first tick takes the commands, the second starts the open and waits for it.
  p.Tick();
  p.Tick();
  EXPECT_TRUE(p.Shows("T001")) << "the tick waited for the whole open";
  EXPECT_EQ(fs::path(p.controller->State()->opening), p.Take("T002"));
  EXPECT_TRUE(p.TicksUntil([&] { return p.Shows("T002"); }));
  p.folder.DelayCalls(std::chrono::milliseconds(0));
}

// T002, whose edits folder does not answer, is chosen again and again with T001 in between: the
// folder holds one open of it at a time, however often it is chosen; once the folder answers,
// the last choice opens (T002 read anew, with its edits; or T001, with nothing of T002 shown).
struct HeldChoicesCase {
  std::string label;
  std::string last;  // the take chosen last
};

void PrintTo(const HeldChoicesCase& c, std::ostream* os) { *os << c.label; }

class HeldOpenChoicesTest : public ::testing::TestWithParam<HeldChoicesCase> {};

TEST_P(HeldOpenChoicesTest, OneOpenIsHeldInAFolderAndTheLastChoiceOpens) {
  const HeldChoicesCase& c = GetParam();
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  ASSERT_TRUE(p.StartShowing("T001"));
  const std::string job = "the open of the take " + p.Take("T002").string();
  const auto opens_of_t002 = [&] {
    const std::vector<std::string> running = AsideWork::Instance().Running();
    return std::count(running.begin(), running.end(), job);
  };
  p.folder.HoldCalls({"project/takes/T002/edits", {}}, testing::kEventWithin);
  for (int round = 0; round < 3; ++round) {
    p.Choose("T002");
    ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->open_waits; })) << round;
    EXPECT_EQ(fs::path(p.controller->State()->opening), p.Take("T002"));
    p.Choose("T001");
    ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->opening.empty(); })) << round;
    EXPECT_TRUE(p.Shows("T001"));
  }
  if (c.last == "T002") {
    p.Choose("T002");
    ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->open_waits; }));
  }
  EXPECT_EQ(opens_of_t002(), 1);
  EXPECT_EQ(p.folder.HeldNow(), 1);

  ASSERT_FALSE(p.folder.GaveUp()) << "the hold ended by itself before the checks that need it";
  p.folder.Release();
  ASSERT_TRUE(p.TicksUntil([&] { return opens_of_t002() == 0 && p.Shows(c.last); }));
  p.Tick();
  p.Tick();
  EXPECT_TRUE(p.Shows(c.last));
  EXPECT_TRUE(p.controller->State()->opening.empty());
  if (c.last == "T002") {
    ExpectT002Edits(p.controller->Edits()->edits);
  }
}

INSTANTIATE_TEST_SUITE_P(Choices,
                         HeldOpenChoicesTest,
                         ::testing::Values(HeldChoicesCase{"TheHeldTakeLast", "T002"},
                                           HeldChoicesCase{"AnotherTakeLast", "T001"}),
                         testing::CaseLabel());

// Compare with live switched while the chosen take's open reads its files (a share answering
// every call slowly): the switch is not lost; it applies once the open has landed, the last
// switch winning.
struct HeldCompareCase {
  std::string label;
  // How T002 is chosen, and the switches made while its open is under way.
  bool chosen_with = false;
  std::vector<bool> switches;
  // Whether the live result shows at the end, and the opens of T002 until then.
  bool has_live = false;
  std::uint64_t opens = 1;
};

void PrintTo(const HeldCompareCase& c, std::ostream* os) { *os << c.label; }

class HeldCompareTest : public ::testing::TestWithParam<HeldCompareCase> {};

TEST_P(HeldCompareTest, TheSwitchAppliesWhenTheOpenLands) {
  const HeldCompareCase& c = GetParam();
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  ASSERT_TRUE(p.StartShowing("T001"));
  const std::uint64_t generation = p.controller->Edits()->generation;

  p.folder.DelayCalls(std::chrono::milliseconds(10));
  p.Choose("T002", c.chosen_with);
  // The first tick takes the commands, the second starts the open, which goes on after it.
  p.Tick();
  p.Tick();
  ASSERT_EQ(fs::path(p.controller->State()->opening), p.Take("T002"))
      << "the open landed before the switch";
  for (const bool compare : c.switches) {
    p.controller->Post(PostProcessCompareWithLiveCommand{compare});
  }
  p.Tick();
  EXPECT_TRUE(p.Shows("T001"));
  EXPECT_TRUE(p.TicksUntil([&] {
    return p.controller->Edits()->generation == generation + c.opens &&
           p.controller->State()->opening.empty();
  })) << "opens: "
      << p.controller->Edits()->generation - generation;
  p.folder.DelayCalls(std::chrono::milliseconds(0));
  p.Tick();
  p.Tick();
  EXPECT_TRUE(p.Shows("T002"));
  EXPECT_EQ(p.controller->State()->has_live, c.has_live);
  EXPECT_EQ(p.controller->Edits()->generation, generation + c.opens);
}

INSTANTIATE_TEST_SUITE_P(Switches,
                         HeldCompareTest,
                         ::testing::Values(HeldCompareCase{"On", false, {true}, true, 2},
                                           HeldCompareCase{"Off", true, {false}, false, 2},
                                           HeldCompareCase{
                                               "OnAndOffAgain", false, {true, false}, false, 1}),
                         testing::CaseLabel());

// ---- a clip whose FBX file does not open -----------------------------------------------------

struct HeldClipCase {
  std::string label;
  // Asks for what reads T002's live animation file, held.
  std::function<void(HeldPlayback&)> choose;
  // Whether what was chosen shows, once the file answered.
  std::function<bool(const HeldPlayback&)> shown;
};

void PrintTo(const HeldClipCase& c, std::ostream* os) { *os << c.label; }

fs::path LiveClip(const HeldPlayback& p, const std::string& take) {
  return p.Take(take) / (LiveCaptureName(0) + ".fbx");
}

bool ShowsClip(const HeldPlayback& p, const std::string& take) {
  const auto state = p.controller->State();
  return state->open && state->kind == 1 && fs::path(state->path) == LiveClip(p, take);
}

class HeldClipOpenTest : public ::testing::TestWithParam<HeldClipCase> {};

// T001's live clip plays while something chosen reads T002's live animation file, which does not
// open: the clip shown plays on, tick after tick, since the FBX work of the one waiting holds no
// lock the clip's frames need. Once the file answers, what was chosen shows.
TEST_P(HeldClipOpenTest, TheClipShownPlaysOnWhileTheChosenOnesFbxFileDoesNotOpen) {
  const HeldClipCase& c = GetParam();
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  p.controller->OnStart();
  p.controller->Post(PostProcessCloseCommand{});
  p.controller->Post(PostProcessOpenFileCommand{LiveClip(p, "T001").string(), false});
  ASSERT_TRUE(p.TicksUntil([&] { return ShowsClip(p, "T001"); }));

  // The file's looks answer (an open looks whether it is there first); its open does not. Long
  // enough for the ticks below on any loaded machine; a fault shows as the hold giving up.
  const fs::path held = fs::relative(LiveClip(p, "T002"), p.folder.Root());
  p.folder.HoldCalls({held, {}, {"open"}}, std::chrono::seconds(30));
  c.choose(p);
  ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->open_waits; }));
  ASSERT_TRUE(p.folder.WaitUntilHeld(std::chrono::seconds(20)));
  const std::uint64_t frame = p.controller->State()->frame;
  p.Tick();
  p.Tick();
  EXPECT_TRUE(ShowsClip(p, "T001"));
  EXPECT_NE(p.controller->State()->frame, frame) << "the clip shown stopped";
  EXPECT_FALSE(p.folder.GaveUp()) << "the ticks waited for the held file";

  p.folder.Release();
  EXPECT_TRUE(p.TicksUntil([&] { return c.shown(p); }));
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    HeldClipOpenTest,
    ::testing::Values(
        HeldClipCase{
            "AClip",
            [](HeldPlayback& p) {
              p.controller->Post(PostProcessCloseCommand{});
              p.controller->Post(PostProcessOpenFileCommand{LiveClip(p, "T002").string(), false});
            },
            [](const HeldPlayback& p) { return ShowsClip(p, "T002"); }},
        HeldClipCase{"ATakeWithItsLiveAnimation",
                     [](HeldPlayback& p) {
                       PostProcessRequest request = p.Request("T002");
                       request.live_file = LiveClip(p, "T002").string();
                       request.compare_with_live = true;
                       p.controller->Post(PostProcessCloseCommand{});
                       p.controller->Post(std::move(request));
                     },
                     [](const HeldPlayback& p) {
                       return p.Shows("T002") && p.controller->State()->has_live;
                     }}),
    testing::CaseLabel());

// ---- an open after the take's file work ------------------------------------------------------

// What the project's file commands do to T002 while its folder is held, and what the open of
// T002 then shows.
struct HeldTakeWorkCase {
  std::string label;
  // The calls held, below the mount.
  std::string held;
  // The open is chosen before the command is posted (the command reaches the take under it).
  bool open_first = false;
  // Posts the project's command on T002.
  std::function<void(ProjectController&)> command;
  // T002 opens once the folder answered; otherwise the state says why not.
  bool opens = false;
};

void PrintTo(const HeldTakeWorkCase& c, std::ostream* os) { *os << c.label; }

class HeldTakeWorkTest : public ::testing::TestWithParam<HeldTakeWorkCase> {};

// The project's thread runs, so its take commands run aside in the lane of the take's folder,
// held there by the file system: an open of the take for playback posted behind such a command
// waits for it and reads what it left, and one of a take whose delete is queued, or is posted
// before the open is shown, never shows the take.
TEST_P(HeldTakeWorkTest, AnOpenWaitsForTheWorkPostedOnItsTake) {
  const HeldTakeWorkCase& c = GetParam();
  HeldPlayback p;
  QUORVEL_NEED(p.folder.Mounted(), "needs a FUSE mount: " << p.folder.Problem());
  p.project->Start();
  p.controller->OnStart();
  const std::string take = p.Take("T002").string();
  // The command's job has begun in the take's lane and waits there for the folder.
  const auto command_waits = [&] {
    const std::vector<std::string> waiting = p.project->WaitingSaves();
    return std::find(waiting.begin(), waiting.end(), take) != waiting.end();
  };
  const auto post_command = [&] {
    c.command(*p.project);
    ASSERT_TRUE(testing::WaitFor(command_waits)) << "the command never reached the held take";
  };

  p.folder.HoldCalls({c.held, {}}, testing::kEventWithin);
  if (c.open_first) {
    p.Choose("T002");
    ASSERT_TRUE(p.TicksUntil([&] { return p.folder.HeldNow() > 0; }));
    ASSERT_TRUE(p.TicksUntil([&] { return p.controller->State()->open_waits; }));
    ASSERT_NO_FATAL_FAILURE(post_command());
  } else {
    ASSERT_NO_FATAL_FAILURE(post_command());
    p.Choose("T002");
    if (c.opens) {
      // It waits for the command, which waits for the folder.
      ASSERT_TRUE(p.TicksUntil([&] {
        const auto state = p.controller->State();
        return state->open_waits || state->open;
      }));
      EXPECT_FALSE(p.Shows("T002")) << "the take opened before the work posted on it landed";
    } else {
      // Said at once: nothing of the take is read.
      EXPECT_TRUE(p.TicksUntil([&] { return !p.controller->State()->message.empty(); }));
      EXPECT_EQ(p.controller->State()->message, "take is being deleted");
      EXPECT_TRUE(p.controller->State()->opening.empty());
    }
  }

  ASSERT_FALSE(p.folder.GaveUp()) << "the hold ended by itself before the checks that need it";
  p.folder.Release();
  const fs::path backed = p.folder.Backing() / "project" / "takes" / "T002";
  if (c.opens) {
    ASSERT_TRUE(p.TicksUntil([&] { return p.Shows("T002"); }));
    // Landed before the open read the take.
    EXPECT_EQ(testing::TextOf(ReadJsonFile((backed / "take.json").string()), "rating"), "good");
    return;
  }
  const std::string job = "the open of the take " + take;
  ASSERT_TRUE(p.TicksUntil([&] {
    return !AsideWork::Instance().IsRunning(job) && p.controller->State()->opening.empty() &&
           !fs::exists(backed);
  }));
  p.Tick();
  p.Tick();
  const auto state = p.controller->State();
  EXPECT_FALSE(state->open) << "a take deleted under its open was shown";
  EXPECT_EQ(state->message, "take is being deleted");
}

INSTANTIATE_TEST_SUITE_P(
    Changes,
    HeldTakeWorkTest,
    ::testing::Values(HeldTakeWorkCase{"ARatingLandsFirst",
                                       "project/takes/T002/take.json",
                                       false,
                                       [](ProjectController& project) {
                                         project.Post(ProjectSetTakeRatingCommand{"T002", 1});
                                       },
                                       true},
                      HeldTakeWorkCase{"ADeletedTakeIsNotOpened",
                                       "project/takes/T002",
                                       false,
                                       [](ProjectController& project) {
                                         project.Post(ProjectDeleteTakeCommand{"T002"});
                                       }},
                      HeldTakeWorkCase{"ATakeDeletedWhileItOpensIsNotShown",
                                       "project/takes/T002/edits",
                                       true,
                                       [](ProjectController& project) {
                                         project.Post(ProjectDeleteTakeCommand{"T002"});
                                       }}),
    testing::CaseLabel());

INSTANTIATE_TEST_SUITE_P(
    Opens,
    HeldOpenTest,
    ::testing::Values(HeldOpenCase{"ItOpensOnceItsFolderAnswers", [](HeldPlayback&) {}, "T002"},
                      // Another choice ends the wait: what T002's open reads afterwards is dropped.
                      HeldOpenCase{"ChoosingAnotherTakeEndsTheWait",
                                   [](HeldPlayback& p) {
                                     p.Choose("T001");
                                     ASSERT_TRUE(p.TicksUntil(
                                         [&] { return p.controller->State()->opening.empty(); }));
                                     EXPECT_TRUE(p.Shows("T001"));
                                   },
                                   "T001"},
                      // Leaving the workspace while T002 waits: coming back opens T002.
                      HeldOpenCase{"LeavingTheWorkspaceOpensItOnReturn",
                                   [](HeldPlayback& p) {
                                     p.controller->OnStop();
                                     EXPECT_EQ(p.controller->RunState(),
                                               PostProcessRunState::kInactive);
                                     p.controller->OnStart();
                                   },
                                   "T002"}),
    [](const ::testing::TestParamInfo<HeldOpenCase>& info) { return info.param.label; });

}  // namespace
}  // namespace quorvel
