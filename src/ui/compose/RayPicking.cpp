#include "ui/compose/RayPicking.h"

#include "compose/editing/DocumentOperations.h"
#include "compose/evaluation/ResolveComposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvel {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How near a ray must pass a bone of a skeleton without a mesh to hit it, in metres.
constexpr double kBoneRadius = 0.06;

// The top three rows of a bone matrix (row-major): what moves a point with w = 1.
using BoneRows = std::array<double, 12>;

BoneRows Rows(const Eigen::Matrix4d& m) {
  BoneRows rows{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) rows[static_cast<std::size_t>(r * 4 + c)] = m(r, c);
  }
  return rows;
}

// What a mesh's bone matrices are made of: per bone the rows of G_i · B_i and G_i itself, by
// which the box of what the bone moves in its bind space lands in the world.
struct Bones {
  std::vector<BoneRows> rows;
  std::vector<Eigen::Matrix4d> globals;
};

// The bone matrices of the record's mesh, one per inverse bind matrix; empty when the mesh is
// not drawn (no triangles, no bind matrices, or more of them than the pose has joints).
Bones BoneMatrices(const EntityPose& record, const Skeleton* default_skeleton) {
  Bones bones;
  const SkinMesh* mesh = record.mesh.get();
  if (mesh == nullptr || mesh->indices.empty() || !record.pose) return bones;
  const std::size_t count = mesh->inverse_bind_matrices.size();
  if (count == 0 || count > record.pose->JointCount()) return bones;
  bones.rows.resize(count);
  bones.globals.resize(count);
  const auto add = [&](std::size_t i, const Eigen::Matrix4d& global) {
    bones.rows[i] = Rows(global * mesh->inverse_bind_matrices[i]);
    bones.globals[i] = global;
  };
  if (record.skeleton.get() == default_skeleton) {
    // Props and primitives: the entity's world matrix stands in for every joint.
    for (std::size_t i = 0; i < count; ++i) add(i, record.world);
    return bones;
  }
  // Global reads rewrite the pose's caches; the record belongs to a shared scene.
  SkeletonPose posed = *record.pose;
  for (std::size_t i = 0; i < count; ++i) add(i, posed.GlobalMatrix(static_cast<std::int32_t>(i)));
  return bones;
}

// What bounds a mesh's skinned vertices whatever the pose: per bone the box, in its bind space,
// of the vertices it moves (empty, low above high, for a bone that moves none), and the box
// of the vertices no bone moves. Without it (bind matrices that are not affine, or a number
// that is not finite) a mesh is never passed over unskinned.
struct MeshReach {
  std::vector<Eigen::Vector3d> lows;
  std::vector<Eigen::Vector3d> highs;
  Eigen::Vector3d still_low = Eigen::Vector3d::Constant(kInfinity);
  Eigen::Vector3d still_high = Eigen::Vector3d::Constant(-kInfinity);
};

std::shared_ptr<const MeshReach> ComputeReach(const SkinMesh& mesh) {
  const std::size_t count = mesh.inverse_bind_matrices.size();
  for (const Eigen::Matrix4d& bind : mesh.inverse_bind_matrices) {
    if (bind.row(3) != Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0) || !bind.allFinite()) return nullptr;
  }
  auto reach = std::make_shared<MeshReach>();
  reach->lows.assign(count, Eigen::Vector3d::Constant(kInfinity));
  reach->highs.assign(count, Eigen::Vector3d::Constant(-kInfinity));
  for (const SkinVertex& vertex : mesh.vertices) {
    const Eigen::Vector3d p = vertex.position.cast<double>();
    if (!p.allFinite()) return nullptr;
    bool moved = false;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int32_t j = vertex.joints[k];
      if (j < 0 || static_cast<std::size_t>(j) >= count || !(vertex.weights[k] > 0.0f)) continue;
      moved = true;
      const auto bone = static_cast<std::size_t>(j);
      const Eigen::Matrix4d& bind = mesh.inverse_bind_matrices[bone];
      const Eigen::Vector3d q = bind.topLeftCorner<3, 3>() * p + bind.topRightCorner<3, 1>();
      reach->lows[bone] = reach->lows[bone].cwiseMin(q);
      reach->highs[bone] = reach->highs[bone].cwiseMax(q);
    }
    if (!moved) {
      reach->still_low = reach->still_low.cwiseMin(p);
      reach->still_high = reach->still_high.cwiseMax(p);
    }
  }
  return reach;
}

// The reach of every mesh seen, computed once: meshes are shared and never change. An entry
// whose mesh has gone is dropped when the table grows.
std::shared_ptr<const MeshReach> ReachOf(const std::shared_ptr<const SkinMesh>& mesh) {
  struct Entry {
    std::weak_ptr<const SkinMesh> mesh;
    std::shared_ptr<const MeshReach> reach;
  };
  static std::mutex mutex;
  static std::unordered_map<const SkinMesh*, Entry> table;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = table.find(mesh.get());
  if (found != table.end() && found->second.mesh.lock() == mesh) return found->second.reach;
  if (table.size() >= 256) {
    for (auto it = table.begin(); it != table.end();) {
      it = it->second.mesh.expired() ? table.erase(it) : std::next(it);
    }
  }
  std::shared_ptr<const MeshReach> reach = ComputeReach(*mesh);
  table[mesh.get()] = Entry{mesh, reach};
  return reach;
}

// The distance at which the ray enters the box [low, high], none when it misses: the slab test
// with the interval starting at [0, +inf).
std::optional<double> SlabEntry(const Eigen::Vector3d& low,
                                const Eigen::Vector3d& high,
                                const Eigen::Vector3d& o,
                                const Eigen::Vector3d& d) {
  double near = 0.0;
  double far = kInfinity;
  for (int axis = 0; axis < 3; ++axis) {
    if (std::abs(d[axis]) < 1e-12) {
      if (o[axis] < low[axis] || o[axis] > high[axis]) return std::nullopt;
      continue;
    }
    double t0 = (low[axis] - o[axis]) / d[axis];
    double t1 = (high[axis] - o[axis]) / d[axis];
    if (t0 > t1) std::swap(t0, t1);
    near = std::max(near, t0);
    far = std::min(far, t1);
    if (near > far) return std::nullopt;
  }
  return near;
}

// Where the ray enters a box that holds every skinned vertex of the mesh under these bones
// (+inf when it misses); 0 when no such box is known, so the mesh is always skinned. A skinned
// vertex is a weighted mean of where its bones would carry it alone, so it lies in the box of
// the bones' boxes carried into the world.
double BoundEntry(const std::shared_ptr<const SkinMesh>& mesh,
                  const Bones& bones,
                  const Eigen::Vector3d& o,
                  const Eigen::Vector3d& d) {
  const std::shared_ptr<const MeshReach> reach = ReachOf(mesh);
  if (!reach) return 0.0;
  Eigen::Vector3d low = reach->still_low;
  Eigen::Vector3d high = reach->still_high;
  for (std::size_t j = 0; j < bones.rows.size(); ++j) {
    if (!(reach->lows[j].x() <= reach->highs[j].x())) continue;
    const Eigen::Matrix4d& global = bones.globals[j];
    const Eigen::Vector3d middle = 0.5 * (reach->lows[j] + reach->highs[j]);
    const Eigen::Vector3d half = 0.5 * (reach->highs[j] - reach->lows[j]);
    const Eigen::Vector3d centre =
        global.topLeftCorner<3, 3>() * middle + global.topRightCorner<3, 1>();
    const Eigen::Vector3d extent = global.topLeftCorner<3, 3>().cwiseAbs() * half;
    // Room for the rounding of G · B against B applied first, and the widening by 1e-6.
    const double room = 1e-9 * (centre.cwiseAbs().maxCoeff() + extent.maxCoeff()) + 2e-6;
    low = low.cwiseMin(((centre - extent).array() - room).matrix());
    high = high.cwiseMax(((centre + extent).array() + room).matrix());
  }
  if (!low.allFinite() || !high.allFinite()) return 0.0;
  return SlabEntry(low, high, o, d).value_or(kInfinity);
}

void SkinVertices(const SkinMesh& mesh,
                  const std::vector<BoneRows>& bones,
                  std::vector<Eigen::Vector3d>& out) {
  out.resize(mesh.vertices.size());
  const auto count = static_cast<std::int32_t>(bones.size());
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const SkinVertex& vertex = mesh.vertices[v];
    const double px = vertex.position.x();
    const double py = vertex.position.y();
    const double pz = vertex.position.z();
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double weight_sum = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int32_t j = vertex.joints[k];
      const double w = vertex.weights[k];
      if (j < 0 || j >= count || !(w > 0.0)) continue;
      const BoneRows& m = bones[static_cast<std::size_t>(j)];
      x += w * (m[0] * px + m[1] * py + m[2] * pz + m[3]);
      y += w * (m[4] * px + m[5] * py + m[6] * pz + m[7]);
      z += w * (m[8] * px + m[9] * py + m[10] * pz + m[11]);
      weight_sum += w;
    }
    if (weight_sum > 0.0) {
      out[v] = Eigen::Vector3d(x / weight_sum, y / weight_sum, z / weight_sum);
    } else {
      out[v] = Eigen::Vector3d(px, py, pz);
    }
  }
}

// The distance at which the ray enters the box of the points widened by 1e-6, none when it
// misses.
std::optional<double> BoxEntry(const std::vector<Eigen::Vector3d>& points,
                               const Eigen::Vector3d& o,
                               const Eigen::Vector3d& d) {
  Eigen::Vector3d low = Eigen::Vector3d::Constant(kInfinity);
  Eigen::Vector3d high = Eigen::Vector3d::Constant(-kInfinity);
  for (const Eigen::Vector3d& p : points) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  low.array() -= 1e-6;
  high.array() += 1e-6;
  return SlabEntry(low, high, o, d);
}

// Möller–Trumbore: the distance along the ray to the triangle, none on a miss.
std::optional<double> TriangleHit(const Eigen::Vector3d& o,
                                  const Eigen::Vector3d& d,
                                  const Eigen::Vector3d& c0,
                                  const Eigen::Vector3d& c1,
                                  const Eigen::Vector3d& c2) {
  const Eigen::Vector3d e1 = c1 - c0;
  const Eigen::Vector3d e2 = c2 - c0;
  const Eigen::Vector3d h = d.cross(e2);
  const double det = e1.dot(h);
  if (std::abs(det) < 1e-12) return std::nullopt;
  const Eigen::Vector3d s = o - c0;
  const double u = s.dot(h) / det;
  if (u < 0.0 || u > 1.0) return std::nullopt;
  const Eigen::Vector3d q = s.cross(e1);
  const double v = d.dot(q) / det;
  if (v < 0.0 || u + v > 1.0) return std::nullopt;
  const double t = e2.dot(q) / det;
  if (t < 0.0) return std::nullopt;
  return t;
}

double MeshDistance(const SkinMesh& mesh,
                    const std::vector<Eigen::Vector3d>& points,
                    const Eigen::Vector3d& o,
                    const Eigen::Vector3d& d) {
  double best = kInfinity;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const std::uint32_t a = mesh.indices[i];
    const std::uint32_t b = mesh.indices[i + 1];
    const std::uint32_t c = mesh.indices[i + 2];
    if (a >= n || b >= n || c >= n) continue;
    if (const auto t = TriangleHit(o, d, points[a], points[b], points[c]); t && *t < best) {
      best = *t;
    }
  }
  return best;
}

double BoneDistance(const EntityPose& record, const Eigen::Vector3d& o, const Eigen::Vector3d& d) {
  SkeletonPose posed = *record.pose;
  const Skeleton& skeleton = posed.skeleton();
  const std::size_t count = std::min(posed.JointCount(), skeleton.JointCount());
  double best = kInfinity;
  for (std::size_t i = 0; i < count; ++i) {
    const int parent = skeleton.JointAt(i).parent;
    if (parent < 0 || static_cast<std::size_t>(parent) >= count) continue;
    const Eigen::Vector3d a_point = posed.GlobalPosition(parent);
    const Eigen::Vector3d b_point = posed.GlobalPosition(static_cast<std::int32_t>(i));
    const Eigen::Vector3d s = b_point - a_point;
    const Eigen::Vector3d w = o - a_point;
    const double a = d.dot(d);
    const double b = d.dot(s);
    const double c = s.dot(s);
    const double e = d.dot(w);
    const double f = w.dot(s);
    const double denominator = a * c - b * b;
    double u = denominator > 1e-12 ? std::clamp((f * a - b * e) / denominator, 0.0, 1.0) : 0.0;
    const double t = std::max(0.0, (b * u - e) / a);
    const Eigen::Vector3d p = o + t * d;
    if (c > 1e-12) u = std::clamp((p - a_point).dot(s) / c, 0.0, 1.0);
    if ((p - (a_point + u * s)).norm() <= kBoneRadius && t < best) best = t;
  }
  return best;
}

}  // namespace

std::vector<Eigen::Vector3d> PickedMeshVertices(const EntityPose& record) {
  const std::shared_ptr<const Skeleton> default_skeleton = DefaultSkeleton();
  const Bones bones = BoneMatrices(record, default_skeleton.get());
  std::vector<Eigen::Vector3d> points;
  if (!bones.rows.empty()) SkinVertices(*record.mesh, bones.rows, points);
  return points;
}

std::optional<EntityHit> RayPickEntity(const ScenePose& scene,
                                       const Eigen::Vector3d& origin,
                                       const Eigen::Vector3d& direction,
                                       const RayPickOptions& options) {
  if (direction.squaredNorm() < 1e-24) return std::nullopt;
  const Eigen::Vector3d d = direction.normalized();
  const std::shared_ptr<const Skeleton> default_skeleton = DefaultSkeleton();

  // The nearest hit, of equal ones the earliest record: what visiting the records in order and
  // keeping only a strictly nearer hit gives. Records are visited nearest bound first, so that
  // meshes whose bounds lie beyond the best hit are neither skinned nor tested.
  struct Candidate {
    std::size_t index;
    double bound;
    Bones bones;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < scene.entities.size(); ++i) {
    const EntityPose& record = scene.entities[i];
    if (!record.visible || !record.pose || !record.skeleton) continue;
    Bones bones = BoneMatrices(record, default_skeleton.get());
    if (bones.rows.empty() &&
        (record.skeleton.get() == default_skeleton.get() || record.skeleton->JointCount() == 0)) {
      continue;
    }
    double bound = 0.0;
    if (options.bounding_boxes && !bones.rows.empty()) {
      bound = BoundEntry(record.mesh, bones, origin, d);
      if (bound == kInfinity) continue;
    }
    candidates.push_back(Candidate{i, bound, std::move(bones)});
  }
  if (options.bounding_boxes) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.bound < b.bound;
    });
  }

  std::optional<EntityHit> hit;
  double best = kInfinity;
  std::size_t best_index = 0;
  std::vector<Eigen::Vector3d> points;
  for (const Candidate& candidate : candidates) {
    if (candidate.bound > best) break;
    const EntityPose& record = scene.entities[candidate.index];
    double distance = kInfinity;
    if (!candidate.bones.rows.empty()) {
      SkinVertices(*record.mesh, candidate.bones.rows, points);
      if (options.bounding_boxes) {
        const std::optional<double> entry = BoxEntry(points, origin, d);
        if (!entry || *entry > best) continue;
      }
      distance = MeshDistance(*record.mesh, points, origin, d);
    } else {
      distance = BoneDistance(record, origin, d);
    }
    if (distance < best || (distance == best && hit && candidate.index < best_index)) {
      best = distance;
      best_index = candidate.index;
      hit = EntityHit{record.id, distance};
    }
  }
  return hit;
}

std::optional<Eigen::Vector3d> RaySurfacePoint(const ScenePose& scene,
                                               const Eigen::Vector3d& origin,
                                               const Eigen::Vector3d& direction) {
  if (direction.squaredNorm() < 1e-24) return std::nullopt;
  const Eigen::Vector3d d = direction.normalized();
  std::optional<Eigen::Vector3d> point = RayHitFloor(origin, d);
  if (const std::optional<EntityHit> hit = RayPickEntity(scene, origin, d)) {
    if (!point || (*point - origin).norm() > hit->distance) {
      point = Eigen::Vector3d(origin + hit->distance * d);
    }
  }
  return point;
}

}  // namespace quorvel
