/*
 * Builds a rig whose keypoints and calibration are known exactly, and poses it for the solver
 * tests. The constructor attaches keypoint slots to the skeleton, adjusts the feet, and reads the
 * calibration off the rest pose's keypoints. Pose turns a motion into local joint rotations, and
 * Keypoints then gives the observation a solver would receive for that pose. Skeleton, slots and
 * calibration are set up once and only read afterwards.
 */
#include "BodySolverScene.h"

#include "pipeline/fitting/BodyAxes.h"
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RigBodyFrame.h"

#include <cstddef>

namespace quorvel::testing {
namespace {

// Reads the coordinates without looking at the valid flag.
Eigen::Vector3d At(const BodyKeypoints& k, std::size_t slot) {
  return {k[slot].x, k[slot].y, k[slot].z};
}

RigFrameOffsets NoOffsets() {
  RigFrameOffsets offsets;
  offsets.shoulder.setZero();
  offsets.hip.setZero();
  offsets.pelvis.setZero();
  offsets.neck.setZero();
  offsets.knee.setZero();
  return offsets;
}

}  // namespace

// The slots are built from *skeleton_, so skeleton_ has to stay declared before slots_ in the
// class: members are initialised in declaration order.
BodySolverScene::BodySolverScene(Skeleton skeleton)
    : skeleton_(std::make_shared<const Skeleton>(std::move(skeleton))),
      slots_(RigBodyFrame(*skeleton_, NoOffsets())) {
  SkeletonPose rest(*skeleton_);
  // The feet's keypoints on the line of each rest foot: the big toe on the toe tip, the heel
  // 5 cm behind the ankle along the foot, at the height the body frame gives it. (The body
  // frame puts the big toe 1.5 cm inwards, which turns the foot line, and with it the straight
  // leg's hinge, by a few degrees.)
  for (const std::size_t side : {std::size_t{0}, std::size_t{1}}) {
    // Side 0 uses slots 20 and 24, side 1 uses 21 and 25.
    KeypointAttachment& toe = slots_[20 + side];
    toe.offset.setZero();
    KeypointAttachment& heel = slots_[24 + side];
    const Eigen::Vector3d ankle = rest.GlobalPosition(heel.anchor_joint);
    const Eigen::Vector3d world_offset = rest.GlobalRotation(heel.frame_joint) * heel.offset;
    Eigen::Vector3d along = rest.GlobalPosition(toe.anchor_joint) - ankle;
    along.z() = 0.0;
    Eigen::Vector3d moved = -0.05 * along.normalized();
    moved.z() = world_offset.z();
    // Offsets are stored in the axes of the frame joint, so the world vector is turned back by the
    // inverse of that joint's rest rotation.
    heel.offset = rest.GlobalRotation(heel.frame_joint).conjugate() * moved;
  }
  // Must follow the changes to the slots above, or the calibration would describe other feet than
  // Keypoints produces.
  const BodyKeypoints k = AttachedKeypoints(slots_, rest);
  calibration_.uniform_scale = 1.0;
  calibration_.ankle_height = {k[15].z, k[16].z};
  calibration_.actor_hip_position = At(k, 19);
  const Eigen::Vector3d u = (At(k, 18) - At(k, 19)).normalized();
  Eigen::Vector3d s = At(k, 12) - At(k, 11);
  // Removes the part of s along u, so that the two are perpendicular and the transposed matrix
  // below gives a direction's components along the torso axes.
  s = (s - s.dot(u) * u).normalized();
  Eigen::Matrix3d torso;
  torso << s, u, u.cross(s);
  calibration_.neutral_shoulder_dir[0] = torso.transpose() * (At(k, 5) - At(k, 18)).normalized();
  calibration_.neutral_shoulder_dir[1] = torso.transpose() * (At(k, 6) - At(k, 18)).normalized();
  const BodyAxes torso_axes = TorsoFrameFromKeypoints(k);
  const BodyAxes head_axes = HeadFrameFromKeypoints(k);
  // Either frame can be absent; the neutral face then keeps its default value.
  if (torso_axes && head_axes) {
    calibration_.neutral_face_in_torso =
        TwistAboutX(RelativeFrameRotation(*torso_axes, *head_axes)).toRotationMatrix();
  }
}

// Goes from standard id to name to index, so one id works on rigs that order their joints
// differently.
std::int32_t BodySolverScene::Joint(int id) const {
  return skeleton_->JointIndex(skeleton_->StandardNames().at(id));
}

Eigen::Vector3d BodySolverScene::RestPosition(int id) const {
  SkeletonPose rest(*skeleton_);
  return rest.GlobalPosition(Joint(id));
}

Eigen::Vector3d BodySolverScene::Left() const {
  Eigen::Vector3d v = RestPosition(7) - RestPosition(11);
  v.z() = 0.0;
  return v.normalized();
}

Eigen::Vector3d BodySolverScene::Forward() const {
  // With left along +x this gives -y.
  return Left().cross(Eigen::Vector3d::UnitZ()).normalized();
}

SkeletonPose BodySolverScene::Pose(const WorldPose& world) const {
  SkeletonPose rest(*skeleton_);
  std::map<std::int32_t, Eigen::Quaterniond> by_joint;
  for (const auto& [id, turn] : world.turns) by_joint[Joint(id)] = turn;
  const std::size_t n = skeleton_->JointCount();
  std::vector<Eigen::Quaterniond> turn(n, Eigen::Quaterniond::Identity());
  std::vector<Eigen::Quaterniond> global(n);
  SkeletonPose pose(*skeleton_);
  // Relies on parents coming before their children: a joint reads its parent's finished turn and
  // global rotation.
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t index = static_cast<std::int32_t>(j);
    const SkeletonJoint& joint = skeleton_->JointAt(j);
    const auto found = by_joint.find(index);
    if (found != by_joint.end()) {
      turn[j] = found->second;
    } else if (joint.parent >= 0) {
      turn[j] = turn[static_cast<std::size_t>(joint.parent)];
    }
    // The turn multiplies from the left and so acts about world axes, independent of how the
    // joint's own axes are oriented.
    global[j] = turn[j] * rest.GlobalRotation(index);
    const Eigen::Quaterniond parent = joint.parent >= 0
                                          ? global[static_cast<std::size_t>(joint.parent)]
                                          : Eigen::Quaterniond::Identity();
    const Eigen::Vector3d translation = joint.rest.block<3, 1>(0, 3);
    // The local rotation is chosen so that parent * local gives global again; the rest translation
    // keeps the bone lengths.
    pose.SetLocal(index, parent.conjugate() * global[j], translation);
  }
  const std::int32_t hips = Joint(0);
  // Done after the loop, which has given the hips their rest translation; only the position is
  // replaced.
  pose.SetLocal(hips, pose.LocalRotation(hips), world.root);
  return pose;
}

// Needs one rotation per joint in the skeleton's order, as locals is indexed without a size check.
SkeletonPose BodySolverScene::Pose(const std::vector<Eigen::Quaterniond>& locals,
                                   const Eigen::Vector3d& root) const {
  SkeletonPose pose(*skeleton_);
  for (std::size_t j = 0; j < skeleton_->JointCount(); ++j) {
    const std::int32_t index = static_cast<std::int32_t>(j);
    pose.SetLocal(index, locals[j], skeleton_->JointAt(j).rest.block<3, 1>(0, 3));
  }
  const std::int32_t hips = Joint(0);
  pose.SetLocal(hips, pose.LocalRotation(hips), root);
  return pose;
}

BodyKeypointFrame BodySolverScene::Keypoints(SkeletonPose& pose) const {
  BodyKeypointFrame frame;
  frame.keypoints = AttachedKeypoints(slots_, pose);
  frame.weights.fill(1.0);
  return frame;
}

}  // namespace quorvel::testing
