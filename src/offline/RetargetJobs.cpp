/*
 * Solves a character's animation from a stored or imported performance and swaps it into the
 * results folder. Both jobs recover an interrupted swap, link the complete results into a partial
 * folder and finish through StoreAnimationAndSwap; an exception while that folder is filled
 * removes it and is thrown on. The take job solves before creating the folder, while the clip job
 * solves with it in place, because it first stores the performance there.
 */
#include "offline/RetargetJobs.h"

#include "core/FileUtil.h"
#include "offline/CharacterStep.h"
#include "offline/ClipPerformance.h"
#include "offline/OfflineSolveOptions.h"
#include "offline/ProcessTakeJob.h"
#include "offline/ResultSwap.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/ClipStamp.h"
#include "takes/Keypoints3DCache.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <stdexcept>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Replaces the character's folder in the partial results by the new animation (the removed
// copy only linked to the complete results, which stay untouched) and swaps the results in.
void StoreAnimationAndSwap(const fs::path& results,
                           const fs::path& partial,
                           const std::string& character,
                           const CharacterPerformance& animation) {
  // Only the last part of the character's usual path is kept, so its folder has the same name
  // under the partial results as in the complete ones.
  const fs::path character_dir =
      partial / "characters" / TakeCharacterResultsDir(results, character).filename();
  RemoveResultsEntry(character_dir);
  WriteCharacterPerformance(character_dir, animation);
  SwapInResults(partial, TakeOfflineDir(results));
}

}  // namespace

CharacterPerformance RetargetTakeJob(const fs::path& take,
                                     const Skeleton& skeleton,
                                     const OfflineJobOptions& options,
                                     const OfflineProgress& progress) {
  const std::int64_t start_ns = MonotonicNowNs();
  const fs::path actor_folder = ActorResultsPath(take, options.actor);
  const fs::path offline = TakeOfflineDir(actor_folder);
  // Must come before the reads below, which would find nothing while the results still sit in the
  // old folder.
  RecoverInterruptedSwap(offline);
  const std::optional<ActorPerformance> performance =
      ReadActorPerformance(TakeActorResultsDir(actor_folder));
  if (!performance) {
    throw std::runtime_error(actor_folder.string() +
                             " holds no actor performance: process the take again");
  }
  const Keypoints3D keypoints = ReadKeypoints3DCache(offline / "keypoints3d");
  const CharacterPerformance animation =
      RetargetTakeActor(take, *performance, keypoints, skeleton, options, progress, start_ns);

  // The take may have gone while the solve ran; checking here stops the job before it writes
  // anything.
  RequireTake(take);
  const fs::path partial = PartialResultsPath(offline);
  RemoveResultsEntry(partial);
  try {
    LinkTree(offline, partial);
    StoreAnimationAndSwap(actor_folder, partial, options.character, animation);
    return animation;
  } catch (...) {
    RemovePartialResults(partial);
    throw;
  }
}

CharacterPerformance RetargetClipJob(const fs::path& clip,
                                     const fs::path& results,
                                     const Skeleton& skeleton,
                                     const OfflineJobOptions& options,
                                     const OfflineProgress& progress) {
  const std::int64_t start_ns = MonotonicNowNs();
  // Taken before the clip is read, so a clip replaced during the job does not get its new stamp on
  // results made from the old file.
  const nlohmann::json stamp = MakeClipStamp(clip);
  const ActorPerformance clip_performance = ClipPerformance(clip);
  const Keypoints3D keypoints = ClipKeypoints(clip_performance);

  CharacterSolveOptions solve = OfflineCharacterSolveOptions();
  solve.refit = options.retarget;
  // Set regardless of the request, so options.hands, true by default, does not turn this on in
  // `solve`.
  solve.hands = false;
  solve.posture_correction = false;
  solve.standing_frames.clear();

  std::error_code error;
  fs::create_directories(results, error);
  if (error) throw fs::filesystem_error("create_directories", results, error);
  const fs::path offline = TakeOfflineDir(results);
  RecoverInterruptedSwap(offline);
  const fs::path partial = PartialResultsPath(offline);
  RemoveResultsEntry(partial);
  try {
    // A clip's first retarget has no complete results yet, and LinkTree throws on a missing
    // source.
    if (fs::exists(offline)) LinkTree(offline, partial);
    // The linked files share their content with the complete results, so the folder is dropped
    // before the new performance is written.
    RemoveResultsEntry(partial / "actor");
    WriteActorPerformance(partial / "actor", clip_performance);
    // Read back so that the solve works from the performance as stored; if none is found, value()
    // below throws and the partial folder is removed.
    const std::optional<ActorPerformance> performance = ReadActorPerformance(partial / "actor");
    WriteFileAtomic(partial / "clip.json", stamp.dump(2) + "\n");
    const CharacterPerformance animation = SolveCharacterAnimation(
        performance.value(), keypoints, skeleton, options, solve, progress, start_ns);
    StoreAnimationAndSwap(results, partial, options.character, animation);
    return animation;
  } catch (...) {
    RemovePartialResults(partial);
    throw;
  }
}

}  // namespace quorvel
