// The fitted 3D keypoints of one actor over a whole take, frame by frame, with what the solvers
// need beside them: the cameras, the frame rate, the bone lengths, the foot-contact sites with
// their per-frame contact values, and a record of how the keypoints were made. The offline
// keypoint fit produces it; its on-disk form is the 3D keypoint cache (takes/Keypoints3DCache.h).
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/ContactRecords.h"
#include "pipeline/records/Keypoints.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel {

// With n frames (the length of `body`): `frame` and `ts_ms` have n entries, `reproj_px` and
// `hands` at most n (missing trailing frames have none), every track's `probabilities` n.
struct Keypoints3D {
  std::vector<CameraData> cameras;
  double fps = 30.0;
  std::vector<std::uint64_t> frame;  // the frame number of each frame
  std::vector<std::int64_t> ts_ms;   // the time of each frame
  // Per frame the 26 body slots in the halpe26 order.
  std::vector<std::vector<Keypoint3D>> body;
  // Per frame any number of lists, each indexed by body slot: reprojection errors in pixels,
  // NaN where there is none.
  std::vector<std::vector<std::vector<double>>> reproj_px;
  // Per frame no entry (no hands) or one entry with both hands.
  std::vector<std::vector<ReconstructedHands>> hands;
  // Bones as pairs of body slots, and the length in metres of each.
  std::vector<std::pair<std::size_t, std::size_t>> bone_pairs;
  std::vector<double> bone_lengths;
  std::vector<ContactSite> contact_sites;
  std::vector<ContactTrack> contacts;  // one per site, in the same order
  // Where the keypoints came from (the producer's report).
  nlohmann::json source = nlohmann::json::object();
};

}  // namespace quorvel
