// The lens calibration's overlay on the camera view, checked on the vertices it leaves in the
// draw list: the reached cells as filled rectangles, the corners as rings linked row by row.
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/capture/LensCalibrationPanel.h"
#include "ui/capture/LensPanelTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;
using State = IntrinsicCalibrator::State;
using Panel = LensCalibrationPanel;

constexpr int kImageWidth = 640;
constexpr int kImageHeight = 360;

// A 640 x 360 image shown one screen pixel per image pixel at (100, 50), turned `rotation`
// quarter turns clockwise.
ImageView View(int rotation) {
  const bool quarter = rotation % 2 == 1;
  const ImVec2 size =
      quarter ? ImVec2(kImageHeight, kImageWidth) : ImVec2(kImageWidth, kImageHeight);
  return ImageView{
      ImVec2(100, 50), ImVec2(100 + size.x, 50 + size.y), kImageWidth, kImageHeight, rotation};
}

// The vertices DrawCoverage adds in one frame.
std::vector<ImDrawVert> Overlay(const IntrinsicCalibrator& calibrator, const ImageView& view) {
  UiHarness ui;
  std::vector<ImDrawVert> vertices;
  ui.Frame([&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int start = list->VtxBuffer.Size;
    // The overlay only reads the calibrator.
    LensCalibrationPanel(const_cast<IntrinsicCalibrator&>(calibrator)).DrawCoverage(view, list);
    vertices.assign(list->VtxBuffer.begin() + start, list->VtxBuffer.end());
  });
  return vertices;
}

struct Rect {
  ImVec2 min;
  ImVec2 max;
};

// The filled rectangles of `colour`: four vertices each, corners in order.
std::vector<Rect> FilledRects(const std::vector<ImDrawVert>& vertices, ImU32 colour) {
  std::vector<Rect> rects;
  for (std::size_t i = 0; i + 3 < vertices.size(); ++i) {
    if (vertices[i].col != colour) continue;
    const ImVec2 a = vertices[i].pos;
    const ImVec2 c = vertices[i + 2].pos;
    rects.push_back({ImVec2(std::min(a.x, c.x), std::min(a.y, c.y)),
                     ImVec2(std::max(a.x, c.x), std::max(a.y, c.y))});
    i += 3;
  }
  return rects;
}

// The screen rectangle of coverage cell (column, row) of the image in View(rotation), worked
// out by hand: turned clockwise, the image's left edge is the top (1), its bottom edge the top
// (2: upside down), its right edge the top (3).
Rect ExpectedCell(int rotation, int column, int row) {
  const float u0 = column / 8.0f;
  const float u1 = (column + 1) / 8.0f;
  const float v0 = row / 6.0f;
  const float v1 = (row + 1) / 6.0f;
  float x0 = u0, x1 = u1, y0 = v0, y1 = v1;
  switch (rotation) {
    case 1:
      x0 = 1 - v1, x1 = 1 - v0, y0 = u0, y1 = u1;
      break;
    case 2:
      x0 = 1 - u1, x1 = 1 - u0, y0 = 1 - v1, y1 = 1 - v0;
      break;
    case 3:
      x0 = v0, x1 = v1, y0 = 1 - u1, y1 = 1 - u0;
      break;
    default:
      break;
  }
  const ImageView view = View(rotation);
  const float w = view.max.x - view.min.x;
  const float h = view.max.y - view.min.y;
  return {ImVec2(view.min.x + x0 * w, view.min.y + y0 * h),
          ImVec2(view.min.x + x1 * w, view.min.y + y1 * h)};
}

float Distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Vertices of `colour` on a ring of `radius` (give or take the line's width) around `centre`.
int RingVertices(const std::vector<ImDrawVert>& vertices,
                 ImU32 colour,
                 ImVec2 centre,
                 float radius) {
  int count = 0;
  for (const ImDrawVert& v : vertices) {
    if (v.col == colour && std::abs(Distance(v.pos, centre) - radius) <= 2.0f) ++count;
  }
  return count;
}

// Whether a line of `colour` ends at `point`: the solid vertices of a line lie within a
// quarter pixel of its ends, where no ring of radius 2 or more reaches.
bool LineEndsAt(const std::vector<ImDrawVert>& vertices, ImU32 colour, ImVec2 point) {
  for (const ImDrawVert& v : vertices) {
    if (v.col == colour && Distance(v.pos, point) < 0.6f) return true;
  }
  return false;
}

// Coverage cells: the four corners of the grid and two inside.
const std::vector<std::pair<int, int>> kCells{{0, 0}, {7, 0}, {0, 5}, {7, 5}, {3, 2}, {5, 4}};

IntrinsicCalibrator WithCoverage(State state) {
  IntrinsicCalibrator c;
  c.state = state;
  c.image_size = cv::Size(kImageWidth, kImageHeight);
  c.coverage.assign(IntrinsicCalibrator::kCoverageCells, false);
  for (const auto& [column, row] : kCells)
    c.coverage[static_cast<std::size_t>(row * 8 + column)] = true;
  return c;
}

struct TurnCase {
  std::string label;
  int rotation;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.label; }

class LensOverlayTurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(LensOverlayTurnTest, FillsTheReachedCellsWhereTheTurnedImageShowsThem) {
  const int rotation = GetParam().rotation;
  const IntrinsicCalibrator c = WithCoverage(State::Capturing);
  const std::vector<Rect> rects = FilledRects(Overlay(c, View(rotation)), Panel::kCoverageColour);
  ASSERT_EQ(rects.size(), kCells.size());
  for (const auto& [column, row] : kCells) {
    SCOPED_TRACE(::testing::Message() << "cell " << column << ", " << row);
    const Rect expected = ExpectedCell(rotation, column, row);
    bool found = false;
    for (const Rect& r : rects) {
      found = found || (std::abs(r.min.x - expected.min.x) < 0.01f &&
                        std::abs(r.min.y - expected.min.y) < 0.01f &&
                        std::abs(r.max.x - expected.max.x) < 0.01f &&
                        std::abs(r.max.y - expected.max.y) < 0.01f);
    }
    EXPECT_TRUE(found);
  }
}

TEST_P(LensOverlayTurnTest, LinksAFoundBoardRowByRowInCyclingColours) {
  const ImageView view = View(GetParam().rotation);
  IntrinsicCalibrator c = WithCoverage(State::Recapturing);
  c.preview_found = true;
  c.preview_corners = testing::ProjectedBoardViews(1)[0];
  const std::vector<ImDrawVert> vertices = Overlay(c, view);
  // One image pixel is one screen pixel: markers of 6 px, clamped to 5.
  constexpr float kRadius = 5.0f;
  for (std::size_t i = 0; i < c.preview_corners.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "corner " << i);
    const ImU32 colour = Panel::kRowColours[(i / 8) % 7];
    const ImVec2 at = view.ToScreen(ImVec2(c.preview_corners[i].x, c.preview_corners[i].y));
    EXPECT_GE(RingVertices(vertices, colour, at, kRadius), 8);
    if (i == 0) continue;
    // The link arriving at corner i takes corner i's colour, also from the end of a row.
    const cv::Point2f& before = c.preview_corners[i - 1];
    EXPECT_TRUE(LineEndsAt(vertices, colour, view.ToScreen(ImVec2(before.x, before.y))));
    EXPECT_TRUE(LineEndsAt(vertices, colour, at));
  }
  EXPECT_EQ(FilledRects(vertices, Panel::kCoverageColour).size(), kCells.size());
}

INSTANTIATE_TEST_SUITE_P(Turns,
                         LensOverlayTurnTest,
                         ::testing::Values(TurnCase{"Upright", 0},
                                           TurnCase{"QuarterClockwise", 1},
                                           TurnCase{"UpsideDown", 2},
                                           TurnCase{"QuarterCounterClockwise", 3}),
                         testing::CaseLabel());

TEST(LensCoverageOverlayTest, ABoardNotFoundIsMarkedWithRedDotsOnly) {
  const ImageView view = View(0);
  IntrinsicCalibrator c = WithCoverage(State::Capturing);
  c.preview_found = false;
  c.preview_corners = testing::ProjectedBoardViews(1)[0];
  c.preview_corners.resize(30);  // a partial detection
  const std::vector<ImDrawVert> vertices = Overlay(c, view);
  for (const cv::Point2f& p : c.preview_corners) {
    const ImVec2 at = view.ToScreen(ImVec2(p.x, p.y));
    EXPECT_GE(RingVertices(vertices, Panel::kNotFoundColour, at, 5.0f), 8);
    EXPECT_FALSE(LineEndsAt(vertices, Panel::kNotFoundColour, at)) << "no links";
  }
  for (std::size_t row = 1; row < Panel::kRowColours.size(); ++row) {
    for (const ImDrawVert& v : vertices) ASSERT_NE(v.col, Panel::kRowColours[row]);
  }
}

// What the overlay shows of a result: the coverage and, while a row is pointed at, that view.
struct PickCase {
  std::string label;
  State state;
  int hovered_view;
  bool coverage;
  bool picked;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.label; }

class LensOverlayPickTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(LensOverlayPickTest, HighlightsThePickedViewOfAResult) {
  const PickCase& p = GetParam();
  const ImageView view = View(1);
  IntrinsicCalibrator c = WithCoverage(p.state);
  c.image_points = testing::ProjectedBoardViews(4);
  c.hovered_view = p.hovered_view;
  // Live corners from a run are shown only while capturing.
  c.preview_found = true;
  c.preview_corners = c.image_points[0];
  const std::vector<ImDrawVert> vertices = Overlay(c, view);
  EXPECT_EQ(FilledRects(vertices, Panel::kCoverageColour).size(), p.coverage ? kCells.size() : 0u);
  int picked_vertices = 0;
  for (const ImDrawVert& v : vertices) picked_vertices += v.col == Panel::kPickedColour ? 1 : 0;
  EXPECT_EQ(picked_vertices > 0, p.picked);
  if (p.picked) {
    for (const cv::Point2f& corner : c.image_points[static_cast<std::size_t>(p.hovered_view)]) {
      const ImVec2 at = view.ToScreen(ImVec2(corner.x, corner.y));
      EXPECT_GE(RingVertices(vertices, Panel::kPickedColour, at, 5.0f), 8);
      EXPECT_TRUE(LineEndsAt(vertices, Panel::kPickedColour, at));
    }
  }
  if (p.state == State::Done) {
    for (const ImDrawVert& v : vertices) ASSERT_NE(v.col, Panel::kRowColours[1]) << "live corners";
  }
  if (p.state == State::Idle || p.state == State::Solving) {
    EXPECT_TRUE(vertices.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results,
    LensOverlayPickTest,
    ::testing::Values(PickCase{"DoneWithARowPointedAt", State::Done, 2, true, true},
                      PickCase{"DoneWithNothingPointedAt", State::Done, -1, true, false},
                      PickCase{"DoneWithAViewOutOfRange", State::Done, 4, true, false},
                      PickCase{"CapturingIgnoresThePick", State::Capturing, 2, true, false},
                      PickCase{"IdleDrawsNothing", State::Idle, 2, false, false},
                      PickCase{"SolvingDrawsNothing", State::Solving, 2, false, false}),
    testing::CaseLabel());

TEST(LensCoverageOverlayTest, NoCellsWithoutAnImageSize) {
  IntrinsicCalibrator c = WithCoverage(State::Capturing);
  c.image_size = cv::Size(0, 0);
  EXPECT_TRUE(FilledRects(Overlay(c, View(0)), Panel::kCoverageColour).empty());
}

// Markers are six image pixels across the screen, two to five screen pixels.
struct RadiusCase {
  std::string label;
  int rotation;
  float view_width;  // on screen
  float radius;
  int image_width = kImageWidth;
};

void PrintTo(const RadiusCase& c, std::ostream* os) { *os << c.label; }

class LensMarkerRadiusTest : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(LensMarkerRadiusTest, FollowsThePixelScale) {
  const RadiusCase& p = GetParam();
  const ImageView view{
      ImVec2(0, 0), ImVec2(p.view_width, 100), p.image_width, kImageHeight, p.rotation};
  EXPECT_FLOAT_EQ(LensCalibrationPanel::MarkerRadius(view), p.radius);
}

INSTANTIATE_TEST_SUITE_P(Scales,
                         LensMarkerRadiusTest,
                         ::testing::Values(RadiusCase{"TinyViewClampsToTwo", 0, 160, 2},
                                           RadiusCase{"HalfScale", 0, 320, 3},
                                           RadiusCase{"FullScaleClampsToFive", 0, 640, 5},
                                           RadiusCase{"TurnedScalesByTheHeight", 1, 180, 3},
                                           RadiusCase{
                                               "ImageWithoutWidthCountsAsOne", 0, 100, 5, 0}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
