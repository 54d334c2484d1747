// The Gauss-Newton normal equations of one trajectory window, kept by frame: per frame a
// 3x3 block per slot and a 3x3 coupling block per bone (together the frame's 3K x 3K matrix
// D_t), the diagonal couplings of each coordinate with the same coordinate one frame (E_t) and
// two frames (F_t) later, and the gradient. The full matrix is symmetric and block-banded with
// a frame bandwidth of two; it is never formed except for tests.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"

#include <Eigen/Core>

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

class TrajectoryNormalEquations {
 public:
  using Bones = std::vector<std::pair<size_t, size_t>>;

  // Sizes the equations for `keypoints` slots, `frames` frames and `bones`, all zero.
  // `bones` must outlive the equations.
  void Reset(size_t keypoints, size_t frames, const Bones& bones);

  // Builds the equations at `positions` (frame-major, 3 values per slot) with the IRLS weights
  // of the current residuals: every term's J^T W J and J^T W r. Inactive slots get the 3x3
  // identity so that the matrix stays regular.
  void Build(const TrajectoryFitter::CostContext& context,
             const Eigen::VectorXd& positions,
             const std::vector<double>& bone_lengths);

  size_t Keypoints() const { return keypoints_; }
  size_t Frames() const { return frames_; }
  size_t Unknowns() const { return 3 * keypoints_ * frames_; }
  const Bones& BoneList() const { return *bones_; }

  // The 3x3 block of slot k in frame t.
  Eigen::Matrix3d& SlotBlock(size_t t, size_t k) { return slot_blocks_[t * keypoints_ + k]; }
  const Eigen::Matrix3d& SlotBlock(size_t t, size_t k) const {
    return slot_blocks_[t * keypoints_ + k];
  }
  // The coupling of the two slots (a, b) of bone i in frame t, symmetric: H(a, b) = H(b, a).
  Eigen::Matrix3d& BoneBlock(size_t t, size_t i) { return bone_blocks_[t * bones_->size() + i]; }
  const Eigen::Matrix3d& BoneBlock(size_t t, size_t i) const {
    return bone_blocks_[t * bones_->size() + i];
  }
  // E_t (t + 1 < T) and F_t (t + 2 < T): 3K values each.
  double* NextFrame(size_t t) { return next_frame_.data() + 3 * keypoints_ * t; }
  const double* NextFrame(size_t t) const { return next_frame_.data() + 3 * keypoints_ * t; }
  double* SecondFrame(size_t t) { return second_frame_.data() + 3 * keypoints_ * t; }
  const double* SecondFrame(size_t t) const { return second_frame_.data() + 3 * keypoints_ * t; }
  // The gradient J^T W r, 3K values per frame.
  Eigen::VectorXd& Gradient() { return gradient_; }
  const Eigen::VectorXd& Gradient() const { return gradient_; }

  // D_t as a dense 3K x 3K matrix, each diagonal entry a made a + lambda * max(a, 1e-6).
  void DampedFrameMatrix(size_t t, double lambda, Eigen::MatrixXd* out) const;

  // The whole damped matrix, dense (for tests of small systems).
  Eigen::MatrixXd DampedDense(double lambda) const;

 private:
  size_t keypoints_ = 0;
  size_t frames_ = 0;
  const Bones* bones_ = nullptr;
  std::vector<Eigen::Matrix3d> slot_blocks_;
  std::vector<Eigen::Matrix3d> bone_blocks_;
  Eigen::VectorXd next_frame_;
  Eigen::VectorXd second_frame_;
  Eigen::VectorXd gradient_;
};

// The damping of one diagonal entry, the same on every solver path.
inline double DampedDiagonal(double a, double lambda) { return a + lambda * (a > 1e-6 ? a : 1e-6); }

}  // namespace quorvel
