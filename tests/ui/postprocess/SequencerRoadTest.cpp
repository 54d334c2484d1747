// The Sequencer on a real post-process controller over a processed take written by the take
// files' own writers: the take opened through the controller (as the Library opens it), a
// section added by a double-click reaches the player's hand and the edits file, and an undo
// takes it back out of both. The controller runs on its own thread, as in the application, while
// the test's thread draws the window and posts.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UnsavedWork.h"
#include "core/SaveRetry.h"
#include "core/UserSettings.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/PlaybackResults.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WriteFault.h"
#include "takes/HandShapeApplier.h"
#include "takes/TakeEdits.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/postprocess/HeldEditsWrite.h"
#include "ui/postprocess/SequencerTesting.h"
#include "ui/postprocess/SequencerWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PlaybackTake;

struct Road {
  testing::UiHarness ui;
  testing::TempDir dir;
  PlaybackTake take = testing::WritePlaybackTake(dir.path());
  ProjectController project{take.project, take.rig_file, UserSettings()};
  TaskQueue tasks{DefaultOfflineJobs()};
  PostProcessController controller{project, tasks};
  std::shared_ptr<SequencerWindow> window = std::make_shared<SequencerWindow>(&controller);
  // The question before leaving edits that could not be saved, as the application asks it.
  std::shared_ptr<UnsavedWork> unsaved = std::make_shared<UnsavedWork>();
  UiFrame frame = MakeUiFrame(nullptr);

  Road() {
    window->SetUnsavedWork(unsaved);
    unsaved->Add(UnsavedTakeEdits(window));
  }

  testing::UiHarness::DrawFn Drawer() {
    return [this] {
      testing::PinWindow(*window, ImVec2(0.0f, 0.0f), ImVec2(1100.0f, 400.0f));
      window->Render(frame);
      unsaved->Render();
    };
  }
  // The first actor's result, opened paused as the Library opens it.
  PostProcessRequest Request() const {
    PostProcessRequest request;
    request.results_dir = take.take.string();
    request.rig = PlaybackTake::kRig;
    request.character = PlaybackTake::kCharacter;
    request.start_paused = true;
    return request;
  }
  bool Open() const { return controller.RunState() == PostProcessRunState::kOpen; }
  // Starts the controller's thread and opens the take in it, as the Library does, until the
  // Sequencer shows its actor. A recorded take has its take.json; the Sequencer saves only into
  // a take that still has one.
  bool OpenTake() {
    testing::WriteFile(take.take / "take.json", "{}");
    ui.Frames(2, Drawer());
    controller.Start();
    controller.Post(Request());
    return Until([&] { return Open() && window->Actors().size() == 1; });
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
  ASSERT_TRUE(road.OpenTake());
  road.ui.Frame(road.Drawer());
  EXPECT_NE(road.ui.DrawnText().find("Right hand"), std::string::npos) << road.ui.DrawnText();

  road.controller.Post(PostProcessSeekCommand{70});
  ASSERT_TRUE(road.Until([&] { return road.Frame() == 70 && road.Pose().has_value(); }));
  road.ui.Frames(5, road.Drawer());
  const SkeletonPose before = *road.Pose();

  const float x = std::floor(road.window->View().ToPixel(60.5));
  const ImVec2 at(x, testing::TrackY(road.ui, 0, 0.5f));
  testing::Mouse mouse{road.ui, road.Drawer()};
  mouse.Click(at);
  mouse.Click(at);
  const EditTrack& right = road.window->Actors()[0].history.Document().tracks[0];
  ASSERT_EQ(right.sections.size(), 2u);
  EXPECT_EQ(right.sections[1].start, 60);
  EXPECT_EQ(right.sections[1].end, 90);
  EXPECT_TRUE(road.Until([&] {
    const auto pose = road.Pose();
    return pose && road.RightHandChange(before, *pose) > 0.05;
  }));
  // The edits are written off the window's thread: the file holds them a few frames later.
  ASSERT_TRUE(road.Until([&] { return road.SavedEdits().tracks[0].sections.size() == 2; }));
  const EditDocument saved = road.SavedEdits();
  ASSERT_EQ(saved.tracks.size(), 1u);
  ASSERT_EQ(saved.tracks[0].sections.size(), 2u);
  EXPECT_EQ(saved.tracks[0].sections[1].start, 60);
  EXPECT_EQ(saved.tracks[0].sections[1].end, 90);

  road.ui.PressKey(ImGuiKey_Z, road.Drawer(), ImGuiMod_Ctrl);
  EXPECT_TRUE(road.Until([&] { return road.SavedEdits().tracks[0].sections.size() == 1; }));
  EXPECT_TRUE(road.Until([&] {
    const auto pose = road.Pose();
    return pose && road.RightHandChange(before, *pose) < 1e-9;
  }));
  road.controller.Stop();
}

// A section added while the take's folder does not answer its write: the window keeps drawing
// and the player plays the section at once; once the folder answers, the held write's failure
// shows and the retry writes the section.
TEST(SequencerRoad, AnEditWhileTheFolderIsHeldPlaysAndIsSavedOnceItAnswers) {
  Road road;
  ASSERT_TRUE(road.OpenTake());
  road.controller.Post(PostProcessSeekCommand{70});
  ASSERT_TRUE(road.Until([&] { return road.Frame() == 70 && road.Pose().has_value(); }));
  road.ui.Frames(5, road.Drawer());
  const SkeletonPose before = *road.Pose();
  const std::size_t sections = road.SavedEdits().tracks[0].sections.size();
  testing::HeldEditsWrite held(road.take.take);

  const ImVec2 at(std::floor(road.window->View().ToPixel(60.5)), testing::TrackY(road.ui, 0, 0.5f));
  testing::Mouse mouse{road.ui, road.Drawer()};
  mouse.Click(at);
  mouse.Click(at);
  ASSERT_EQ(road.window->Actors()[0].history.Document().tracks[0].sections.size(), sections + 1);
  // Frames keep coming while the write is held, and the player shows the section. None waits for
  // the write: it would end only once the held write let go by itself.
  const testing::UiHarness::DrawFn draw = road.Drawer();
  EXPECT_TRUE(road.ui.FramesUntil(
      draw,
      [&] {
        const auto pose = road.Pose();
        return pose && road.RightHandChange(before, *pose) > 0.05;
      },
      std::chrono::seconds(60)));
  road.ui.Frames(50, draw);
  EXPECT_FALSE(held.LetGoByItself()) << "a frame waited for the held write";
  EXPECT_TRUE(held.Holding()) << "the write did not wait for the folder";
  EXPECT_EQ(road.SavedEdits().tracks[0].sections.size(), sections);

  held.Release();
  EXPECT_TRUE(road.Until([&] { return !road.window->SaveError().empty(); }));
  EXPECT_TRUE(road.Until([&] {
    return road.window->SaveError().empty() &&
           road.SavedEdits().tracks[0].sections.size() == sections + 1;
  }));
  road.controller.Stop();
}

// The edit cannot be saved; the Sequencer's Close asks and "Discard" is answered. The take
// opened again shows its edits as on disk, without the discarded one, and once the file can be
// written nothing of the discarded edit is written.
TEST(SequencerRoad, ADiscardedEditIsNeitherOpenedAgainNorWrittenLater) {
  Road road;
  ASSERT_TRUE(road.OpenTake());
  const fs::path file = TakeEdits::FilePath(road.take.take);
  const std::string on_disk = testing::ReadFile(file);
  testing::RefusedWrites refused(file);
  const EditTrack& track = road.window->Actors()[0].history.Document().tracks[0];
  const std::size_t sections = track.sections.size();
  road.window->AddSection(0, track.id, 60, "open");
  ASSERT_TRUE(road.Until([&] { return road.window->UnsavedTake() == "T001"; }));

  ASSERT_TRUE(road.ui.Click(std::string(kIconXmark.utf8) + "##close", road.Drawer()));
  // The popup takes clicks once it has been laid out.
  road.ui.Frames(3, road.Drawer());
  ASSERT_TRUE(road.unsaved->asking());
  ASSERT_TRUE(road.ui.Click("Discard", road.Drawer()));
  ASSERT_TRUE(road.Until([&] { return !road.Open(); }));
  EXPECT_EQ(road.window->UnsavedTake(), "");

  const std::uint64_t generation = road.controller.Edits()->generation;
  road.controller.Post(road.Request());
  ASSERT_TRUE(road.Until([&] {
    return road.Open() && road.controller.Edits()->generation > generation &&
           road.window->Actors().size() == 1;
  }));
  EXPECT_EQ(road.window->Actors()[0].history.Document().tracks[0].sections.size(), sections);

  refused.Lift();
  road.ui.Frames(static_cast<int>(SaveRetry::kRetrySeconds * 60.0) * 3, road.Drawer());
  EXPECT_EQ(testing::ReadFile(file), on_disk);
  EXPECT_EQ(road.window->UnsavedTake(), "");
  road.controller.Stop();
}

}  // namespace
}  // namespace quorvel
