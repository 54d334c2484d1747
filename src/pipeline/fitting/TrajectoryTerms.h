// Walks every term of a trajectory window at given positions, with the gates that decide which
// terms count (active slots, scores, depths, floors, targets, weights) written once, so that the
// cost and the normal equations always see the same terms.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/fitting/TrajectoryResiduals.h"

#include <Eigen/Core>

#include <vector>

namespace quorvel {

// Calls, frame by frame, visitor.
//   Inactive(t, k)                                  a slot that is not solved for in frame t;
//   Reprojection(t, k, score, r, J)                 r normalised, J its Jacobian (with
//                                                   kJacobians, else J is left unset);
//   Bone(t, i, rho, n, has_direction)               rho normalised, n its Jacobian row for slot a;
//   Floor(t, k, r)                                  a floor slot below height 0, r = z / sigma;
//   Acceleration(t, k, r, s)                        over frames t-1, t, t+1 (sigma s);
//   Anchor(t, k, r, sigma)                          towards the frame's target;
//   Contact(t, k, w, r)                             step from t-1 to t, w = w(t) w(t-1).
// Every residual r is normalised by its sigma (see TrajectoryResiduals.h for its Jacobian).
template <bool kJacobians, typename Visitor>
void VisitTrajectoryTerms(const TrajectoryFitter::CostContext& context,
                          const Eigen::VectorXd& positions,
                          const std::vector<double>& bone_lengths,
                          Visitor& visitor) {
  const auto& problem = context.problem;
  const auto& options = context.options;
  const size_t K = context.keypoints;
  const size_t T = context.frames;
  const size_t C = problem.cameras.size();
  const auto active = [&](size_t t, size_t k) { return context.active[t * K + k] != 0; };
  const auto position = [&](size_t t, size_t k) {
    return Eigen::Map<const Eigen::Vector3d>(positions.data() + 3 * (t * K + k));
  };
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      if (!active(t, k)) {
        visitor.Inactive(t, k);
        continue;
      }
      const Eigen::Vector3d X = position(t, k);
      const double sigma = options.sigma_px * problem.pixel_sigma_scale[k];
      for (size_t c = 0; c < C; ++c) {
        const auto& obs = problem.observations[t][c][k];
        if (!(obs.score >= options.min_score)) continue;
        Eigen::Vector2d r;
        Eigen::Matrix<double, 2, 3> J;
        if (!ReprojectionResidual(
                problem.cameras[c], X, obs.x, obs.y, sigma, &r, kJacobians ? &J : nullptr)) {
          continue;
        }
        visitor.Reprojection(t, k, obs.score, r, J);
      }
    }
    for (size_t i = 0; i < problem.bones.size(); ++i) {
      const auto [a, b] = problem.bones[i];
      if (!active(t, a) || !active(t, b)) continue;
      double rho = 0.0;
      Eigen::Vector3d n = Eigen::Vector3d::Zero();
      const bool has_direction = BoneResidual(position(t, a),
                                              position(t, b),
                                              bone_lengths[i],
                                              options.sigma_bone_m,
                                              &rho,
                                              kJacobians ? &n : nullptr);
      visitor.Bone(t, i, rho, n, has_direction);
    }
    for (size_t k : problem.floor_keypoints) {
      if (!active(t, k)) continue;
      const double z = position(t, k).z();
      if (FloorActive(z)) visitor.Floor(t, k, z / options.sigma_floor_m);
    }
    if (t > 0 && t + 1 < T) {
      for (size_t k = 0; k < K; ++k) {
        if (!active(t - 1, k) || !active(t, k) || !active(t + 1, k)) continue;
        const double s = problem.acc_sigma[k];
        visitor.Acceleration(
            t,
            k,
            AccelerationResidual(position(t - 1, k), position(t, k), position(t + 1, k), s),
            s);
      }
    }
    for (const auto& anchor : problem.anchors) {
      const size_t k = anchor.keypoint;
      const Keypoint3D& target = anchor.targets[t];
      if (!active(t, k) || !target.valid) continue;
      visitor.Anchor(
          t,
          k,
          AnchorResidual(
              position(t, k), Eigen::Vector3d(target.x, target.y, target.z), anchor.sigma),
          anchor.sigma);
    }
    if (t > 0) {
      for (const auto& contact : problem.contacts) {
        const size_t k = contact.keypoint;
        if (!active(t - 1, k) || !active(t, k)) continue;
        visitor.Contact(
            t,
            k,
            contact.weights[t] * contact.weights[t - 1],
            ContactResidual(position(t - 1, k), position(t, k), options.sigma_contact_step_m));
      }
    }
  }
}

}  // namespace quorvel
