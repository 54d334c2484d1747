/*
 * Poses two hands on a skeleton from chosen angles and reads the joint positions back as
 * keypoints. RandomHand draws a spec, Pose turns the arms and wrists in the world through body_,
 * and LayOutFingers then sets finger and thumb bones with Aim. That order matters: the finger
 * frame is measured on the posed wrist, and Aim reads the parent joint as it stands, so bones are
 * set from the knuckle outwards. Side 0 is the left hand throughout.
 */
#include "HandSolverScene.h"

#include <algorithm>
#include <cmath>

namespace quorvel::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// The order fixes the digit numbers and the keypoint slots: slot 0 is the wrist and segment k of a
// digit, from 0, sits at 1 + 4 * digit + k, so Index1 is 5, Middle1 is 9 and Pinky1 is 17.
const std::array<std::string, 5> kDigits = {"Thumb", "Index", "Middle", "Ring", "Pinky"};

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

}  // namespace

HandSolverScene::HandSolverScene(Skeleton skeleton) : body_(std::move(skeleton)) {}

std::string HandSolverScene::Wrist(int side) const {
  return skeleton().StandardNames().at(side == 0 ? 9 : 13);
}

std::array<std::string, 4> HandSolverScene::Digit(int side, int digit) const {
  std::array<std::string, 4> names;
  for (int k = 0; k < 4; ++k) {
    names[static_cast<std::size_t>(k)] =
        Wrist(side) + kDigits[static_cast<std::size_t>(digit)] + std::to_string(k + 1);
  }
  return names;
}

// Indices 9 and 13 are the wrists in the body's numbering; the entry just before is that arm's
// elbow, so wrist - 1 gives the forearm bone.
Eigen::Vector3d HandSolverScene::ForearmDirection(int side) const {
  const int wrist = side == 0 ? 9 : 13;
  return (body_.RestPosition(wrist) - body_.RestPosition(wrist - 1)).normalized();
}

HandPoseSpec HandSolverScene::RandomHand(std::mt19937& rng, bool straight_arm) const {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  HandPoseSpec spec;
  // Bent arms get 60 to 90 degrees. A straight arm skips this draw, so the flag also shifts the
  // random numbers that follow.
  spec.elbow_bend_rad = straight_arm ? 0.0 : (60.0 + 30.0 * fraction(rng)) * kDeg;
  spec.upper_arm_turn =
      About(Eigen::Vector3d(unit(rng), unit(rng), unit(rng)), 20.0 * kDeg * fraction(rng));
  spec.swing_axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng));
  spec.swing_rad = 50.0 * kDeg * fraction(rng);
  spec.twist_rad = 45.0 * kDeg * unit(rng);
  for (FingerAngles& f : spec.fingers) {
    // A knuckle bent forward fades the spread, which the solver then fades once more; the
    // poses it reproduces spread only straight or backward-bent knuckles.
    if (fraction(rng) < 0.3) {
      f.knuckle = -5.0 * kDeg * fraction(rng);
      f.spread = 6.0 * kDeg * unit(rng);
    } else {
      f.knuckle = 85.0 * kDeg * fraction(rng);
    }
    f.middle = 100.0 * kDeg * fraction(rng);
    // The end joint follows the middle one: a middle bend of 90 degrees gives 59.4 plus or minus
    // 20, while at 100 the sum can reach 86 and is cut to 80.
    f.end = std::clamp(0.66 * f.middle + 20.0 * kDeg * unit(rng), 0.0, 80.0 * kDeg);
  }
  spec.thumb_rad = 25.0 * kDeg * fraction(rng);
  return spec;
}

SkeletonPose HandSolverScene::Pose(const std::array<HandPoseSpec, 2>& hands) const {
  WorldPose world;
  world.root = body_.RestPosition(0);
  const Eigen::Vector3d forward = body_.Forward();
  for (int side = 0; side < 2; ++side) {
    const HandPoseSpec& spec = hands[static_cast<std::size_t>(side)];
    const int arm = side == 0 ? 7 : 11;
    const Eigen::Vector3d a0 = ForearmDirection(side);
    // A positive turn about a0 x forward swings the forearm from rest towards the body's forward.
    // The upper arm's turn stands on the left, so it carries the hinge along.
    const Eigen::Quaterniond forearm =
        spec.upper_arm_turn * About(a0.cross(forward), spec.elbow_bend_rad);
    // Without its part along the forearm, the axis can tilt the hand but not roll it about a0. An
    // axis parallel to the forearm leaves nothing, and the elbow's hinge axis is used.
    Eigen::Vector3d swing_axis = spec.swing_axis - spec.swing_axis.dot(a0) * a0;
    if (swing_axis.norm() < 1e-9) swing_axis = a0.cross(forward);
    world.turns[arm] = spec.upper_arm_turn;
    world.turns[arm + 1] = forearm;
    world.turns[arm + 2] = forearm * About(swing_axis, spec.swing_rad) * About(a0, spec.twist_rad);
  }
  SkeletonPose pose = body_.Pose(world);
  for (int side = 0; side < 2; ++side)
    LayOutFingers(pose, side, hands[static_cast<std::size_t>(side)]);
  return pose;
}

// Turns `joint` so that its bone to `child` points along the world direction `dir`. The swing is
// found in the parent's frame, so parent * swing * rest * offset comes out along `dir`. The parent
// must already have its final pose: turning it later would carry the bone off its direction.
void HandSolverScene::Aim(SkeletonPose& pose,
                          std::int32_t joint,
                          std::int32_t child,
                          const Eigen::Vector3d& dir) const {
  const std::int32_t parent = skeleton().JointAt(static_cast<std::size_t>(joint)).parent;
  const Eigen::Quaterniond p = pose.GlobalRotation(parent);
  const Eigen::Matrix4d& rest = skeleton().JointAt(static_cast<std::size_t>(joint)).rest;
  const Eigen::Quaterniond rest_rotation = QuaternionFromRotationBlock(rest.block<3, 3>(0, 0));
  const Eigen::Vector3d t =
      skeleton().JointAt(static_cast<std::size_t>(child)).rest.block<3, 1>(0, 3);
  // A swing of the bone from its rest direction: the bone keeps its rest roll, as a finger
  // does, so a hand laid out within the finger ranges is within every joint limit.
  Eigen::Quaterniond swing;
  swing.setFromTwoVectors(rest_rotation * t, p.conjugate() * dir);
  pose.SetLocal(joint, (swing * rest_rotation).normalized(), rest.block<3, 1>(0, 3));
}

void HandSolverScene::LayOutFingers(SkeletonPose& pose, int side, const HandPoseSpec& spec) const {
  const std::string w = Wrist(side);
  if (!Has(w + "Middle1") || !Has(w + "Index1") || !Has(w + "Pinky1") || !Has(w + "Ring1")) return;
  const std::int32_t wrist = Joint(w);
  const Eigen::Vector3d wrist_at = pose.GlobalPosition(wrist);
  const Eigen::Vector3d d = pose.GlobalPosition(Joint(w + "Middle1")) - wrist_at;
  const Eigen::Vector3d p =
      pose.GlobalPosition(Joint(w + "Pinky1")) - pose.GlobalPosition(Joint(w + "Index1"));
  // The hands are mirror images, and a cross product of mirrored vectors comes out reversed; the
  // sign makes the two normals mirror each other.
  const Eigen::Vector3d normal = ((side == 0 ? -1.0 : 1.0) * d.cross(p)).normalized();
  const Eigen::Vector3d forward =
      (pose.GlobalPosition(Joint(w + "Middle1")) - wrist_at).normalized() +
      (pose.GlobalPosition(Joint(w + "Ring1")) - wrist_at).normalized();
  const Eigen::Vector3d f = forward.normalized();
  // The normal is square to the wrist-to-Middle1 line, not to f, which also leans towards Ring1.
  // Squaring it again makes f, up and lateral orthonormal, so the sines and cosines below give
  // unit directions.
  const Eigen::Vector3d up = (normal - normal.dot(f) * f).normalized();
  // A positive spread leans towards the index side on the right hand and the pinky side on the
  // left.
  const Eigen::Vector3d lateral = f.cross(up).normalized();
  for (int digit = 1; digit <= 4; ++digit) {
    const FingerAngles& angles = spec.fingers[static_cast<std::size_t>(digit - 1)];
    const auto names = Digit(side, digit);
    const Eigen::Vector3d in_plane =
        std::cos(angles.spread) * f + std::sin(angles.spread) * lateral;
    const std::array<double, 3> bends = {angles.knuckle, angles.middle, angles.end};
    // Bends add up along the finger: 20, 30 and 20 degrees point the bones 20, 50 and 70 degrees
    // from in_plane towards up.
    double c = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      c += bends[i];
      Aim(pose, Joint(names[i]), Joint(names[i + 1]), std::cos(c) * in_plane + std::sin(c) * up);
    }
  }
  // The thumb: rest directions under the posed wrist, turned by h, 2h, 3h.
  if (!Has(w + "Thumb4")) return;
  const auto thumb = Digit(side, 0);
  // A copy with the thumb put back to rest, so the measured directions do not depend on how the
  // thumb stood in `pose`.
  SkeletonPose rest_hand = pose;
  for (const std::string& name : thumb) {
    const std::int32_t j = Joint(name);
    rest_hand.SetLocal(
        j,
        Eigen::Quaterniond(skeleton().JointAt(static_cast<std::size_t>(j)).rest.block<3, 3>(0, 0)),
        skeleton().JointAt(static_cast<std::size_t>(j)).rest.block<3, 1>(0, 3));
  }
  std::array<Eigen::Vector3d, 3> rest_dirs;
  for (std::size_t i = 0; i < 3; ++i) {
    rest_dirs[i] =
        (rest_hand.GlobalPosition(Joint(thumb[i + 1])) - rest_hand.GlobalPosition(Joint(thumb[i])))
            .normalized();
  }
  const Eigen::Vector3d base = rest_hand.GlobalPosition(Joint(thumb[0])) - wrist_at;
  const Eigen::Vector3d axis = base.cross(rest_dirs[1]).normalized();
  for (std::size_t i = 0; i < 3; ++i) {
    Aim(pose,
        Joint(thumb[i]),
        Joint(thumb[i + 1]),
        About(axis, static_cast<double>(i + 1) * spec.thumb_rad) * rest_dirs[i]);
  }
}

HandKeypointFrame HandSolverScene::Keypoints(SkeletonPose& pose,
                                             double noise_m,
                                             std::mt19937* rng) const {
  HandKeypointFrame frame;
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int side = 0; side < 2; ++side) {
    auto& k = side == 0 ? frame.left : frame.right;
    auto& w = side == 0 ? frame.left_weights : frame.right_weights;
    w.fill(1.0);
    std::vector<std::string> names = {Wrist(side)};
    for (int digit = 0; digit < 5; ++digit) {
      for (const std::string& name : Digit(side, digit)) names.push_back(name);
    }
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
      if (!Has(names[slot])) continue;
      Eigen::Vector3d at = pose.GlobalPosition(Joint(names[slot]));
      // Without noise the generator is not touched, so a noise-free call does not change the
      // random poses drawn after it.
      if (noise_m > 0.0 && rng != nullptr) {
        at += Eigen::Vector3d(noise(*rng), noise(*rng), noise(*rng)) * noise_m;
      }
      k[slot] = {at.x(), at.y(), at.z(), true};
    }
  }
  return frame;
}

}  // namespace quorvel::testing
