// The view helpers of the scene tools: projecting world points, the mouse ray back through
// them, and world segments cut in front of the eye.
#include "support/CaseLabel.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/SceneViewTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::DrawnShape;
using testing::DrawShapes;
using testing::PinholeView;

// 500 points spread across the view, from 0.5 m to 80 m ahead of the eye.
std::vector<Eigen::Vector3d> PointsInView(const PinholeView& pinhole, unsigned seed) {
  // Seeding with a fixed number repeats the same points on each run, so the index a failing check
  // prints can be traced back to its point.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(-0.9, 0.9);
  std::uniform_real_distribution<double> depth(0.5, 80.0);
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < 500; ++i) {
    const double d = depth(random);
    // Scaling both sideways offsets by the depth keeps their ratio to it bounded, so the points
    // fill a pyramid from the eye, not a box. At 10 m ahead they reach 9 m across and about 5.06 m
    // up or down.
    points.push_back(pinhole.eye +
                     Eigen::Vector3d(across(random) * d, d, across(random) * d * 9.0 / 16.0));
  }
  return points;
}

TEST(WorldToScreenTest, AgreesWithThePinholeAcrossTheView) {
  const PinholeView pinhole;
  const SceneView view = pinhole.View();
  const std::vector<Eigen::Vector3d> points = PointsInView(pinhole, 7);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3d& p = points[i];
    const auto screen = WorldToScreen(view, p);
    // Stops the test here, since reading an empty optional below would be undefined.
    ASSERT_TRUE(screen.has_value()) << i;
    const ImVec2 expected = pinhole.Pinhole(p);
    EXPECT_NEAR(screen->x, expected.x, 0.01) << i;
    EXPECT_NEAR(screen->y, expected.y, 0.01) << i;
  }
}

TEST(WorldToScreenTest, NothingWithinTheNearDepthOrBehindTheEye) {
  const PinholeView pinhole;
  const SceneView view = pinhole.View();
  // With 0.021 below, this brackets the 0.02 limit without depending on how exact equality rounds.
  EXPECT_FALSE(WorldToScreen(view, pinhole.eye + Eigen::Vector3d(0.0, 0.019, 0.0)));
  EXPECT_FALSE(WorldToScreen(view, pinhole.eye + Eigen::Vector3d(0.3, -2.0, 0.1)));
  EXPECT_FALSE(WorldToScreen(view, pinhole.eye));
  EXPECT_TRUE(WorldToScreen(view, pinhole.eye + Eigen::Vector3d(0.0, 0.021, 0.0)));
}

TEST(MouseRayTest, PassesThroughThePointItWasProjectedFrom) {
  const PinholeView pinhole;
  const SceneView view = pinhole.View();
  const std::vector<Eigen::Vector3d> points = PointsInView(pinhole, 11);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3d& p = points[i];
    // The unchecked dereference relies on each point being at least 0.5 ahead, well past the 0.02
    // near depth.
    const WorldRay ray = MouseRay(view, *WorldToScreen(view, p));
    EXPECT_NEAR(ray.direction.norm(), 1.0, 1e-12) << i;
    const Eigen::Vector3d offset = p - ray.origin;
    const double along = offset.dot(ray.direction);
    // The distance test below measures to an endless line, so a ray pointing backwards would pass
    // it; the sign here rules that out.
    EXPECT_GT(along, 0.0) << i;
    // Removing the part along the unit direction leaves the perpendicular miss. The limit grows
    // with distance: 0.05 mm at 50 m.
    const double miss = (offset - along * ray.direction).norm();
    EXPECT_LT(miss, 1e-6 * offset.norm()) << i;
  }
}

TEST(MouseRayTest, StartsOnTheNearPlaneAtTheViewCentre) {
  const PinholeView pinhole;
  const SceneView view = pinhole.View();
  const WorldRay ray = MouseRay(
      view, ImVec2(pinhole.origin.x + pinhole.size.x / 2, pinhole.origin.y + pinhole.size.y / 2));
  EXPECT_NEAR((ray.direction - Eigen::Vector3d::UnitY()).norm(), 0.0, 1e-6);
  // The ray starts 0.05 ahead of the eye, not at the 0.02 where projection and line cutting stop.
  EXPECT_NEAR(ray.origin.y() - pinhole.eye.y(), 0.05, 1e-5);
}

struct CutCase {
  std::string label;
  Eigen::Vector3d a;  // relative to the eye
  Eigen::Vector3d b;
  int lines;  // segments drawn
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CutCase.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class DrawWorldLineTest : public ::testing::TestWithParam<CutCase> {
 protected:
  testing::UiHarness ui_;
};

// The eye-space point where the segment crosses 0.02 in front of the eye, by hand: the eye
// looks along +Y, so depth is the y offset.
Eigen::Vector3d NearCrossing(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  // Fraction of the way from a to b; the two depths must differ. For first_behind, s = 3.02 / 8 =
  // 0.3775, which puts the crossing 0.3755 across.
  const double s = (0.02 - a.y()) / (b.y() - a.y());
  return a + s * (b - a);
}

TEST_P(DrawWorldLineTest, CutsAtTheNearDepth) {
  const CutCase& c = GetParam();
  const PinholeView pinhole;
  const SceneView view = pinhole.View();
  const ImU32 colour = IM_COL32(10, 200, 30, 255);
  const auto shapes = DrawShapes(ui_, [&](ImDrawList* list) {
    DrawWorldLine(view, list, pinhole.eye + c.a, pinhole.eye + c.b, colour, 2.0f);
  });
  // Must be fatal, because shapes[0] is read below.
  ASSERT_EQ(static_cast<int>(shapes.size()), c.lines);
  if (c.lines == 0) return;
  const DrawnShape& line = shapes[0];
  ASSERT_TRUE(line.line);
  EXPECT_EQ(line.colour, colour);
  EXPECT_NEAR(line.thickness, 2.0f, 1e-3);
  // Keeps an end at or beyond 0.02 and replaces a nearer one with the crossing. That is only valid
  // when the other end lies beyond 0.02, as in the cases that draw a line.
  const auto end = [&](const Eigen::Vector3d& p, const Eigen::Vector3d& other) {
    const Eigen::Vector3d q = p.y() < 0.02 ? NearCrossing(p, other) : p;
    return testing::LineEnd(pinhole.Pinhole(pinhole.eye + q));
  };
  const ImVec2 from = end(c.a, c.b);
  const ImVec2 to = end(c.b, c.a);
  // Screen positions far off the view lose float precision in proportion to their size.
  const float tolerance = 0.01f + 1e-6f * std::max(std::abs(from.x), std::abs(to.x));
  // Comparing from with a and to with b also pins the line's direction. An end at x = 10000 gets a
  // tolerance of 0.02.
  EXPECT_NEAR(line.from.x, from.x, tolerance);
  EXPECT_NEAR(line.from.y, from.y, tolerance);
  EXPECT_NEAR(line.to.x, to.x, tolerance);
  EXPECT_NEAR(line.to.y, to.y, tolerance);
}

// The inside_near cases have ends ahead of the eye but short of 0.02, so a cut at depth zero would
// fail them.
INSTANTIATE_TEST_SUITE_P(
    Segments,
    DrawWorldLineTest,
    ::testing::Values(CutCase{"both_in_front", {-1.0, 4.0, 0.5}, {2.0, 9.0, -1.0}, 1},
                      CutCase{"first_behind", {0.3, -3.0, 0.2}, {0.5, 5.0, -0.4}, 1},
                      CutCase{"second_behind", {0.5, 5.0, -0.4}, {-0.2, -1.0, 0.1}, 1},
                      CutCase{"second_inside_near", {0.5, 5.0, -0.4}, {0.01, 0.01, 0.0}, 1},
                      CutCase{"both_behind", {0.3, -3.0, 0.2}, {0.5, -0.5, -0.4}, 0},
                      CutCase{"both_inside_near", {0.001, 0.01, 0.0}, {-0.001, 0.015, 0.0}, 0}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
