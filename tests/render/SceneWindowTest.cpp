// The Scene window in a hidden GL context: ImGui frames with the OpenGL3 backend, the window's
// draw data rendered into an offscreen target of the harness's 1280 x 800 screen and read back.
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "core/CameraData.h"
#include "core/Paths.h"
#include "core/UserSettings.h"
#include "project/ProjectController.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderer.h"
#include "render/SceneWindow.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/PseudoLocale.h"
#include "support/StudioCamera.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::RgbImage;
using testing::UiHarness;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// Where the test's Scene windows sit, and the size of their view.
constexpr ImVec2 kWindowPos(40.0f, 30.0f);
constexpr ImVec2 kRegion(480.0f, 320.0f);
// The joint marker's colour in these tests: nothing else on screen has it.
constexpr ImU32 kMarkerColour = IM_COL32(255, 0, 255, 255);

// The per-user folder of this process, away from the real one; fixed at its first use.
void UseTemporaryUserFolder() {
  static const testing::TempDir folder;
  static const bool set = [] {
    ::setenv("APPDATA", folder.path().string().c_str(), 1);
    return true;
  }();
  static_cast<void>(set);
}

// A viewpoint for tests: looks through `camera` while `looking`, records what Drive gets, and
// stops looking inside Drive when asked to.
class TestViewpoint : public SceneViewpoint {
 public:
  std::optional<ViewpointCamera> LookThroughView(ImVec2 size) override {
    sizes.push_back(size);
    if (!looking) return std::nullopt;
    return camera;
  }
  void Drive(const OrbitCameraController::Input& input, bool active) override {
    drives.push_back(input);
    actives.push_back(active);
    if (stop_in_drive) looking = false;
  }
  void RenderToolbar() override { ImGui::Button("Viewpoint tool"); }

  bool looking = true;
  bool stop_in_drive = false;
  ViewpointCamera camera;
  std::vector<ImVec2> sizes;
  std::vector<OrbitCameraController::Input> drives;
  std::vector<bool> actives;
};

// A window standing in for the workspace's camera view.
class LinkedWindow : public UiWindow {
 public:
  LinkedWindow() : UiWindow("test.camera_view", "Camera View", false) {}

 protected:
  void OnRender(const UiFrame&) override {}
};

// Two SyntheticRig actors in their T-pose, their hips moved over the floor by `offsets`.
struct RigActor {
  std::shared_ptr<const Skeleton> skeleton;
  Eigen::Vector3d offset;
};

ActorRenderView PosedRig(const std::string& id,
                         const std::string& label,
                         const Eigen::Vector3d& offset,
                         double height_scale = 1.0) {
  auto skeleton = std::make_shared<const Skeleton>(
      testing::SyntheticRig().Prefix("").Proportions(height_scale).Build());
  ActorRenderView view;
  view.id = id;
  view.label = label;
  view.skeleton = skeleton;
  view.pose = SkeletonPose(*skeleton);
  view.pose.SetLocal(0, view.pose.LocalRotation(0), view.pose.LocalTranslation(0) + offset);
  return view;
}

// Where a rig joint stands: its rest position moved by the actor's offset.
Eigen::Vector3d RestJoint(const std::string& canonical,
                          const Eigen::Vector3d& offset,
                          double height_scale = 1.0) {
  return *testing::SyntheticRig().Prefix("").Proportions(height_scale).RestPosition(canonical) +
         offset;
}

CameraData CameraAt(const std::string& id, const Eigen::Vector3d& position) {
  CameraData camera;
  camera.id_path = id;
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << position.x(), position.y(), position.z());
  return camera;
}

std::shared_ptr<const FrameSnapshot> Snapshot(std::vector<ActorRenderView> actors,
                                              std::vector<CameraData> cameras) {
  return MakeFrameSnapshot(nullptr,
                           std::make_shared<const std::vector<ActorRenderView>>(std::move(actors)),
                           std::make_shared<const std::vector<CameraData>>(std::move(cameras)),
                           nullptr,
                           nullptr);
}

// An independent projection: the orbit camera's state turned into an Eigen look-at and a
// 45-degree perspective of the view's aspect, to the view's screen rectangle. None behind the
// eye.
std::optional<Eigen::Vector2d> OrbitScreenPoint(const OrbitCameraController& orbit,
                                                const SceneView& view,
                                                const Eigen::Vector3d& point) {
  const double yaw = orbit.yaw_deg() * std::numbers::pi / 180.0;
  const double pitch = orbit.pitch_deg() * std::numbers::pi / 180.0;
  const Eigen::Vector3d target(orbit.target()[0], orbit.target()[1], orbit.target()[2]);
  const Eigen::Vector3d eye =
      target + orbit.distance_m() * Eigen::Vector3d(std::cos(pitch) * std::cos(yaw),
                                                    std::cos(pitch) * std::sin(yaw),
                                                    std::sin(pitch));
  const Eigen::Vector3d forward = (target - eye).normalized();
  const Eigen::Vector3d side = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
  const Eigen::Vector3d up = side.cross(forward);
  Eigen::Matrix3d rotation;
  rotation.row(0) = side;
  rotation.row(1) = up;
  rotation.row(2) = -forward;
  const Eigen::Vector3d in_eye = rotation * (point - eye);
  if (in_eye.z() >= 0.0) return std::nullopt;  // on or behind the eye's plane
  const double focal = 1.0 / std::tan(22.5 * std::numbers::pi / 180.0);
  const double aspect = static_cast<double>(view.size.x) / view.size.y;
  const double ndc_x = focal / aspect * in_eye.x() / -in_eye.z();
  const double ndc_y = focal * in_eye.y() / -in_eye.z();
  return Eigen::Vector2d(view.origin.x + (ndc_x + 1.0) * 0.5 * view.size.x,
                         view.origin.y + (1.0 - ndc_y) * 0.5 * view.size.y);
}

// A Scene window whose view is exactly `region`, fractions included: ImGui window sizes are
// whole units of at least the style's minimum, so the view starts that much further in.
class RegionSceneWindow : public SceneWindow {
 public:
  using SceneWindow::SceneWindow;

  ImVec2 region = kRegion;

 protected:
  void OnRender(const UiFrame& frame) override {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + avail.x - region.x, cursor.y + avail.y - region.y));
    SceneWindow::OnRender(frame);
    // A view that returned at once submitted nothing after the cursor moved.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
};

class SceneWindowTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(renderer_.Init());
    ui_ = std::make_unique<UiHarness>();
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_CheckMark] = ImGui::ColorConvertU32ToFloat4(kMarkerColour);
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    backend_ = true;
    // Builds the backend's program and buffers.
    ImGui_ImplOpenGL3_NewFrame();
    ui_->SetRenderer([this](ImDrawData* data) {
      screen_.Bind(kScreenWidth, kScreenHeight);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(data);
      screen_.Resolve();
    });
  }

  void TearDown() override {
    if (backend_) ImGui_ImplOpenGL3_Shutdown();
    ui_.reset();
    screen_.Release();
    renderer_.Shutdown();
    GlTest::TearDown();
  }

  std::unique_ptr<RegionSceneWindow> MakeWindow(const std::string& id,
                                                std::shared_ptr<UiWindow> linked = nullptr) {
    auto window = std::make_unique<RegionSceneWindow>(id, &renderer_, &orbit_, &options_, linked);
    // Every test sees the finished view; a test's own hook comes on top.
    window->scene_hook = [this](const SceneView& view) {
      views_.push_back(view);
      return hook_holds_ ? hook_holds_() : false;
    };
    return window;
  }

  // One frame of the window over a view of `region` screen units.
  void Frame(RegionSceneWindow& window,
             const std::shared_ptr<const FrameSnapshot>& snapshot,
             ImVec2 region = kRegion) {
    const UiFrame frame = MakeUiFrame(snapshot);
    ui_->Frame([&] { Draw(window, frame, region); });
  }

  static void Draw(RegionSceneWindow& window, const UiFrame& frame, ImVec2 region) {
    window.region = region;
    // The window's size is its view, whole and at least 40 units, and its title bar.
    const ImVec2 size(std::max(std::ceil(region.x), 40.0f),
                      std::max(std::ceil(region.y), 40.0f) + ImGui::GetFrameHeight());
    ImGui::SetNextWindowPos(kWindowPos, ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(size, size);
    window.Render(frame);
  }

  // The last frame on screen, top row first.
  RgbImage Screen() { return RgbImage{kScreenWidth, kScreenHeight, screen_.ReadRgb()}; }

  // The window's own rendered scene, top row first.
  static RgbImage SceneImage(const SceneWindow& window) {
    const OffscreenTarget& target = window.target();
    RgbImage image{target.width(), target.height(), {}};
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(target.width()) * target.height() * 3);
    glBindTexture(GL_TEXTURE_2D, target.texture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::size_t stride = static_cast<std::size_t>(target.width()) * 3;
    image.pixels.resize(rows.size());
    for (int y = 0; y < target.height(); ++y) {
      std::copy_n(&rows[(target.height() - 1 - y) * stride], stride, &image.pixels[y * stride]);
    }
    return image;
  }

  // Mouse input through ImGui's event queue, one frame each.
  void MouseTo(RegionSceneWindow& window,
               const std::shared_ptr<const FrameSnapshot>& snapshot,
               ImVec2 p) {
    ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    Frame(window, snapshot);
  }
  void Button(RegionSceneWindow& window,
              const std::shared_ptr<const FrameSnapshot>& snapshot,
              ImGuiMouseButton button,
              bool down) {
    ImGui::GetIO().AddMouseButtonEvent(button, down);
    Frame(window, snapshot);
  }

  // The centre of the view of the last frame.
  ImVec2 ViewCentre() const {
    const SceneView& view = views_.back();
    return ImVec2(view.origin.x + view.size.x * 0.5f, view.origin.y + view.size.y * 0.5f);
  }

  SceneRenderer renderer_;
  OrbitCameraController orbit_{&renderer_.camera, OrbitCameraController::Settings{}};
  SceneRenderOptions options_;
  std::unique_ptr<UiHarness> ui_;
  OffscreenTarget screen_;
  bool backend_ = false;
  std::vector<SceneView> views_;
  std::function<bool()> hook_holds_;
};

// Regions: what a view of each size renders into, after a first frame at 200 x 100.
struct RegionCase {
  std::string label;
  ImVec2 region;
  ImVec2 framebuffer_scale;
  bool renders;
  int target_width;
  int target_height;
  // After a wheel turn over the middle of the view (the window's border clips the last unit).
  float distance_m;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowRegionTest : public SceneWindowTest,
                              public ::testing::WithParamInterface<RegionCase> {};

TEST_P(SceneWindowRegionTest, TargetFollowsTheRegionAtFramebufferResolution) {
  const RegionCase& c = GetParam();
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("test.scene");
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot, ImVec2(200.0f, 100.0f));
  ASSERT_EQ(window->target().width(), 200);
  ASSERT_EQ(window->target().height(), 100);
  ASSERT_EQ(views_.size(), 1u);

  ImGui::GetIO().DisplayFramebufferScale = c.framebuffer_scale;
  // The wheel turns over the view: it zooms only when the view reads its input.
  // The mouse over the middle of the view, which ends at the window's bottom-right corner.
  const float title = views_.back().origin.y - kWindowPos.y;
  const ImVec2 corner(kWindowPos.x + std::max(std::ceil(c.region.x), 40.0f),
                      kWindowPos.y + title + std::max(std::ceil(c.region.y), 40.0f));
  ImGui::GetIO().AddMousePosEvent(corner.x - c.region.x * 0.5f, corner.y - c.region.y * 0.5f);
  // Only a view that reads its input drives the orbit camera, which rewrites the view matrix.
  renderer_.camera.view.fill(7.0f);
  Frame(*window, snapshot, c.region);
  ImGui::GetIO().AddMouseWheelEvent(0.0f, 1.0f);
  Frame(*window, snapshot, c.region);
  Frame(*window, snapshot, c.region);
  EXPECT_EQ(window->target().width(), c.target_width);
  EXPECT_EQ(window->target().height(), c.target_height);
  EXPECT_EQ(views_.size(), c.renders ? 4u : 1u);
  if (c.renders) {
    EXPECT_EQ(renderer_.viewport_width(), c.target_width);
    EXPECT_EQ(renderer_.viewport_height(), c.target_height);
    EXPECT_NEAR(views_.back().size.x, c.region.x, 1e-4f);
    EXPECT_NEAR(views_.back().size.y, c.region.y, 1e-4f);
    EXPECT_NE(renderer_.camera.view[0], 7.0f);
  } else {
    EXPECT_EQ(renderer_.camera.view[0], 7.0f);
  }
  EXPECT_FLOAT_EQ(orbit_.distance_m(), c.distance_m);
}

INSTANTIATE_TEST_SUITE_P(
    Regions,
    SceneWindowRegionTest,
    ::testing::Values(RegionCase{"HalfByHalf", {0.5f, 0.5f}, {1, 1}, false, 200, 100, 10.0f},
                      RegionCase{"NarrowerThanOne", {0.9f, 50.0f}, {1, 1}, false, 200, 100, 10.0f},
                      RegionCase{"OnePointFourWide", {1.4f, 50.0f}, {1, 1}, true, 1, 50, 10.0f},
                      RegionCase{"Ordinary", {321.0f, 123.0f}, {1, 1}, true, 321, 123, 9.0f},
                      RegionCase{"ScaleTwo", {150.0f, 90.0f}, {2, 2}, true, 300, 180, 9.0f}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
