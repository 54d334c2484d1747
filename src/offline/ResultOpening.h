// The reading half of the post-process controller's open step: everything an open reads from
// disk (one actor's animation and edits with those of the take's further actors, the rigs, the
// live results, or an FBX file on its own) is made ready as work run aside (AsideWork, "the open
// of the take <results folder>" or "the open of <file>"), so that a take's folder that does not
// answer holds only its own open: never the playback of what is shown, nor the next command.
//
// The controller starts one open at a time, waits for it within a bound (the take shown plays on
// the same thread, so the wait does not grow while the share answers slowly), and otherwise looks
// at it once per tick until it is ready.
// Another choice gives it up: the controller keeps it only to know that its folder still holds
// it (a new choice of that folder waits for it to end rather than start one more there), and what
// it makes when its folder answers at last is dropped.
//
// Thread safety: Start, Done, WaitWithin, Waits and Take may be called from any thread (the
// controller's); the aside job fills the shared state under its mutex and hands what it made
// over whole. What is made ready holds only copies (the request, the rig search, the rig
// cache's shared rigs), never the controller, which it may outlive.
#pragma once

#include "offline/PostProcessCommand.h"
#include "offline/TakeAnimationSource.h"
#include "pipeline/solve/ActorModel.h"
#include "project/FileLanes.h"
#include "project/RigSearch.h"
#include "skeleton/AnimationSource.h"
#include "skeleton/LoadedRig.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One further actor on show.
struct LinkedActorView {
  // The model of its offline result.
  std::shared_ptr<const ActorModel> model;
  // The actor's results folder: the key of its edits.
  std::string key;
  std::optional<std::array<float, 3>> colour;
  // The model of its live result; may be empty.
  std::shared_ptr<const ActorModel> live_model;
};

// A loaded rig with the write time of its file when it was loaded.
struct RigCacheEntry {
  std::shared_ptr<const LoadedRig> rig;
  std::filesystem::file_time_type write_time;
  // The write time could be read.
  bool time_known = false;
};

using PlaybackRigs = std::map<std::filesystem::path, RigCacheEntry>;

// The model of an actor on show: its id and name over the skeleton and the skin mesh of its rig.
std::shared_ptr<const ActorModel> PlaybackActorModel(std::string id,
                                                     std::string name,
                                                     std::shared_ptr<const Skeleton> skeleton,
                                                     std::shared_ptr<const SkinMesh> mesh);

// The colour of an actor: its own, else colour number `palette_index` of the capture actors'
// palette.
std::array<float, 3> PlaybackActorColour(const std::optional<PostProcessColour>& colour,
                                         std::size_t palette_index);

// What an open made ready, for the controller to show.
struct PreparedOpen {
  // Why the take result cannot be shown ("take is not processed yet", ...); empty when it can.
  std::string message;
  std::unique_ptr<AnimationSource> primary;
  // The primary's live result; may be null.
  std::unique_ptr<AnimationSource> second;
  std::shared_ptr<const ActorModel> primary_model;
  // A further actor made ready, before the player links it.
  struct Actor {
    LinkedActorView view;
    std::unique_ptr<TakeAnimationSource> source;
    std::unique_ptr<AnimationSource> live;
  };
  std::vector<Actor> others;
  // The rigs the open looked at, loaded again or found unchanged; an entry without a rig is one
  // that could not be loaded (the cache forgets it).
  PlaybackRigs rigs;
  // When the open began reading the actors' edits files (OpenedEdits::read_at).
  std::chrono::steady_clock::time_point read_at{};
};

class ResultOpening {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts opening one actor's result of a take (`request`) with the rigs `rigs` finds, starting
  // from the controller's cache `cache`, or, when `file` is set, the FBX file alone. A take's
  // open first waits, aside, for the project's file work posted on the take before it
  // (`take_work`, ProjectController::WorkOnTake), so that it reads what that work left; a take
  // whose delete is queued, or posted before the open is taken, is not read or not shown: what
  // it makes ready then says "take is being deleted".
  static std::shared_ptr<ResultOpening> Start(const PostProcessRequest& request,
                                              std::optional<std::string> file,
                                              RigSearch rigs,
                                              PlaybackRigs cache,
                                              FileLanes::FolderWork take_work = {});

  // Whether it ended, made ready or failed.
  bool Done() const;
  // Waits until it ends, or for `bound` at most: true when it ended.
  bool WaitWithin(Clock::duration bound) const;
  // Whether no call of it answered for `bound` (and it has not ended): it waits for its folder.
  bool Waits(Clock::duration bound) const;
  // Once Done: what it made ready; rethrows what it failed with. A take whose delete was posted
  // meanwhile is not shown, whatever its open read.
  PreparedOpen Take();

 private:
  ResultOpening() = default;
  // Whether the take's delete was queued or posted since the open began; null for a file.
  std::function<bool()> take_removed_;
  // A call of the open answered.
  void Answered();
  void Finish(std::optional<PreparedOpen> prepared, std::exception_ptr failure);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Everything below under `mutex_`.
  Clock::time_point answered_at_ = Clock::now();
  bool done_ = false;
  std::optional<PreparedOpen> prepared_;
  std::exception_ptr failure_;
};

}  // namespace quorvel
