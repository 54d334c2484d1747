#include "offline/ResultOpening.h"

#include "core/AsideWork.h"
#include "core/Log.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "project/CaptureActors.h"
#include "skeleton/FbxAnimationSource.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/RigSignature.h"

#include <functional>
#include <iomanip>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotProcessed = "take is not processed yet";
constexpr const char* kOtherRig = "take was processed with another rig; process it again";
constexpr const char* kBeingDeleted = "take is being deleted";

// The live result of an actor: null without a file, and null with a warning when the file
// cannot be imported.
std::unique_ptr<AnimationSource> OpenFbxSource(const std::string& path) {
  std::error_code error;
  if (path.empty() || !fs::exists(fs::path(path), error)) return nullptr;
  try {
    return std::make_unique<FbxAnimationSource>(std::make_unique<ImportedFbxScene>(path));
  } catch (const std::exception& e) {
    LogLine(kLogWarning) << "[PostProcessController] cannot open " << std::quoted(path) << ": "
                         << e.what();
    return nullptr;
  }
}

// The rig of a file from the cache, loaded again when its write time changed; null (with a
// warning) when it cannot be loaded. What it finds is noted in `cache`.
std::shared_ptr<const LoadedRig> GetRig(const fs::path& rig_file, PlaybackRigs& cache) {
  std::error_code error;
  const fs::file_time_type write_time = fs::last_write_time(rig_file, error);
  const bool time_known = !error;
  RigCacheEntry& entry = cache[rig_file];
  const bool reload =
      entry.rig == nullptr || (time_known && entry.time_known ? write_time != entry.write_time
                                                              : time_known != entry.time_known);
  if (!reload) return entry.rig;
  try {
    entry.rig = std::make_shared<const LoadedRig>(LoadCharacterRig(rig_file.string()));
  } catch (const std::exception& e) {
    LogLine(kLogWarning) << "[PostProcessController] cannot read rig "
                         << std::quoted(rig_file.string()) << ": " << e.what();
    entry = RigCacheEntry{};
    return nullptr;
  }
  entry.write_time = write_time;
  entry.time_known = time_known;
  return entry.rig;
}

PreparedOpen PrepareFile(const std::string& file) {
  auto scene = std::make_unique<ImportedFbxScene>(file);
  auto skeleton = std::make_shared<const Skeleton>(scene->skeleton);
  auto mesh = std::make_shared<const SkinMesh>(scene->mesh);
  PreparedOpen prepared;
  prepared.primary_model =
      PlaybackActorModel("default", "Default Actor", std::move(skeleton), std::move(mesh));
  prepared.primary = std::make_unique<FbxAnimationSource>(std::move(scene));
  return prepared;
}

// One actor's result of a take with the take's further actors; `answered` is called after each
// call into the take's or the project's folders.
PreparedOpen PrepareTakeResult(const PostProcessRequest& request,
                               const RigSearch& rigs,
                               PlaybackRigs cache,
                               const FileLanes::FolderWork& take_work,
                               const std::function<void()>& answered) {
  PreparedOpen prepared;
  // What the project's file commands posted on the take before the open (a rating, its results
  // deleted) has landed before anything of the take is read; a take whose delete is queued is
  // not read at all, as its files go under the reads.
  if (take_work.wait_for_earlier) take_work.wait_for_earlier();
  if (take_work.removed && take_work.removed()) {
    prepared.message = kBeingDeleted;
    prepared.rigs = std::move(cache);
    return prepared;
  }
  // Before the first edits file is read: a write of one that lands after this may be missing
  // from what the sources read.
  prepared.read_at = std::chrono::steady_clock::now();
  std::optional<CharacterPerformance> performance =
      ReadTakeCharacterAnimation(fs::path(request.results_dir), request.character);
  answered();
  const fs::path rig_file = rigs.FileFor(request.rig);
  answered();
  const std::shared_ptr<const LoadedRig> rig = GetRig(rig_file, cache);
  answered();
  if (rig == nullptr) throw std::runtime_error("cannot read the rig " + rig_file.string());
  std::shared_ptr<const Skeleton> skeleton = rig->SharedSkeleton();
  std::shared_ptr<const SkinMesh> mesh = rig->SharedMesh();

  if (!performance || !RigMatchesAnimation(*performance, *skeleton)) {
    prepared.message = performance ? kOtherRig : kNotProcessed;
    prepared.rigs = std::move(cache);
    return prepared;
  }
  prepared.primary_model = PlaybackActorModel("default", "Default Actor", skeleton, mesh);
  prepared.primary =
      std::make_unique<TakeAnimationSource>(request.results_dir, std::move(*performance), skeleton);
  answered();

  for (std::size_t i = 0; i < request.other_actors.size(); ++i) {
    const PostProcessRequestActor& actor = request.other_actors[i];
    std::optional<CharacterPerformance> actor_performance =
        ReadTakeCharacterAnimation(fs::path(actor.results_dir), actor.character);
    answered();
    const std::shared_ptr<const LoadedRig> actor_rig = GetRig(rigs.FileFor(actor.rig), cache);
    answered();
    if (actor_rig == nullptr || !actor_performance) {
      LogLine(kLogWarning) << "[PostProcessController] cannot open " << actor.actor_name
                           << " of the take";
      continue;
    }
    std::shared_ptr<const Skeleton> actor_skeleton = actor_rig->SharedSkeleton();
    std::shared_ptr<const SkinMesh> actor_mesh = actor_rig->SharedMesh();
    if (!RigMatchesAnimation(*actor_performance, *actor_skeleton)) {
      LogLine(kLogWarning) << "[PostProcessController] " << actor.actor_name
                           << " was processed with another rig";
      continue;
    }
    const std::string number = std::to_string(i);
    PreparedOpen::Actor opened;
    opened.view.model =
        PlaybackActorModel("other_" + number, actor.actor_name, actor_skeleton, actor_mesh);
    if (request.compare_with_live) {
      opened.live = OpenFbxSource(actor.live_file);
      answered();
      if (opened.live != nullptr) {
        opened.view.live_model =
            PlaybackActorModel("beside_" + number, actor.actor_name, actor_skeleton, actor_mesh);
      }
    }
    opened.view.key = actor.results_dir;
    // Colour number i + 1: the primary has colour 0, and a left-out actor's colour stays unused.
    opened.view.colour = PlaybackActorColour(actor.colour, i + 1);
    opened.source = std::make_unique<TakeAnimationSource>(
        actor.results_dir, std::move(*actor_performance), actor_skeleton);
    answered();
    prepared.others.push_back(std::move(opened));
  }
  if (request.compare_with_live) {
    prepared.second = OpenFbxSource(request.live_file);
    answered();
  }
  prepared.rigs = std::move(cache);
  return prepared;
}

}  // namespace

std::shared_ptr<const ActorModel> PlaybackActorModel(std::string id,
                                                     std::string name,
                                                     std::shared_ptr<const Skeleton> skeleton,
                                                     std::shared_ptr<const SkinMesh> mesh) {
  auto model = std::make_shared<ActorModel>(std::move(id), std::move(name), std::move(skeleton));
  model->mesh = std::move(mesh);
  return model;
}

std::array<float, 3> PlaybackActorColour(const std::optional<PostProcessColour>& colour,
                                         std::size_t palette_index) {
  const PostProcessColour& c =
      colour ? *colour : kActorPalette[palette_index % kActorPalette.size()];
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

std::shared_ptr<ResultOpening> ResultOpening::Start(const PostProcessRequest& request,
                                                    std::optional<std::string> file,
                                                    RigSearch rigs,
                                                    PlaybackRigs cache,
                                                    FileLanes::FolderWork take_work) {
  std::shared_ptr<ResultOpening> opening(new ResultOpening());
  if (!file) opening->take_removed_ = take_work.removed;
  std::string what = file ? "the open of " + *file : "the open of the take " + request.results_dir;
  // The job holds the opening, which the controller may forget meanwhile, and copies of the rest.
  auto work = [opening,
               request,
               file = std::move(file),
               rigs = std::move(rigs),
               cache = std::move(cache),
               take_work = std::move(take_work)]() mutable {
    try {
      opening->Finish(
          file ? PrepareFile(*file)
               : PrepareTakeResult(
                     request, rigs, std::move(cache), take_work, [&] { opening->Answered(); }),
          nullptr);
    } catch (...) {
      opening->Finish(std::nullopt, std::current_exception());
    }
  };
  // Should no thread be made, the open reads here, as it did before it was made aside.
  std::function<void()> job = work;
  // It only reads: the exit neither waits for it nor names it.
  if (!AsideWork::Instance().Start(std::move(what), job, AsideWork::Kind::kLook)) job();
  return opening;
}

void ResultOpening::Answered() {
  const std::lock_guard<std::mutex> lock(mutex_);
  answered_at_ = Clock::now();
  changed_.notify_all();
}

void ResultOpening::Finish(std::optional<PreparedOpen> prepared, std::exception_ptr failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  prepared_ = std::move(prepared);
  failure_ = std::move(failure);
  done_ = true;
  changed_.notify_all();
}

bool ResultOpening::Done() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

bool ResultOpening::WaitWithin(Clock::duration bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted from now, not from the last call that answered: the thread that waits plays the take
  // shown meanwhile, which a share answering every call slowly would stop for the whole open.
  return changed_.wait_for(lock, bound, [&] { return done_; });
}

bool ResultOpening::Waits(Clock::duration bound) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !done_ && Clock::now() - answered_at_ >= bound;
}

PreparedOpen ResultOpening::Take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (take_removed_ && take_removed_()) {
    // Its files went, or go, under the reads: what was read of them is never shown, and a read
    // that failed on them is no failure of the open.
    PreparedOpen gone;
    gone.message = kBeingDeleted;
    if (prepared_) gone.rigs = std::move(prepared_->rigs);
    prepared_.reset();
    failure_ = nullptr;
    return gone;
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (!prepared_) throw std::logic_error("the open was taken before it ended");
  PreparedOpen prepared = std::move(*prepared_);
  prepared_.reset();
  return prepared;
}

}  // namespace quorvel
