// What the offline retargeting job reads from a take besides the actor's performance: whether
// posture correction applies to an actor (take.json), and which frames show the actor
// standing in the calibration pose, so the character solve can measure the standing pose from
// them (the calibration-phase lines of the 2D keypoint cache, or else standing frames found in
// the 3D keypoints themselves).
//
// Thread safety: no state; both only read files.
#pragma once

#include "pipeline/records/Keypoints3D.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvel {

// The actor's "posture_correction" from take.json: the entry of "actors" when the take has one
// for the actor, else app_config.pipeline_config's. True when the key is absent and whenever
// anything is missing or of the wrong type; never throws.
bool ReadTakePostureCorrection(const std::filesystem::path& take_folder, std::uint64_t actor_index);

// Positions (0-based, ascending) into the keypoints' per-frame lists of the frames to measure
// the standing pose on: those whose frame number the 2D keypoint cache recorded in the
// "calibration" state, when there are 10 or more; otherwise every frame where both heels touch
// the floor (contact above 0.5), the trunk leans at most 12 degrees from vertical and both
// wrists hang at least 0.35 m below their shoulders. The cache's unparsable lines are skipped;
// a line that is not an object, or whose "state" is not a string or "frame" not a whole number
// within 64 bits, throws "<path> line <n>: <problem>".
std::vector<std::int64_t> FindStandingCalibrationFrames(const std::filesystem::path& take_folder,
                                                        const Keypoints3D& keypoints);

}  // namespace quorvel
