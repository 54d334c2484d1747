/*
 * Copies a keypoint frame and moves its points so that bones with a positive target length take or
 * approach that length. One mode places each child along the observed direction from its parent;
 * the other spreads length errors over repeated passes. Both build on points already moved, so the
 * order of the bone table affects the result.
 */
#include "pipeline/solve/BoneLengthConstraint.h"

#include <Eigen/Core>

#include <cmath>

namespace quorvel {
namespace {

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

void Set(Keypoint3D& k, const Eigen::Vector3d& p) {
  k.x = p.x();
  k.y = p.y();
  k.z = p.z();
}

}  // namespace

BodyKeypointFrame& BoneLengthConstraint::Apply(BodyKeypointFrame& out,
                                               const BodyKeypointFrame& in) const {
  // The flag in `out` is cleared before `in` is read, which is why the two must be distinct. An
  // invalid slot keeps whatever coordinates `out` held.
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    out.keypoints[k].valid = false;
    if (in.keypoints[k].valid) out.keypoints[k] = in.keypoints[k];
  }
  out.weights = in.weights;
  const auto& table = BonePairTable();
  if (mode == BoneLengthMode::preserve_direction) {
    for (std::size_t j = 0; j < kBonePairCount; ++j) {
      const double length = target_lengths[j];
      const auto p = static_cast<std::size_t>(table[j].parent);
      const auto c = static_cast<std::size_t>(table[j].child);
      if (length <= 0.0) continue;
      if (!in.keypoints[p].valid || !in.keypoints[c].valid || !out.keypoints[p].valid) continue;
      const Eigen::Vector3d d = At(in.keypoints[c]) - At(in.keypoints[p]);
      const double n = d.norm();
      if (n < 1e-9) continue;
      // Starting from the parent's output position passes on a shift made by an earlier bone of
      // the table.
      Set(out.keypoints[c], At(out.keypoints[p]) + d * (length / n));
      out.keypoints[c].valid = true;
    }
  } else if (mode == BoneLengthMode::position_based) {
    for (std::int32_t pass = 0; pass < iterations; ++pass) {
      for (std::size_t j = 0; j < kBonePairCount; ++j) {
        const double length = target_lengths[j];
        const auto p = static_cast<std::size_t>(table[j].parent);
        const auto c = static_cast<std::size_t>(table[j].child);
        if (length <= 0.0 || !out.keypoints[p].valid || !out.keypoints[c].valid) continue;
        const Eigen::Vector3d d = At(out.keypoints[c]) - At(out.keypoints[p]);
        const double n = d.norm();
        if (n < 1e-9) continue;
        // A 0.50 m bone with target 0.40 and stiffness 0.3 gives a 0.03 m correction and ends this
        // visit at 0.47, whether the child takes it all or both ends take half.
        const Eigen::Vector3d correction = d * ((n - length) * stiffness / n);
        if (p == kHipCentre) {
          Set(out.keypoints[c], At(out.keypoints[c]) - correction);
        } else {
          Set(out.keypoints[p], At(out.keypoints[p]) + correction / 2.0);
          Set(out.keypoints[c], At(out.keypoints[c]) - correction / 2.0);
        }
      }
    }
  }
  return out;
}

}  // namespace quorvel
