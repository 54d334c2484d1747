// The motion path over the composition view: what it draws and how it thins long paths, which
// key or handle the mouse takes, the drags on the floor, upright and under a moved parent, the
// key menu, and the paths whose frame counts are far past any integer.
#include "app/toolkit/Theme.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/DocumentOperations.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/compose/ComposePath.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/SceneToolTesting.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::DrawnShape;
using testing::MakeEntity;
using testing::UiHarness;

constexpr double kPi = 3.14159265358979323846;
const ImU32 kDot = IM_COL32(255, 255, 255, 150);
const ImU32 kWhite = IM_COL32(255, 255, 255, 240);

TransformKey Key(double t, const Eigen::Vector3d& p) {
  TransformKey key;
  key.t = t;
  key.v.t = p;
  return key;
}

// "mover" keyed along the floor in front of the eye: (−1, 0, 0) at 0 s, (0, 1, 0) at 1 s and
// (1, 2, 0) at 2 s (the middle key's automatic handles run along the path); "still" with one
// key.
CompositionDocument Scene() {
  Entity mover = MakeEntity("mover");
  mover.keys.transform = {
      Key(0.0, {-1.0, 0.0, 0.0}), Key(1.0, {0.0, 1.0, 0.0}), Key(2.0, {1.0, 2.0, 0.0})};
  Entity still = MakeEntity("still");
  still.keys.transform = {Key(0.0, {0.0, 1.0, 0.0})};
  CompositionDocument d = testing::MakeComposition({mover, still});
  d.next_id = 3;
  return d;
}

class ComposePathTest : public testing::SceneToolTest {
 protected:
  void SetUp() override { Start(Scene()); }

  void Start(const CompositionDocument& document, const std::string& selected = "mover") {
    Open(document);
    session_->Select(selected);
    Publish();
    ui_.Frames(2, Draw());
  }

  // The view with the path tool; the shapes it drew are kept.
  UiHarness::DrawFn Draw() {
    return View([this](const SceneView& view) {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->Flags = ImDrawListFlags_None;
      const int first_vertex = list->VtxBuffer.Size;
      const int first_index = list->IdxBuffer.Size;
      took_ = path_.Draw(view, enabled_);
      shapes_ = testing::ShapesOf(*list, first_vertex, first_index);
      return took_;
    });
  }

  ImU32 Accent(float alpha) const {
    ImVec4 accent = ActivePalette().accent;
    accent.w = alpha;
    return ImGui::ColorConvertFloat4ToU32(accent);
  }
  // The path's segments: accent lines 2 pixels wide.
  int Segments() const {
    int count = 0;
    for (const DrawnShape& s : shapes_) {
      if (s.line && s.colour == Accent(0.85f) && std::abs(s.thickness - 2.0f) < 0.01f) ++count;
    }
    return count;
  }
  int Dots() const {
    int count = 0;
    for (const DrawnShape& s : shapes_) count += !s.line && s.colour == kDot ? 1 : 0;
    return count;
  }
  // Handle stems: white lines 1.25 pixels wide.
  int Stems() const {
    int count = 0;
    for (const DrawnShape& s : shapes_) {
      if (s.line && s.colour == kWhite && std::abs(s.thickness - 1.25f) < 0.01f) ++count;
    }
    return count;
  }

  const TransformKey& KeyOf(const std::string& id, std::size_t index) {
    return Find(id).keys.transform.at(index);
  }
  std::size_t Steps() const { return session_->history().undo_steps().size(); }
  // Whole pixels: the toolkit floors mouse positions.
  ImVec2 Pixel(const Eigen::Vector3d& p) const {
    const ImVec2 s = Screen(p);
    return ImVec2(std::floor(s.x), std::floor(s.y));
  }

  ComposePath path_{session_};
  bool enabled_ = true;
  bool took_ = false;
  std::vector<DrawnShape> shapes_;
};

TEST_F(ComposePathTest, TwoKeysOrMoreShowAPathSampledOncePerFrame) {
  ui_.Frame(Draw());
  // 0 s to 2 s at 30 fps: 60 segments, a dot at each frame.
  EXPECT_EQ(Segments(), 60);
  EXPECT_EQ(Dots(), 60);
  EXPECT_FALSE(took_);
}

TEST_F(ComposePathTest, OneKeyShowsNoPathAndTakesNoMouse) {
  session_->Select("still");
  ui_.MoveTo(Screen({0.0, 1.0, 0.0}), Draw());
  ui_.Frame(Draw());
  EXPECT_EQ(Segments(), 0);
  EXPECT_TRUE(shapes_.empty());
  EXPECT_FALSE(took_);
}

TEST_F(ComposePathTest, TheLookedThroughCameraShowsNoPath) {
  CompositionDocument d = Scene();
  d.entities[0].camera = CameraComponent();
  Start(d);
  session_->LookThrough("mover");
  ui_.Frame(Draw());
  EXPECT_TRUE(shapes_.empty());
}

struct LengthCase {
  std::string label;
  double fps;
  double span;
  int segments;  // at most
  int dots;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.label; }

class PathLengthTest : public ComposePathTest, public ::testing::WithParamInterface<LengthCase> {};

// Long paths are drawn through every k-th frame's sample (and the last key's), k = n / 1800 + 1,
// with n worked out in doubles: keys an hour apart at 30 fps, and 1e6 s apart at 1e4 fps
// (1e10 frames, far past a 32-bit count).
TEST_P(PathLengthTest, LongPathsAreThinnedToAboutEighteenHundredSamples) {
  const LengthCase& c = GetParam();
  CompositionDocument d = Scene();
  d.fps = c.fps;
  d.entities[0].keys.transform = {Key(0.0, {-1.0, 0.0, 0.0}), Key(c.span, {1.0, 0.0, 0.0})};
  Start(d);
  ui_.Frame(Draw());
  EXPECT_LE(Segments(), c.segments);
  EXPECT_GE(Segments(), c.dots);
  EXPECT_EQ(Dots(), c.dots);
  // The line reaches the last key.
  bool reaches = false;
  const ImVec2 last = testing::LineEnd(Screen({1.0, 0.0, 0.0}));
  for (const DrawnShape& s : shapes_) {
    if (s.line && s.colour == Accent(0.85f) && testing::Distance(s.to, last) < 0.01f) {
      reaches = true;
    }
  }
  EXPECT_TRUE(reaches);
}

const LengthCase kLengthCases[] = {
    {"TwoMinutes", 30.0, 120.0, 1800, 1200},     // 3600 frames: k = 3
    {"AnHour", 30.0, 3600.0, 1801, 1770},        // 108,000 frames: k = 61
    {"TenBillionFrames", 1e4, 1e6, 1801, 1799},  // k = 5,555,556
    {"ZeroRate", 0.0, 2.0, 60, 60},              // taken as 30 fps
};
INSTANTIATE_TEST_SUITE_P(Lengths,
                         PathLengthTest,
                         ::testing::ValuesIn(kLengthCases),
                         testing::CaseLabel());

TEST_F(ComposePathTest, AKeyUnderTheMouseTakesItAndShowsItsTooltip) {
  ui_.MoveTo(Screen({0.0, 1.0, 0.0}), Draw());
  ui_.Frame(Draw());
  EXPECT_TRUE(took_);
  EXPECT_NE(ui_.DrawnText().find("A key: drag along the floor"), std::string::npos);
  // Disabled (the gizmo is in use): drawn, but nothing is hovered.
  enabled_ = false;
  ui_.Frame(Draw());
  EXPECT_FALSE(took_);
  EXPECT_EQ(Segments(), 60);
  EXPECT_EQ(ui_.DrawnText().find("A key: drag along the floor"), std::string::npos);
}

TEST_F(ComposePathTest, TheFirstKeyHasOnlyAnOutHandleAndTheLastOnlyAnIn) {
  CompositionDocument d = Scene();
  d.entities[0].keys.transform[0].ho = Eigen::Vector3d(0.2, 0.0, 0.0);
  d.entities[0].keys.transform[2].hi = Eigen::Vector3d(-0.2, 0.0, 0.0);
  Start(d);
  const struct {
    double time;
    int stems;
  } rows[] = {{0.0, 1}, {1.0, 2}, {2.0, 1}};
  for (const auto& row : rows) {
    session_->selected_path_point = ComposeSession::PathPoint{"mover", row.time, 0};
    ui_.Frame(Draw());
    EXPECT_EQ(Stems(), row.stems) << row.time;
  }
}

// A handle within 8 pixels wins over a key even when the key is nearer.
TEST_F(ComposePathTest, AHandleNearTheMouseWinsOverANearerKey) {
  CompositionDocument d = Scene();
  // An out handle 5 cm above its key: 3.2 pixels on screen.
  d.entities[0].keys.transform[1].ho = Eigen::Vector3d(0.0, 0.0, 0.05);
  Start(d);
  session_->selected_path_point = ComposeSession::PathPoint{"mover", 1.0, 0};
  const auto out = session_->PathPointPosition({"mover", 1.0, 2});
  ASSERT_TRUE(out);
  const ImVec2 handle = Screen(*out);
  const ImVec2 key = Screen({0.0, 1.0, 0.0});
  // A point between them, nearer the key, within 8 pixels of the handle.
  const ImVec2 towards(handle.x - key.x, handle.y - key.y);
  const float length = std::hypot(towards.x, towards.y);
  ASSERT_GT(length, 2.0f);
  ASSERT_LT(length, 8.0f);
  const ImVec2 mouse(key.x + towards.x * 0.45f, key.y + towards.y * 0.45f);
  ui_.PressAt(mouse, Draw());
  ASSERT_TRUE(session_->selected_path_point);
  EXPECT_EQ(session_->selected_path_point->which, 2);
  ui_.Release(Draw());
}

// A floor drag: the key ends at the floor point under the mouse plus the offset it was grabbed
// at, one undo step "Move Key", saved once.
TEST_F(ComposePathTest, AFloorDragEndsUnderTheMousePlusTheGrabOffset) {
  const ImVec2 start = Pixel({0.0, 1.0, 0.0});
  const ImVec2 end(start.x + 37.0f, start.y + 21.0f);
  const SceneView view = pinhole_.View();
  const auto grab = RayHitFloor(MouseRay(view, start).origin, MouseRay(view, start).direction);
  const auto drop = RayHitFloor(MouseRay(view, end).origin, MouseRay(view, end).direction);
  ASSERT_TRUE(grab && drop);
  const std::size_t steps = Steps();
  project_->DrainForTest();
  ui_.PressAt(start, Draw());
  EXPECT_TRUE(path_.drag());
  EXPECT_TRUE(session_->history().gesture());
  ui_.MoveTo(ImVec2(start.x + 10.0f, start.y), Draw());
  ui_.MoveTo(end, Draw());
  EXPECT_TRUE(took_);
  ui_.Release(Draw());
  EXPECT_FALSE(path_.drag());
  EXPECT_FALSE(session_->history().gesture());
  const Eigen::Vector3d expected = *drop + (Eigen::Vector3d(0.0, 1.0, 0.0) - *grab);
  EXPECT_LT((KeyOf("mover", 1).v.t - expected).norm(), 1e-9) << KeyOf("mover", 1).v.t.transpose();
  EXPECT_EQ(Steps(), steps + 1);
  EXPECT_EQ(session_->history().undo_steps().back().label, "Move Key");
  EXPECT_EQ(Saved().size(), 1u);
  session_->Undo();
  EXPECT_EQ(KeyOf("mover", 1).v.t, Eigen::Vector3d(0.0, 1.0, 0.0));
}

// A frame whose ray misses the plane (here it points above the horizon) leaves the key where
// the frame before put it.
TEST_F(ComposePathTest, AFrameWhoseRayMissesThePlaneLeavesTheKeyWhereItWas) {
  const ImVec2 start = Pixel({0.0, 1.0, 0.0});
  ui_.PressAt(start, Draw());
  ui_.MoveTo(ImVec2(start.x + 20.0f, start.y + 10.0f), Draw());
  const Eigen::Vector3d moved = KeyOf("mover", 1).v.t;
  EXPECT_GT((moved - Eigen::Vector3d(0.0, 1.0, 0.0)).norm(), 0.01);
  ui_.MoveTo(ImVec2(start.x, pinhole_.origin.y + 20.0f), Draw());
  EXPECT_EQ(KeyOf("mover", 1).v.t, moved);
  EXPECT_TRUE(path_.drag());
  ui_.Release(Draw());
  EXPECT_EQ(KeyOf("mover", 1).v.t, moved);
}

// A key above the floor moves on the level plane through it.
TEST_F(ComposePathTest, AKeyAboveTheFloorStaysAtItsHeight) {
  CompositionDocument d = Scene();
  d.entities[0].keys.transform[1].v.t = Eigen::Vector3d(1.0, 0.0, 0.4);
  Start(d);
  const ImVec2 start = Pixel({1.0, 0.0, 0.4});
  ui_.PressAt(start, Draw());
  ui_.MoveTo(ImVec2(start.x - 30.0f, start.y + 12.0f), Draw());
  ui_.Release(Draw());
  EXPECT_NEAR(KeyOf("mover", 1).v.t.z(), 0.4, 1e-9);
  EXPECT_GT((KeyOf("mover", 1).v.t - Eigen::Vector3d(1.0, 0.0, 0.4)).norm(), 0.1);
}

// Shift: the plane stands upright facing the view, so the key moves up and down and keeps its
// depth.
TEST_F(ComposePathTest, AShiftDragMovesTheKeyUpAndDown) {
  EXPECT_LT((ViewForward(pinhole_.View()) - Eigen::Vector3d::UnitY()).norm(), 1e-6);
  const ImVec2 start = Pixel({0.0, 1.0, 0.0});
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, true);
  ui_.PressAt(start, Draw());
  // Letting go of Shift during the drag keeps the plane.
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, false);
  ui_.Frame(Draw());
  ui_.MoveTo(ImVec2(start.x, start.y - 40.0f), Draw());
  ui_.Release(Draw());
  const Eigen::Vector3d moved = KeyOf("mover", 1).v.t;
  EXPECT_NEAR(moved.y(), 1.0, 1e-9);
  EXPECT_NEAR(moved.x(), 0.0, 0.01);
  // 40 pixels at 6 m with 320 pixels per unit of depth: 0.75 m up.
  EXPECT_NEAR(moved.z(), 0.75, 0.02);
}

// Looking straight down, the upright plane faces along x.
TEST_F(ComposePathTest, AShiftDragLookingStraightDownUsesThePlaneAcrossX) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  // Looking along −z with +y up on the screen.
  pose.block<3, 3>(0, 0) = Eigen::Matrix3d::Identity();
  pose.block<3, 1>(0, 3) = Eigen::Vector3d(0.0, 0.0, 6.0);
  SceneView view = pinhole_.View();
  const Eigen::Matrix4f view_matrix = pose.inverse().cast<float>();
  std::copy(view_matrix.data(), view_matrix.data() + 16, view.view.begin());
  EXPECT_LT((ViewForward(view) - Eigen::Vector3d(0.0, 0.0, -1.0)).norm(), 1e-6);
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(760, 460));
    ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    took_ = path_.Draw(view, true);
    ImGui::End();
  };
  const ImVec2 key = WorldToScreen(view, {1.0, 2.0, 0.0}).value();
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, true);
  ui_.MoveTo(key, draw);
  ui_.PressAt(key, draw);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, false);
  ASSERT_TRUE(path_.drag());
  EXPECT_EQ(path_.drag()->plane_normal, Eigen::Vector3d::UnitX());
  ui_.Release(draw);
}

// A press on a key whose ray runs along the floor's level plane selects it but starts no drag.
TEST_F(ComposePathTest, APressWithTheRayAlongThePlaneSelectsWithoutADrag) {
  CompositionDocument d = Scene();
  // At the eye's height: the ray to it is level.
  d.entities[0].keys.transform[1].v.t = Eigen::Vector3d(0.0, 0.0, 1.0);
  Start(d);
  pinhole_.eye = Eigen::Vector3d(0.0, -5.0, 1.0);
  ui_.PressAt(Screen({0.0, 0.0, 1.0}), Draw());
  ASSERT_TRUE(session_->selected_path_point);
  EXPECT_EQ(session_->selected_path_point->time, 1.0);
  EXPECT_FALSE(path_.drag());
  EXPECT_FALSE(session_->history().gesture());
  ui_.Release(Draw());
}

// Under a parent turned 90° about z, scaled 2 and moved, the path, its keys and its handles are
// drawn through the parent, and a dragged key is stored in the parent's space.
TEST_F(ComposePathTest, UnderAMovedParentTheKeyIsStoredInTheParentsSpace) {
  CompositionDocument d = Scene();
  Entity parent = MakeEntity("parent");
  parent.transform.t = Eigen::Vector3d(0.5, 1.0, 0.0);
  parent.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 2.0, Eigen::Vector3d::UnitZ()));
  parent.transform.s = Eigen::Vector3d::Constant(2.0);
  d.entities.insert(d.entities.begin(), parent);
  d.entities[1].parent = ParentRef{"parent", ""};
  d.entities[1].keys.transform = {Key(0.0, {0.0, 0.0, 0.0}), Key(1.0, {0.25, 0.25, 0.0})};
  Start(d);
  const Eigen::Matrix4d p = parent.transform.ToMatrix();
  const Eigen::Vector3d world = (p * Eigen::Vector3d(0.25, 0.25, 0.0).homogeneous()).head<3>();
  const ImVec2 start = Pixel(world);
  ui_.PressAt(start, Draw());
  ASSERT_TRUE(path_.drag());
  const ImVec2 end(start.x - 25.0f, start.y + 15.0f);
  ui_.MoveTo(end, Draw());
  ui_.Release(Draw());
  const SceneView view = pinhole_.View();
  const auto grab = RayHitFloor(MouseRay(view, start).origin, MouseRay(view, start).direction);
  const auto drop = RayHitFloor(MouseRay(view, end).origin, MouseRay(view, end).direction);
  const Eigen::Vector3d target = *drop + (world - *grab);
  const Eigen::Vector3d stored = KeyOf("mover", 1).v.t;
  EXPECT_LT(((p * stored.homogeneous()).head<3>() - target).norm(), 1e-9);
  EXPECT_GT((stored - Eigen::Vector3d(0.25, 0.25, 0.0)).norm(), 0.01);
}

// A parent scaled to nothing maps no point back: the drag changes nothing and leaves no step.
TEST_F(ComposePathTest, UnderAParentScaledToNothingADragChangesNothing) {
  CompositionDocument d = Scene();
  Entity parent = MakeEntity("parent");
  parent.transform.s = Eigen::Vector3d(0.0, 1.0, 1.0);
  d.entities.insert(d.entities.begin(), parent);
  d.entities[1].parent = ParentRef{"parent", ""};
  d.entities[1].keys.transform = {Key(0.0, {0.0, 0.0, 0.0}), Key(1.0, {1.0, 0.5, 0.0})};
  Start(d);
  const auto before = session_->document();
  // The key shows at x = 0 (its x scaled to nothing).
  const ImVec2 start = Pixel({0.0, 0.5, 0.0});
  ui_.PressAt(start, Draw());
  ASSERT_TRUE(path_.drag());
  ui_.MoveTo(ImVec2(start.x + 30.0f, start.y + 10.0f), Draw());
  ui_.Release(Draw());
  EXPECT_EQ(session_->document(), before);
  EXPECT_EQ(KeyOf("mover", 1).v.t, Eigen::Vector3d(1.0, 0.5, 0.0));
}

TEST_F(ComposePathTest, DraggingAHandleShapesThePathAsOneMoveHandleStep) {
  session_->selected_path_point = ComposeSession::PathPoint{"mover", 1.0, 0};
  ui_.Frame(Draw());
  const auto out = session_->PathPointPosition({"mover", 1.0, 2});
  ASSERT_TRUE(out);
  const ImVec2 start = Pixel(*out);
  ui_.PressAt(start, Draw());
  ASSERT_TRUE(path_.drag());
  EXPECT_EQ(path_.drag()->point.which, 2);
  ui_.MoveTo(ImVec2(start.x + 20.0f, start.y - 20.0f), Draw());
  ui_.Release(Draw());
  EXPECT_TRUE(KeyOf("mover", 1).ho);
  EXPECT_EQ(KeyOf("mover", 1).v.t, Eigen::Vector3d(0.0, 1.0, 0.0));
  EXPECT_EQ(session_->history().undo_steps().back().label, "Move Handle");
}

TEST_F(ComposePathTest, ADoubleClickOnAKeyGoesToIt) {
  controller_.DrainForTest();
  ui_.DoubleClickAt(Pixel({0.0, 1.0, 0.0}), Draw());
  const auto seeks = testing::TakePosted<CompositionSeekCommand>(controller_);
  ASSERT_FALSE(seeks.empty());
  EXPECT_EQ(seeks.back().time, 1.0);
}

TEST_F(ComposePathTest, TheKeyMenuGoesToTheKeyAndResetsItsHandles) {
  CompositionDocument d = Scene();
  d.entities[0].keys.transform[1].hi = Eigen::Vector3d(-0.3, 0.0, 0.0);
  d.entities[0].keys.transform[1].ho = Eigen::Vector3d(0.3, 0.0, 0.0);
  Start(d);
  ui_.ClickAt(Pixel({0.0, 1.0, 0.0}), Draw(), ImGuiMouseButton_Right);
  ASSERT_TRUE(path_.menu_point());
  EXPECT_EQ(path_.menu_point()->time, 1.0);
  ui_.Frame(Draw());
  controller_.DrainForTest();
  ASSERT_TRUE(ui_.Click("\uF051  Go to Key", Draw()));
  const auto seeks = testing::TakePosted<CompositionSeekCommand>(controller_);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].time, 1.0);
  ui_.ClickAt(Pixel({0.0, 1.0, 0.0}), Draw(), ImGuiMouseButton_Right);
  ui_.Frame(Draw());
  ASSERT_TRUE(ui_.Click("\uF0E2  Auto Handles", Draw()));
  EXPECT_FALSE(KeyOf("mover", 1).hi);
  EXPECT_FALSE(KeyOf("mover", 1).ho);
  EXPECT_EQ(session_->history().undo_steps().back().label, "Auto Handles");
}

// Selecting another entity while a key is dragged ends the drag as one step.
TEST_F(ComposePathTest, LosingThePathDuringADragEndsTheGesture) {
  const ImVec2 start = Pixel({0.0, 1.0, 0.0});
  ui_.PressAt(start, Draw());
  ui_.MoveTo(ImVec2(start.x + 20.0f, start.y), Draw());
  ASSERT_TRUE(session_->history().gesture());
  session_->Select("still");
  ui_.Frame(Draw());
  EXPECT_FALSE(path_.drag());
  EXPECT_FALSE(session_->history().gesture());
  ui_.Release(Draw());
  EXPECT_EQ(session_->history().undo_steps().back().label, "Move Key");
}

TEST(RayPlaneHitTest, ParallelRaysAndPlanesBehindTheEyeMeetNothing) {
  const testing::PinholeView pinhole;
  const SceneView view = pinhole.View();
  const ImVec2 centre(pinhole.origin.x + pinhole.size.x / 2, pinhole.origin.y + pinhole.size.y / 2);
  // The ray through the centre runs along +y from the eye.
  const auto ahead = RayPlaneHit(view, centre, {0.0, 3.0, 0.0}, {0.0, 1.0, 0.0});
  ASSERT_TRUE(ahead);
  EXPECT_LT((*ahead - Eigen::Vector3d(0.0, 3.0, 1.0)).norm(), 1e-6);
  EXPECT_FALSE(RayPlaneHit(view, centre, {0.0, -9.0, 0.0}, {0.0, 1.0, 0.0}));
  EXPECT_FALSE(RayPlaneHit(view, centre, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}));
}

}  // namespace
}  // namespace quorvel
