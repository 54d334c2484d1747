// The unknowns of a skeleton fit as one flat list, for finite-difference checks of the
// analytic Jacobians: per frame the root translation and a right-hand rotation step per model
// joint, then the segment scales and the 26 keypoint offsets.
#pragma once

#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/SkeletonFitter.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <vector>

namespace quorvel::testing {

struct FitParameters {
  std::vector<State> states;
  std::vector<double> scales;
  SlotTable slots;

  std::size_t FrameSize() const { return 3 + 3 * states.front().rotations.size(); }
  std::size_t SharedOffset() const { return states.size() * FrameSize(); }
  std::size_t Count() const { return SharedOffset() + scales.size() + 3 * kBodyKeypointCount; }

  // A copy moved by h along unknown `index` (a rotation by exp(h e) on the right).
  FitParameters Moved(std::size_t index, double h) const;
};

// Every residual a term adds, with its dense Jacobian over the flat unknowns.
struct RecordedResiduals {
  std::vector<Eigen::VectorXd> residuals;
  std::vector<Eigen::MatrixXd> jacobians;
  std::vector<double> weights;

  // Stacks all residuals into one vector.
  Eigen::VectorXd Stacked() const;
  Eigen::MatrixXd StackedJacobian() const;
};

// Runs `add` with an accumulator that records every residual; the blocks' labels and columns
// map onto the flat unknowns of `parameters`.
RecordedResiduals Record(const FitParameters& parameters,
                         const std::function<void(const FitParameters&, NormalAccumulator&)>& add);

// The finite-difference Jacobian of the stacked residuals (central differences).
Eigen::MatrixXd NumericJacobian(
    const FitParameters& parameters,
    const std::function<void(const FitParameters&, NormalAccumulator&)>& add,
    double h = 1e-6);

}  // namespace quorvel::testing
