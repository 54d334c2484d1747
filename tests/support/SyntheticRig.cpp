/*
 * Generates humanoid skeletons with chosen proportions, poses, joint axes and naming styles, for
 * testing code that must cope with different rigs. The setters only record options; Joints does
 * the work, starting from a T-pose in world space, bending the arms, reorienting axes, then
 * naming, dropping and adding joints. Build turns that list into parent-relative rest transforms,
 * and the lookups search the same list, so their answers agree with the built skeleton.
 * Throughout, parents come before their children, because indices are looked up as the list grows.
 */
#include "support/SyntheticRig.h"

#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointNames.h"

#include <Eigen/Geometry>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace quorvel::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Position and axes are in world space, the axes as matrix columns; an empty `parent` marks the
// body's root.
struct BaseJoint {
  std::string canonical;
  std::string parent;
  Eigen::Vector3d position;
  Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();
};

std::string SideWord(RigSide side) { return side == RigSide::Left ? "Left" : "Right"; }

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool OnSide(const std::string& canonical, RigSide side) {
  return StartsWith(canonical, SideWord(side));
}

bool IsFingerOf(const std::string& canonical, RigSide side) {
  const std::string hand = SideWord(side) + "Hand";
  // The length test leaves out the hand itself, so a rig without fingers keeps its hands.
  return StartsWith(canonical, hand) && canonical.size() > hand.size();
}

// The body in a T-pose: toe tips on the floor, facing -Y, left at +X. `h` scales everything,
// `a` the arms and hands again, `l` the thigh and shin again.
std::vector<BaseJoint> BaseBody(double h, double a, double l) {
  std::vector<BaseJoint> joints;
  const auto add = [&](std::string name, std::string parent, const Eigen::Vector3d& p) {
    joints.push_back({std::move(name), std::move(parent), p});
  };
  const double ankle = 0.08 * h;
  const double thigh = 0.45 * h * l;
  const double shin = 0.45 * h * l;
  const double hip_drop = 0.05 * h;
  // The heights add up from the floor: at scale 1 the hips are at 0.08 + 0.45 + 0.45 + 0.05 =
  // 1.03.
  const Eigen::Vector3d hips(0.0, 0.0, ankle + shin + thigh + hip_drop);
  add("Hips", "", hips);
  Eigen::Vector3d p = hips;
  // Each rise is measured from the joint before it. At scale 1 Spine is at 1.13, Spine2 at 1.37
  // and HeadTop_End at 1.80.
  const std::pair<const char*, double> trunk[] = {{"Spine", 0.10},
                                                  {"Spine1", 0.12},
                                                  {"Spine2", 0.12},
                                                  {"Neck", 0.15},
                                                  {"Head", 0.10},
                                                  {"HeadTop_End", 0.18}};
  std::string parent = "Hips";
  for (const auto& [name, rise] : trunk) {
    p.z() += rise * h;
    add(name, parent, p);
    parent = name;
  }
  // Index 3 is Spine2, after Hips, Spine and Spine1; changing the trunk's order would move the
  // shoulders.
  const Eigen::Vector3d chest = joints[3].position;

  struct Finger {
    Eigen::Vector3d base;  // from the hand, for the left side
    Eigen::Vector3d direction;
    double lengths[3];
  };
  // Must stay in the order of kFingerNames, whose index picks the entry.
  const Finger fingers[5] = {
      {{0.025, -0.03, -0.01}, Eigen::Vector3d(0.6, -0.8, 0.0), {0.035, 0.03, 0.025}},
      {{0.09, -0.025, 0.0}, Eigen::Vector3d::UnitX(), {0.04, 0.025, 0.02}},
      {{0.09, -0.008, 0.0}, Eigen::Vector3d::UnitX(), {0.045, 0.028, 0.022}},
      {{0.085, 0.009, 0.0}, Eigen::Vector3d::UnitX(), {0.04, 0.026, 0.02}},
      {{0.08, 0.025, 0.0}, Eigen::Vector3d::UnitX(), {0.032, 0.02, 0.016}}};
  for (const RigSide side : {RigSide::Left, RigSide::Right}) {
    const std::string s = SideWord(side);
    // Multiplied into the left side's offsets, it flips X only, so both sides come from the same
    // numbers.
    const Eigen::Vector3d mirror(side == RigSide::Left ? 1.0 : -1.0, 1.0, 1.0);
    const Eigen::Vector3d shoulder =
        chest + Eigen::Vector3d(0.05, 0.0, 0.09).cwiseProduct(mirror) * h;
    const Eigen::Vector3d arm = shoulder + Eigen::Vector3d(0.12, 0.0, 0.0).cwiseProduct(mirror) * h;
    // The arm scale starts here: the shoulder and upper-arm joints stay put, and the forearm, hand
    // and fingers spread from there.
    const Eigen::Vector3d fore = arm + Eigen::Vector3d(0.28, 0.0, 0.0).cwiseProduct(mirror) * h * a;
    const Eigen::Vector3d hand =
        fore + Eigen::Vector3d(0.26, 0.0, 0.0).cwiseProduct(mirror) * h * a;
    add(s + "Shoulder", "Spine2", shoulder);
    add(s + "Arm", s + "Shoulder", arm);
    add(s + "ForeArm", s + "Arm", fore);
    add(s + "Hand", s + "ForeArm", hand);
    for (std::size_t f = 0; f < kFingerNames.size(); ++f) {
      const Finger& finger = fingers[f];
      const std::string base = s + "Hand" + std::string(kFingerNames[f]);
      Eigen::Vector3d q = hand + finger.base.cwiseProduct(mirror) * h * a;
      const Eigen::Vector3d direction = finger.direction.normalized().cwiseProduct(mirror);
      std::string finger_parent = s + "Hand";
      for (int k = 1; k <= kFingerSegments; ++k) {
        // One digit holds the segment, as in "LeftHandMiddle1"; MainChild and SchemeName rely on
        // this form.
        const std::string name = base + static_cast<char>('0' + k);
        add(name, finger_parent, q);
        // Moves after adding, so segment 1 sits at the finger's base and the last segment needs no
        // length.
        if (k < kFingerSegments) q += direction * finger.lengths[k - 1] * h * a;
        finger_parent = name;
      }
    }
  }
  for (const RigSide side : {RigSide::Left, RigSide::Right}) {
    const std::string s = SideWord(side);
    const double x = side == RigSide::Left ? 1.0 : -1.0;
    // Undoes the hip drop, so the thigh and shin end exactly at ankle height.
    const Eigen::Vector3d up_leg = hips + Eigen::Vector3d(0.09 * h * x, 0.0, -hip_drop);
    const Eigen::Vector3d leg = up_leg - Eigen::Vector3d(0.0, 0.0, thigh);
    const Eigen::Vector3d foot = leg - Eigen::Vector3d(0.0, 0.0, shin);
    const Eigen::Vector3d toe = foot + Eigen::Vector3d(0.0, -0.12, -0.06) * h;
    // The toe drops 0.06 and its tip another 0.02, which uses up the ankle's 0.08: the tips are at
    // z = 0 whatever the scale.
    const Eigen::Vector3d toe_end = toe + Eigen::Vector3d(0.0, -0.08, -0.02) * h;
    add(s + "UpLeg", "Hips", up_leg);
    add(s + "Leg", s + "UpLeg", leg);
    add(s + "Foot", s + "Leg", foot);
    add(s + "ToeBase", s + "Foot", toe);
    add(s + "Toe_End", s + "ToeBase", toe_end);
  }
  return joints;
}

// Axes whose +X runs along `direction`, with +Z as close to forward (-Y) as it can be, or to
// up (+Z) for bones that run forward themselves.
Eigen::Matrix3d AxesAlong(const Eigen::Vector3d& direction) {
  const Eigen::Vector3d x = direction.normalized();
  Eigen::Vector3d reference = -Eigen::Vector3d::UnitY();
  // Too close to the reference, the projection below would shrink towards zero. The foot's bone
  // scores 0.12 / 0.134 = 0.894 and keeps forward; the toe's scores 0.970 and switches to up.
  if (std::abs(x.dot(reference)) > 0.9) reference = Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d z = (reference - reference.dot(x) * x).normalized();
  Eigen::Matrix3d axes;
  axes.col(0) = x;
  // Z cross X gives Y, which keeps the axes right-handed.
  axes.col(1) = z.cross(x);
  axes.col(2) = z;
  return axes;
}

// The child a joint's bone points to, for joints with several children.
std::string MainChild(const std::string& canonical) {
  // Hips, Spine2 and the hands branch, so the choice is made by name. An empty result tells Joints
  // that the joint is a leaf.
  if (canonical == "Hips") return "Spine";
  if (canonical == "Spine2") return "Neck";
  if (canonical == "LeftHand" || canonical == "RightHand") return canonical + "Middle1";
  return "";
}

using Names = std::unordered_map<std::string, std::string>;

// How a naming scheme other than Mixamo's spells joints: trunk joints by their own names;
// limb joints (and the thigh's twist joint, "UpLegTwist") as side prefix + name + side suffix;
// finger segments likewise around the scheme's finger text.
struct NamingScheme {
  Names trunk;
  Names limb;
  std::string side_prefix[2];  // left, right
  std::string side_suffix[2];
  // A plain function pointer, so the lambdas must capture nothing. `finger` counts from 0,
  // `segment` from 1.
  std::string (*finger)(const std::string& finger_word, int finger, int segment);
};

const NamingScheme& Scheme(RigNaming naming) {
  static const NamingScheme kUnreal = {{{"Hips", "pelvis"},
                                        {"Spine", "spine_01"},
                                        {"Spine1", "spine_02"},
                                        {"Spine2", "spine_03"},
                                        {"Neck", "neck_01"},
                                        {"Head", "head"},
                                        {"HeadTop_End", "head_end"}},
                                       {{"Shoulder", "clavicle"},
                                        {"Arm", "upperarm"},
                                        {"ForeArm", "lowerarm"},
                                        {"Hand", "hand"},
                                        {"UpLeg", "thigh"},
                                        {"Leg", "calf"},
                                        {"Foot", "foot"},
                                        {"ToeBase", "ball"},
                                        {"Toe_End", "ball_end"},
                                        {"UpLegTwist", "thigh_twist_01"}},
                                       {"", ""},
                                       {"_l", "_r"},
                                       [](const std::string& word, int, int segment) {
                                         return word + "_0" + std::to_string(segment);
                                       }};
  static const NamingScheme kBlender = {{{"Hips", "DEF-hips"},
                                         {"Spine", "DEF-spine"},
                                         {"Spine1", "DEF-spine.001"},
                                         {"Spine2", "DEF-spine.002"},
                                         {"Neck", "DEF-neck"},
                                         {"Head", "DEF-head"},
                                         {"HeadTop_End", "DEF-head_end"}},
                                        {{"Shoulder", "shoulder"},
                                         {"Arm", "upper_arm"},
                                         {"ForeArm", "forearm"},
                                         {"Hand", "hand"},
                                         {"UpLeg", "thigh"},
                                         {"Leg", "shin"},
                                         {"Foot", "foot"},
                                         {"ToeBase", "toe"},
                                         {"Toe_End", "toe_end"},
                                         {"UpLegTwist", "thigh_twist"}},
                                        {"DEF-", "DEF-"},
                                        {".L", ".R"},
                                        [](const std::string& word, int finger, int segment) {
                                          return (finger == 0 ? word : "f_" + word) + ".0" +
                                                 std::to_string(segment);
                                        }};
  static const NamingScheme kBiped = {
      {{"Hips", "Bip01 Pelvis"},
       {"Spine", "Bip01 Spine"},
       {"Spine1", "Bip01 Spine1"},
       {"Spine2", "Bip01 Spine2"},
       {"Neck", "Bip01 Neck"},
       {"Head", "Bip01 Head"},
       {"HeadTop_End", "Bip01 HeadNub"}},
      {{"Shoulder", "Clavicle"},
       {"Arm", "UpperArm"},
       {"ForeArm", "Forearm"},
       {"Hand", "Hand"},
       {"UpLeg", "Thigh"},
       {"Leg", "Calf"},
       {"Foot", "Foot"},
       {"ToeBase", "Toe0"},
       {"Toe_End", "Toe0Nub"},
       {"UpLegTwist", "ThighTwist"}},
      {"Bip01 L ", "Bip01 R "},
      {"", ""},
      [](const std::string&, int finger, int segment) {
        // For finger 2 the segments 1 to 4 become "Finger2", "Finger21", "Finger22" and
        // "Finger2Nub"; the table covers no segment beyond 4.
        static const char* const kSegments[] = {"", "1", "2", "Nub"};
        return "Finger" + std::to_string(finger) + kSegments[segment - 1];
      }};
  switch (naming) {
    case RigNaming::Unreal:
      return kUnreal;
    case RigNaming::Blender:
      return kBlender;
    case RigNaming::Biped:
      return kBiped;
    case RigNaming::Mixamo:
      break;
  }
  // Not reached through SchemeName, which handles Mixamo before asking for a scheme.
  throw std::logic_error("the Mixamo scheme is prefix + canonical name");
}

// The rig's name of a canonical joint (or of "LeftUpLegTwist", "RightUpLegTwist") under a
// naming scheme.
std::string SchemeName(RigNaming naming, const std::string& prefix, const std::string& canonical) {
  if (naming == RigNaming::Mixamo) return prefix + canonical;
  const NamingScheme& scheme = Scheme(naming);
  for (const RigSide side : {RigSide::Left, RigSide::Right}) {
    if (!StartsWith(canonical, SideWord(side))) continue;
    const int s = side == RigSide::Left ? 0 : 1;
    const std::string part = canonical.substr(SideWord(side).size());
    // Finger names are not in the limb table, so they start empty here and are filled in by the
    // loop below.
    std::string name = scheme.limb.count(part) ? scheme.limb.at(part) : "";
    for (std::size_t f = 0; f < kFingerNames.size(); ++f) {
      const std::string hand_finger = "Hand" + std::string(kFingerNames[f]);
      // Exactly one character may follow the finger's name. "LeftHandMiddle1" gives word "middle"
      // and segment 1, which Unreal spells "middle_01_l".
      if (StartsWith(part, hand_finger) && part.size() == hand_finger.size() + 1) {
        std::string word(kFingerNames[f]);
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        name = scheme.finger(word, static_cast<int>(f), part.back() - '0');
      }
    }
    return scheme.side_prefix[s] + name + scheme.side_suffix[s];
  }
  // Names without a side must be in the trunk table; others throw std::out_of_range.
  return scheme.trunk.at(canonical);
}

}  // namespace

// Like the other setters, stores its option and returns the rig for chaining. The order of
// different setters does not matter, as Joints applies the options in its own order.
SyntheticRig& SyntheticRig::Prefix(std::string prefix) {
  prefix_ = std::move(prefix);
  return *this;
}

SyntheticRig& SyntheticRig::Naming(RigNaming naming) {
  naming_ = naming;
  return *this;
}

SyntheticRig& SyntheticRig::Proportions(double height_scale, double arm_scale, double leg_scale) {
  height_scale_ = height_scale;
  arm_scale_ = arm_scale;
  leg_scale_ = leg_scale;
  return *this;
}

SyntheticRig& SyntheticRig::APose(double arm_down_deg) {
  arm_down_deg_ = arm_down_deg;
  return *this;
}

SyntheticRig& SyntheticRig::ArmatureRoot(const Eigen::Matrix4d& rest, std::string name) {
  armature_rest_ = rest;
  armature_name_ = std::move(name);
  return *this;
}

SyntheticRig& SyntheticRig::MirroredAxes(RigSide side) {
  mirrored_sides_.push_back(side);
  return *this;
}

SyntheticRig& SyntheticRig::BonesAlongX() {
  bones_along_x_ = true;
  return *this;
}

SyntheticRig& SyntheticRig::WithoutEndJoints() {
  without_end_joints_ = true;
  return *this;
}

SyntheticRig& SyntheticRig::WithoutFingers(RigSide side) {
  without_fingers_.push_back(side);
  return *this;
}

SyntheticRig& SyntheticRig::ThighTwist(RigSide side) {
  thigh_twists_.push_back(side);
  return *this;
}

SyntheticRig& SyntheticRig::Accessory(std::string name,
                                      std::string parent,
                                      const Eigen::Vector3d& offset_m) {
  accessories_.push_back({std::move(name), std::move(parent), offset_m});
  return *this;
}

// Computed afresh on each call from the stored options. The arms bend first, because aligning
// bones reads the bent positions, and mirroring comes after aligning, which would overwrite it.
std::vector<SyntheticJoint> SyntheticRig::Joints() const {
  std::vector<BaseJoint> base = BaseBody(height_scale_, arm_scale_, leg_scale_);
  std::unordered_map<std::string, std::size_t> base_index;
  for (std::size_t i = 0; i < base.size(); ++i) base_index[base[i].canonical] = i;

  // A-pose: each arm turns down about the forward axis at its upper-arm joint.
  if (arm_down_deg_ != 0.0) {
    for (const RigSide side : {RigSide::Left, RigSide::Right}) {
      const std::string s = SideWord(side);
      // About +Y a positive angle turns +X towards -Z, lowering the left arm; the right arm points
      // along -X and needs the opposite sign. At 45 degrees the left elbow, 0.28 out, moves to
      // 0.198 out and 0.198 down.
      const double sign = side == RigSide::Left ? 1.0 : -1.0;
      const Eigen::Matrix3d turn =
          Eigen::AngleAxisd(sign * arm_down_deg_ * kPi / 180.0, Eigen::Vector3d::UnitY())
              .toRotationMatrix();
      const Eigen::Vector3d pivot = base[base_index.at(s + "Arm")].position;
      for (BaseJoint& joint : base) {
        const std::string& c = joint.canonical;
        // The "Hand" prefix takes in the fingers as well; the shoulder joint is left alone, since
        // the turn starts at the upper arm.
        if (c == s + "Arm" || c == s + "ForeArm" || StartsWith(c, s + "Hand")) {
          joint.position = pivot + turn * (joint.position - pivot);
          joint.axes = turn * joint.axes;
        }
      }
    }
  }

  if (bones_along_x_) {
    std::unordered_map<std::string, std::vector<std::string>> children;
    for (const BaseJoint& joint : base) children[joint.parent].push_back(joint.canonical);
    for (BaseJoint& joint : base) {
      const auto& below = children[joint.canonical];
      // A single child decides the direction itself; with several or none, MainChild does.
      std::string child = below.size() == 1 ? below.front() : MainChild(joint.canonical);
      if (!child.empty()) {
        joint.axes = AxesAlong(base[base_index.at(child)].position - joint.position);
      } else if (!joint.parent.empty()) {
        // The parent comes earlier in the list, so its axes have already been aligned here.
        joint.axes = base[base_index.at(joint.parent)].axes;  // a leaf keeps its parent's axes
      }
    }
  }

  const Eigen::Matrix3d half_turn_z =
      Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (BaseJoint& joint : base) {
    for (const RigSide side : mirrored_sides_) {
      // Multiplying on the right turns the joint about its own Z: X and Y flip, Z and the position
      // stay. Naming a side twice cancels out.
      if (OnSide(joint.canonical, side)) joint.axes = joint.axes * half_turn_z;
    }
  }

  std::vector<SyntheticJoint> joints;
  std::unordered_map<std::string, int> index_of;
  int root = -1;
  if (armature_rest_) {
    SyntheticJoint armature;
    armature.name = armature_name_;
    // The body's world positions do not depend on the armature; Build absorbs it into the
    // transforms of the joints directly below it.
    armature.position_m = armature_rest_->topRightCorner<3, 1>();
    // Must be a pure rotation, because Build inverts axes by transposing them.
    armature.axes = armature_rest_->topLeftCorner<3, 3>();
    joints.push_back(armature);
    root = 0;
  }
  for (const BaseJoint& joint : base) {
    const std::string& c = joint.canonical;
    // A joint may be left out only together with everything below it: the parent lookup further
    // down throws when the parent is missing.
    if (without_end_joints_ && IsEndJoint(c)) continue;
    bool dropped = false;
    for (const RigSide side : without_fingers_) dropped = dropped || IsFingerOf(c, side);
    if (dropped) continue;
    SyntheticJoint out;
    out.canonical = c;
    out.name = SchemeName(naming_, prefix_, c);
    // The body's root hangs from the armature when there is one; otherwise it gets -1, meaning no
    // parent.
    out.parent = joint.parent.empty() ? root : index_of.at(joint.parent);
    out.position_m = joint.position;
    out.axes = joint.axes;
    for (const RigSide side : thigh_twists_) {
      // Inserted when the shin's joint comes up: the thigh is then already in the list, and the
      // twist lands before the shin, which becomes its child.
      if (c == SideWord(side) + "Leg") {
        // The twist joint sits halfway down the thigh with the thigh's axes.
        const SyntheticJoint& thigh = joints[static_cast<std::size_t>(out.parent)];
        SyntheticJoint twist;
        twist.name = SchemeName(naming_, prefix_, SideWord(side) + "UpLegTwist");
        twist.parent = out.parent;
        // At scale 1 the thigh joint is at height 0.98 and the knee at 0.53, which puts the twist
        // at 0.755.
        twist.position_m = 0.5 * (thigh.position_m + joint.position);
        twist.axes = thigh.axes;
        // Growing the vector can invalidate `thigh`, so its values must be read before this line.
        joints.push_back(twist);
        out.parent = static_cast<int>(joints.size()) - 1;
      }
    }
    index_of[c] = static_cast<int>(joints.size());
    joints.push_back(std::move(out));
  }
  for (const AccessoryJoint& accessory : accessories_) {
    SyntheticJoint out;
    out.name = accessory.name;
    // The parent is a canonical name or an earlier accessory's name, not the rig's own spelling.
    // One that is unknown or was left out throws.
    out.parent = accessory.parent.empty() ? root : index_of.at(accessory.parent);
    const SyntheticJoint* parent =
        out.parent < 0 ? nullptr : &joints[static_cast<std::size_t>(out.parent)];
    // The offset is added along world axes, however the parent is turned.
    out.position_m = (parent ? parent->position_m : Eigen::Vector3d::Zero()) + accessory.offset_m;
    out.axes = parent ? parent->axes : Eigen::Matrix3d::Identity();
    // Lets later accessories hang from this one.
    index_of[accessory.name] = static_cast<int>(joints.size());
    joints.push_back(std::move(out));
  }
  return joints;
}

Skeleton SyntheticRig::Build() const {
  const std::vector<SyntheticJoint> joints = Joints();
  Skeleton skeleton;
  for (const SyntheticJoint& joint : joints) {
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    // A joint without a parent keeps its world transform as its local one.
    if (joint.parent < 0) {
      rest.topLeftCorner<3, 3>() = joint.axes;
      rest.topRightCorner<3, 1>() = joint.position_m;
    } else {
      const SyntheticJoint& parent = joints[static_cast<std::size_t>(joint.parent)];
      // For a rotation the transpose is the inverse, so this gives the joint's axes as seen from
      // the parent.
      rest.topLeftCorner<3, 3>() = parent.axes.transpose() * joint.axes;
      // The world offset is expressed in the parent's axes: under a parent turned 90 degrees about
      // Z, a joint 1 m away along world Y gets the local offset (1, 0, 0).
      rest.topRightCorner<3, 1>() =
          parent.axes.transpose() * (joint.position_m - parent.position_m);
    }
    skeleton.AddJoint(joint.name, joint.parent, rest);
  }
  // Only in the Mixamo scheme are the names the prefix plus the canonical name; under the other
  // schemes no standard names are set.
  if (naming_ == RigNaming::Mixamo)
    skeleton.SetStandardJointNames(BuildStandardJointNames(prefix_));
  return skeleton;
}

// Returns an empty string when the options left the joint out.
std::string SyntheticRig::NameOf(const std::string& canonical) const {
  for (const SyntheticJoint& joint : Joints()) {
    if (joint.canonical == canonical) return joint.name;
  }
  return "";
}

std::map<std::string, std::string> SyntheticRig::CanonicalNames() const {
  std::map<std::string, std::string> names;
  for (const SyntheticJoint& joint : Joints()) {
    // The armature, twist joints and accessories have no canonical name and are skipped.
    if (!joint.canonical.empty()) names.emplace(joint.canonical, joint.name);
  }
  return names;
}

// The position is in world space and includes the A-pose and proportions; a joint left out by the
// options gives nullopt.
std::optional<Eigen::Vector3d> SyntheticRig::RestPosition(const std::string& canonical) const {
  for (const SyntheticJoint& joint : Joints()) {
    if (joint.canonical == canonical) return joint.position_m;
  }
  return std::nullopt;
}

}  // namespace quorvel::testing
