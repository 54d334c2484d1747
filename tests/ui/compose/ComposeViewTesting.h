// The composition view and the video frame side by side, in a hidden GL context: a real project
// and composition controller running their threads, the one compose session, the compose Scene
// window looking through its viewpoint (meshes only) in the windowless harness, and the video
// frame of the same instant rendered the way the render driver renders one (the evaluated
// camera's world matrix without its scale, CameraSceneView, the shared SceneRenderer, an
// offscreen target of the video's size).
#pragma once

#include "app/toolkit/UiFrame.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionController.h"
#include "pipeline/records/FrameSnapshot.h"
#include "project/ProjectController.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "render/SceneWindow.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/compose/ComposeViewpoint.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::testing {

// Where the test's Scene window sits on the harness's screen.
inline constexpr ImVec2 kSceneWindowPos(20.0f, 20.0f);

// A Scene window whose view is exactly `region`: ImGui window sizes are whole units of at least
// the style's minimum, so the view starts that much further in.
class RegionSceneWindow : public SceneWindow {
 public:
  using SceneWindow::SceneWindow;

  ImVec2 region{320.0f, 180.0f};

 protected:
  void OnRender(const UiFrame& frame) override {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + avail.x - region.x, cursor.y + avail.y - region.y));
    SceneWindow::OnRender(frame);
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
};

// The composition's frame inside a view of `width` x `height` pixels: centred, at full height
// in a relatively wider view, else at full width.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

inline PixelRect FrameInView(int width, int height, double aspect) {
  PixelRect rect;
  if (height * aspect < width) {
    rect.height = height;
    rect.width = static_cast<int>(std::lround(height * aspect));
  } else {
    rect.width = width;
    rect.height = static_cast<int>(std::lround(width / aspect));
  }
  rect.left = (width - rect.width) / 2;
  rect.top = (height - rect.height) / 2;
  return rect;
}

inline RgbImage Crop(const RgbImage& image, const PixelRect& rect) {
  RgbImage out{rect.width, rect.height, {}};
  out.pixels.resize(static_cast<std::size_t>(rect.width) * rect.height * 3);
  for (int y = 0; y < rect.height; ++y) {
    const auto* row =
        &image.pixels[((static_cast<std::size_t>(rect.top) + y) * image.width + rect.left) * 3];
    std::copy(row, row + rect.width * 3, &out.pixels[static_cast<std::size_t>(y) * rect.width * 3]);
  }
  return out;
}

// The share of pixels whose three channels are all within `levels` of the other image's.
inline double ShareAlike(const RgbImage& a, const RgbImage& b, int levels) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0.0;
  std::size_t alike = 0;
  const std::size_t count = a.pixels.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    bool close = true;
    for (std::size_t c = 0; c < 3; ++c) {
      close = close && std::abs(int{a.pixels[i * 3 + c]} - int{b.pixels[i * 3 + c]}) <= levels;
    }
    alike += close ? 1 : 0;
  }
  return static_cast<double>(alike) / static_cast<double>(count);
}

class ComposeViewTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(renderer_.Init());
    ui_ = std::make_unique<UiHarness>();
    for (std::size_t t = 0; t < SceneRenderOptions::kCount; ++t) options_[t] = false;
    options_[SceneRenderOptions::kMesh] = true;
  }

  void TearDown() override {
    window_.reset();
    viewpoint_.reset();
    session_.reset();
    controller_.reset();
    if (project_) project_->Stop();
    video_target_.Release();
    ui_.reset();
    renderer_.Shutdown();
    GlTest::TearDown();
  }

  // The project in `folder` (made when missing), its controller and the composition
  // controller running, the session and the Scene window with its viewpoint.
  void StartProject(const std::filesystem::path& folder) {
    project_ = MakeProjectController(folder);
    project_->Start();
    controller_ = std::make_unique<CompositionController>(project_.get());
    controller_->Start();
    session_ = std::make_shared<ComposeSession>(project_.get(), controller_.get());
    viewpoint_ = std::make_shared<ComposeViewpoint>(session_);
    window_ = std::make_unique<RegionSceneWindow>(
        "compose.scene", &renderer_, &orbit_, &options_, nullptr);
    window_->viewpoint = viewpoint_;
  }

  // One frame: the session's update and, when asked, the Scene window over a view of `region`
  // with the composition controller's last snapshot.
  void Draw(std::optional<ImVec2> region = std::nullopt) {
    session_->Update();
    if (!region) return;
    window_->region = *region;
    const ImVec2 size(std::max(std::ceil(region->x), 40.0f),
                      std::max(std::ceil(region->y), 40.0f) + ImGui::GetFrameHeight());
    ImGui::SetNextWindowPos(kSceneWindowPos, ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(size, size);
    window_->Render(MakeUiFrame(controller_->Frame()));
  }
  bool Until(const std::function<bool()>& done) {
    return ui_->FramesUntil([&] { Draw(); }, done, std::chrono::seconds(120));
  }
  // The controller shows the session's current document.
  bool Shown() {
    return Until([&] {
      const auto state = controller_->State();
      return session_->document() && state && state->document == session_->document() &&
             state->pose != nullptr;
    });
  }

  // The Scene window's own rendered scene (top row first) after a few frames over `region`.
  RgbImage View(ImVec2 region) {
    ui_->Frames(3, [&] { Draw(region); });
    const OffscreenTarget& target = window_->target();
    return RgbImage{target.width(), target.height(), target.ReadRgb()};
  }

  // The evaluated frame at `time`, asked of the controller as the render driver asks.
  std::optional<CompositionRenderFrame> EvaluatedFrame(double time) {
    CompositionRenderFramesCommand command;
    command.request_id = ++request_id_;
    command.document = session_->document();
    command.times = {time};
    const std::uint64_t id = command.request_id;
    controller_->Post(std::move(command));
    std::shared_ptr<const CompositionRenderFrames> answer;
    if (!Until([&] {
          answer = controller_->RenderFrames();
          return answer && answer->request_id == id;
        })) {
      return std::nullopt;
    }
    if (answer->frames.size() != 1) return std::nullopt;
    return answer->frames.front();
  }

  // The video frame of `camera` at `time`, `width` x `height`, top row first; empty when the
  // camera was not evaluated.
  RgbImage VideoFrame(const std::string& camera, double time, int width, int height) {
    const auto frame = EvaluatedFrame(time);
    if (!frame || !frame->pose) return {};
    const EntityPose* pose = frame->pose->Find(camera);
    if (pose == nullptr || !pose->camera) return {};
    Eigen::Matrix3d rotation;
    Eigen::Matrix3d scaling;
    Eigen::Affine3d(pose->world).computeRotationScaling(&rotation, &scaling);
    Eigen::Matrix4d unscaled = Eigen::Matrix4d::Identity();
    unscaled.topLeftCorner<3, 3>() = rotation;
    unscaled.topRightCorner<3, 1>() = pose->world.topRightCorner<3, 1>();
    const ViewpointCamera view = CameraSceneView(
        unscaled, *pose->camera, session_->document()->aspect, static_cast<double>(width) / height);
    video_target_.Bind(width, height);
    renderer_.SetViewport(width, height);
    renderer_.camera.view = view.view;
    renderer_.camera.eye = view.eye;
    renderer_.camera.projection = view.projection;
    SceneRenderOptions options;
    for (std::size_t t = 0; t < SceneRenderOptions::kCount; ++t) options[t] = false;
    options[SceneRenderOptions::kMesh] = true;
    const std::vector<ActorRenderView> actors =
        frame->actors ? *frame->actors : std::vector<ActorRenderView>{};
    const auto no_snapshot = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
    renderer_.Render(actors,
                     {},
                     *no_snapshot,
                     &options,
                     "",
                     frame->lights.get(),
                     frame->backdrop.get(),
                     nullptr);
    video_target_.Resolve();
    return RgbImage{width, height, video_target_.ReadRgb()};
  }

  TempDir dir_;
  SceneRenderer renderer_;
  OrbitCameraController orbit_{&renderer_.camera, OrbitCameraController::Settings{}};
  SceneRenderOptions options_;
  std::unique_ptr<UiHarness> ui_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::shared_ptr<ComposeSession> session_;
  std::shared_ptr<ComposeViewpoint> viewpoint_;
  std::unique_ptr<RegionSceneWindow> window_;
  OffscreenTarget video_target_;
  std::uint64_t request_id_ = 1'000'000;
};

}  // namespace quorvel::testing
