/*
 * Turns the pose of one frame into weighted residuals with Jacobians and sums them into a cost
 * and, when asked, into normal equations. AddFrame evaluates the model first, because the
 * keypoint, floor and pelvis terms read the rotations and positions it leaves in scratch members.
 * It then fills the rest vectors and rest Jacobians that AddJointPriors, AddPelvisFollow and
 * AddRotationDifference share. Each term rebuilds blocks_ and hands it to AddResidual before the
 * next term begins. AddResidual sorts the products into gradient, diagonal, neighbour and shared
 * blocks by row label.
 */
#include "pipeline/fitting/FitTerms.h"

#include "pipeline/fitting/RotationMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

double Rad(double degrees) { return degrees * kRadiansPerDegree; }

// Entry of a per-kind option list, or -1 when the kind has no such term.
int MaxAngleEntry(JointKind kind) {
  // The entry is the enumerator's value less one, so reordering JointKind would change which limit
  // each joint gets.
  return kind == JointKind::kPelvis ? -1 : static_cast<int>(kind) - 1;
}

int RestEntry(JointKind kind) {
  switch (kind) {
    case JointKind::kPelvis:
      return -1;
    case JointKind::kSpine:
      return 0;
    case JointKind::kNeck:
      return 1;
    case JointKind::kHead:
      return 2;
    case JointKind::kClavicle:
      return 3;
    case JointKind::kUpperArm:
    case JointKind::kForearm:
    case JointKind::kThigh:
    case JointKind::kShin:
      return 4;
    case JointKind::kFoot:
      return 5;
    case JointKind::kToe:
      return 6;
  }
  return -1;
}

int TwistEntry(JointKind kind) {
  switch (kind) {
    case JointKind::kClavicle:
      return 0;
    case JointKind::kUpperArm:
      return 1;
    case JointKind::kForearm:
      return 2;
    case JointKind::kThigh:
      return 3;
    case JointKind::kShin:
      return 4;
    default:
      return -1;
  }
}

bool IsHinge(JointKind kind) { return kind == JointKind::kForearm || kind == JointKind::kShin; }

bool IsLegKind(JointKind kind) {
  return kind == JointKind::kThigh || kind == JointKind::kShin || kind == JointKind::kFoot ||
         kind == JointKind::kToe;
}

Residual Scalar(double value) {
  Residual r(1);
  r(0) = value;
  return r;
}

}  // namespace

// Treats the weight as constant, so a robust loss passes its current weight along with its true
// cost. A negative cost asks for the plain quadratic: r = (1, 2) with weight 0.5 adds 0.5 * 0.5 *
// 5 = 1.25. Residual and blocks must already be divided by sigma.
void AddResidual(NormalAccumulator& accumulator,
                 const Residual& residual,
                 const std::vector<JacobianBlock>& blocks,
                 double weight,
                 double cost) {
  accumulator.cost += cost >= 0.0 ? cost : 0.5 * weight * residual.squaredNorm();
  if (accumulator.observer != nullptr) (*accumulator.observer)(residual, blocks, weight);
  BlockSystem* system = accumulator.system;
  if (system == nullptr && accumulator.frame_matrix == nullptr) return;

  for (const JacobianBlock& block : blocks) {
    const Eigen::Index cols = block.values.cols();
    const Residual g = weight * (block.values.transpose() * residual);
    Eigen::VectorXd* target = nullptr;
    if (block.row_label < 0) {
      if (system != nullptr) target = &system->shared_gradient;
    } else if (accumulator.frame_gradient != nullptr) {
      target = accumulator.frame_gradient;
    } else if (system != nullptr) {
      target = &system->gradient[static_cast<std::size_t>(block.row_label)];
    }
    if (target != nullptr) target->segment(block.first_column, cols) += g;
  }

  const auto frame_matrix = [&](std::int64_t label) -> Eigen::MatrixXd& {
    return accumulator.frame_matrix != nullptr ? *accumulator.frame_matrix
                                               : system->diagonal[static_cast<std::size_t>(label)];
  };
  // Each unordered pair is visited once and mirrored where both halves are stored. Two blocks may
  // cover the same columns; their mirrored cross product then supplies the mixed terms of J = Ja +
  // Jb, while a block paired with itself must be added only once.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const JacobianBlock& a = blocks[i];
    for (std::size_t j = i; j < blocks.size(); ++j) {
      const JacobianBlock& b = blocks[j];
      const JacobianBlock::Values p = weight * (a.values.transpose() * b.values);
      const Eigen::Index ra = a.values.cols();
      const Eigen::Index rb = b.values.cols();
      const bool same = i == j;
      if (a.row_label < 0 && b.row_label < 0) {
        if (system == nullptr) continue;
        system->shared_diagonal.block(a.first_column, b.first_column, ra, rb) += p;
        if (!same)
          system->shared_diagonal.block(b.first_column, a.first_column, rb, ra) += p.transpose();
      } else if (a.row_label < 0 || b.row_label < 0) {
        if (system == nullptr) continue;
        // Couplings keep frame parameters as rows and shared ones as columns, so the product is
        // transposed when the shared block comes first.
        if (b.row_label < 0) {
          system->shared_coupling[static_cast<std::size_t>(a.row_label)].block(
              a.first_column, b.first_column, ra, rb) += p;
        } else {
          system->shared_coupling[static_cast<std::size_t>(b.row_label)].block(
              b.first_column, a.first_column, rb, ra) += p.transpose();
        }
      } else if (a.row_label == b.row_label) {
        Eigen::MatrixXd& m = frame_matrix(a.row_label);
        m.block(a.first_column, b.first_column, ra, rb) += p;
        if (!same) m.block(b.first_column, a.first_column, rb, ra) += p.transpose();
      } else {
        if (system == nullptr) continue;
        const std::int64_t apart = std::abs(a.row_label - b.row_label);
        if (apart > 2) continue;  // no term of the fitter couples frames further apart
        // Off-diagonal blocks are indexed by the earlier frame: labels 4 and 5 go to lower1[4],
        // labels 4 and 6 to lower2[4]. Just the lower half is stored, so no mirrored copy is
        // written.
        const auto earlier = static_cast<std::size_t>(std::min(a.row_label, b.row_label));
        Eigen::MatrixXd& m = apart == 1 ? system->lower1[earlier] : system->lower2[earlier];
        // The later frame's parameters are the rows.
        if (a.row_label > b.row_label) {
          m.block(a.first_column, b.first_column, ra, rb) += p;
        } else {
          m.block(b.first_column, a.first_column, rb, ra) += p.transpose();
        }
      }
    }
  }
}

FitTerms::FitTerms(const SkeletonFitter::Problem& problem,
                   const SkeletonFitter::Options& options,
                   const SkeletonModel& model)
    : problem_(problem), options_(options), model_(model) {}

void FitTerms::PushRotationBlock(std::int64_t row_label,
                                 std::size_t m,
                                 const JacobianBlock::Values& values) const {
  JacobianBlock block;
  block.row_label = row_label;
  block.first_column = 3 + 3 * static_cast<std::int64_t>(m);
  block.values = values;
  blocks_.push_back(block);
}

void FitTerms::AddFrame(std::size_t frame,
                        std::int64_t row_label,
                        const State& state,
                        const SlotTable& slots,
                        bool with_shared,
                        NormalAccumulator& accumulator) const {
  model_.Evaluate(state, rotations_, positions_);

  const BodyKeypoints& keypoints = problem_.keypoints[frame];
  const double c = options_.cauchy_scale;
  for (std::size_t i = 0; i < kBodyKeypointCount; ++i) {
    const Keypoint3D& target = keypoints[i];
    if (!target.valid) continue;
    // A positive sigma given for this frame and keypoint replaces the default product altogether;
    // zero or less falls back to it.
    double sigma = options_.sigma_keypoint_m * options_.keypoint_sigma_scale[i];
    if (!problem_.keypoint_sigma_m.empty() && problem_.keypoint_sigma_m[frame][i] > 0.0) {
      sigma = problem_.keypoint_sigma_m[frame][i];
    }
    blocks_.clear();
    const Eigen::Vector3d p =
        model_.PredictSlot(i, slots[i], rotations_, positions_, row_label, blocks_, with_shared);
    const Residual r = (p - Eigen::Vector3d(target.x, target.y, target.z)) / sigma;
    for (JacobianBlock& block : blocks_) block.values /= sigma;
    // Cauchy loss with scale c: an outlier at |r| = 2c has s = 4, so its weight falls to 0.2 and
    // its cost is about 0.80 c^2 instead of the quadratic 2 c^2. Weight and cost must use the same
    // s, or the gradient would not belong to the cost.
    const double s = r.squaredNorm() / (c * c);
    AddResidual(accumulator, r, blocks_, 1.0 / (1.0 + s), 0.5 * c * c * std::log1p(s));
  }

  for (const FloorTerm& floor : problem_.floor_terms) {
    const auto slot = static_cast<std::size_t>(floor.slot);
    blocks_.clear();
    const Eigen::Vector3d p = model_.PredictSlot(
        slot, slots[slot], rotations_, positions_, row_label, blocks_, with_shared);
    // One-sided: a slot at or above the minimum height costs nothing, while one 0.02 m below it
    // with a sigma of 0.01 m gives r = -2 and cost 2.
    if (p.z() >= floor.min_height_m) continue;
    const double sigma = options_.sigma_floor_m;
    for (JacobianBlock& block : blocks_) {
      // Height alone matters, so the Jacobian shrinks to its z row, copied out before the block it
      // is read from is overwritten.
      const JacobianBlock::Values z_row = block.values.row(2) / sigma;
      block.values = z_row;
    }
    AddResidual(accumulator, Scalar((p.z() - floor.min_height_m) / sigma), blocks_, 1.0, -1.0);
  }

  const std::vector<ModelJoint>& joints = model_.Joints();
  rest_vectors_.resize(joints.size());
  rest_jacobians_.resize(joints.size());
  for (std::size_t m = 0; m < joints.size(); ++m) {
    // Departure from rest as a rotation vector. Steps act on the right of the rotation, so the
    // inverse right Jacobian is the derivative of this vector with respect to the step.
    rest_vectors_[m] = RotationLog(joints[m].rest_rotation.conjugate() * state.rotations[m]);
    rest_jacobians_[m] = InverseRightJacobian(rest_vectors_[m]);
  }
  AddJointPriors(frame, row_label, state, accumulator);
  // With reference rotations the per-joint reference terms hold the pose, so the couplings between
  // pelvis, spine, neck and head are left out.
  if (!problem_.reference_rotations.empty()) return;

  AddPelvisFollow(row_label, accumulator);
  const std::vector<std::int32_t>& spine = model_.SpineJoints();
  for (std::size_t k = 1; k < spine.size(); ++k) {
    AddRotationDifference(static_cast<std::size_t>(spine[k - 1]),
                          static_cast<std::size_t>(spine[k]),
                          options_.sigma_spine_chain_deg,
                          row_label,
                          accumulator);
  }
  const std::vector<std::int32_t>& neck_head = model_.NeckHeadJoints();
  if (neck_head.size() == 2) {
    AddRotationDifference(static_cast<std::size_t>(neck_head[0]),
                          static_cast<std::size_t>(neck_head[1]),
                          options_.sigma_neck_head_deg,
                          row_label,
                          accumulator);
  }
}

// Gives a joint either a pull towards its reference rotation or the rest, twist, roll and side
// terms, never both; the angle limit and the hyperextension term apply in either case. AddFrame
// must have filled the rest vectors and Jacobians for this same state.
void FitTerms::AddJointPriors(std::size_t frame,
                              std::int64_t row_label,
                              const State& state,
                              NormalAccumulator& acc) const {
  const std::vector<ModelJoint>& joints = model_.Joints();
  const bool with_reference = !problem_.reference_rotations.empty();
  for (std::size_t m = 0; m < joints.size(); ++m) {
    const ModelJoint& joint = joints[m];
    const Eigen::Vector3d& phi = rest_vectors_[m];
    const Eigen::Matrix3d& jac = rest_jacobians_[m];
    const double theta = phi.norm();

    // A one-row term along `axis`: r = (phi . axis) / sigma.
    const auto add_along = [&](const Eigen::Vector3d& axis, double value, double sigma_rad) {
      // The value comes separately from the axis because the angle limit passes the excess over
      // the limit; subtracting a constant leaves the derivative unchanged.
      blocks_.clear();
      PushRotationBlock(row_label, m, (axis.transpose() * jac) / sigma_rad);
      AddResidual(acc, Scalar(value / sigma_rad), blocks_, 1.0, -1.0);
    };

    const int limit_entry = MaxAngleEntry(joint.kind);
    if (limit_entry >= 0) {
      const double max_angle = options_.max_angle_deg[static_cast<std::size_t>(limit_entry)];
      // A limit of zero or less switches the term off. The gradient of |phi| is phi / |phi|, and
      // theta cannot be zero here because it exceeds a positive limit. At 100 degrees with limit
      // 90 and sigma 5, r = 2.
      if (max_angle > 0.0 && theta > Rad(max_angle)) {
        add_along(phi / theta, theta - Rad(max_angle), Rad(options_.sigma_limit_deg));
      }
    }

    if (!with_reference) {
      const int rest_entry = RestEntry(joint.kind);
      if (rest_entry >= 0) {
        const double sigma = options_.sigma_rest_deg[static_cast<std::size_t>(rest_entry)];
        if (sigma > 0.0) {
          blocks_.clear();
          PushRotationBlock(row_label, m, jac / Rad(sigma));
          AddResidual(acc, phi / Rad(sigma), blocks_, 1.0, -1.0);
        }
      }
      const int twist_entry = TwistEntry(joint.kind);
      if (twist_entry >= 0) {
        const double sigma = options_.sigma_twist_deg[static_cast<std::size_t>(twist_entry)];
        if (sigma > 0.0) add_along(joint.bone_axis, phi.dot(joint.bone_axis), Rad(sigma));
      }
      if (joint.kind == JointKind::kSpine) {
        if (options_.sigma_spine_roll_deg > 0.0) {
          add_along(
              joint.forward_axis, phi.dot(joint.forward_axis), Rad(options_.sigma_spine_roll_deg));
        }
        const double bend = phi.dot(joint.side_axis);
        // One-sided: bending in the positive direction about the side axis costs nothing in this
        // term.
        if (options_.sigma_spine_extension_deg > 0.0 && bend < 0.0) {
          add_along(joint.side_axis, bend, Rad(options_.sigma_spine_extension_deg));
        }
      }
      if (IsHinge(joint.kind)) {
        add_along(joint.hinge_side_axis,
                  phi.dot(joint.hinge_side_axis),
                  Rad(options_.sigma_hinge_side_deg));
      }
    } else {
      // References are indexed by joint.joint, not by the model index m that addresses state
      // rotations and Jacobian columns.
      const Eigen::Quaterniond& reference =
          problem_.reference_rotations[frame][static_cast<std::size_t>(joint.joint)];
      const Eigen::Vector3d psi = RotationLog(reference.conjugate() * state.rotations[m]);
      const double sigma = Rad(IsLegKind(joint.kind) ? options_.sigma_reference_leg_deg
                                                     : options_.sigma_reference_deg);
      blocks_.clear();
      PushRotationBlock(row_label, m, InverseRightJacobian(psi) / sigma);
      AddResidual(acc, psi / sigma, blocks_, 1.0, -1.0);
    }

    if (IsHinge(joint.kind)) {
      // hinge_sign turns the angle so that positive is the allowed direction: with sign -1 and phi
      // . axis = 0.1, flexion is -0.1 and is penalised. Passing the signed axis keeps value and
      // derivative consistent.
      const double flexion = joint.hinge_sign * phi.dot(joint.hinge_axis);
      if (flexion < 0.0) {
        add_along(
            joint.hinge_sign * joint.hinge_axis, flexion, Rad(options_.sigma_hyperextension_deg));
      }
    }
  }
}

// Ties the summed bend of the spine to the tilt the pelvis has gained since rest. With a ratio of
// 1.5 and the pelvis 20 degrees past its rest tilt, the residual vanishes at 30 degrees of bend.
// The current pelvis rotation comes from AddFrame's Evaluate call.
void FitTerms::AddPelvisFollow(std::int64_t row_label, NormalAccumulator& acc) const {
  const std::vector<std::int32_t>& spine = model_.SpineJoints();
  if (!(options_.sigma_pelvis_follow_deg > 0.0) || spine.empty()) return;
  // Model joint 0 is taken to be the pelvis, here and for the block pushed below with index 0.
  const ModelJoint& pelvis = model_.Joints()[0];
  const Eigen::Matrix3d& r = rotations_[static_cast<std::size_t>(pelvis.joint)];
  Eigen::Vector3d f = r * pelvis.forward_axis;
  f.z() = 0.0;
  Eigen::Vector3d v = pelvis.rest_rotation * pelvis.forward_axis;
  v.z() = 0.0;
  // A forward axis pointing almost straight up or down has no horizontal heading to measure the
  // tilt against, so the term is dropped.
  if (f.norm() <= 1e-6 || v.norm() <= 1e-6) return;
  f.normalize();
  v.normalize();
  // The sine of the tilt is the bone axis's component along the heading. The clamp keeps the
  // square root in the derivative at about 0.045 or more, so the division below stays finite near
  // 90 degrees.
  const double x_now = std::clamp((r * pelvis.bone_axis).dot(f), -0.999, 0.999);
  const double x_rest = std::clamp((pelvis.rest_rotation * pelvis.bone_axis).dot(v), -0.999, 0.999);
  double bend = 0.0;
  for (const std::int32_t k : spine) {
    bend += rest_vectors_[static_cast<std::size_t>(k)].dot(
        model_.Joints()[static_cast<std::size_t>(k)].side_axis);
  }
  const double sigma = Rad(options_.sigma_pelvis_follow_deg);
  const double ratio = options_.pelvis_follow_ratio;
  const double residual = (bend - ratio * (std::asin(x_now) - std::asin(x_rest))) / sigma;

  // The tilt's derivative holds the flattened forward direction fixed.
  blocks_.clear();
  // A right step d moves R b by -R [b]x d. The division by sqrt(1 - x^2) is the derivative of
  // asin, and the outer minus comes from subtracting the tilt.
  const Eigen::RowVector3d d_tilt = -f.transpose() * r * CrossMatrix(pelvis.bone_axis);
  PushRotationBlock(row_label, 0, -(ratio / sigma) / std::sqrt(1.0 - x_now * x_now) * d_tilt);
  for (const std::int32_t k : spine) {
    const auto kk = static_cast<std::size_t>(k);
    PushRotationBlock(
        row_label, kk, (model_.Joints()[kk].side_axis.transpose() * rest_jacobians_[kk]) / sigma);
  }
  AddResidual(acc, Scalar(residual), blocks_, 1.0, -1.0);
}

// Equal departures from rest cost nothing: 10 and 14 degrees about one axis with a sigma of 4 give
// r = 1. The block of a carries the minus sign of the difference.
void FitTerms::AddRotationDifference(std::size_t a,
                                     std::size_t b,
                                     double sigma_deg,
                                     std::int64_t row_label,
                                     NormalAccumulator& acc) const {
  const double sigma = Rad(sigma_deg);
  blocks_.clear();
  PushRotationBlock(row_label, b, rest_jacobians_[b] / sigma);
  PushRotationBlock(row_label, a, -rest_jacobians_[a] / sigma);
  AddResidual(acc, (rest_vectors_[b] - rest_vectors_[a]) / sigma, blocks_, 1.0, -1.0);
}

}  // namespace quorvel
