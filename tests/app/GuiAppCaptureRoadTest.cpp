// The capture road through the GUI application's own window, frame loop and default capture
// layout: a temporary project with two calibrated studio cameras, a measured profile and one
// capture actor; the capture controller on synthetic cameras serving the studio's pictures of a
// person who stands, through the test networks. Clicks aimed at the items where the docked
// layout put them record a take, stop it, replay it and capture from the replay. The frames at
// mid-take and during the replay are read back from the window and written as PNG files to the
// build tree's test output, for a person to look at.
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "capture/ActorProfileController.h"
#include "compose/editing/CompositionController.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "pipeline/records/ActorLane.h"
#include "support/CaptureProgress.h"
#include "support/CaptureProject.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "ui/capture/CameraViewWindow.h"
#include "ui/capture/CaptureRoadTesting.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::ItemLog;
using testing::RgbImage;

constexpr const char* kCameraViewId = "capture.camera_view";
// The take records the person standing this long: enough for the replay's standing
// calibration.
constexpr double kStandingS = 3.0;

class GuiAppCaptureRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
    setup_ = std::make_unique<CaptureProject>(testing::CaptureProjectOptions{
        .cameras = 2,
        // The person stands where the walk begins for the whole test: it is never let walk.
        .people = {testing::kCaptureRoadPerson},
        .frames = 100,
        .hold_first_frame = true});
    ProjectController& project = setup_->Project();
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
    post_process_ = std::make_unique<PostProcessController>(project, *tasks_);
    actor_profile_ = std::make_unique<ActorProfileController>(project);
    composition_ = std::make_unique<CompositionController>(&project);
    ASSERT_TRUE(gui_.Init(&project,
                          &setup_->Mocap(),
                          post_process_.get(),
                          actor_profile_.get(),
                          composition_.get(),
                          tasks_.get()));
    open_ = true;
    ImGui::GetIO().IniFilename = nullptr;
    // Only this test's pointer and buttons reach ImGui.
    ImGui_ImplGlfw_RestoreCallbacks(gui_.Window());
    driver_ = std::make_unique<testing::GuiAppDriver>(gui_);
    driver_->before_frame = [this] { views_.clear(); };
    driver_->after_frame = [this] { snapshot_ = setup_->Mocap().Frame(); };
  }

  void TearDown() override {
    driver_.reset();
    // The modes stop their controllers; then the controllers go, the capture set-up last.
    if (open_) gui_.Shutdown();
    composition_.reset();
    actor_profile_.reset();
    post_process_.reset();
    tasks_.reset();
    setup_.reset();
  }

  void Frame(RgbImage* shot = nullptr) { driver_->Frame(shot); }
  // Frames until `done` holds after one; false once the capture has not moved (no new frame,
  // state, model or recorded length) for a long while, however long it has taken, or once its
  // frames have kept coming for minutes without `done` (a REC that never starts), failing with
  // the waiting line.
  bool FramesUntil(const std::function<bool()>& done,
                   std::source_location at = std::source_location::current()) {
    return driver_->FramesWhileMoving(
        done,
        [this] { return testing::CaptureProgress(setup_->Mocap()); },
        testing::CaptureWait(testing::ConditionAt(at)));
  }
  // Frames until `done` holds after one, within `max_frames` frames: for what the window does
  // by itself.
  bool FramesUntil(const std::function<bool()>& done, int max_frames) {
    return driver_->FramesUntil(done, max_frames);
  }
  bool Click(const std::string& label) { return driver_->Click(label); }
  // A click on a Transport item, scrolled into view first: at the base window size the
  // Transport's pane lies under the central area only, too narrow for its two-column form and
  // sized for two rows, so its record row starts below the pane's lower edge and a user scrolls
  // to it.
  bool ClickInTransport(const std::string& label) {
    const ImGuiWindow* window = ImGui::FindWindowByName("###capture.transport");
    if (window == nullptr) return false;
    for (int i = 0; i < 100; ++i) {
      const ItemLog::Item* item = driver_->Items().Find(label);
      if (item == nullptr) return false;
      const ImRect visible = window->InnerClipRect;
      if (visible.Contains(item->rect)) return Click(label);
      const ImVec2 at = visible.GetCenter();
      glfwSetCursorPos(gui_.Window(), at.x, at.y);
      ImGui::GetIO().AddMousePosEvent(at.x, at.y);
      ImGui::GetIO().AddMouseWheelEvent(0.0f, item->rect.Min.y < visible.Min.y ? 1.0f : -1.0f);
      Frame();
    }
    return false;
  }
  bool Shows(const std::string& text) const { return driver_->Shows(text); }

  // The frame `shot` written for a person to look at.
  static void Keep(const RgbImage& shot, const std::string& name) {
    const fs::path file = testing::GoldenOutputDir() / name;
    fs::create_directories(file.parent_path());
    testing::WritePng(file, shot);
    std::cout << "written " << file.string() << "\n";
  }

  // Of the pixels of `shot` inside the Camera View's pictures of the frame, the share that is
  // black; -1 when the Camera View showed no camera.
  double BlackInTiles(const RgbImage& shot) const {
    return testing::BlackShare(shot, views_, ImGui::GetIO().DisplayFramebufferScale);
  }

  static std::size_t Colours(const RgbImage& shot) {
    std::set<unsigned> colours;
    for (std::size_t i = 0; i + 2 < shot.pixels.size(); i += 3) {
      colours.insert(shot.pixels[i] | shot.pixels[i + 1] << 8 | shot.pixels[i + 2] << 16);
    }
    return colours.size();
  }

  // The capture frame fetched after the last frame of the application.
  const FrameContext* Shown() const { return snapshot_ ? snapshot_->frame.get() : nullptr; }
  int LaneStatus() const { return testing::FirstLaneStatus(Shown()); }
  std::shared_ptr<const RecordingState> Recording() const { return setup_->Mocap().Recording(); }
  std::optional<TakeInfo> Listed(const std::string& name) const { return setup_->ListedTake(name); }
  CameraViewWindow* CameraView() const {
    for (const auto& window : gui_.capture_workspace()->windows) {
      if (window->Id() == kCameraViewId) return dynamic_cast<CameraViewWindow*>(window.get());
    }
    return nullptr;
  }

  std::unique_ptr<CaptureProject> setup_;
  std::unique_ptr<TaskQueue> tasks_;
  std::unique_ptr<PostProcessController> post_process_;
  std::unique_ptr<ActorProfileController> actor_profile_;
  std::unique_ptr<CompositionController> composition_;
  GuiApp gui_;
  bool open_ = false;
  std::unique_ptr<testing::GuiAppDriver> driver_;
  std::map<std::string, ImageView> views_;
  std::shared_ptr<const FrameSnapshot> snapshot_;
};

TEST_F(GuiAppCaptureRoadTest, RecordsAndReplaysATakeInTheApplicationsWindow) {
  MocapController& mocap = setup_->Mocap();
  const fs::path takes = setup_->TakesFolder();
  const std::string start = IconLabel(kIconPlay, "Start");
  const std::string stop = IconLabel(kIconStop, "Stop");
  const std::string rec = IconWord(kIconCircle, "REC");
  const std::string rec_armed = IconWord(kIconSquare, "REC");

  // Calibrated cameras and a measured actor: the application opens on the capture workspace
  // and its mode starts the capture controller.
  ASSERT_EQ(gui_.active_workspace(), gui_.capture_workspace());
  ASSERT_TRUE(FramesUntil([&] {
    const ItemLog::Item* button = driver_->Items().Find(start);
    return gui_.mode_switch().target() == nullptr &&
           mocap.GetState() == MocapController::kPreview && button != nullptr &&
           (button->flags & ImGuiItemFlags_Disabled) == 0;
  })) << "Start never became possible\n"
      << driver_->DrawnText();

  // The Camera View, closed at first, opens from the Window menu into its place in the layout.
  CameraViewWindow* camera_view = CameraView();
  ASSERT_NE(camera_view, nullptr);
  camera_view->AddOverlay([this](const std::string& camera, const ImageView& view, ImDrawList*) {
    views_[camera] = view;
  });
  ASSERT_TRUE(Click("Window"));
  ASSERT_TRUE(Click("Camera View"));
  ASSERT_TRUE(FramesUntil([&] { return views_.size() == 2; }, 600)) << "no camera shown";
  const ImGuiWindow* shown = ImGui::FindWindowByName("###capture.camera_view");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->DockIsActive) << "the Camera View floats instead of taking its place";

  // REC before Start arms the request.
  ASSERT_TRUE(ClickInTransport(rec));
  ASSERT_TRUE(FramesUntil([&] {
    return Shows("Starts with mocap, once every actor is calibrated");
  })) << driver_->DrawnText();

  // Start: the person's row captures and T001 records, listed in Session while it does.
  ASSERT_TRUE(ClickInTransport(start));
  ASSERT_TRUE(FramesUntil([&] {
    return Shows("Capturing") && LaneStatus() == ActorLane::kPosed && Recording()->recording;
  })) << "lane status "
      << LaneStatus() << "\n"
      << driver_->DrawnText();
  EXPECT_EQ(Recording()->take_name, "T001");
  ASSERT_TRUE(FramesUntil([&] {
    const auto t001 = Listed("T001");
    return t001 && !t001->complete && Shows(std::string(kIconCircle.utf8) + " | T001");
  })) << driver_->DrawnText();

  // Mid-take: the live pictures fill the Camera View's tiles.
  RgbImage mid_take;
  Frame(&mid_take);
  Keep(mid_take, "capture-road-mid-take.png");
  EXPECT_GT(Colours(mid_take), 100u);
  const double live_black = BlackInTiles(mid_take);
  EXPECT_GE(live_black, 0.0) << "the Camera View showed no camera";
  EXPECT_LT(live_black, 0.05) << "the live pictures are not drawn";

  // REC again once the person has stood long enough: T001 is complete with its keypoints.
  ASSERT_TRUE(FramesUntil([&] { return Recording()->duration_s >= kStandingS; }));
  ASSERT_TRUE(ClickInTransport(rec_armed));
  ASSERT_TRUE(FramesUntil([&] {
    const auto t001 = Listed("T001");
    return t001 && t001->complete && t001->has_keypoints2d;
  })) << "T001 did not complete with keypoints";
  EXPECT_TRUE(Shows("Next: T002")) << driver_->DrawnText();

  // Stop, pick T001 in Session, replay it and start: the person captures from its keypoints.
  ASSERT_TRUE(ClickInTransport(stop));
  ASSERT_TRUE(FramesUntil([&] { return mocap.GetState() == MocapController::kPreview; }));
  ASSERT_TRUE(Click("T001"));
  ASSERT_TRUE(FramesUntil(
      [&] { return driver_->Items().Find(IconWord(kIconPlay, "Replay")) != nullptr; }, 600))
      << driver_->DrawnText();
  ASSERT_TRUE(Click(IconWord(kIconPlay, "Replay")));
  ASSERT_TRUE(FramesUntil([&] { return Shows(std::string(kIconKeypoints.utf8) + "  T001"); }))
      << driver_->DrawnText();
  ASSERT_NE(mocap.InputSource(), nullptr);
  EXPECT_EQ(*mocap.InputSource(), (takes / "T001").string());
  ASSERT_TRUE(ClickInTransport(start));
  RgbImage replay;
  ASSERT_TRUE(FramesUntil([&] {
    const FrameContext* frame = Shown();
    if (mocap.GetState() != MocapController::kMocap || frame == nullptr || !frame->images.empty() ||
        LaneStatus() != ActorLane::kPosed || !Shows("Capturing")) {
      return false;
    }
    Frame(&replay);
    return true;
  })) << "the replay never captured\n"
      << driver_->DrawnText();
  Keep(replay, "capture-road-replay.png");
  EXPECT_GT(Colours(replay), 100u);
  // No picture comes with the replayed keypoints: the tiles are black under the detections.
  const double replay_black = BlackInTiles(replay);
  EXPECT_GE(replay_black, 0.8) << "a frozen live picture under the replay";
  ASSERT_TRUE(ClickInTransport(stop));
  ASSERT_TRUE(FramesUntil([&] { return mocap.GetState() == MocapController::kPreview; }));

  std::cout << "black share of the tiles: mid-take " << live_black << ", replay " << replay_black
            << "\n";
}

}  // namespace
}  // namespace quorvel
