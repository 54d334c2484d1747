// Every change the user interface makes to the open project, as one command for the project
// controller. The GUI thread posts a command into the controller's ring; the controller thread
// applies it on its next tick. A command never answers its sender: its effect shows in the
// snapshots the controller republishes, and its failures in the log. A command that acts on the
// project's files travels with the project its poster saw, and acts on no other.
//
// Strings are UTF-8; paths travel as UTF-8 strings. Handlers may move strings and matrices out
// of the command they are given. The order of the alternatives is fixed: it is the dispatch
// order of the controller.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "core/ActorProfile.h"
#include "core/CameraData.h"
#include "core/UiConfig.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorvel {

// Settings and ui_config.
struct ProjectSetDefaultInputRecordPathCommand {
  std::string path;
};
struct ProjectSetUiLanguageCommand {
  std::string language;  // a language code
};
struct ProjectSetUiThemeCommand {
  std::string theme;
};
struct ProjectSetPauseTasksWhileRecordingCommand {
  bool pause = false;
};

// Projects.
struct ProjectOpenCommand {
  std::string path;  // the project folder
  // The folder must hold a project already (a recent project): a missing one, or one without
  // any of a project's files, is refused, not made.
  bool must_exist = false;
  // The number ProjectController::RequestOpen gave it, which its answer carries; 0: posted
  // otherwise, not answered.
  std::uint64_t request = 0;
  // The start-up's open of the last project, which goes on behind the window: a project the user
  // chooses meanwhile gives it up (ProjectController::RequestOpen).
  bool replaceable = false;
};
// Takes a folder off the recent projects (one that is gone); the open project stays.
struct ProjectForgetRecentProjectCommand {
  std::string path;  // the entry as the list holds it
};
struct ProjectCreateCommand {
  std::string path;  // the folder of the new project
  // Copy cameras.json of the open project into a new project.
  bool copy_cameras = false;
  // Copy the open project's actors/*.json and carry its capture actors over.
  bool copy_actors = false;
  // The project the cameras and actors are copied from (UTF-8): the one the user saw when
  // asking, whatever is open when the command is handled; empty: the open one.
  std::string copy_from;
  // As for ProjectOpenCommand.
  std::uint64_t request = 0;
};

// Capture actors.
struct ProjectAddCaptureActorCommand {
  std::string actor_id;
};
struct ProjectRemoveCaptureActorCommand {
  std::uint64_t index = 0;  // position in ui_config's capture actors
};
struct ProjectSetCaptureActorCommand {
  std::uint64_t index = 0;
  CaptureActor actor;
};
struct ProjectSetLastCompositionCommand {
  std::string composition_id;
};

// Cameras, addressed by their id path.
struct ProjectAddCameraCommand {
  CameraData camera;
};
struct ProjectRemoveCameraCommand {
  std::string camera_id;
};
struct ProjectSetCameraIntrinsicsCommand {
  std::string camera_id;
  cv::Mat K;  // 3x3, one-channel 64-bit floats
  cv::Mat D;  // one row or one column of 4, 5, 8, 12 or 14
};
struct ProjectSetCameraExtrinsicsCommand {
  std::string camera_id;
  cv::Mat R;  // 3x3, camera to world
  cv::Mat t;  // three values, the camera's position in metres
};
struct ProjectSetCameraNameCommand {
  std::string camera_id;
  std::string name;
};
struct ProjectSetCameraRotationCommand {
  std::string camera_id;
  std::int32_t rotation = 0;  // CameraRotation code
};
struct ProjectSetCameraResolutionCommand {
  std::string camera_id;
  std::int32_t resolution = 0;  // CameraResolution code
};

// Actor profiles, addressed by their id.
struct ProjectAddActorProfileCommand {
  std::shared_ptr<const ActorProfile> profile;
};
struct ProjectUpdateActorProfileCommand {
  std::shared_ptr<const ActorProfile> profile;
};
struct ProjectRemoveActorProfileCommand {
  std::string actor_id;
};

// Takes, addressed by their name.
struct ProjectSetTakeRatingCommand {
  std::string take;
  std::int32_t rating = 0;  // 0 none, 1 good, 2 ng
};
struct ProjectSetTakeNoteCommand {
  std::string take;
  std::string note;
};
struct ProjectRenameTakeCommand {
  std::string take;
  std::string new_name;
};
struct ProjectDeleteTakeCommand {
  std::string take;
};
struct ProjectDeleteTakeResultsCommand {
  std::string take;
  std::optional<std::string> character;  // a character id; none for every character
  std::uint64_t actor_index = 0;
};

// Imported animations, addressed by their name.
struct ProjectCopyAnimationCommand {
  std::string animation;
};
struct ProjectRenameAnimationCommand {
  std::string animation;
  std::string new_name;
};
struct ProjectDeleteAnimationCommand {
  std::string animation;
};
struct ProjectImportAnimationCommand {
  std::string path;  // an FBX file anywhere
};
struct ProjectDeleteClipResultsCommand {
  std::string animation;
  std::optional<std::string> character;
};

// Rigs and characters.
struct ProjectImportRigCommand {
  std::string path;  // an FBX file anywhere
};
struct ProjectSelectCharacterCommand {
  std::string character_id;
};
struct ProjectRenameCharacterCommand {
  std::string character_id;
  std::string name;
};
struct ProjectRemoveCharacterCommand {
  std::string character_id;
};
struct ProjectSetRigBonesCommand {
  std::string character_id;
  // Canonical joint name to rig joint name, or explicitly none.
  std::map<std::string, std::optional<std::string>> bones;
};

// Compositions and props.
struct ProjectSaveCompositionCommand {
  std::shared_ptr<const CompositionDocument> document;
};
struct ProjectDeleteCompositionCommand {
  std::string composition_id;
};
struct ProjectImportPropCommand {
  std::string path;  // an FBX file anywhere
};
struct ProjectDeletePropCommand {
  std::string prop;  // a prop's name
};
// The user gave up the open composition's changes that could not be saved: its failed save is
// forgotten, so that a later failure of it is logged again and a later save is not said to end
// a failure.
struct ProjectForgetCompositionFailureCommand {
  std::string composition_id;
};

using ProjectCommand = std::variant<ProjectSetDefaultInputRecordPathCommand,    // 0
                                    ProjectSetUiLanguageCommand,                // 1
                                    ProjectSetUiThemeCommand,                   // 2
                                    ProjectSetPauseTasksWhileRecordingCommand,  // 3
                                    ProjectOpenCommand,                         // 4
                                    ProjectCreateCommand,                       // 5
                                    ProjectAddCaptureActorCommand,              // 6
                                    ProjectRemoveCaptureActorCommand,           // 7
                                    ProjectSetCaptureActorCommand,              // 8
                                    ProjectSetLastCompositionCommand,           // 9
                                    ProjectAddCameraCommand,                    // 10
                                    ProjectRemoveCameraCommand,                 // 11
                                    ProjectSetCameraIntrinsicsCommand,          // 12
                                    ProjectSetCameraExtrinsicsCommand,          // 13
                                    ProjectSetCameraNameCommand,                // 14
                                    ProjectSetCameraRotationCommand,            // 15
                                    ProjectSetCameraResolutionCommand,          // 16
                                    ProjectAddActorProfileCommand,              // 17
                                    ProjectUpdateActorProfileCommand,           // 18
                                    ProjectRemoveActorProfileCommand,           // 19
                                    ProjectSetTakeRatingCommand,                // 20
                                    ProjectSetTakeNoteCommand,                  // 21
                                    ProjectRenameTakeCommand,                   // 22
                                    ProjectDeleteTakeCommand,                   // 23
                                    ProjectDeleteTakeResultsCommand,            // 24
                                    ProjectCopyAnimationCommand,                // 25
                                    ProjectRenameAnimationCommand,              // 26
                                    ProjectDeleteAnimationCommand,              // 27
                                    ProjectImportAnimationCommand,              // 28
                                    ProjectDeleteClipResultsCommand,            // 29
                                    ProjectImportRigCommand,                    // 30
                                    ProjectSelectCharacterCommand,              // 31
                                    ProjectRenameCharacterCommand,              // 32
                                    ProjectRemoveCharacterCommand,              // 33
                                    ProjectSetRigBonesCommand,                  // 34
                                    ProjectSaveCompositionCommand,              // 35
                                    ProjectDeleteCompositionCommand,            // 36
                                    ProjectImportPropCommand,                   // 37
                                    ProjectDeletePropCommand,                   // 38
                                    ProjectForgetRecentProjectCommand,          // 39
                                    ProjectForgetCompositionFailureCommand>;    // 40

static_assert(std::variant_size_v<ProjectCommand> == 41);

// Whether `command` acts on the open project's files (config.json, cameras.json, actors/,
// takes, animations, rigs, characters, compositions, props), which name things only inside that
// project: it was made for one project and must act on no other. The user's own settings and
// the commands that open, create or forget projects are not.
inline bool IsProjectScoped(const ProjectCommand& command) {
  return !std::holds_alternative<ProjectSetUiLanguageCommand>(command) &&
         !std::holds_alternative<ProjectSetUiThemeCommand>(command) &&
         !std::holds_alternative<ProjectSetPauseTasksWhileRecordingCommand>(command) &&
         !std::holds_alternative<ProjectOpenCommand>(command) &&
         !std::holds_alternative<ProjectCreateCommand>(command) &&
         !std::holds_alternative<ProjectForgetRecentProjectCommand>(command);
}

// Who posted a command: the user, through what they did in a window (also a save tried again
// for them), or the program itself, on no doing of the user's (the last composition opened again
// with its project). A dropped command of the user's is a change of theirs that did not happen,
// said where they are; one of the program's is only logged.
enum class CommandPoster { kUser, kProgram };

// A command as it waits in the controller's ring: with the project it was made for, the
// project path published when it was posted (UTF-8; empty while no project was open), and who
// posted it.
struct PostedProjectCommand {
  std::shared_ptr<const std::string> project;
  ProjectCommand command;
  CommandPoster poster = CommandPoster::kUser;
};

}  // namespace quorvel
