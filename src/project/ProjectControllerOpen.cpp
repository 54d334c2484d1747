// Opening and creating a project: the look at the folder, its layout and the files of older
// layouts, the load of config.json, cameras.json and the actor profiles, the snapshots an open
// holds back and publishes together, and the answer to the request that asked for it.
#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "project/LeftoverCopies.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderState.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// Whether something of that name exists; a status that cannot be read counts as missing.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// The entries of a folder in listing order; none when it cannot be listed.
std::vector<fs::directory_entry> ListFolder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  return entries;
}

// Whether nothing of that name exists: false also when its status cannot be read, so that no
// folder that is there is taken for one a creation made.
bool Missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// A creation withdrawn while its open loaded the folder: the open is not published.
struct OpenWithdrawn {};

// How long a wait for the folder sleeps between two looks at the user's cancel.
constexpr std::chrono::milliseconds kWithdrawalPoll{20};

enum class Waited { kDone, kTimedOut, kGivenUp };

// Runs `work` on a thread of its own and waits at most `limit` for it, giving up at once when
// `give_up` (if any) says so. When the wait ends before the work, `late` (if any) runs on that
// thread once the work returns, told how the wait ended: a call held by the file system cannot
// be ended, only left. What the work throws passes to the caller when it was waited for. When
// no thread can be made, it runs on the calling thread. The work and `late` must hold only what
// they own (copies): they may outlive the controller.
using LateWork = std::function<void(Waited)>;

Waited RunWithin(const std::function<void()>& work,
                 const LateWork& late,
                 std::chrono::milliseconds limit,
                 const std::function<bool()>& give_up) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;                 // under `mutex`
    Waited abandoned = Waited::kDone;  // how the wait ended before the work; under `mutex`
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  std::thread worker;
  try {
    worker = std::thread([state, work, late] {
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
    });
  } catch (const std::system_error&) {
    work();
    return Waited::kDone;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Waited waited = Waited::kDone;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->done) {
      if (give_up && give_up()) {
        waited = Waited::kGivenUp;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        waited = Waited::kTimedOut;
        break;
      }
      state->changed.wait_for(
          lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWithdrawalPoll));
    }
    if (!state->done) state->abandoned = waited;
  }
  if (waited != Waited::kDone) {
    worker.detach();
    return waited;
  }
  worker.join();
  if (state->error) std::rethrow_exception(state->error);
  return Waited::kDone;
}

// What a creation made of its folder, so that one given up removes that and nothing that was
// there: everything, when the folder was missing (from the topmost folder that was); else the
// entries of the folder that were not there, and the files written into folders that were.
// Thread safety: the making thread fills it before its work ends; after that, only the one
// thread that removes (the project thread, or the making thread when it was given up) reads it.
struct CreationMade {
  fs::path target;
  bool known = false;         // the folder was looked at: what follows says what was there
  fs::path made_root;         // the topmost folder that was missing; empty: the folder was there
  std::set<fs::path> before;  // the folder's entries before, when it was there
  std::vector<fs::path> written;  // files this creation wrote that were not there
  // The outcome of the making: whether config.json and cameras.json were missing, why a
  // layout folder could not be made, and the copies that failed.
  bool is_new = false;
  std::string layout_error;
  std::vector<std::string> problems;
};

// Removes what the creation made and logs one line saying so; a cancelled creation that had
// made nothing logs the plain cancel line, a refused one nothing.
void DiscardCreation(const CreationMade& made, bool cancelled) {
  const char* const why = cancelled ? "was cancelled" : "was refused";
  bool removed = false;
  std::error_code failed;
  const auto remove_all = [&](const fs::path& path) {
    std::error_code ec;
    if (fs::remove_all(path, ec) > 0) removed = true;
    if (ec && !failed) failed = ec;
  };
  if (made.known) {
    if (!made.made_root.empty()) {
      remove_all(made.made_root);
    } else {
      for (const fs::path& file : made.written) {
        std::error_code ec;
        if (fs::remove(file, ec)) removed = true;
      }
      std::vector<fs::path> added;
      for (const fs::directory_entry& entry : ListFolder(made.target)) {
        if (made.before.count(entry.path().filename()) == 0) added.push_back(entry.path());
      }
      for (const fs::path& path : added) remove_all(path);
    }
  }
  if (failed) {
    LogLine(kLogWarning) << "[ProjectController] the creation of " << made.target << " " << why
                         << "; what it made could not all be removed: " << failed.message();
  } else if (removed) {
    LogLine(kLogInfo) << "[ProjectController] the creation of " << made.target << " " << why
                      << "; what it made was removed";
  } else if (cancelled) {
    LogLine(kLogInfo) << "[ProjectController] the creation of " << made.target << " was cancelled";
  }
}

// DiscardCreation on a thread of its own: the folder may not answer yet, and the project thread
// must not wait on it. When no thread can be made, it runs on the calling thread.
void DiscardCreationApart(const std::shared_ptr<const CreationMade>& made, bool cancelled) {
  try {
    std::thread([made, cancelled] { DiscardCreation(*made, cancelled); }).detach();
  } catch (const std::system_error&) {
    DiscardCreation(*made, cancelled);
  }
}

}  // namespace

void ProjectController::LoadProjectFile(const fs::path& file,
                                        const std::function<void()>& load,
                                        const std::function<void()>& save_defaults,
                                        CommandArea area,
                                        const char* error_prefix,
                                        std::vector<std::string>& problems) {
  if (Exists(file)) {
    try {
      load();
      return;
    } catch (const std::exception& e) {
      const fs::path kept = QuarantineBadFile(file);
      std::string line = file.string() + ": " + e.what();
      line += kept.empty() ? " (could not be moved aside; defaults in use)"
                           : " (kept as " + kept.filename().string() + "; defaults in use)";
      LogLine(kLogWarning) << "[ProjectController] cannot read " << line;
      problems.push_back(std::move(line));
    }
  }
  try {
    save_defaults();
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

ProjectController::OpenEnd ProjectController::MakeProjectLayout(const fs::path& folder,
                                                                CreationOpen* creation) {
  // Made on a thread of its own, as the folder is looked at: a share that stops answering
  // between the look and the making holds that thread, not this one.
  auto error = std::make_shared<std::error_code>();
  const MakeFolders make = make_folders_;
  LateWork late;
  if (creation != nullptr && creation->discard_late) {
    late = [discard = creation->discard_late](Waited waited) {
      discard(waited == Waited::kGivenUp);
    };
  }
  const Waited waited = RunWithin(
      [error, make, folder] {
        for (const char* name : {"actors", "takes", "animations", "rigs"}) {
          *error = make(folder / name);
          if (*error) return;
        }
      },
      late,
      folder_answer_wait_,
      creation != nullptr ? creation->withdrawn : std::function<bool()>());
  // Given up, the making removes what the creation made once it returns.
  if (creation != nullptr && waited != Waited::kDone) creation->left_to_late = true;
  if (creation != nullptr && creation->withdrawn()) return OpenEnd::kWithdrawn;
  if (waited != Waited::kDone) {
    if (creation != nullptr) creation->not_answered = true;
    RefuseOpen(folder, "the folder did not answer");
    return OpenEnd::kRefused;
  }
  if (*error) {
    RefuseOpen(folder, error->message());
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
  const fs::path folder = fs::absolute(folder_in).lexically_normal();
  refused_problems_.clear();

  // Looked at on a thread of its own: a folder that does not answer (a network share that
  // hangs) must not hold this thread, which every command and save waits for. A creation the
  // user cancels meanwhile ends the wait.
  auto state = std::make_shared<ProjectFolderState>(ProjectFolderState::kProject);
  const FolderLook look = folder_look_;
  const Waited waited =
      RunWithin([state, look, folder] { *state = look(folder); },
                LateWork(),
                folder_answer_wait_,
                creation != nullptr ? creation->withdrawn : std::function<bool()>());
  if (creation != nullptr && creation->withdrawn()) return OpenEnd::kWithdrawn;
  if (waited != Waited::kDone) {
    if (creation != nullptr) creation->not_answered = true;
    RefuseOpen(folder, "the folder did not answer");
    return OpenEnd::kRefused;
  }
  // A folder that must hold a project already (a recent project) is not made again: a project
  // on a drive that is not mounted would become an empty one on the mount point, whether the
  // mount point is left or not.
  if (must_exist) {
    switch (*state) {
      case ProjectFolderState::kGone:
        RefuseOpen(folder, "the folder is gone");
        return OpenEnd::kRefused;
      case ProjectFolderState::kNoProject:
        RefuseOpen(folder, "the folder holds no project");
        return OpenEnd::kRefused;
      case ProjectFolderState::kProject:
        break;
    }
  }
  if (const OpenEnd made = MakeProjectLayout(folder, creation); made != OpenEnd::kOpened) {
    return made;
  }
  // A refusal must mean the project open before is exactly as it was: otherwise its later saves
  // of cameras.json, config.json and the actor files would go into this folder. Nothing of the
  // new folder is published before it is open: a window or a controller that saw it would act on
  // it (drop what belongs to the kept project's cameras and actors) in a way no putting back
  // undoes.
  OpenState kept = KeepOpenState();
  HoldSnapshots();
  try {
    SwitchToProject(folder, creation);
  } catch (...) {
    RestoreOpenState(std::move(kept));
    PublishSnapshots();
    // What it met before it stopped is said with the refusal (RefuseOpen).
    refused_problems_ = std::move(problems_met_);
    problems_met_.clear();
    try {
      throw;
    } catch (const OpenWithdrawn&) {
      refused_problems_.clear();
      return OpenEnd::kWithdrawn;
    }
  }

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
}

void ProjectController::SwitchToProject(const fs::path& folder, CreationOpen* creation) {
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
  RemoveLeftoverCopies(folder);

  // A rig of the one-rig layout moves into rigs/. An existing rigs/rig.fbx is never replaced.
  bool legacy_rig_moved = false;
  {
    const fs::path legacy = folder / "rig.fbx";
    std::error_code ec;
    const fs::file_status status = fs::status(legacy, ec);
    if (!ec && fs::is_regular_file(status)) {
      const fs::path target = folder / "rigs" / "rig.fbx";
      if (!Exists(target)) fs::rename(legacy, target, ec);
      legacy_rig_moved = true;
    }
  }

  // Exports of older versions were written into animations/ as "<take>_offline.fbx"; they move
  // to exports/ unless a results folder of that name shows the file is an imported animation.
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
      std::error_code ignored;
      fs::create_directories(exports, ignored);
      for (const fs::path& source : selected) {
        const fs::path target = exports / source.filename();
        if (Exists(target)) continue;
        std::error_code ec;
        fs::rename(source, target, ec);
        if (ec) {
          LogLine(kLogWarning) << "Cannot move the export " << source.string() << ": "
                               << ec.message();
        }
      }
    }
  }

  SetConfigDir(folder);
  // Kept in the member while the open goes: a refusal part-way says them (OpenFolder).
  std::vector<std::string>& problems = problems_met_;
  problems.clear();
  if (creation != nullptr) problems = creation->problems;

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
      problems);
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
      problems);

  try {
    actor_profiles_.store(std::make_shared<const ActorProfiles>(LoadActorProfiles(&problems)));
  } catch (const std::exception& e) {
    // The actors folder itself cannot be listed: no profiles, and the user is told.
    std::string line = (folder / "actors").string() + ": " + e.what();
    LogLine(kLogWarning) << "[ProjectController] cannot read " << line;
    problems.push_back(std::move(line));
    actor_profiles_.store(std::make_shared<const ActorProfiles>());
  }

  if (legacy_rig_moved) {
    // The snapshot is held while its settings are read: another writer may replace it.
    const std::shared_ptr<const AppConfig> config = app_config_.load();
    const UiConfig& ui = config->ui_config;
    if (ui.rig.empty() && ui.character.empty()) {
      UpdateAppConfig([](AppConfig& c) { c.ui_config.rig = "rig"; });
    }
  }

  AdoptRigs(folder, &problems);
  LoadCharacters(folder, nullptr, std::string());

  if (app_config_.load()->ui_config.capture_actors.empty()) {
    const std::shared_ptr<const ActorProfiles> profiles = actor_profiles_.load();
    if (profiles->size() == 1) AddCaptureActor(profiles->front()->id);
  }

  open_problems_.store(std::make_shared<const std::vector<std::string>>(problems));

  take_cache_.clear();
  ScanTakes(folder);
  ScanAnimations(folder);
  ScanProps(folder);
  ScanCompositions(folder);

  // A creation the user cancelled while the folder was loaded is not opened: what the open
  // replaced is put back (OpenFolder).
  if (creation != nullptr && creation->withdrawn()) throw OpenWithdrawn();
  problems_met_.clear();

  // Everything the open built is handed over at once, just before the path that tells the
  // windows another project is open.
  PublishSnapshots();
  project_path_.store(std::make_shared<const std::string>(folder.string()));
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
  std::string folder = folder_in;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(folder_in), ec);
  if (!ec) folder = absolute.lexically_normal().string();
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
  const fs::path target = fs::absolute(fs::path(command.path)).lexically_normal();
  const fs::path open = ProjectPath();
  if (target == open) {
    OpenProject(target);
    return;
  }
  refused_problems_.clear();
  const std::uint64_t request = command.request;
  const std::function<bool()> withdrawn = [this, request] {
    return request != 0 && withdrawn_request_.load() == request;
  };
  // Looked at as every open looks, before anything reads or makes the folder: a location that
  // stopped answering refuses the creation after the same wait, and a look that answers only
  // later changes nothing (it ends on its own thread), so the creation stays refused. The
  // user's cancel ends the wait at once.
  const FolderLook look = folder_look_;
  const Waited looked =
      RunWithin([look, target] { look(target); }, LateWork(), folder_answer_wait_, withdrawn);
  if (withdrawn()) {
    LogLine(kLogInfo) << "[ProjectController] the creation of " << target << " was cancelled";
    return;
  }
  if (looked != Waited::kDone) {
    RefuseOpen(target, "the folder did not answer");
    return;
  }
  // The project the user saw when asking: another may have opened since.
  const fs::path source =
      command.copy_from.empty() ? open : fs::path(command.copy_from).lexically_normal();

  // The making and the copies run on a thread of their own within the open's wait: the share
  // may stop answering right after the look. One given up (cancelled, or not answered in time)
  // removes what it made once it returns, on that thread; nothing of it is opened.
  auto made = std::make_shared<CreationMade>();
  made->target = target;
  const MakeFolders make = make_folders_;
  const bool copy_cameras = command.copy_cameras;
  const bool copy_actors = command.copy_actors;
  const auto prepare = [made, make, target, source, copy_cameras, copy_actors] {
    // What was there, before anything is made.
    for (fs::path folder = target; Missing(folder); folder = folder.parent_path()) {
      made->made_root = folder;
      if (folder == folder.parent_path()) break;
    }
    if (made->made_root.empty()) {
      for (const fs::directory_entry& entry : ListFolder(target)) {
        made->before.insert(entry.path().filename());
      }
    }
    made->known = true;
    made->is_new = !Exists(target / "config.json") && !Exists(target / "cameras.json");
    if (!made->is_new) return;
    // What this creation writes into a new folder: config.json and cameras.json, missing
    // before (copied, or written as defaults by the open), and the copied actor files.
    made->written = {target / "config.json", target / "cameras.json"};
    if (!copy_cameras && !copy_actors) return;
    // Copies go into a folder that could be made: one that cannot is refused with its own
    // reason before anything is copied, so no copy failure stands before it.
    for (const char* name : {"actors", "takes", "animations", "rigs"}) {
      if (const std::error_code ec = make(target / name)) {
        made->layout_error = ec.message();
        return;
      }
    }
    if (copy_cameras) {
      std::error_code ec;
      if (source.empty()) {
        // No project is open: there is nothing to copy (and no relative path may stand in).
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
      } else {
        CopyFileWhole(source / "cameras.json", target / "cameras.json", ec);
      }
      if (ec) {
        LogLine(kLogWarning) << "[ProjectController] cameras not copied: " << ec.message();
        made->problems.push_back((source / "cameras.json").string() +
                                 ": not copied: " + ec.message());
      }
    }
    if (copy_actors && !source.empty()) {
      for (const fs::directory_entry& entry : ListFolder(source / "actors")) {
        if (entry.path().extension() != ".json") continue;
        std::error_code ec;
        const fs::path copy = target / "actors" / entry.path().filename();
        CopyFileWhole(entry.path(), copy, ec);
        if (ec) {
          LogLine(kLogWarning) << "[ProjectController] actor not copied: " << entry.path().string();
          made->problems.push_back(entry.path().string() + ": not copied: " + ec.message());
        } else {
          made->written.push_back(copy);
        }
      }
    }
  };
  // Given up by the wait, the making removes what it made once it returns.
  const LateWork discard_late = [made](Waited waited) {
    DiscardCreation(*made, waited == Waited::kGivenUp);
  };
  const Waited prepared = RunWithin(prepare, discard_late, folder_answer_wait_, withdrawn);
  if (prepared != Waited::kDone) {
    if (prepared == Waited::kTimedOut) RefuseOpen(target, "the folder did not answer");
    return;
  }
  if (withdrawn()) {
    DiscardCreationApart(made, /*cancelled=*/true);
    return;
  }
  if (!made->layout_error.empty()) {
    RefuseOpen(target, made->layout_error);
    return;
  }

  std::optional<std::vector<CaptureActor>> carried;
  if (made->is_new && command.copy_actors) {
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
  creation.problems = made->problems;
  creation.discard_late = [made](bool cancelled) { DiscardCreation(*made, cancelled); };
  OpenEnd end = OpenEnd::kRefused;
  try {
    end = OpenFolder(target, /*must_exist=*/false, &creation);
  } catch (...) {
    // Refused part-way (a failure after the folder became the open project, saving the user
    // settings, leaves it open): the new folder is left without what this creation wrote, so
    // that it is new still and asking again copies again.
    if (ProjectPath() != target) {
      for (const fs::path& file : made->written) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    }
    throw;
  }
  // Cancelled, or its folder stopped answering part-way: nothing of it stays. A wait given up
  // while the layout was made leaves that to the making (discard_late).
  if (end == OpenEnd::kWithdrawn || (end == OpenEnd::kRefused && creation.not_answered)) {
    if (!creation.left_to_late) DiscardCreationApart(made, end == OpenEnd::kWithdrawn);
    return;
  }
  if (carried && !carried->empty() && ProjectPath() == target) {
    UpdateAppConfig([&](AppConfig& c) { c.ui_config.capture_actors = *carried; });
  }
}

}  // namespace quorvel
