// The owner of the open project folder for the whole run of the process. Every change to the
// project (settings, cameras, actor profiles, capture actors, takes, animations, characters,
// compositions, props) reaches it as a ProjectCommand posted by the GUI thread; every reader
// (the windows, the capture and composition controllers, the video renderer) reads the latest
// published snapshot and never touches the project's files itself.
//
// A command that acts on the project's files carries the project its poster saw (the one the
// windows were drawn for); one that reaches the controller after another project opened is
// dropped with a warning naming both.
//
// Thread safety: the GUI thread is the only caller of Post and ShowPublishedProject (and of
// Start, Stop and StopWithin; at the exit StopWithin may run on the thread the exit hands its
// wait to, while the GUI thread only draws). The controller thread runs Tick and is the only writer
// of the snapshots, apart from the constructor, which runs before that thread starts; the commands,
// OpenProject, CreateProject, the updaters and AddCaptureActor run only there. The snapshot
// getters, ProjectPath, RigFilePath and LastError may be called from any thread: each snapshot is
// replaced whole by an atomic store, so a reader sees the old or the new value, never a mix.
// Snapshots that must agree (takes and characters, say) may come from different moments. An open's
// and a creation's file calls on a folder that may stop answering (the looks, the making of the
// folders, the copies, the open's loads, the removal of what a given-up creation made) run as work
// aside (AsideWork) that holds only copies, so that it may outlive the wait, and the controller:
// the loads build the new project's state in a controller of their own that the project thread
// takes over only once they returned in time. The file work of the open project (the rescans of
// its takes, animations and props, the saves of config.json, cameras.json, the actor profiles and
// the compositions, and their retries) runs aside too, in one lane per file (FileLanes): this
// thread posts it with copies and publishes what returns, so that a folder that stops answering
// holds only its own work, never the next command nor an open of another project. So do the file
// commands (a take's rating, note, rename and deletes; the animations', characters' and props'
// commands, and the rig inspections of the character list they reload): this thread makes no
// file call on the open project's folder.
#pragma once

#include "core/ActiveObject.h"
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "core/ExitWait.h"
#include "core/FolderIdentity.h"
#include "core/SaveRetry.h"
#include "core/UserSettings.h"
#include "pipeline/records/ActorRenderView.h"
#include "project/CommandFailure.h"
#include "project/CreationRecord.h"
#include "project/FileLanes.h"
#include "project/FileListings.h"
#include "project/HeldSnapshot.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectCommand.h"
#include "project/ProjectFolderState.h"
#include "project/ProjectOpenAnswer.h"
#include "project/ResultFileLooks.h"
#include "project/TakeInfo.h"
#include "project/UnhandledCommands.h"
#include "skeleton/RigCheck.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The steps of one open or creation that run aside (ProjectControllerOpen.cpp).
struct OpenSteps;

class alignas(64) ProjectController : public ActiveObject<ProjectController, PostedProjectCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kPlain;
  static constexpr const char* kThreadName = "project";
  // The threads that read an open's takes side by side.
  static constexpr const char* kOpenReaderThreadName = "open reader";
  // The rescan of the project folders runs at most this often.
  static constexpr std::int64_t kRescanInterval_ns = 1'000'000'000;
  // After a listing that took long (a slow share), the next rescan waits this many times as long
  // after it ended, up to the ceiling: a slow folder is listed less often rather than without a
  // pause. The program's own changes are listed at once all the same (RescanSoon).
  static constexpr std::int64_t kRescanPauseFactor = 4;
  static constexpr std::int64_t kRescanPauseCeiling_ns = 30'000'000'000;
  // How long an open waits for the folder to answer its look (a disk waking up answers well
  // within it; a network share that hangs never does).
  static constexpr std::chrono::milliseconds kFolderAnswerWait{10'000};
  static_assert(kExitWait >= 2 * kFolderAnswerWait, "the exit must outwait an open's look");

  using ActorProfiles = std::vector<std::shared_ptr<const ActorProfile>>;
  // Makes a folder with its missing parents and answers the system's reason when it cannot:
  // how an open and a creation make the folders of a project (tests hold it as a folder on a
  // share that stops answering holds it).
  using MakeFolders = std::function<std::error_code(const std::filesystem::path& folder)>;
  // A monotonic clock in nanoseconds; the rescan is timed by it.
  using SteadyClock = std::function<std::int64_t()>;

  // Publishes the first values of every snapshot (`settings` as user_settings), then opens
  // `project_folder` on the calling thread. The controller thread is not started: the caller
  // starts it right after. `builtin_rig_file` is the rig the empty rig name stands for.
  // `clock` defaults to the steady clock. Throws std::filesystem::filesystem_error
  // ("absolute") when the folder cannot be made absolute.
  ProjectController(const std::filesystem::path& project_folder,
                    std::filesystem::path builtin_rig_file,
                    UserSettings settings,
                    SteadyClock clock = SteadyClock());
  // The same, but the open is given up once it has not ended by `open_by` (the start-up's bound:
  // a project on a slow share must not keep the window from appearing). A step under way then is
  // left to end on its own and nothing of the folder is opened, refused or made the last project:
  // ProjectPath() stays empty and no failure is published.
  ProjectController(const std::filesystem::path& project_folder,
                    std::filesystem::path builtin_rig_file,
                    UserSettings settings,
                    std::chrono::steady_clock::time_point open_by,
                    SteadyClock clock = SteadyClock());
  // Stops and joins the controller thread (so it must not run on that thread), which handles
  // every command posted before this call (the saves among them) before it ends.
  ~ProjectController();

  ProjectController(const ProjectController&) = delete;
  ProjectController& operator=(const ProjectController&) = delete;

  // Starts the controller thread (ActiveObject::Start). From then on the file work of the open
  // project (its rescans and saves) runs aside, in one lane per file (FileLanes); before, it runs
  // on the calling thread.
  void Start();
  // Stops and joins the controller thread (ActiveObject::Stop), then waits for the saves it left
  // running aside and takes their outcomes, which start no file work any more.
  void Stop();
  // The files of the open project and of projects left since whose save has waited for its
  // folder FileLanes::kWaitingAfter or more: unsaved work while their folder does not answer.
  // Any thread.
  std::vector<std::string> WaitingSaves() const { return saves_.Waiting(); }
  // The same as the status bar and the quit question name them: separated by ", " (empty: none).
  std::string WaitingSavesText() const;

  // GUI thread: puts `command` into the ring, made for the project the windows show: the one
  // of the last ShowPublishedProject, or before any, the project published now. The second
  // form makes it for `project` (a published project path): for a poster whose work belongs
  // to the project it was begun in. Either drops the command with a warning when the ring is
  // full. The third form says who posts it (the first two: the user); a command of the program's
  // own that comes too late for its project is logged as dropped, never said as the user's
  // change (see HandleCommand).
  void Post(ProjectCommand command);
  void Post(ProjectCommand command, std::shared_ptr<const std::string> project);
  void Post(ProjectCommand command,
            std::shared_ptr<const std::string> project,
            CommandPoster poster);
  // GUI thread, once a frame before the windows draw: the project published now is the one
  // the windows are drawn for, and Post(command) makes commands for it until the next call, so
  // that what a window kept from a frame drawn for another project never reaches this one.
  // True when it is another project than at the last call (another open, also one of the same
  // folder again): the windows must then forget what they kept; false at the first call.
  bool ShowPublishedProject();
  // For tests of the GUI side: takes out every waiting command, in posting order, without
  // handling it (see ActiveObject::DrainForTest). The second form keeps the project each was
  // made for.
  std::vector<ProjectCommand> DrainForTest();
  std::vector<PostedProjectCommand> DrainPostedForTest();

  // GUI thread, at exit: stops the controller thread, giving up once it has shown no progress
  // (a turn of its loop, a finished command, a step of an open or a creation that answered) for
  // `limit`, counted from `since` at the earliest, and at `since` + 2 * `limit` however it
  // moves (ActiveObject::StopWithin and its ceiling). When it is
  // held so (by a file system that does not answer), logs the error "[ProjectController] the
  // project thread did not end within <seconds> s" and, for each command posted and not handled,
  // "[ProjectController] not saved: <what it would have written>" (UnhandledCommands::Describe),
  // and returns false; the thread is left running, so the caller must end the process rather than
  // destroy this. Once the thread ended, the saves it left running aside are waited for until
  // `since` + `limit`; each file still held then is logged as the error
  // "[ProjectController] not saved: <file>" (the exit then ends as it does for held work aside).
  // Their outcomes are taken before it returns; a save that failed once the stop was asked for
  // is logged as the error "[ProjectController] not saved: <file>: <reason>".
  bool StopWithin(std::chrono::milliseconds limit,
                  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now());

  // GUI thread: posts an open or a creation of a project the user asked for (a
  // ProjectOpenCommand or ProjectCreateCommand, numbered here) and returns its number; it is
  // under way (open_under_way) until the controller answers it (open_answer). 0 when the ring
  // was full and it was dropped. Throws std::invalid_argument for another command. A request
  // under way that is replaceable (ProjectOpenCommand::replaceable) is given up for it: its wait on
  // its folder ends at once, it is never opened and answers as not opened with no failure, logged
  // as "[ProjectController] the open of "<its folder>" was given up for "<the new folder>"".
  std::uint64_t RequestOpen(ProjectCommand command);
  // GUI thread: the user cancelled request `request` (a creation). Whatever step it is at (the
  // looks at its folder, the making of its folders, the copies, the open's loads), it is never
  // opened and never becomes the last or a recent project; a wait of the project thread on its
  // folder ends at once, and once the step held answers no step after it runs. When it had made
  // nothing, "[ProjectController] the creation of "<folder>" was cancelled" is logged; else what it
  // made of the folder is removed and what its open moved put back, once the folder answers, as
  // CreationRecord::Discard says (only the entries it made, each still as it made it, nothing in
  // or above a project opened since or open then; what it keeps is said). It is answered as not
  // opened, with no failure, and an exit that gives the project thread up names it nowhere as not
  // saved.
  void WithdrawRequest(std::uint64_t request);
  // At the quit, before the project thread's stop (any thread): the open or creation under way,
  // and any the thread handles after, is given up as WithdrawRequest gives a creation up, whatever
  // step it is at: nothing of it is switched to, it becomes neither the last nor a recent project,
  // and a wait of the project thread on its folder ends at once, so that the thread ends within
  // the exit's wait however long the open would take. Logged as "[ProjectController] the open of
  // <folder> was given up at the exit" (or "the creation of <folder> ..."); what a creation made
  // is removed as a cancelled one's is (CreationRecord::Discard).
  void GiveUpOpens() { opens_given_up_.store(true); }
  // The request under way: posted and neither answered nor published as the open project yet
  // (null: none); its progress says how many of the project's takes its open has read. Any
  // thread.
  std::shared_ptr<const ProjectOpenRequest> open_under_way() const;
  // The answer to the last request handled (null: none yet). Any thread.
  std::shared_ptr<const ProjectOpenAnswer> open_answer() const { return open_answer_.load(); }
  // How request `request` went: none while it is under way; true once its folder is the open
  // project; false when it was refused, dropped (0) or is no longer known (a later request was
  // answered). Any thread.
  std::optional<bool> OpenOutcome(std::uint64_t request) const;

  // The open project's folder by its one name (ProjectFolderName: links followed, no trailing
  // separator); empty before the first successful open. Any thread.
  std::filesystem::path ProjectPath() const;
  // The open project's "takes" folder, where recordings go. Any thread.
  std::filesystem::path TakesFolder() const;
  // The open project's folder as the open found it: its path, and its identity then (none when
  // it could not be looked at), so that a step acting later (a take's start) can tell that
  // folder from one deleted, moved or replaced since. Published with the path; the path is
  // empty before the first successful open. Any thread.
  struct OpenedFolder {
    std::filesystem::path path;
    std::optional<FolderIdentity> identity;
  };
  std::shared_ptr<const OpenedFolder> opened_folder() const { return opened_folder_.load(); }

  // The FBX file to load for a rig name: the built-in rig for the empty name, else
  // <name>.fbx in the open project's rigs/, then in the built-in rig's folder, and the built-in
  // rig when neither exists. Never fails. Any thread but the window's: it looks at the
  // project's rigs/ folder, which may not answer (the window hands the search to the task, see
  // RigSearch).
  std::filesystem::path RigFilePath(const std::string& rig_name) const;

  // What an open for playback of the take result in `results_folder` (a take's folder or an
  // actor's folder in it) must wait for: the file commands posted on that take (its rating, note,
  // deletes), and whether its delete is queued or was posted since (FileLanes::WorkOn). Any
  // thread; the answer holds no reference to this controller.
  FileLanes::FolderWork WorkOnTake(const std::string& results_folder) const {
    return saves_.WorkOn(results_folder);
  }

  // The published snapshots; each returns the whole current value. Any thread.
  std::shared_ptr<const std::string> project_path() const { return project_path_.load(); }
  std::shared_ptr<const UserSettings> user_settings() const { return user_settings_.load(); }
  std::shared_ptr<const AppConfig> app_config() const { return app_config_.Published(); }
  std::shared_ptr<const CameraConfig> cameras() const { return cameras_.Published(); }
  std::shared_ptr<const ActorProfiles> actor_profiles() const {
    return actor_profiles_.Published();
  }
  std::shared_ptr<const std::vector<TakeInfo>> takes() const { return takes_.Published(); }
  std::shared_ptr<const std::vector<AnimationFileInfo>> animations() const {
    return animations_.Published();
  }
  std::shared_ptr<const CompositionFiles> compositions() const { return compositions_.Published(); }
  std::shared_ptr<const std::vector<PropFileInfo>> props() const { return props_.Published(); }
  std::shared_ptr<const ProjectCharacters> characters() const { return characters_.Published(); }
  std::shared_ptr<const std::vector<ActorRenderView>> character_views() const {
    return character_views_.Published();
  }
  // One line per file that failed to be read when the project was opened.
  std::shared_ptr<const std::vector<std::string>> open_problems() const {
    return open_problems_.Published();
  }
  // The last command that failed (null: none yet), for the window that posted it to show.
  std::shared_ptr<const CommandFailure> command_failure() const {
    return command_failure_.Published();
  }
  // The last command of `area` that failed (null: none yet): failures of other areas after it
  // do not hide it.
  std::shared_ptr<const CommandFailure> command_failure(CommandArea area) const {
    return area_failures_[static_cast<std::size_t>(area)].Published();
  }

  // Controller thread: handles every waiting command in posting order; the commands behind one
  // that throws wait for the next tick. Then publishes what the saves and rescans run aside
  // brought back, posts config.json and cameras.json again while their last save failed (about
  // once a second, see UpdateAppConfig, unless a save of the file is still under way), starts the
  // rescans of the project's takes, animations and props when a second has passed since the last
  // take scan began and the pause after the last slow listing is over (each aside, not again while
  // its last one is under way; the listings a file command asked for start at once), and sleeps
  // 5 ms. It never waits on the open project's folder for these.
  void Tick();
  // Controller thread: every waiting command through HandleCommand, in posting order.
  using ActiveObject::DrainCommands;
  // Controller thread: applies one command.
  void HandleCommand(ProjectCommand& command);
  // Controller thread: applies one posted command, unless it acts on the project's files and
  // was made for a project that is no longer open: that one is dropped, logged as the warning
  // "[ProjectController] command for <its project> dropped: <the open one> is open now" and,
  // when the user posted it, published as the failure of kDropped "A change for <its project>
  // was dropped: <the open one> is open now".
  void HandleCommand(PostedProjectCommand& posted);

  // Controller thread (or the constructor): makes `folder` the open project. Creates its
  // layout, moves files of older layouts into place, loads config.json, cameras.json and the
  // actor profiles (an unreadable config.json or cameras.json is set aside as ".bad" and
  // replaced by defaults, with a line in open_problems; defaults that cannot be written are a
  // line there too, "<file>: not written: <reason> (defaults in use; written again once it can
  // be)", logged as "Error writing default config: <reason>", published as the failure of
  // kProjectConfig or kCameras and written again each second as a failed save is), lists its
  // contents, publishes the path and puts it at the front of the recent projects, all by the
  // folder's one name, which its look takes (ProjectFolderName); it first waits for the saves of
  // this process still under way into that folder, however it was written. Its refusals name
  // the folder as written, without a trailing separator. When the folder
  // does not answer, a layout folder cannot be made, or `must_exist` is set and the folder holds no
  // project, publishes the failure "Cannot open project <folder>: <reason>" (area kProjects, logged
  // as an error; the reason "the folder is gone" for a missing folder, "the folder holds no
  // project" for one without any of a project's files, "the folder did not answer" for one whose
  // look has not answered within kFolderAnswerWait: the look runs aside, and so do the making of
  // the layout and the loads, each step of which must answer within that wait of the one before)
  // and keeps the previous project. A refusal part-way says the lines of open_problems met before
  // it, after its reason: "Cannot open project <folder>: <reason> (before the refusal: <line>;
  // <line>)". A successful open withdraws the failures of kProjects, kCameras and kProjectConfig.
  // Throws filesystem_error
  // ("absolute") for a folder that cannot be made absolute; an exception part-way, before the
  // folder is published (a character file that cannot be written), leaves it after everything
  // the open replaced was put back (the config folder, the snapshots, the failures and failed
  // saves), so that the previous project stays open exactly as it was. Readers on other threads
  // see none of the new folder's snapshots before it is open: they are built held back and
  // published together just before the path.
  void OpenProject(const std::filesystem::path& folder, bool must_exist = false);
  // Controller thread: opens the command's folder as a project; a new one (without config.json
  // and cameras.json) first gets the cameras and actors of the project named by copy_from (the
  // open one when it is empty) when asked, once its folders could be made (otherwise it is
  // refused as OpenProject refuses, nothing copied); a copy that fails is a line of
  // open_problems ("<file>: not copied: <reason>"). When the open of a new one throws part-way,
  // its config.json, cameras.json and copied actor files are removed again before the exception
  // leaves. Before anything reads or makes the folder it is looked at as OpenProject looks: a
  // folder that does not answer within kFolderAnswerWait is refused ("the folder did not
  // answer") and stays refused when it answers later. Every file call on the folder (the looks,
  // the making of the folders, the copies, the open's loads) runs aside within that wait; a step
  // given up runs no step after it and, once it returns, removes what the creation made
  // (CreationRecord::Discard). When the source of the copies is what did not answer, the reason
  // names it: "the folder <source> did not answer". Each step that answers is progress of the
  // project thread (ActiveObject::StopWithin). A creation withdrawn
  // meanwhile (WithdrawRequest) or given up at the exit (GiveUpOpens) is never opened.
  void CreateProject(const ProjectCreateCommand& command);

  // Controller thread: copy the snapshot, edit the copy, publish it, save its file. A failed
  // save of config.json or cameras.json is published as the command failure of kProjectConfig
  // or kCameras ("Error saving app config: ", "Error saving camera config: ", subject the
  // file) and the edit stays published. Each tick then writes the published value again about
  // once a second (SaveRetry: the failure is logged when it starts and when its reason
  // changes) until a write goes through, which withdraws the failure and logs "App config
  // saved: " or "Camera config saved: " with the file and " (the earlier save failed)", or
  // until another project opens. The writes run aside in the file's lane (SaveReportingFailure):
  // their outcome is taken at a later tick. The actor profiles are only published: their
  // commands write the files, aside too.
  void UpdateAppConfig(const std::function<void(AppConfig&)>& edit);
  void UpdateCameras(const std::function<void(CameraConfig&)>& edit);
  void UpdateActorProfiles(const std::function<void(ActorProfiles&)>& edit);
  // Logs `message` as an error (unless `log` is false) and publishes it as the last command
  // failure.
  void ReportCommandFailure(CommandArea area,
                            std::string subject,
                            std::string message,
                            bool log = true);
  // A failed composition save: the same failure again while no save of that composition has
  // succeeded since (the compose session tries a failed save again each second) is published,
  // not logged again.
  void ReportCompositionSaveFailure(std::string id, std::string message);
  // The failure of `area` is no longer true (its file was saved since): command_failure(area)
  // is null again.
  void WithdrawCommandFailure(CommandArea area);
  void UpdateUserSettings(const std::function<void(UserSettings&)>& edit);

  // Controller thread: adds a capture actor for the profile id with the current character, a
  // free palette colour and the pipeline's posture correction and hand pose; nothing for an
  // empty id or one already captured.
  void AddCaptureActor(const std::string& actor_id);

  // Controller thread (or the constructor): the characters. AdoptRigs makes a character for every
  // rig file of rigs/ that none uses (only while opening; unreadable character files add their line
  // to `problems`). LoadCharacters rebuilds the character list from the files, inspecting every rig
  // again, and publishes it with the preview of the selected character in its rest pose; a failed
  // rig import passes its error, a successful one the new id; a rig that cannot be used is logged
  // when its problem is new. ReloadCharacters does the same with the reads aside (at once while
  // no thread of this controller runs): only the latest reload begun publishes, with the import
  // error and added id of every reload before it that did not.
  void AdoptRigs(const std::filesystem::path& project, std::vector<std::string>* problems);
  void LoadCharacters(const std::filesystem::path& project,
                      const std::string& import_error,
                      const std::string& added_id);
  void ReloadCharacters(const std::string& import_error, const std::string& added_id);

  // Controller thread: the helpers of the file commands.
  // A copy of the first listed take with that name whose take.json says it is complete; with
  // `any_state`, also one that is not (interrupted, or with a take.json that cannot be read).
  std::optional<TakeInfo> FindTake(const std::string& take, bool any_state = false) const;
  // A copy of the first listed animation with that name.
  std::optional<AnimationFileInfo> FindAnimation(const std::string& animation) const;
  // Applies `edit` to the listed take's take.json, rewrites the file atomically and rescans the
  // takes. A file that cannot be read, parsed or written is logged ("Error editing ...") and
  // left as it was; the takes are then not rescanned. EditTakeFile does so for the take `take`
  // in `folder`, listed or not yet. Both run aside in the lane of the take's folder.
  void EditTakeJson(const std::string& take, const std::function<void(nlohmann::json&)>& edit);
  void EditTakeFile(const std::string& take,
                    const std::filesystem::path& folder,
                    const std::function<void(nlohmann::json&)>& edit);
  // Posts the write of the document as compositions/<id>.json to that file's lane (run aside)
  // and, once it went through, republishes the composition list with it in its sorted place. A
  // null document does nothing; an id that is not a plain file name is refused with an error
  // line; a failed write is logged and nothing is published. A save of a composition whose last
  // save in this project failed logs "Composition saved: <file> (the earlier save failed)".
  void SaveComposition(const std::shared_ptr<const CompositionDocument>& document);
  // Every published composition in which a character clip plays the take or imported animation
  // `old_id` is saved with `new_id` in its place (through SaveComposition); the others are
  // neither written nor republished.
  void RenameClipSourceInCompositions(ClipSourceKind kind,
                                      const std::string& old_id,
                                      const std::string& new_id);
  // Posts the work of an animation command to the lane of animations/ (a failure is logged after
  // `error_prefix`), then runs `done` (may be null) and lists the animations again.
  void PostAnimationWork(std::function<void()> work,
                         const char* error_prefix,
                         std::function<void()> done);
  // Posts the work of a character command to the lane of characters/; `done` as PostFileWork's.
  void PostCharacterWork(std::function<void()> work,
                         const std::string& error_prefix,
                         std::function<void(const std::string&)> done);
  // The open project's compositions/, animations/ and props/.
  std::filesystem::path CompositionsFolder() const;
  std::filesystem::path AnimationsFolder() const;
  std::filesystem::path PropsFolder() const;

 private:
  // Tests of the windows set made-up snapshots through it (tests/support).
  friend class ProjectControllerTesting;
  // The file commands, one overload per command (takes, animations, rigs and characters,
  // compositions, props). Each reads the published snapshots here and posts its file work, with
  // copies, to the lane of the file or folder it changes (a take's folder, animations/,
  // characters/, props/, a composition's file): the work lands in that folder whichever project
  // is open by then, and what it changed is listed again once it returned while the same project
  // is open. Failures are error lines in the log, and some are published for a window.
  void HandleFileCommand(ProjectSetTakeRatingCommand& c);
  void HandleFileCommand(ProjectSetTakeNoteCommand& c);
  void HandleFileCommand(ProjectRenameTakeCommand& c);
  void HandleFileCommand(ProjectDeleteTakeCommand& c);
  void HandleFileCommand(ProjectDeleteTakeResultsCommand& c);
  void HandleFileCommand(ProjectCopyAnimationCommand& c);
  void HandleFileCommand(ProjectRenameAnimationCommand& c);
  void HandleFileCommand(ProjectDeleteAnimationCommand& c);
  void HandleFileCommand(ProjectImportAnimationCommand& c);
  void HandleFileCommand(ProjectDeleteClipResultsCommand& c);
  void HandleFileCommand(ProjectImportRigCommand& c);
  void HandleFileCommand(ProjectSelectCharacterCommand& c);
  void HandleFileCommand(ProjectRenameCharacterCommand& c);
  void HandleFileCommand(ProjectRemoveCharacterCommand& c);
  void HandleFileCommand(ProjectSetRigBonesCommand& c);
  void HandleFileCommand(ProjectSaveCompositionCommand& c);
  void HandleFileCommand(ProjectDeleteCompositionCommand& c);
  void HandleFileCommand(ProjectImportPropCommand& c);
  void HandleFileCommand(ProjectDeletePropCommand& c);
  // The published character with that id that the character commands may change: none for a
  // missing id or a built-in character.
  std::optional<CharacterEntry> FindProjectCharacter(const std::string& id) const;
  // One character with the state of its rig, inspected from its file (`builtin_rig` is the rig
  // of the empty rig name and the folder of the built-in ones).
  static CharacterEntry InspectCharacter(const std::filesystem::path& builtin_rig,
                                         const std::filesystem::path& project,
                                         const CharacterInfo& info);
  // The character list read from the files, with `wanted` selected when it is listed, and the
  // preview of the selected character (ReadCharacters, any thread), published by
  // PublishCharacters with the import error and added id waiting.
  struct CharacterRead {
    std::vector<CharacterEntry> characters;
    std::string selected_id;
    std::shared_ptr<std::vector<ActorRenderView>> views;
  };
  static CharacterRead ReadCharacters(const std::filesystem::path& builtin_rig,
                                      const std::filesystem::path& project,
                                      const std::string& wanted);
  void PublishCharacters(CharacterRead read);
  // Logs the problem of a character whose rig cannot be used, when it was not logged for that
  // character and rig file already; forgets it once the rig can be used.
  void LogRigProblem(const CharacterEntry& entry);

  // The listings, each made here and published at once; the take scan records when it began.
  // A rescan aside of the same kind that began before one of these publishes nothing. The
  // compositions are read only when a project opens; the composition commands keep their list
  // current afterwards.
  // `each` (if any) runs before each take or clip is read: an open's answered step. For the
  // takes it gets how many of them are read of how many the takes folder lists (an open's
  // progress), once more when the last is read.
  using TakesRead = std::function<void(std::size_t read, std::size_t whole)>;
  void ScanTakes(const std::filesystem::path& project, const TakesRead& each = {});
  void ScanAnimations(const std::filesystem::path& project, const std::function<void()>& each = {});
  void ScanProps(const std::filesystem::path& project);
  void ScanCompositions(const std::filesystem::path& project);

  // Result states. ListOutdatedResults judges the animations of `ids` in a results folder from
  // the headers `looks` gives; `clip_changed` is set for imported clips only. It never throws
  // for a bad file.
  static std::vector<OutdatedResult> ListOutdatedResults(
      const std::filesystem::path& results_dir,
      const std::vector<std::string>& ids,
      const std::vector<CharacterEntry>& characters,
      std::optional<bool> clip_changed,
      const std::string& own_id,
      AnimationOptions& own_options,
      ResultFileLooks& looks);
  // The regular files of `folder` whose extension is exactly ".fbx" and whose stem is a plain
  // name, sorted by name; each skipped name is warned about once.
  static std::vector<PropFileInfo> ListFbxFiles(const std::filesystem::path& folder,
                                                std::unordered_set<std::string>& warned);
  // Fills the result fields of one take actor.
  static void SummarizeActorResults(const std::filesystem::path& take_folder,
                                    const ProjectCharacters& characters,
                                    TakeActorEntry& entry,
                                    ResultFileLooks& looks);

  // Posts `work` (which holds only copies) to the lane of `file`, run aside with the open
  // project's config folder as its own. `done` gets its failure's text (empty: it went through)
  // at a later tick while the same project is open; once another one opened, a failure is only
  // logged as an error, after `left_prefix`.
  // A move, a removal or an import (FileLanes::Replace::kNever) is never replaced by a later job;
  // a removal of a take's folder says so with FileLanes::Effect::kRemoves (WorkOnTake).
  void PostFileWork(const std::filesystem::path& file,
                    std::function<void()> work,
                    std::string left_prefix,
                    std::function<void(const std::string&)> done,
                    FileLanes::Replace replace = FileLanes::Replace::kByNewer,
                    FileLanes::Effect effect = FileLanes::Effect::kChanges);
  // Posts `save` (which holds only copies) to the lane of `file`, run aside, and takes its outcome
  // at a later tick under the retry rule of `area`. A throw is reported as the failure of `area`
  // about `file`, with the error prefix: logged when the failure starts or its reason changes,
  // published then and at every `edited` save. A success withdraws the failure of `area` and,
  // when it ends a failure, logs the saved prefix with the file. The outcome of a save made for
  // a project that is no longer open publishes nothing: a failure is only logged, with the prefix.
  void SaveReportingFailure(CommandArea area,
                            std::function<void()> save,
                            const std::filesystem::path& file,
                            const char* error_prefix,
                            const char* saved_prefix,
                            bool edited);
  // Write the published config.json or cameras.json; `edited`: an edit asked for it, not a retry.
  void SaveAppConfigFile(bool edited);
  void SaveCamerasFile(bool edited);
  // The writes of config.json and cameras.json whose retry is due (Tick).
  void RetryFailedSaves();
  // Steps of OpenProject. RefuseOpen publishes why `folder` was not opened, with the lines an
  // open refused part-way had met (refused_problems_, which it empties).
  void RefuseOpen(const std::filesystem::path& folder, const std::string& reason);
  // What a creation hands the open of its folder: whether the user withdrew it or the exit gave
  // it up (GiveUpWhen), the lines its copies met (the open's problems begin with them), and its
  // steps with the record of what it made, which a step given up while held removes once it
  // returns.
  // OpenFolder sets `not_answered` when it refuses the folder for not answering.
  struct CreationOpen {
    std::function<bool()> withdrawn;
    std::vector<std::string> problems;
    std::shared_ptr<OpenSteps> steps;
    bool not_answered = false;
    // A step's wait was given up: that step removes what was made once it returns.
    bool left_to_late = false;
  };
  enum class OpenEnd { kOpened, kRefused, kWithdrawn };
  // OpenProject, for a creation too (`creation` null: a plain open).
  OpenEnd OpenFolder(const std::filesystem::path& folder, bool must_exist, CreationOpen* creation);
  // Makes the folders every project has, on a thread of its own within the open's wait. kRefused
  // when one cannot be made (with the system's reason) or the folder did not answer; kWithdrawn
  // when `withdrawn` says so meanwhile. Refusals name the folder `written` (as the user wrote it).
  OpenEnd MakeProjectLayout(const std::filesystem::path& folder,
                            const std::filesystem::path& written,
                            CreationOpen* creation,
                            const std::shared_ptr<OpenSteps>& steps,
                            const std::function<bool()>& withdrawn);
  // When the steps of one open or creation are given up: once `withdrawn` (if any: the user's
  // cancel) says so, or once the exit gave the opens up (GiveUpOpens), which it notes in `steps`
  // (OpenSteps::at_exit). Called on the controller thread only.
  std::function<bool()> GiveUpWhen(const std::shared_ptr<OpenSteps>& steps,
                                   std::function<bool()> withdrawn);
  // Logs that the open (or `creation`) of `folder` was given up at the exit.
  static void SayGivenUpAtExit(const std::filesystem::path& folder, bool creation);
  // The loads of OpenProject from the made layout up to publishing the folder: run aside, on a
  // controller of their own (the constructor below), whose state the project thread takes over
  // once they returned in time. They may throw part-way (a character file that cannot be
  // written): the open is then refused with what they met. `problems` are the lines the open's
  // problems begin with; a temporary whose file has a save `under_way` is not a leftover.
  void SwitchToProject(const std::filesystem::path& folder,
                       OpenSteps& steps,
                       std::vector<std::string> problems,
                       const std::function<bool(const std::string& file)>& under_way);
  // The controller an open's loads run on: a copy of `from`'s state, no thread, nothing opened.
  struct LoadsAside {};
  ProjectController(const ProjectController& from, LoadsAside);
  // What an open replaces before it publishes its folder (defined below the members it copies).
  struct OpenState;
  OpenState KeepOpenState() const;
  void RestoreOpenState(OpenState state);
  // The open holds back every snapshot it replaces (HeldSnapshot) and publishes them together
  // once the folder is open, or, refused part-way, once the kept ones are back.
  void HoldSnapshots();
  void PublishSnapshots();
  // Publishes `folder` as the open project: its identity (as the open's loads saw it, aside:
  // this thread looks at no folder), then its path.
  void PublishProjectPath(const std::filesystem::path& folder,
                          std::optional<FolderIdentity> identity);
  void LoadProjectFile(const std::filesystem::path& file,
                       const std::function<void()>& load,
                       const std::function<void()>& save_defaults,
                       CommandArea area,
                       const char* error_prefix,
                       std::vector<std::string>& problems,
                       CreationRecord* record);

  // Runs the branch of each command alternative.
  struct CommandVisitor;
  // Runs `open` (the handling of an open or a creation of `folder`) and answers request
  // `request` with its outcome. An exception before the folder is the open project refuses it
  // with the exception's text as the reason; one after is answered as opened and left to the
  // tick's guard. Request 0 (posted otherwise) is only run.
  void AnswerOpen(std::uint64_t request,
                  const std::string& folder,
                  const std::function<void()>& open);

  std::int64_t Now() const;

  // The progress of the request whose open or creation runs now, for its steps to fill (null:
  // none asked for one, as the constructor's open). Controller thread; set by AnswerOpen.
  std::shared_ptr<OpenProgress> open_progress_;

  // The take listing's caches, by the UTF-8 text of the path: each take folder's listing while
  // the folder is the same one with the same times (every write of a take's files changes its
  // folder's time, see MarkTakeChanged), and the result headers of the take actors read afresh.
  // Each scan replaces them with the entries it used; opening a project empties the take cache.
  struct TakeFolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const TakeFolderStamp&) const = default;
  };
  struct CachedTake {
    TakeFolderStamp stamp;
    // Changed so lately that a write landing within the same time could not be told from it:
    // read again at the next scan.
    bool settled = false;
    // When the folder's times are next asked of the file system rather than taken as the
    // system holds them (ns since 1970).
    std::int64_t ask_afresh_ns = 0;
    // A folder without take.json whose name is not a take's: not listed.
    bool listed = true;
    // As take.json and the folder gave it, before its actors' results were summarized.
    TakeInfo take;
    ResultFileLooks looks;
  };
  std::unordered_map<std::string, CachedTake> take_cache_;
  ResultSummaryCache take_results_cache_;
  // The animation listing's result headers, replaced by every animation scan.
  ResultSummaryCache animation_results_cache_;
  // Clip and prop files skipped for a name that cannot become a path: warned about once each.
  std::unordered_set<std::string> warned_file_names_;

  // When the last take scan began, on the clock below; 0 at construction.
  std::int64_t last_scan_time_ = 0;
  // No rescan of the tick's own starts before this time (on that clock): set by each listing
  // that returns, from how long it took (kRescanPauseFactor).
  std::int64_t rescans_paused_until_ = 0;
  void PauseRescansAfter(std::int64_t began);

  // The listings as they run aside (StartRescans): what they read is copied in, what they found
  // comes back, and the project thread publishes it.
  struct TakeScan {
    std::shared_ptr<std::vector<TakeInfo>> takes;
    std::unordered_map<std::string, CachedTake> take_cache;
    ResultSummaryCache results_cache;
  };
  struct AnimationScan {
    std::shared_ptr<std::vector<AnimationFileInfo>> animations;
    ResultSummaryCache results_cache;
    std::unordered_set<std::string> warned;
  };
  // One entry of the takes folder as a take scan read it: what is kept of it (none for an entry
  // that is no folder), its listing (none for a folder that is no take), the result headers read
  // and a warning to log.
  struct TakeRead {
    std::optional<CachedTake> kept;
    std::optional<TakeInfo> take;
    ResultSummaryCache results_cache;
    std::string warning;
  };
  static TakeRead ReadTakeFolder(int takes_fd,
                                 const std::filesystem::path& takes_folder,
                                 const std::string& name,
                                 const ProjectCharacters& characters,
                                 const std::unordered_map<std::string, CachedTake>& take_cache,
                                 const ResultSummaryCache& results_cache,
                                 std::int64_t now_ns);
  static TakeScan ScanTakesIn(const std::filesystem::path& project,
                              const ProjectCharacters& characters,
                              const std::unordered_map<std::string, CachedTake>& take_cache,
                              const ResultSummaryCache& results_cache,
                              const TakesRead& each = {});
  static AnimationScan ScanAnimationsIn(const std::filesystem::path& project,
                                        const ProjectCharacters& characters,
                                        const ResultSummaryCache& results_cache,
                                        std::unordered_set<std::string> warned,
                                        const std::function<void()>& each = {});
  void PublishTakeScan(TakeScan scan);
  void PublishAnimationScan(AnimationScan scan);
  void PublishPropScan(std::vector<PropFileInfo> props);
  // Tick, once a second: the takes, animations and props of the open project listed again, each
  // aside unless its last listing is still under way.
  enum ScanKind { kTakeScan, kAnimationScan, kPropScan, kScanKindCount };
  // Each listing of a kind is numbered: only the latest one begun publishes.
  std::array<std::uint64_t, kScanKindCount> scan_serials_{};
  // The listings a file command's change calls for (RescanSoon): begun by the next tick whose
  // lane of that listing is free, so that none begun before the change publishes after it.
  std::array<bool, kScanKindCount> rescans_due_{};
  void RescanSoon(ScanKind kind);
  // The kinds StartRescans lists; all of them once a second.
  void StartRescans(const std::array<bool, kScanKindCount>& kinds);
  // The reloads of the character list begun (ReloadCharacters): only the latest publishes. The
  // import error and added id that the next publish carries.
  std::uint64_t character_reloads_ = 0;
  std::string import_error_waiting_;
  // The project's rescans, one lane per listed folder, and its saves, one lane per file
  // (config.json, cameras.json, each actor profile, each composition). A lane's work stays bound
  // to the folder it was posted for: it lands there when that folder answers, whichever project
  // is open then.
  FileLanes looks_{"the rescan of", AsideWork::Kind::kLook};
  FileLanes saves_{"the save of"};

  // Everything an open replaces before it publishes its folder: the config folder, the
  // snapshots of the open project, its failures and failed saves, and the listings' caches.
  struct OpenState {
    std::filesystem::path config_dir;
    std::shared_ptr<const AppConfig> app_config;
    std::shared_ptr<const CameraConfig> cameras;
    std::shared_ptr<const ActorProfiles> actor_profiles;
    std::shared_ptr<const std::vector<TakeInfo>> takes;
    std::shared_ptr<const std::vector<AnimationFileInfo>> animations;
    std::shared_ptr<const CompositionFiles> compositions;
    std::shared_ptr<const std::vector<PropFileInfo>> props;
    std::shared_ptr<const ProjectCharacters> characters;
    std::shared_ptr<const std::vector<ActorRenderView>> character_views;
    std::shared_ptr<const std::vector<std::string>> open_problems;
    std::shared_ptr<const CommandFailure> command_failure;
    std::array<std::shared_ptr<const CommandFailure>, kCommandAreaCount> area_failures;
    std::array<SaveRetry, kCommandAreaCount> save_retries;
    std::unordered_map<std::string, SaveRetry> failing_compositions;
    std::unordered_map<std::string, std::string> logged_rig_problems;
    std::unordered_set<std::string> warned_file_names;
    std::unordered_map<std::string, CachedTake> take_cache;
    ResultSummaryCache take_results_cache;
    ResultSummaryCache animation_results_cache;
    std::int64_t last_scan_time = 0;
    std::int64_t rescans_paused_until = 0;
  };

  SteadyClock clock_;

  std::atomic<std::shared_ptr<const std::string>> project_path_;
  std::atomic<std::shared_ptr<const OpenedFolder>> opened_folder_;
  std::atomic<std::shared_ptr<const UserSettings>> user_settings_;
  HeldSnapshot<AppConfig> app_config_;
  HeldSnapshot<CameraConfig> cameras_;
  HeldSnapshot<ActorProfiles> actor_profiles_;
  HeldSnapshot<std::vector<TakeInfo>> takes_;
  HeldSnapshot<std::vector<AnimationFileInfo>> animations_;
  HeldSnapshot<CompositionFiles> compositions_;
  HeldSnapshot<std::vector<PropFileInfo>> props_;
  HeldSnapshot<ProjectCharacters> characters_;
  HeldSnapshot<std::vector<ActorRenderView>> character_views_;
  // Kept across rebuilds of the character list: the last character a rig import added, and
  // how many it added.
  std::string last_added_id_;
  int added_serial_ = 0;
  // The rig problems logged, by character id and rig file: a problem is logged when it is new,
  // not again at each rebuild of the list while it stays the same; a rig that became usable
  // leaves it.
  std::unordered_map<std::string, std::string> logged_rig_problems_;
  HeldSnapshot<std::vector<std::string>> open_problems_;
  HeldSnapshot<CommandFailure> command_failure_;
  // The requests of RequestOpen: the last one posted, with the project path published then
  // (GUI thread writes), and the last answer (controller thread writes).
  struct OpenRequested {
    std::shared_ptr<const ProjectOpenRequest> request;
    std::shared_ptr<const std::string> published;
  };
  std::atomic<std::shared_ptr<const OpenRequested>> open_requested_;
  std::atomic<std::shared_ptr<const ProjectOpenAnswer>> open_answer_;
  std::uint64_t open_requests_ = 0;
  // The last request the user cancelled (GUI thread writes, controller thread reads); 0: none.
  std::atomic<std::uint64_t> withdrawn_request_{0};
  // Set by GiveUpOpens at the quit (any thread writes, controller thread reads); never cleared.
  std::atomic<bool> opens_given_up_{false};
  // Whether the plain open under way is to be given up (controller thread, or the constructor):
  // the start-up's bound passed, or the request was withdrawn for another; empty: never.
  std::function<bool()> open_given_up_;
  std::array<HeldSnapshot<CommandFailure>, kCommandAreaCount> area_failures_;
  std::uint64_t failure_serial_ = 0;
  // The compositions of the open project whose last save failed, by id (the compose session
  // sends them again; these say what is logged); opening a project empties it.
  std::unordered_map<std::string, SaveRetry> failing_compositions_;
  // The composition files a save of this process wrote, by path: set by the lane once the write
  // went through, so that a later save of the same file replaces it although the list does not
  // show it yet (the list is republished when the outcome comes back).
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> compositions_written_;
  // The failed saves of config.json and cameras.json, by area (the other areas' stay unused).
  std::array<SaveRetry, kCommandAreaCount> save_retries_;
  // Set at construction, never changed: read by RigFilePath on any thread without a lock.
  const std::filesystem::path builtin_rig_file_;
  // How an open looks at its folder, and how long it waits for the answer; tests set stand-ins
  // before the thread starts.
  FolderLook folder_look_ = LookAtProjectFolder;
  std::chrono::milliseconds folder_answer_wait_ = kFolderAnswerWait;
  // How long such a wait goes on when only the processor time of a busy thread renews it.
  std::chrono::milliseconds busy_wait_ceiling_ = FileLanes::kBusyWaitCeiling;
  // How an open and a creation make folders; tests set a stand-in before the thread starts.
  MakeFolders make_folders_ = [](const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return ec;
  };
  // The folders opened as projects, for the clean-ups of creations given up (which share it).
  std::shared_ptr<OpenedFolders> opened_folders_ = std::make_shared<OpenedFolders>();
  // The lines of open_problems met by the open under way (SwitchToProject); kept when it is
  // refused part-way, for RefuseOpen to say, which empties it.
  std::vector<std::string> problems_met_;
  std::vector<std::string> refused_problems_;
  // GUI thread: the names of the commands posted and not handled yet, and the posting number of
  // each request of RequestOpen among them.
  UnhandledCommands unhandled_;
  std::unordered_map<std::uint64_t, std::uint64_t> request_postings_;
  // Set once the thread that Start began has ended (Stop, StopWithin), cleared by Start: from
  // then on nothing starts file work (RescanSoon and ReloadCharacters do nothing, PostFileWork
  // names its file as not saved), so that the outcomes taken at the stop and the destructor
  // make no file call on a folder that may not answer. Before any Start the work runs at once.
  std::atomic<bool> thread_ended_{false};
  // The project the windows are drawn for (ShowPublishedProject); null before the first call.
  // GUI thread only.
  std::shared_ptr<const std::string> shown_project_;
};

}  // namespace quorvel
