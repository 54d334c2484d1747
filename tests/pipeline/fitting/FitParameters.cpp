/*
 * Turns the unknowns of a fit into one flat index range and builds two Jacobians over it, so that
 * they can be subtracted entry by entry. Record runs a term callback and collects its analytic
 * blocks through the accumulator's observer. NumericJacobian runs the same callback through Record
 * on copies shifted by Moved and takes central differences. Both depend on one column order:
 * frames first, then scales, then three offset coordinates per slot.
 */
#include "pipeline/fitting/FitParameters.h"

#include <stdexcept>

namespace quorvel::testing {

FitParameters FitParameters::Moved(std::size_t index, double h) const {
  FitParameters moved = *this;
  const std::size_t frame_size = FrameSize();
  // With two joints FrameSize() is 9, so index 13 falls in frame 1 with local 4: joint 0, axis 1.
  // The index must stay below Count(), as no branch checks it.
  if (index < SharedOffset()) {
    State& state = moved.states[index / frame_size];
    const std::size_t local = index % frame_size;
    if (local < 3) {
      state.root(static_cast<Eigen::Index>(local)) += h;
    } else {
      Eigen::Vector3d axis = Eigen::Vector3d::Zero();
      axis(static_cast<Eigen::Index>((local - 3) % 3)) = 1.0;
      Eigen::Quaterniond& q = state.rotations[(local - 3) / 3];
      q = q * Eigen::Quaterniond(Eigen::AngleAxisd(h, axis));
    }
    return moved;
  }
  std::size_t shared = index - SharedOffset();
  if (shared < scales.size()) {
    moved.scales[shared] += h;
    return moved;
  }
  shared -= scales.size();
  moved.slots[shared / 3].offset(static_cast<Eigen::Index>(shared % 3)) += h;
  return moved;
}

Eigen::VectorXd RecordedResiduals::Stacked() const {
  Eigen::Index rows = 0;
  for (const Eigen::VectorXd& r : residuals) rows += r.size();
  Eigen::VectorXd out(rows);
  Eigen::Index at = 0;
  for (const Eigen::VectorXd& r : residuals) {
    out.segment(at, r.size()) = r;
    at += r.size();
  }
  return out;
}

Eigen::MatrixXd RecordedResiduals::StackedJacobian() const {
  Eigen::Index rows = 0;
  for (const Eigen::MatrixXd& j : jacobians) rows += j.rows();
  // The column count comes from the first Jacobian, and front() on an empty vector is undefined,
  // hence the 0.
  Eigen::MatrixXd out(rows, jacobians.empty() ? 0 : jacobians.front().cols());
  Eigen::Index at = 0;
  for (const Eigen::MatrixXd& j : jacobians) {
    out.middleRows(at, j.rows()) = j;
    at += j.rows();
  }
  return out;
}

RecordedResiduals Record(const FitParameters& parameters,
                         const std::function<void(const FitParameters&, NormalAccumulator&)>& add) {
  RecordedResiduals recorded;
  const auto columns = static_cast<Eigen::Index>(parameters.Count());
  const std::size_t frame_size = parameters.FrameSize();
  const NormalAccumulator::Observer observer =
      [&](const Residual& r, const std::vector<JacobianBlock>& blocks, double weight) {
        Eigen::MatrixXd j = Eigen::MatrixXd::Zero(r.size(), columns);
        for (const JacobianBlock& block : blocks) {
          if (block.values.rows() != r.size())
            throw std::logic_error("block rows differ from residual");
          // A negative row label marks the shared unknowns, whose columns are counted from the
          // first scale.
          const std::size_t base = block.row_label < 0
                                       ? parameters.SharedOffset()
                                       : static_cast<std::size_t>(block.row_label) * frame_size;
          // Blocks of one residual may overlap in columns, so they are summed rather than
          // assigned.
          j.middleCols(static_cast<Eigen::Index>(base) + block.first_column, block.values.cols()) +=
              block.values;
        }
        recorded.residuals.emplace_back(r);
        recorded.jacobians.push_back(j);
        recorded.weights.push_back(weight);
      };
  NormalAccumulator accumulator;
  accumulator.observer = &observer;
  add(parameters, accumulator);
  return recorded;
}

Eigen::MatrixXd NumericJacobian(
    const FitParameters& parameters,
    const std::function<void(const FitParameters&, NormalAccumulator&)>& add,
    double h) {
  const Eigen::VectorXd base = Record(parameters, add).Stacked();
  Eigen::MatrixXd j(base.size(), static_cast<Eigen::Index>(parameters.Count()));
  for (std::size_t i = 0; i < parameters.Count(); ++i) {
    const Eigen::VectorXd plus = Record(parameters.Moved(i, h), add).Stacked();
    const Eigen::VectorXd minus = Record(parameters.Moved(i, -h), add).Stacked();
    // A one-sided term that switches on or off changes the row count, and the difference would
    // then pair unrelated rows.
    if (plus.size() != base.size() || minus.size() != base.size()) {
      throw std::logic_error("a term switched on or off under the finite-difference step");
    }
    j.col(static_cast<Eigen::Index>(i)) = (plus - minus) / (2.0 * h);
  }
  return j;
}

}  // namespace quorvel::testing
