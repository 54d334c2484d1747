// Turns a hand shape's angles into the local rotations of one hand's 15 finger joints through
// the hand's rig: the fingers from their angles, the thumb's first bone from its flex and
// swing, and its second and third bones from angles or from a small two-bone solve that rests
// the thumb tip on the middle finger. Each rotation replaces the joint's local rotation whole:
// the bone swings from its rest direction and keeps its rest roll, as the hand solver aims the
// solved fingers; callers keep the joint's local translation.
//
// Conventions: quaternions x, y, z, w, Hamilton product; all geometry in the hand joint's
// local frame.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include "pipeline/solve/HandRig.h"
#include "pipeline/solve/HandShape.h"

#include <Eigen/Geometry>

#include <vector>

namespace quorvel {

// One unit quaternion per joint of rig.joints, in that order (thumb, index, middle, ring,
// pinky; segment 1 first); empty when the rig is not valid.
std::vector<Eigen::Quaterniond> PoseHandShape(const HandRig& rig, const HandShape& shape);

}  // namespace quorvel
