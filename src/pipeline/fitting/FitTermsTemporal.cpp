// The terms of FitTerms that tie frames together (accelerations and contact steps) and the
// priors of the shared parameters.
#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/RotationMath.h"

namespace quorvel {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kMinContactWeight = 0.001;

JacobianBlock Block(std::int64_t row_label, std::int64_t column, const JacobianBlock::Values& v) {
  JacobianBlock block;
  block.row_label = row_label;
  block.first_column = column;
  block.values = v;
  return block;
}

}  // namespace

// Penalises second differences over three consecutive frames, which vanish for steady motion. Each
// acceleration residual carries blocks for rows t - 1, t and t + 1, the widest span AddResidual
// accepts.
void FitTerms::AddTemporalTerms(const std::vector<State>& states,
                                const SlotTable& slots,
                                bool with_shared,
                                NormalAccumulator& accumulator) const {
  const std::size_t count = states.size();
  // The reference is used here only if its roots also match the window's length; otherwise plain
  // accelerations are penalised even where AddFrame follows reference rotations.
  const bool with_reference =
      !problem_.reference_rotations.empty() && problem_.reference_roots.size() == count;
  const std::vector<ModelJoint>& joints = model_.Joints();
  const double sigma_root = options_.sigma_root_acc_m;
  const double sigma_rot = options_.sigma_rot_acc_deg * kRadiansPerDegree;
  const double sigma_axis = options_.sigma_axis_acc_deg * kRadiansPerDegree;
  const double arm_scale = options_.rot_acc_cauchy_scale;

  // Five frames give t = 1, 2, 3 and fewer than three give none. Writing t + 1 < count avoids the
  // unsigned wrap that count - 1 would have on an empty window.
  for (std::size_t t = 1; t + 1 < count; ++t) {
    const auto before = static_cast<std::int64_t>(t - 1);
    const auto now = static_cast<std::int64_t>(t);
    const auto after = static_cast<std::int64_t>(t + 1);

    Eigen::Vector3d a = states[t + 1].root - 2.0 * states[t].root + states[t - 1].root;
    if (with_reference) {
      const std::vector<Eigen::Vector3d>& ref = problem_.reference_roots;
      // Taking off the reference's own acceleration means that a root keeping a constant offset or
      // a steady drift from it costs nothing.
      a -= ref[t + 1] - 2.0 * ref[t] + ref[t - 1];
    }
    const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity() / sigma_root;
    blocks_.clear();
    blocks_.push_back(Block(before, 0, identity));
    blocks_.push_back(Block(now, 0, -2.0 * identity));
    blocks_.push_back(Block(after, 0, identity));
    AddResidual(accumulator, a / sigma_root, blocks_, 1.0, -1.0);

    for (std::size_t k = 0; k < joints.size(); ++k) {
      const ModelJoint& joint = joints[k];
      const auto column = static_cast<std::int64_t>(3 + 3 * k);
      blocks_.clear();
      if (with_reference) {
        // Deviation from the reference at frame f as a rotation vector. Deviations of 1, 2 and 3
        // degrees about one axis have a second difference of zero.
        const auto e = [&](std::size_t f) {
          const Eigen::Quaterniond& r =
              problem_.reference_rotations[f][static_cast<std::size_t>(joint.joint)];
          return RotationLog(r.conjugate() * states[f].rotations[k]);
        };
        const Eigen::Vector3d e0 = e(t - 1);
        const Eigen::Vector3d e1 = e(t);
        const Eigen::Vector3d e2 = e(t + 1);
        blocks_.push_back(Block(before, column, InverseRightJacobian(e0) / sigma_rot));
        blocks_.push_back(Block(now, column, -2.0 * InverseRightJacobian(e1) / sigma_rot));
        blocks_.push_back(Block(after, column, InverseRightJacobian(e2) / sigma_rot));
        AddResidual(accumulator, (e2 - 2.0 * e1 + e0) / sigma_rot, blocks_, 1.0, -1.0);
        continue;
      }

      const Eigen::Quaterniond& q0 = states[t - 1].rotations[k];
      const Eigen::Quaterniond& q1 = states[t].rotations[k];
      const Eigen::Quaterniond& q2 = states[t + 1].rotations[k];
      const Eigen::Vector3d w1 = RotationLog(q0.conjugate() * q1);
      const Eigen::Vector3d w2 = RotationLog(q1.conjugate() * q2);
      const Eigen::Matrix3d ja = InverseRightJacobian(w1);
      const Eigen::Matrix3d jc = InverseRightJacobian(w2);
      // A step on the right of q0 enters w1 through the inverse left Jacobian, which is the
      // transpose of the inverse right one, with a minus sign that the minus in w2 - w1 cancels.
      // q1 appears in both w1 and w2, hence the two parts of d_now.
      const Eigen::Matrix3d d_before = ja.transpose();
      const Eigen::Matrix3d d_now = -jc.transpose() - ja;
      const Residual r = (w2 - w1) / sigma_rot;
      blocks_.push_back(Block(before, column, d_before / sigma_rot));
      blocks_.push_back(Block(now, column, d_now / sigma_rot));
      blocks_.push_back(Block(after, column, jc / sigma_rot));
      const bool arm = joint.kind == JointKind::kUpperArm || joint.kind == JointKind::kForearm;
      // A positive scale gives upper arm and forearm a Cauchy loss, so sudden swings are held back
      // less: at |r| equal to the scale, u = 1 and the weight is 0.5.
      if (arm && arm_scale > 0.0) {
        const double u = r.squaredNorm() / (arm_scale * arm_scale);
        AddResidual(
            accumulator, r, blocks_, 1.0 / (1.0 + u), 0.5 * arm_scale * arm_scale * std::log1p(u));
      } else {
        AddResidual(accumulator, r, blocks_, 1.0, -1.0);
      }

      // An additional cost on the component about the forward axis, with its own sigma. It reuses
      // the derivatives above, and axis already holds 1 / sigma, so neither residual nor blocks
      // are divided again.
      if (options_.sigma_axis_acc_deg > 0.0 &&
          (joint.kind == JointKind::kPelvis || joint.kind == JointKind::kSpine)) {
        const Eigen::RowVector3d axis = joint.forward_axis.transpose() / sigma_axis;
        blocks_.clear();
        blocks_.push_back(Block(before, column, axis * d_before));
        blocks_.push_back(Block(now, column, axis * d_now));
        blocks_.push_back(Block(after, column, axis * jc));
        Residual axis_r(1);
        axis_r(0) = axis.dot(w2 - w1);
        AddResidual(accumulator, axis_r, blocks_, 1.0, -1.0);
      }
    }
  }

  AddContactSteps(states, slots, with_shared, accumulator);
}

// Keeps a slot in contact from sliding: the horizontal movement between two frames is the
// residual, and a change in height costs nothing here. The two poses go to separate scratch lists
// because both predictions are needed together.
void FitTerms::AddContactSteps(const std::vector<State>& states,
                               const SlotTable& slots,
                               bool with_shared,
                               NormalAccumulator& acc) const {
  if (problem_.contacts.empty() || states.size() < 2) return;
  const double sigma = options_.sigma_contact_step_m;
  for (std::size_t t = 1; t < states.size(); ++t) {
    // The model is evaluated only once a contact counts for this pair of frames, and the later
    // contacts reuse the result.
    bool evaluated = false;
    for (const SkeletonFitter::ContactTerm& contact : problem_.contacts) {
      // A weight list that does not reach this frame (cut from a shorter list) adds nothing.
      if (contact.weights.size() <= t) continue;
      // Both frames must be in contact: weights 0.9 and 0.5 give 0.45, while 1 and 0 give 0 and
      // are skipped. The negated comparison also skips a NaN weight.
      const double weight = contact.weights[t] * contact.weights[t - 1];
      if (!(weight >= kMinContactWeight)) continue;
      if (!evaluated) {
        model_.Evaluate(states[t - 1], rotations_before_, positions_before_);
        model_.Evaluate(states[t], rotations_, positions_);
        evaluated = true;
      }
      const auto slot = static_cast<std::size_t>(contact.slot);
      blocks_before_.clear();
      blocks_.clear();
      const Eigen::Vector3d p0 = model_.PredictSlot(slot,
                                                    slots[slot],
                                                    rotations_before_,
                                                    positions_before_,
                                                    static_cast<std::int64_t>(t - 1),
                                                    blocks_before_,
                                                    with_shared);
      const Eigen::Vector3d p1 = model_.PredictSlot(slot,
                                                    slots[slot],
                                                    rotations_,
                                                    positions_,
                                                    static_cast<std::int64_t>(t),
                                                    blocks_,
                                                    with_shared);
      for (JacobianBlock& block : blocks_) {
        const JacobianBlock::Values horizontal = block.values.topRows(2) / sigma;
        block.values = horizontal;
      }
      // p0 enters with a minus sign. Its blocks join those of p1 in one list so that AddResidual
      // also forms the coupling between the two frames.
      for (JacobianBlock block : blocks_before_) {
        block.values = -block.values.topRows(2) / sigma;
        blocks_.push_back(block);
      }
      const Residual r = (p1 - p0).head<2>() / sigma;
      AddResidual(acc, r, blocks_, weight, -1.0);
    }
  }
}

// Shared columns hold the segment scales first, then three per keypoint offset: with 6 segments,
// slot 2 starts at 6 + 3 * 2 = 12. The list of scales must therefore have one entry per segment
// name.
void FitTerms::AddPriorTerms(const std::vector<double>& scales,
                             const SlotTable& slots,
                             double weight,
                             NormalAccumulator& accumulator) const {
  const double sigma_scale = options_.sigma_scale;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    blocks_.clear();
    JacobianBlock::Values v(1, 1);
    v(0, 0) = 1.0 / sigma_scale;
    blocks_.push_back(Block(JacobianBlock::kSharedRow, static_cast<std::int64_t>(i), v));
    Residual r(1);
    r(0) = (scales[i] - 1.0) / sigma_scale;
    AddResidual(accumulator, r, blocks_, weight, -1.0);
  }
  const double sigma_offset = options_.sigma_offset_m;
  const auto first_offset = static_cast<std::int64_t>(model_.SegmentNames().size());
  for (std::size_t j = 0; j < kBodyKeypointCount; ++j) {
    // Slots the mode does not free get no prior; FitWindow holds their unknowns in place instead.
    if (!OffsetModeFreesSlot(options_.offset_mode, j)) continue;
    blocks_.clear();
    blocks_.push_back(Block(JacobianBlock::kSharedRow,
                            first_offset + 3 * static_cast<std::int64_t>(j),
                            Eigen::Matrix3d::Identity() / sigma_offset));
    AddResidual(accumulator,
                (slots[j].offset - problem_.slots[j].offset) / sigma_offset,
                blocks_,
                weight,
                -1.0);
  }
}

}  // namespace quorvel
