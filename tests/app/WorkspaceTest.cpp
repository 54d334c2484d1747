/*
 * Checks how a Workspace turns its layout into an ImGui dock tree, and when it keeps or replaces
 * that tree. The tests fill a workspace with blank windows, apply it for some frames in a headless
 * harness, then look the windows up by id and compare the dock nodes they landed in. The layout's
 * signature goes into the dock id, so a changed layout starts from a new tree while an unchanged
 * one finds its old tree again. User drags are imitated by docking a window through ImGui's
 * DockBuilder just before the workspace is applied.
 */
#include "app/Workspace.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

// A window that draws nothing, docked by its id like every window.
class BlankWindow : public UiWindow {
 public:
  // The title differs from the id, so the lookups below work only because ImGui identifies a
  // window by the part from "###" on.
  explicit BlankWindow(const std::string& id) : UiWindow(id, "Title of " + id, true) {}

 protected:
  void OnRender(const UiFrame&) override {}
};

struct LayoutCase {
  std::string label;
  std::string key;
  WorkspaceLayout layout;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

// Built once, on the first call, and shared by reference, so tests copy a layout before they
// change it. The order matters: tests pick entries by index, 0 for calibration, 1 for actor, 2 for
// capture and 4 for compose.
const std::vector<LayoutCase>& FiveLayouts() {
  static const std::vector<LayoutCase> cases = {
      {"Calibration", "calibration", DefaultWorkspaceLayout("calibration")},
      {"Actor", "actor", DefaultWorkspaceLayout("actor")},
      {"Capture", "capture", DefaultWorkspaceLayout("capture")},
      {"PostProcess", "post_process", DefaultWorkspaceLayout("post_process")},
      {"Compose", "compose", DefaultWorkspaceLayout("compose")},
  };
  return cases;
}

// Every id of a layout, the centre first.
std::vector<std::string> AllIds(const WorkspaceLayout& layout) {
  std::vector<std::string> ids = {layout.center};
  for (const auto* pane : {&layout.left, &layout.lower_left, &layout.right, &layout.bottom}) {
    ids.insert(ids.end(), pane->begin(), pane->end());
  }
  return ids;
}

// Adds one blank window for each id the layout names, so that each pane with an id has something
// to dock. The key doubles as the title.
std::unique_ptr<Workspace> MakeWorkspace(const std::string& key, const WorkspaceLayout& layout) {
  auto workspace = std::make_unique<Workspace>(key, key, nullptr, layout);
  for (const std::string& id : AllIds(layout)) {
    workspace->AddWindow(std::make_shared<BlankWindow>(id));
  }
  return workspace;
}

// Applies the workspace for a few frames, as the active one.
void Show(UiHarness& ui, Workspace& workspace, int frames = 3) {
  const UiFrame frame = MakeUiFrame(nullptr);
  ui.Frames(frames, [&] { workspace.Apply(frame); });
}

// The ImGui window of a window id (its name is its title, "###" and the id).
ImGuiWindow* WindowOf(const std::string& id) {
  // ImGui restarts its hash at "###", so hashing "###" and the id gives the same value as hashing
  // the full name with its title. The result is null until the window has been drawn once.
  return ImGui::FindWindowByID(ImHashStr(("###" + id).c_str()));
}

// Null both for a window that ImGui does not know yet and for one that floats outside any dock
// node.
ImGuiDockNode* NodeOf(const std::string& id) {
  ImGuiWindow* window = WindowOf(id);
  return window != nullptr ? window->DockNode : nullptr;
}

// Null until a node with the workspace's dock id exists, either built by showing the workspace or
// restored from saved settings. The tests use this to tell whether a layout has been made yet.
ImGuiDockNode* Root(const Workspace& workspace) {
  return ImGui::DockBuilderGetNode(ImHashStr(workspace.dock_id.c_str()));
}

// The signature lists the centre, then the left, lower left, right and bottom panes, then the left
// width, the two ratios and the bottom rows. An empty pane keeps its prefix, as in "b:;". The dock
// id is the key followed by the hash of that text, and constructing a workspace neither asks for a
// rebuild nor adds windows.
TEST(WorkspaceSignatureTest, CalibrationSignatureAndDockId) {
  const WorkspaceLayout& layout = FiveLayouts()[0].layout;
  EXPECT_EQ(LayoutSignature(layout),
            "c:calibration.scene;l:calibration.cameras,;ll:calibration.floor_origin,;"
            "r:calibration.camera_view,;b:;sizes:320.000000,0.400000,0.500000,2");
  const Workspace workspace("calibration", "Calibration", nullptr, layout);
  EXPECT_EQ(workspace.dock_id,
            "workspace.calibration." + std::to_string(ImHashStr(LayoutSignature(layout).c_str())));
  EXPECT_FALSE(workspace.rebuild);
  EXPECT_TRUE(workspace.windows.empty());
}

TEST(WorkspaceSignatureTest, EveryPaneListsItsIdsWithTrailingCommas) {
  const WorkspaceLayout& layout = FiveLayouts()[4].layout;
  EXPECT_EQ(LayoutSignature(layout),
            "c:compose.scene;l:compose.outliner,;ll:compose.sources,compose.place,;"
            "r:compose.inspector,;b:compose.timeline,;sizes:320.000000,0.500000,0.260000,9");
}

struct ChangeCase {
  std::string label;
  // A plain function pointer, so the lambdas given here cannot capture anything; they work on the
  // copy that the test hands them.
  void (*change)(WorkspaceLayout&);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class WorkspaceDockIdTest : public ::testing::TestWithParam<ChangeCase> {};

// ImGui stores an arrangement under the id of its dock node, so a new id keeps an arrangement
// saved for the old layout from being applied to the changed one. The last check covers the other
// half: equal layouts must agree on the id, or a user's arrangement would be lost on each start.
TEST_P(WorkspaceDockIdTest, AnyChangeGivesANewDockId) {
  const WorkspaceLayout base = FiveLayouts()[0].layout;
  WorkspaceLayout changed = base;
  GetParam().change(changed);
  const Workspace before("calibration", "Calibration", nullptr, base);
  const Workspace after("calibration", "Calibration", nullptr, changed);
  EXPECT_NE(before.dock_id, after.dock_id);
  // The same layout keeps its id.
  EXPECT_EQ(before.dock_id, Workspace("calibration", "Calibration", nullptr, base).dock_id);
}

INSTANTIATE_TEST_SUITE_P(
    Changes,
    WorkspaceDockIdTest,
    ::testing::Values(
        ChangeCase{"CentreId", [](WorkspaceLayout& l) { l.center = "calibration.view"; }},
        ChangeCase{"WindowId", [](WorkspaceLayout& l) { l.left[0] = "calibration.cams"; }},
        ChangeCase{"WindowMovedToAnotherPane",
                   [](WorkspaceLayout& l) {
                     // The id is copied over before the left pane is cleared, since left[0] no
                     // longer exists afterwards. The set of ids stays the same; only the pane they
                     // are listed under changes.
                     l.lower_left.push_back(l.left[0]);
                     l.left.clear();
                   }},
        ChangeCase{"WindowAdded",
                   [](WorkspaceLayout& l) { l.bottom.push_back("calibration.transport"); }},
        ChangeCase{"TabOrder",
                   [](WorkspaceLayout& l) {
                     l.right = {"calibration.b", "calibration.a"};
                   }},
        ChangeCase{"LeftWidth", [](WorkspaceLayout& l) { l.left_width = 321.0f; }},
        ChangeCase{"LowerLeftRatio", [](WorkspaceLayout& l) { l.lower_left_ratio = 0.41f; }},
        ChangeCase{"RightRatio", [](WorkspaceLayout& l) { l.right_ratio = 0.49f; }},
        ChangeCase{"BottomRows", [](WorkspaceLayout& l) { l.bottom_rows = 3; }},
        ChangeCase{"BottomUnderRight", [](WorkspaceLayout& l) { l.bottom_under_right = true; }}),
    testing::CaseLabel());

class WorkspaceLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Reads the finished tree and checks each pane in two ways: by node, where a pane's windows share
// one node that no other pane uses, and by position, against the display's edges and the central
// node.
TEST_P(WorkspaceLayoutTest, EveryWindowLandsInItsPane) {
  UiHarness ui;
  const LayoutCase& c = GetParam();
  const std::unique_ptr<Workspace> workspace = MakeWorkspace(c.key, c.layout);
  Show(ui, *workspace);

  ImGuiDockNode* root = Root(*workspace);
  ASSERT_NE(root, nullptr);
  ImGuiDockNode* central = root->CentralNode;
  ASSERT_NE(central, nullptr);
  EXPECT_EQ(NodeOf(c.layout.center), central);

  // The panes' nodes: every id of a pane in one node, each pane a node of its own.
  std::map<ImGuiDockNode*, std::string> pane_of_node;
  const std::vector<std::pair<std::string, const std::vector<std::string>*>> panes = {
      {"l", &c.layout.left},
      {"ll", &c.layout.lower_left},
      {"r", &c.layout.right},
      {"b", &c.layout.bottom}};
  const ImRect work(ImVec2(0, 0), ImVec2(1280, 800));
  for (const auto& [pane, ids] : panes) {
    // An empty pane gets no node, so there is nothing to look up.
    if (ids->empty()) continue;
    ImGuiDockNode* node = NodeOf(ids->front());
    ASSERT_NE(node, nullptr) << pane;
    EXPECT_NE(node, central) << pane;
    EXPECT_EQ(ImGui::DockNodeGetRootNode(node), root) << pane;
    // emplace reports false when the node is already a key, which means that an earlier pane took
    // the same node.
    EXPECT_TRUE(pane_of_node.emplace(node, pane).second) << pane << " shares a node";
    for (const std::string& id : *ids) EXPECT_EQ(NodeOf(id), node) << id;
    // Where the pane lies around the central node.
    const ImVec2 min = node->Pos;
    const ImVec2 max(node->Pos.x + node->Size.x, node->Pos.y + node->Size.y);
    if (pane == "l" || pane == "ll") {
      EXPECT_EQ(min.x, work.Min.x) << pane;
      // The pane may touch the central node but not reach into it; the extra pixel leaves room for
      // rounding.
      EXPECT_LT(max.x, central->Pos.x + 1.0f) << pane;
    } else if (pane == "r") {
      EXPECT_EQ(max.x, work.Max.x) << pane;
      EXPECT_EQ(min.y, work.Min.y) << pane;
      // Down to the display's bottom, or down to the bottom pane that runs under it too.
      if (c.layout.bottom_under_right) {
        EXPECT_LT(max.y, NodeOf(c.layout.bottom.front())->Pos.y) << pane;
      } else {
        EXPECT_EQ(max.y, work.Max.y) << pane;
      }
    } else {
      EXPECT_EQ(max.y, work.Max.y) << pane;
      // Starting where the central node starts shows that the left column runs down beside the
      // bottom pane and not above it.
      EXPECT_EQ(min.x, central->Pos.x) << pane;
      if (c.layout.bottom_under_right) {
        // Under the central area and the right pane.
        EXPECT_EQ(max.x, work.Max.x) << pane;
      } else {
        // Only under the central area, between the columns.
        EXPECT_EQ(node->Size.x, central->Size.x) << pane;
      }
    }
  }
  if (!c.layout.left.empty() && !c.layout.lower_left.empty()) {
    EXPECT_LT(NodeOf(c.layout.left.front())->Pos.y, NodeOf(c.layout.lower_left.front())->Pos.y);
  } else if (!c.layout.left.empty()) {
    // One pane alone takes the whole left column.
    EXPECT_EQ(NodeOf(c.layout.left.front())->Size.y, 800.0f);
  }
}

// Docks the centre window into the left pane, as a drag would, and expects the workspace to put it
// back while the left pane keeps its node.
TEST_P(WorkspaceLayoutTest, CentreWindowIsForcedBackIntoTheCentralNode) {
  UiHarness ui;
  const LayoutCase& c = GetParam();
  const std::unique_ptr<Workspace> workspace = MakeWorkspace(c.key, c.layout);
  Show(ui, *workspace);
  ImGuiDockNode* left = NodeOf(c.layout.left.front());
  ASSERT_NE(left, nullptr);

  // The user drags the centre window into the left pane.
  const ImGuiID left_id = left->ID;
  const UiFrame frame = MakeUiFrame(nullptr);
  ui.Frame([&] {
    // Called before Apply in the same frame, so that Apply already meets the window with the wrong
    // dock id. The frames shown afterwards give the docking time to settle.
    ImGui::DockBuilderDockWindow(("###" + c.layout.center).c_str(), left_id);
    workspace->Apply(frame);
  });
  Show(ui, *workspace);

  ImGuiDockNode* central = Root(*workspace)->CentralNode;
  ASSERT_NE(central, nullptr);
  EXPECT_EQ(NodeOf(c.layout.center), central);
  // MergedFlags holds a node's own flags together with the shared and inherited ones, so it shows
  // what is in force for the node wherever the flag was set.
  EXPECT_NE(central->MergedFlags & ImGuiDockNodeFlags_NoTabBar, 0);
  EXPECT_NE(central->MergedFlags & ImGuiDockNodeFlags_NoUndocking, 0);
  // Fails only if a visible central node has a tab bar that is not hidden; a node without a tab
  // bar passes as well.
  EXPECT_FALSE(central->IsVisible && central->TabBar != nullptr && !central->IsHiddenTabBar());
  // The left pane keeps its own windows.
  EXPECT_EQ(NodeOf(c.layout.left.front())->ID, left_id);
}

INSTANTIATE_TEST_SUITE_P(Workspaces,
                         WorkspaceLayoutTest,
                         ::testing::ValuesIn(FiveLayouts()),
                         testing::CaseLabel());

// Windows that a layout lists in one pane become tabs in the order listed, so the tab bar is read
// by index and not just searched for both windows.
TEST(WorkspaceTabsTest, SourcesAndPlaceAreTabsOfOneNodeSourcesFirst) {
  UiHarness ui;
  const LayoutCase& c = FiveLayouts()[4];
  const std::unique_ptr<Workspace> workspace = MakeWorkspace(c.key, c.layout);
  Show(ui, *workspace);
  ImGuiDockNode* node = NodeOf("compose.sources");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(NodeOf("compose.place"), node);
  ASSERT_NE(node->TabBar, nullptr);
  ASSERT_EQ(node->TabBar->Tabs.Size, 2);
  EXPECT_EQ(node->TabBar->Tabs[0].Window, WindowOf("compose.sources"));
  EXPECT_EQ(node->TabBar->Tabs[1].Window, WindowOf("compose.place"));
}

// Dock geometry on the harness's 1280 x 800 viewport. ImGui splits a node's size less its 2-pixel
// splitter by the ratio, truncated, so a size is within 3 pixels of ratio x the parent's size.
constexpr float kSplitTolerance_px = 3.0f;

// The first four numbers go into the layout and the last four are what the tree should show. They
// differ where the workspace limits a value.
struct GeometryCase {
  std::string label;
  float left_width;
  float lower_left_ratio;
  float right_ratio;
  int bottom_rows;
  // Wanted: width of the left column, share of its height below, share of the width right of
  // it, bottom rows sized for.
  float expected_left_px;
  float expected_lower_share;
  float expected_right_share;
  int expected_rows;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.label; }

class WorkspaceGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WorkspaceGeometryTest, NodeSizesFollowTheLayout) {
  const GeometryCase& c = GetParam();
  WorkspaceLayout layout = MakeWorkspaceLayout("w.centre",
                                               {"w.left"},
                                               {"w.lower"},
                                               {"w.right"},
                                               {"w.bottom"},
                                               c.lower_left_ratio,
                                               c.right_ratio,
                                               c.bottom_rows);
  layout.left_width = c.left_width;
  UiHarness ui;
  const std::unique_ptr<Workspace> workspace = MakeWorkspace("w", layout);
  Show(ui, *workspace);

  ImGuiDockNode* upper = NodeOf("w.left");
  ImGuiDockNode* lower = NodeOf("w.lower");
  ImGuiDockNode* right = NodeOf("w.right");
  ImGuiDockNode* bottom = NodeOf("w.bottom");
  ASSERT_TRUE(upper && lower && right && bottom);
  // The left column is no pane of its own: it is the node that was split into the upper and lower
  // left panes, so its width is read from their common parent.
  ImGuiDockNode* column = lower->ParentNode;
  ASSERT_EQ(upper->ParentNode, column);

  EXPECT_NEAR(column->Size.x, c.expected_left_px, kSplitTolerance_px);
  EXPECT_EQ(column->Size.y, 800.0f);
  EXPECT_NEAR(lower->Size.y, c.expected_lower_share * 800.0f, kSplitTolerance_px);

  // The right ratio applies to the width that the left column leaves, not to the whole display.
  // With a column of 320 pixels, 1280 - 320 = 960 remain, and a ratio of 0.5 gives about 480.
  const float rest_width = 1280.0f - column->Size.x;
  EXPECT_NEAR(right->Size.x, c.expected_right_share * rest_width, kSplitTolerance_px);
  EXPECT_EQ(right->Size.y, 800.0f);

  // The bottom pane: one frame height more than its rows, the spacing between them, and the
  // window's and a table cell's padding above and below.
  float expected_bottom = 0.0f;
  // The style and the font size are read inside a frame because GetFontSize needs the current
  // font. The workspace is applied in it too, so its windows stay submitted and docked.
  ui.Frame([&] {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rows = static_cast<float>(c.expected_rows);
    // For two rows this adds up three frame heights, two item spacings, and the window and cell
    // padding twice each.
    expected_bottom = (rows + 1.0f) * (ImGui::GetFontSize() + 2.0f * style.FramePadding.y) +
                      rows * style.ItemSpacing.y + 2.0f * style.WindowPadding.y +
                      2.0f * style.CellPadding.y;
    workspace->Apply(MakeUiFrame(nullptr));
  });
  // The pane's height stays between a twentieth and half of the display, 40 to 400 pixels here.
  // The case with 40 rows keeps its row count and is held at 400 by this limit.
  expected_bottom = std::clamp(expected_bottom, 0.05f * 800.0f, 0.5f * 800.0f);
  EXPECT_NEAR(bottom->Size.y, expected_bottom, kSplitTolerance_px);
  // Between the columns, less the two splitters.
  EXPECT_EQ(bottom->Size.x, 1280.0f - column->Size.x - right->Size.x - 2.0f * 2.0f);
}

// The left width is held between a tenth and half of 1280, so 50 becomes 128 and 1000 becomes 640.
// The right ratio is held between 0.1 and 0.9, so 0.97 becomes 0.9, and row counts below one count
// as one. The lower left ratio passes through unchanged, as 0.95 shows.
INSTANTIATE_TEST_SUITE_P(
    Layouts,
    WorkspaceGeometryTest,
    ::testing::Values(
        GeometryCase{"Default", 320.0f, 0.4f, 0.5f, 2, 320.0f, 0.4f, 0.5f, 2},
        GeometryCase{"LeftWiderThanHalf", 1000.0f, 0.4f, 0.5f, 2, 640.0f, 0.4f, 0.5f, 2},
        GeometryCase{"LeftNarrowerThanATenth", 50.0f, 0.4f, 0.5f, 2, 128.0f, 0.4f, 0.5f, 2},
        GeometryCase{"LowerLeftUnclamped", 320.0f, 0.95f, 0.5f, 2, 320.0f, 0.95f, 0.5f, 2},
        GeometryCase{"RightAboveNineTenths", 320.0f, 0.4f, 0.97f, 2, 320.0f, 0.4f, 0.9f, 2},
        GeometryCase{"RightBelowATenth", 320.0f, 0.4f, 0.02f, 2, 320.0f, 0.4f, 0.1f, 2},
        GeometryCase{"TenRows", 320.0f, 0.4f, 0.5f, 10, 320.0f, 0.4f, 0.5f, 10},
        GeometryCase{"ZeroRowsAsOne", 320.0f, 0.4f, 0.5f, 0, 320.0f, 0.4f, 0.5f, 1},
        GeometryCase{"OneRow", 320.0f, 0.4f, 0.5f, 1, 320.0f, 0.4f, 0.5f, 1},
        GeometryCase{"NegativeRowsAsOne", 320.0f, 0.4f, 0.5f, -1, 320.0f, 0.4f, 0.5f, 1},
        GeometryCase{"RowsBeyondHalfTheHeight", 320.0f, 0.4f, 0.5f, 40, 320.0f, 0.4f, 0.5f, 40}),
    testing::CaseLabel());

struct SplitFlagCase {
  std::string label;
  WorkspaceLayout layout;
  bool split;
};

void PrintTo(const SplitFlagCase& c, std::ostream* os) { *os << c.label; }

class WorkspaceSplitFlagTest : public ::testing::TestWithParam<SplitFlagCase> {};

// Puts the flag in the wrong state after the first frame and expects a single further Apply to
// correct it, so the workspace has to set the flag on each frame and not only when it builds the
// tree.
TEST_P(WorkspaceSplitFlagTest, NoDockingSplitFollowsWhetherTheNodeIsSplit) {
  UiHarness ui;
  const SplitFlagCase& c = GetParam();
  const std::unique_ptr<Workspace> workspace = MakeWorkspace("w", c.layout);
  Show(ui, *workspace, 1);
  ImGuiDockNode* root = Root(*workspace);
  ASSERT_NE(root, nullptr);
  // The opposite of what it should be, set before the next frame.
  root->SetLocalFlags(c.split ? (root->LocalFlags & ~ImGuiDockNodeFlags_NoDockingSplit)
                              : (root->LocalFlags | ImGuiDockNodeFlags_NoDockingSplit));
  Show(ui, *workspace, 1);
  // The node is looked up again, since a pointer from an earlier frame need not still be valid.
  root = Root(*workspace);
  EXPECT_EQ(root->IsSplitNode(), c.split);
  // The local flag is what was tampered with, and the merged one is what ImGui acts on, so both
  // have to be right after the frame.
  EXPECT_EQ((root->LocalFlags & ImGuiDockNodeFlags_NoDockingSplit) != 0, c.split);
  EXPECT_EQ((root->MergedFlags & ImGuiDockNodeFlags_NoDockingSplit) != 0, c.split);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    WorkspaceSplitFlagTest,
    ::testing::Values(SplitFlagCase{"Split", FiveLayouts()[0].layout, true},
                      SplitFlagCase{"CentreOnly",
                                    MakeWorkspaceLayout("w.centre", {}, {}, {}, {}, 0.4f, 0.5f, 2),
                                    false}),
    testing::CaseLabel());

// Rearranges two workspaces, asks one of them for a rebuild, and checks that only that one returns
// to its default layout and that the request is used up by a single frame.
TEST(WorkspaceRebuildTest, RebuildsTheActiveWorkspaceOnceAndLeavesOthersAlone) {
  UiHarness ui;
  const std::unique_ptr<Workspace> calibration =
      MakeWorkspace("calibration", FiveLayouts()[0].layout);
  const std::unique_ptr<Workspace> actor = MakeWorkspace("actor", FiveLayouts()[1].layout);
  Show(ui, *calibration);
  // A workspace gets its default layout the first time it is shown, not before.
  EXPECT_EQ(Root(*actor), nullptr);
  Show(ui, *actor);
  ASSERT_NE(Root(*actor), nullptr);

  // The user moves a window of each workspace into that workspace's right pane.
  const auto move_to_right = [&](Workspace& workspace, const std::string& id) {
    const ImGuiID right = NodeOf(workspace.layout.right.front())->ID;
    const UiFrame frame = MakeUiFrame(nullptr);
    ui.Frame([&] {
      ImGui::DockBuilderDockWindow(("###" + id).c_str(), right);
      workspace.Apply(frame);
    });
    Show(ui, workspace);
    // A failed ASSERT returns from this lambda only, so the test itself would go on. The node's id
    // is compared because it was noted before the frames ran.
    ASSERT_EQ(NodeOf(id)->ID, right);
  };
  move_to_right(*actor, "actor.actors");
  move_to_right(*calibration, "calibration.cameras");
  ASSERT_EQ(NodeOf("calibration.cameras"), NodeOf("calibration.camera_view"));

  calibration->rebuild = true;
  Show(ui, *calibration, 1);
  EXPECT_FALSE(calibration->rebuild);
  EXPECT_NE(NodeOf("calibration.cameras"), NodeOf("calibration.camera_view"));
  // Sharing a parent again means that the two windows are back as the upper and lower halves of
  // the left column.
  EXPECT_EQ(NodeOf("calibration.cameras")->ParentNode,
            NodeOf("calibration.floor_origin")->ParentNode);

  // Once: a later change is kept from frame to frame.
  move_to_right(*calibration, "calibration.floor_origin");
  // If the rebuild were repeated on later frames, these would send the window back to the left
  // column.
  Show(ui, *calibration);
  EXPECT_EQ(NodeOf("calibration.floor_origin"), NodeOf("calibration.camera_view"));

  // The actor workspace kept the user's arrangement.
  EXPECT_EQ(NodeOf("actor.actors"), NodeOf("actor.camera_view"));
}

// Saves a rearranged layout in one ImGui session and loads it in a second one, where the moved
// window has to stay moved.
TEST(WorkspaceSettingsTest, ALayoutSavedAndLoadedIsKept) {
  const LayoutCase& c = FiveLayouts()[2];
  std::string ini;
  {
    // The inner scope ends the first harness before the second one starts, so only the settings
    // text passes between them. It is copied into a string because ImGui owns the buffer it
    // returns.
    UiHarness ui;
    const std::unique_ptr<Workspace> workspace = MakeWorkspace(c.key, c.layout);
    Show(ui, *workspace);
    const ImGuiID right = NodeOf("capture.camera_view")->ID;
    const UiFrame frame = MakeUiFrame(nullptr);
    ui.Frame([&] {
      ImGui::DockBuilderDockWindow("###capture.transport", right);
      workspace->Apply(frame);
    });
    Show(ui, *workspace);
    ASSERT_EQ(NodeOf("capture.transport"), NodeOf("capture.camera_view"));
    ini = ImGui::SaveIniSettingsToMemory();
  }
  UiHarness ui;
  // Loaded before the first frame, so that the saved dock nodes exist by the time the workspace is
  // applied.
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  const std::unique_ptr<Workspace> workspace = MakeWorkspace(c.key, c.layout);
  // No frame has run yet, so the node can only have come from the saved settings. It is found
  // because the same key and layout give the same dock id.
  ASSERT_NE(Root(*workspace), nullptr);
  Show(ui, *workspace);
  EXPECT_EQ(NodeOf("capture.transport"), NodeOf("capture.camera_view"));
  // The other windows must keep their places: session and actors in separate nodes, and the scene
  // in the centre.
  EXPECT_NE(NodeOf("capture.session"), NodeOf("capture.actors"));
  EXPECT_EQ(NodeOf("capture.scene"), Root(*workspace)->CentralNode);
}

}  // namespace
}  // namespace quorvel
