/*
 * Runs one actor's take processing as a chain: 2D keypoints are fitted to 3D, the actor is solved
 * from those, and the character from the actor. Each stage's output is written to a partial
 * folder, and the current results are replaced only by the swap at the end. The helpers check that
 * the take still exists and link over what the swap would otherwise drop.
 */
#include "offline/ProcessTakeJob.h"

#include "offline/CharacterStep.h"
#include "offline/OfflineSolveOptions.h"
#include "offline/ResultSwap.h"
#include "pipeline/perception/FitKeypoints.h"
#include "pipeline/solve/SolveActor.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/Keypoints3DCache.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <stdexcept>

namespace quorvel {

namespace fs = std::filesystem;

void RequireTake(const fs::path& take) {
  // With the error code overload, a take.json that cannot be examined counts as missing instead of
  // raising a filesystem error.
  std::error_code error;
  if (!fs::is_regular_file(take / "take.json", error)) throw std::runtime_error(kTakeGoneMessage);
}

fs::path CreateActorFolder(const fs::path& take, std::uint64_t actor) {
  RequireTake(take);
  const fs::path folder = ActorResultsPath(take, actor);
  std::error_code error;
  // Makes one level only and accepts a folder that is already there, so a take deleted just after
  // the check gives an error, not a new take folder.
  fs::create_directory(folder, error);
  if (error) throw fs::filesystem_error("create_directory", folder, error);
  return folder;
}

void CarryOverResults(const fs::path& final_offline,
                      const fs::path& partial,
                      const fs::path& keep_out) {
  for (const char* older : {"animation.json", "animation.jsonl"}) {
    std::error_code error;
    if (fs::exists(final_offline / older, error)) {
      LinkTree(final_offline / older, partial / older);
    }
  }
  std::error_code error;
  fs::directory_iterator it(final_offline / "characters", error);
  if (error) return;  // missing or unreadable: nothing to carry
  const fs::path characters = partial / "characters";
  fs::create_directories(characters, error);
  if (error) throw fs::filesystem_error("create_directories", characters, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // Path comparison does not normalise, so keep_out has to be spelled from the same base as
    // final_offline.
    if (it->path() == keep_out) continue;
    LinkTree(it->path(), characters / it->path().filename());
  }
}

CharacterPerformance ProcessTakeJob(const fs::path& take,
                                    const std::shared_ptr<const Skeleton>& skeleton,
                                    const OfflineJobOptions& options,
                                    const OfflineProgress& progress) {
  const std::int64_t start_ns = MonotonicNowNs();
  const fs::path actor_folder = ActorResultsPath(take, options.actor);
  const fs::path offline = TakeOfflineDir(actor_folder);
  RecoverInterruptedSwap(offline);

  Keypoints3D fitted = FitKeypoints(take / "keypoints2d", OfflineFitOptions(options), progress);
  std::error_code error;
  const fs::path absolute_take = fs::absolute(take, error);
  if (error) throw fs::filesystem_error("absolute", take, error);
  fitted.source["take"] = absolute_take.string();
  fitted.source["actor"] = options.actor;

  // The take is checked again here, as it may have gone during the fit.
  CreateActorFolder(take, options.actor);
  const fs::path partial = PartialResultsPath(offline);
  RemoveResultsEntry(partial);
  try {
    WriteKeypoints3DCache(partial / "keypoints3d", fitted);
    // Both solves work from what the cache file gives back, not from the fit in memory.
    const Keypoints3D keypoints = ReadKeypoints3DCache(partial / "keypoints3d");

    ActorSolveResult solved =
        SolveActor(*skeleton, keypoints, OfflineActorSolveOptions(), std::nullopt, progress);
    ActorPerformance& performance = solved.performance;
    // Set before the retarget, which is handed this same performance.
    performance.fingerprint = WriteActorPerformance(partial / "actor", performance);

    CharacterPerformance animation =
        RetargetTakeActor(take, performance, keypoints, *skeleton, options, progress, start_ns);

    const fs::path character_dir = TakeCharacterResultsDir(actor_folder, options.character);
    // Must come before the swap: it replaces the offline folder whole, so an animation not linked
    // by then is lost.
    CarryOverResults(offline, partial, character_dir);
    WriteCharacterPerformance(partial / "characters" / character_dir.filename(), animation);
    RequireTake(take);
    SwapInResults(partial, offline);
    return animation;
  } catch (...) {
    RemovePartialResults(partial);
    throw;
  }
}

}  // namespace quorvel
