// The transform gizmo with the real ImGuizmo under a synthetic mouse: a drag of an axis moves
// the selection as far as the mouse ray says, along the world's or the entity's own axes, as one
// step; Alt duplicates first; the keys choose the operation except while typing; the looked-
// through camera has no handles; a selected path point has a handle of its own; a singular
// parent leaves everything as it was.
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/compose/ComposeGizmo.h"
#include "ui/compose/ComposeWindowTesting.h"
#include "ui/compose/SceneViewTesting.h"

#include <Eigen/Geometry>
#include <ImGuizmo.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;
using testing::PinholeView;

class ComposeGizmoTest : public testing::ComposeWindowTest {
 protected:
  void SetUp() override {
    draw_ = [this] {
      ImGuizmo::BeginFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 800));
      ImGui::Begin("view",
                   nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      over_ = gizmo_.Draw(pinhole_.View());
      // A text field far from the handles, to type into.
      ImGui::SetCursorScreenPos(ImVec2(900, 700));
      ImGui::SetNextItemWidth(200);
      ImGui::InputText("##typing", typed_, sizeof(typed_));
      ImGui::End();
    };
  }

  // Opens the scene with `selected` picked, at the playhead 0.
  void OpenPicked(CompositionDocument document, const std::string& selected) {
    Open(std::move(document));
    SetPlayhead(0.0);
    session_->Select(selected);
    ui_.Frame(draw_);
  }

  // The screen point on the handle of `axis` (a world direction) standing at `at`.
  std::optional<ImVec2> HandleOf(const Eigen::Vector3d& at, const Eigen::Vector3d& axis) {
    return testing::FindHandle(
        ui_, draw_, pinhole_.Pinhole(at), pinhole_.Pinhole(at + 0.01 * axis), [this] {
          return over_;
        });
  }

  // Where the mouse ray through `pixel` passes nearest the line through `at` along `axis`,
  // by the pinhole's similar triangles.
  Eigen::Vector3d NearestOnAxis(ImVec2 pixel,
                                const Eigen::Vector3d& at,
                                const Eigen::Vector3d& axis) {
    const double ppu = pinhole_.size.x / 2.0 / pinhole_.half_fov_tangent;
    const double cx = pinhole_.origin.x + pinhole_.size.x / 2.0;
    const double cy = pinhole_.origin.y + pinhole_.size.y / 2.0;
    const Eigen::Vector3d d =
        Eigen::Vector3d((pixel.x - cx) / ppu, 1.0, -(pixel.y - cy) / ppu).normalized();
    const Eigen::Vector3d u = axis.normalized();
    const Eigen::Vector3d w0 = at - pinhole_.eye;
    const double b = u.dot(d);
    const double s = (b * w0.dot(d) - w0.dot(u)) / (1.0 - b * b);
    return at + s * u;
  }

  // Drags from `from` by `delta` pixels; the world move the ray computation expects.
  Eigen::Vector3d DragAxis(ImVec2 from,
                           ImVec2 delta,
                           const Eigen::Vector3d& at,
                           const Eigen::Vector3d& axis) {
    ui_.DragAt(from, delta, draw_);
    ui_.Frame(draw_);
    return NearestOnAxis(ImVec2(from.x + delta.x, from.y + delta.y), at, axis) -
           NearestOnAxis(from, at, axis);
  }

  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const auto& step : session_->history().undo_steps()) labels.push_back(step.label);
    return labels;
  }

  PinholeView pinhole_;
  ComposeGizmo gizmo_{session_};
  bool over_ = false;
  char typed_[64] = "";
  testing::UiHarness::DrawFn draw_;
};

TEST_F(ComposeGizmoTest, ADragAlongXMovesAsFarAsTheRayToTheAxis) {
  const Eigen::Vector3d at(0.3, 0.0, 1.0);
  OpenPicked(testing::MakeComposition({testing::MakeBox("box", at)}), "box");
  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  const Eigen::Vector3d expected = DragAxis(*handle, ImVec2(100, 0), at, Eigen::Vector3d::UnitX());
  EXPECT_GT(expected.x(), 1.0);
  const Eigen::Vector3d moved = Find("box").transform.t - at;
  EXPECT_LT((moved - expected).norm(), 1e-3) << moved.transpose() << " / " << expected.transpose();
  EXPECT_EQ(Labels(), std::vector<std::string>{"Move"});
  EXPECT_FALSE(gizmo_.dragging());
  EXPECT_FALSE(session_->history().gesture());
}

TEST_F(ComposeGizmoTest, LocalAxesFollowTheEntityWorldAxesTheWorld) {
  // Turned 30° about the viewing direction: its own X leans on the screen.
  Entity box = testing::MakeBox("box", Eigen::Vector3d(0.0, 0.0, 1.0));
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(0.5236, Eigen::Vector3d::UnitY()).toRotationMatrix();
  box.transform.r = Eigen::Quaterniond(turn);
  OpenPicked(testing::MakeComposition({box}), "box");
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "world");
    if (gizmo_.local_axes() != local) {
      ASSERT_TRUE(ui_.Click(std::string(kIconGlobe.utf8) + "##gizmo_axes", draw_));
      ui_.Frame(draw_);
    }
    ASSERT_EQ(gizmo_.local_axes(), local);
    const Eigen::Vector3d at = Find("box").transform.t;
    const Eigen::Vector3d axis = local ? Eigen::Vector3d(turn.col(0)) : Eigen::Vector3d::UnitX();
    const auto handle = HandleOf(at, axis);
    ASSERT_TRUE(handle.has_value());
    // Along the axis on screen, so that the mouse stays on it.
    const ImVec2 o = pinhole_.Pinhole(at);
    const ImVec2 tip = pinhole_.Pinhole(at + 0.1 * axis);
    const float length = std::hypot(tip.x - o.x, tip.y - o.y);
    const ImVec2 delta(60.0f * (tip.x - o.x) / length, 60.0f * (tip.y - o.y) / length);
    const Eigen::Vector3d expected = DragAxis(*handle, delta, at, axis);
    const Eigen::Vector3d moved = Find("box").transform.t - at;
    EXPECT_LT((moved - expected).norm(), 1e-3) << moved.transpose();
    EXPECT_LT(moved.cross(axis).norm(), 1e-3 * moved.norm());
  }
}

// A drag of a handle there and back moves nothing: no step that changes nothing is kept, so one
// Ctrl+Z takes back the drag before it and one Ctrl+Shift+Z brings it back.
TEST_F(ComposeGizmoTest, ADragThereAndBackLeavesNoStep) {
  const Eigen::Vector3d at(0.3, 0.0, 1.0);
  OpenPicked(testing::MakeComposition({testing::MakeBox("box", at)}), "box");
  const std::shared_ptr<const CompositionDocument> opened = session_->document();
  auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  DragAxis(*handle, ImVec2(100, 0), at, Eigen::Vector3d::UnitX());
  const std::shared_ptr<const CompositionDocument> moved = session_->document();
  ASSERT_NE(Find("box").transform.t, at);

  const Eigen::Vector3d there = Find("box").transform.t;
  handle = HandleOf(there, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  ui_.PressAt(*handle, draw_);
  for (const float x : {20.0f, 60.0f, 120.0f, 60.0f, 0.0f}) {
    ui_.HoverAt(ImVec2(handle->x + x, handle->y), draw_);
  }
  ui_.Release(draw_);
  ui_.Frame(draw_);
  EXPECT_FALSE(session_->history().gesture());
  EXPECT_EQ(Labels(), std::vector<std::string>{"Move"});
  EXPECT_EQ(session_->document(), moved);

  ui_.HoverAt(ImVec2(600, 300), draw_);
  ui_.PressKey(ImGuiKey_Z, draw_, ImGuiMod_Ctrl);
  EXPECT_EQ(session_->document(), opened);
  ui_.PressKey(ImGuiKey_Z, draw_, ImGuiMod_Ctrl | ImGuiMod_Shift);
  EXPECT_EQ(session_->document(), moved);
}

// Five kilometres from the origin, where the position's floats are coarse, a drag of a few
// pixels along the ring about the viewing axis turns the box by a degree or two: one step.
TEST_F(ComposeGizmoTest, ASmallTurnFarFromTheOriginIsKept) {
  pinhole_.eye = Eigen::Vector3d(5000.0, -5.0, 1.0);
  const Eigen::Vector3d at(5000.0, 0.0, 1.0);
  OpenPicked(testing::MakeComposition({testing::MakeBox("box", at)}), "box");
  ASSERT_TRUE(ui_.Click(std::string(kIconRotateRight.utf8) + "##gizmo_rotate", draw_));
  ui_.Frame(draw_);
  ASSERT_EQ(gizmo_.operation(), GizmoOperation::kRotate);
  // Up and to the right of the box, where only the ring facing the eye lies.
  const ImVec2 centre = pinhole_.Pinhole(at);
  const auto handle = testing::FindHandle(
      ui_, draw_, centre, ImVec2(centre.x + 1.0f, centre.y - 1.0f), [this] { return over_; });
  ASSERT_TRUE(handle.has_value());
  const float radius = std::hypot(handle->x - centre.x, handle->y - centre.y);
  // Along the ring: 3 px at its radius.
  const ImVec2 along(3.0f * (centre.y - handle->y) / radius,
                     3.0f * (handle->x - centre.x) / radius);
  ui_.DragAt(*handle, along, draw_);
  ui_.Frame(draw_);

  EXPECT_EQ(Labels(), std::vector<std::string>{"Rotate"});
  const Entity& box = Find("box");
  const double turned_deg =
      Eigen::AngleAxisd(box.transform.r).angle() * 180.0 / 3.14159265358979323846;
  EXPECT_GT(turned_deg, 0.5);
  EXPECT_LT(turned_deg, 10.0);
  EXPECT_LT((box.transform.t - at).norm(), 0.01) << box.transform.t.transpose();
}

// A keyed box moved with auto-key off shows its change as not keyed; a drag that ends where it
// began changes nothing, so it shows what it showed before the drag: its keys, or the change
// not keyed from before.
struct KeyedCase {
  std::string label;
  bool changed_before;
};

void PrintTo(const KeyedCase& c, std::ostream* os) { *os << c.label; }

class ComposeGizmoKeyedTest : public ComposeGizmoTest,
                              public ::testing::WithParamInterface<KeyedCase> {};

TEST_P(ComposeGizmoKeyedTest, ADragBackToTheStartKeepsTheKeyState) {
  const bool changed_before = GetParam().changed_before;
  const Eigen::Vector3d keyed(0.3, 0.0, 1.0);
  Entity box = testing::MakeBox("box", keyed);
  box.keys.transform = {TransformKey{0.0, box.transform}};
  OpenPicked(testing::MakeComposition({box}), "box");
  Eigen::Vector3d at = keyed;
  if (changed_before) {
    Transform moved = box.transform;
    moved.t = at = Eigen::Vector3d(0.0, 0.0, 1.2);
    session_->SetTransform("Move", "box", moved);
    ui_.Frame(draw_);
  }
  ASSERT_EQ(session_->HasOverride("box"), changed_before);
  const Transform shown = session_->LocalTransform(Find("box"));

  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  ui_.PressAt(*handle, draw_);
  for (const float x : {20.0f, 60.0f}) ui_.HoverAt(ImVec2(handle->x + x, handle->y), draw_);
  ASSERT_TRUE(gizmo_.dragging());
  EXPECT_TRUE(session_->HasOverride("box")) << "moved during the drag";
  EXPECT_NE(session_->LocalTransform(Find("box")), shown);
  for (const float x : {20.0f, 0.0f}) ui_.HoverAt(ImVec2(handle->x + x, handle->y), draw_);
  ui_.Release(draw_);
  ui_.Frame(draw_);
  EXPECT_FALSE(gizmo_.dragging());
  EXPECT_EQ(session_->HasOverride("box"), changed_before);
  EXPECT_EQ(session_->LocalTransform(Find("box")), shown);
  EXPECT_TRUE(Labels().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         ComposeGizmoKeyedTest,
                         ::testing::Values(KeyedCase{"AsKeyed", false},
                                           KeyedCase{"ChangedNotKeyedBefore", true}),
                         testing::CaseLabel());

TEST_F(ComposeGizmoTest, AnAltDragDuplicatesOnceAndMovesTheCopy) {
  const Eigen::Vector3d at(0.0, 0.0, 1.0);
  OpenPicked(testing::MakeComposition({testing::MakeBox("box", at)}), "box");
  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Alt, true);
  const Eigen::Vector3d expected = DragAxis(*handle, ImVec2(80, 0), at, Eigen::Vector3d::UnitX());
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Alt, false);
  ui_.Frame(draw_);
  const auto& entities = session_->document()->entities;
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(Find("box").transform.t, at);
  EXPECT_LT((entities[1].transform.t - at - expected).norm(), 1e-3);
  EXPECT_EQ(session_->selection(), std::vector<std::string>{entities[1].id});
  EXPECT_EQ(Labels(), std::vector<std::string>{"Duplicate"});
}

TEST_F(ComposeGizmoTest, KeysChooseTheOperationExceptWhileTyping) {
  Entity character = testing::MakeBox("hero", Eigen::Vector3d(1, 0, 1));
  character.prop.reset();
  character.character = CharacterComponent();
  Entity aiming = testing::MakeBox("aimer", Eigen::Vector3d(-1, 0, 1));
  aiming.aim = AimComponent();
  OpenPicked(testing::MakeComposition(
                 {testing::MakeBox("box", Eigen::Vector3d(0, 0, 1)), character, aiming}),
             "box");
  ui_.HoverAt(ImVec2(600, 300), draw_);
  ui_.PressKey(ImGuiKey_R, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kScale);
  ui_.PressKey(ImGuiKey_E, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kRotate);
  ui_.PressKey(ImGuiKey_W, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kMove);

  // Typing: the letters go to the field.
  ui_.ClickAt(ImVec2(950, 710), draw_);
  ui_.PressKey(ImGuiKey_R, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kMove);
  ImGui::GetIO().AddInputCharactersUTF8("r");
  ui_.Frame(draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kMove);
  ui_.PressKey(ImGuiKey_Escape, draw_);

  // One character keeps its size; an aiming entity does not turn.
  session_->Select("hero");
  ui_.HoverAt(ImVec2(600, 300), draw_);
  ui_.PressKey(ImGuiKey_R, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kMove);
  EXPECT_TRUE(ui_.IsDisabled(std::string(kIconExpand.utf8) + "##gizmo_scale"));
  session_->Select("aimer");
  ui_.PressKey(ImGuiKey_E, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kMove);
  EXPECT_TRUE(ui_.IsDisabled(std::string(kIconRotateRight.utf8) + "##gizmo_rotate"));
  // With a prop also picked, a character may be scaled (it only moves).
  session_->SetSelection({"box", "hero"});
  ui_.PressKey(ImGuiKey_R, draw_);
  EXPECT_EQ(gizmo_.operation(), GizmoOperation::kScale);
}

TEST_F(ComposeGizmoTest, TheLookedThroughCameraHasNoHandles) {
  Entity cam = MakeEntity("cam");
  cam.camera = CameraComponent();
  cam.transform.t = Eigen::Vector3d(0, 0, 1);
  OpenPicked(testing::MakeComposition({cam}), "cam");
  ASSERT_NE(ui_.FindItem(std::string(kIconArrowsUpDownLeftRight.utf8) + "##gizmo_move"), nullptr);
  session_->LookThrough("cam");
  ui_.HoverAt(pinhole_.Pinhole(Eigen::Vector3d(0.2, 0, 1)), draw_);
  EXPECT_FALSE(over_);
  EXPECT_EQ(ui_.FindItem(std::string(kIconArrowsUpDownLeftRight.utf8) + "##gizmo_move"), nullptr);
}

TEST_F(ComposeGizmoTest, ASelectedPathPointHasAWorldMoveHandleOfItsOwn) {
  // Hanging from a parent moved by (0, 0, 0.5): the key is stored in the parent's space.
  Entity parent = MakeEntity("p");
  parent.transform.t = Eigen::Vector3d(0, 0, 0.5);
  Entity box = testing::MakeBox("box", Eigen::Vector3d::Zero(), "p");
  box.keys.transform = {TransformKey{0.0, box.transform}, TransformKey{1.0, box.transform}};
  box.keys.transform[1].v.t = Eigen::Vector3d(0.0, 0.0, 1.0);
  OpenPicked(testing::MakeComposition({parent, box}), "box");
  session_->selected_path_point = ComposeSession::PathPoint{"box", 1.0, 0};
  ui_.Frame(draw_);
  EXPECT_EQ(ui_.FindItem(std::string(kIconArrowsUpDownLeftRight.utf8) + "##gizmo_move"), nullptr);
  const Eigen::Vector3d at(0.0, 0.0, 1.5);
  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  const Eigen::Vector3d expected = DragAxis(*handle, ImVec2(50, 0), at, Eigen::Vector3d::UnitX());
  const auto& keys = Find("box").keys.transform;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_LT((keys[1].v.t - Eigen::Vector3d(0, 0, 1) - expected).norm(), 1e-3);
  EXPECT_EQ(keys[0].v.t, Eigen::Vector3d::Zero());
  EXPECT_EQ(Labels(), std::vector<std::string>{"Move Key"});
}

TEST_F(ComposeGizmoTest, AZeroScaleParentLeavesEverythingAsItWas) {
  Entity parent = MakeEntity("p");
  parent.transform.s = Eigen::Vector3d(1.0, 0.0, 1.0);
  Entity box = testing::MakeBox("box", Eigen::Vector3d(0.0, 0.0, 1.0), "p");
  const CompositionDocument scene = testing::MakeComposition({parent, box});
  OpenPicked(scene, "box");
  const auto opened = session_->document();
  const Eigen::Vector3d at(0.0, 0.0, 1.0);
  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  DragAxis(*handle, ImVec2(60, 0), at, Eigen::Vector3d::UnitX());
  EXPECT_EQ(*session_->document(), *opened);
  EXPECT_TRUE(Labels().empty());
  EXPECT_TRUE(Saved().empty());
}

TEST_F(ComposeGizmoTest, AnEntityBeyondFloatRangeHasNoHandles) {
  OpenPicked(testing::MakeComposition({testing::MakeBox("far", Eigen::Vector3d(1e39, 0.0, 1.0))}),
             "far");
  const auto opened = session_->document();
  ui_.HoverAt(pinhole_.Pinhole(Eigen::Vector3d(0.2, 0, 1)), draw_);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  ui_.Frame(draw_);
  ui_.MoveTo(ImVec2(500, 300), draw_);
  ui_.Release(draw_);
  EXPECT_FALSE(over_);
  EXPECT_FALSE(gizmo_.dragging());
  EXPECT_EQ(session_->document(), opened);
}

TEST_F(ComposeGizmoTest, APickedChildFollowsItsPickedParent) {
  Entity child = testing::MakeBox("child", Eigen::Vector3d(0.5, 0.0, 0.0), "box");
  OpenPicked(testing::MakeComposition({testing::MakeBox("box", Eigen::Vector3d(0, 0, 1)), child}),
             "child");
  session_->SetSelection({"child", "box"});
  EXPECT_EQ(gizmo_.SelectedRoots(), std::vector<std::string>{"box"});
  const Eigen::Vector3d at(0, 0, 1);
  const auto handle = HandleOf(at, Eigen::Vector3d::UnitX());
  ASSERT_TRUE(handle.has_value());
  const Eigen::Vector3d expected = DragAxis(*handle, ImVec2(40, 0), at, Eigen::Vector3d::UnitX());
  EXPECT_LT((Find("box").transform.t - at - expected).norm(), 1e-3);
  EXPECT_EQ(Find("child").transform.t, Eigen::Vector3d(0.5, 0.0, 0.0));
}

TEST_F(ComposeGizmoTest, ThePivotOfSeveralIsTheMiddleOfTheirBox) {
  Entity turned = testing::MakeBox("c", Eigen::Vector3d(4, 2, 0));
  turned.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()));
  turned.transform.s = Eigen::Vector3d(2, 2, 2);
  OpenPicked(testing::MakeComposition({testing::MakeBox("a", Eigen::Vector3d(0, 0, 0)),
                                       testing::MakeBox("b", Eigen::Vector3d(1, 0, 0)),
                                       turned}),
             "a");
  const std::string pivot_button = std::string(kIconObjectGroup.utf8) + "##gizmo_pivot";
  // One picked: the pivot choice has nothing to choose.
  EXPECT_TRUE(ui_.IsDisabled(pivot_button));
  session_->SetSelection({"a", "b", "c"});
  ui_.Frame(draw_);
  const Entity& primary = Find("c");
  const std::vector<std::string> roots = gizmo_.SelectedRoots();
  // About the last picked's origin, its scale included.
  EXPECT_TRUE(gizmo_.PivotMatrix(primary, roots).isApprox(turned.transform.ToMatrix()));
  ASSERT_TRUE(ui_.Click(pivot_button, draw_));
  EXPECT_TRUE(gizmo_.pivot_at_middle());
  // The box around (0, 0, 0), (1, 0, 0) and (4, 2, 0) has its middle at (2, 1, 0), not at their
  // mean; the pivot keeps the primary's rotation without its scale.
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.block<3, 3>(0, 0) = turned.transform.r.toRotationMatrix();
  expected.block<3, 1>(0, 3) = Eigen::Vector3d(2, 1, 0);
  EXPECT_TRUE(gizmo_.PivotMatrix(primary, roots).isApprox(expected, 1e-12));
}

TEST_F(ComposeGizmoTest, TheRestOfTheSelectionKeepsItsHandlesWhileLookingThroughACamera) {
  Entity cam = MakeEntity("cam");
  cam.camera = CameraComponent();
  cam.transform.t = Eigen::Vector3d(2, 0, 1);
  OpenPicked(testing::MakeComposition({cam, testing::MakeBox("box", Eigen::Vector3d(0, 0, 1))}),
             "box");
  session_->SetSelection({"cam", "box"});
  session_->LookThrough("cam");
  ui_.Frame(draw_);
  EXPECT_EQ(gizmo_.SelectedRoots(), std::vector<std::string>{"box"});
  EXPECT_NE(ui_.FindItem(std::string(kIconArrowsUpDownLeftRight.utf8) + "##gizmo_move"), nullptr);
  EXPECT_TRUE(HandleOf(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d::UnitX()).has_value());
}

}  // namespace
}  // namespace quorvel
