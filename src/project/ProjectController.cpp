#include "project/ProjectController.h"

#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "project/CaptureActors.h"
#include "project/RigSearch.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kTickPause{5};

std::int64_t SteadyClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Why a matrix must not become the camera matrix `key`, or empty when it may. Beyond the shape
// that cameras.json must have, a NaN or infinite entry would be saved as null and make the
// whole file unreadable at the next open, so every camera would lose its calibration.
std::string CameraMatrixProblem(const std::string& key, const cv::Mat& m) {
  if (m.type() != CV_64FC1) return key + " must hold one-channel 64-bit floats";
  if (std::string shape = CameraMatrixShapeProblem(key, m); !shape.empty()) return shape;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      if (!std::isfinite(m.at<double>(r, c))) return key + " holds a value that is not finite";
    }
  }
  return std::string();
}

// The first problem of two matrices, or empty.
std::string CameraMatricesProblem(const char* key_a,
                                  const cv::Mat& a,
                                  const char* key_b,
                                  const cv::Mat& b) {
  std::string problem = CameraMatrixProblem(key_a, a);
  return problem.empty() ? CameraMatrixProblem(key_b, b) : problem;
}

// The first camera with that id path, or null.
CameraData* FindCamera(CameraConfig& config, const std::string& id_path) {
  for (CameraData& camera : config.cameras) {
    if (camera.id_path == id_path) return &camera;
  }
  return nullptr;
}

}  // namespace

ProjectController::ProjectController(const fs::path& project_folder,
                                     fs::path builtin_rig_file,
                                     UserSettings settings,
                                     SteadyClock clock)
    : ProjectController(project_folder,
                        std::move(builtin_rig_file),
                        std::move(settings),
                        std::chrono::steady_clock::time_point::max(),
                        std::move(clock)) {}

ProjectController::ProjectController(const fs::path& project_folder,
                                     fs::path builtin_rig_file,
                                     UserSettings settings,
                                     std::chrono::steady_clock::time_point open_by,
                                     SteadyClock clock)
    : clock_(clock ? std::move(clock) : SteadyClock(SteadyClockNanoseconds)),
      project_path_(std::make_shared<const std::string>()),
      opened_folder_(std::make_shared<const OpenedFolder>()),
      user_settings_(std::make_shared<const UserSettings>(std::move(settings))),
      app_config_(std::make_shared<const AppConfig>()),
      cameras_(std::make_shared<const CameraConfig>()),
      actor_profiles_(std::make_shared<const ActorProfiles>()),
      takes_(std::make_shared<const std::vector<TakeInfo>>()),
      animations_(std::make_shared<const std::vector<AnimationFileInfo>>()),
      compositions_(std::make_shared<const CompositionFiles>()),
      props_(std::make_shared<const std::vector<PropFileInfo>>()),
      characters_(std::make_shared<const ProjectCharacters>()),
      character_views_(std::make_shared<const std::vector<ActorRenderView>>()),
      open_problems_(std::make_shared<const std::vector<std::string>>()),
      builtin_rig_file_(std::move(builtin_rig_file)) {
  if (open_by != std::chrono::steady_clock::time_point::max()) {
    open_given_up_ = [open_by] { return std::chrono::steady_clock::now() >= open_by; };
  }
  OpenProject(project_folder);
  open_given_up_ = nullptr;
}

ProjectController::~ProjectController() {
  try {
    Stop();
  } catch (const std::exception& e) {
    // Only a destruction on the controller thread itself gets here.
    LogLine(kLogError) << "[ProjectController] " << e.what();
  }
}

fs::path ProjectController::ProjectPath() const { return fs::path(*project_path_.load()); }

std::string ProjectController::WaitingSavesText() const {
  std::string files;
  for (const std::string& file : WaitingSaves()) {
    if (!files.empty()) files += ", ";
    files += file;
  }
  return files;
}

void ProjectController::Post(ProjectCommand command) {
  Post(std::move(command), shown_project_ ? shown_project_ : project_path_.load());
}

bool ProjectController::ShowPublishedProject() {
  std::shared_ptr<const std::string> published = project_path_.load();
  // Each open publishes its path anew: the same folder opened again is another project too.
  const bool changed = shown_project_ != nullptr && published != shown_project_;
  shown_project_ = std::move(published);
  return changed;
}

void ProjectController::Post(ProjectCommand command, std::shared_ptr<const std::string> project) {
  Post(std::move(command), std::move(project), CommandPoster::kUser);
}

void ProjectController::Post(ProjectCommand command,
                             std::shared_ptr<const std::string> project,
                             CommandPoster poster) {
  PostedProjectCommand posted{std::move(project), std::move(command), poster};
  std::string name = UnhandledCommands::Describe(posted);
  if (ActiveObject::Post(std::move(posted))) unhandled_.Posted(std::move(name), HandledCount());
}

bool ProjectController::StopWithin(std::chrono::milliseconds limit,
                                   std::chrono::steady_clock::time_point since) {
  // The ceiling: an open or creation whose steps keep answering on a slow share renews the wait
  // at each step; two waits after the quit it is given up however it moves.
  if (!ActiveObject::StopWithin(limit, since, since + 2 * limit)) {
    LogLine(kLogError) << "[ProjectController] the project thread did not end within "
                       << std::chrono::duration<double>(limit).count() << " s";
    for (const std::string& name : unhandled_.List(HandledCount())) {
      LogLine(kLogError) << "[ProjectController] not saved: " << name;
    }
    for (const std::string& file : saves_.Unwritten()) {
      LogLine(kLogError) << "[ProjectController] not saved: " << file;
    }
    return false;
  }
  thread_ended_.store(true);
  // The saves the thread left aside, within the same wait from the quit, renewed while they
  // answer and up to the same ceiling: one held by its folder is given up and named (the exit's
  // wait for the work run aside then ends the process).
  if (!saves_.WaitUntilDone(since, limit, 2 * limit)) {
    for (const std::string& file : saves_.Unwritten()) {
      LogLine(kLogError) << "[ProjectController] not saved: " << file;
    }
  }
  // Their outcomes are taken here, within the wait, rather than by the destructor with none.
  saves_.TakeDone();
  looks_.TakeDone();
  return true;
}

std::uint64_t ProjectController::RequestOpen(ProjectCommand command) {
  const std::uint64_t request = ++open_requests_;
  std::string folder;
  bool replaceable = false;
  if (auto* open = std::get_if<ProjectOpenCommand>(&command)) {
    open->request = request;
    folder = open->path;
    replaceable = open->replaceable;
  } else if (auto* create = std::get_if<ProjectCreateCommand>(&command)) {
    create->request = request;
    folder = create->path;
  } else {
    throw std::invalid_argument("not an open or a creation of a project");
  }
  // Named as the controller names the folder it opens, so that the status bar shows the same.
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(folder), ec);
  if (!ec) folder = absolute.lexically_normal().string();
  auto requested = std::make_shared<OpenRequested>();
  requested->request =
      std::make_shared<const ProjectOpenRequest>(ProjectOpenRequest{request, folder, replaceable});
  requested->published = project_path_.load();
  // The user chose another project while the start-up's open of the last one goes on: that one
  // gives way at once rather than hold this one behind it.
  const std::shared_ptr<const ProjectOpenRequest> replaced = open_under_way();
  PostedProjectCommand posted{requested->published, std::move(command)};
  std::string name = UnhandledCommands::Describe(posted);
  if (!ActiveObject::Post(std::move(posted))) return 0;
  if (replaced && replaced->replaceable) {
    WithdrawRequest(replaced->request);
    LogLine(kLogInfo) << "[ProjectController] the open of " << fs::path(replaced->folder)
                      << " was given up for " << fs::path(folder);
  }
  request_postings_[request] = unhandled_.Posted(std::move(name), HandledCount());
  open_requested_.store(std::move(requested));
  return request;
}

void ProjectController::WithdrawRequest(std::uint64_t request) {
  withdrawn_request_.store(request);
  // Cancelled, it makes nothing: an exit that gives the thread up does not name it as unsaved.
  if (const auto found = request_postings_.find(request); found != request_postings_.end()) {
    unhandled_.Withdraw(found->second);
  }
}

std::shared_ptr<const ProjectOpenRequest> ProjectController::open_under_way() const {
  const std::shared_ptr<const OpenRequested> requested = open_requested_.load();
  if (!requested) return nullptr;
  const std::shared_ptr<const ProjectOpenAnswer> answer = open_answer_.load();
  if (answer && answer->request >= requested->request->request) return nullptr;
  // Published as the open project: it went through, and the windows show it already.
  if (project_path_.load() != requested->published) return nullptr;
  return requested->request;
}

std::optional<bool> ProjectController::OpenOutcome(std::uint64_t request) const {
  if (request == 0) return false;
  const std::shared_ptr<const ProjectOpenAnswer> answer = open_answer_.load();
  if (answer && answer->request == request) return answer->opened;
  if (answer && answer->request > request) return false;
  const std::shared_ptr<const OpenRequested> requested = open_requested_.load();
  if (requested && requested->request->request == request &&
      project_path_.load() != requested->published) {
    return true;
  }
  return std::nullopt;
}

std::vector<ProjectCommand> ProjectController::DrainForTest() {
  std::vector<ProjectCommand> commands;
  for (PostedProjectCommand& posted : DrainPostedForTest()) {
    commands.push_back(std::move(posted.command));
  }
  return commands;
}

std::vector<PostedProjectCommand> ProjectController::DrainPostedForTest() {
  return ActiveObject::DrainForTest();
}

void ProjectController::ReportCommandFailure(CommandArea area,
                                             std::string subject,
                                             std::string message,
                                             bool log) {
  if (log) LogLine(kLogError) << message;
  auto failure = std::make_shared<CommandFailure>();
  failure->serial = ++failure_serial_;
  failure->area = area;
  failure->subject = std::move(subject);
  failure->message = std::move(message);
  area_failures_[static_cast<std::size_t>(area)].store(failure);
  command_failure_.store(std::move(failure));
}

fs::path ProjectController::TakesFolder() const { return ProjectPath() / "takes"; }

void ProjectController::PublishProjectPath(const fs::path& folder,
                                           std::optional<FolderIdentity> identity) {
  opened_folder_.store(
      std::make_shared<const OpenedFolder>(OpenedFolder{folder, std::move(identity)}));
  project_path_.store(std::make_shared<const std::string>(folder.string()));
}

fs::path ProjectController::RigFilePath(const std::string& rig_name) const {
  return RigSearch{ProjectPath(), builtin_rig_file_}.FileFor(rig_name);
}

std::int64_t ProjectController::Now() const { return clock_(); }

void ProjectController::Tick() {
  DrainCommands();
  // What the saves and listings run aside brought back since the last tick.
  saves_.TakeDone();
  looks_.TakeDone();
  RetryFailedSaves();
  if (Now() - last_scan_time_ >= kRescanInterval_ns && Now() >= rescans_paused_until_) {
    last_scan_time_ = Now();
    StartRescans({true, true, true});
  } else if (std::find(rescans_due_.begin(), rescans_due_.end(), true) != rescans_due_.end()) {
    StartRescans(rescans_due_);
  }
  std::this_thread::sleep_for(kTickPause);
}

void ProjectController::Start() {
  looks_.RunHere(false);
  saves_.RunHere(false);
  thread_ended_.store(false);
  ActiveObject::Start();
}

void ProjectController::Stop() {
  ActiveObject::Stop();
  thread_ended_.store(true);
  // Nothing posts any more: the saves the thread left aside are waited for, as its own writes
  // were before they ran aside, and their outcomes taken, here (a held folder holds this too, as
  // it held the thread's own writes; the exit's stop is StopWithin).
  saves_.WaitUntilDone(std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  looks_.RunHere(true);
  saves_.RunHere(true);
  saves_.TakeDone();
  looks_.TakeDone();
}

// ---------------------------------------------------------------------------------------------
// Updaters

namespace {

// Copies the published value, edits the copy and publishes it whole; returns what was
// published. Readers holding the old value keep it unchanged.
template <typename T, typename Snapshot>
std::shared_ptr<const T> Republish(Snapshot& snapshot, const std::function<void(T&)>& edit) {
  auto copy = std::make_shared<T>(*snapshot.load());
  edit(*copy);
  snapshot.store(copy);
  return copy;
}

}  // namespace

void ProjectController::PostFileWork(const fs::path& file,
                                     std::function<void()> work,
                                     std::string left_prefix,
                                     std::function<void(const std::string&)> done,
                                     FileLanes::Replace replace,
                                     FileLanes::Effect effect) {
  if (thread_ended_.load()) {
    // An outcome taken once the thread ended asked for more: nothing writes any more.
    LogLine(kLogError) << "[ProjectController] not saved: " << file.string()
                       << ": the project thread has ended";
    return;
  }
  const std::shared_ptr<const std::string> project = project_path_.load();
  saves_.Post(
      file.string(),
      [folder = ConfigDir(), work = std::move(work)] {
        // Into the folder it was made for, whichever project is open when it lands.
        const ThreadConfigDir own_config_folder;
        SetConfigDir(folder);
        work();
      },
      [this, file, project, left_prefix = std::move(left_prefix), done = std::move(done)](
          const std::string& error) {
        // Taken once the thread was asked to end (the exit's wait): nothing shows the failure any
        // more, so the log names it.
        if (!error.empty() && (thread_ended_.load() || StopRequested())) {
          LogLine(kLogError) << "[ProjectController] not saved: " << file.string() << ": " << error;
        }
        if (project_path_.load() == project) {
          done(error);
          return;
        }
        // The folder of a project left since: the work landed there, or the log says why not.
        if (!error.empty()) LogLine(kLogError) << left_prefix << error;
      },
      replace,
      effect);
}

void ProjectController::SaveReportingFailure(CommandArea area,
                                             std::function<void()> save,
                                             const std::filesystem::path& file,
                                             const char* error_prefix,
                                             const char* saved_prefix,
                                             bool edited) {
  PostFileWork(file,
               std::move(save),
               error_prefix,
               [this, area, file, error_prefix, saved_prefix, edited](const std::string& error) {
                 SaveRetry& retry = save_retries_[static_cast<std::size_t>(area)];
                 if (!error.empty()) {
                   // The edit stays published: the user sees it, and is told it is not on disk. A
                   // retry that fails as the last one did changes nothing shown, so it publishes
                   // nothing either: the latest command failure stays the one a window is waiting
                   // for.
                   std::string message = error_prefix + error;
                   const bool log = retry.Failed(message, static_cast<double>(Now()) * 1e-9);
                   if (log || edited)
                     ReportCommandFailure(area, file.string(), std::move(message), log);
                   return;
                 }
                 if (retry.Succeeded()) {
                   LogLine(kLogInfo)
                       << saved_prefix << file.string() << " (the earlier save failed)";
                 }
                 WithdrawCommandFailure(area);
               });
}

void ProjectController::WithdrawCommandFailure(CommandArea area) {
  area_failures_[static_cast<std::size_t>(area)].store(nullptr);
}

void ProjectController::UpdateAppConfig(const std::function<void(AppConfig&)>& edit) {
  Republish(app_config_, edit);
  SaveAppConfigFile(/*edited=*/true);
}

void ProjectController::UpdateCameras(const std::function<void(CameraConfig&)>& edit) {
  Republish(cameras_, edit);
  SaveCamerasFile(/*edited=*/true);
}

void ProjectController::SaveAppConfigFile(bool edited) {
  const std::shared_ptr<const AppConfig> config = app_config_.load();
  SaveReportingFailure(
      CommandArea::kProjectConfig,
      [config] { SaveAppConfig(*config); },
      ConfigDir() / "config.json",
      "Error saving app config: ",
      "App config saved: ",
      edited);
}

void ProjectController::SaveCamerasFile(bool edited) {
  const std::shared_ptr<const CameraConfig> cameras = cameras_.load();
  SaveReportingFailure(
      CommandArea::kCameras,
      [cameras] { SaveCameraConfigs(*cameras); },
      ConfigDir() / "cameras.json",
      "Error saving camera config: ",
      "Camera config saved: ",
      edited);
}

void ProjectController::RetryFailedSaves() {
  const SaveRetry& config = save_retries_[static_cast<std::size_t>(CommandArea::kProjectConfig)];
  const SaveRetry& cameras = save_retries_[static_cast<std::size_t>(CommandArea::kCameras)];
  // The clock is read only while something failed.
  if (!config.Failing() && !cameras.Failing()) return;
  const double now_s = static_cast<double>(Now()) * 1e-9;
  // A save of the file still under way is its retry already.
  const fs::path folder = ConfigDir();
  if (config.Due(now_s) && !saves_.Busy((folder / "config.json").string())) {
    SaveAppConfigFile(/*edited=*/false);
  }
  if (cameras.Due(now_s) && !saves_.Busy((folder / "cameras.json").string())) {
    SaveCamerasFile(/*edited=*/false);
  }
}

void ProjectController::UpdateActorProfiles(const std::function<void(ActorProfiles&)>& edit) {
  Republish(actor_profiles_, edit);
}

void ProjectController::UpdateUserSettings(const std::function<void(UserSettings&)>& edit) {
  SaveUserSettings(*Republish(user_settings_, edit));
}

void ProjectController::AddCaptureActor(const std::string& actor_id) {
  const std::shared_ptr<const AppConfig> config = app_config_.load();
  const std::vector<CaptureActor>& actors = config->ui_config.capture_actors;
  if (actor_id.empty()) return;
  if (std::any_of(actors.begin(), actors.end(), [&](const CaptureActor& a) {
        return a.actor_id == actor_id;
      })) {
    return;
  }
  std::vector<ActorColor> used;
  used.reserve(actors.size());
  for (const CaptureActor& actor : actors)
    used.push_back(actor.color.value_or(ActorColor{-1, -1, -1}));
  CaptureActor actor;
  actor.actor_id = actor_id;
  actor.character = config->ui_config.character;
  actor.color = PickActorColor(used);
  actor.posture_correction = config->pipeline_config.posture_correction;
  actor.hand_pose = config->pipeline_config.hand_pose;
  UpdateAppConfig([&](AppConfig& c) { c.ui_config.capture_actors.push_back(actor); });
}

// ---------------------------------------------------------------------------------------------
// Commands

struct ProjectController::CommandVisitor {
  ProjectController& self;

  // Settings and ui_config.
  void operator()(ProjectSetDefaultInputRecordPathCommand& c) {
    self.UpdateAppConfig([&](AppConfig& a) { a.ui_config.default_input_record_path = c.path; });
  }
  void operator()(ProjectSetUiLanguageCommand& c) {
    self.UpdateUserSettings([&](UserSettings& s) { s.language = c.language; });
  }
  void operator()(ProjectSetUiThemeCommand& c) {
    self.UpdateUserSettings([&](UserSettings& s) { s.theme = c.theme; });
  }
  void operator()(ProjectSetPauseTasksWhileRecordingCommand& c) {
    self.UpdateUserSettings([&](UserSettings& s) { s.pause_tasks_while_recording = c.pause; });
  }
  void operator()(ProjectSetLastCompositionCommand& c) {
    if (self.app_config_.load()->ui_config.last_composition == c.composition_id) return;
    self.UpdateAppConfig([&](AppConfig& a) { a.ui_config.last_composition = c.composition_id; });
  }

  // Projects.
  void operator()(ProjectOpenCommand& c) {
    // A request given up for another (RequestOpen) ends its wait on the folder at once.
    const std::uint64_t request = c.request;
    self.open_given_up_ = [&self = self, request] {
      return request != 0 && self.withdrawn_request_.load() == request;
    };
    struct Ended {
      std::function<bool()>& given_up;
      ~Ended() { given_up = nullptr; }
    } ended{self.open_given_up_};
    self.AnswerOpen(c.request, c.path, [&] { self.OpenProject(fs::path(c.path), c.must_exist); });
  }
  void operator()(ProjectCreateCommand& c) {
    self.AnswerOpen(c.request, c.path, [&] { self.CreateProject(c); });
  }
  void operator()(ProjectForgetRecentProjectCommand& c) {
    // The snapshot is held while its list is read.
    const std::shared_ptr<const UserSettings> settings = self.user_settings_.load();
    const std::vector<std::string>& recent = settings->recent_projects;
    if (std::find(recent.begin(), recent.end(), c.path) == recent.end()) return;
    self.UpdateUserSettings([&](UserSettings& s) { std::erase(s.recent_projects, c.path); });
  }

  // Capture actors.
  void operator()(ProjectAddCaptureActorCommand& c) { self.AddCaptureActor(c.actor_id); }
  void operator()(ProjectRemoveCaptureActorCommand& c) {
    if (c.index >= self.app_config_.load()->ui_config.capture_actors.size()) return;
    self.UpdateAppConfig([&](AppConfig& a) {
      auto& actors = a.ui_config.capture_actors;
      actors.erase(actors.begin() + static_cast<std::ptrdiff_t>(c.index));
    });
  }
  void operator()(ProjectSetCaptureActorCommand& c) {
    const std::shared_ptr<const AppConfig> config = self.app_config_.load();
    const std::vector<CaptureActor>& actors = config->ui_config.capture_actors;
    if (c.index >= actors.size()) return;
    if (actors[c.index] == c.actor) return;
    for (std::size_t i = 0; i < actors.size(); ++i) {
      if (i != c.index && actors[i].actor_id == c.actor.actor_id) return;
    }
    self.UpdateAppConfig([&](AppConfig& a) { a.ui_config.capture_actors[c.index] = c.actor; });
  }

  // Cameras: every command is one published and saved camera list, also when it changes
  // nothing, except those refused for a matrix that cannot be saved.
  void operator()(ProjectAddCameraCommand& c) {
    const CameraData& camera = c.camera;
    std::string problem = CameraMatricesProblem("K", camera.intrinsics.K, "D", camera.intrinsics.D);
    if (problem.empty()) {
      problem = CameraMatricesProblem("R", camera.extrinsics.R, "t", camera.extrinsics.t);
    }
    if (!problem.empty()) {
      LogLine(kLogError) << "Error adding camera " << camera.id_path << ": " << problem;
      return;
    }
    self.UpdateCameras([&](CameraConfig& config) {
      if (FindCamera(config, camera.id_path) != nullptr) return;
      CameraData added = camera;  // deep copy: the published list owns its matrices
      added.extrinsics.t = added.extrinsics.t.reshape(1, 3);
      config.cameras.push_back(std::move(added));
    });
  }
  void operator()(ProjectRemoveCameraCommand& c) {
    self.UpdateCameras([&](CameraConfig& config) {
      auto& cameras = config.cameras;
      cameras.erase(std::remove_if(cameras.begin(),
                                   cameras.end(),
                                   [&](const CameraData& d) { return d.id_path == c.camera_id; }),
                    cameras.end());
    });
  }
  void operator()(ProjectSetCameraIntrinsicsCommand& c) {
    if (const std::string problem = CameraMatricesProblem("K", c.K, "D", c.D); !problem.empty()) {
      LogLine(kLogError) << "Error setting the lens of camera " << c.camera_id << ": " << problem;
      return;
    }
    EditCamera(c.camera_id, [&](CameraData& camera) {
      camera.intrinsics.K = c.K.clone();
      camera.intrinsics.D = c.D.clone();
    });
  }
  void operator()(ProjectSetCameraExtrinsicsCommand& c) {
    if (const std::string problem = CameraMatricesProblem("R", c.R, "t", c.t); !problem.empty()) {
      LogLine(kLogError) << "Error setting the pose of camera " << c.camera_id << ": " << problem;
      return;
    }
    EditCamera(c.camera_id, [&](CameraData& camera) {
      camera.extrinsics.R = c.R.clone();
      // Kept as a column, the form cameras.json reads back.
      camera.extrinsics.t = c.t.clone().reshape(1, 3);
    });
  }
  void operator()(ProjectSetCameraNameCommand& c) {
    EditCamera(c.camera_id, [&](CameraData& camera) { camera.name = c.name; });
  }
  void operator()(ProjectSetCameraRotationCommand& c) {
    EditCamera(c.camera_id, [&](CameraData& camera) {
      camera.rotation = static_cast<CameraRotation>(c.rotation);
    });
  }
  void operator()(ProjectSetCameraResolutionCommand& c) {
    EditCamera(c.camera_id, [&](CameraData& camera) {
      camera.resolution = static_cast<CameraResolution>(c.resolution);
      // A calibration belongs to one resolution: it is discarded.
      ClearCalibration(camera);
    });
  }

  // Actor profiles.
  void operator()(ProjectAddActorProfileCommand& c) {
    if (!c.profile) return;
    const std::shared_ptr<const ActorProfile> profile = c.profile;
    self.UpdateActorProfiles([&](ActorProfiles& profiles) {
      RemoveProfiles(profiles, profile->id);
      profiles.push_back(profile);
    });
    SaveProfile(profile, nullptr);
  }
  // The list shows the new profile only once it is saved: a profile that could not be written
  // keeps its saved state in the list, so that no window shows an unsaved name as saved.
  void operator()(ProjectUpdateActorProfileCommand& c) {
    if (!c.profile) return;
    const std::shared_ptr<const ActorProfile> profile = c.profile;
    const std::shared_ptr<const ActorProfiles> listed = self.actor_profiles_.load();
    const bool known = std::any_of(
        listed->begin(), listed->end(), [&](const auto& p) { return p && p->id == profile->id; });
    if (!known) return;
    ProjectController* const controller = &self;
    SaveProfile(profile, [controller, profile] {
      controller->UpdateActorProfiles([&](ActorProfiles& profiles) {
        for (auto& entry : profiles) {
          if (entry && entry->id == profile->id) entry = profile;
        }
      });
    });
  }
  void operator()(ProjectRemoveActorProfileCommand& c) {
    self.UpdateActorProfiles(
        [&](ActorProfiles& profiles) { RemoveProfiles(profiles, c.actor_id); });
    const std::shared_ptr<const AppConfig> config = self.app_config_.load();
    const std::vector<CaptureActor>& actors = config->ui_config.capture_actors;
    const auto captured = [&](const CaptureActor& a) { return a.actor_id == c.actor_id; };
    if (std::any_of(actors.begin(), actors.end(), captured)) {
      self.UpdateAppConfig([&](AppConfig& a) {
        auto& list = a.ui_config.capture_actors;
        list.erase(std::remove_if(list.begin(), list.end(), captured), list.end());
      });
    }
    // In the lane of the profile's file: after its saves posted before, never before them.
    self.PostFileWork(
        ProfileFile(c.actor_id),
        [id = c.actor_id] { DeleteActorProfileFile(id); },
        "Error deleting actor profile: ",
        [](const std::string& error) {
          if (!error.empty()) LogLine(kLogError) << "Error deleting actor profile: " << error;
        });
  }

  // Compositions: the failed save of one whose changes the user gave up is not tried again.
  void operator()(ProjectForgetCompositionFailureCommand& c) {
    self.failing_compositions_.erase(c.composition_id);
  }

  // Takes, animations, rigs, characters, compositions and props: the file commands. Without
  // an open project their folders would be relative to the working directory: nothing.
  template <typename Command>
  void operator()(Command& c) {
    if (self.ProjectPath().empty()) return;
    self.HandleFileCommand(c);
  }

 private:
  // One camera-list update that edits the first camera with that id path, if any.
  void EditCamera(const std::string& camera_id, const std::function<void(CameraData&)>& edit) {
    self.UpdateCameras([&](CameraConfig& config) {
      if (CameraData* camera = FindCamera(config, camera_id)) edit(*camera);
    });
  }

  static void RemoveProfiles(ActorProfiles& profiles, const std::string& id) {
    profiles.erase(
        std::remove_if(
            profiles.begin(), profiles.end(), [&](const auto& p) { return p && p->id == id; }),
        profiles.end());
  }

  // The file of a profile id, as the lanes name it (the save itself refuses an id that cannot
  // name a file).
  static fs::path ProfileFile(const std::string& id) {
    return ConfigDir() / "actors" / (id + ".json");
  }

  // Writes the profile aside; `saved` (may be empty) runs once it went through, and a failure is
  // reported to the Actors window.
  void SaveProfile(const std::shared_ptr<const ActorProfile>& profile,
                   std::function<void()> saved) {
    ProjectController* const controller = &self;
    self.PostFileWork(
        ProfileFile(profile->id),
        [profile] { SaveActorProfile(*profile); },
        "Error saving actor profile: ",
        [controller, profile, saved = std::move(saved)](const std::string& error) {
          if (!error.empty()) {
            controller->ReportCommandFailure(
                CommandArea::kActors, profile->id, "Error saving actor profile: " + error);
            return;
          }
          if (saved) saved();
        });
  }
};

void ProjectController::HandleCommand(ProjectCommand& command) {
  std::visit(CommandVisitor{*this}, command);
}

void ProjectController::HandleCommand(PostedProjectCommand& posted) {
  if (IsProjectScoped(posted.command)) {
    const std::shared_ptr<const std::string> open = project_path_.load();
    const std::string made_for = posted.project ? *posted.project : std::string();
    if (made_for != *open) {
      // Nothing is lost: the failures of a project are forgotten when another one opens.
      if (std::holds_alternative<ProjectForgetCompositionFailureCommand>(posted.command)) return;
      // Its names (a take, a camera, a composition id) may mean something else here.
      const auto named = [](const std::string& path) {
        return path.empty() ? std::string("no project") : path;
      };
      LogLine(kLogWarning) << "[ProjectController] command for " << named(made_for)
                           << " dropped: " << named(*open) << " is open now";
      // The program's own step for the project left (the last composition opened again with it)
      // is no change the user made: nothing of theirs was lost.
      if (posted.poster == CommandPoster::kProgram) return;
      // Said where the user is too: the change they made did not happen.
      ReportCommandFailure(
          CommandArea::kDropped,
          made_for,
          "A change for " + named(made_for) + " was dropped: " + named(*open) + " is open now",
          /*log=*/false);
      return;
    }
  }
  HandleCommand(posted.command);
}

}  // namespace quorvel
