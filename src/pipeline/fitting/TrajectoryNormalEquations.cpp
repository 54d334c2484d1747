#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include "pipeline/fitting/TrajectoryResiduals.h"

namespace quorvel {
namespace {

Eigen::Map<const Eigen::Vector3d> PositionOf(const Eigen::VectorXd& positions,
                                             size_t keypoints,
                                             size_t t,
                                             size_t k) {
  return Eigen::Map<const Eigen::Vector3d>(positions.data() + 3 * (t * keypoints + k));
}

}  // namespace

void TrajectoryNormalEquations::Reset(size_t keypoints, size_t frames, const Bones& bones) {
  keypoints_ = keypoints;
  frames_ = frames;
  bones_ = &bones;
  const size_t width = 3 * keypoints;
  slot_blocks_.assign(frames * keypoints, Eigen::Matrix3d::Zero());
  bone_blocks_.assign(frames * bones.size(), Eigen::Matrix3d::Zero());
  next_frame_.setZero(frames > 1 ? width * (frames - 1) : 0);
  second_frame_.setZero(frames > 2 ? width * (frames - 2) : 0);
  gradient_.setZero(width * frames);
}

void TrajectoryNormalEquations::Build(const TrajectoryFitter::CostContext& context,
                                      const Eigen::VectorXd& positions,
                                      const std::vector<double>& bone_lengths) {
  const auto& problem = context.problem;
  const auto& options = context.options;
  const size_t K = context.keypoints;
  const size_t T = context.frames;
  Reset(K, T, problem.bones);
  const auto active = [&](size_t t, size_t k) { return context.active[t * K + k] != 0; };
  const auto position = [&](size_t t, size_t k) { return PositionOf(positions, K, t, k); };
  const auto gradient = [&](size_t t, size_t k) { return gradient_.segment<3>(3 * (t * K + k)); };
  const size_t C = problem.cameras.size();

  for (size_t t = 0; t < T; ++t) {
    // Reprojection, with the Cauchy weight of the current residual held for this iteration.
    for (size_t k = 0; k < K; ++k) {
      Eigen::Matrix3d& block = SlotBlock(t, k);
      if (!active(t, k)) {
        block += Eigen::Matrix3d::Identity();
        continue;
      }
      const Eigen::Vector3d X = position(t, k);
      const double sigma = options.sigma_px * problem.pixel_sigma_scale[k];
      for (size_t c = 0; c < C; ++c) {
        const auto& obs = problem.observations[t][c][k];
        if (!(obs.score >= options.min_score)) continue;
        Eigen::Vector2d r;
        Eigen::Matrix<double, 2, 3> J;
        if (!ReprojectionResidual(problem.cameras[c], X, obs.x, obs.y, sigma, &r, &J)) continue;
        const double weight =
            obs.score * obs.score * CauchyWeight(r.squaredNorm(), options.cauchy_scale);
        block.noalias() += weight * J.transpose() * J;
        gradient(t, k).noalias() += weight * J.transpose() * r;
      }
    }
    // Bone lengths.
    for (size_t i = 0; i < problem.bones.size(); ++i) {
      const auto [a, b] = problem.bones[i];
      if (!active(t, a) || !active(t, b)) continue;
      double rho = 0.0;
      Eigen::Vector3d n;
      if (!BoneResidual(
              position(t, a), position(t, b), bone_lengths[i], options.sigma_bone_m, &rho, &n)) {
        continue;
      }
      const Eigen::Matrix3d nn = n * n.transpose();
      SlotBlock(t, a) += nn;
      SlotBlock(t, b) += nn;
      BoneBlock(t, i) -= nn;
      gradient(t, a) += rho * n;
      gradient(t, b) -= rho * n;
    }
    // Floor.
    const double floor_weight = 1.0 / (options.sigma_floor_m * options.sigma_floor_m);
    for (size_t k : problem.floor_keypoints) {
      if (!active(t, k)) continue;
      const double z = position(t, k).z();
      if (!FloorActive(z)) continue;
      SlotBlock(t, k)(2, 2) += floor_weight;
      gradient_[3 * (t * K + k) + 2] += z * floor_weight;
    }
    // Acceleration over frames t-1, t, t+1.
    if (t > 0 && t + 1 < T) {
      for (size_t k = 0; k < K; ++k) {
        if (!active(t - 1, k) || !active(t, k) || !active(t + 1, k)) continue;
        const double s = problem.acc_sigma[k];
        const Eigen::Vector3d a = position(t + 1, k) - 2.0 * position(t, k) + position(t - 1, k);
        const double beta = CauchyWeight((a / s).squaredNorm(), options.acc_cauchy_scale) / (s * s);
        for (int c = 0; c < 3; ++c) {
          SlotBlock(t - 1, k)(c, c) += beta;
          SlotBlock(t, k)(c, c) += 4.0 * beta;
          SlotBlock(t + 1, k)(c, c) += beta;
          NextFrame(t - 1)[3 * k + c] -= 2.0 * beta;
          NextFrame(t)[3 * k + c] -= 2.0 * beta;
          SecondFrame(t - 1)[3 * k + c] += beta;
        }
        gradient(t - 1, k) += beta * a;
        gradient(t, k) -= 2.0 * beta * a;
        gradient(t + 1, k) += beta * a;
      }
    }
    // Anchors.
    for (const auto& anchor : problem.anchors) {
      const size_t k = anchor.keypoint;
      const Keypoint3D& target = anchor.targets[t];
      if (!active(t, k) || !target.valid) continue;
      const double weight = 1.0 / (anchor.sigma * anchor.sigma);
      SlotBlock(t, k).diagonal().array() += weight;
      gradient(t, k) +=
          (Eigen::Vector3d(position(t, k)) - Eigen::Vector3d(target.x, target.y, target.z)) *
          weight;
    }
    // Contact steps between frames t-1 and t.
    if (t > 0) {
      const double step_weight =
          1.0 / (options.sigma_contact_step_m * options.sigma_contact_step_m);
      for (const auto& contact : problem.contacts) {
        const size_t k = contact.keypoint;
        if (!active(t - 1, k) || !active(t, k)) continue;
        const double gamma = contact.weights[t] * contact.weights[t - 1] * step_weight;
        const Eigen::Vector3d delta = position(t, k) - position(t - 1, k);
        for (int c = 0; c < 3; ++c) {
          SlotBlock(t - 1, k)(c, c) += gamma;
          SlotBlock(t, k)(c, c) += gamma;
          NextFrame(t - 1)[3 * k + c] -= gamma;
        }
        gradient(t - 1, k) -= gamma * delta;
        gradient(t, k) += gamma * delta;
      }
    }
  }
}

void TrajectoryNormalEquations::DampedFrameMatrix(size_t t,
                                                  double lambda,
                                                  Eigen::MatrixXd* out) const {
  const size_t K = keypoints_;
  out->setZero(3 * K, 3 * K);
  for (size_t k = 0; k < K; ++k) out->block<3, 3>(3 * k, 3 * k) = SlotBlock(t, k);
  for (size_t i = 0; i < bones_->size(); ++i) {
    const auto [a, b] = (*bones_)[i];
    if (a == b) continue;
    const Eigen::Matrix3d& coupling = BoneBlock(t, i);
    out->block<3, 3>(3 * a, 3 * b) += coupling;
    out->block<3, 3>(3 * b, 3 * a) += coupling.transpose();
  }
  for (Eigen::Index j = 0; j < out->rows(); ++j) {
    (*out)(j, j) = DampedDiagonal((*out)(j, j), lambda);
  }
}

Eigen::MatrixXd TrajectoryNormalEquations::DampedDense(double lambda) const {
  const size_t width = 3 * keypoints_;
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(Unknowns(), Unknowns());
  Eigen::MatrixXd frame;
  for (size_t t = 0; t < frames_; ++t) {
    DampedFrameMatrix(t, lambda, &frame);
    H.block(t * width, t * width, width, width) = frame;
    for (size_t j = 0; j < width; ++j) {
      if (t + 1 < frames_) {
        H((t + 1) * width + j, t * width + j) = NextFrame(t)[j];
        H(t * width + j, (t + 1) * width + j) = NextFrame(t)[j];
      }
      if (t + 2 < frames_) {
        H((t + 2) * width + j, t * width + j) = SecondFrame(t)[j];
        H(t * width + j, (t + 2) * width + j) = SecondFrame(t)[j];
      }
    }
  }
  return H;
}

}  // namespace quorvel
