// A synthetic humanoid rig built in code, with known truth, for tests of skeletons, rig checks,
// joint matching, rig mapping and solvers. The base rig has the 65 canonical joints named the
// Mixamo way behind "mixamorig:", stands in a T-pose in metres with +Z up, faces -Y with its
// left side at +X, and has its toe tips on the floor (z = 0). Each variant is one call:
//
//   Skeleton rig = SyntheticRig().Prefix("").APose().Build();
//
// Joint order is depth-first (trunk, head, left arm and fingers, right arm and fingers, left
// leg, right leg), as rigs exported from animation tools list them.
#pragma once

#include "skeleton/Skeleton.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

enum class RigSide { Left, Right };

// Joint naming schemes of common humanoid rigs.
enum class RigNaming {
  Mixamo,   // prefix + "LeftForeArm", "LeftHandThumb1", ...
  Unreal,   // "pelvis", "spine_01", "lowerarm_l", "thumb_01_l", "ball_l", ...
  Blender,  // "DEF-hips", "DEF-spine.001", "DEF-upper_arm.L", "DEF-f_index.01.L", ...
  Biped,    // "Bip01 Pelvis", "Bip01 L Forearm", "Bip01 L Finger0", "Bip01 L Toe0Nub", ...
};

// One joint of the built rig, in index order.
struct SyntheticJoint {
  std::string canonical;  // the canonical joint it plays; empty for the root and twist joints
  std::string name;       // the rig's own name
  int parent = -1;        // index in the built skeleton
  Eigen::Vector3d position_m = Eigen::Vector3d::Zero();  // rest position, skeleton space
  Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();    // rest orientation, skeleton space
};

class SyntheticRig {
 public:
  SyntheticRig() = default;

  // The name prefix of the Mixamo scheme (other schemes have none).
  SyntheticRig& Prefix(std::string prefix);
  SyntheticRig& Naming(RigNaming naming);
  // Scales the whole body, and the arms and the legs again on top (feet stay on the floor).
  SyntheticRig& Proportions(double height_scale, double arm_scale = 1.0, double leg_scale = 1.0);
  // Lowers both arms by the angle at the shoulder joints (LeftArm, RightArm).
  SyntheticRig& APose(double arm_down_deg = 45.0);
  // A root joint above the hips whose rest transform is `rest` (rotation and translation); the
  // other joints keep their positions in skeleton space.
  SyntheticRig& ArmatureRoot(const Eigen::Matrix4d& rest = Eigen::Matrix4d::Identity(),
                             std::string name = "Armature");
  // The joints of one side get their local axes turned half a turn about Z, as mirrored rigs
  // have them; positions stay.
  SyntheticRig& MirroredAxes(RigSide side = RigSide::Left);
  // Every joint's local +X points along its bone, towards its main child.
  SyntheticRig& BonesAlongX();
  // Drops the 13 end joints: head top, toe ends and the fourth finger segments.
  SyntheticRig& WithoutEndJoints();
  SyntheticRig& WithoutFingers(RigSide side);
  // Adds a twist joint between the thigh and the shin of one side.
  SyntheticRig& ThighTwist(RigSide side);
  // Adds a joint that plays no canonical joint (a pouch, a prop socket) `offset_m` from its
  // parent, with the parent's axes, after all other joints. The parent is a canonical joint,
  // an earlier accessory, or "" for the armature root (a further root when there is none).
  SyntheticRig& Accessory(std::string name, std::string parent, const Eigen::Vector3d& offset_m);

  std::vector<SyntheticJoint> Joints() const;
  Skeleton Build() const;

  // The rig's name of a canonical joint; empty when the rig lacks it.
  std::string NameOf(const std::string& canonical) const;
  // Every canonical joint the rig has, mapped to its rig name.
  std::map<std::string, std::string> CanonicalNames() const;
  // Rest position of a canonical joint in skeleton space; no value when the rig lacks it.
  std::optional<Eigen::Vector3d> RestPosition(const std::string& canonical) const;

 private:
  std::string prefix_ = "mixamorig:";
  RigNaming naming_ = RigNaming::Mixamo;
  double height_scale_ = 1.0;
  double arm_scale_ = 1.0;
  double leg_scale_ = 1.0;
  double arm_down_deg_ = 0.0;
  std::optional<Eigen::Matrix4d> armature_rest_;
  std::string armature_name_;
  std::vector<RigSide> mirrored_sides_;
  bool bones_along_x_ = false;
  bool without_end_joints_ = false;
  std::vector<RigSide> without_fingers_;
  std::vector<RigSide> thigh_twists_;
  struct AccessoryJoint {
    std::string name;
    std::string parent;
    Eigen::Vector3d offset_m;
  };
  std::vector<AccessoryJoint> accessories_;
};

}  // namespace quorvel::testing
