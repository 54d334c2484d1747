// Proposes which joint of a character rig plays each canonical joint: every joint name is
// read into a class (the body part it names), a side and a finger, and the hierarchy decides
// among the candidates (the shallowest suitable joint below the right anchor; gaps in limb
// chains filled from the hierarchy; the spine taken from the path between hips and neck).
//
// Thread safety: pure functions of their arguments.
#pragma once

#include "skeleton/Skeleton.h"

#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// What a rig joint's name says it is.
enum class JointClass : int {
  None = 0,
  Hips = 1,
  Neck = 2,
  Head = 3,
  HeadTop = 4,
  Shoulder = 5,
  UpperArm = 6,
  ForeArm = 7,
  Hand = 8,
  UpperLeg = 9,
  Leg = 10,  // the bare word "leg": upper leg when the side has none, else lower leg
  LowerLeg = 11,
  Foot = 12,
  ToeBase = 13,
  ToeEnd = 14,
  Finger = 15,
};

enum class JointSide : int { None = 0, Left = 1, Right = 2 };

struct JointClassification {
  JointClass joint_class = JointClass::None;
  JointSide side = JointSide::None;
  int finger = -1;  // 0 thumb, 1 index, 2 middle, 3 ring, 4 little finger; -1 none
};

// A joint name reduced to what the classifier reads: the kept tokens joined (the key), the
// side named by side tokens (the last one wins) and whether an end token was present.
struct NormalizedJointName {
  std::string key;
  JointSide side = JointSide::None;
  bool end = false;
};

// Canonical joint name to the full name (prefix included) of the rig joint that plays it.
using ResolvedJointMap = std::map<std::string, std::string>;

// Reads the part after the last ':' or '|', splits it into lower-case ASCII tokens (at
// separators, lower-to-upper case changes, "UPPERArm"-style acronym ends and letter-digit
// changes) and filters them.
NormalizedJointName NormalizeJointName(std::string_view name);

// The class, side and finger of a joint name.
JointClassification ClassifyJointName(std::string_view name);

// The automatic joint map of a rig. Empty when no joint is classified as hips.
ResolvedJointMap GuessJointMap(const Skeleton& skeleton);

}  // namespace quorvel
