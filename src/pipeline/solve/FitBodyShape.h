// Gives a rig the proportions of an actor before the actor's take is solved on it: the
// lengths the keypoint fit measured between pairs of body keypoints are compared with the same
// distances between the rig's keypoints on its rest pose, and the rig's bones are scaled group
// by group (thigh, shin, upper arm, forearm, hip and shoulder width, torso, head, foot) so that
// the two agree.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/Skeleton.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

struct BodyShapeFit {
  // The input's joints, names, parents and order, each local rest translation multiplied by
  // its group's scale.
  Skeleton skeleton;
  // One number per applied group (its scale rounded to 4 decimals); {} when none applied.
  nlohmann::json report = nlohmann::json::object();
};

// Measured lengths in metres by unordered keypoint pair (smaller slot first).
using MeasuredLengths = std::map<std::pair<std::size_t, std::size_t>, double>;

// The keypoints' bone lengths above 0 by pair; a later entry of a pair replaces an earlier one.
// Throws std::invalid_argument when the pair and length lists differ in count or a pair names
// a slot outside 0..25.
MeasuredLengths MeasuredLengthsOf(const Keypoints3D& keypoints);

// The mean of the lengths found for `first` and, when given, `second`; nothing when neither is
// measured. Pairs may be given in either order.
std::optional<double> MeasuredSegmentLength(
    const MeasuredLengths& lengths,
    std::pair<std::size_t, std::size_t> first,
    std::optional<std::pair<std::size_t, std::size_t>> second);

// The rig scaled group by group to the measured lengths. Every group's rig distance is taken
// on the unscaled rig (left side), so the groups are independent. A group without a
// measurement or whose two rig keypoints coincide is skipped. Throws FindJoint's
// "joint not found: ..." for a joint the attachments or an applied group need, and
// MeasuredLengthsOf's errors.
BodyShapeFit FitBodyShape(const Skeleton& skeleton,
                          const RigFrameOffsets& offsets,
                          const Keypoints3D& keypoints);

// A new skeleton with every joint of `skeleton` added again in order, its local rest
// translation multiplied by `factors[joint]`; the standard-name table is kept. `factors` holds
// at least one value per joint.
Skeleton ScaleSkeleton(const Skeleton& skeleton, const std::vector<double>& factors);

}  // namespace quorvel
