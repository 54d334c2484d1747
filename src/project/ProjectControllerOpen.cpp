// Opening and creating a project: the look at the folder, its layout and the files of older
// layouts, the load of config.json, cameras.json and the actor profiles, the snapshots an open
// holds back and publishes together, and the answer to the request that asked for it.
#include "core/AsideWork.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadCpuClock.h"
#include "project/LeftoverCopies.h"
#include "project/PathExists.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderName.h"
#include "project/ProjectFolderState.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <time.h>
#include <utility>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// The entries of a folder in listing order; none, or those read before the listing failed, when
// it cannot be listed (`error`, when given, then says why).
std::vector<fs::directory_entry> ListFolder(const fs::path& folder,
                                            std::error_code* error = nullptr) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (error != nullptr) *error = ec;
  return entries;
}

// Whether nothing of that name exists: false also when its status cannot be read, so that no
// folder that is there is taken for one a creation made.
bool Missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// The steps of an open given up (cancelled, or not answered in time): the step under way, held by
// the folder, ends with this once it answers, and none after it runs.
struct StepsGivenUp {};

// How long a wait for the folder sleeps between two looks at the user's cancel.
constexpr std::chrono::milliseconds kWithdrawalPoll{20};

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// What the project thread shares with the steps of one open or creation that it runs aside: when
// a step last answered (the wait's bound and its ceiling count from it), when a call of another
// thread the step waits for last answered (the bound counts from it too), whether the wait was
// given up (the steps after the one held are then not run), the folder the step under way reaches
// (a refusal names it), for a creation the record of what it made and its open moved, and how
// far the loads are in reading the takes, for the status that says the project opens.
//
// Thread safety: the atomics, `progress` and `At` from any thread; `record` and `progress` are
// set before the first step runs and never replaced.
struct OpenSteps {
  std::shared_ptr<CreationRecord> record;
  std::shared_ptr<OpenProgress> progress;
  std::atomic<bool> given_up{false};
  // The exit gave the steps up (ProjectController::GiveUpOpens), not the user's cancel.
  std::atomic<bool> at_exit{false};
  std::atomic<std::int64_t> answered_ns{0};
  std::atomic<std::int64_t> called_ns{0};
  // The step under way waits for the folder's saves (WaitForSaves): its own thread's processor
  // time is then its looks at them, not an answer.
  std::atomic<bool> waiting_for_saves{false};

  // Between two steps: the one before answered; once the wait was given up, no next one runs.
  void Next() {
    answered_ns.store(SteadyNs());
    if (given_up.load()) throw StepsGivenUp();
  }
  // Within a step that waits for the folder's saves: one of them answered a call (kCall) or
  // ended (kStep), which is progress of this step as its own would be.
  void Answered(FileLanes::Answer answer) {
    if (answer == FileLanes::Answer::kStep) {
      Next();
      return;
    }
    called_ns.store(SteadyNs());
    if (given_up.load()) throw StepsGivenUp();
  }
  // Runs `wait`, a wait for the folder's saves (FileLanes::WaitForFolder), with their answers as
  // this step's.
  void WaitForSaves(const std::function<void(const FileLanes::Answered&)>& wait) {
    struct Waiting {
      std::atomic<bool>& flag;
      explicit Waiting(std::atomic<bool>& f) : flag(f) { flag.store(true); }
      ~Waiting() { flag.store(false); }
      Waiting(const Waiting&) = delete;
      Waiting& operator=(const Waiting&) = delete;
    } waiting(waiting_for_saves);
    wait([this](FileLanes::Answer answer) { Answered(answer); });
  }
  void At(fs::path folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    at_ = std::move(folder);
  }
  fs::path At() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  fs::path at_;  // under `mutex_`
};

namespace {

enum class Waited { kDone, kTimedOut, kGivenUp };

// Runs `work` as work aside (AsideWork, known as `what`, of `kind`) and waits for it at most
// `limit` after it began or after its last answered call, and at most `ceiling` after it began or
// after its last answered step (a thread busy without answering any is not waited for without
// end), giving up at once when `give_up` (if any) says so; `moved` (if any) runs on the waiting
// thread at each answered step (`steps`), at each answered call, and when the work ends. A call
// answers when the work's thread runs again after it, or when a thread the work waits for answers
// one (OpenSteps::Answered): a share that answers each call slowly keeps the work's thread running
// a little after each, one that does not answer keeps it asleep in that call, so the thread's
// processor time is the measure (a step of many slow calls is not taken for one held call). When
// the wait ends before the work, the steps are told (OpenSteps::given_up), and `late` (if any) runs
// on the work's thread once the work returns, told how the wait ended: a call held by the file
// system cannot be ended, only left. What the work throws passes to the caller when it was waited
// for. When no thread can be made, it runs on the calling thread. The work and `late` must hold
// only what they own (copies): they may outlive the controller.
using LateWork = std::function<void(Waited)>;

Waited RunWithin(std::string what,
                 const std::function<void()>& work,
                 const LateWork& late,
                 std::chrono::milliseconds limit,
                 std::chrono::milliseconds ceiling,
                 const std::function<bool()>& give_up,
                 const std::shared_ptr<OpenSteps>& steps,
                 const std::function<void()>& moved,
                 AsideWork::Kind kind = AsideWork::Kind::kChange) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;                 // under `mutex`
    Waited abandoned = Waited::kDone;  // how the wait ended before the work; under `mutex`
    std::exception_ptr error;
    // The work's thread's processor-time clock, once it runs; under `mutex`. Read only while
    // `done` is false: the thread cannot end before it has set `done` under the mutex.
    std::optional<clockid_t> clock;
  };
  auto state = std::make_shared<State>();
  const bool started = AsideWork::Instance().Start(
      std::move(what),
      [state, work, late] {
        {
          const std::lock_guard<std::mutex> lock(state->mutex);
          state->clock = ThisThreadCpuClock();
        }
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        Waited abandoned = Waited::kDone;
        {
          const std::lock_guard<std::mutex> lock(state->mutex);
          state->done = true;
          state->error = error;
          abandoned = state->abandoned;
          state->changed.notify_all();
        }
        if (abandoned != Waited::kDone && late) {
          try {
            late(abandoned);
          } catch (...) {
            // Nobody is left to tell: `late` logs what it could not do itself.
          }
        }
      },
      kind);
  if (!started) {
    work();
    if (moved) moved();
    return Waited::kDone;
  }
  const std::int64_t began_ns = SteadyNs();
  std::int64_t seen_ns = steps ? steps->answered_ns.load() : 0;
  std::int64_t seen_called_ns = steps ? steps->called_ns.load() : 0;
  // When the work's thread last ran, and its processor time then.
  std::int64_t ran_ns = began_ns;
  std::optional<std::int64_t> ran_cpu_ns;
  Waited waited = Waited::kDone;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->done) {
      if (give_up && give_up()) {
        waited = Waited::kGivenUp;
        break;
      }
      // A step that answered is progress: the project thread is moving, and the bound starts
      // again from it.
      const std::int64_t answered_ns = steps ? steps->answered_ns.load() : 0;
      if (answered_ns > seen_ns) {
        seen_ns = answered_ns;
        if (moved) moved();
      }
      // So is a call that answered within a step: the work's thread ran since the last look.
      if (const std::optional<std::int64_t> cpu_ns =
              state->clock ? CpuNs(*state->clock) : std::nullopt) {
        if (ran_cpu_ns && *cpu_ns != *ran_cpu_ns && !(steps && steps->waiting_for_saves.load())) {
          ran_ns = SteadyNs();
          if (moved) moved();
        }
        ran_cpu_ns = *cpu_ns;
      }
      // And a call answered by a thread the work waits for (the folder's saves).
      if (const std::int64_t called_ns = steps ? steps->called_ns.load() : 0;
          called_ns > seen_called_ns) {
        seen_called_ns = called_ns;
        ran_ns = std::max(ran_ns, called_ns);
        if (moved) moved();
      }
      const auto at = [](std::int64_t ns) {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
      };
      const auto deadline = std::min(at(std::max({began_ns, answered_ns, ran_ns})) + limit,
                                     at(std::max(began_ns, answered_ns)) + ceiling);
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        waited = Waited::kTimedOut;
        break;
      }
      state->changed.wait_for(
          lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWithdrawalPoll));
    }
    if (!state->done) {
      state->abandoned = waited;
      if (steps) steps->given_up.store(true);
    }
  }
  if (waited != Waited::kDone) return waited;
  if (moved) moved();
  if (state->error) std::rethrow_exception(state->error);
  return Waited::kDone;
}

// The reason of a refusal for a step that did not answer: the folder it reached, when that is not
// the one opened (the source of a creation's copies).
std::string NotAnswered(const fs::path& folder, const fs::path& at) {
  if (at.empty() || at == folder) return "the folder did not answer";
  return "the folder " + at.string() + " did not answer";
}

// The clean-up of a creation given up, as work aside of its own: the folder may not answer yet,
// and the project thread must not wait on it. When no thread can be made, it runs here.
void DiscardCreationApart(const std::shared_ptr<const CreationRecord>& record,
                          CreationRecord::Ending ending) {
  const std::function<void()> discard = [record, ending] { record->Discard(ending); };
  if (!AsideWork::Instance().Start(
          "the creation of " + record->Target().string() + ": its clean-up", discard)) {
    discard();
  }
}

// The clean-up a creation's step given up runs once it returns; none for a plain open.
std::function<void(Waited)> DiscardLate(const std::shared_ptr<OpenSteps>& steps) {
  if (!steps || !steps->record) return {};
  return [steps](Waited waited) {
    steps->record->Discard(waited != Waited::kGivenUp ? CreationRecord::Ending::kRefused
                           : steps->at_exit.load()    ? CreationRecord::Ending::kGivenUpAtExit
                                                      : CreationRecord::Ending::kCancelled);
  };
}

}  // namespace

std::function<bool()> ProjectController::GiveUpWhen(const std::shared_ptr<OpenSteps>& steps,
                                                    std::function<bool()> withdrawn) {
  return [this, steps, withdrawn = std::move(withdrawn)] {
    if (withdrawn && withdrawn()) return true;
    if (!opens_given_up_.load()) return false;
    steps->at_exit.store(true);
    return true;
  };
}

void ProjectController::SayGivenUpAtExit(const fs::path& folder, bool creation) {
  LogLine(kLogInfo) << "[ProjectController] the " << (creation ? "creation" : "open") << " of "
                    << folder.string() << " was given up at the exit";
}

void ProjectController::LoadProjectFile(const fs::path& file,
                                        const std::function<void()>& load,
                                        const std::function<void()>& save_defaults,
                                        CommandArea area,
                                        const char* error_prefix,
                                        std::vector<std::string>& problems,
                                        CreationRecord* record) {
  if (PathExists(file)) {
    try {
      load();
      return;
    } catch (const std::exception& e) {
      const fs::path kept = QuarantineBadFile(file);
      // Set aside by a creation's open: a creation given up puts it back.
      if (!kept.empty() && record != nullptr) record->Moved(file, kept);
      std::string line = file.string() + ": " + e.what();
      line += kept.empty() ? " (could not be moved aside; defaults in use)"
                           : " (kept as " + kept.filename().string() + "; defaults in use)";
      LogLine(kLogWarning) << "[ProjectController] cannot read " << line;
      problems.push_back(std::move(line));
    }
  }
  try {
    const bool missing = record != nullptr && Missing(file);
    save_defaults();
    if (missing) record->Wrote(file);
  } catch (const std::exception& e) {
    LogLine(kLogError) << "Error writing default config: " << e.what();
    // Said where the user is, not in the log alone (a full disk): the open goes on with the
    // defaults, and they are written again each second as a failed save is, until one goes
    // through.
    std::string message = error_prefix + std::string(e.what());
    save_retries_[static_cast<std::size_t>(area)].Failed(message,
                                                         static_cast<double>(Now()) * 1e-9);
    ReportCommandFailure(area, file.string(), std::move(message), /*log=*/false);
    problems.push_back(file.string() + ": not written: " + e.what() +
                       " (defaults in use; written again once it can be)");
  }
}

void ProjectController::RefuseOpen(const fs::path& folder, const std::string& reason) {
  std::string line = "Cannot open project " + folder.string() + ": " + reason;
  // What the refused open set aside or could not read in that folder before it stopped (a
  // damaged config.json kept as .bad): said with the reason, as a later open shows nothing.
  if (!refused_problems_.empty()) {
    line += " (before the refusal: ";
    for (std::size_t i = 0; i < refused_problems_.size(); ++i) {
      if (i > 0) line += "; ";
      line += refused_problems_[i];
    }
    line += ")";
    refused_problems_.clear();
  }
  ReportCommandFailure(CommandArea::kProjects, folder.string(), line);
  // With no project open at all the user must hear of it at the start: the open problems then
  // say so and offer a new project elsewhere.
  if (ProjectPath().empty()) {
    open_problems_.store(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{line}));
  }
}

ProjectController::OpenEnd ProjectController::MakeProjectLayout(
    const fs::path& folder,
    const fs::path& written,
    CreationOpen* creation,
    const std::shared_ptr<OpenSteps>& steps,
    const std::function<bool()>& withdrawn) {
  // Made aside, as the folder is looked at: a share that stops answering between the look and
  // the making holds that thread, not this one.
  auto error = std::make_shared<std::error_code>();
  const MakeFolders make = make_folders_;
  const Waited waited = RunWithin(
      "the open of " + folder.string() + ": its folders",
      [error, make, folder, steps] {
        for (const char* name : {"actors", "takes", "animations", "rigs"}) {
          steps->Next();
          *error =
              steps->record ? steps->record->MakeFolder(make, folder / name) : make(folder / name);
          if (*error) return;
        }
      },
      DiscardLate(steps),
      folder_answer_wait_,
      busy_wait_ceiling_,
      withdrawn,
      steps,
      [this] { MarkProgress(); });
  // Given up, the making removes what the creation made once it returns.
  if (creation != nullptr && waited != Waited::kDone) creation->left_to_late = true;
  if (withdrawn()) return OpenEnd::kWithdrawn;
  if (waited != Waited::kDone) {
    if (creation != nullptr) creation->not_answered = true;
    RefuseOpen(written, "the folder did not answer");
    return OpenEnd::kRefused;
  }
  if (*error) {
    RefuseOpen(written, error->message());
    return OpenEnd::kRefused;
  }
  return OpenEnd::kOpened;
}

void ProjectController::OpenProject(const fs::path& folder, bool must_exist) {
  OpenFolder(folder, must_exist, nullptr);
}

ProjectController::OpenEnd ProjectController::OpenFolder(const fs::path& folder_in,
                                                         bool must_exist,
                                                         CreationOpen* creation) {
  // Refusals name the folder as written; everything else its one name, which the look takes.
  const fs::path written = ProjectFolderName::Written(folder_in);
  refused_problems_.clear();
  // Noted before anything touches it: a creation's clean-up that runs later keeps what is in or
  // above it. A creation noted its folder itself.
  const std::uint64_t number = creation == nullptr ? opened_folders_->Opening(written) : 0;
  std::shared_ptr<OpenSteps> steps = creation != nullptr ? creation->steps : nullptr;
  if (steps == nullptr) {
    steps = std::make_shared<OpenSteps>();
    steps->progress = open_progress_;
  }
  // A plain open given up at the exit is said so here; a creation says it itself.
  const std::function<bool()> withdrawn =
      creation != nullptr ? creation->withdrawn : GiveUpWhen(steps, open_given_up_);
  const auto withdrawn_end = [&] {
    if (creation == nullptr && steps->at_exit.load()) {
      SayGivenUpAtExit(written, /*creation=*/false);
    }
    return OpenEnd::kWithdrawn;
  };
  if (withdrawn()) return withdrawn_end();
  // Every step runs aside within the open's wait, counted from the step's last answer: a folder
  // that does not answer (a network share that hangs) must not hold this thread, which every
  // command and save waits for. A creation the user cancels meanwhile ends the wait. Each step
  // that answers is progress of this thread, which the exit's bounded stop sees.
  const auto run = [&](std::string what,
                       const std::function<void()>& work,
                       AsideWork::Kind kind = AsideWork::Kind::kChange) {
    const Waited waited = RunWithin(
        std::move(what),
        work,
        DiscardLate(steps),
        folder_answer_wait_,
        busy_wait_ceiling_,
        withdrawn,
        steps,
        [this] { MarkProgress(); },
        kind);
    if (creation != nullptr && waited != Waited::kDone) creation->left_to_late = true;
    return waited;
  };
  const auto refuse_unanswered = [&] {
    if (creation != nullptr) creation->not_answered = true;
    RefuseOpen(written, "the folder did not answer");
    return OpenEnd::kRefused;
  };

  auto state = std::make_shared<ProjectFolderState>(ProjectFolderState::kProject);
  const FolderLook look = folder_look_;
  // The look names the folder too: a folder written another way (through a link, with a
  // trailing separator) is the same folder, whose saves under way this open waits for.
  auto name = std::make_shared<ProjectFolderName>(written);
  const Waited looked = run(
      "the look at " + written.string(),
      [state, look, written, name] {
        *state = look(written);
        *name = ProjectFolderName::Of(written);
      },
      // A creation's clean-up runs after it when it is given up: no look then.
      steps->record ? AsideWork::Kind::kChange : AsideWork::Kind::kLook);
  if (withdrawn()) return withdrawn_end();
  if (looked != Waited::kDone) return refuse_unanswered();
  const fs::path folder = name->Path();
  if (number != 0) opened_folders_->Named(number, *name);
  // A folder that must hold a project already (a recent project) is not made again: a project
  // on a drive that is not mounted would become an empty one on the mount point, whether the
  // mount point is left or not.
  if (must_exist) {
    switch (*state) {
      case ProjectFolderState::kGone:
        RefuseOpen(written, "the folder is gone");
        return OpenEnd::kRefused;
      case ProjectFolderState::kNoProject:
        RefuseOpen(written, "the folder holds no project");
        return OpenEnd::kRefused;
      case ProjectFolderState::kProject:
        break;
    }
  }
  if (const OpenEnd made = MakeProjectLayout(folder, written, creation, steps, withdrawn);
      made != OpenEnd::kOpened) {
    return made == OpenEnd::kWithdrawn ? withdrawn_end() : made;
  }

  // The loads build the new project in a controller of their own, aside: one that returns after
  // the open was given up changes nothing here. A refusal must mean the project open before is
  // exactly as it was: otherwise its later saves of cameras.json, config.json and the actor files
  // would go into this folder. Nothing of the new folder is published before it is open: a
  // window or a controller that saw it would act on it (drop what belongs to the kept project's
  // cameras and actors) in a way no putting back undoes.
  const std::shared_ptr<ProjectController> loaded(new ProjectController(*this, LoadsAside{}));
  std::vector<std::string> problems =
      creation != nullptr ? creation->problems : std::vector<std::string>();
  // The folder's identity as the loads leave it, looked at aside with them: a take begins only
  // in this very folder.
  auto identity = std::make_shared<std::optional<FolderIdentity>>();
  Waited loads = Waited::kDone;
  try {
    loads = run("the open of " + folder.string() + ": its loads",
                [loaded,
                 folder,
                 steps,
                 problems,
                 identity,
                 // The folder opened again while saves into it run aside: they land before the
                 // loads read it, and no temporary of theirs is taken for a leftover, nor of
                 // one posted since.
                 writes_landed = saves_.WaitForFolder(folder.string()),
                 under_way = saves_.WorkAt()] {
                  // Each save that answers meanwhile is progress of the open.
                  steps->WaitForSaves(writes_landed);
                  // Its own config folder: the project thread keeps the open project's.
                  const ThreadConfigDir own_config_folder;
                  loaded->SwitchToProject(folder, *steps, problems, under_way);
                  *identity = IdentityOf(folder);
                });
  } catch (...) {
    // Refused part-way: what it met before it stopped is said with the refusal (RefuseOpen).
    refused_problems_ = std::move(loaded->problems_met_);
    throw;
  }
  // A creation the user cancelled, or an open given up (at the exit, for another project or at
  // the start's bound), while the folder was loaded is not opened.
  if (withdrawn()) return withdrawn_end();
  if (loads != Waited::kDone) return refuse_unanswered();

  // Everything the open built is handed over at once, just before the path that tells the
  // windows another project is open.
  HoldSnapshots();
  RestoreOpenState(loaded->KeepOpenState());
  SetConfigDir(folder);
  last_added_id_ = loaded->last_added_id_;
  added_serial_ = loaded->added_serial_;
  failure_serial_ = loaded->failure_serial_;
  // A rig import of the project left has nothing to say in this one.
  import_error_waiting_.clear();
  PublishSnapshots();
  PublishProjectPath(folder, *identity);
  opened_folders_->Opened(*name);

  const std::string folder_utf8 = folder.string();
  UpdateUserSettings([&](UserSettings& s) {
    s.last_project = folder_utf8;
    auto& recent = s.recent_projects;
    recent.erase(std::remove(recent.begin(), recent.end(), folder_utf8), recent.end());
    recent.insert(recent.begin(), folder_utf8);
    if (recent.size() > UserSettings::kMaxRecentProjects) {
      recent.resize(UserSettings::kMaxRecentProjects);
    }
  });
  LogLine(kLogInfo) << "[ProjectController] project " << folder_utf8;
  return OpenEnd::kOpened;
}

ProjectController::OpenState ProjectController::KeepOpenState() const {
  OpenState state;
  state.config_dir = ConfigDir();
  state.app_config = app_config_.load();
  state.cameras = cameras_.load();
  state.actor_profiles = actor_profiles_.load();
  state.takes = takes_.load();
  state.animations = animations_.load();
  state.compositions = compositions_.load();
  state.props = props_.load();
  state.characters = characters_.load();
  state.character_views = character_views_.load();
  state.open_problems = open_problems_.load();
  state.command_failure = command_failure_.load();
  for (std::size_t i = 0; i < area_failures_.size(); ++i) {
    state.area_failures[i] = area_failures_[i].load();
  }
  state.save_retries = save_retries_;
  state.failing_compositions = failing_compositions_;
  state.logged_rig_problems = logged_rig_problems_;
  state.warned_file_names = warned_file_names_;
  state.take_cache = take_cache_;
  state.take_results_cache = take_results_cache_;
  state.animation_results_cache = animation_results_cache_;
  state.last_scan_time = last_scan_time_;
  state.rescans_paused_until = rescans_paused_until_;
  return state;
}

void ProjectController::RestoreOpenState(OpenState state) {
  SetConfigDir(state.config_dir);
  app_config_.store(std::move(state.app_config));
  cameras_.store(std::move(state.cameras));
  actor_profiles_.store(std::move(state.actor_profiles));
  takes_.store(std::move(state.takes));
  animations_.store(std::move(state.animations));
  compositions_.store(std::move(state.compositions));
  props_.store(std::move(state.props));
  characters_.store(std::move(state.characters));
  character_views_.store(std::move(state.character_views));
  open_problems_.store(std::move(state.open_problems));
  command_failure_.store(std::move(state.command_failure));
  for (std::size_t i = 0; i < area_failures_.size(); ++i) {
    area_failures_[i].store(std::move(state.area_failures[i]));
  }
  save_retries_ = std::move(state.save_retries);
  failing_compositions_ = std::move(state.failing_compositions);
  logged_rig_problems_ = std::move(state.logged_rig_problems);
  warned_file_names_ = std::move(state.warned_file_names);
  take_cache_ = std::move(state.take_cache);
  take_results_cache_ = std::move(state.take_results_cache);
  animation_results_cache_ = std::move(state.animation_results_cache);
  last_scan_time_ = state.last_scan_time;
  rescans_paused_until_ = state.rescans_paused_until;
}

ProjectController::ProjectController(const ProjectController& from, LoadsAside)
    : clock_(from.clock_),
      project_path_(from.project_path_.load()),
      user_settings_(from.user_settings_.load()),
      builtin_rig_file_(from.builtin_rig_file_) {
  RestoreOpenState(from.KeepOpenState());
  last_added_id_ = from.last_added_id_;
  added_serial_ = from.added_serial_;
  failure_serial_ = from.failure_serial_;
}

void ProjectController::SwitchToProject(
    const fs::path& folder,
    OpenSteps& steps,
    std::vector<std::string> problems_before,
    const std::function<bool(const std::string& file)>& under_way) {
  CreationRecord* const record = steps.record.get();
  // The settings' updates below write config.json again: what a creation wrote is what stands
  // after them.
  const auto wrote_settings_again = [&] {
    if (record != nullptr) record->WroteAgain(folder / "config.json");
  };
  // What could not be saved belonged to the project left behind: it is not tried again.
  failing_compositions_.clear();
  WithdrawCommandFailure(CommandArea::kProjects);
  WithdrawCommandFailure(CommandArea::kDropped);
  WithdrawCommandFailure(CommandArea::kCameras);
  WithdrawCommandFailure(CommandArea::kProjectConfig);
  save_retries_[static_cast<std::size_t>(CommandArea::kCameras)].Forget();
  save_retries_[static_cast<std::size_t>(CommandArea::kProjectConfig)].Forget();

  // A copy or a save cut short by the end of an earlier process left its temporary: no listing
  // shows it, and nothing else would ever remove it.
  steps.Next();
  RemoveLeftoverCopies(folder, under_way);

  // A rig of the one-rig layout moves into rigs/. An existing rigs/rig.fbx is never replaced.
  // What a creation's open moves, a creation given up puts back (CreationRecord).
  steps.Next();
  bool legacy_rig_moved = false;
  {
    const fs::path legacy = folder / "rig.fbx";
    std::error_code ec;
    const fs::file_status status = fs::status(legacy, ec);
    if (!ec && fs::is_regular_file(status)) {
      const fs::path target = folder / "rigs" / "rig.fbx";
      if (!PathExists(target)) {
        fs::rename(legacy, target, ec);
        if (!ec && record != nullptr) record->Moved(legacy, target);
      }
      legacy_rig_moved = true;
    }
  }

  // Exports of older versions were written into animations/ as "<take>_offline.fbx"; they move
  // to exports/ unless a results folder of that name shows the file is an imported animation.
  steps.Next();
  {
    const fs::path derived = folder / "derived";
    const fs::path exports = folder / "exports";
    std::vector<fs::path> selected;
    for (const fs::directory_entry& entry : ListFolder(folder / "animations")) {
      std::error_code ec;
      if (!entry.is_regular_file(ec) || ec) continue;
      const fs::path& path = entry.path();
      if (path.extension() != ".fbx") continue;
      const std::string stem = path.stem().string();
      static constexpr std::string_view kSuffix = "_offline";
      if (stem.size() < 8 || !std::string_view(stem).ends_with(kSuffix)) continue;
      if (IsDirectory(derived / stem)) continue;
      selected.push_back(path);
    }
    if (!selected.empty()) {
      const auto make = [](const fs::path& made) {
        std::error_code ignored;
        fs::create_directories(made, ignored);
        return ignored;
      };
      if (record != nullptr) {
        record->MakeFolder(make, exports);
      } else {
        make(exports);
      }
      for (const fs::path& source : selected) {
        const fs::path target = exports / source.filename();
        if (PathExists(target)) continue;
        std::error_code ec;
        fs::rename(source, target, ec);
        if (ec) {
          LogLine(kLogWarning) << "Cannot move the export " << source.string() << ": "
                               << ec.message();
        } else if (record != nullptr) {
          record->Moved(source, target);
        }
      }
    }
  }

  // This thread's own config folder (ThreadConfigDir): the project thread keeps the open one's.
  SetConfigDir(folder);
  // Kept in the member while the open goes: a refusal part-way says them (OpenFolder).
  std::vector<std::string>& problems = problems_met_;
  problems = std::move(problems_before);

  steps.Next();
  LoadProjectFile(
      folder / "config.json",
      [&] { app_config_.store(LoadAppConfig()); },
      [&] {
        auto defaults = std::make_shared<const AppConfig>();
        app_config_.store(defaults);
        SaveAppConfig(*defaults);
      },
      CommandArea::kProjectConfig,
      "Error saving app config: ",
      problems,
      record);
  steps.Next();
  LoadProjectFile(
      folder / "cameras.json",
      [&] { cameras_.store(LoadCameraConfigs()); },
      [&] {
        auto defaults = std::make_shared<const CameraConfig>();
        cameras_.store(defaults);
        SaveCameraConfigs(*defaults);
      },
      CommandArea::kCameras,
      "Error saving camera config: ",
      problems,
      record);

  steps.Next();
  try {
    actor_profiles_.store(std::make_shared<const ActorProfiles>(LoadActorProfiles(&problems)));
  } catch (const std::exception& e) {
    // The actors folder itself cannot be listed: no profiles, and the user is told.
    std::string line = (folder / "actors").string() + ": " + e.what();
    LogLine(kLogWarning) << "[ProjectController] cannot read " << line;
    problems.push_back(std::move(line));
    actor_profiles_.store(std::make_shared<const ActorProfiles>());
  }

  steps.Next();
  if (legacy_rig_moved) {
    // The snapshot is held while its settings are read: another writer may replace it.
    const std::shared_ptr<const AppConfig> config = app_config_.load();
    const UiConfig& ui = config->ui_config;
    if (ui.rig.empty() && ui.character.empty()) {
      UpdateAppConfig([](AppConfig& c) { c.ui_config.rig = "rig"; });
      wrote_settings_again();
    }
  }

  // The character files made for rigs without one are a creation's too.
  steps.Next();
  const fs::path characters = folder / "characters";
  const bool characters_missing = record != nullptr && Missing(characters);
  // A folder that stood but could not be listed tells nothing of what was in it: none of its
  // files is then taken for the creation's.
  std::optional<std::vector<fs::path>> characters_before;
  if (record != nullptr) {
    std::error_code listing;
    std::vector<fs::path> before;
    for (const fs::directory_entry& entry : ListFolder(characters, &listing)) {
      before.push_back(entry.path());
    }
    if (characters_missing || !listing) characters_before = std::move(before);
  }
  AdoptRigs(folder, &problems);
  wrote_settings_again();
  if (record != nullptr) record->MadeIn(characters, characters_missing, characters_before);
  steps.Next();
  LoadCharacters(folder, std::string(), std::string());

  steps.Next();
  if (app_config_.load()->ui_config.capture_actors.empty()) {
    const std::shared_ptr<const ActorProfiles> profiles = actor_profiles_.load();
    if (profiles->size() == 1) AddCaptureActor(profiles->front()->id);
  }
  wrote_settings_again();

  open_problems_.store(std::make_shared<const std::vector<std::string>>(problems));

  take_cache_.clear();
  // The pace of the rescans is the new folder's own.
  rescans_paused_until_ = 0;
  // Each take and clip read is a step that answered: a long open of a slow share is not cut by
  // the ceiling of a wait that only a busy thread renews.
  const auto read_one = [&steps] { steps.Next(); };
  steps.Next();
  ScanTakes(folder, [&steps](std::size_t read, std::size_t whole) {
    steps.Next();
    if (steps.progress != nullptr) steps.progress->SetTakes(read, whole);
  });
  steps.Next();
  ScanAnimations(folder, read_one);
  steps.Next();
  ScanProps(folder);
  steps.Next();
  ScanCompositions(folder);
  steps.Next();
  problems_met_.clear();
}

void ProjectController::HoldSnapshots() {
  app_config_.Hold();
  cameras_.Hold();
  actor_profiles_.Hold();
  takes_.Hold();
  animations_.Hold();
  compositions_.Hold();
  props_.Hold();
  characters_.Hold();
  character_views_.Hold();
  open_problems_.Hold();
  command_failure_.Hold();
  for (HeldSnapshot<CommandFailure>& failure : area_failures_) failure.Hold();
}

void ProjectController::PublishSnapshots() {
  app_config_.Publish();
  cameras_.Publish();
  actor_profiles_.Publish();
  takes_.Publish();
  animations_.Publish();
  compositions_.Publish();
  props_.Publish();
  characters_.Publish();
  character_views_.Publish();
  open_problems_.Publish();
  command_failure_.Publish();
  for (HeldSnapshot<CommandFailure>& failure : area_failures_) failure.Publish();
}

void ProjectController::AnswerOpen(std::uint64_t request,
                                   const std::string& folder_in,
                                   const std::function<void()>& open) {
  // Posted otherwise, nobody waits for it: a failure goes to the tick's guard as any other.
  if (request == 0) {
    open();
    return;
  }
  // The progress the status shows is the request's own, as RequestOpen published it; a request
  // posted since is the one shown, and this one's steps fill none.
  const std::shared_ptr<const OpenRequested> requested = open_requested_.load();
  open_progress_ =
      requested && requested->request->request == request ? requested->request->progress : nullptr;
  struct Forgotten {
    std::shared_ptr<OpenProgress>& progress;
    ~Forgotten() { progress = nullptr; }
  } forgotten{open_progress_};
  std::string folder = folder_in;
  try {
    folder = ProjectFolderName::Written(fs::path(folder_in)).string();
  } catch (const fs::filesystem_error&) {
    // Said by the open itself.
  }
  const std::shared_ptr<const std::string> before = project_path_.load();
  // Only a refusal of this request is its reason: a failure of an earlier one (or none, for a
  // creation the user cancelled) is not.
  const std::shared_ptr<const CommandFailure> failure_before =
      area_failures_[static_cast<std::size_t>(CommandArea::kProjects)].load();
  const auto answer = [&] {
    auto made = std::make_shared<ProjectOpenAnswer>();
    made->request = request;
    made->folder = folder;
    made->opened = project_path_.load() != before;
    const auto failure = area_failures_[static_cast<std::size_t>(CommandArea::kProjects)].load();
    if (!made->opened && failure && failure != failure_before) made->failure = failure->message;
    open_answer_.store(std::move(made));
  };
  try {
    open();
  } catch (const std::exception& e) {
    if (project_path_.load() != before) {
      answer();
      throw;
    }
    // Refused like a folder that cannot be made: said where the user asked, the project open
    // before kept.
    RefuseOpen(fs::path(folder), e.what());
  }
  answer();
}

void ProjectController::CreateProject(const ProjectCreateCommand& command) {
  const fs::path target = ProjectFolderName::Written(fs::path(command.path));
  const fs::path open = ProjectPath();
  if (target == open) {
    OpenProject(target);
    return;
  }
  refused_problems_.clear();
  const std::uint64_t request = command.request;
  // Noted before anything touches the folder, as every open notes its own: the clean-up of an
  // earlier creation keeps what is in or above it. What this creation makes and its open moves
  // is recorded as it goes, for its own clean-up.
  const std::uint64_t since = opened_folders_->Last();
  const std::uint64_t own = opened_folders_->Opening(target);
  auto steps = std::make_shared<OpenSteps>();
  steps->record = std::make_shared<CreationRecord>(target, opened_folders_, since, own);
  steps->progress = open_progress_;
  const auto progressed = [this] { MarkProgress(); };
  const std::function<bool()> withdrawn = GiveUpWhen(
      steps, [this, request] { return request != 0 && withdrawn_request_.load() == request; });
  // How a creation given up ends: cancelled by the user, or given up at the exit (said here: its
  // clean-up says only what it removed or kept).
  const auto ending = [&] {
    if (!steps->at_exit.load()) return CreationRecord::Ending::kCancelled;
    SayGivenUpAtExit(target, /*creation=*/true);
    return CreationRecord::Ending::kGivenUpAtExit;
  };
  // Given up before its look made nothing: only said.
  const auto say_withdrawn = [&] {
    if (ending() == CreationRecord::Ending::kCancelled) {
      LogLine(kLogInfo) << "[ProjectController] the creation of " << target << " was cancelled";
    }
  };
  if (withdrawn()) {
    say_withdrawn();
    return;
  }

  // Looked at as every open looks, before anything reads or makes the folder: a location that
  // stopped answering refuses the creation after the same wait, and a look that answers only
  // later changes nothing (it ends on its own thread), so the creation stays refused. The
  // user's cancel ends the wait at once.
  const FolderLook look = folder_look_;
  const Waited looked = RunWithin(
      "the look at " + target.string(),
      [look, target, opened = opened_folders_, own] {
        look(target);
        opened->Named(own, ProjectFolderName::Of(target));
      },
      LateWork(),
      folder_answer_wait_,
      busy_wait_ceiling_,
      withdrawn,
      steps,
      progressed,
      AsideWork::Kind::kLook);
  if (withdrawn()) {
    say_withdrawn();
    return;
  }
  if (looked != Waited::kDone) {
    RefuseOpen(target, "the folder did not answer");
    return;
  }
  // The project the user saw when asking: another may have opened since.
  const fs::path source =
      command.copy_from.empty() ? open : fs::path(command.copy_from).lexically_normal();

  // The making and the copies run aside within the open's wait: the share may stop answering
  // right after the look. One given up (cancelled, or not answered in time) runs no step after
  // the one held and removes what it made once that returns, on that thread; nothing of it is
  // opened.
  struct Prepared {
    bool is_new = false;                // config.json and cameras.json were missing
    std::string layout_error;           // why a layout folder could not be made
    std::vector<std::string> problems;  // the copies that failed
  };
  auto prepared = std::make_shared<Prepared>();
  const MakeFolders make = make_folders_;
  const bool copy_cameras = command.copy_cameras;
  const bool copy_actors = command.copy_actors;
  // The copies read what the saves into the source posted before have written.
  const auto prepare = [prepared,
                        steps,
                        make,
                        target,
                        source,
                        copy_cameras,
                        copy_actors,
                        source_saved = saves_.WaitForFolder(source.string())] {
    CreationRecord& record = *steps->record;
    steps->At(target);
    prepared->is_new = !PathExists(target / "config.json") && !PathExists(target / "cameras.json");
    if (!prepared->is_new || (!copy_cameras && !copy_actors)) return;
    // Copies go into a folder that could be made: one that cannot is refused with its own
    // reason before anything is copied, so no copy failure stands before it.
    for (const char* name : {"actors", "takes", "animations", "rigs"}) {
      steps->Next();
      if (const std::error_code ec = record.MakeFolder(make, target / name)) {
        prepared->layout_error = ec.message();
        return;
      }
    }
    // A copy reads the source: while it is under way, a refusal names that folder. Each save
    // into the source that answers while the copies wait for them is progress of the creation.
    bool saved = false;
    const auto copy = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      steps->Next();
      steps->At(source);
      if (!std::exchange(saved, true)) steps->WaitForSaves(source_saved);
      CopyFileWhole(from, to, ec);
      steps->At(target);
      if (!ec) record.Wrote(to);
    };
    if (copy_cameras) {
      std::error_code ec;
      if (source.empty()) {
        // No project is open: there is nothing to copy (and no relative path may stand in).
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
      } else {
        copy(source / "cameras.json", target / "cameras.json", ec);
      }
      if (ec) {
        LogLine(kLogWarning) << "[ProjectController] cameras not copied: " << ec.message();
        prepared->problems.push_back((source / "cameras.json").string() +
                                     ": not copied: " + ec.message());
      }
    }
    if (copy_actors && !source.empty()) {
      steps->Next();
      steps->At(source);
      if (!std::exchange(saved, true)) steps->WaitForSaves(source_saved);
      const std::vector<fs::directory_entry> actors = ListFolder(source / "actors");
      steps->At(target);
      for (const fs::directory_entry& entry : actors) {
        if (entry.path().extension() != ".json") continue;
        std::error_code ec;
        copy(entry.path(), target / "actors" / entry.path().filename(), ec);
        if (ec) {
          LogLine(kLogWarning) << "[ProjectController] actor not copied: " << entry.path().string();
          prepared->problems.push_back(entry.path().string() + ": not copied: " + ec.message());
        }
      }
    }
  };
  const Waited made = RunWithin("the creation of " + target.string() + ": its folders and copies",
                                prepare,
                                DiscardLate(steps),
                                folder_answer_wait_,
                                busy_wait_ceiling_,
                                withdrawn,
                                steps,
                                progressed);
  if (made != Waited::kDone) {
    if (made == Waited::kTimedOut) RefuseOpen(target, NotAnswered(target, steps->At()));
    // The step held removes what was made once it returns (DiscardLate).
    if (made == Waited::kGivenUp) ending();
    return;
  }
  if (withdrawn()) {
    DiscardCreationApart(steps->record, ending());
    return;
  }
  if (!prepared->layout_error.empty()) {
    RefuseOpen(target, prepared->layout_error);
    return;
  }

  std::optional<std::vector<CaptureActor>> carried;
  if (prepared->is_new && command.copy_actors) {
    if (source == open) {
      // The published list: the one the user saw, also when its save failed.
      carried = app_config_.load()->ui_config.capture_actors;
    } else {
      try {
        nlohmann::json document = ReadJsonFile((source / "config.json").string());
        MigrateAppConfig(document);
        carried = AppConfigFromJson(document).ui_config.capture_actors;
      } catch (const std::exception& e) {
        LogLine(kLogWarning) << "[ProjectController] capture actors not copied: " << e.what();
        carried.emplace();
      }
    }
    for (CaptureActor& actor : *carried) {
      if (!IsBuiltinCharacterId(actor.character)) actor.character.clear();
    }
  }
  CreationOpen creation;
  creation.withdrawn = withdrawn;
  creation.problems = prepared->problems;
  creation.steps = steps;
  OpenEnd end = OpenEnd::kRefused;
  try {
    end = OpenFolder(target, /*must_exist=*/false, &creation);
  } catch (...) {
    // Refused part-way (a failure after the folder became the open project, saving the user
    // settings, leaves it open): the new folder is left without what this creation wrote, so
    // that it is new still and asking again copies again.
    if (ProjectPath() != target) steps->record->RemoveWrittenFiles();
    throw;
  }
  // Cancelled, or its folder stopped answering part-way: nothing of it stays. A wait given up
  // while a step was held leaves that to the step (DiscardLate).
  if (end == OpenEnd::kWithdrawn || (end == OpenEnd::kRefused && creation.not_answered)) {
    const CreationRecord::Ending how =
        end == OpenEnd::kWithdrawn ? ending() : CreationRecord::Ending::kRefused;
    if (!creation.left_to_late) DiscardCreationApart(steps->record, how);
    return;
  }
  if (carried && !carried->empty() && ProjectPath() == target) {
    UpdateAppConfig([&](AppConfig& c) { c.ui_config.capture_actors = *carried; });
  }
}

}  // namespace quorvel
