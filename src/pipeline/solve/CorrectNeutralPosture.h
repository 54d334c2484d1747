// Takes the actor's own standing habit out of a character animation: the neutral clavicle
// direction and head pitch measured over the standing-calibration frames are turned onto the
// rig's rest clavicles and neutral head pitch in every frame, the arms keeping their world
// orientation. The character solve runs it after the refit when standing frames are given.
//
// Conventions: quaternions are Eigen's (x, y, z, w), Hamilton products, p * q applies q first.
//
// Thread safety: pure function of its arguments; safe from any thread.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace quorvel {

// Rewrites the Shoulder, Arm and Neck rotations of every frame of `rotations` (one list per
// frame, rig joint order) and returns the posture report: {"actor_neutral": `correct`,
// "frames": standing frame count} and, for the corrections made, "left_deg", "right_deg" and
// "head_pitch_deg". Shoulders sample only observed standing frames, the head every standing
// frame the keypoints hold; a correction needs 5 samples. With `correct` false nothing is
// changed and no joint is looked up. Throws FindJoint's "joint not found: ..." for a missing
// LeftShoulder, LeftArm, RightShoulder, RightArm, Spine2 or Neck.
nlohmann::json CorrectNeutralPosture(const Skeleton& rig,
                                     const Keypoints3D& keypoints,
                                     const std::vector<std::uint64_t>& standing_frames,
                                     bool correct,
                                     const std::vector<bool>& observed,
                                     std::vector<std::vector<Eigen::Quaterniond>>& rotations);

}  // namespace quorvel
