// Click picking and Delete in the composition view, and the drop target for placeables with its
// ghosts: what a click selects and when, what Delete removes and when it must not, where a
// dropped primitive lands and what a drop that meets nothing does.
#include "compose/document/PrimitiveMesh.h"
#include "compose/editing/DocumentOperations.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/compose/ComposeDropper.h"
#include "ui/compose/ComposePicker.h"
#include "ui/compose/ComposeSceneTools.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/RayPicking.h"
#include "ui/compose/SceneToolTesting.h"

#include <Eigen/Geometry>
#include <ImGuizmo.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;
using testing::UiHarness;
using testing::UiItem;

constexpr double kPi = 3.14159265358979323846;

// Uses the shape's default size, so a test names just where it stands. `t` is the middle of the
// base, not the centre: the box at the origin has its front face around z = 0.5 and its top at z =
// 1.
Entity Primitive(const std::string& id, PrimitiveShape shape, const Eigen::Vector3d& t) {
  Entity e = MakeEntity(id);
  PropComponent prop;
  prop.shape = shape;
  prop.size = PrimitiveDefaults(shape).size;
  e.prop = prop;
  e.transform.t = t;
  return e;
}

// A box at the origin, a sphere 2 m to its right; the eye stands 5 m in front, 1 m up.
CompositionDocument Scene() {
  CompositionDocument d = testing::MakeComposition(
      {Primitive("box", PrimitiveShape::kBox, Eigen::Vector3d::Zero()),
       Primitive("ball", PrimitiveShape::kSphere, Eigen::Vector3d(2.0, 0.0, 0.0))});
  d.next_id = 3;
  return d;
}

// The picker runs inside the test view, and mouse and key events reach it through the harness
// frame by frame. One picker lives as long as the test, because a press is remembered until its
// release in a later frame.
class ComposePickerTest : public testing::SceneToolTest {
 protected:
  // Publish must come before any click: the picker needs an evaluated scene, and without one a
  // click changes nothing.
  void SetUp() override {
    Open(Scene());
    Publish();
    // The view's window exists, so that the first press finds it under the mouse.
    ui_.Frames(2, Draw());
  }

  // `may_pick_` is read anew on each frame, so a test can change it between a press and its
  // release. The callback returns false, so the picker never claims the mouse from the view.
  // `also` draws further windows in the same frame.
  UiHarness::DrawFn Draw(std::function<void()> also = {}) {
    return View(
        [this](const SceneView& view) {
          picker_.HandleInput(view, may_pick_);
          return false;
        },
        std::move(also));
  }

  void ClickAt(const Eigen::Vector3d& p) { ui_.ClickAt(Screen(p), Draw()); }

  std::size_t Steps() const { return session_->history().undo_steps().size(); }

  ComposePicker picker_{session_};
  // Stands in for the other scene tools: false means that one of them has already taken the press.
  bool may_pick_ = true;
};

// The middle of the box's face towards the eye, half a metre in front of its centre and half its
// height up.
const Eigen::Vector3d kBoxFront(0.0, -0.5, 0.5);
// Two metres to the left of the box, on the side away from the ball, so a click here meets just
// the floor.
const Eigen::Vector3d kBareFloor(-2.0, 0.0, 0.0);

// The press arms the picker and leaves the selection alone; the release makes the choice. The
// second click shows that without Ctrl the new entity replaces the old selection instead of
// joining it.
TEST_F(ComposePickerTest, AClickSelectsWhatItHitsOnReleaseOnly) {
  ui_.PressAt(Screen(kBoxFront), Draw());
  EXPECT_TRUE(picker_.armed());
  EXPECT_TRUE(session_->selection().empty());
  ui_.Release(Draw());
  EXPECT_FALSE(picker_.armed());
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"box"});
  ClickAt({2.0, 0.0, 0.25});
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"ball"});
}

// With Ctrl a click toggles. The selection goes from {box} to {box} on the bare floor, to {box,
// ball} on the ball, then to {ball} when the box is clicked again. Once Ctrl is up, the same floor
// click empties it.
TEST_F(ComposePickerTest, EmptyFloorClearsTheSelectionUnlessCtrlIsHeld) {
  session_->Select("box");
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  ClickAt(kBareFloor);
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"box"});
  ClickAt({2.0, 0.0, 0.25});
  EXPECT_EQ(session_->selection(), (std::vector<std::string>{"box", "ball"}));
  ClickAt(kBoxFront);
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"ball"});
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  ClickAt(kBareFloor);
  EXPECT_TRUE(session_->selection().empty());
}

// `moved` is the mouse's offset in pixels between the press and the release; `picks` says whether
// the box ends up selected.
struct MoveCase {
  std::string label;
  ImVec2 moved;
  bool picks;
};

// GoogleTest finds this by its argument type and prints the label in failure messages instead of
// the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.label; }

// Takes WithParamInterface rather than TestWithParam, since the fixture already derives from
// GoogleTest's Test class and TestWithParam would bring in a second one.
class PickerMoveTest : public ComposePickerTest, public ::testing::WithParamInterface<MoveCase> {};

// The drag threshold is 6 pixels: a press that moves that far (in squared distance) is the
// view's camera drag.
TEST_P(PickerMoveTest, APressThatMovesTheDragThresholdPicksNothing) {
  // Whole pixels: the toolkit floors mouse positions.
  const ImVec2 start(std::floor(Screen(kBoxFront).x), std::floor(Screen(kBoxFront).y));
  ui_.PressAt(start, Draw());
  ui_.MoveTo(ImVec2(start.x + GetParam().moved.x, start.y + GetParam().moved.y), Draw());
  ui_.Release(Draw());
  EXPECT_EQ(session_->IsSelected("box"), GetParam().picks);
}

// The squared limit is 6 * 6 = 36 and reaching it already counts as a drag. Four pixels each way
// give 16 + 16 = 32 and still pick; five each way give 50 and do not, although neither axis alone
// reaches 6. Six along one axis gives exactly 36 and picks nothing.
const MoveCase kMoveCases[] = {
    {"Still", {0.0f, 0.0f}, true},
    {"FivePixels", {5.0f, 0.0f}, true},
    {"FourEachWay", {4.0f, 4.0f}, true},
    {"SixPixels", {0.0f, 6.0f}, false},
    {"FiveEachWay", {5.0f, -5.0f}, false},
    {"Far", {40.0f, 0.0f}, false},
};
INSTANTIATE_TEST_SUITE_P(Moves,
                         PickerMoveTest,
                         ::testing::ValuesIn(kMoveCases),
                         testing::CaseLabel());

// A press that another tool took (may-pick false), one off the view's surface and one while the
// surface did not take the mouse never pick, even when released over an entity.
TEST_F(ComposePickerTest, APressItMayNotTakeNeverPicks) {
  // The flag is false for the press and true again for the release, so the refusal has to be
  // decided at the press and remembered. Asking again at the release would select the box.
  may_pick_ = false;
  ui_.PressAt(Screen(kBoxFront), Draw());
  may_pick_ = true;
  ui_.Release(Draw());
  EXPECT_TRUE(session_->selection().empty());

  // Beside the view, inside its window.
  ui_.PressAt(ImVec2(20.0f, 20.0f), Draw());
  // The picker must not arm here, or the release over the box two frames later would select it.
  EXPECT_FALSE(picker_.armed());
  ui_.MoveTo(Screen(kBoxFront), Draw());
  ui_.Release(Draw());
  EXPECT_TRUE(session_->selection().empty());

  captured_ = true;
  // The picker is told that it may pick, so the one thing left to stop it is that the view's
  // surface did not get the press. The check on `clicked_` confirms that this situation was really
  // set up.
  auto captured = View([this](const SceneView& view) {
    picker_.HandleInput(view, true);
    return true;
  });
  ui_.PressAt(Screen(kBoxFront), captured);
  EXPECT_FALSE(clicked_);
  ui_.Release(captured);
  EXPECT_TRUE(session_->selection().empty());
}

// Clicks the bare floor because that would normally clear the selection: if the box stays
// selected, the click was ignored and not taken as a miss.
TEST_F(ComposePickerTest, AClickWithoutAnEvaluatedSceneChangesNothing) {
  session_->Select("box");
  // Holds the document but no evaluated pose, so there is nothing for a ray to be tested against.
  auto state = std::make_shared<CompositionState>();
  state->document = session_->document();
  CompositionControllerTesting::SetState(controller_, std::move(state));
  ClickAt(kBareFloor);
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"box"});
}

// --- Delete.

enum class DeleteSetting { kFocused, kTyping, kOtherWindow, kGesture, kNothingSelected };

// One situation in which Delete is pressed with the box in the scene, and whether the box goes.
struct DeleteCase {
  std::string label;
  DeleteSetting setting;
  bool removes;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.label; }

class PickerDeleteTest : public ComposePickerTest,
                         public ::testing::WithParamInterface<DeleteCase> {};

// Every case starts by clicking the box, which selects it and gives the view the keys. The cases
// then differ just in what happens between that click and the key press.
TEST_P(PickerDeleteTest, DeleteRemovesTheSelectionOnlyWhenTheViewHasTheKeys) {
  static char text[16] = "";
  const DeleteSetting setting = GetParam().setting;
  // The second window stands to the right of the view, so a click on its button moves the keyboard
  // focus away while the box stays selected.
  const auto draw = Draw([&] {
    ImGui::SetNextWindowPos(ImVec2(900, 100));
    ImGui::Begin("Other");
    ImGui::Button("Elsewhere");
    ImGui::End();
  });
  // The field sits in the view's own window, so window focus alone cannot tell typing from a
  // Delete meant for the scene. It covers x from 40 to 140 starting at y = 420, which is why the
  // click at (60, 428) lands in it.
  const auto with_field = View([&](const SceneView& view) {
    ImGui::SetCursorScreenPos(ImVec2(40.0f, 420.0f));
    ImGui::SetNextItemWidth(100.0f);
    ImGui::InputText("##name", text, sizeof(text));
    picker_.HandleInput(view, true);
    return false;
  });
  ui_.ClickAt(Screen(kBoxFront), draw);
  ASSERT_TRUE(session_->IsSelected("box"));
  const std::size_t steps = Steps();
  switch (setting) {
    case DeleteSetting::kTyping:
      ui_.ClickAt(ImVec2(60.0f, 428.0f), with_field);
      ASSERT_TRUE(ImGui::GetIO().WantTextInput);
      ui_.PressKey(ImGuiKey_Delete, with_field);
      break;
    case DeleteSetting::kOtherWindow:
      ASSERT_TRUE(ui_.Click("Elsewhere", draw));
      ui_.PressKey(ImGuiKey_Delete, draw);
      break;
    case DeleteSetting::kGesture:
      // The key arrives while a gesture is open. Nothing changes during the gesture, so ending it
      // adds no undo step and the step count below stays as it was.
      session_->BeginGesture();
      ui_.PressKey(ImGuiKey_Delete, draw);
      session_->EndGesture();
      break;
    case DeleteSetting::kNothingSelected:
      // Selecting the empty id clears the selection, while the view keeps the keys.
      session_->Select("");
      ui_.PressKey(ImGuiKey_Delete, draw);
      break;
    case DeleteSetting::kFocused:
      ui_.PressKey(ImGuiKey_Delete, draw);
      break;
  }
  EXPECT_EQ(session_->document()->FindEntity("box") == nullptr, GetParam().removes);
  EXPECT_EQ(Steps(), steps + (GetParam().removes ? 1 : 0));
  if (GetParam().removes) {
    EXPECT_EQ(session_->history().undo_steps().back().label, "Delete Entity");
  }
  // Checked in every case: the ball was never selected, so Delete must not touch it.
  EXPECT_NE(session_->document()->FindEntity("ball"), nullptr);
}

const DeleteCase kDeleteCases[] = {
    {"ViewFocused", DeleteSetting::kFocused, true},
    {"TypingInAField", DeleteSetting::kTyping, false},
    {"AnotherWindowFocused", DeleteSetting::kOtherWindow, false},
    {"DuringADrag", DeleteSetting::kGesture, false},
    {"NothingSelected", DeleteSetting::kNothingSelected, false},
};
INSTANTIATE_TEST_SUITE_P(Settings,
                         PickerDeleteTest,
                         ::testing::ValuesIn(kDeleteCases),
                         testing::CaseLabel());

// The key goes down once and comes up only at the end, unlike a PressKey. If the toolkit's repeats
// counted as new presses, the ball, selected while the key is still held, would be deleted too.
TEST_F(ComposePickerTest, HoldingDeleteDeletesOnce) {
  ClickAt(kBoxFront);
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_Delete, true);
  ui_.Frame(Draw());
  EXPECT_EQ(session_->document()->FindEntity("box"), nullptr);
  // Held for a second, long past the key repeat's delay, with another entity selected.
  session_->Select("ball");
  ui_.Frames(60, Draw());
  io.AddKeyEvent(ImGuiKey_Delete, false);
  ui_.Frame(Draw());
  EXPECT_NE(session_->document()->FindEntity("ball"), nullptr);
}

// Deleting an aimed-at target (with aim keys) and the empty a prop hangs from is one step: the
// aims go, and the prop stays where it was in the world.
TEST_F(ComposePickerTest, DeletingATargetAndAParentIsOneStepThatKeepsWhatHangsInPlace) {
  CompositionDocument d = Scene();
  Entity camera = MakeEntity("cam");
  camera.camera = CameraComponent();
  camera.transform.t = Eigen::Vector3d(0.0, -3.0, 1.5);
  // The camera refers to the target both through its aim and through its two aim keys, so deleting
  // the target has to clean up both places.
  camera.aim = AimComponent{AimTarget{"target", "", Eigen::Vector2d::Zero()}, 0.0};
  camera.keys.aim.resize(2);
  camera.keys.aim[0].v = AimTarget{"target", "", Eigen::Vector2d::Zero()};
  camera.keys.aim[1].t = 2.0;
  camera.keys.aim[1].v = AimTarget{"target", "", Eigen::Vector2d(0.2, 0.1)};
  Entity target = MakeEntity("target");
  target.transform.t = Eigen::Vector3d(1.0, 1.0, 1.0);
  Entity holder = MakeEntity("holder");
  // The holder moves, turns and scales what hangs from it. The crate's (0.5, 0, 0) is doubled to
  // (1, 0, 0), turned by 60° to (0.5, 0.866, 0) and moved to (1.5, 2.866, 0.5). To stay there
  // without its parent, the crate has to take all three into its own transform.
  holder.transform.t = Eigen::Vector3d(1.0, 2.0, 0.5);
  holder.transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 3.0, Eigen::Vector3d::UnitZ()));
  holder.transform.s = Eigen::Vector3d(2.0, 2.0, 2.0);
  Entity crate = Primitive("crate", PrimitiveShape::kBox, Eigen::Vector3d(0.5, 0.0, 0.0));
  crate.parent = ParentRef{"holder", ""};
  d.entities.push_back(camera);
  d.entities.push_back(target);
  d.entities.push_back(holder);
  d.entities.push_back(crate);
  d.next_id = 10;
  Open(d);
  Publish();
  // The crate's world matrix, taken before the delete, is what the result is compared with; its
  // local transform has to change.
  const auto before = EntityWorldMatrix(*session_->document(), "crate", 0.0);
  ASSERT_TRUE(before);
  ui_.Frame(Draw());
  ui_.ClickAt(Screen(kBareFloor), Draw());  // the view takes the keys
  // Must follow the click on the bare floor, which gives the view the keys but also clears the
  // selection.
  session_->SetSelection({"target", "holder"});
  const std::size_t steps = Steps();
  ui_.PressKey(ImGuiKey_Delete, Draw());
  EXPECT_EQ(Steps(), steps + 1);
  const CompositionDocument& after = *session_->document();
  EXPECT_EQ(after.FindEntity("target"), nullptr);
  EXPECT_EQ(after.FindEntity("holder"), nullptr);
  const Entity* cam = after.FindEntity("cam");
  ASSERT_NE(cam, nullptr);
  EXPECT_FALSE(cam->aim);
  EXPECT_TRUE(cam->keys.aim.empty());
  const auto now = EntityWorldMatrix(after, "crate", 0.0);
  ASSERT_TRUE(now);
  // Compares the largest difference over the whole matrix, so rotation and scale must be kept as
  // well as position.
  EXPECT_LT((*now - *before).cwiseAbs().maxCoeff(), 1e-9);
  session_->Undo();
  EXPECT_NE(session_->document()->FindEntity("holder"), nullptr);
  EXPECT_NE(session_->document()->FindEntity("target"), nullptr);
}

// --- Drops.

class ComposeDropperTest : public ComposePickerTest {
 protected:
  // An eye 3 m up, so that the box's top faces it.
  void SetUp() override {
    // Set before the base class's SetUp, which already draws two frames through this eye.
    pinhole_.eye = Eigen::Vector3d(0.0, -5.0, 3.0);
    ComposePickerTest::SetUp();
  }

  // The view with the dropper, and a "Place" window whose button drags `dragged`.
  UiHarness::DrawFn DropDraw() {
    return View(
        [this](const SceneView& view) {
          // The full chain replaces the bare picker and dropper. ImGuizmo needs its BeginFrame in
          // every frame before its other calls, hence the call here and not once in the test.
          if (tools_) {
            ImGuizmo::BeginFrame();
            return tools_->Run(view);
          }
          picker_.HandleInput(view, true);
          dropper_.HandleDrop(view);
          return false;
        },
        [this] {
          ImGui::SetNextWindowPos(ImVec2(900, 100));
          ImGui::Begin("Place");
          ImGui::Button(payload_type_.c_str());
          // Belongs to the item just before it, so it must stay directly after the button. It
          // turns true once the button is held and the mouse has moved past the drag threshold.
          if (ImGui::BeginDragDropSource()) {
            // The payload carries a type and no data; what is being dragged travels through the
            // session's `dragged_placeable`, which has to be set while the drag is running.
            ImGui::SetDragDropPayload(payload_type_.c_str(), nullptr, 0);
            session_->dragged_placeable = dragged_;
            ImGui::EndDragDropSource();
          }
          ImGui::End();
        });
  }

  // Drags from the Place window's button to `target` on screen and lets go there.
  void DropAt(ImVec2 target) {
    // The first frame puts the button in the item log so that it can be found. The 20-pixel move
    // then passes the toolkit's drag threshold and starts the drag. Dear ImGui delivers a payload
    // only to a target that accepted it on the previous frame, so the mouse rests on `target` for
    // two frames before the release. The last frame lets a request made by the drop be served.
    const auto draw = DropDraw();
    ui_.Frame(draw);
    const UiItem* button = ui_.FindItem(payload_type_);
    ASSERT_NE(button, nullptr);
    // Copied: the item log is rebuilt by the frames below.
    const ImVec2 centre = button->rect.GetCenter();
    ui_.PressAt(centre, draw);
    ui_.MoveTo(ImVec2(centre.x - 20.0f, centre.y), draw);
    ui_.MoveTo(target, draw);
    ui_.MoveTo(target, draw);
    ui_.Release(draw);
    ui_.Frame(draw);
  }

  // The whole pixel the mouse lands on when aimed at `p` (the toolkit floors mouse positions),
  // and the surface point under it.
  ImVec2 PixelOf(const Eigen::Vector3d& p) const {
    const ImVec2 s = Screen(p);
    return ImVec2(std::floor(s.x), std::floor(s.y));
  }
  // Gives tests the expected landing point. It throws when the ray meets nothing, so ask it only
  // for pixels over the floor or an entity.
  Eigen::Vector3d SurfaceUnder(ImVec2 pixel) const {
    const WorldRay ray = MouseRay(pinhole_.View(), pixel);
    return RaySurfacePoint(*session_->state()->pose, ray.origin, ray.direction).value();
  }

  // The entity the last drop added: the one the document did not have before.
  const Entity* Added(std::size_t count_before) {
    // Relies on new entities being appended to the end of the list. Returns null if the list has
    // not grown since `count_before`, which callers check before using the result.
    const auto& entities = session_->document()->entities;
    return entities.size() > count_before ? &entities.back() : nullptr;
  }

  ComposeDropper dropper_{session_};
  // When set, the view runs the whole chain of scene tools instead.
  std::unique_ptr<ComposeSceneTools> tools_;
  // The shape, and the name of the project prop's mesh, which is empty for a primitive.
  ComposeSession::Placeable dragged_{PrimitiveShape::kBox, ""};
  // Also the label of the button in the Place window, so DropAt finds the button by the same
  // string.
  std::string payload_type_ = kPlaceablePayload;
};

TEST_F(ComposeDropperTest, ABoxDroppedOnABoxStandsOnItsTopAndTheViewTakesTheKeys) {
  const std::size_t count = session_->document()->entities.size();
  const std::size_t steps = Steps();
  // A point within the box's top, which reaches 0.5 m from the middle each way. Rounding to a
  // whole pixel shifts the ray a little, so the expected position is the surface under that pixel,
  // not this point.
  const ImVec2 pixel = PixelOf(Eigen::Vector3d(0.1, 0.2, 1.0));
  const Eigen::Vector3d top = SurfaceUnder(pixel);
  ASSERT_NEAR(top.z(), 1.0, 1e-9);
  DropAt(pixel);
  const Entity* added = Added(count);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->prop && added->prop->shape == PrimitiveShape::kBox);
  EXPECT_LT((added->transform.t - top).norm(), 1e-9) << added->transform.t.transpose();
  // Standing on the box does not attach the new entity to it.
  EXPECT_EQ(added->parent, std::nullopt);
  EXPECT_EQ(Steps(), steps + 1);
  EXPECT_EQ(session_->history().undo_steps().back().label, "Add Primitive");
  EXPECT_EQ(session_->selection(), std::vector<std::string>{added->id});
  // Still set because no tool chain runs here to answer the request; the next test runs one and
  // finds it cleared.
  EXPECT_TRUE(session_->focus_view_requested);
}

// Behind the scene tools: the drop asks for the view's focus, the chain gives it on the next
// frame, and Delete then removes what was added (the Place window had the keys before).
TEST_F(ComposeDropperTest, AfterADropTheViewHasTheKeysSoDeleteRemovesWhatWasAdded) {
  tools_ = std::make_unique<ComposeSceneTools>(session_);
  const std::size_t count = session_->document()->entities.size();
  DropAt(PixelOf(Eigen::Vector3d(-1.5, 1.0, 0.0)));
  const Entity* added = Added(count);
  ASSERT_NE(added, nullptr);
  // Copied, since `added` points into the document and the entity is gone after the delete.
  const std::string id = added->id;
  EXPECT_FALSE(session_->focus_view_requested);
  ui_.PressKey(ImGuiKey_Delete, DropDraw());
  EXPECT_EQ(session_->document()->FindEntity(id), nullptr);
  EXPECT_EQ(session_->document()->entities.size(), count);
}

TEST_F(ComposeDropperTest, ADropOnTheFloorStandsWhereTheMousePoints) {
  const std::size_t count = session_->document()->entities.size();
  dragged_ = ComposeSession::Placeable{PrimitiveShape::kWedge, ""};
  const ImVec2 pixel = PixelOf(Eigen::Vector3d(-1.5, 1.0, 0.0));
  DropAt(pixel);
  const Entity* added = Added(count);
  ASSERT_NE(added, nullptr);
  EXPECT_LT((added->transform.t - SurfaceUnder(pixel)).norm(), 1e-9);
  // The aimed-at point is met just to within a pixel's rounding, hence 5 cm here against 1e-9 for
  // the point under the pixel.
  EXPECT_LT((added->transform.t - Eigen::Vector3d(-1.5, 1.0, 0.0)).norm(), 0.05);
  EXPECT_EQ(added->transform.t.z(), 0.0);
}

TEST_F(ComposeDropperTest, AProjectPropIsAddedNamedAfterIt) {
  const std::size_t count = session_->document()->entities.size();
  dragged_ = ComposeSession::Placeable{PrimitiveShape::kMesh, "crate"};
  DropAt(PixelOf(Eigen::Vector3d(-1.5, 1.0, 0.0)));
  const Entity* added = Added(count);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "crate");
  ASSERT_TRUE(added->prop);
  EXPECT_EQ(added->prop->shape, PrimitiveShape::kMesh);
  EXPECT_EQ(added->prop->mesh, "crate");
  EXPECT_EQ(session_->history().undo_steps().back().label, "Add Prop");
}

// From the eye at (0, -5, 3) the ray climbs 3 m over 25 m, so it never comes down to the floor or
// the entities. Comparing document pointers shows that the document was not even replaced by an
// equal one.
TEST_F(ComposeDropperTest, ADropWhereTheRayMeetsNothingAddsNothing) {
  const CompositionDocument* before = session_->document().get();
  const std::size_t steps = Steps();
  // Above the horizon: the ray goes up, past every entity.
  DropAt(Screen(Eigen::Vector3d(0.0, 20.0, 6.0)));
  EXPECT_EQ(session_->document().get(), before);
  EXPECT_EQ(Steps(), steps);
  EXPECT_FALSE(session_->focus_view_requested);
}

// The source still sets `dragged_placeable`, and the floor under the drop would take a placeable,
// so the payload's type is the one reason to refuse it.
TEST_F(ComposeDropperTest, AnotherPayloadIsNotTakenAndShowsNoGhost) {
  payload_type_ = "COMPOSE_ENTITY";
  const std::size_t steps = Steps();
  DropAt(Screen(kBareFloor));
  EXPECT_EQ(Steps(), steps);
}

// The reverse of the case before: the payload has the right type, but its source leaves
// `dragged_placeable` unset.
TEST_F(ComposeDropperTest, WithoutADraggedPlaceableNothingIsTaken) {
  const auto draw = View(
      [this](const SceneView& view) {
        dropper_.HandleDrop(view);
        return false;
      },
      [] {
        ImGui::SetNextWindowPos(ImVec2(900, 100));
        ImGui::Begin("Place");
        ImGui::Button("Empty slot");
        if (ImGui::BeginDragDropSource()) {
          ImGui::SetDragDropPayload(kPlaceablePayload, nullptr, 0);
          ImGui::EndDragDropSource();
        }
        ImGui::End();
      });
  ui_.Frame(draw);
  const std::size_t steps = Steps();
  // The second argument is an offset from the button, which brings the mouse left and down onto
  // the view.
  ui_.DragAt(ui_.FindItem("Empty slot")->rect.GetCenter(), ImVec2(-600.0f, 150.0f), draw);
  EXPECT_EQ(Steps(), steps);
}

// --- Ghosts.

struct GhostCase {
  // `shape` is a plain integer so that the table can also hold values that no shape has.
  std::string label;
  int shape;
  // Lines of thickness 1 and of thickness 1.5.
  int thin;
  int thick;
};

void PrintTo(const GhostCase& c, std::ostream* os) { *os << c.label; }

class GhostTest : public ::testing::TestWithParam<GhostCase> {
 protected:
  testing::UiHarness ui_;
  testing::PinholeView pinhole_;
};

// The point (x, y, z) = (0.3, 1, 0.2); every shape at its default size (1 x 1 x 1 for a mesh).
TEST_P(GhostTest, EachShapeDrawsItsOutlineAroundThePoint) {
  const auto shape = static_cast<PrimitiveShape>(GetParam().shape);
  const Eigen::Vector3d size =
      shape == PrimitiveShape::kMesh ? Eigen::Vector3d::Ones() : PrimitiveDefaults(shape).size;
  const Eigen::Vector3d point(0.3, 1.0, 0.2);
  const SceneView view = pinhole_.View();
  const std::vector<testing::DrawnShape> shapes = testing::DrawShapes(ui_, [&](ImDrawList* list) {
    PlaceDropPreview(view, list, shape, size, point, IM_COL32(10, 20, 30, 200));
  });
  int thin = 0;
  int thick = 0;
  for (const testing::DrawnShape& drawn : shapes) {
    ASSERT_TRUE(drawn.line);
    EXPECT_EQ(drawn.colour, IM_COL32(10, 20, 30, 200));
    if (std::abs(drawn.thickness - 1.0f) < 0.01f) ++thin;
    if (std::abs(drawn.thickness - 1.5f) < 0.01f) ++thick;
  }
  EXPECT_EQ(thin, GetParam().thin);
  EXPECT_EQ(thick, GetParam().thick);
  // No line may have a third thickness, which the two counters above would miss.
  EXPECT_EQ(static_cast<int>(shapes.size()), thin + thick);

  // Every end is one of the shape's own points: corners of its box, or points of its outline.
  const double hx = 0.5 * size.x();
  const double hy = 0.5 * size.y();
  const double h = size.z();
  // Tells whether a world point lies on this shape's outline, working on its offset from the drop
  // point. The ellipse test is (u/a)² + (v/b)² = 1, so it also holds for bases that are not round.
  const auto on_outline = [&](const Eigen::Vector3d& q) {
    const Eigen::Vector3d r = q - point;
    const double e = 1e-6;
    const auto is = [&](double a, double b) { return std::abs(a - b) < e; };
    const auto ellipse = [&](double u, double v, double a, double b) {
      return is((u / a) * (u / a) + (v / b) * (v / b), 1.0);
    };
    switch (shape) {
      case PrimitiveShape::kMesh:
        // A mesh is shown as a marker that ignores its size: a ring of radius 0.25 m around the
        // point and an upright line from the point to 0.25 m above it.
        return (is(r.z(), 0.0) && ellipse(r.x(), r.y(), 0.25, 0.25)) ||
               r.isApprox(Eigen::Vector3d(0, 0, 0.25), e) || r.norm() < e;
      case PrimitiveShape::kBox:
      case PrimitiveShape::kPlane:
        return is(std::abs(r.x()), hx) && is(std::abs(r.y()), hy) &&
               (is(r.z(), 0.0) || (shape == PrimitiveShape::kBox && is(r.z(), h)));
      case PrimitiveShape::kCylinder:
        return (is(r.z(), 0.0) || is(r.z(), h)) && (ellipse(r.x(), r.y(), hx, hy));
      case PrimitiveShape::kSphere: {
        // The sphere rests on the point, so its centre is half its height up. Its outline is three
        // ellipses through that centre, one level and two upright.
        const Eigen::Vector3d c = r - Eigen::Vector3d(0, 0, 0.5 * h);
        return (is(c.z(), 0.0) && ellipse(c.x(), c.y(), hx, hy)) ||
               (is(c.y(), 0.0) && ellipse(c.x(), c.z(), hx, 0.5 * h)) ||
               (is(c.x(), 0.0) && ellipse(c.y(), c.z(), hy, 0.5 * h));
      }
      case PrimitiveShape::kWedge:
        // The floor rectangle, or the top edge over the +y side.
        return is(std::abs(r.x()), hx) && is(std::abs(r.y()), hy) &&
               (is(r.z(), 0.0) || (is(r.y(), hy) && is(r.z(), h)));
      default:
        return false;
    }
  };
  // Candidate world points: the box corners, and 48 points around each outline.
  std::vector<Eigen::Vector3d> candidates;
  // The zeros and the height 0.25 are there for the two ends of the mesh marker's upright line.
  // Points that are not on the current shape are sorted out later by `on_outline`.
  for (const double sx : {-hx, 0.0, hx}) {
    for (const double sy : {-hy, 0.0, hy}) {
      for (const double sz : {0.0, 0.25, 0.5 * h, h}) {
        candidates.push_back(point + Eigen::Vector3d(sx, sy, sz));
      }
    }
  }
  // The 48 steps starting at angle 0 match the segments of a drawn ring, so its segment ends fall
  // on candidates. If the drawing used another count, this number and the table's would have to
  // follow.
  for (int i = 0; i < 48; ++i) {
    const double a = 2.0 * kPi * i / 48;
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (const Eigen::Vector3d& r : {Eigen::Vector3d(0.25 * c, 0.25 * s, 0.0),
                                     Eigen::Vector3d(hx * c, hy * s, 0.0),
                                     Eigen::Vector3d(hx * c, hy * s, h),
                                     Eigen::Vector3d(hx * c, hy * s, 0.5 * h),
                                     Eigen::Vector3d(hx * c, 0.0, 0.5 * h + 0.5 * h * s),
                                     Eigen::Vector3d(0.0, hy * c, 0.5 * h + 0.5 * h * s)}) {
      candidates.push_back(point + r);
    }
  }
  for (const testing::DrawnShape& drawn : shapes) {
    for (const ImVec2 end : {drawn.from, drawn.to}) {
      bool found = false;
      for (const Eigen::Vector3d& q : candidates) {
        // An end passes if a candidate both belongs to this shape's outline and projects to within
        // 0.05 pixels of it. The first condition keeps an end from matching a point that belongs
        // to another shape.
        const auto screen = WorldToScreen(view, q);
        if (screen && on_outline(q) && testing::Distance(testing::LineEnd(*screen), end) < 0.05f) {
          found = true;
          break;
        }
      }
      EXPECT_TRUE(found) << end.x << ", " << end.y;
    }
  }
}

// Rings count 48 thin lines each: one for the mesh, two for the cylinder (96), three for the
// sphere (144). Thick lines are straight edges: 12 for a box, 4 uprights for the cylinder, 4 sides
// for a plane, and for the wedge 4 on the floor, 1 on top and 4 joining them. The values 6 and -1
// name no shape and must draw nothing.
const GhostCase kGhostCases[] = {
    {"Mesh", 0, 48, 1},
    {"Box", 1, 0, 12},
    {"Cylinder", 2, 96, 4},
    {"Sphere", 3, 144, 0},
    {"Plane", 4, 0, 4},
    {"Wedge", 5, 0, 9},
    {"Unknown", 6, 0, 0},
    {"Negative", -1, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Shapes, GhostTest, ::testing::ValuesIn(kGhostCases), testing::CaseLabel());

}  // namespace
}  // namespace quorvel
