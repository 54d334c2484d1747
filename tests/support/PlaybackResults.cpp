/*
 * Writes a small project with a processed take to disk and returns its paths, the loaded rig and
 * the edits. The rig file is written first and loaded back, and everything after it uses the
 * loaded skeleton, so that animations and live files match what a reader of the rig file gets.
 * CmuPerformance turns a stretch of the motion clip into an animation for that skeleton; the same
 * animation is then saved as the actor's character result and, at half the rate, as its live FBX.
 * The actors use different stretches of one clip, which is loaded once and shared.
 */
#include "support/PlaybackResults.h"

#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "support/BvhMotion.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/SyntheticStudio.h"
#include "support/TempDir.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"
#include "takes/TakeEdits.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <Eigen/Geometry>

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The CMU clip's length unit in metres and its frame rate.
constexpr double kClipUnit_m = 0.0564;
constexpr double kClipFps = 120.0;

// Loaded on the first call and kept for the life of the process, so later animations do not parse
// the file again.
const BvhMotion& Clip() {
  static const BvhMotion clip = BvhMotion::Load(kStudioClipPath);
  return clip;
}

// The clip is Y up; the rig is Z up: a quarter turn about +X.
const Eigen::Quaterniond& YUpToZUp() {
  // The turn takes +Y to +Z and +Z to -Y.
  static const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
  return q;
}

// The joint name without the rig's prefix ("mixamorig:LeftArm" -> "LeftArm").
std::string Unprefixed(const std::string& name) {
  const auto colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Writes the live result of an animation as live capture writes it: an FBX of the rig's
// skeleton keyed at 30 frames per second, every other frame of the 60 fps animation.
void WriteLive(const fs::path& folder,
               const std::string& name,
               const Skeleton& skeleton,
               const std::shared_ptr<const SkinMesh>& mesh,
               const CharacterPerformance& animation) {
  FbxAnimationWriter writer(mesh);
  writer.Begin(folder.string(), name);
  // Assumes a 60 fps animation: frame 4 becomes key 2 at 2/30 s, the same moment. Times count from
  // zero, so an actor's start_ms does not show in its live file.
  for (std::size_t f = 0; f < animation.FrameCount(); f += 2) {
    writer.AddFrame(skeleton, animation.PoseAt(skeleton, f), static_cast<double>(f / 2) / 30.0);
  }
  writer.Save();
}

}  // namespace

CharacterPerformance CmuPerformance(
    const Skeleton& skeleton, int frames, double fps, std::int64_t start_ms, int clip_start) {
  const BvhMotion& clip = Clip();
  std::map<std::string, int> clip_joints;
  for (std::size_t k = 0; k < clip.Joints().size(); ++k) {
    // End sites only mark where a bone ends and have no rotation of their own, so they are not
    // matched to rig joints.
    if (!clip.Joints()[k].end_site) clip_joints[clip.Joints()[k].name] = static_cast<int>(k);
  }
  const std::int32_t hips = skeleton.JointIndex(skeleton.StandardNames().at(0));
  SkeletonPose rest(skeleton);

  CharacterPerformance animation;
  animation.fps = fps;
  // Joint names go in skeleton order, the same order in which each frame's rotations are stored
  // below.
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    animation.joints.push_back(skeleton.JointAt(j).name);
  }
  animation.rig = PlaybackTake::kRig;
  animation.rig_signature = RigSignature(skeleton);
  animation.actor_fingerprint = "00112233aabbccdd";
  for (int f = 0; f < frames; ++f) {
    // Picks the nearest clip frame without interpolating. At 60 fps that is every second one, so
    // frame 10 from clip_start 400 reads clip frame 420.
    const int clip_frame = clip_start + static_cast<int>(std::lround(f * kClipFps / fps));
    if (clip_frame >= clip.FrameCount()) throw std::out_of_range("the CMU clip is too short");
    const std::vector<Eigen::Isometry3d> clip_globals = clip.GlobalTransforms(clip_frame);

    // Global rotations: the clip's where it has the joint (its rest orientation is the
    // identity, so its global rotation is the change from rest), laid over the rig's rest
    // orientation; elsewhere the rest orientation relative to the parent.
    std::vector<Eigen::Quaterniond> global(skeleton.JointCount());
    std::vector<Eigen::Quaterniond> local(skeleton.JointCount());
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      const auto joint = static_cast<std::int32_t>(j);
      const SkeletonJoint& info = skeleton.JointAt(j);
      const Eigen::Quaterniond rest_local(Eigen::Matrix3d(info.rest.topLeftCorner<3, 3>()));
      const auto found = clip_joints.find(Unprefixed(info.name));
      // Reads the parent's rotation from this same loop, so a parent must come before its children
      // in the skeleton's joint order.
      const Eigen::Quaterniond parent = info.parent >= 0
                                            ? global[static_cast<std::size_t>(info.parent)]
                                            : Eigen::Quaterniond::Identity();
      if (found != clip_joints.end()) {
        // Turning by YUpToZUp and back expresses the clip's rotation in the rig's Z-up axes;
        // multiplying by the turn alone would leave every joint tilted by 90 degrees.
        const Eigen::Quaterniond change =
            YUpToZUp() *
            Eigen::Quaterniond(clip_globals[static_cast<std::size_t>(found->second)].rotation()) *
            YUpToZUp().conjugate();
        global[j] = (change * rest.GlobalRotation(joint)).normalized();
      } else {
        global[j] = (parent * rest_local).normalized();
      }
      // Stored rotations are relative to the parent. The parent's new global rotation is taken out
      // here, so a joint the clip lacks ends up with its rest rotation.
      local[j] = (parent.conjugate() * global[j]).normalized();
    }
    const Eigen::Vector3d clip_hips =
        clip_globals[static_cast<std::size_t>(clip_joints.at("Hips"))].translation();
    Eigen::Vector3d root = YUpToZUp() * (clip_hips * kClipUnit_m);
    // Keep the rig's own hip height; the clip walks about the origin.
    root.z() += rest.LocalTranslation(hips).z() - 0.95;

    animation.frame.push_back(static_cast<std::uint64_t>(f));
    // Each stamp is rounded from the exact time, so errors do not add up: at 60 fps the frames
    // fall at 0, 17, 33 and 50 ms after start_ms.
    animation.ts_ms.push_back(start_ms + static_cast<std::int64_t>(std::llround(f * 1000.0 / fps)));
    animation.observed.push_back(true);
    animation.root.push_back(root);
    animation.rot.push_back(std::move(local));
  }
  return animation;
}

PlaybackTake WritePlaybackTake(const fs::path& root, bool third_actor) {
  PlaybackTake take;
  take.project = root / "project";
  take.rig_file = take.project / "rigs" / (std::string(PlaybackTake::kRig) + ".fbx");
  fs::create_directories(take.rig_file.parent_path());
  {
    // This skeleton only serves to write the file and is dropped at the end of the block.
    const Skeleton rig = SyntheticRig().Build();
    const SkinMesh skin = SyntheticSkin(rig, 7);
    WriteFile(take.rig_file, RigFbxText(rig, &skin));
  }
  const LoadedRig loaded = LoadCharacterRig(take.rig_file.string());
  take.skeleton = loaded.SharedSkeleton();
  take.mesh = loaded.SharedMesh();
  const Skeleton& skeleton = *take.skeleton;

  take.take = take.project / "takes" / "T001";
  take.actor_2 = ActorResultsPath(take.take, 1);
  fs::create_directories(take.actor_2);

  const CharacterPerformance first =
      CmuPerformance(skeleton, PlaybackTake::kFrames, PlaybackTake::kFps, 0, 0);
  // The first actor's results go straight into the take folder, the second's into its own folder.
  WriteCharacterPerformance(TakeCharacterResultsDir(take.take, PlaybackTake::kCharacter), first);
  // Its 40 frames run from 500 to 1150 ms, inside the first actor's 0 to 1483 ms, so the take has
  // times with one actor and times with both.
  const CharacterPerformance second = CmuPerformance(
      skeleton, PlaybackTake::kSecondFrames, PlaybackTake::kFps, PlaybackTake::kSecondStartMs, 400);
  WriteCharacterPerformance(TakeCharacterResultsDir(take.actor_2, PlaybackTake::kCharacter),
                            second);

  EditTrack track;
  track.id = 1;
  track.target = "right";
  // A reference into the track's own list, so the section is filled in before the track is moved
  // into the edits.
  EditSection& section = track.sections.emplace_back();
  section.id = 2;
  section.start = PlaybackTake::kSectionStart;
  section.end = PlaybackTake::kSectionEnd;
  section.ease_in = 5;
  section.ease_out = 5;
  section.curve = EditCurve::kSmooth;
  section.payload = HandShapePayload{"fist"};
  take.edits.tracks.push_back(std::move(track));
  // The track and the section already use ids 1 and 2, so the next free one is 3.
  take.edits.next_id = 3;
  // Saved against the first actor's frame times, since the edits belong to that actor's results.
  TakeEdits::Save(take.take, take.edits, FrameTimes(first));

  WriteLive(take.take, LiveCaptureName(0), skeleton, take.mesh, first);
  WriteLive(take.take, LiveCaptureName(1), skeleton, take.mesh, second);
  // These paths repeat the folder and name given to WriteLive and must change together with them.
  take.live_1 = take.take / (LiveCaptureName(0) + ".fbx");
  take.live_2 = take.take / (LiveCaptureName(1) + ".fbx");
  if (third_actor) {
    take.actor_3 = ActorResultsPath(take.take, 2);
    // Runs from 250 to 1233 ms and reads the clip up to frame 918, the furthest of the three; a
    // shorter clip makes CmuPerformance throw. Without a third actor, actor_3 and live_3 stay
    // empty paths.
    const CharacterPerformance third = CmuPerformance(skeleton, 60, PlaybackTake::kFps, 250, 800);
    WriteCharacterPerformance(TakeCharacterResultsDir(take.actor_3, PlaybackTake::kCharacter),
                              third);
    WriteLive(take.take, LiveCaptureName(2), skeleton, take.mesh, third);
    take.live_3 = take.take / (LiveCaptureName(2) + ".fbx");
  }
  return take;
}

}  // namespace quorvel::testing
