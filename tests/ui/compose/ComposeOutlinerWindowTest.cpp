// The Outliner over a real compose session: the tree drawn from the accepted parent links
// (cycles, missing parents, joints, deep chains, hand-edited ids), re-parenting by drag and
// drop, the row menu and keys, the eye, and the compositions row.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/compose/ComposeOutlinerWindow.h"
#include "ui/compose/ComposeWindowTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::MakeEntity;

// Builds the label a row is looked up by: the icon, two spaces and the name. The default icon is
// the one expected for an entity without a component; a joint's suffix is appended by the caller.
std::string Row(const std::string& name, const Icon& icon = kIconObjectGroup) {
  return std::string(icon.utf8) + "  " + name;
}

Entity At(Entity entity, double x) {
  entity.transform.t = Eigen::Vector3d(x, 0, 0);
  return entity;
}

// Fixture that draws the Outliner over a session and works it by mouse and keys through ui_. Tests
// find rows by label, act on them, then check the session's document, selection, undo steps and
// saves.
class ComposeOutlinerWindowTest : public testing::ComposeWindowTest {
 protected:
  // The display is larger than the window Draw places in it, so the whole window lies on screen
  // where the mouse can reach it.
  ComposeOutlinerWindowTest() { ImGui::GetIO().DisplaySize = ImVec2(800, 1200); }
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 1100));
    window_.Render(MakeUiFrame(nullptr));
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
  // Reports a missing item but still returns null, as a helper with a return value cannot use a
  // fatal assertion. Use it for rows the test has every reason to expect.
  const testing::UiItem* Item(const std::string& label) {
    const testing::UiItem* item = ui_.FindItem(label);
    EXPECT_NE(item, nullptr) << label;
    return item;
  }
  // A row's left edge stands for its depth in the tree. A missing row gives −1, so the comparison
  // that follows fails instead of reading through null.
  float Indent(const std::string& label) {
    const testing::UiItem* item = Item(label);
    return item != nullptr ? item->rect.Min.x : -1.0f;
  }

  ComposeOutlinerWindow window_{session_};
};

// One document and the rows expected from it. The rows leave out the entity named root, which each
// case must contain, since the test measures the other rows against it.
struct TreeCase {
  std::string label;
  std::vector<Entity> entities;
  // Rows expected and, per row, how many levels below the root it is drawn.
  std::vector<std::pair<std::string, int>> rows;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class ComposeOutlinerTreeTest : public ComposeOutlinerWindowTest,
                                public ::testing::WithParamInterface<TreeCase> {};

// Needs a parent id, because the joint is written into the link that MakeEntity creates from it.
Entity JointChild(const std::string& id, const std::string& parent, const std::string& joint) {
  Entity e = MakeEntity(id, parent);
  e.parent->joint = joint;
  return e;
}

// The character component is what lets a joint link be accepted: the same link to a plain entity
// leaves the child at the root.
Entity Character(const std::string& id) {
  Entity e = MakeEntity(id);
  e.character = CharacterComponent{"hero", std::nullopt};
  return e;
}

TEST_P(ComposeOutlinerTreeTest, DrawsTheAcceptedLinks) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.entities = GetParam().entities;
  Open(d);
  ui_.Frames(2, Drawer());
  EXPECT_NE(ui_.FindItem(std::string(kIconImage.utf8) + "  Backdrop"), nullptr);
  const float root = Indent(Row("root"));
  // Learnt from the first row of depth 1 and then used for deeper ones, so a case must list a row
  // of depth 1 before any of depth 2. In Nested, b is expected at root + 2 · step.
  float step = 0.0f;
  for (const auto& [label, depth] : GetParam().rows) {
    const auto items = ui_.FindItems(label);
    ASSERT_EQ(items.size(), 1u) << label;
    // Each level is indented by the step of the first one.
    if (depth == 1) step = items[0].rect.Min.x - root;
    if (depth > 0) {
      // Without this, a step of zero would let the equality below pass for a tree drawn flat.
      EXPECT_GT(items[0].rect.Min.x, root) << label;
      EXPECT_FLOAT_EQ(items[0].rect.Min.x, root + static_cast<float>(depth) * step) << label;
    }
    if (depth == 0) {
      EXPECT_EQ(items[0].rect.Min.x, root) << label;
    }
  }
  EXPECT_TRUE(ui_.IdConflicts().empty());
}

// In Cycle both links are refused, so a and b each stand at the root rather than disappear. A
// missing parent, or a joint on something that is no character, also puts the child at the root,
// but it keeps its joint suffix.
INSTANTIATE_TEST_SUITE_P(
    Documents,
    ComposeOutlinerTreeTest,
    ::testing::Values(TreeCase{"OnlyARoot", {MakeEntity("root")}, {{Row("root"), 0}}},
                      TreeCase{"Cycle",
                               {MakeEntity("root"), MakeEntity("a", "b"), MakeEntity("b", "a")},
                               {{Row("a"), 0}, {Row("b"), 0}}},
                      TreeCase{"MissingParent",
                               {MakeEntity("root"), JointChild("a", "gone", "Head")},
                               {{Row("a") + "  (Head)", 0}}},
                      TreeCase{"JointOfANonCharacter",
                               {MakeEntity("root"), JointChild("a", "root", "Head")},
                               {{Row("a") + "  (Head)", 0}}},
                      TreeCase{
                          "JointOfACharacter",
                          {MakeEntity("root"), Character("hero"), JointChild("a", "hero", "Head")},
                          {{Row("hero", kIconPerson), 0}, {Row("a") + "  (Head)", 1}}},
                      TreeCase{"Nested",
                               {MakeEntity("root"), MakeEntity("a", "root"), MakeEntity("b", "a")},
                               {{Row("a"), 1}, {Row("b"), 2}}}),
    testing::CaseLabel());

TEST_F(ComposeOutlinerWindowTest, EmptyCompositionShowsTheBackdropAlone) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  Open(d);
  ui_.Frames(2, Drawer());
  EXPECT_NE(ui_.FindItem(std::string(kIconImage.utf8) + "  Backdrop"), nullptr);
  // Eyes belong to the rows of entities; the backdrop's row has none, so an empty document shows
  // no eye.
  EXPECT_TRUE(ui_.FindItems(kIconEye.utf8).empty());
}

TEST_F(ComposeOutlinerWindowTest, DeepChainDrawsDownToTheCapWithoutFaults) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.entities.push_back(MakeEntity("n0"));
  // A chain of 70 entities, one per level, from depth 0 to 69. It has to be longer than
  // kDeepestRow + 1 rows, or the cap would not be put to the test.
  for (int i = 1; i < 70; ++i) {
    d.entities.push_back(MakeEntity("n" + std::to_string(i), "n" + std::to_string(i - 1)));
  }
  Open(d);
  ui_.Frames(2, Drawer());
  const int deepest = ComposeOutlinerWindow::kDeepestRow;
  // Every row drawn has its eye button: the rows from the root down to the cap, and none below
  // (the deepest, indented past the window, show their names shortened).
  EXPECT_EQ(ui_.FindItems(kIconEye.utf8).size(), static_cast<std::size_t>(deepest + 1));
  EXPECT_TRUE(ui_.TakeFaults().empty());
}

TEST_F(ComposeOutlinerWindowTest, EmptyAndRepeatedIdsDrawApartWithoutADragOfNothing) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  Entity empty = MakeEntity("x");
  // Cleared after MakeEntity, as a hand-edited document might have it. The name is set so that the
  // row can still be found by its label.
  empty.id = "";
  empty.name = "nameless";
  d.entities = {empty, MakeEntity("twin"), MakeEntity("twin")};
  Open(d);
  ui_.Frames(2, Drawer());
  EXPECT_TRUE(ui_.IdConflicts().empty());
  EXPECT_EQ(ui_.FindItems(Row("twin")).size(), 2u);
  // The row is dragged down over the others, but an entity without an id cannot be named as the
  // thing dropped, so no undo step may follow.
  ASSERT_TRUE(ui_.Drag(Row("nameless"), ImVec2(0, 60), Drawer()));
  ui_.Frame(Drawer());
  EXPECT_TRUE(ui_.TakeFaults().empty());
  EXPECT_TRUE(session_->history().undo_steps().empty());
}

// A, B under A, and C aside; every one placed apart.
CompositionDocument Family() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  // The positions are local: B stands at 1 + 2 = 3 in the world because A carries it. The tests
  // that re-parent entities rely on these numbers.
  d.entities = {At(MakeEntity("A"), 1.0),
                At(MakeEntity("B", "A"), 2.0),
                At(MakeEntity("C"), 5.0),
                At(MakeEntity("D"), -3.0)};
  return d;
}

// The row `from` dragged by its middle to `to`, then one frame more.
void DragRowTo(testing::UiHarness& ui,
               const testing::UiItem& from,
               ImVec2 to,
               const std::function<void()>& draw) {
  // Taken before any frame is drawn, since `from` refers to an item of the harness and the frames
  // of the drag record items anew.
  const ImVec2 start = from.rect.GetCenter();
  ui.DragAt(start, ImVec2(to.x - start.x, to.y - start.y), draw);
  ui.Frame(draw);
}

TEST_F(ComposeOutlinerWindowTest, DropOnADescendantLeavesNoStepWhileADropElsewhereMoves) {
  Open(Family());
  ui_.Frames(2, Drawer());
  // Making A a child of its own child would close a cycle, so the drop must leave no undo step, no
  // save and no parent link.
  DragRowTo(ui_, *Item(Row("A")), Item(Row("B"))->rect.GetCenter(), Drawer());
  EXPECT_TRUE(session_->history().undo_steps().empty());
  EXPECT_TRUE(Saved().empty());
  EXPECT_FALSE(Find("A").parent);
  // The same drag onto a row that is no descendant is delivered.
  DragRowTo(ui_, *Item(Row("A")), Item(Row("C"))->rect.GetCenter(), Drawer());
  ASSERT_TRUE(Find("A").parent);
  EXPECT_EQ(Find("A").parent->entity, "C");
  // Counts both drags: only the accepted one left a step.
  EXPECT_EQ(session_->history().undo_steps().size(), 1u);
}

TEST_F(ComposeOutlinerWindowTest, ShiftSelectedRowsDragAsOneSetParentStepKeepingTheirPlaces) {
  Open(Family());
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click(Row("C"), Drawer()));
  // Key events are queued like mouse events, so Shift must go down before the click and come up
  // after it. The extra frame then takes in the release, and the drag starts without Shift.
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, true);
  ASSERT_TRUE(ui_.Click(Row("D"), Drawer()));
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, false);
  ui_.Frame(Drawer());
  ASSERT_EQ(session_->selection(), (std::vector<std::string>{"C", "D"}));
  // World places are noted before the drag, because re-parenting rewrites the local transforms.
  const Eigen::Matrix4d c_before = session_->WorldMatrix(Find("C"));
  const Eigen::Matrix4d d_before = session_->WorldMatrix(Find("D"));
  // Dragged by the second row: the press on a selected row keeps the whole selection.
  DragRowTo(ui_, *Item(Row("D")), Item(Row("B"))->rect.GetCenter(), Drawer());
  EXPECT_EQ(session_->selection(), (std::vector<std::string>{"C", "D"}));
  for (const char* id : {"C", "D"}) {
    ASSERT_TRUE(Find(id).parent) << id;
    EXPECT_EQ(Find(id).parent->entity, "B") << id;
  }
  EXPECT_TRUE(session_->WorldMatrix(Find("C")).isApprox(c_before, 1e-9));
  EXPECT_TRUE(session_->WorldMatrix(Find("D")).isApprox(d_before, 1e-9));
  // B stands at 3 in the world, so D, which stays at −3, needs a local x of −3 − 3 = −6.
  EXPECT_NEAR(Find("D").transform.t.x(), -6.0, 1e-9);
  // Both entities move in a single step and a single save, so one undo takes back the whole drag.
  ASSERT_EQ(session_->history().undo_steps().size(), 1u);
  EXPECT_EQ(session_->history().undo_steps()[0].label, "Set Parent");
  EXPECT_EQ(Saved().size(), 1u);

  // A press and release without a drag on one of them selects it alone.
  ASSERT_TRUE(ui_.Click(Row("D"), Drawer()));
  // The press alone must not narrow the selection, or several rows could not be dragged; it is
  // narrowed on release, when no drag took place.
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"D"});
}

TEST_F(ComposeOutlinerWindowTest, DropOnTheEmptyAreaMovesToTheRoot) {
  Open(Family());
  ui_.Frames(2, Drawer());
  const Eigen::Matrix4d before = session_->WorldMatrix(Find("B"));
  // Below the last row, in the empty area the list ends with.
  const testing::UiItem* area = Item("##drop_area");
  // Item reports a missing area but goes on, so the test must stop here before using the pointer.
  ASSERT_NE(area, nullptr);
  // The area starts below the last row, so the drop cannot land on D and make it the parent.
  EXPECT_GE(area->rect.Min.y, Item(Row("D"))->rect.Max.y);
  DragRowTo(ui_, *Item(Row("B")), area->rect.GetCenter(), Drawer());
  EXPECT_FALSE(Find("B").parent);
  EXPECT_TRUE(session_->WorldMatrix(Find("B")).isApprox(before, 1e-9));
  ASSERT_EQ(session_->history().undo_steps().size(), 1u);
  EXPECT_EQ(session_->history().undo_steps()[0].label, "Set Parent");
}

TEST_F(ComposeOutlinerWindowTest, DeleteKeepsChildrenCutTakesThem) {
  Open(Family());
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click(Row("A"), Drawer()));
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"A"});
  // B's place in the world while it still hangs under A. Deleting A must lift B to the root
  // without moving it.
  const Eigen::Matrix4d before = session_->WorldMatrix(Find("B"));
  ui_.PressKey(ImGuiKey_Delete, Drawer());
  EXPECT_EQ(session_->document()->FindEntity("A"), nullptr);
  ASSERT_NE(session_->document()->FindEntity("B"), nullptr);
  EXPECT_FALSE(Find("B").parent);
  EXPECT_TRUE(session_->WorldMatrix(Find("B")).isApprox(before, 1e-9));

  // Brings A back with B beneath it, so that Cut starts from the same family. Cut takes the
  // descendants along, where Delete left them.
  session_->Undo();
  ui_.Frames(2, Drawer());
  session_->Select("A");
  session_->Cut({"A"});
  EXPECT_EQ(session_->document()->FindEntity("B"), nullptr);
}

TEST_F(ComposeOutlinerWindowTest, RightClickSelectsAndPasteWaitsForTheClipboard) {
  Open(Family());
  // Neither of these is the row clicked next, so the selection of D alone shows that a right click
  // outside the selection replaces it.
  session_->SetSelection({"A", "C"});
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click(Row("D"), Drawer(), ImGuiMouseButton_Right));
  // One frame more, so that the menu opened by the click is drawn and its items can be looked up.
  ui_.Frame(Drawer());
  EXPECT_EQ(session_->selection(), std::vector<std::string>{"D"});
  EXPECT_TRUE(ui_.IsDisabled("Paste"));
  ASSERT_TRUE(ui_.Click("Copy", Drawer()));
  ASSERT_TRUE(ui_.Click(Row("C"), Drawer(), ImGuiMouseButton_Right));
  ui_.Frame(Drawer());
  EXPECT_FALSE(ui_.IsDisabled("Paste"));
}

TEST_F(ComposeOutlinerWindowTest, EyeHidesAndShows) {
  CompositionDocument d = Family();
  // Keeps A alone, so there is just one eye on screen and a click by its icon is unambiguous.
  d.entities.resize(1);
  Open(d);
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click(kIconEye.utf8, Drawer()));
  ui_.Frame(Drawer());
  EXPECT_EQ(Find("A").ChannelValue(KeyChannel::kVisibility, 0.0), 0.0);
  // The icon follows the state, so the button is found under another label once the entity is
  // hidden.
  ASSERT_NE(ui_.FindItem(kIconEyeSlash.utf8), nullptr);
  ASSERT_TRUE(ui_.Click(kIconEyeSlash.utf8, Drawer()));
  EXPECT_EQ(Find("A").ChannelValue(KeyChannel::kVisibility, 0.0), 1.0);
}

TEST_F(ComposeOutlinerWindowTest, CompositionsRow) {
  ui_.Frames(2, Drawer());
  EXPECT_THAT(ui_.DrawnText(), HasSubstr("Make a composition with +"));
  EXPECT_TRUE(ui_.IsDisabled(kIconTrashCan.utf8));

  const auto opened = std::make_shared<const CompositionDocument>(Family());
  // Lists the document together with a message about a file that could not be read; the window has
  // to show the message beside the composition.
  List({opened}, {"c9.json: not a composition"});
  session_->Open(opened);
  ui_.Frames(2, Drawer());
  ASSERT_EQ(session_->document(), opened);
  EXPECT_THAT(ui_.DrawnText(), HasSubstr("c9.json: not a composition"));
  ASSERT_TRUE(ui_.Click(kIconTrashCan.utf8, Drawer()));
  ui_.Frame(Drawer());
  // The trash can only asks for confirmation: the document is still open after its click, and goes
  // once Delete is pressed.
  EXPECT_EQ(session_->document(), opened);
  ASSERT_TRUE(ui_.Click("Delete", Drawer()));
  ui_.Frame(Drawer());
  EXPECT_FALSE(session_->document());

  project_->DrainForTest();
  ASSERT_TRUE(ui_.Click(kIconCirclePlus.utf8, Drawer()));
  ASSERT_TRUE(session_->document());
  // "Scene 1" is still listed.
  EXPECT_EQ(session_->document()->name, "Scene 2");
}

}  // namespace
}  // namespace quorvel
