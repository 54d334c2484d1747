/*
 * Chooses a column count by trying each one, then sizes and places equal tiles row by row.
 */
#include "ui/capture/CameraGrid.h"

#include <algorithm>

namespace quorvel {

// With 3 columns, 300 x 200 tiles and a gap of 10, index 4 falls in row 1, column 1, at (310,
// 210).
ImVec2 CameraGrid::TileOffset(int index) const {
  const int row = index / columns;
  const int column = index % columns;
  return {static_cast<float>(column) * (tile.x + gap), static_cast<float>(row) * (tile.y + gap)};
}

CameraGrid LayoutCameraGrid(int count, ImVec2 region, float gap, float aspect) {
  count = std::max(count, 1);
  // Rounds up so that a part-filled last row counts: 5 cameras in 2 columns need (5 + 1) / 2 = 3
  // rows.
  const auto rows_for = [count](int columns) { return (count + columns - 1) / columns; };
  const auto tile_width = [&](int columns) {
    return (region.x - static_cast<float>(columns - 1) * gap) / static_cast<float>(columns);
  };
  const auto tile_height = [&](int rows) {
    return (region.y - static_cast<float>(rows - 1) * gap) / static_cast<float>(rows);
  };
  CameraGrid grid;
  float best = 0.0f;
  for (int columns = 1; columns <= count; ++columns) {
    // A tile is limited by its column or by its row height times the aspect. For 4 cameras in 1000
    // x 500 with no gap and aspect 2, columns 1 to 4 give 250, 500, 333 and 250, so 2 columns win.
    const float width = std::min(tile_width(columns), tile_height(rows_for(columns)) * aspect);
    // Strictly wider only: a tie keeps the fewer columns found first.
    if (columns == 1 || width > best) {
      best = width;
      grid.columns = columns;
    }
  }
  grid.rows = rows_for(grid.columns);
  grid.tile = {tile_width(grid.columns), tile_height(grid.rows)};
  grid.gap = gap;
  return grid;
}

}  // namespace quorvel
