/*
 * Solves each hand on a working pose in the solver's axes, then copies only the joints it wrote
 * back into the caller's pose. Per side, the palm keypoints place the wrist, or the last known
 * wrist is held; the fingers follow once the palm filter has a value, since they bend relative to
 * the palm normal. The filters, last wrist rotations and lost-frame counts persist between frames.
 * CaptureWrists belongs after Solve, because it replaces the remembered wrist with the one finally
 * shown.
 */
#include "pipeline/solve/HandSolver.h"

#include "pipeline/solve/RotationHelpers.h"

#include <algorithm>
#include <stdexcept>

namespace velkorn {
namespace {

using quorvel::FrameRotation;
using quorvel::HandKeypointFrame;
using quorvel::Keypoint3D;
using quorvel::NormalisedOrZero;
using quorvel::SkeletonPose;
using quorvel::SolverAxes;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// The -1 lets the constructor skip a side with missing joints instead of failing on the lookup.
std::int32_t IndexOrMissing(const Skeleton& skeleton, const std::string& name) {
  return skeleton.HasJoint(name) ? skeleton.JointIndex(name) : -1;
}

// A joint's global rotation from the stored local rotations, without touching the pose.
Eigen::Quaterniond GlobalFromLocals(const SkeletonPose& pose, std::int32_t joint) {
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  for (std::int32_t j = joint; j >= 0;
       j = pose.skeleton().JointAt(static_cast<std::size_t>(j)).parent) {
    // Each parent goes on the left, so a joint 2 under 1 under root 0 ends as q0 * q1 * q2.
    q = pose.LocalRotation(j) * q;
  }
  return q;
}

}  // namespace

HandSolver::HandSolver(const Skeleton& skeleton)
    : axes_(skeleton),
      skeleton_(nullptr),
      wrist_names_{skeleton.StandardNames().at(9), skeleton.StandardNames().at(13)} {
  // Each wrist gets +Y towards Middle1 and +Z on the rest palm normal, the frame the palm step
  // poses; without the knuckles it keeps its own axes.
  SkeletonPose rest(skeleton);
  for (int side = 0; side < 2; ++side) {
    const std::string& w = wrist_names_[Side(side)];
    const std::int32_t wrist = IndexOrMissing(skeleton, w);
    const std::int32_t middle = IndexOrMissing(skeleton, w + "Middle1");
    const std::int32_t index = IndexOrMissing(skeleton, w + "Index1");
    const std::int32_t pinky = IndexOrMissing(skeleton, w + "Pinky1");
    if (wrist < 0 || middle < 0 || index < 0 || pinky < 0) continue;
    const Eigen::Vector3d d = rest.GlobalPosition(middle) - rest.GlobalPosition(wrist);
    const Eigen::Vector3d p = rest.GlobalPosition(pinky) - rest.GlobalPosition(index);
    // The hands mirror each other, which flips the cross product; the sign puts the normal on the
    // same side of both palms. SolvePalm uses the same sign, so the rest axes and the measured
    // normal agree.
    const double h = side == 0 ? -1.0 : 1.0;
    axes_.SetAxes(wrist, middle, h * d.cross(p), SolverAxes::HintAxis::kZ);
  }
  // Everything from here on is built from the adjusted skeleton, so it has to come after both
  // SetAxes calls.
  skeleton_ = &axes_.skeleton();
  work_ = SkeletonPose(*skeleton_);
  written_.assign(skeleton_->JointCount(), 0);
  for (int side = 0; side < 2; ++side) {
    thumb_chains_[Side(side)] = BuildThumbChain(*skeleton_, wrist_names_[Side(side)]);
  }
  for (int side = 0; side < 2; ++side) {
    arm_chains_[Side(side)] = BuildHandArmChain(*skeleton_, side);
  }
}

void HandSolver::Solve(const HandKeypointFrame& frame, SkeletonPose& pose) {
  if (pose.JointCount() != skeleton_->JointCount()) {
    throw std::invalid_argument("hand solver: pose has " + std::to_string(pose.JointCount()) +
                                " joints, skeleton has " + std::to_string(skeleton_->JointCount()));
  }
  // The working pose is refilled every frame, so no solved joint rotation leaks into the next one.
  axes_.ToSolver(pose, work_);
  std::fill(written_.begin(), written_.end(), 0);
  const auto write_back = [&] {
    for (std::size_t j = 0; j < written_.size(); ++j) {
      // Unmarked joints are left alone and keep their exact rotation, without a round trip through
      // the solver's axes.
      if (!written_[j]) continue;
      const std::int32_t index = static_cast<std::int32_t>(j);
      pose.SetLocal(index,
                    axes_.RigLocalRotation(index, work_.LocalRotation(index)),
                    axes_.rig().JointAt(j).rest.block<3, 1>(0, 3));
    }
  };
  try {
    for (int side = 0; side < 2; ++side) {
      const HandKeypoints& k = side == 0 ? frame.left : frame.right;
      const HandWeights& w = side == 0 ? frame.left_weights : frame.right_weights;
      if (!SolvePalm(k, w, side)) HoldWrist(side);
      if (palm_filters_[Side(side)].has_value()) {
        SolveFingers(work_, k, side, palm_normals_[Side(side)]);
      }
    }
  } catch (...) {
    // Joints solved before the exception still reach the caller's pose, so a finished left hand is
    // kept when the right one throws.
    write_back();
    throw;
  }
  write_back();
}

bool HandSolver::SolvePalm(const HandKeypoints& k, const HandWeights& w, int side) {
  const std::size_t s = Side(side);
  if (!k[0].valid || !k[5].valid || !k[9].valid || !k[17].valid) return false;
  const Eigen::Vector3d d = At(k[9]) - At(k[0]);
  if (d.norm() < 1e-9) return false;
  const std::int32_t wrist = skeleton_->JointIndex(wrist_names_[s]);
  const std::int32_t forearm = skeleton_->JointAt(static_cast<std::size_t>(wrist)).parent;
  if (forearm < 0) return false;
  const Eigen::Quaterniond f = work_.GlobalRotation(forearm);

  const Eigen::Vector3d p = At(k[17]) - At(k[5]);
  const double h = side == 0 ? -1.0 : 1.0;
  const Eigen::Vector3d n = h * d.cross(p);
  // The least certain of the four palm keypoints sets the weight of the whole measurement.
  const double g = std::min({w[0], w[5], w[9], w[17]});
  const double dp = d.norm() * p.norm();
  DirectionFilter& filter = palm_filters_[s];
  // The ratio is the sine of the angle between the two palm directions; below 0.1, about 6
  // degrees, their cross product is too unsteady. The filter then keeps its earlier value, which
  // still serves with the new forward direction.
  if (dp > 1e-12 && n.norm() / dp >= 0.1) {
    // A palm narrower than a quarter of its length counts nothing, one at least half as wide
    // as long counts fully.
    const double width = std::clamp(4.0 * (p.norm() / d.norm() - 0.25), 0.0, 1.0);
    // Filtering in the forearm's frame keeps arm movement from looking like a turn of the palm. A
    // palm 0.4 times as wide as long gives a width factor of 0.6; with a lowest keypoint weight of
    // 0.5 the update gets 0.3.
    filter.Update(f.conjugate() * n, width * g);
  }
  if (!filter.has_value()) return false;
  palm_normals_[s] = f * filter.value();
  const Eigen::Vector3d forward = NormalisedOrZero(f.conjugate() * d.normalized());
  ApplyWrist(work_, side, FrameRotation(forward, filter.value(), 1).normalized());
  // Read back after ApplyWrist, so the remembered rotation includes its smoothing and limits.
  last_wrist_global_[s] = work_.GlobalRotation(wrist);
  failure_counts_[s] = 0;
  return true;
}

void HandSolver::HoldWrist(int side) {
  const std::size_t s = Side(side);
  // A hand that has never been placed has nothing to hold and stays as the pose has it.
  if (!last_wrist_global_[s] || !last_wrist_local_[s]) return;
  const std::int32_t wrist = skeleton_->JointIndex(wrist_names_[s]);
  const std::int32_t forearm = skeleton_->JointAt(static_cast<std::size_t>(wrist)).parent;
  if (forearm < 0) return;
  const std::int32_t c = failure_counts_[s];
  failure_counts_[s] = c + 1;
  // The count excludes the current frame, so values 0 to 4 are the five frames held in the world
  // below.
  if (c >= 5) {
    // From the sixth lost frame on: the rotation relative to the forearm.
    ApplyWrist(work_, side, *last_wrist_local_[s]);
    return;
  }
  const Eigen::Quaterniond f = work_.GlobalRotation(forearm);
  // Dividing out the forearm's current rotation keeps the hand's world orientation while the arm
  // moves.
  ApplyWrist(work_, side, (f.conjugate() * *last_wrist_global_[s]).normalized());
  // Moves the filter along with the hold, so a returning palm is compared with the normal last
  // seen in the world. The forearm rotation is the one from before ApplyWrist, the same frame
  // SolvePalm measures in.
  palm_filters_[s].set_value(NormalisedOrZero(f.conjugate() * palm_normals_[s]));
}

void HandSolver::CaptureWrists(const SkeletonPose& pose) {
  for (int side = 0; side < 2; ++side) {
    const std::size_t s = Side(side);
    // A held wrist is not recorded, so the hold keeps its original reference.
    if (!last_wrist_global_[s] || failure_counts_[s] != 0) continue;
    const std::int32_t wrist = skeleton_->JointIndex(wrist_names_[s]);
    // The rig's global rotation in the solver's axes: global_solver = global_rig * conj(A).
    last_wrist_global_[s] =
        (GlobalFromLocals(pose, wrist) * axes_.Change(wrist).conjugate()).normalized();
    // Without a valid arm chain the local rotation stays as last stored.
    if (arm_chains_[s].valid) {
      last_wrist_local_[s] =
          (forearm_rotations_[s].conjugate() * *last_wrist_global_[s]).normalized();
    }
  }
}

void HandSolver::SetJoint(SkeletonPose& pose, std::int32_t joint, const Eigen::Quaterniond& local) {
  pose.SetLocal(joint, local.normalized(), RestOffset(joint));
  // Only the working pose is tracked for write-back; the public steps may be given another pose,
  // which must not mark joints here.
  if (&pose == &work_) written_[static_cast<std::size_t>(joint)] = 1;
}

Eigen::Vector3d HandSolver::RestOffset(std::int32_t joint) const {
  // The last column of the rest transform is the joint's translation relative to its parent.
  return skeleton_->JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

}  // namespace velkorn
