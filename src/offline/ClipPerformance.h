// An imported FBX clip made into what a retarget works from: an actor performance of the
// standard skeleton that the clip's rig maps onto (one frame per frame of the clip, both ends
// included), and the body keypoints of that performance with its foot contacts, standing in
// for the keypoints a take's fit would give.
//
// Thread safety: runs on the task queue's worker; the FBX import takes the process-wide FBX
// lock.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "skeleton/ActorPerformance.h"

#include <filesystem>

namespace quorvel {

// Throws the import's and the joint map's errors, the rig mapping's note, the joint check's
// error, "the clip's skeleton lacks <names>" for missing standard joints other than fingers,
// "the clip holds no animation", and std::bad_optional_access for a frame that yields no pose.
ActorPerformance ClipPerformance(const std::filesystem::path& clip);

// Per frame of the performance, the 26 body keypoints of its posed skeleton (all valid), the
// default contact sites with the contacts found on them, and a source record whose "fit"
// holds a null "world_correction".
Keypoints3D ClipKeypoints(const ActorPerformance& performance);

}  // namespace quorvel
