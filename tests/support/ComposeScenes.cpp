/*
 * Builds animations, clips and check results whose values a test can work out by hand. An
 * animation takes the skeleton's rest pose and derives each frame from its time alone, so no error
 * adds up over the frames. The check result is copied straight from the entity list, without
 * validating it.
 */
#include "support/ComposeScenes.h"

#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

namespace quorvel::testing {

CharacterPerformance SteadyPerformance(const Skeleton& skeleton,
                                       int frames,
                                       double fps,
                                       const Eigen::Vector3d& velocity,
                                       double yaw_rate,
                                       int swing_joint,
                                       double swing_rate) {
  CharacterPerformance performance;
  performance.fps = fps;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    performance.joints.push_back(skeleton.JointAt(j).name);
  }
  std::vector<Eigen::Quaterniond> rest(skeleton.JointCount());
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    rest[j] = QuaternionFromRotationBlock(skeleton.JointAt(j).rest.topLeftCorner<3, 3>());
  }
  // Joint 0 serves as the root, so the skeleton must have at least one joint.
  const Eigen::Vector3d rest_root = skeleton.JointAt(0).rest.topRightCorner<3, 1>();
  for (int f = 0; f < frames; ++f) {
    const double t = f / fps;
    std::vector<Eigen::Quaterniond> rotations = rest;
    // Multiplying on the left turns the rest pose about the fixed z axis, not the joint's own. At
    // 30 fps and 0.5 rad/s, frame 60 has t = 2 s and a yaw of 1 rad.
    rotations[0] =
        Eigen::Quaterniond(Eigen::AngleAxisd(yaw_rate * t, Eigen::Vector3d::UnitZ())) * rest[0];
    if (swing_joint >= 0 && static_cast<std::size_t>(swing_joint) < rotations.size()) {
      // This starts from the rest rotation, so swinging joint 0 replaces the yaw set above.
      rotations[static_cast<std::size_t>(swing_joint)] =
          rest[static_cast<std::size_t>(swing_joint)] *
          Eigen::Quaterniond(Eigen::AngleAxisd(swing_rate * t, Eigen::Vector3d::UnitX()));
    }
    performance.frame.push_back(static_cast<std::uint64_t>(f));
    performance.observed.push_back(true);
    performance.root.push_back(rest_root + velocity * t);
    performance.rot.push_back(std::move(rotations));
  }
  return performance;
}

ClipInstance MakeClip(
    const std::string& id, double start, double in, double out, double speed, RootMode root) {
  ClipInstance clip;
  clip.id = id;
  clip.source.id = "T001";
  clip.start = start;
  clip.in = in;
  clip.out = out;
  clip.speed = speed;
  clip.root = root;
  return clip;
}

CompositionCheck PlainCheck(const CompositionDocument& document) {
  CompositionCheck check;
  for (const Entity& entity : document.entities) {
    // The three lists run in parallel: index i in each belongs to entity i.
    check.order.push_back(entity.id);
    check.parents.push_back(entity.parent);
    check.aims.push_back(entity.aim.has_value());
  }
  return check;
}

}  // namespace quorvel::testing
