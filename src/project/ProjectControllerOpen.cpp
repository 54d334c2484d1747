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
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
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

}  // namespace

void ProjectController::LoadProjectFile(const fs::path& file,
                                        const std::function<void()>& load,
                                        const std::function<void()>& save_defaults,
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
  }
}

void ProjectController::RefuseOpen(const fs::path& folder, const std::string& reason) {
  const std::string line = "Cannot open project " + folder.string() + ": " + reason;
  ReportCommandFailure(CommandArea::kProjects, folder.string(), line);
  // With no project open at all the user must hear of it at the start: the open problems then
  // say so and offer a new project elsewhere.
  if (ProjectPath().empty()) {
    open_problems_.store(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{line}));
  }
}

bool ProjectController::MakeProjectLayout(const fs::path& folder) {
  for (const char* name : {"actors", "takes", "animations", "rigs"}) {
    std::error_code ec;
    fs::create_directories(folder / name, ec);
    if (ec) {
      RefuseOpen(folder, ec.message());
      return false;
    }
  }
  return true;
}

void ProjectController::OpenProject(const fs::path& folder_in, bool must_exist) {
  const fs::path folder = fs::absolute(folder_in).lexically_normal();

  // Looked at on a thread of its own: a folder that does not answer (a network share that
  // hangs) must not hold this thread, which every command and save waits for.
  const std::optional<ProjectFolderState> state =
      LookAtProjectFolderWithin(folder_look_, folder, folder_answer_wait_);
  if (!state) {
    RefuseOpen(folder, "the folder did not answer");
    return;
  }
  // A folder that must hold a project already (a recent project) is not made again: a project
  // on a drive that is not mounted would become an empty one on the mount point, whether the
  // mount point is left or not.
  if (must_exist) {
    switch (*state) {
      case ProjectFolderState::kGone:
        RefuseOpen(folder, "the folder is gone");
        return;
      case ProjectFolderState::kNoProject:
        RefuseOpen(folder, "the folder holds no project");
        return;
      case ProjectFolderState::kProject:
        break;
    }
  }
  if (!MakeProjectLayout(folder)) return;
  // A refusal must mean the project open before is exactly as it was: otherwise its later saves
  // of cameras.json, config.json and the actor files would go into this folder. Nothing of the
  // new folder is published before it is open: a window or a controller that saw it would act on
  // it (drop what belongs to the kept project's cameras and actors) in a way no putting back
  // undoes.
  OpenState kept = KeepOpenState();
  HoldSnapshots();
  try {
    SwitchToProject(folder);
  } catch (...) {
    RestoreOpenState(std::move(kept));
    PublishSnapshots();
    throw;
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

void ProjectController::SwitchToProject(const fs::path& folder) {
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
  std::vector<std::string> problems;

  LoadProjectFile(
      folder / "config.json",
      [&] { app_config_.store(LoadAppConfig()); },
      [&] {
        auto defaults = std::make_shared<const AppConfig>();
        app_config_.store(defaults);
        SaveAppConfig(*defaults);
      },
      problems);
  LoadProjectFile(
      folder / "cameras.json",
      [&] { cameras_.store(LoadCameraConfigs()); },
      [&] {
        auto defaults = std::make_shared<const CameraConfig>();
        cameras_.store(defaults);
        SaveCameraConfigs(*defaults);
      },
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

  open_problems_.store(std::make_shared<const std::vector<std::string>>(std::move(problems)));

  take_cache_.clear();
  ScanTakes(folder);
  ScanAnimations(folder);
  ScanProps(folder);
  ScanCompositions(folder);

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
  // Looked at as every open looks, before anything reads or makes the folder: a location that
  // stopped answering refuses the creation after the same wait, and a look that answers only
  // later changes nothing (it ends on its own thread), so the creation stays refused.
  if (!LookAtProjectFolderWithin(folder_look_, target, folder_answer_wait_)) {
    RefuseOpen(target, "the folder did not answer");
    return;
  }
  // The user cancelled it while the look waited: nothing is made.
  if (command.request != 0 && withdrawn_request_.load() == command.request) {
    LogLine(kLogInfo) << "[ProjectController] the creation of " << target << " was cancelled";
    return;
  }
  // The project the user saw when asking: another may have opened since.
  const fs::path source =
      command.copy_from.empty() ? open : fs::path(command.copy_from).lexically_normal();
  const bool is_new = !Exists(target / "config.json") && !Exists(target / "cameras.json");
  // Copies go into a folder that could be made: one that cannot is refused with its own reason
  // before anything is copied, so no copy failure stands before it.
  if (is_new && (command.copy_cameras || command.copy_actors) && !MakeProjectLayout(target)) {
    return;
  }
  std::optional<std::vector<CaptureActor>> carried;
  // What this creation writes into a new folder: config.json and cameras.json, missing before
  // (copied, or written as defaults by the open), and the copied actor files.
  std::vector<fs::path> written;
  if (is_new) written = {target / "config.json", target / "cameras.json"};
  if (is_new && command.copy_cameras) {
    std::error_code ec;
    if (source.empty()) {
      // No project is open: there is nothing to copy (and no relative path may stand in).
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
      CopyFileWhole(source / "cameras.json", target / "cameras.json", ec);
    }
    if (ec) LogLine(kLogWarning) << "[ProjectController] cameras not copied: " << ec.message();
  }
  if (is_new && command.copy_actors) {
    if (!source.empty()) {
      for (const fs::directory_entry& entry : ListFolder(source / "actors")) {
        if (entry.path().extension() != ".json") continue;
        std::error_code ec;
        const fs::path copy = target / "actors" / entry.path().filename();
        CopyFileWhole(entry.path(), copy, ec);
        if (ec) {
          LogLine(kLogWarning) << "[ProjectController] actor not copied: " << entry.path().string();
        } else {
          written.push_back(copy);
        }
      }
    }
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
  try {
    OpenProject(target);
  } catch (...) {
    // Refused part-way (a failure after the folder became the open project, saving the user
    // settings, leaves it open): the new folder is left without what this creation wrote, so
    // that it is new still and asking again copies again.
    if (ProjectPath() != target) {
      for (const fs::path& file : written) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    }
    throw;
  }
  if (carried && !carried->empty() && ProjectPath() == target) {
    UpdateAppConfig([&](AppConfig& c) { c.ui_config.capture_actors = *carried; });
  }
}

}  // namespace quorvel
