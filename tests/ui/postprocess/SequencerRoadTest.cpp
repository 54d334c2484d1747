// The Sequencer on a real post-process controller over a processed take written by the take
// files' own writers: the take opened through the controller (as the Library opens it), a
// section added by a double-click reaches the player's hand and the edits file, and an undo
// takes it back out of both. The controller's ticks run on the test's thread between frames.
#include "core/UserSettings.h"
#include "offline/FakePacing.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/PlaybackResults.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "takes/HandShapeApplier.h"
#include "takes/TakeEdits.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/postprocess/SequencerTesting.h"
#include "ui/postprocess/SequencerWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::PlaybackTake;

struct Road {
  testing::UiHarness ui;
  testing::TempDir dir;
  PlaybackTake take = testing::WritePlaybackTake(dir.path());
  ProjectController project{take.project, take.rig_file, UserSettings()};
  TaskQueue tasks{DefaultOfflineJobs()};
  testing::FakePacing time;
  PostProcessController controller{project, tasks, time.Pacing()};
  SequencerWindow window{&controller};
  UiFrame frame = MakeUiFrame(nullptr);

  testing::UiHarness::DrawFn Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(1100.0f, 400.0f));
      window.Render(frame);
    };
  }
  void Tick() {
    try {
      controller.Tick();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // One GUI frame, then the controller's tick that handles what it posted.
  void Step(int count = 1) {
    for (int i = 0; i < count; ++i) {
      ui.Frame(Drawer());
      Tick();
    }
  }
  // The right hand's largest rotation change between two poses of the first actor.
  double RightHandChange(const SkeletonPose& a, const SkeletonPose& b) const {
    const HandShapeApplier hands(*take.skeleton);
    double change = 0.0;
    for (const int joint : hands.Hand(1).joints) {
      change = std::max(change, a.LocalRotation(joint).angularDistance(b.LocalRotation(joint)));
    }
    return change;
  }
  SkeletonPose Pose() const { return controller.Snapshot()->actors->front().pose; }
  EditDocument SavedEdits() const {
    const auto animation = ReadTakeCharacterAnimation(take.take, PlaybackTake::kCharacter);
    return TakeEdits::Load(take.take, *animation);
  }
};

TEST(SequencerRoad, ASectionAddedOnTheCanvasPlaysAndIsSavedAndUndone) {
  Road road;
  // A recorded take has its take.json; the Sequencer saves only into a take that still has one.
  testing::WriteFile(road.take.take / "take.json", "{}");
  road.ui.Frames(2, road.Drawer());
  road.controller.OnStart();
  road.Tick();
  PostProcessRequest request;
  request.results_dir = road.take.take.string();
  request.rig = PlaybackTake::kRig;
  request.character = PlaybackTake::kCharacter;
  request.start_paused = true;
  road.controller.Post(request);
  road.Tick();
  road.Tick();
  ASSERT_EQ(road.controller.RunState(), PostProcessRunState::kOpen);
  road.Step(3);
  EXPECT_NE(road.ui.DrawnText().find("Right hand"), std::string::npos) << road.ui.DrawnText();
  ASSERT_EQ(road.window.Actors().size(), 1u);

  road.controller.Post(PostProcessSeekCommand{70});
  road.Step(2);
  const SkeletonPose before = road.Pose();

  const float x = std::floor(road.window.View().ToPixel(60.5));
  const ImVec2 at(x, testing::TrackY(road.ui, 0, 0.5f));
  testing::Mouse mouse{road.ui, road.Drawer()};
  mouse.Click(at);
  mouse.Click(at);
  road.Step(2);
  const EditTrack& right = road.window.Actors()[0].history.Document().tracks[0];
  ASSERT_EQ(right.sections.size(), 2u);
  EXPECT_EQ(right.sections[1].start, 60);
  EXPECT_EQ(right.sections[1].end, 90);
  EXPECT_GT(road.RightHandChange(before, road.Pose()), 0.05);
  const EditDocument saved = road.SavedEdits();
  ASSERT_EQ(saved.tracks.size(), 1u);
  ASSERT_EQ(saved.tracks[0].sections.size(), 2u);
  EXPECT_EQ(saved.tracks[0].sections[1].start, 60);

  road.ui.PressKey(ImGuiKey_Z, road.Drawer(), ImGuiMod_Ctrl);
  road.Step(2);
  EXPECT_EQ(road.SavedEdits().tracks[0].sections.size(), 1u);
  EXPECT_LT(road.RightHandChange(before, road.Pose()), 1e-9);
  road.controller.OnStop();
}

}  // namespace
}  // namespace quorvel
