/*
 * Accumulates the Gauss-Newton normal equations of a trajectory window in compact blocks instead
 * of one large matrix. Build clears the storage and lets VisitTrajectoryTerms drive a builder,
 * whose callbacks add each term's share to the slot blocks, bone couplings, frame couplings and
 * gradient. The stored values stay undamped, so another lambda needs no new Build:
 * DampedFrameMatrix assembles and damps one frame on request, and DampedDense stacks those frames
 * into the full matrix. The bone list is held by pointer and must outlive the use of the
 * equations.
 */
#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include "pipeline/fitting/TrajectoryResiduals.h"
#include "pipeline/fitting/TrajectoryTerms.h"

namespace quorvel {
void TrajectoryNormalEquations::Reset(size_t keypoints, size_t frames, const Bones& bones) {
  keypoints_ = keypoints;
  frames_ = frames;
  bones_ = &bones;
  const size_t width = 3 * keypoints;
  slot_blocks_.assign(frames * keypoints, Eigen::Matrix3d::Zero());
  bone_blocks_.assign(frames * bones.size(), Eigen::Matrix3d::Zero());
  // The tests keep the unsigned subtraction from wrapping for short windows. With 2 slots and 5
  // frames the width is 6, giving 24 next-frame entries, 18 second-frame entries and a gradient of
  // 30.
  next_frame_.setZero(frames > 1 ? width * (frames - 1) : 0);
  second_frame_.setZero(frames > 2 ? width * (frames - 2) : 0);
  gradient_.setZero(width * frames);
}

namespace {

// Adds every term's J^T W J and J^T W r. The reprojection and acceleration weights are those
// of the Cauchy losses at the current residuals, held for the outer iteration.
struct NormalEquationsBuilder {
  TrajectoryNormalEquations& equations;
  const TrajectoryFitter::Options& options;
  size_t keypoints;

  // Unknowns are frame-major: with 2 slots, slot 1 of frame 3 starts at 3 * (3 * 2 + 1) = 21.
  Eigen::VectorBlock<Eigen::VectorXd, 3> Gradient(size_t t, size_t k) {
    return equations.Gradient().segment<3>(static_cast<Eigen::Index>(3 * (t * keypoints + k)));
  }
  void AddDiagonal(size_t t, size_t k, double value) {
    equations.SlotBlock(t, k).diagonal().array() += value;
  }

  // A unit diagonal keeps the matrix positive definite where a slot is not solved for; with no
  // gradient and no coupling there, its step is 0.
  void Inactive(size_t t, size_t k) { AddDiagonal(t, k, 1.0); }
  void Reprojection(size_t t,
                    size_t k,
                    double score,
                    const Eigen::Vector2d& r,
                    const Eigen::Matrix<double, 2, 3>& J) {
    // The score scales the residual, so it enters squared: a score of 0.5 counts a quarter. The
    // Cauchy weight is taken from the residual before that scaling.
    const double weight = score * score * CauchyWeight(r.squaredNorm(), options.cauchy_scale);
    equations.SlotBlock(t, k).noalias() += weight * J.transpose() * J;
    Gradient(t, k).noalias() += weight * J.transpose() * r;
  }
  void Bone(size_t t, size_t i, double rho, const Eigen::Vector3d& n, bool has_direction) {
    if (!has_direction) return;  // coinciding slots: no direction in this iteration
    const auto [a, b] = equations.BoneList()[i];
    // The Jacobian is n for slot a and -n for slot b, hence the negative coupling and the opposite
    // gradient signs. No sigma is applied here, so any scaling must already be in rho and n.
    const Eigen::Matrix3d nn = n * n.transpose();
    equations.SlotBlock(t, a) += nn;
    equations.SlotBlock(t, b) += nn;
    equations.BoneBlock(t, i) -= nn;
    Gradient(t, a) += rho * n;
    Gradient(t, b) -= rho * n;
  }
  void Floor(size_t t, size_t k, double r) {
    const double sigma = options.sigma_floor_m;
    // Only the height, component 2, is affected. r is already divided by sigma, so the gradient
    // divides once more while the diagonal takes the square.
    equations.SlotBlock(t, k)(2, 2) += 1.0 / (sigma * sigma);
    Gradient(t, k)[2] += r / sigma;
  }
  // Jacobians I / s, -2 I / s and I / s on frames t-1, t and t+1.
  void Acceleration(size_t t, size_t k, const Eigen::Vector3d& r, double s) {
    const double weight = CauchyWeight(r.squaredNorm(), options.acc_cauchy_scale);
    const double beta = weight / (s * s);
    // The products of (1, -2, 1) give 1, 4, 1 on the diagonal, -2 between neighbours and 1 between
    // the outer frames. With equal weights an interior frame collects 6 beta, -4 beta to the next
    // frame and beta to the one after. Needs t >= 1 and a frame t + 1.
    AddDiagonal(t - 1, k, beta);
    AddDiagonal(t, k, 4.0 * beta);
    AddDiagonal(t + 1, k, beta);
    for (size_t c = 0; c < 3; ++c) {
      equations.NextFrame(t - 1)[3 * k + c] -= 2.0 * beta;
      equations.NextFrame(t)[3 * k + c] -= 2.0 * beta;
      equations.SecondFrame(t - 1)[3 * k + c] += beta;
    }
    const Eigen::Vector3d g = (weight / s) * r;
    Gradient(t - 1, k) += g;
    Gradient(t, k) -= 2.0 * g;
    Gradient(t + 1, k) += g;
  }
  void Anchor(size_t t, size_t k, const Eigen::Vector3d& r, double sigma) {
    AddDiagonal(t, k, 1.0 / (sigma * sigma));
    Gradient(t, k) += r / sigma;
  }
  // Jacobians -I / sigma and I / sigma on frames t-1 and t, weighted by w.
  void Contact(size_t t, size_t k, double w, const Eigen::Vector3d& r) {
    const double sigma = options.sigma_contact_step_m;
    const double gamma = w / (sigma * sigma);
    AddDiagonal(t - 1, k, gamma);
    AddDiagonal(t, k, gamma);
    // Opposite Jacobian signs make the coupling negative; a common shift of both frames therefore
    // costs nothing.
    for (size_t c = 0; c < 3; ++c) equations.NextFrame(t - 1)[3 * k + c] -= gamma;
    const Eigen::Vector3d g = (w / sigma) * r;
    Gradient(t - 1, k) -= g;
    Gradient(t, k) += g;
  }
};

}  // namespace

void TrajectoryNormalEquations::Build(const TrajectoryFitter::CostContext& context,
                                      const Eigen::VectorXd& positions,
                                      const std::vector<double>& bone_lengths) {
  // Must come first: the builder only adds, so leftovers of an earlier build would be counted
  // again.
  Reset(context.keypoints, context.frames, context.problem.bones);
  NormalEquationsBuilder builder{*this, context.options, context.keypoints};
  VisitTrajectoryTerms<true>(context, positions, bone_lengths, builder);
}

void TrajectoryNormalEquations::DampedFrameMatrix(size_t t,
                                                  double lambda,
                                                  Eigen::MatrixXd* out) const {
  const size_t K = keypoints_;
  out->setZero(3 * K, 3 * K);
  for (size_t k = 0; k < K; ++k) out->block<3, 3>(3 * k, 3 * k) = SlotBlock(t, k);
  for (size_t i = 0; i < bones_->size(); ++i) {
    const auto [a, b] = (*bones_)[i];
    // A bone from a slot to itself has no off-diagonal place; its coupling would land on the
    // slot's own block.
    if (a == b) continue;
    const Eigen::Matrix3d& coupling = BoneBlock(t, i);
    // Added rather than assigned, so that several bones between the same two slots sum up.
    out->block<3, 3>(3 * a, 3 * b) += coupling;
    out->block<3, 3>(3 * b, 3 * a) += coupling.transpose();
  }
  // Damping comes last because it depends on the finished diagonal.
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
    // Frame couplings are diagonal, so one entry per coordinate is enough, mirrored to keep H
    // symmetric. With width 6, t = 1 and j = 2, NextFrame goes to (14, 8) and (8, 14), SecondFrame
    // to (20, 8) and (8, 20).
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
