/*
 * Turns an FBX clip into the same inputs a retarget gets from a take. ClipPerformance imports the
 * scene, maps its rig onto the standard skeleton, and samples each frame into root translations
 * and local rotations. ClipKeypoints then poses that performance again to derive body keypoints
 * and foot contacts, so it needs the fps, stamps and keypoint attachment filled in by the first
 * step.
 */
#include "offline/ClipPerformance.h"

#include "pipeline/solve/FootContacts.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/FindJoint.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigCheck.h"
#include "skeleton/RigMapping.h"
#include "skeleton/RigSignature.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// The clip's standard skeleton must have every body and end joint; fingers may be missing.
void CheckClipJoints(const Skeleton& standard) {
  // The report's error is fatal at once, while its missing list is filtered: finger names of both
  // hands are skipped and the rest are gathered into one message.
  const RigReport report = CheckRigJoints(standard);
  if (!report.error.empty()) throw std::runtime_error(report.error);
  std::vector<std::string> fingers = FingerJointNames(report.prefix, "Left");
  for (std::string& name : FingerJointNames(report.prefix, "Right")) fingers.push_back(name);
  std::string lacking;
  for (const std::string& name : report.missing) {
    if (std::find(fingers.begin(), fingers.end(), name) != fingers.end()) continue;
    lacking += (lacking.empty() ? "" : ", ") + name;
  }
  if (!lacking.empty()) throw std::runtime_error("the clip's skeleton lacks " + lacking);
}

}  // namespace

ActorPerformance ClipPerformance(const std::filesystem::path& clip) {
  ImportedFbxScene scene(clip.string());
  const ResolvedJointMap joint_map = LoadJointMap(clip.string(), scene.skeleton);
  const RigMapping mapping = BuildRigMapping(scene.skeleton, joint_map, &scene.mesh);
  // A non-empty note is treated as a failed mapping, so the mapping is not used past this point.
  if (!mapping.note.empty()) throw std::runtime_error(mapping.note);
  CheckClipJoints(mapping.standard);
  if (scene.frame_count <= 0) throw std::runtime_error("the clip holds no animation");

  ActorPerformance performance;
  performance.skeleton = mapping.standard;
  performance.base_rig_signature = RigSignature(performance.skeleton);
  performance.keypoints = RigBodyFrame(performance.skeleton, RigFrameOffsets{});
  performance.fps = scene.FrameRate();
  const std::int32_t root = FindJoint(performance.skeleton, "Hips");
  // The upper bound is inclusive: a frame_count of 30 yields 31 samples, 0 to 30, which at 30 fps
  // run from 0 to 1000 ms.
  for (std::int64_t i = 0; i <= scene.frame_count; ++i) {
    scene.SampleFrame(i);
    const SkeletonPose pose = mapping.FromRigPose(scene.current_pose.value());
    performance.frame.push_back(static_cast<std::uint64_t>(i));
    // Each stamp is computed from the index instead of adding up a rounded period, so rounding
    // errors do not accumulate: 30 fps gives 0, 33, 67, 100.
    performance.ts_ms.push_back(std::llround(static_cast<double>(i) * 1000.0 / performance.fps));
    performance.observed.push_back(true);
    // Only the hips keep their translation; for the other joints just the local rotation is
    // carried over.
    performance.root.push_back(pose.LocalTranslation(root));
    std::vector<Eigen::Quaterniond> rotations;
    rotations.reserve(pose.JointCount());
    for (std::size_t j = 0; j < pose.JointCount(); ++j) {
      rotations.push_back(pose.LocalRotation(static_cast<std::int32_t>(j)));
    }
    performance.rot.push_back(std::move(rotations));
  }
  performance.info = {{"clip", clip.filename().string()}};
  return performance;
}

Keypoints3D ClipKeypoints(const ActorPerformance& performance) {
  Keypoints3D keypoints;
  keypoints.fps = performance.fps;
  keypoints.frame = performance.frame;
  keypoints.ts_ms = performance.ts_ms;
  for (std::size_t f = 0; f < performance.FrameCount(); ++f) {
    SkeletonPose pose = performance.PoseAt(f);
    const BodyKeypoints body = AttachedKeypoints(performance.keypoints, pose);
    keypoints.body.emplace_back(body.begin(), body.end());
  }
  keypoints.contact_sites = DefaultContactSites();
  // Detection reads the body keypoints, rate and contact sites, so all three must be set before it
  // runs.
  keypoints.contacts = DetectContacts(
      ContactDetectionOptions{}, keypoints.body, keypoints.fps, keypoints.contact_sites);
  // SolveCharacterAnimation looks this path up with at(), which throws on an absent key but
  // accepts a null value.
  keypoints.source = {{"fit", {{"world_correction", nullptr}}}};
  return keypoints;
}

}  // namespace quorvel
