/*
 * Builds states for a rig and derives from them, by posing the rig, the data that a fitter is
 * tested against. A state holds a root position and one local rotation per model joint; the
 * constructor looks the joint names up in order, so index m means the same joint in a state, in
 * the name list and in model_joints_. MakeMotion and LoadCmuClip produce sequences of states,
 * Posed writes one state into a SkeletonPose, Keypoints and JointPositions read points from that
 * pose, and MakeProblem adds noise and gaps to the keypoints.
 */
#include "support/SkeletonFitScene.h"

#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "support/BvhMotion.h"
#include "support/SyntheticRig.h"

#include <cmath>
#include <map>

namespace quorvel::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFramesPerSecond = 30.0;

double Rad(double degrees) { return degrees * kPi / 180.0; }

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double degrees) {
  // AngleAxisd expects a unit axis; normalising here lets callers pass any non-zero direction.
  return Eigen::Quaterniond(Eigen::AngleAxisd(Rad(degrees), axis.normalized()));
}

Eigen::Quaterniond Rx(double degrees) { return About(Eigen::Vector3d::UnitX(), degrees); }
Eigen::Quaterniond Ry(double degrees) { return About(Eigen::Vector3d::UnitY(), degrees); }
Eigen::Quaterniond Rz(double degrees) { return About(Eigen::Vector3d::UnitZ(), degrees); }

// Model joint indices used by the motions.
enum : std::size_t {
  // These values index State::rotations and must match the order of ModelJointNames: entry 8 there
  // is "LeftArm". Indices 6, 7, 18 and 19 (shoulders and toe bases) have no constant because no
  // motion turns them.
  kModelHips = 0,
  kModelSpine = 1,
  kModelSpine1 = 2,
  kModelSpine2 = 3,
  kModelNeck = 4,
  kModelHead = 5,
  kModelLeftArm = 8,
  kModelRightArm = 9,
  kModelLeftForeArm = 10,
  kModelRightForeArm = 11,
  kModelLeftUpLeg = 12,
  kModelRightUpLeg = 13,
  kModelLeftLeg = 14,
  kModelRightLeg = 15,
  kModelLeftFoot = 16,
  kModelRightFoot = 17,
};

// Rotations on top of the rest rotations (identity in the synthetic rig's rest pose, but the
// motions stay right for any rest rotation by composing on the rest).
void Turn(State& state, const State& rest, std::size_t m, const Eigen::Quaterniond& world_turn) {
  // Multiplying on the left turns the joint about its parent's axes, after the rest rotation. The
  // result starts from rest and not from the current value, so a second call for the same joint
  // replaces the first; combined turns must be passed as one product.
  state.rotations[m] = world_turn * rest.rotations[m];
}

// Knee flexion of a leg at gait phase p: a swing-phase bend up to 60 degrees.
double KneeFlexionDeg(double p) {
  // Only the positive half of the sine bends the knee beyond 8 degrees, from p = 1 to p = 1 + pi.
  // Squaring it makes the bend start and end without a jump in speed; at p = 1 + pi/2 it peaks at
  // 8 + 52 = 60.
  const double swing = std::sin(p - 1.0);
  return 8.0 + 52.0 * std::max(0.0, swing) * std::max(0.0, swing);
}

}  // namespace

std::string MotionName(Motion motion) {
  switch (motion) {
    case Motion::kRest:
      return "Rest";
    case Motion::kWalk:
      return "Walk";
    case Motion::kSquat:
      return "Squat";
    case Motion::kArmRaise:
      return "ArmRaise";
  }
  return "Unknown";
}

const std::vector<std::string>& ModelJointNames() {
  static const std::vector<std::string> kNames = {
      "Hips",        "Spine",        "Spine1",        "Spine2",      "Neck",
      "Head",        "LeftShoulder", "RightShoulder", "LeftArm",     "RightArm",
      "LeftForeArm", "RightForeArm", "LeftUpLeg",     "RightUpLeg",  "LeftLeg",
      "RightLeg",    "LeftFoot",     "RightFoot",     "LeftToeBase", "RightToeBase"};
  return kNames;
}

SkeletonFitScene::SkeletonFitScene() : SkeletonFitScene(SyntheticRig().Build()) {}

// The slots are computed from *skeleton_, which works because skeleton_ is declared before slots_
// and so is initialised first. Keep that order in the class.
SkeletonFitScene::SkeletonFitScene(Skeleton skeleton)
    : skeleton_(std::make_shared<const Skeleton>(std::move(skeleton))),
      slots_(RigBodyFrame(*skeleton_, RigFrameOffsets())) {
  for (const std::string& name : ModelJointNames()) {
    model_joints_.push_back(FindJoint(*skeleton_, name));
  }
}

State SkeletonFitScene::RestState() const {
  State state;
  const SkeletonJoint& hips = skeleton_->JointAt(static_cast<std::size_t>(model_joints_[0]));
  // The root is the translation of the hips' rest transform, the same value Posed would otherwise
  // read from the skeleton, so the rest state reproduces the rest pose.
  state.root = hips.rest.topRightCorner<3, 1>();
  for (const std::int32_t joint : model_joints_) {
    state.rotations.push_back(QuaternionFromRotationBlock(
        skeleton_->JointAt(static_cast<std::size_t>(joint)).rest.topLeftCorner<3, 3>()));
  }
  return state;
}

State SkeletonFitScene::RandomState(std::mt19937& rng, double spread_rad) const {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  State state = RestState();
  state.root += Eigen::Vector3d(unit(rng), unit(rng), unit(rng)) * 0.2;
  for (Eigen::Quaterniond& q : state.rotations) {
    const Eigen::Vector3d v(unit(rng), unit(rng), unit(rng));
    // Multiplying on the right turns the joint about its own axes. The length of v scales the
    // angle, so v = (1, 1, 1) with a spread of 0.1 gives about 0.173 rad in total, 0.1 along each
    // axis.
    q = q * Eigen::Quaterniond(Eigen::AngleAxisd(v.norm() * spread_rad, v.normalized()));
  }
  return state;
}

std::vector<Eigen::Quaterniond> SkeletonFitScene::JointRotations(const State& state) const {
  std::vector<Eigen::Quaterniond> rotations;
  for (std::size_t i = 0; i < skeleton_->JointCount(); ++i) {
    rotations.push_back(
        QuaternionFromRotationBlock(skeleton_->JointAt(i).rest.topLeftCorner<3, 3>()));
  }
  // The list starts with the rest rotation of every skeleton joint; the model joints are then
  // overwritten at their skeleton index, which differs from m in general.
  for (std::size_t m = 0; m < model_joints_.size(); ++m) {
    rotations[static_cast<std::size_t>(model_joints_[m])] = state.rotations[m];
  }
  return rotations;
}

namespace {

// Only model joint 0 takes its translation from the state. The other model joints keep their rest
// translation, so the bone lengths stay those of the rig whatever the state says.
SkeletonPose Posed(const Skeleton& skeleton,
                   const std::vector<std::int32_t>& model_joints,
                   const State& state) {
  SkeletonPose pose(skeleton);
  for (std::size_t m = 0; m < model_joints.size(); ++m) {
    const std::int32_t joint = model_joints[m];
    const Eigen::Vector3d translation =
        m == 0 ? state.root
               : Eigen::Vector3d(
                     skeleton.JointAt(static_cast<std::size_t>(joint)).rest.topRightCorner<3, 1>());
    pose.SetLocal(joint, state.rotations[m], translation);
  }
  return pose;
}

}  // namespace

BodyKeypoints SkeletonFitScene::Keypoints(const State& state) const {
  SkeletonPose pose = Posed(*skeleton_, model_joints_, state);
  return AttachedKeypoints(slots_, pose);
}

std::vector<Eigen::Vector3d> SkeletonFitScene::JointPositions(const State& state) const {
  SkeletonPose pose = Posed(*skeleton_, model_joints_, state);
  std::vector<Eigen::Vector3d> positions;
  for (std::size_t i = 0; i < skeleton_->JointCount(); ++i) {
    positions.push_back(pose.GlobalPosition(static_cast<std::int32_t>(i)));
  }
  return positions;
}

// Each frame is computed from its own time and a fresh copy of the rest state. Nothing
// accumulates, so frame f is the same for every requested length, and joints a motion doesn't
// mention stay at rest.
std::vector<State> SkeletonFitScene::MakeMotion(Motion motion, std::size_t frames) const {
  const State rest = RestState();
  std::vector<State> states;
  states.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const double seconds = static_cast<double>(f) / kFramesPerSecond;
    State s = rest;
    switch (motion) {
      case Motion::kRest:
        break;
      case Motion::kWalk: {
        // A gait cycle of 1.1 s, walking along -Y (the rig's forward) at 1.2 m/s.
        const double p = 2.0 * kPi * seconds / 1.1;
        // The body bobs twice per cycle, once per step, by 15 mm either way. Frame 33 is at 1.1 s,
        // one full cycle, and has moved 1.32 m along -Y.
        s.root += Eigen::Vector3d(0.0, -1.2 * seconds, 0.015 * std::cos(2.0 * p));
        Turn(s, rest, kModelHips, Rz(6.0 * std::sin(p)) * Rx(-4.0));
        Turn(s, rest, kModelSpine, Rx(-2.0 + 2.0 * std::sin(2.0 * p)));
        Turn(s, rest, kModelSpine2, Rz(-5.0 * std::sin(p)));
        Turn(s, rest, kModelHead, Rx(5.0 * std::sin(p)));
        // A negative X turn moves a hanging leg towards -Y, which is forward. At sin(p) = 1 the
        // left thigh is 25 degrees forward and the right one 25 degrees back.
        Turn(s, rest, kModelLeftUpLeg, Rx(-25.0 * std::sin(p)));
        Turn(s, rest, kModelRightUpLeg, Rx(25.0 * std::sin(p)));
        Turn(s, rest, kModelLeftLeg, Rx(KneeFlexionDeg(p)));
        // Half a cycle of phase shift gives the right knee the left knee's bend 0.55 s later.
        Turn(s, rest, kModelRightLeg, Rx(KneeFlexionDeg(p + kPi)));
        Turn(s, rest, kModelLeftFoot, Rx(10.0 * std::sin(p)));
        Turn(s, rest, kModelRightFoot, Rx(-10.0 * std::sin(p)));
        // Arms lowered from the T-pose, swinging against the legs, elbows a little bent.
        Turn(s, rest, kModelLeftArm, Rx(20.0 * std::sin(p)) * Ry(72.0));
        // The right-hand factor acts first: the arm is lowered about Y, then swung about X. In the
        // other order the X turn would merely spin the outstretched arm about its own length. The
        // right arm points along -X, so its lowering angle has the opposite sign.
        Turn(s, rest, kModelRightArm, Rx(-20.0 * std::sin(p)) * Ry(-72.0));
        Turn(s,
             rest,
             kModelLeftForeArm,
             About(-Eigen::Vector3d::UnitZ(), 25.0 + 10.0 * std::sin(p)));
        Turn(s,
             rest,
             kModelRightForeArm,
             About(Eigen::Vector3d::UnitZ(), 25.0 - 10.0 * std::sin(p)));
        break;
      }
      case Motion::kSquat: {
        // Down and up once every 2 s.
        const double depth = 0.5 - 0.5 * std::cos(2.0 * kPi * seconds / 2.0);
        // The depth is 0 at the start, 0.5 at frame 15 and 1 at frame 30, which lowers the root by
        // 0, 0.16 and 0.32 m.
        s.root.z() -= 0.32 * depth;
        s.root.y() += 0.12 * depth;
        Turn(s, rest, kModelHips, Rx(-25.0 * depth));
        Turn(s, rest, kModelSpine1, Rx(-8.0 * depth));
        Turn(s, rest, kModelLeftUpLeg, Rx(-75.0 * depth) * Rz(-8.0 * depth));
        Turn(s, rest, kModelRightUpLeg, Rx(-75.0 * depth) * Rz(8.0 * depth));
        // The X turns of hips, thigh and knee cancel at every depth (-25 - 75 + 100 = 0), so the
        // shank stays close to its rest direction apart from the small sideways turn of the thigh.
        // Change one of these angles and the others must follow.
        Turn(s, rest, kModelLeftLeg, Rx(100.0 * depth));
        Turn(s, rest, kModelRightLeg, Rx(100.0 * depth));
        Turn(s, rest, kModelLeftFoot, Rx(-10.0 * depth));
        Turn(s, rest, kModelRightFoot, Rx(-10.0 * depth));
        // Arms reach forward for balance.
        Turn(s, rest, kModelLeftArm, Rz(-80.0 * depth) * Ry(30.0 * (1.0 - depth)));
        Turn(s, rest, kModelRightArm, Rz(80.0 * depth) * Ry(-30.0 * (1.0 - depth)));
        Turn(s, rest, kModelLeftForeArm, About(-Eigen::Vector3d::UnitZ(), 15.0 * depth));
        Turn(s, rest, kModelRightForeArm, About(Eigen::Vector3d::UnitZ(), 15.0 * depth));
        break;
      }
      case Motion::kArmRaise: {
        // Both arms from the sides up over the head and back in 3 s, elbows bending midway.
        const double lift = 0.5 - 0.5 * std::cos(2.0 * kPi * seconds / 3.0);
        // Positive angles are below the horizontal: 70 at lift 0, -5 at lift 0.5 and -80, nearly
        // straight up, at lift 1. The elbow angle is 0 at both ends and 40 at lift 0.5.
        const double down_deg = 70.0 - 150.0 * lift;
        const double elbow_deg = 40.0 * std::sin(kPi * lift);
        Turn(s, rest, kModelLeftArm, Ry(down_deg));
        Turn(s, rest, kModelRightArm, Ry(-down_deg));
        Turn(s, rest, kModelLeftForeArm, About(-Eigen::Vector3d::UnitZ(), elbow_deg));
        Turn(s, rest, kModelRightForeArm, About(Eigen::Vector3d::UnitZ(), elbow_deg));
        Turn(s, rest, kModelSpine2, Rx(5.0 * lift));
        Turn(s, rest, kModelNeck, Rx(8.0 * lift));
        break;
      }
    }
    states.push_back(s);
  }
  return states;
}

SkeletonFitter::Problem SkeletonFitScene::MakeProblem(const std::vector<State>& truth,
                                                      double noise_m,
                                                      double dropout,
                                                      std::uint32_t seed) const {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  SkeletonFitter::Problem problem;
  // This is a raw pointer into the scene's skeleton, so the scene, or a copy sharing it, must
  // outlive the problem.
  problem.skeleton = skeleton_.get();
  problem.slots = slots_;
  for (const State& state : truth) {
    BodyKeypoints keypoints = Keypoints(state);
    for (Keypoint3D& k : keypoints) {
      // The noise is drawn at unit size and then scaled, and the dropout number is drawn for every
      // keypoint. With one seed, another noise_m therefore only rescales the same errors, and a
      // higher dropout keeps the drops of a lower one. A dropped keypoint keeps its noisy
      // coordinates and loses only its valid flag.
      k.x += noise_m * noise(rng);
      k.y += noise_m * noise(rng);
      k.z += noise_m * noise(rng);
      if (unit(rng) < dropout) k.valid = false;
    }
    problem.keypoints.push_back(keypoints);
  }
  return problem;
}

CmuScene LoadCmuClip(std::size_t frames) {
  const BvhMotion clip = BvhMotion::Load("/usr/share/assimp/models/BVH/01_01.bvh");
  // The clip's own names of the joints that play the standard ones; its Neck stays an extra
  // joint because it sits exactly on the chest.
  const std::map<std::string, std::string> renamed = {{"LowerBack", "Spine"},
                                                      {"Spine", "Spine1"},
                                                      {"Spine1", "Spine2"},
                                                      {"Neck", "NeckBase"},
                                                      {"Neck1", "Neck"},
                                                      {"Head_end", "HeadTop_End"},
                                                      {"LeftToeBase_end", "LeftToe_End"},
                                                      {"RightToeBase_end", "RightToe_End"}};
  // Offsets and root positions share this scale, about 0.0564 per clip unit, so that travel
  // matches bone length.
  constexpr double kUnitM = 0.0254 / 0.45;
  Eigen::Matrix3d y_up_to_z_up;
  // Maps (x, y, z) to (x, -z, y): the clip's up axis +Y becomes +Z, and its +Z becomes -Y.
  y_up_to_z_up << 1, 0, 0, 0, 0, -1, 0, 1, 0;

  Skeleton skeleton;
  for (const BvhMotion::Joint& joint : clip.Joints()) {
    const auto found = renamed.find(joint.name);
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest.topRightCorner<3, 1>() = y_up_to_z_up * (kUnitM * joint.offset);
    // Joints are added in clip order, so a skeleton index is also a clip joint index; the motion
    // loop below relies on it. Each name is looked up once, so "Spine" becomes "Spine1" and isn't
    // renamed again.
    skeleton.AddJoint(found == renamed.end() ? joint.name : found->second, joint.parent, rest);
  }
  CmuScene cmu;
  cmu.scene = std::make_unique<SkeletonFitScene>(std::move(skeleton));
  const SkeletonFitScene& scene = *cmu.scene;
  // 120 frames per second in the clip; frame 0 is a reference pose.
  for (std::size_t f = 0; f < frames; ++f) {
    const int clip_frame = 1 + 4 * static_cast<int>(f);
    const std::vector<Eigen::Isometry3d> global = clip.GlobalTransforms(clip_frame);
    State state = scene.RestState();
    for (std::size_t m = 0; m < state.rotations.size(); ++m) {
      const auto j = static_cast<std::size_t>(scene.ModelJoint(m));
      const int parent = clip.Joints()[j].parent;
      Eigen::Matrix3d local = global[j].linear();
      if (parent >= 0)
        local = global[static_cast<std::size_t>(parent)].linear().transpose() * local;
      // The parent's transpose, its inverse, has reduced the global rotation to a local one.
      // Multiplying by the axis change on both sides expresses that same turn in Z-up axes; no
      // rest rotation is needed because these rest transforms only translate.
      state.rotations[m] = Eigen::Quaterniond(y_up_to_z_up * local * y_up_to_z_up.transpose());
    }
    state.root = y_up_to_z_up *
                 (kUnitM * global[static_cast<std::size_t>(scene.ModelJoint(0))].translation());
    cmu.motion.push_back(state);
  }
  return cmu;
}

State TurnedState(const State& state, double angle_rad) {
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(angle_rad, Eigen::Vector3d::UnitZ()));
  State turned = state;
  turned.root = turn * state.root;
  // The other rotations are relative to their parents and follow the hips, so turning them too
  // would apply the angle twice.
  turned.rotations[0] = turn * state.rotations[0];
  return turned;
}

double AngleBetweenDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const double c = a.normalized().dot(b.normalized());
  // Rounding can push the product of two unit vectors just past 1, where acos gives NaN; hence the
  // clamp.
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / kPi;
}

}  // namespace quorvel::testing
