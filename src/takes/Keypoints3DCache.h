// The 3D keypoint cache: a folder (keypoints3d in an actor's results) holding metadata.json
// (cameras, frame rate, frame count, bones, contact sites, the source record) and frames.jsonl
// (per frame the body and hand points rounded to the micrometre, the contact values rounded to
// 0.001 and the reprojection errors). Offline processing writes it into the results being
// built and reads it straight back, so the solves depend only on what it stores.
//
// Thread safety: no state; each call belongs to the offline job that makes it.
#pragma once

#include "pipeline/records/Keypoints3D.h"

#include <filesystem>

namespace quorvel {

// Writes the cache, creating the folder (the file system's "create_directories" error when it
// cannot). Throws std::invalid_argument before writing anything when `keypoints` breaks its
// invariants (list lengths, 26 body slots, slot indices within the body, one uniquely named
// track per site), and std::runtime_error "cannot write <path>: <reason>" when a file cannot be
// written.
void WriteKeypoints3DCache(const std::filesystem::path& folder, const Keypoints3D& keypoints);

// Reads a cache into a new Keypoints3D: coordinates as rounded, contact values as rounded, no
// reprojection errors, every hand confidence 1, floor heights in the tracks only. Throws
// "cannot read <path>" for a missing metadata.json or frames.jsonl, "not a quorvel-kp3d/1
// cache: <folder>" for another format, and "<path>[ line <n>]: <problem>" for malformed
// content: JSON errors, points that are not null or three numbers, a body that is not 26 slots
// or a hand that is not 21, bone or contact slots outside the body, and fewer or more frames
// than metadata.json counts.
Keypoints3D ReadKeypoints3DCache(const std::filesystem::path& folder);

}  // namespace quorvel
