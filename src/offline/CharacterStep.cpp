/*
 * Runs the character solve for one actor and packs what it returns into an animation that carries
 * its own frame clock, rig identity and provenance. RetargetTakeActor gathers the solve options
 * from the job and the take, then hands over to SolveCharacterAnimation, which can also be called
 * directly with ready-made options. Packing moves the solved arrays into the animation, fills the
 * poses of unobserved frames, and finally writes the options and info records.
 */
#include "offline/CharacterStep.h"

#include "offline/OfflineSolveOptions.h"
#include "pipeline/solve/SolveCharacter.h"
#include "skeleton/RigSignature.h"
#include "takes/TakeRetargetReaders.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace quorvel {

namespace {

// The %z offset is written without a colon, as in +0200. localtime_r fills the caller's own tm, so
// concurrent calls share no static buffer.
std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

}  // namespace

// Only differences between two of these values mean anything, so a job's start_ns must come from
// this same clock.
std::int64_t MonotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// n stamps span n - 1 intervals: 0, 33, 67 and 100 ms give 3 * 1000 / 100 = 30 fps. The stored
// rate is the fallback when there is no positive span to divide by.
double KeypointFrameRate(const Keypoints3D& keypoints) {
  const std::vector<std::int64_t>& t = keypoints.ts_ms;
  if (t.size() >= 2 && t.back() > t.front()) {
    return static_cast<double>(t.size() - 1) * 1000.0 / static_cast<double>(t.back() - t.front());
  }
  return keypoints.fps;
}

// With only frames 2 and 4 of 0 to 5 observed, frame 3 copies 2, frame 5 copies 4, and then frames
// 0 and 1 copy 2. root, rot and observed must each hold an entry for every frame.
void HoldUnobservedFrames(CharacterPerformance& animation) {
  const std::size_t n = animation.FrameCount();
  std::size_t first = n;
  for (std::size_t f = 0; f < n; ++f) {
    if (animation.observed[f]) {
      first = f;
      break;
    }
  }
  if (first == n) return;
  std::size_t last = first;
  for (std::size_t f = first + 1; f < n; ++f) {
    if (animation.observed[f]) {
      last = f;
    } else {
      animation.root[f] = animation.root[last];
      animation.rot[f] = animation.rot[last];
    }
  }
  for (std::size_t f = 0; f < first; ++f) {
    animation.root[f] = animation.root[first];
    animation.rot[f] = animation.rot[first];
  }
}

CharacterPerformance RetargetTakeActor(const std::filesystem::path& take,
                                       const ActorPerformance& performance,
                                       const Keypoints3D& keypoints,
                                       const Skeleton& skeleton,
                                       const OfflineJobOptions& options,
                                       const OfflineProgress& progress,
                                       std::int64_t start_ns) {
  CharacterSolveOptions solve = OfflineCharacterSolveOptions();
  solve.refit = options.retarget;
  solve.hands = options.hands;
  // A correction set in the job wins over the recorded one, which is read only when the job leaves
  // it unset.
  solve.posture_correction = options.posture_correction.has_value()
                                 ? *options.posture_correction
                                 : ReadTakePostureCorrection(take, options.actor);
  for (const std::int64_t frame : FindStandingCalibrationFrames(take, keypoints)) {
    solve.standing_frames.push_back(static_cast<std::uint64_t>(frame));
  }
  return SolveCharacterAnimation(
      performance, keypoints, skeleton, options, solve, progress, start_ns);
}

CharacterPerformance SolveCharacterAnimation(const ActorPerformance& performance,
                                             const Keypoints3D& keypoints,
                                             const Skeleton& skeleton,
                                             const OfflineJobOptions& options,
                                             const CharacterSolveOptions& solve_options,
                                             const OfflineProgress& progress,
                                             std::int64_t start_ns) {
  CharacterSolveResult solved =
      SolveCharacter(performance, keypoints, skeleton, solve_options, progress);

  CharacterPerformance animation;
  animation.fps = KeypointFrameRate(keypoints);
  animation.rig = options.rig;
  animation.rig_signature = RigSignature(skeleton);
  animation.actor_fingerprint = performance.fingerprint;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    animation.joints.push_back(skeleton.JointAt(j).name);
  }
  animation.frame = keypoints.frame;
  animation.ts_ms = keypoints.ts_ms;
  animation.observed = std::move(solved.observed);
  animation.root = std::move(solved.root);
  animation.rot = std::move(solved.rotations);
  // This works on the animation's own observed, root and rot, so it has to follow the moves above.
  HoldUnobservedFrames(animation);

  // Hands and posture correction come from the solve options rather than the job options, so the
  // record shows the values actually used, including a correction read from the take.
  animation.options = {{"retarget", options.retarget},
                       {"refloor", options.refloor},
                       {"actor_height_m", options.height_m},
                       {"hands", solve_options.hands},
                       {"posture_correction", solve_options.posture_correction}};
  const nlohmann::json& info = performance.info;
  nlohmann::json bone_scale = nullptr;
  // The key is checked first because indexing a const JSON object with an absent key is undefined;
  // a performance without a bone scale is recorded as null.
  if (info.is_object() && info.contains("bone_scale")) bone_scale = info["bone_scale"];
  animation.info = {
      {"created_at", LocalTimeNow()},
      {"seconds", static_cast<double>(MonotonicNowNs() - start_ns) / 1e9},
      {"root_scale", solved.root_scale},
      {"bone_scale", std::move(bone_scale)},
      {"world_correction", keypoints.source.at("fit").at("world_correction")},
      {"retarget", std::move(solved.retarget_report)},
      {"joint_limits", std::move(solved.joint_limits_report)},
      {"posture", std::move(solved.posture_report)},
  };
  return animation;
}

}  // namespace quorvel
