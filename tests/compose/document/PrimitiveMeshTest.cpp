/*
 * Checks the triangle meshes that BuildPrimitiveMesh makes for a shape and a size, and the sizes
 * and labels PrimitiveDefaults offers. One table of shapes drives the shared checks on counts,
 * skinning, bounds and winding; its closed rows also feed a volume check. A second table sends
 * unusable sizes through the box. Plain tests then cover the defaults, the flat plane, the
 * cylinder's seam and values that yield no triangles. Meshes stand on z = 0, centred on x and y,
 * so the expected extents are half the width and depth but the full height.
 */
#include "compose/document/PrimitiveMesh.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

namespace quorvel {
namespace {

struct ShapeCase {
  // Printed by PrintTo when a case fails.
  const char* label;
  PrimitiveShape shape;
  std::size_t vertices;
  std::size_t triangles;
  bool closed;
  // The enclosed volume of size (w, d, h); null for an open shape.
  double (*volume)(double w, double d, double h);
  // Relative tolerance of the volume: exact shapes up to float rounding, the sphere within 1 %.
  double tolerance;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ShapeCase; failures then show the label and not raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

// Widens to double before any products are taken, so the volume and face sums add little rounding
// of their own to the stored floats. The index is not checked here.
Eigen::Vector3d Position(const SkinMesh& mesh, std::uint32_t index) {
  return mesh.vertices[index].position.cast<double>();
}

// The divergence theorem over the triangles: the signed volume enclosed, positive when they
// wind counter-clockwise seen from outside.
double Volume(const SkinMesh& mesh) {
  double volume = 0;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const Eigen::Vector3d a = Position(mesh, mesh.indices[i]);
    const Eigen::Vector3d b = Position(mesh, mesh.indices[i + 1]);
    const Eigen::Vector3d c = Position(mesh, mesh.indices[i + 2]);
    // A sixth of the triple product is the signed volume of the tetrahedron from the origin to
    // this triangle. The parts outside the solid cancel only when the surface is closed, so the
    // sum means nothing for a plane.
    volume += a.dot(b.cross(c)) / 6.0;
  }
  return volume;
}

class PrimitiveMeshTest : public ::testing::TestWithParam<ShapeCase> {};

// Three different extents, so that swapped axes show up in the bounds.
const Eigen::Vector3d kSize(1.2, 0.8, 2.0);

TEST_P(PrimitiveMeshTest, HasItsCountsAndBindsEveryVertexToTheOneJoint) {
  const SkinMesh mesh = BuildPrimitiveMesh(GetParam().shape, kSize);
  EXPECT_EQ(mesh.vertices.size(), GetParam().vertices);
  EXPECT_EQ(mesh.indices.size(), 3 * GetParam().triangles);
  ASSERT_EQ(mesh.inverse_bind_matrices.size(), 1u);
  // Zero precision demands an exact identity, not one within rounding.
  EXPECT_TRUE(mesh.inverse_bind_matrices[0].isIdentity(0.0));
  for (const SkinVertex& v : mesh.vertices) {
    // Joint 0 carries the full weight; the three unused slots hold -1 with weight 0.
    EXPECT_EQ(v.joints, (std::array<std::int32_t, 4>{0, -1, -1, -1}));
    EXPECT_EQ(v.weights, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_NEAR(v.normal.norm(), 1.0, 1e-6);
  }
  for (std::uint32_t index : mesh.indices) EXPECT_LT(index, mesh.vertices.size());
}

TEST_P(PrimitiveMeshTest, StaysInsideItsBounds) {
  const SkinMesh mesh = BuildPrimitiveMesh(GetParam().shape, kSize);
  const float slack = 1e-6f;
  for (const SkinVertex& v : mesh.vertices) {
    // Half of kSize across x and y: 1.2 / 2 = 0.6 and 0.8 / 2 = 0.4. Height runs from 0 to 2.
    EXPECT_LE(std::abs(v.position.x()), 0.6f + slack);
    EXPECT_LE(std::abs(v.position.y()), 0.4f + slack);
    EXPECT_GE(v.position.z(), -slack);
    EXPECT_LE(v.position.z(), 2.0f + slack);
  }
}

TEST_P(PrimitiveMeshTest, WindsEveryTriangleTowardsItsNormals) {
  const SkinMesh mesh = BuildPrimitiveMesh(GetParam().shape, kSize);
  for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
    const Eigen::Vector3d a = Position(mesh, mesh.indices[i]);
    const Eigen::Vector3d face =
        (Position(mesh, mesh.indices[i + 1]) - a).cross(Position(mesh, mesh.indices[i + 2]) - a);
    // Two corners that coincide leave a face with no direction, so its dot product could not be
    // positive.
    if (face.norm() < 1e-9) continue;  // the sphere's poles
    for (int k = 0; k < 3; ++k) {
      const Eigen::Vector3d normal = mesh.vertices[mesh.indices[i + k]].normal.cast<double>();
      // Any angle under 90 degrees passes, which leaves room for smooth normals that lean away
      // from the flat face.
      EXPECT_GT(face.normalized().dot(normal), 0.0) << "triangle " << i / 3;
    }
  }
}

// The closed shapes of the table (a plane encloses nothing).
class ClosedPrimitiveMeshTest : public PrimitiveMeshTest {};

TEST_P(ClosedPrimitiveMeshTest, EnclosesItsVolume) {
  // The pointer is null for the plane; ClosedShapes keeps that row out of this suite.
  const double expected = GetParam().volume(kSize.x(), kSize.y(), kSize.z());
  const double volume = Volume(BuildPrimitiveMesh(GetParam().shape, kSize));
  // The tolerance scales with the volume: the box expects 1.2 * 0.8 * 2 = 1.92, give or take
  // 1.92e-6. Inward winding gives a negative sum and fails too.
  EXPECT_NEAR(volume, expected, expected * GetParam().tolerance);
}

const ShapeCase kShapes[] = {
    {"Box",
     PrimitiveShape::kBox,
     24,
     12,
     true,
     [](double w, double d, double h) { return w * d * h; },
     1e-6},
    {"Cylinder",
     PrimitiveShape::kCylinder,
     198,
     192,
     true,
     [](double w, double d, double h) {
       // The area of a 48-sided polygon inscribed in the ellipse, 48 / 2 * sin(2 pi / 48) times
       // both half axes, and not pi times them. The 48 goes with the counts above and with the
       // seam test's indices, so they change together.
       return 24 * std::sin(2 * std::numbers::pi / 48) * (w / 2) * (d / 2) * h;
     },
     1e-6},
    {"Sphere",
     PrimitiveShape::kSphere,
     1225,
     2304,
     true,
     [](double w, double d, double h) {
       // The true ellipsoid; flat facets cut inside it, hence the wider tolerance.
       return 4.0 / 3.0 * std::numbers::pi * (w / 2) * (d / 2) * (h / 2);
     },
     0.01},
    {"Plane", PrimitiveShape::kPlane, 4, 2, false, nullptr, 0},
    {"Wedge",
     PrimitiveShape::kWedge,
     18,
     8,
     true,
     [](double w, double d, double h) { return w * d * h / 2; },
     1e-6},
};

INSTANTIATE_TEST_SUITE_P(Shapes,
                         PrimitiveMeshTest,
                         ::testing::ValuesIn(kShapes),
                         testing::CaseLabel());

std::vector<ShapeCase> ClosedShapes() {
  std::vector<ShapeCase> closed;
  for (const ShapeCase& shape : kShapes) {
    // Selects on the flag, so a row marked closed must also supply a volume function.
    if (shape.closed) closed.push_back(shape);
  }
  return closed;
}

INSTANTIATE_TEST_SUITE_P(Shapes,
                         ClosedPrimitiveMeshTest,
                         ::testing::ValuesIn(ClosedShapes()),
                         testing::CaseLabel());

Eigen::Vector3f Lowest(const SkinMesh& mesh) {
  // Starts above any finite position so the first vertex replaces it; an empty mesh would return
  // this start value.
  Eigen::Vector3f low = Eigen::Vector3f::Constant(std::numeric_limits<float>::max());
  for (const SkinVertex& v : mesh.vertices) low = low.cwiseMin(v.position);
  return low;
}
Eigen::Vector3f Highest(const SkinMesh& mesh) {
  // lowest() is the most negative float, whereas min() is the smallest positive normal one and
  // would hide negative maxima.
  Eigen::Vector3f high = Eigen::Vector3f::Constant(std::numeric_limits<float>::lowest());
  for (const SkinVertex& v : mesh.vertices) high = high.cwiseMax(v.position);
  return high;
}

struct SizeCase {
  const char* label;
  double component;
  // The half extent the box gets along x and y; its height is twice that.
  float half;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class PrimitiveSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PrimitiveSizeTest, IsRaisedOrCappedToARealBox) {
  const double c = GetParam().component;
  const SkinMesh mesh = BuildPrimitiveMesh(PrimitiveShape::kBox, Eigen::Vector3d(c, c, c));
  const float half = GetParam().half;
  // Compared exactly, so the half extents in the table must be the very floats the mesh holds.
  EXPECT_EQ(Lowest(mesh), Eigen::Vector3f(-half, -half, 0));
  EXPECT_EQ(Highest(mesh), Eigen::Vector3f(half, half, 2 * half));
  for (const SkinVertex& v : mesh.vertices) EXPECT_TRUE(v.normal.allFinite());
}

// Sides end up between 0.001 and 1e6, twice the halves listed. NaN lands on the lower limit along
// with zero and negatives, and infinity on the upper one.
const SizeCase kSizes[] = {
    {"Zero", 0.0, 0.0005f},
    {"Negative", -1.0, 0.0005f},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), 0.0005f},
    {"Huge", 1e300, 5e5f},
    {"Infinite", std::numeric_limits<double>::infinity(), 5e5f},
};

INSTANTIATE_TEST_SUITE_P(Sizes,
                         PrimitiveSizeTest,
                         ::testing::ValuesIn(kSizes),
                         testing::CaseLabel());

TEST(PrimitiveMeshTest, TheDefaultsStandOnTheFloor) {
  const SkinMesh box =
      BuildPrimitiveMesh(PrimitiveShape::kBox, PrimitiveDefaults(PrimitiveShape::kBox).size);
  EXPECT_EQ(Lowest(box), Eigen::Vector3f(-0.5f, -0.5f, 0));
  EXPECT_EQ(Highest(box), Eigen::Vector3f(0.5f, 0.5f, 1));
  const SkinMesh ball =
      BuildPrimitiveMesh(PrimitiveShape::kSphere, PrimitiveDefaults(PrimitiveShape::kSphere).size);
  // Near and not equal, unlike the box, since points on a sphere carry rounding. The default ball
  // is 0.5 across.
  EXPECT_NEAR(Lowest(ball).z(), 0.0f, 1e-7f);
  EXPECT_NEAR(Highest(ball).z(), 0.5f, 1e-7f);
  EXPECT_NEAR(Highest(ball).x(), 0.25f, 1e-6f);
}

TEST(PrimitiveMeshTest, APlaneIgnoresItsHeight) {
  const SkinMesh low = BuildPrimitiveMesh(PrimitiveShape::kPlane, Eigen::Vector3d(4, 4, 0));
  const SkinMesh high = BuildPrimitiveMesh(PrimitiveShape::kPlane, Eigen::Vector3d(4, 4, 5));
  ASSERT_EQ(low.vertices.size(), high.vertices.size());
  for (std::size_t i = 0; i < low.vertices.size(); ++i) {
    EXPECT_EQ(low.vertices[i].position, high.vertices[i].position);
    EXPECT_EQ(low.vertices[i].normal, Eigen::Vector3f(0, 0, 1));
  }
  EXPECT_EQ(low.indices, high.indices);
}

TEST(PrimitiveMeshTest, TheCylinderSeamHasVerticesOfItsOwn) {
  const SkinMesh mesh = BuildPrimitiveMesh(PrimitiveShape::kCylinder, Eigen::Vector3d(1, 1, 1));
  // The side stores two vertices per step, so after 48 steps the ring is back at its start with
  // indices 96 and 97, at the positions of 0 and 1.
  EXPECT_TRUE(mesh.vertices[0].position.isApprox(mesh.vertices[96].position, 1e-6f));
  EXPECT_TRUE(mesh.vertices[1].position.isApprox(mesh.vertices[97].position, 1e-6f));
}

TEST(PrimitiveMeshTest, TheMeshShapeAndUnknownShapesHaveNoTriangles) {
  const SkinMesh none = BuildPrimitiveMesh(PrimitiveShape::kMesh, Eigen::Vector3d::Ones());
  // kMesh yields a wholly empty mesh, without even the bind matrix that an unknown value still
  // gets below.
  EXPECT_TRUE(none.vertices.empty() && none.indices.empty() && none.inverse_bind_matrices.empty());
  const SkinMesh unknown =
      BuildPrimitiveMesh(static_cast<PrimitiveShape>(7), Eigen::Vector3d::Ones());
  // Depends on 7 not being a shape; an enumerator given that value would change what is tested.
  EXPECT_TRUE(unknown.vertices.empty() && unknown.indices.empty());
  EXPECT_EQ(unknown.inverse_bind_matrices.size(), 1u);
}

TEST(PrimitiveMeshTest, DefaultsNameEachShape) {
  // kMesh and unknown values both fall back to the box's label.
  EXPECT_STREQ(PrimitiveDefaults(PrimitiveShape::kMesh).label, "Box");
  EXPECT_EQ(PrimitiveDefaults(PrimitiveShape::kMesh).size, Eigen::Vector3d(1, 1, 1));
  EXPECT_STREQ(PrimitiveDefaults(PrimitiveShape::kCylinder).label, "Cylinder");
  EXPECT_EQ(PrimitiveDefaults(PrimitiveShape::kPlane).size, Eigen::Vector3d(4, 4, 0));
  EXPECT_STREQ(PrimitiveDefaults(PrimitiveShape::kWedge).label, "Wedge");
  EXPECT_EQ(PrimitiveDefaults(PrimitiveShape::kWedge).size, Eigen::Vector3d(1, 2, 0.5));
  EXPECT_STREQ(PrimitiveDefaults(static_cast<PrimitiveShape>(9)).label, "Box");
}

}  // namespace
}  // namespace quorvel
