// The Place window over a real compose session: what it shows with and without a composition
// and props, adding each kind ahead of the view, dragging an item into the session's slot,
// hovering for descriptions, importing a prop through the file dialog and deleting a prop's
// file only once the user confirms it.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "project/FileListings.h"
#include "support/CaseLabel.h"
#include "support/StandInZenity.h"
#include "ui/compose/ComposePlaceWindow.h"
#include "ui/compose/ComposeWindowTesting.h"
#include "ui/compose/PlaceableDragSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBoxText = "A box standing on the floor: a crate, a wall, a table";
constexpr const char* kDragHint =
    "Let go in the scene: it stands where the mouse points, on what is there or on the floor";
constexpr const char* kConfirmText = "Delete this prop's file?";

// What the user does in the window after it has settled.
enum class Act {
  kLook,
  kAdd,
  kHover,
  kDrag,
  kDeleteThenConfirm,
  kDeleteThenCancel,
  kImport,
  kImportCancelled,
};

struct PlaceCase {
  std::string label;
  bool composition = true;
  std::vector<std::string> props;
  Act act = Act::kLook;
  // The row acted on: 0 to 4 the primitives box to wedge, then the props in list order.
  int row = 0;
  // Drawn after the act (and, for a drag, while it is held).
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
  // The undo label of the one step the act makes, or none; the entity it adds: its name, shape
  // and mesh.
  const char* edit = nullptr;
  std::string added_name;
  PrimitiveShape added_shape = PrimitiveShape::kMesh;
  // What the act posts to the project (empty: nothing of that kind).
  std::string deleted;
  std::string imported;
  // What the session's dragged placeable slot holds after a drag.
  std::optional<PrimitiveShape> dragged_shape;
  std::string dragged_prop;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.label; }

class ComposePlaceWindowTest : public testing::ComposeWindowTest,
                               public ::testing::WithParamInterface<PlaceCase> {
 protected:
  ComposePlaceWindowTest() { ImGui::GetIO().DisplaySize = ImVec2(800, 900); }

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 800));
    window_.Render(MakeUiFrame(nullptr));
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
  // A point on the name of the `row`th row, found through the row's add button.
  ImVec2 NamePoint(int row) {
    const auto adds = ui_.FindItems(kIconCirclePlus.utf8);
    EXPECT_LT(static_cast<std::size_t>(row), adds.size());
    if (static_cast<std::size_t>(row) >= adds.size()) return ImVec2(0, 0);
    return ImVec2(kNameX, adds[row].rect.GetCenter().y);
  }
  void SetProps(const std::vector<std::string>& names) {
    std::vector<PropFileInfo> props;
    for (const std::string& name : names) {
      PropFileInfo info;
      info.name = name;
      info.path = dir_ / "project" / "props" / (name + ".fbx");
      props.push_back(info);
    }
    ProjectControllerTesting::SetProps(*project_, std::move(props));
  }

  // Where names are pressed: inside the shortest one ("Box") from the window's padding on.
  static constexpr float kNameX = 24.0f;
  const Eigen::Vector3d kAhead{2.0, 1.0, 0.0};

  ComposePlaceWindow window_{session_};
};

TEST_P(ComposePlaceWindowTest, ActsAsTheUserExpects) {
  const PlaceCase& c = GetParam();
  if (c.composition) {
    CompositionDocument d;
    d.id = "c1";
    d.name = "Scene 1";
    Open(d);
  }
  SetProps(c.props);
  ProjectControllerTesting::SetProjectPath(*project_, dir_ / "project");
  // The editor looks 45 degrees down from 5 m up and 5 m back: its ray meets the floor at
  // kAhead, within 20 m (the camera looks along its -z with +y up).
  const double r = std::sqrt(0.5);
  session_->editor_view_pose.block<3, 1>(0, 3) = kAhead + Eigen::Vector3d(0, -5, 5);
  session_->editor_view_pose.block<3, 1>(0, 0) = Eigen::Vector3d(1, 0, 0);
  session_->editor_view_pose.block<3, 1>(0, 1) = Eigen::Vector3d(0, r, r);
  session_->editor_view_pose.block<3, 1>(0, 2) = Eigen::Vector3d(0, -r, r);
  ui_.Frames(2, Drawer());
  project_->DrainForTest();
  const std::size_t steps_before = session_->history().undo_steps().size();
  const std::size_t entities_before =
      session_->document() ? session_->document()->entities.size() : 0;

  testing::StandInFolderPicker picker;
  std::string drawn_while_held;
  switch (c.act) {
    case Act::kLook:
      break;
    case Act::kAdd:
      ui_.ClickAt(ui_.FindItems(kIconCirclePlus.utf8)[c.row].rect.GetCenter(), Drawer());
      break;
    case Act::kHover:
      ui_.HoverAt(NamePoint(c.row), Drawer());
      ui_.Frame(Drawer());
      break;
    case Act::kDrag: {
      const ImVec2 start = NamePoint(c.row);
      ui_.PressAt(start, Drawer());
      // Past the drag threshold and still over the name, then out over the window.
      ui_.MoveTo(ImVec2(start.x + 4, start.y), Drawer());
      ui_.MoveTo(ImVec2(start.x + 10, start.y), Drawer());
      ui_.Frame(Drawer());
      drawn_while_held = ui_.DrawnText();
      const ImGuiPayload* payload = ImGui::GetDragDropPayload();
      ASSERT_NE(payload, nullptr);
      EXPECT_TRUE(payload->IsDataType(kPlaceablePayload));
      EXPECT_EQ(payload->DataSize, 0);
      ui_.MoveTo(ImVec2(start.x + 10, start.y + 300), Drawer());
      ui_.Release(Drawer());
      break;
    }
    case Act::kDeleteThenConfirm:
    case Act::kDeleteThenCancel:
      ui_.ClickAt(NamePoint(c.row), Drawer(), ImGuiMouseButton_Right);
      ASSERT_TRUE(ui_.Click("Delete the file", Drawer()));
      ui_.Frame(Drawer());
      EXPECT_THAT(ui_.DrawnText(), HasSubstr(kConfirmText));
      // Nothing is deleted while the question stands.
      EXPECT_TRUE(testing::TakePosted<ProjectDeletePropCommand>(*project_).empty());
      ASSERT_TRUE(ui_.Click(c.act == Act::kDeleteThenConfirm ? "Delete" : "Cancel", Drawer()));
      break;
    case Act::kImport:
    case Act::kImportCancelled:
      picker.Answer(c.act == Act::kImport ? "/elsewhere/chair.fbx" : "");
      ASSERT_TRUE(ui_.Click(std::string(kIconFileImport.utf8) + "  Import FBX...", Drawer()));
      EXPECT_THAT(picker.Arguments(), HasSubstr("*.fbx"));
      EXPECT_THAT(picker.Arguments(), HasSubstr("Import a prop FBX"));
      break;
  }
  const auto posted = project_->DrainForTest();
  ui_.Frame(Drawer());

  const std::string drawn = c.act == Act::kDrag ? drawn_while_held : ui_.DrawnText();
  for (const std::string& text : c.shown) EXPECT_THAT(drawn, HasSubstr(text));
  for (const std::string& text : c.hidden) EXPECT_THAT(drawn, Not(HasSubstr(text)));
  EXPECT_TRUE(ui_.IdConflicts().empty());

  // The session's history: one step of the expected name, or none.
  const auto& steps = session_->history().undo_steps();
  if (c.edit == nullptr) {
    EXPECT_EQ(steps.size(), steps_before);
    if (session_->document()) {
      EXPECT_EQ(session_->document()->entities.size(), entities_before);
    }
    EXPECT_FALSE(session_->focus_view_requested);
  } else {
    ASSERT_EQ(steps.size(), steps_before + 1);
    EXPECT_EQ(steps.back().label, c.edit);
    const Entity* added = session_->PrimaryEntity();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(session_->selection().size(), 1u);
    EXPECT_EQ(added->name, c.added_name);
    ASSERT_TRUE(added->prop);
    EXPECT_EQ(added->prop->shape, c.added_shape);
    EXPECT_EQ(added->prop->mesh, c.added_shape == PrimitiveShape::kMesh ? c.added_name : "");
    EXPECT_FALSE(added->parent);
    // On the floor where the editor's forward ray meets it.
    EXPECT_LT((added->transform.t - kAhead).norm(), 1e-9);
    EXPECT_TRUE(session_->focus_view_requested);
  }

  // What reached the project.
  std::vector<std::string> deleted;
  std::vector<std::string> imported;
  for (const ProjectCommand& command : posted) {
    if (const auto* d = std::get_if<ProjectDeletePropCommand>(&command)) deleted.push_back(d->prop);
    if (const auto* i = std::get_if<ProjectImportPropCommand>(&command))
      imported.push_back(i->path);
  }
  EXPECT_EQ(deleted, c.deleted.empty() ? std::vector<std::string>{} : std::vector{c.deleted});
  EXPECT_EQ(imported, c.imported.empty() ? std::vector<std::string>{} : std::vector{c.imported});

  // The dragged placeable slot, which nothing clears after the drag.
  ASSERT_EQ(session_->dragged_placeable.has_value(), c.dragged_shape.has_value());
  if (c.dragged_shape) {
    EXPECT_EQ(session_->dragged_placeable->shape, *c.dragged_shape);
    EXPECT_EQ(session_->dragged_placeable->prop, c.dragged_prop);
  }
}

const std::vector<std::string> kPrimitiveNames = {"Box", "Cylinder", "Sphere", "Plane", "Wedge"};
const std::string kImportLabel = std::string(kIconFileImport.utf8) + "  Import FBX...";

PlaceCase Case(
    std::string label, bool composition, std::vector<std::string> props, Act act, int row = 0) {
  PlaceCase c;
  c.label = std::move(label);
  c.composition = composition;
  c.props = std::move(props);
  c.act = act;
  c.row = row;
  return c;
}

std::vector<PlaceCase> Cases() {
  std::vector<PlaceCase> cases;
  {
    PlaceCase c = Case("NoCompositionShowsOnlyTheHint", false, {"chair"}, Act::kLook);
    c.shown = {"Open or make a composition first."};
    c.hidden = {"Primitives", "Props (FBX)", "chair", "Box", "Import FBX..."};
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("NoPropsShowsNoneAndTheImport", true, {}, Act::kLook);
    c.shown = kPrimitiveNames;
    c.shown.insert(c.shown.end(), {"Primitives", "Props (FBX)", "None", "Import FBX..."});
    c.hidden = {"Open or make"};
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("PropsListedInOrder", true, {"table", "chair"}, Act::kLook);
    c.shown = {"table", "chair", "Import FBX..."};
    c.hidden = {"None"};
    cases.push_back(c);
  }
  const PrimitiveShape shapes[] = {PrimitiveShape::kBox,
                                   PrimitiveShape::kCylinder,
                                   PrimitiveShape::kSphere,
                                   PrimitiveShape::kPlane,
                                   PrimitiveShape::kWedge};
  for (int row = 0; row < 5; ++row) {
    PlaceCase c = Case("Add" + kPrimitiveNames[row], true, {"chair"}, Act::kAdd, row);
    c.edit = "Add Primitive";
    c.added_name = kPrimitiveNames[row];
    c.added_shape = shapes[row];
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("AddProp", true, {"table", "chair"}, Act::kAdd, 6);
    c.edit = "Add Prop";
    c.added_name = "chair";
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("HoverShowsTheDescription", true, {}, Act::kHover, 0);
    c.shown = {kBoxText};
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("HoverOnAPropShowsNoDescription", true, {"chair"}, Act::kHover, 5);
    c.hidden = {kBoxText, "Removes it from the project"};
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("DragAPrimitiveShowsTheHintNotTheDescription", true, {}, Act::kDrag, 0);
    c.shown = {kDragHint};
    c.hidden = {kBoxText};
    c.dragged_shape = PrimitiveShape::kBox;
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("DragAProp", true, {"table", "chair"}, Act::kDrag, 5);
    c.shown = {kDragHint};
    c.dragged_shape = PrimitiveShape::kMesh;
    c.dragged_prop = "table";
    cases.push_back(c);
  }
  {
    PlaceCase c =
        Case("DeleteTheFileAsksThenDeletes", true, {"table", "chair"}, Act::kDeleteThenConfirm, 6);
    c.deleted = "chair";
    c.hidden = {kConfirmText};
    cases.push_back(c);
  }
  {
    PlaceCase c =
        Case("DeleteTheFileCancelled", true, {"table", "chair"}, Act::kDeleteThenCancel, 5);
    c.shown = {"table", "chair"};
    c.hidden = {kConfirmText};
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("ImportPostsTheChosenFile", true, {}, Act::kImport);
    c.imported = "/elsewhere/chair.fbx";
    cases.push_back(c);
  }
  {
    PlaceCase c = Case("ImportCancelledPostsNothing", true, {}, Act::kImportCancelled);
    cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ComposePlaceWindowTest,
                         ::testing::ValuesIn(Cases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
