// The torso, spine and head stages of the body solver.
#include "pipeline/fitting/BodyAxes.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BodySolverMath.h"
#include "pipeline/solve/RotationHelpers.h"

#include <array>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

using body_solver::kMinAimLength;
using body_solver::Point;
using body_solver::Valid;

constexpr double kPi = 3.14159265358979323846;

// The share of the torso twist each spine joint (standard id) takes; together the whole twist.
constexpr std::array<std::pair<std::int32_t, double>, 3> kSpineTable = {
    {{1, 0.25}, {2, 0.35}, {3, 0.40}}};

// The axes become the matrix columns, so the result turns x, y and z onto them. They must be
// perpendicular unit vectors with x cross y equal to z, or the block is no rotation.
Eigen::Quaterniond FrameQuaternion(const Eigen::Vector3d& x,
                                   const Eigen::Vector3d& y,
                                   const Eigen::Vector3d& z) {
  Eigen::Matrix3d frame;
  frame << x, y, z;
  return QuaternionFromRotationBlock(frame);
}

}  // namespace

void BodySolver::SolveTorso(const BodyKeypointFrame& k, SkeletonPose& pose) {
  if (!Valid(k, 19) || !Valid(k, 11) || !Valid(k, 12) || !Valid(k, 18)) return;
  const Eigen::Vector3d trunk = Point(k, 18) - Point(k, 19);
  if (trunk.norm() < kMinAimLength) return;
  const Eigen::Vector3d u = trunk.normalized();
  const Eigen::Vector3d s = NormalisedOrZero(Point(k, 12) - Point(k, 11));
  // A hip line along the trunk (or of no length) gives no facing: nothing turns.
  if (u.cross(s).norm() < 1e-6) return;
  // With u = (0, 1, 0) and s = (-1, 0, 0), facing is (0, 0, 1) and left is (1, 0, 0), so left, u
  // and facing form a right-handed frame.
  const Eigen::Vector3d facing = u.cross(s).normalized();
  const Eigen::Vector3d left = NormalisedOrZero(u.cross(facing));

  const std::int32_t hips = Joint(0);
  pose.SetLocal(hips, FrameQuaternion(left, u, facing).normalized(), pose.LocalTranslation(hips));
  written_[static_cast<std::size_t>(hips)] = 1;

  // Without both shoulder points the hips keep the rotation just written and this stage leaves the
  // spine joints alone.
  if (!Valid(k, 5) || !Valid(k, 6)) return;
  const Eigen::Vector3d shoulder_facing =
      NormalisedOrZero(u.cross(NormalisedOrZero(Point(k, 6) - Point(k, 5))));
  // Stays 0 when the shoulder line gives no usable facing; the spine joints are still aimed along
  // the trunk.
  double twist = 0.0;
  const Eigen::Vector3d f_flat = facing - facing.dot(u) * u;
  if (f_flat.norm() > 1e-6) {
    const Eigen::Vector3d fs_flat = shoulder_facing - shoulder_facing.dot(u) * u;
    if (fs_flat.norm() > 1e-6) {
      twist = SignedAngleAbout(f_flat.normalized(), fs_flat.normalized(), u);
    }
  }
  // ParentRotation reads the pose that earlier turns of this loop have changed, so a joint must
  // come after its parent in the table. A twist of 40 degrees is split into 10, 14 and 16.
  for (const auto& [id, weight] : kSpineTable) {
    const std::int32_t joint = Joint(id);
    const Eigen::Vector3d t = NormalisedOrZero(ParentRotation(pose, joint).conjugate() * trunk);
    const Eigen::Vector3d v = RestAimDirection(joint);
    const Eigen::Quaterniond swing = ShortestArc(v, t);
    // The axis is the aimed bone itself in the parent's space, so adding the twist after the swing
    // does not disturb the aim.
    const Eigen::Vector3d axis = NormalisedOrZero(swing * v);
    SetJoint(pose, joint, RotationAbout(axis, weight * twist) * swing);
  }
}

void BodySolver::SolveHead(const BodyKeypointFrame& k, SkeletonPose& pose) {
  Eigen::Matrix3d observed;
  Eigen::Matrix3d reference;
  const BodyAxes head_frame = calibration_.neutral_face_in_torso
                                  ? HeadFrameFromKeypoints(k.keypoints)
                                  : BodyAxes(std::nullopt);
  if (head_frame) {
    // N^T removes the actor's neutral pitch; the negated first column turns the head's right
    // axis into a left one (columns left, up, forward).
    observed = *head_frame * calibration_.neutral_face_in_torso->transpose();
    observed.col(0) = -observed.col(0);
    reference = rest_facing_frame_;
  } else {
    if (!Valid(k, 18) || !Valid(k, 17) || !Valid(k, 0)) return;
    const Eigen::Vector3d up = Point(k, 17) - Point(k, 18);
    if (up.norm() < kMinAimLength) return;
    const Eigen::Vector3d u = up.normalized();
    Eigen::Vector3d f = Point(k, 0) - Point(k, 18);
    f -= f.dot(u) * u;
    if (f.norm() < 1e-6) return;
    f.normalize();
    const Eigen::Vector3d x = NormalisedOrZero(u.cross(f));
    observed << x, u, NormalisedOrZero(x.cross(u));
    reference = rest_head_frame_;
  }
  // d carries the reference frame onto the observed one, so the two must come from the same
  // branch. Applied to the neck's rest rotation it gives a global rotation, from which the
  // parent's is taken out at the end.
  const Eigen::Quaterniond d = QuaternionFromRotationBlock(observed * reference.transpose());
  Eigen::Quaterniond q = (d * rest_neck_rotation_).normalized();
  if (settings_.head_pitch_offset_deg != 0.0) {
    // Column 0 points left, so a positive turn about it would tip up towards forward; the minus
    // sign makes a positive offset tilt the head back.
    q = (RotationAbout(observed.col(0), -settings_.head_pitch_offset_deg * kPi / 180.0) * q)
            .normalized();
  }
  const std::int32_t neck = Joint(4);
  if (skeleton_->JointAt(static_cast<std::size_t>(neck)).parent < 0) return;
  SetJoint(pose, neck, ParentRotation(pose, neck).conjugate() * q);
}

}  // namespace quorvel
