#include "pipeline/solve/PoseHandShape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

Eigen::Vector3d Normalised(const Eigen::Vector3d& v) {
  const double squared = v.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(v / std::sqrt(squared)) : v;
}

// The local rotation of segment k that points its bone along `direction` (in the parent's
// frame): the bone swings from its rest direction by the shortest arc (Eigen's FromTwoVectors,
// which picks a perpendicular axis for opposite directions) and keeps its rest roll, as the
// hand solver aims the solved fingers. A shortest arc from the bare bone direction would drop
// whatever roll the rest rotation holds, which twists the finger about its bone.
Eigen::Quaterniond Aim(const FingerChain& chain, int k, const Eigen::Vector3d& direction) {
  const Eigen::Quaterniond& rest = chain.rests[static_cast<std::size_t>(k)];
  const Eigen::Vector3d from = Normalised(rest * chain.bone_dirs[static_cast<std::size_t>(k)]);
  return (Eigen::Quaterniond::FromTwoVectors(from, Normalised(direction)) * rest).normalized();
}

// Rotations of segments 1 to 3 of one finger.
std::array<Eigen::Quaterniond, 3> PoseFinger(const HandRig& rig,
                                             const FingerChain& chain,
                                             const FingerAngles& angles) {
  // The more the first joint bends, the less the finger keeps its own direction: at 90
  // degrees and beyond every finger points along forward.
  const double ratio = angles.base / 90.0;
  const double keep = ratio > 1.0 ? 0.0 : 1.0 - std::max(0.0, ratio);
  const double a = keep * (chain.spread_sign * angles.spread * kDeg + chain.base_angle);
  const Eigen::Vector3d dir = std::cos(a) * rig.forward + std::sin(a) * rig.lateral;

  std::array<Eigen::Quaterniond, 3> result;
  Eigen::Quaterniond accumulated = Eigen::Quaterniond::Identity();
  double phi = 0.0;
  const double bends[3] = {angles.base, angles.middle, angles.tip};
  for (int i = 0; i < 3; ++i) {
    phi += bends[i] * kDeg;
    const Eigen::Vector3d wanted = std::cos(phi) * dir + std::sin(phi) * rig.palm_normal;
    result[i] = Aim(chain, i, accumulated.conjugate() * wanted);
    accumulated = accumulated * result[i];
  }
  return result;
}

// The middle of the finger's second bone, lifted by the thumb's reach along the palm normal:
// where the thumb tip rests.
Eigen::Vector3d ThumbTarget(const HandRig& rig,
                            const FingerChain& chain,
                            const std::array<Eigen::Quaterniond, 3>& posed) {
  return chain.offsets[0] + posed[0] * chain.offsets[1] +
         0.5 * ((posed[0] * posed[1]) * chain.offsets[2]) + rig.thumb_reach * rig.palm_normal;
}

}  // namespace

std::vector<Eigen::Quaterniond> PoseHandShape(const HandRig& rig, const HandShape& shape) {
  if (!rig.valid) return {};
  std::array<std::array<Eigen::Quaterniond, 3>, 4> fingers;
  for (int f = 0; f < 4; ++f) fingers[f] = PoseFinger(rig, rig.fingers[f], shape.fingers[f]);

  const FingerChain& c = rig.thumb;
  const ThumbAngles& angles = shape.thumb;
  // Flex and swing act together as one rotation vector.
  const Eigen::Vector3d r =
      angles.flex * kDeg * rig.thumb_axis + angles.swing * kDeg * rig.thumb_normal;
  const double turn = r.norm();
  const Eigen::Vector3d bone1 =
      turn > 1e-9 ? Eigen::Vector3d(Eigen::AngleAxisd(turn, r / turn) * rig.thumb_dir)
                  : rig.thumb_dir;
  const Eigen::Quaterniond q1 = Aim(c, 0, bone1);
  const Eigen::Vector3d p2 = c.offsets[0] + q1 * c.offsets[1];
  const Eigen::Vector3d index_target = ThumbTarget(rig, rig.fingers[0], fingers[0]);
  const Eigen::Vector3d middle_target = ThumbTarget(rig, rig.fingers[1], fingers[1]);

  Eigen::Vector3d bone2;
  Eigen::Vector3d bone3;
  if (shape.thumb_mode == ThumbMode::kAngles) {
    Eigen::Vector3d axis = bone1.cross(index_target - p2);
    axis = axis.norm() > 1e-9 ? Eigen::Vector3d(axis.normalized()) : rig.thumb_axis;
    bone2 = Eigen::AngleAxisd(angles.bend * kDeg, axis) * bone1;
    bone3 = Eigen::AngleAxisd((angles.bend + angles.tip_bend) * kDeg, axis) * bone1;
  } else {
    // Two bones of lengths l2 and l3 from Thumb2 toward the target, the middle joint bending
    // toward the pole; the reach is kept inside the triangle's limits.
    const double l2 = c.offsets[2].norm();
    const double l3 = c.offsets[3].norm();
    const Eigen::Vector3d d = middle_target - p2;
    const double dist = d.norm();
    const Eigen::Vector3d dir = dist > 1e-9 ? Eigen::Vector3d(d / dist) : bone1;
    Eigen::Vector3d pole =
        shape.thumb_mode == ThumbMode::kWrapOverIndex ? index_target - p2 : bone1;
    pole -= pole.dot(dir) * dir;
    pole =
        pole.norm() > 1e-6 ? Eigen::Vector3d(pole.normalized()) : Eigen::Vector3d(-rig.palm_normal);
    const double longest = 0.999 * (l2 + l3);
    const double reach = dist > longest ? longest : std::max(std::abs(l2 - l3) + 1e-6, dist);
    const double along = (reach * reach + l2 * l2 - l3 * l3) / (2.0 * reach);
    const double height = std::sqrt(std::max(0.0, l2 * l2 - along * along));
    const Eigen::Vector3d p3 = p2 + along * dir + height * pole;
    const Eigen::Vector3d p4 = p2 + reach * dir;
    bone2 = Normalised(p3 - p2);
    bone3 = Normalised(p4 - p3);
  }
  const Eigen::Quaterniond q2 = Aim(c, 1, q1.conjugate() * bone2);
  const Eigen::Quaterniond q3 = Aim(c, 2, (q1 * q2).conjugate() * bone3);

  std::vector<Eigen::Quaterniond> result = {q1, q2, q3};
  result.reserve(15);
  for (const auto& finger : fingers) result.insert(result.end(), finger.begin(), finger.end());
  return result;
}

}  // namespace quorvel
