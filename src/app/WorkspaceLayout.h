// The default dock arrangement of one workspace: a central window, a left column split into an
// upper and a lower pane, a right column and a bottom pane under the central area. Several ids
// in one pane become tabs of that pane's dock node. A plain record, filled by the workspace
// builder and moved into its Workspace.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

struct WorkspaceLayout {
  // Id of the window docked into the central node.
  std::string center;
  // Wanted width of the left column, pixels (limited to a tenth to a half of the viewport).
  float left_width = 320.0f;
  // Ids of the upper-left pane's windows.
  std::vector<std::string> left;
  // Ids of the lower-left pane's windows.
  std::vector<std::string> lower_left;
  // Share of the left column's height given to the lower-left pane.
  float lower_left_ratio = 0.4f;
  // Ids of the right pane's windows.
  std::vector<std::string> right;
  // Share of the width right of the left column given to the right pane.
  float right_ratio = 0.5f;
  // Ids of the bottom pane's windows.
  std::vector<std::string> bottom;
  // Widget rows the bottom pane is sized for; below 2 counts as 1.
  int bottom_rows = 2;
  // The bottom pane runs under the right pane too, rather than under the central area alone:
  // for a bottom window whose controls need the width.
  bool bottom_under_right = false;
};

// A layout with the left column 320 pixels wide, as every workspace has it.
inline WorkspaceLayout MakeWorkspaceLayout(std::string center,
                                           std::vector<std::string> left,
                                           std::vector<std::string> lower_left,
                                           std::vector<std::string> right,
                                           std::vector<std::string> bottom,
                                           float lower_left_ratio,
                                           float right_ratio,
                                           int bottom_rows) {
  WorkspaceLayout layout;
  layout.center = std::move(center);
  layout.left_width = 320.0f;
  layout.left = std::move(left);
  layout.lower_left = std::move(lower_left);
  layout.lower_left_ratio = lower_left_ratio;
  layout.right = std::move(right);
  layout.right_ratio = right_ratio;
  layout.bottom = std::move(bottom);
  layout.bottom_rows = bottom_rows;
  return layout;
}

// The default layout of the workspace `key` ("calibration", "actor", "capture", "post_process"
// or "compose"). Throws std::invalid_argument naming any other key.
WorkspaceLayout DefaultWorkspaceLayout(std::string_view key);

}  // namespace quorvel
