// The Scene window in a hidden GL context: ImGui frames with the OpenGL3 backend, the window's
// draw data rendered into an offscreen target of the harness's 1280 x 800 screen and read back.
#include "HumanoidSubjects.h"
#include "SceneViews.h"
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
#include "support/SetUpNeeds.h"
#include "support/StudioCamera.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/UiHarnessScreen.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <imgui.h>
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
    ASSERT_TRUE(screen_.Attach(*ui_, kScreenWidth, kScreenHeight));
  }

  void TearDown() override {
    screen_.Detach();
    ui_.reset();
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
    return RgbImage{target.width(), target.height(), target.ReadRgb()};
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
  testing::UiHarnessScreen screen_;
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

// A camera of the viewpoint's own, nothing like the orbit camera's.
ViewpointCamera SideCamera(float aspect) {
  ViewpointCamera camera;
  camera.eye = {6.0f, 0.0f, 1.0f};
  camera.view = LookAtMat4(camera.eye, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f});
  camera.projection = testing::Perspective(30.0f, 480, 320);
  camera.aspect = aspect;
  return camera;
}

struct ViewpointCase {
  std::string label;
  // The viewpoint stops looking through its camera inside its first Drive.
  bool stops_in_drive;
};

void PrintTo(const ViewpointCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowViewpointTest : public SceneWindowTest,
                                 public ::testing::WithParamInterface<ViewpointCase> {};

TEST_P(SceneWindowViewpointTest, InputGoesToTheViewpointWhileItLooksThrough) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("compose.scene");
  auto viewpoint = std::make_shared<TestViewpoint>();
  viewpoint->camera = SideCamera(0.0f);
  window->viewpoint = viewpoint;
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot);
  MouseTo(*window, snapshot, ViewCentre());
  Button(*window, snapshot, ImGuiMouseButton_Left, true);
  viewpoint->stop_in_drive = GetParam().stops_in_drive;
  viewpoint->drives.clear();
  viewpoint->actives.clear();

  // One frame of a 40-unit drag to the right.
  const ImVec2 centre = ViewCentre();
  MouseTo(*window, snapshot, ImVec2(centre.x + 40.0f, centre.y));
  ASSERT_EQ(viewpoint->drives.size(), 1u);
  EXPECT_FLOAT_EQ(viewpoint->drives[0].dx, 40.0f);
  EXPECT_TRUE(viewpoint->drives[0].left);
  EXPECT_TRUE(viewpoint->actives[0]);
  EXPECT_FLOAT_EQ(viewpoint->sizes.back().x, kRegion.x);
  EXPECT_FLOAT_EQ(viewpoint->sizes.back().y, kRegion.y);
  const SceneView& view = views_.back();
  if (GetParam().stops_in_drive) {
    // The orbit camera turned by the same input in the same frame, and the view is its own.
    EXPECT_FLOAT_EQ(orbit_.yaw_deg(), -90.0f + 0.5f * 40.0f);
    EXPECT_NE(view.view, viewpoint->camera.view);
    EXPECT_NE(renderer_.camera.eye, viewpoint->camera.eye);
  } else {
    EXPECT_FLOAT_EQ(orbit_.yaw_deg(), -90.0f);
    EXPECT_EQ(view.view, viewpoint->camera.view);
    EXPECT_EQ(view.projection, viewpoint->camera.projection);
    EXPECT_EQ(renderer_.camera.eye, viewpoint->camera.eye);
  }
}

INSTANTIATE_TEST_SUITE_P(Viewpoints,
                         SceneWindowViewpointTest,
                         ::testing::Values(ViewpointCase{"KeepsLooking", false},
                                           ViewpointCase{"StopsInsideDrive", true}),
                         testing::CaseLabel());

// The mouse over the view with or without the scene hook holding it.
struct MouseCase {
  std::string label;
  // The hook returns true: from the start, or only from the frame the left button goes down.
  bool hook_holds;
  bool hook_after_press;
  bool press;
  float wheel;
  float drag_dx;
  float distance_m;
  float yaw_deg;
};

void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowMouseTest : public SceneWindowTest,
                             public ::testing::WithParamInterface<MouseCase> {};

TEST_P(SceneWindowMouseTest, OrbitCameraFollowsTheMouseUnlessTheHookHoldsIt) {
  const MouseCase& c = GetParam();
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("test.scene");
  bool pressed = false;
  hook_holds_ = [&] { return c.hook_holds && (!c.hook_after_press || pressed); };
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot);
  const ImVec2 centre = ViewCentre();
  MouseTo(*window, snapshot, centre);
  if (c.press) {
    pressed = true;
    Button(*window, snapshot, ImGuiMouseButton_Left, true);
  }
  if (c.wheel != 0.0f) ImGui::GetIO().AddMouseWheelEvent(0.0f, c.wheel);
  MouseTo(*window, snapshot, ImVec2(centre.x + c.drag_dx, centre.y));
  if (c.press) Button(*window, snapshot, ImGuiMouseButton_Left, false);
  Frame(*window, snapshot);
  EXPECT_FLOAT_EQ(orbit_.distance_m(), c.distance_m);
  EXPECT_FLOAT_EQ(orbit_.yaw_deg(), c.yaw_deg);
}

INSTANTIATE_TEST_SUITE_P(
    Mouse,
    SceneWindowMouseTest,
    ::testing::Values(
        MouseCase{"WheelZoomsWithoutAButton", false, false, false, 1.0f, 0.0f, 9.0f, -90.0f},
        MouseCase{
            "WheelDoesNothingWhileTheHookHolds", true, false, false, 1.0f, 0.0f, 10.0f, -90.0f},
        MouseCase{"DragTurns", false, false, true, 0.0f, 40.0f, 10.0f, -70.0f},
        MouseCase{
            "DragDoesNothingWhileTheHookHolds", true, false, true, 0.0f, 40.0f, 10.0f, -90.0f},
        MouseCase{
            "RunningDragContinuesWhileTheHookHolds", true, true, true, 0.0f, 40.0f, 10.0f, -70.0f}),
    testing::CaseLabel());

struct ClickCase {
  std::string label;
  ImGuiMouseButton button;
  // `clicked` of the frames: press, held, release.
  std::vector<bool> clicked;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowClickTest : public SceneWindowTest,
                             public ::testing::WithParamInterface<ClickCase> {};

TEST_P(SceneWindowClickTest, ALeftPressIsClickedForOneFrame) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("test.scene");
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot);
  MouseTo(*window, snapshot, ViewCentre());
  views_.clear();
  Button(*window, snapshot, GetParam().button, true);
  Frame(*window, snapshot);
  Button(*window, snapshot, GetParam().button, false);
  std::vector<bool> clicked;
  for (const SceneView& view : views_) clicked.push_back(view.clicked);
  EXPECT_EQ(clicked, GetParam().clicked);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons,
    SceneWindowClickTest,
    ::testing::Values(ClickCase{"Left", ImGuiMouseButton_Left, {true, false, false}},
                      ClickCase{"Middle", ImGuiMouseButton_Middle, {false, false, false}}),
    testing::CaseLabel());

// A project folder whose camera list holds the studio's four cameras, the second without a
// name, opened by a project controller (its thread is not started: only its published camera
// list is read).
class StudioProject {
 public:
  // The studio's cameras, named `names` in order when given.
  explicit StudioProject(const std::vector<std::string>& names = {}) {
    std::vector<CameraData> cameras = testing::ToCameraData(testing::StudioCameras(4));
    cameras[1].name.clear();
    for (std::size_t i = 0; i < names.size() && i < cameras.size(); ++i) {
      cameras[i].name = names[i];
    }
    SetConfigDir(folder_.path());
    SaveCameraConfigs(CameraConfig{cameras});
    controller_ = std::make_unique<ProjectController>(
        folder_.path(), folder_.path() / "rigs" / "Quor.fbx", UserSettings());
  }

  const ProjectController* controller() const { return controller_.get(); }

 private:
  testing::TempDir folder_;
  std::unique_ptr<ProjectController> controller_;
};

// The studio's four cameras as a frame carries them, and one more behind the orbit camera's
// start eye.
std::vector<CameraData> StudioFrameCameras() {
  std::vector<CameraData> cameras = testing::ToCameraData(testing::StudioCameras(4));
  cameras.push_back(CameraAt("behind", {0.0, -14.0, 2.0}));
  return cameras;
}

// Two rigs in the room and one behind the orbit camera's start eye.
std::vector<ActorRenderView> StudioActors() {
  std::vector<ActorRenderView> actors = {PosedRig("ann", "Ann", {-0.8, 0.2, 0.0}),
                                         PosedRig("bo", "Bo", {0.9, -0.4, 0.0}, 1.1),
                                         PosedRig("cy", "Cy", {0.0, -14.0, 0.0})};
  return actors;
}

// Centres of the joint markers drawn in the last frame: the mean of the marker-coloured
// vertices around each expected point (both circles are regular polygons about the point).
std::optional<Eigen::Vector2d> MarkerCentreNear(const Eigen::Vector2d& expected, float radius) {
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  int count = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col != kMarkerColour) continue;
      const Eigen::Vector2d p(vertex.pos.x, vertex.pos.y);
      if ((p - expected).norm() > 2.0f * radius) continue;
      sum += p;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

int MarkerVertexCount() {
  int count = 0;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    for (const ImDrawVert& vertex : list->VtxBuffer) count += vertex.col == kMarkerColour;
  }
  return count;
}

struct OrbitCase {
  std::string label;
  OrbitCameraController::Input input;
};

void PrintTo(const OrbitCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowOverlayTest : public SceneWindowTest,
                               public ::testing::WithParamInterface<OrbitCase> {};

TEST_P(SceneWindowOverlayTest, OverlaysLandWhereAnIndependentProjectionPutsThem) {
  const StudioProject project;
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("calibration.scene");
  window->project = project.controller();
  window->camera_selection = std::make_shared<CameraSelection>();
  window->joint_marker = std::make_shared<JointMarker>(JointMarker{"LeftHand"});
  orbit_.Update(GetParam().input);
  const auto snapshot = Snapshot(StudioActors(), StudioFrameCameras());
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  const SceneView& view = views_.back();

  // Camera labels hang 14 units below the camera, centred, but moved inside the view where
  // they would pass its edge; the one behind the eye has none.
  const std::vector<testing::UiItem> labels = ui_->FindItems("##label");
  const std::vector<testing::StudioCamera> studio = testing::StudioCameras(4);
  ASSERT_EQ(labels.size(), studio.size());
  for (std::size_t i = 0; i < studio.size(); ++i) {
    const std::optional<Eigen::Vector2d> expected = OrbitScreenPoint(orbit_, view, studio[i].t);
    ASSERT_TRUE(expected) << studio[i].name;
    const ImRect& rect = labels[i].rect;
    const double left =
        std::clamp(expected->x() - 0.5 * rect.GetWidth(),
                   static_cast<double>(view.origin.x),
                   static_cast<double>(view.origin.x + view.size.x - rect.GetWidth()));
    const double top =
        std::clamp(expected->y() + 14.0,
                   static_cast<double>(view.origin.y),
                   static_cast<double>(view.origin.y + view.size.y - rect.GetHeight()));
    EXPECT_NEAR(rect.Min.x, left, 1.0) << studio[i].name;
    EXPECT_NEAR(rect.Min.y, top, 1.0) << studio[i].name;
  }
  EXPECT_FALSE(OrbitScreenPoint(orbit_, view, {0.0, -14.0, 2.0}));

  // A marker on the left hand of each rig in the room, none for the one behind the eye.
  const float radius = 0.45f * ImGui::GetFontSize();
  const std::vector<Eigen::Vector3d> hands = {RestJoint("LeftHand", {-0.8, 0.2, 0.0}),
                                              RestJoint("LeftHand", {0.9, -0.4, 0.0}, 1.1)};
  int near_vertices = 0;
  for (const Eigen::Vector3d& hand : hands) {
    const std::optional<Eigen::Vector2d> expected = OrbitScreenPoint(orbit_, view, hand);
    ASSERT_TRUE(expected);
    const std::optional<Eigen::Vector2d> centre = MarkerCentreNear(*expected, radius);
    ASSERT_TRUE(centre) << "no marker near " << expected->transpose();
    EXPECT_NEAR(centre->x(), expected->x(), 1.0);
    EXPECT_NEAR(centre->y(), expected->y(), 1.0);
  }
  EXPECT_FALSE(OrbitScreenPoint(orbit_, view, RestJoint("LeftHand", {0.0, -14.0, 0.0})));
  // Two markers' worth of vertices and no more.
  const int all = MarkerVertexCount();
  for (const Eigen::Vector3d& hand : hands) {
    const Eigen::Vector2d expected = *OrbitScreenPoint(orbit_, view, hand);
    for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
      for (const ImDrawVert& vertex : list->VtxBuffer) {
        near_vertices +=
            vertex.col == kMarkerColour &&
            (Eigen::Vector2d(vertex.pos.x, vertex.pos.y) - expected).norm() <= 2.0f * radius;
      }
    }
  }
  EXPECT_EQ(near_vertices, all);
  EXPECT_GT(all, 0);
}

OrbitCameraController::Input Turned() {
  OrbitCameraController::Input input;
  input.left = true;
  input.dx = 70.0f;
  input.wheel = 2.0f;
  return input;
}

OrbitCameraController::Input TiltedAndPanned() {
  OrbitCameraController::Input input;
  input.left = true;
  input.ctrl = true;
  input.middle = true;
  input.dx = -150.0f;
  input.dy = 30.0f;
  return input;
}

INSTANTIATE_TEST_SUITE_P(OrbitStates,
                         SceneWindowOverlayTest,
                         ::testing::Values(OrbitCase{"Start", {}},
                                           OrbitCase{"TurnedAndCloser", Turned()},
                                           OrbitCase{"TiltedAndPanned", TiltedAndPanned()}),
                         testing::CaseLabel());

TEST_F(SceneWindowTest, ClickingACameraLabelSelectsThatCamera) {
  const StudioProject project;
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("calibration.scene");
  window->project = project.controller();
  auto selection = std::make_shared<CameraSelection>();
  window->camera_selection = selection;
  const auto snapshot = Snapshot({}, StudioFrameCameras());
  Frame(*window, snapshot);
  const std::vector<testing::UiItem> labels = ui_->FindItems("##label");
  ASSERT_EQ(labels.size(), 4u);
  for (const std::size_t i : {2u, 0u}) {
    MouseTo(*window, snapshot, labels[i].rect.GetCenter());
    Button(*window, snapshot, ImGuiMouseButton_Left, true);
    Button(*window, snapshot, ImGuiMouseButton_Left, false);
    EXPECT_EQ(selection->camera, StudioFrameCameras()[i].id_path);
  }
  // The labels' texts: the project's names, "Camera 2" for the one without a name.
  EXPECT_NE(ui_->DrawnText().find("Camera 2"), std::string::npos) << ui_->DrawnText();
  EXPECT_NE(ui_->DrawnText().find(StudioFrameCameras()[3].name), std::string::npos);
}

TEST_F(SceneWindowTest, LongCameraNamesAreShortenedInsideTheViewWithTheWholeNameAsTooltip) {
  const std::vector<std::string> names = {"Back left on the tall shelf above the door",
                                          "Back right on the tall shelf above the window",
                                          "Front left on the tripod beside the green screen",
                                          "Front right on the tripod beside the green screen"};
  const StudioProject project(names);
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("calibration.scene");
  window->project = project.controller();
  window->camera_selection = std::make_shared<CameraSelection>();
  // Turned so that labels reach the view's edges.
  orbit_.Update(TiltedAndPanned());
  const auto snapshot = Snapshot({}, StudioFrameCameras());
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  EXPECT_TRUE(ui_->CutTexts().empty()) << ::testing::PrintToString(ui_->CutTexts());
  const SceneView& view = views_.back();
  const ImRect shown(view.origin, ImVec2(view.origin.x + view.size.x, view.origin.y + view.size.y));
  const std::vector<testing::UiItem> labels = ui_->FindItems("##label");
  ASSERT_FALSE(labels.empty());
  for (const testing::UiItem& label : labels) EXPECT_TRUE(shown.Contains(label.rect));
  for (const std::string& name : names) {
    EXPECT_EQ(ui_->DrawnText().find(name), std::string::npos) << name;
  }
  // Each label, hovered where no other covers it, names its camera whole.
  ASSERT_EQ(labels.size(), names.size());
  std::size_t hovered = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<ImVec2> free;
    for (const float x : {0.1f, 0.5f, 0.9f}) {
      const ImVec2 at(labels[i].rect.Min.x + x * labels[i].rect.GetWidth(),
                      labels[i].rect.GetCenter().y);
      if (std::none_of(labels.begin(), labels.end(), [&](const testing::UiItem& other) {
            return &other != &labels[i] && other.rect.Contains(at);
          })) {
        free = at;
      }
    }
    if (!free) continue;
    ++hovered;
    MouseTo(*window, snapshot, *free);
    Frame(*window, snapshot);
    EXPECT_NE(ui_->DrawnText().find(names[i]), std::string::npos) << names[i];
  }
  EXPECT_EQ(hovered, labels.size()) << "a label is covered by others all along its middle";
}

struct ToggleCase {
  std::string label;
  Icon icon;
  std::size_t option;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowToggleTest : public SceneWindowTest,
                              public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(SceneWindowToggleTest, ToggleFlipsItsOption) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("capture.scene");
  const auto snapshot = Snapshot({}, {});
  const UiFrame frame = MakeUiFrame(snapshot);
  const auto draw = [&] { Draw(*window, frame, kRegion); };
  ui_->Frame(draw);
  const SceneRenderOptions before = options_;
  ASSERT_TRUE(ui_->Click(GetParam().icon.utf8, draw));
  for (std::size_t i = 0; i < SceneRenderOptions::kCount; ++i) {
    EXPECT_EQ(options_[i], i == GetParam().option ? !before[i] : before[i]) << i;
  }
  ASSERT_TRUE(ui_->Click(GetParam().icon.utf8, draw));
  EXPECT_EQ(options_.toggles, before.toggles);
  // A click on a toggle is not a click on the view.
  for (const SceneView& view : views_) EXPECT_FALSE(view.clicked);
}

INSTANTIATE_TEST_SUITE_P(
    Toggles,
    SceneWindowToggleTest,
    ::testing::Values(
        ToggleCase{"Mesh", kIconPerson, SceneRenderOptions::kMesh},
        ToggleCase{"Skeleton", kIconBone, SceneRenderOptions::kSkeleton},
        ToggleCase{"TwistView", kIconCircleHalfStroke, SceneRenderOptions::kTwistView},
        ToggleCase{"Keyframes", kIconCircleDot, SceneRenderOptions::kKeyframes},
        ToggleCase{"GroundContact", kIconShoePrints, SceneRenderOptions::kGroundContact}),
    testing::CaseLabel());

TEST_F(SceneWindowTest, CameraImagesToggleOpensAndClosesTheLinkedWindow) {
  auto linked = std::make_shared<LinkedWindow>();
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("actor.scene", linked);
  const UiFrame frame = MakeUiFrame(Snapshot({}, {}));
  const auto draw = [&] { Draw(*window, frame, kRegion); };
  ui_->Frame(draw);
  ASSERT_FALSE(linked->IsOpen());
  ASSERT_TRUE(ui_->Click(kIconVideo.utf8, draw));
  EXPECT_TRUE(linked->IsOpen());
  ASSERT_TRUE(ui_->Click(kIconVideo.utf8, draw));
  EXPECT_FALSE(linked->IsOpen());
  EXPECT_EQ(options_.toggles, SceneRenderOptions().toggles);
}

TEST_F(SceneWindowTest, PostProcessToolbarStartsWithMeshAndHasNoCameraLabels) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("post_process.scene");
  Frame(*window, Snapshot(StudioActors(), StudioFrameCameras()));
  std::vector<std::string> buttons;
  for (const testing::UiItem& item : ui_->Items()) {
    if (item.label.find("##") != std::string::npos && item.label != "##scene") {
      buttons.push_back(item.label);
    }
  }
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.front(), std::string(kIconPerson.utf8) + "##Mesh");
  EXPECT_TRUE(ui_->FindItems("##label").empty());
}

TEST_F(SceneWindowTest, LostActorLabelIsMarkedInTheLanguageShown) {
  const testing::TempDir dir;
  SetLanguageFolder(dir.path());
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("capture.scene");
  std::vector<ActorRenderView> actors = StudioActors();
  actors[0].lost = true;
  actors[1].label.clear();
  const auto snapshot = Snapshot(actors, {});
  {
    testing::TranslationRecorder recorder;
    Frame(*window, snapshot);
    testing::WritePseudoLanguage(dir / "qps.json", recorder.Texts());
  }
  const std::string lost_english =
      std::string(kIconTriangleExclamation.utf8) + " Ann · " + std::string("Lost");
  EXPECT_NE(ui_->DrawnText().find(lost_english), std::string::npos) << ui_->DrawnText();
  ASSERT_TRUE(LoadLanguage("qps"));
  Frame(*window, snapshot);
  const std::string text = ui_->DrawnText();
  SetLanguageFolder(dir.path());
  EXPECT_NE(text.find(std::string(kIconTriangleExclamation.utf8) + " Ann · " +
                      testing::PseudoTranslation("Lost")),
            std::string::npos)
      << text;
  // The actor without a label shows nothing; the one behind the eye neither.
  EXPECT_EQ(text.find("Bo"), std::string::npos);
  EXPECT_EQ(text.find("Cy"), std::string::npos);
}

struct LetterboxCase {
  std::string label;
  // Width over height of the looked-through camera's picture.
  float aspect;
};

void PrintTo(const LetterboxCase& c, std::ostream* os) { *os << c.label; }

class SceneWindowLetterboxTest : public SceneWindowTest,
                                 public ::testing::WithParamInterface<LetterboxCase> {};

TEST_P(SceneWindowLetterboxTest, BandsDarkenTheSceneOutsideTheCamerasFrame) {
  const float aspect = GetParam().aspect;
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("compose.scene");
  auto viewpoint = std::make_shared<TestViewpoint>();
  viewpoint->camera = SideCamera(aspect);
  window->viewpoint = viewpoint;
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  const RgbImage screen = Screen();
  const RgbImage scene = SceneImage(*window);
  ASSERT_EQ(scene.width, static_cast<int>(kRegion.x));
  ASSERT_EQ(scene.height, static_cast<int>(kRegion.y));
  const SceneView& view = views_.back();
  ASSERT_EQ(view.origin.x, std::floor(view.origin.x));
  ASSERT_EQ(view.origin.y, std::floor(view.origin.y));

  // The camera's frame, centred: as wide as the view when the view is relatively taller, else
  // as tall.
  const double w = kRegion.x;
  const double h = kRegion.y;
  const double frame_w = h < w / aspect ? aspect * h : w;
  const double frame_h = h < w / aspect ? h : w / aspect;
  const double left = (w - frame_w) / 2.0;
  const double top = (h - frame_h) / 2.0;
  const double right = left + frame_w;
  const double bottom = top + frame_h;
  // Pixels this close to an edge (of the frame, the view or the toggles) are left out.
  constexpr double kMargin = 2.5;
  const auto near = [](double v, double edge) { return std::abs(v - edge) < kMargin; };

  int band_pixels = 0;
  int frame_pixels = 0;
  for (int y = 3; y < scene.height - 3; ++y) {
    for (int x = 3; x < scene.width - 3; ++x) {
      // The toggles and the viewpoint's tool sit in the top-left corner.
      if (x < 300 && y < 40) continue;
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      if (near(cx, left) || near(cx, right) || near(cy, top) || near(cy, bottom)) continue;
      const bool in_frame = cx > left && cx < right && cy > top && cy < bottom;
      const testing::Rgb original = testing::PixelAt(scene, x, y);
      const testing::Rgb shown = testing::PixelAt(
          screen, static_cast<int>(view.origin.x) + x, static_cast<int>(view.origin.y) + y);
      for (int c = 0; c < 3; ++c) {
        const double expected = in_frame ? original[c] : original[c] * (1.0 - 150.0 / 255.0);
        ASSERT_NEAR(shown[c], expected, in_frame ? 1.0 : 2.0)
            << "pixel " << x << ", " << y << (in_frame ? " in the frame" : " in a band");
      }
      ++(in_frame ? frame_pixels : band_pixels);
    }
  }
  EXPECT_GT(frame_pixels, 0);
  if (std::abs(aspect - kRegion.x / kRegion.y) < 1e-6f) {
    EXPECT_EQ(band_pixels, 0);
    // Only the outline: white at 90 of 255 over the view's top row.
    const int x = static_cast<int>(w * 0.75);
    const testing::Rgb original = testing::PixelAt(scene, x, 0);
    const testing::Rgb shown = testing::PixelAt(
        screen, static_cast<int>(view.origin.x) + x, static_cast<int>(view.origin.y));
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(shown[c], original[c] + (255.0 - original[c]) * 90.0 / 255.0, 4.0);
    }
  } else {
    EXPECT_GT(band_pixels, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(Aspects,
                         SceneWindowLetterboxTest,
                         ::testing::Values(LetterboxCase{"Scope", 2.39f},
                                           LetterboxCase{"Square", 1.0f},
                                           LetterboxCase{"Tall", 0.5f},
                                           LetterboxCase{"TheViewsOwn", kRegion.x / kRegion.y}),
                         testing::CaseLabel());

TEST_F(SceneWindowTest, NoLetterboxWithoutAnAspect) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("compose.scene");
  auto viewpoint = std::make_shared<TestViewpoint>();
  viewpoint->camera = SideCamera(0.0f);
  window->viewpoint = viewpoint;
  const auto snapshot = Snapshot({}, {});
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  const RgbImage screen = Screen();
  const RgbImage scene = SceneImage(*window);
  const SceneView& view = views_.back();
  for (const auto& [x, y] : {std::pair{240, 0}, std::pair{400, 100}, std::pair{20, 300}}) {
    EXPECT_EQ(testing::PixelAt(
                  screen, static_cast<int>(view.origin.x) + x, static_cast<int>(view.origin.y) + y),
              testing::PixelAt(scene, x, y))
        << x << ", " << y;
  }
}

class SceneWindowOutlineTest : public SceneWindowTest {
 public:
  // Pixels of the window's scene that the selection outline paints at a framebuffer scale.
  int Outlined(RegionSceneWindow& window,
               const std::shared_ptr<const FrameSnapshot>& snapshot,
               float scale) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
    window.outline_provider = nullptr;
    Frame(window, snapshot);
    const RgbImage plain = SceneImage(window);
    window.outline_provider = [] { return std::vector<std::string>{"ann"}; };
    Frame(window, snapshot);
    const RgbImage outlined = SceneImage(window);
    EXPECT_EQ(outlined.width, static_cast<int>(kRegion.x * scale));
    int painted = 0;
    for (std::size_t i = 0; i + 2 < plain.pixels.size(); i += 3) {
      painted += plain.pixels[i] != outlined.pixels[i] ||
                 plain.pixels[i + 1] != outlined.pixels[i + 1] ||
                 plain.pixels[i + 2] != outlined.pixels[i + 2];
    }
    return painted;
  }
};

TEST_F(SceneWindowOutlineTest, OutlineWidthFollowsTheFramebufferScale) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("compose.scene");
  ActorRenderView actor = PosedRig("ann", "", {0.0, 0.0, 0.0});
  actor.mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(*actor.skeleton, 7));
  const auto snapshot = Snapshot({actor}, {});
  OrbitCameraController::Input closer;
  closer.wheel = 5.0f;
  orbit_.Update(closer);
  // Twice the pixels each way and an outline twice as wide: about four times the painted pixels
  // (a little more, as the finer silhouette is longer); an outline of fixed width paints about
  // twice as many, one of four times the width about eight times.
  const int at_one = Outlined(*window, snapshot, 1.0f);
  const int at_two = Outlined(*window, snapshot, 2.0f);
  ASSERT_GT(at_one, 300);
  EXPECT_GT(at_two, 3.3 * at_one);
  EXPECT_LT(at_two, 6.0 * at_one);
}

// Golden screenshots of whole Scene windows with the UI fonts and the dark theme, compared like
// every offscreen render (support/GoldenImage.h), approved by looking.
class SceneWindowGoldenTest : public SceneWindowTest {
 protected:
  void SetUp() override {
    SceneWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::filesystem::path fonts = QUORVEL_FONTS_DIR;
    QUORVEL_NEED(std::filesystem::exists(fonts / "fa-solid-900.otf"),
                 "the UI fonts are not installed in " << fonts << ": run scripts/setup.sh");
    FontSet::Instance().SetFolder(fonts);
    ASSERT_TRUE(FontSet::Instance().Load());
    ApplyTheme(0);
  }

  // The window as it is on screen: its title bar and its view.
  RgbImage WindowShot() {
    const RgbImage screen = Screen();
    const int x0 = static_cast<int>(kWindowPos.x);
    const int y0 = static_cast<int>(kWindowPos.y);
    const SceneView& view = views_.back();
    const int width = static_cast<int>(view.size.x);
    const int height = static_cast<int>(view.origin.y + view.size.y) - y0;
    RgbImage shot{
        width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
      std::copy_n(&screen.pixels[(static_cast<std::size_t>(y0 + y) * screen.width + x0) * 3],
                  static_cast<std::size_t>(width) * 3,
                  &shot.pixels[static_cast<std::size_t>(y) * width * 3]);
    }
    return shot;
  }
};

// The skinned Blender humanoid in a frame of its clip, with a label.
ActorRenderView LabelledHumanoid(const std::string& id,
                                 const std::string& label,
                                 int frame,
                                 const Eigen::Vector3d& offset) {
  ActorRenderView actor = testing::HumanoidView(id, frame, offset);
  actor.label = label;
  return actor;
}

TEST_F(SceneWindowGoldenTest, CalibrationWindowOverTheStudio) {
  const StudioProject project;
  auto linked = std::make_shared<LinkedWindow>();
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("calibration.scene", linked);
  window->project = project.controller();
  window->camera_selection =
      std::make_shared<CameraSelection>(CameraSelection{StudioFrameCameras()[2].id_path});
  std::vector<ActorRenderView> actors = {LabelledHumanoid("ann", "Ann", 0, {-0.8, 0.2, 0.0}),
                                         LabelledHumanoid("bo", "Bo", 2, {0.9, -0.4, 0.0})};
  actors[1].lost = true;
  const auto snapshot = Snapshot(actors, StudioFrameCameras());
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  EXPECT_TRUE(testing::MatchesGolden("scene-window-calibration", WindowShot()));
}

TEST_F(SceneWindowGoldenTest, ActorWindowMarksTheChosenJoint) {
  auto linked = std::make_shared<LinkedWindow>();
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("actor.scene", linked);
  window->joint_marker = std::make_shared<JointMarker>(JointMarker{"LeftHand"});
  OrbitCameraController::Input closer;
  closer.wheel = 4.0f;
  orbit_.Update(closer);
  options_[SceneRenderOptions::kSkeleton] = true;
  const auto snapshot = Snapshot({PosedRig("ann", "Ann", {0.0, 0.0, 0.0})}, {});
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  EXPECT_TRUE(testing::MatchesGolden("scene-window-joint-marker", WindowShot()));
}

TEST_F(SceneWindowGoldenTest, LetterboxedLookThrough) {
  const std::unique_ptr<RegionSceneWindow> window = MakeWindow("compose.scene");
  auto viewpoint = std::make_shared<TestViewpoint>();
  viewpoint->camera = SideCamera(2.39f);
  window->viewpoint = viewpoint;
  const auto snapshot = Snapshot({LabelledHumanoid("ann", "Ann", 1, {0.0, 0.0, 0.0})}, {});
  Frame(*window, snapshot);
  Frame(*window, snapshot);
  EXPECT_TRUE(testing::MatchesGolden("scene-window-letterbox", WindowShot()));
}

}  // namespace
}  // namespace quorvel
