#include "render/PrimitiveMeshes.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <utility>

namespace quorvel {
namespace {

Eigen::Vector3f V(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

TEST(PrimitiveMeshesTest, SphereStripCoversTheUnitSphere) {
  const std::vector<LitVertex> strip = SphereStripVertices();
  ASSERT_EQ(strip.size(), 12u * 17u * 2u);
  for (const LitVertex& v : strip) {
    EXPECT_NEAR(V(v.position).norm(), 1.0f, 1e-5f);
    EXPECT_EQ(v.normal, v.position);
  }
  // Poles on the Y axis: the strip starts at the south pole and ends at the north pole.
  EXPECT_NEAR(strip.front().position[1], -1.0f, 1e-6f);
  EXPECT_NEAR(strip.back().position[1], 1.0f, 1e-6f);
  // The strip's triangles add up to the area of a sphere of 12 bands by 16 segments, a little
  // under 4 pi; a strip that folded back on itself would count some area twice.
  double area = 0;
  for (std::size_t i = 2; i < strip.size(); ++i) {
    const Eigen::Vector3f a = V(strip[i - 2].position);
    area += 0.5 * (V(strip[i - 1].position) - a).cross(V(strip[i].position) - a).norm();
  }
  EXPECT_GT(area, 0.96 * 4 * std::numbers::pi);
  EXPECT_LT(area, 4 * std::numbers::pi);
}

TEST(PrimitiveMeshesTest, BoneIsAClosedOctahedronAlongY) {
  const std::vector<LitVertex> vertices = BoneVertices();
  const std::vector<std::uint32_t> indices = BoneIndices();
  ASSERT_EQ(vertices.size(), 6u);
  ASSERT_EQ(indices.size(), 24u);
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  double volume = 0;
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = indices[t + k];
      const std::uint32_t b = indices[t + (k + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
    volume +=
        V(vertices[indices[t]].position)
            .dot(V(vertices[indices[t + 1]].position).cross(V(vertices[indices[t + 2]].position))) /
        6.0;
  }
  for (const auto& [edge, count] : edges) EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
  // Two square pyramids on a 0.8 m ring at y = -0.4: heights 1.4 and 0.6, consistently wound.
  EXPECT_NEAR(std::abs(volume), 0.64 * 2.0 / 3.0, 1e-5);
  for (const LitVertex& v : vertices) EXPECT_EQ(V(v.normal), Eigen::Vector3f::Zero());
}

TEST(PrimitiveMeshesTest, FrustumJoinsANearAndAFarSquareAlongZ) {
  const std::vector<std::array<float, 3>> positions = FrustumLinePositions();
  ASSERT_EQ(positions.size(), 24u);
  using Point = std::array<float, 3>;
  std::set<std::set<Point>> segments;
  for (std::size_t i = 0; i < positions.size(); i += 2) {
    segments.insert({positions[i], positions[i + 1]});
  }
  std::set<std::set<Point>> expected;
  const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int k = 0; k < 4; ++k) {
    const auto corner = [&](int index, float half, float z) {
      return Point{signs[index % 4][0] * half, signs[index % 4][1] * half, z};
    };
    expected.insert({corner(k, 0.05f, 0.0f), corner(k + 1, 0.05f, 0.0f)});
    expected.insert({corner(k, 0.15f, 0.3f), corner(k + 1, 0.15f, 0.3f)});
    expected.insert({corner(k, 0.05f, 0.0f), corner(k, 0.15f, 0.3f)});
  }
  EXPECT_EQ(segments, expected);
}

}  // namespace
}  // namespace quorvel
