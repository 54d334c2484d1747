// The Sequencer on a real post-process controller over a processed take written by the take
// files' own writers: the take opened through the controller (as the Library opens it), a
// section added by a double-click reaches the player's hand and the edits file, and an undo
// takes it back out of both. The controller runs on its own thread, as in the application, while
// the test's thread draws the window and posts.
#include "core/UserSettings.h"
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
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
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
  PostProcessController controller{project, tasks};
  SequencerWindow window{&controller};
  UiFrame frame = MakeUiFrame(nullptr);

  testing::UiHarness::DrawFn Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(1100.0f, 400.0f));
      window.Render(frame);
    };
  }
  // Frames until `done` holds.
  bool Until(const std::function<bool()>& done) {
    return ui.FramesUntil(Drawer(), done, std::chrono::seconds(60));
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
  std::optional<SkeletonPose> Pose() const {
    const std::shared_ptr<const FrameSnapshot> snapshot = controller.Snapshot();
    if (!snapshot || !snapshot->actors || snapshot->actors->empty()) return std::nullopt;
    return snapshot->actors->front().pose;
  }
  std::uint64_t Frame() const {
    const auto state = controller.State();
    return state ? state->frame : 0;
  }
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
  road.controller.Start();
  PostProcessRequest request;
  request.results_dir = road.take.take.string();
  request.rig = PlaybackTake::kRig;
  request.character = PlaybackTake::kCharacter;
  request.start_paused = true;
  road.controller.Post(request);
  ASSERT_TRUE(road.Until([&] {
    return road.controller.RunState() == PostProcessRunState::kOpen &&
           road.window.Actors().size() == 1;
  }));
  road.ui.Frame(road.Drawer());
  EXPECT_NE(road.ui.DrawnText().find("Right hand"), std::string::npos) << road.ui.DrawnText();

  road.controller.Post(PostProcessSeekCommand{70});
  ASSERT_TRUE(road.Until([&] { return road.Frame() == 70 && road.Pose().has_value(); }));
  road.ui.Frames(5, road.Drawer());
  const SkeletonPose before = *road.Pose();

  const float x = std::floor(road.window.View().ToPixel(60.5));
  const ImVec2 at(x, testing::TrackY(road.ui, 0, 0.5f));
  testing::Mouse mouse{road.ui, road.Drawer()};
  mouse.Click(at);
  mouse.Click(at);
  const EditTrack& right = road.window.Actors()[0].history.Document().tracks[0];
  ASSERT_EQ(right.sections.size(), 2u);
  EXPECT_EQ(right.sections[1].start, 60);
  EXPECT_EQ(right.sections[1].end, 90);
  EXPECT_TRUE(road.Until([&] {
    const auto pose = road.Pose();
    return pose && road.RightHandChange(before, *pose) > 0.05;
  }));
  const EditDocument saved = road.SavedEdits();
  ASSERT_EQ(saved.tracks.size(), 1u);
  ASSERT_EQ(saved.tracks[0].sections.size(), 2u);
  EXPECT_EQ(saved.tracks[0].sections[1].start, 60);
  EXPECT_EQ(saved.tracks[0].sections[1].end, 90);

  road.ui.PressKey(ImGuiKey_Z, road.Drawer(), ImGuiMod_Ctrl);
  EXPECT_EQ(road.SavedEdits().tracks[0].sections.size(), 1u);
  EXPECT_TRUE(road.Until([&] {
    const auto pose = road.Pose();
    return pose && road.RightHandChange(before, *pose) < 1e-9;
  }));
  road.controller.Stop();
}

}  // namespace
}  // namespace quorvel
