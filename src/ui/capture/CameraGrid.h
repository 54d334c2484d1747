// The grid of the camera view: as many columns as give the widest tiles for the cameras' shared
// aspect in the available region, the same gap between columns and between rows.
//
// Thread safety: pure functions.
#pragma once

#include <imgui.h>

namespace quorvel {

struct CameraGrid {
  int columns = 1;
  int rows = 1;
  ImVec2 tile{0.0f, 0.0f};  // every tile's size
  float gap = 0.0f;

  // Top-left corner of camera `index`'s tile, relative to the region's top-left.
  ImVec2 TileOffset(int index) const;
};

// The grid for `count` cameras (at least 1) in `region`: each column count from 1 to `count` is
// tried and the one whose tiles, kept at `aspect` (width / height), would be widest wins; a tie
// keeps the fewer columns. The tiles fill the region whatever the aspect.
CameraGrid LayoutCameraGrid(int count, ImVec2 region, float gap, float aspect);

}  // namespace quorvel
