/*
 * Builds triangle meshes for simple solids that are centred on the z axis and stand on z = 0, and
 * supplies a default name and size for each shape. The size is clamped first, then x and y are
 * halved and passed to the builder of the shape. Flat faces go through `AddMeshFace`, which
 * derives one normal per face, while the cylinder and sphere compute their own normals and
 * indices. The shapes' triangles run counter-clockwise seen from outside, in agreement with the
 * normals.
 */
#include "compose/document/PrimitiveMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quorvel {
namespace {

// 48 steps around and 24 from pole to pole both come to 7.5 degrees a step.
constexpr int kSegments = 48;
constexpr int kRings = 24;
// The lower bound keeps the half sizes above zero, because the curved shapes divide by them for
// their normals.
constexpr double kSmallest = 0.001;
constexpr double kLargest = 1e6;

// NaN counts as the smallest size: the comparison below is false for it.
double Clamped(double value) {
  if (!(value >= kSmallest)) return kSmallest;
  return std::min(value, kLargest);
}

// Binds the vertex wholly to joint 0, the joint of the single identity matrix that
// `BuildPrimitiveMesh` adds; the other slots have weight 0.
void AddVertex(SkinMesh& mesh, const Eigen::Vector3d& position, const Eigen::Vector3d& normal) {
  SkinVertex vertex;
  vertex.position = position.cast<float>();
  vertex.normal = normal.cast<float>();
  vertex.joints = {0, -1, -1, -1};
  vertex.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  mesh.vertices.push_back(vertex);
}

void AddTriangle(SkinMesh& mesh, std::size_t a, std::size_t b, std::size_t c) {
  mesh.indices.push_back(static_cast<std::uint32_t>(a));
  mesh.indices.push_back(static_cast<std::uint32_t>(b));
  mesh.indices.push_back(static_cast<std::uint32_t>(c));
}

// A zero vector is returned as it is, since dividing by its length would give NaN.
Eigen::Vector3d NormalisedIfLong(Eigen::Vector3d v) {
  const double length = v.norm();
  if (length > 0.0) v /= length;
  return v;
}

// The product with 2.0 comes first, so the division is not an integer one, where 1 / 48 would be
// 0.
double Angle(int step, int steps) { return step * 2.0 * std::numbers::pi / steps; }

// Each face has four corners of its own, 24 vertices in all, so that normals are not shared across
// an edge.
void AddBox(SkinMesh& mesh, double hx, double hy, double h) {
  using V = Eigen::Vector3d;
  AddMeshFace(mesh, {V(-hx, -hy, 0), V(-hx, hy, 0), V(hx, hy, 0), V(hx, -hy, 0)});
  AddMeshFace(mesh, {V(-hx, -hy, h), V(hx, -hy, h), V(hx, hy, h), V(-hx, hy, h)});
  AddMeshFace(mesh, {V(-hx, -hy, 0), V(hx, -hy, 0), V(hx, -hy, h), V(-hx, -hy, h)});
  AddMeshFace(mesh, {V(hx, hy, 0), V(-hx, hy, 0), V(-hx, hy, h), V(hx, hy, h)});
  AddMeshFace(mesh, {V(hx, -hy, 0), V(hx, hy, 0), V(hx, hy, h), V(hx, -hy, h)});
  AddMeshFace(mesh, {V(-hx, hy, 0), V(-hx, -hy, 0), V(-hx, -hy, h), V(-hx, hy, h)});
}

// The side's indices start at 0, so the mesh must hold no vertices yet.
void AddCylinder(SkinMesh& mesh, double hx, double hy, double h) {
  // The side: 49 columns, the last at the first's angle with vertices of its own (the seam).
  for (int j = 0; j <= kSegments; ++j) {
    const double phi = Angle(j, kSegments);
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    // Dividing by the half sizes gives the normal of an ellipse, which is not the direction from
    // the axis. With hx = 2 and hy = 1 at 45 degrees it is about (0.447, 0.894).
    const Eigen::Vector3d normal = NormalisedIfLong(Eigen::Vector3d(c / hx, s / hy, 0));
    AddVertex(mesh, Eigen::Vector3d(hx * c, hy * s, 0), normal);
    AddVertex(mesh, Eigen::Vector3d(hx * c, hy * s, h), normal);
  }
  for (int k = 0; k < kSegments; ++k) {
    // Column k has its bottom vertex at m and its top at m + 1; the next column is m + 2 and m +
    // 3. The last, k = 47, reaches vertex 97 of 0 to 97.
    const std::size_t m = 2 * static_cast<std::size_t>(k);
    AddTriangle(mesh, m, m + 2, m + 3);
    AddTriangle(mesh, m, m + 3, m + 1);
  }
  // The caps, bottom then top.
  for (const bool top : {false, true}) {
    const double z = top ? h : 0.0;
    const Eigen::Vector3d normal(0, 0, top ? 1 : -1);
    // The rims repeat the side's positions because their normals are vertical. The bottom centre
    // is vertex 98 with its rim at 99 to 147, the top centre 148.
    const std::size_t centre = mesh.vertices.size();
    AddVertex(mesh, Eigen::Vector3d(0, 0, z), normal);
    for (int k = 0; k <= kSegments; ++k) {
      const double phi = Angle(k, kSegments);
      AddVertex(mesh, Eigen::Vector3d(hx * std::cos(phi), hy * std::sin(phi), z), normal);
    }
    for (std::size_t k = 0; k < kSegments; ++k) {
      const std::size_t ring = centre + 1 + k;
      if (top) {
        AddTriangle(mesh, centre, ring, ring + 1);
      } else {
        // Swapped against the top cap so that the bottom faces down.
        AddTriangle(mesh, centre, ring + 1, ring);
      }
    }
  }
}

// Like the cylinder's side, this indexes from 0 and needs a mesh without vertices.
void AddSphere(SkinMesh& mesh, double hx, double hy, double h) {
  const double hz = h / 2;
  for (int d = 0; d <= kRings; ++d) {
    // Theta runs from the bottom pole, so d = 0 gives z = 0, d = 12 gives h / 2 and d = 24 gives
    // h.
    const double theta = d * std::numbers::pi / kRings;
    const double st = std::sin(theta);
    const double ct = std::cos(theta);
    for (int k = 0; k <= kSegments; ++k) {
      const double phi = Angle(k, kSegments);
      const double c = std::cos(phi);
      const double s = std::sin(phi);
      AddVertex(mesh,
                Eigen::Vector3d(hx * c * st, hy * s * st, hz - ct * hz),
                NormalisedIfLong(Eigen::Vector3d(c * st / hx, s * st / hy, -ct / hz)));
    }
  }
  constexpr std::size_t kColumns = kSegments + 1;
  for (std::size_t e = 0; e < kRings; ++e) {
    for (std::size_t i = 0; i < kSegments; ++i) {
      // A ring is 49 vertices wide: for e = 1, i = 0 the triangles are 49, 50, 99 and 49, 99, 98.
      // At the poles one of the two has no area.
      const std::size_t b = kColumns * e + i;
      AddTriangle(mesh, b, b + 1, b + kColumns + 1);
      AddTriangle(mesh, b, b + kColumns + 1, b + kColumns);
    }
  }
}

// The slope rises from z = 0 at -hy to h at +hy, so the two ends in x are triangles.
void AddWedge(SkinMesh& mesh, double hx, double hy, double h) {
  using V = Eigen::Vector3d;
  AddMeshFace(mesh, {V(-hx, -hy, 0), V(-hx, hy, 0), V(hx, hy, 0), V(hx, -hy, 0)});
  AddMeshFace(mesh, {V(-hx, -hy, 0), V(hx, -hy, 0), V(hx, hy, h), V(-hx, hy, h)});
  AddMeshFace(mesh, {V(hx, hy, 0), V(-hx, hy, 0), V(-hx, hy, h), V(hx, hy, h)});
  AddMeshFace(mesh, {V(hx, -hy, 0), V(hx, hy, 0), V(hx, hy, h)});
  AddMeshFace(mesh, {V(-hx, hy, 0), V(-hx, -hy, 0), V(-hx, hy, h)});
}

}  // namespace

// Fans out from the first point, a quad giving (0, 1, 2) and (0, 2, 3), so the points should be
// planar and convex. Their order decides which way the face looks. The normal comes from the first
// three points alone and is zero when these are collinear.
void AddMeshFace(SkinMesh& mesh, const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < 3) return;
  const Eigen::Vector3d normal =
      NormalisedIfLong((points[1] - points[0]).cross(points[2] - points[0]));
  const std::size_t first = mesh.vertices.size();
  for (const Eigen::Vector3d& point : points) AddVertex(mesh, point, normal);
  for (std::size_t i = 2; i < points.size(); ++i)
    AddTriangle(mesh, first, first + i - 1, first + i);
}

SkinMesh BuildPrimitiveMesh(PrimitiveShape shape, const Eigen::Vector3d& size) {
  SkinMesh mesh;
  // Returns before the bind matrix is added, so this result is entirely empty.
  if (shape == PrimitiveShape::kMesh) return mesh;
  mesh.inverse_bind_matrices.push_back(Eigen::Matrix4d::Identity());
  const double hx = Clamped(size.x()) / 2;
  const double hy = Clamped(size.y()) / 2;
  const double h = Clamped(size.z());
  switch (shape) {
    case PrimitiveShape::kBox:
      AddBox(mesh, hx, hy, h);
      break;
    case PrimitiveShape::kCylinder:
      AddCylinder(mesh, hx, hy, h);
      break;
    case PrimitiveShape::kSphere:
      AddSphere(mesh, hx, hy, h);
      break;
    // A single face looking up; the clamped height is not used, which is why a default z size of 0
    // does no harm.
    case PrimitiveShape::kPlane: {
      using V = Eigen::Vector3d;
      AddMeshFace(mesh, {V(-hx, -hy, 0), V(hx, -hy, 0), V(hx, hy, 0), V(-hx, hy, 0)});
      break;
    }
    case PrimitiveShape::kWedge:
      AddWedge(mesh, hx, hy, h);
      break;
    default:
      break;
  }
  return mesh;
}

PrimitiveDefault PrimitiveDefaults(PrimitiveShape shape) {
  switch (shape) {
    case PrimitiveShape::kCylinder:
      return {"Cylinder", Eigen::Vector3d(0.5, 0.5, 1)};
    case PrimitiveShape::kSphere:
      return {"Sphere", Eigen::Vector3d(0.5, 0.5, 0.5)};
    case PrimitiveShape::kPlane:
      return {"Plane", Eigen::Vector3d(4, 4, 0)};
    case PrimitiveShape::kWedge:
      return {"Wedge", Eigen::Vector3d(1, 2, 0.5)};
    // Shapes without a case of their own, `kMesh` among them, get the box's values.
    default:
      return {"Box", Eigen::Vector3d(1, 1, 1)};
  }
}

}  // namespace quorvel
