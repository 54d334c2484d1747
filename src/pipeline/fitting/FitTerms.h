// The cost terms of the skeleton fitter and the one routine (AddResidual) through which every
// residual enters the cost and the normal equations. Per frame: keypoint residuals under a
// Cauchy loss, floor penalties and the joint priors and limits; over the frames of a window:
// root and rotation accelerations, the axis term of pelvis and spine and contact steps; over
// the shared parameters: priors of segment scales and keypoint offsets.
//
// Every residual is divided by its sigma before it is accumulated, so each plain term costs
// 1/2 |r|^2. Jacobian blocks are labelled with the frame's row in the window (or -1 for the
// shared parameters); columns 0..2 of a frame block are the root translation and 3 + 3m ..
// 5 + 3m the rotation step of model joint m, applied on the right.
//
// Thread safety: none. A FitTerms keeps scratch lists between calls, so it belongs to the one
// thread that solves its window; it only reads the problem, the options and the model.
#pragma once

#include "pipeline/fitting/BlockSystem.h"
#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/SkeletonModel.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel {

// One residual of 1 to 3 components.
using Residual = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, 3, 1>;

// Where AddResidual sends its contributions. With neither a system nor a frame matrix it only
// sums costs. The frame overrides serve the solve of one frame alone: frame-labelled
// contributions then go into them instead of the system's blocks.
struct NormalAccumulator {
  // Sees every residual with its blocks and weight as it is added; lets the Jacobians be
  // checked against finite differences, term by term.
  using Observer = std::function<void(const Residual&, const std::vector<JacobianBlock>&, double)>;

  double cost = 0.0;
  Eigen::MatrixXd* frame_matrix = nullptr;
  Eigen::VectorXd* frame_gradient = nullptr;
  BlockSystem* system = nullptr;
  const Observer* observer = nullptr;
};

// Adds the residual's cost (c when c >= 0, else w |r|^2 / 2) and, when the accumulator has a
// system or a frame matrix, its gradient w J^T r and normal matrix w J^T J. Frames coupled by
// one residual must lie at most two apart.
void AddResidual(NormalAccumulator& accumulator,
                 const Residual& residual,
                 const std::vector<JacobianBlock>& blocks,
                 double weight,
                 double cost);

class FitTerms {
 public:
  // All three must outlive the terms.
  FitTerms(const SkeletonFitter::Problem& problem,
           const SkeletonFitter::Options& options,
           const SkeletonModel& model);

  // The terms of frame `frame` of the problem, at `state`, labelled `row_label`.
  void AddFrame(std::size_t frame,
                std::int64_t row_label,
                const State& state,
                const SlotTable& slots,
                bool with_shared,
                NormalAccumulator& accumulator) const;

  // Accelerations of the root and of every model joint's rotation over consecutive frames,
  // the axis term of pelvis and spine, then the contact steps. Frame t of `states` is row t.
  void AddTemporalTerms(const std::vector<State>& states,
                        const SlotTable& slots,
                        bool with_shared,
                        NormalAccumulator& accumulator) const;

  // Priors of the segment scales towards 1 and of the freed offsets towards the problem's,
  // each with weight `weight`.
  void AddPriorTerms(const std::vector<double>& scales,
                     const SlotTable& slots,
                     double weight,
                     NormalAccumulator& accumulator) const;

 private:
  void AddJointPriors(std::size_t frame,
                      std::int64_t row_label,
                      const State& state,
                      NormalAccumulator& acc) const;
  void AddPelvisFollow(std::int64_t row_label, NormalAccumulator& acc) const;
  void AddRotationDifference(std::size_t a,
                             std::size_t b,
                             double sigma_deg,
                             std::int64_t row_label,
                             NormalAccumulator& acc) const;
  void AddContactSteps(const std::vector<State>& states,
                       const SlotTable& slots,
                       bool with_shared,
                       NormalAccumulator& acc) const;
  // One block of the rotation of model joint m.
  void PushRotationBlock(std::int64_t row_label,
                         std::size_t m,
                         const JacobianBlock::Values& values) const;

  const SkeletonFitter::Problem& problem_;
  const SkeletonFitter::Options& options_;
  const SkeletonModel& model_;

  // Scratch reused from call to call.
  mutable std::vector<Eigen::Matrix3d> rotations_;
  mutable std::vector<Eigen::Vector3d> positions_;
  mutable std::vector<Eigen::Matrix3d> rotations_before_;
  mutable std::vector<Eigen::Vector3d> positions_before_;
  mutable std::vector<Eigen::Vector3d> rest_vectors_;    // per model joint, from rest
  mutable std::vector<Eigen::Matrix3d> rest_jacobians_;  // per model joint
  mutable std::vector<JacobianBlock> blocks_;
  mutable std::vector<JacobianBlock> blocks_before_;
};

}  // namespace quorvel
