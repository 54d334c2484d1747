// The character animation through the joint limiter: one pass for the body joints before the
// hands are solved and one for the hand joints after, each recording per frame the largest
// change it made, and the summary of both records that the animation's info keeps under
// "joint_limits".
//
// Thread safety: pure functions of their arguments; safe from any thread.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "skeleton/Skeleton.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// Limits every joint of `joint_set` (1 body, 2 hands, as JointLimiter takes it) in every
// observed frame of `result`, in frame order; an unobserved frame is left alone and resets the
// limiter, so the next frame is not speed-limited against the frame before the gap. The time
// step of frame i is ts_ms[i] - ts_ms[i - 1] (0 for frame 0: no speed limit). `changes_deg`
// (one entry per frame) keeps per frame the largest angle, in degrees, by which the pass
// turned any joint. Throws FindJoint's error for a rig without Hips.
void ApplyJointLimitPass(const Skeleton& rig,
                         const CharacterSolveOptions& options,
                         std::size_t frames,
                         CharacterSolveResult& result,
                         const Keypoints3D& keypoints,
                         std::int32_t joint_set,
                         std::vector<double>& changes_deg);

// The report over the observed frames: "clamped_frames" (a change above 0.5 degrees in either
// pass), "frames", the median and 95th percentile of each pass's changes ("body_median_deg",
// "body_p95_deg", "hand_median_deg", "hand_p95_deg"; the value at index min(n - 1, n p) of the
// sorted list, 0 when empty) and "worst_deg".
nlohmann::json JointLimitReport(const std::vector<bool>& observed,
                                const std::vector<double>& body_changes_deg,
                                const std::vector<double>& hand_changes_deg);

}  // namespace quorvel
