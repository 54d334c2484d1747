// The camera view's grid: the column count that gives the widest tiles at the cameras' aspect,
// fewer columns on a tie, and where each camera's tile lies.
#include "support/CaseLabel.h"
#include "ui/capture/CameraGrid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr float kWide = 16.0f / 9.0f;

struct GridCase {
  std::string label;
  int count;
  ImVec2 region;
  float gap;
  float aspect;
  int columns;
  int rows;
  ImVec2 tile;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.label; }

class CameraGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(CameraGridTest, PicksTheColumnsOfTheWidestTiles) {
  const GridCase& c = GetParam();
  const CameraGrid grid = LayoutCameraGrid(c.count, c.region, c.gap, c.aspect);
  EXPECT_EQ(grid.columns, c.columns);
  EXPECT_EQ(grid.rows, c.rows);
  EXPECT_FLOAT_EQ(grid.tile.x, c.tile.x);
  EXPECT_FLOAT_EQ(grid.tile.y, c.tile.y);
}

// A wide region of 1200 x 300 and a tall one of 300 x 1200 with a gap of 8 for 16:9 cameras:
// wide rows until two rows of three tie with two of four (at 146 * 16 / 9 wide), a single
// column in the tall one.
INSTANTIATE_TEST_SUITE_P(
    Regions,
    CameraGridTest,
    ::testing::Values(
        GridCase{"Wide1", 1, {1200, 300}, 8, kWide, 1, 1, {1200, 300}},
        GridCase{"Wide2", 2, {1200, 300}, 8, kWide, 2, 1, {596, 300}},
        GridCase{"Wide3", 3, {1200, 300}, 8, kWide, 3, 1, {1184.0f / 3, 300}},
        GridCase{"Wide4", 4, {1200, 300}, 8, kWide, 4, 1, {294, 300}},
        GridCase{"Wide5TieKeepsThreeColumns", 5, {1200, 300}, 8, kWide, 3, 2, {1184.0f / 3, 146}},
        GridCase{"Wide6", 6, {1200, 300}, 8, kWide, 3, 2, {1184.0f / 3, 146}},
        GridCase{"Tall1", 1, {300, 1200}, 8, kWide, 1, 1, {300, 1200}},
        GridCase{"Tall2", 2, {300, 1200}, 8, kWide, 1, 2, {300, 596}},
        GridCase{"Tall3", 3, {300, 1200}, 8, kWide, 1, 3, {300, 1184.0f / 3}},
        GridCase{"Tall4", 4, {300, 1200}, 8, kWide, 1, 4, {300, 294}},
        GridCase{"Tall5", 5, {300, 1200}, 8, kWide, 1, 5, {300, 233.6f}},
        GridCase{"Tall6", 6, {300, 1200}, 8, kWide, 1, 6, {300, 1160.0f / 6}},
        GridCase{"FiveInOneRow", 5, {2000, 250}, 8, kWide, 5, 1, {393.6f, 250}},
        GridCase{"FiveInTwoRowsOfThree", 5, {1000, 450}, 8, kWide, 3, 2, {328, 221}},
        GridCase{"SquareTieKeepsOneColumn", 2, {200, 200}, 0, 1.0f, 1, 2, {200, 100}},
        GridCase{"PortraitCameras", 3, {900, 400}, 8, 9.0f / 16, 3, 1, {884.0f / 3, 400}}),
    testing::CaseLabel());

TEST(CameraGridTest, TilesAreLaidOutRowByRowWithTheGapBetween) {
  const CameraGrid grid = LayoutCameraGrid(5, ImVec2(1000, 450), 8, kWide);
  const std::vector<ImVec2> expected = {{0, 0}, {336, 0}, {672, 0}, {0, 229}, {336, 229}};
  for (int k = 0; k < 5; ++k) {
    const ImVec2 offset = grid.TileOffset(k);
    EXPECT_FLOAT_EQ(offset.x, expected[static_cast<std::size_t>(k)].x) << "camera " << k;
    EXPECT_FLOAT_EQ(offset.y, expected[static_cast<std::size_t>(k)].y) << "camera " << k;
  }
  // The last tile ends at the region's bottom, and the third at its right edge.
  EXPECT_FLOAT_EQ(grid.TileOffset(4).y + grid.tile.y, 450.0f);
  EXPECT_FLOAT_EQ(grid.TileOffset(2).x + grid.tile.x, 1000.0f);
}

}  // namespace
}  // namespace quorvel
