// Project > New project...: a modal dialog in which the user names a new project, chooses the
// folder it goes into and whether the cameras and measured actors of the project open now are
// copied into it. The name and the place are checked on every frame; what is already at the
// folder that would be made is looked at off the window's thread (a location on a network share
// that hangs must not hold the window), through the bounded look every open uses: until the
// look answers the dialog says that it is looking and "Create" waits, and a location that does
// not answer within the bound is said so. The browse button's picker starts at the location
// only once it has answered the same way (FolderPick). The dialog shows the folder that will be
// made or what is wrong, and "Create" posts one ProjectCreateCommand, after which the project
// controller makes the folder and opens it. When the open project has work that could not be
// saved, "Create" first asks whether it may go: the dialog steps aside for the question, and
// comes back with what was typed, to create it ("Discard") or to go on editing ("Keep
// working"); the work given up goes only once the new project is open. The dialog waits for the
// controller's answer to its own creation: it closes once the new project is open, and stays
// open with the reason when the creation failed ("Cannot open project <folder>: <reason>"),
// whether the controller refused the folder or the creation threw, the old project open. The
// cameras and actors are copied from the project the dialog showed.
//
// The location is kept whole, however long: a path cut short would name another folder.
//
// Thread safety: GUI thread only, inside an ImGui frame; the controller's snapshots are read
// through their atomic pointers, the command goes through its ring, and the looks run on threads
// of their own (LookAside).
#pragma once

#include "app/toolkit/FolderPick.h"
#include "app/toolkit/LookAside.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderState.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

class UnsavedWork;
struct ProjectCreateCommand;

// The outcome of checking a name and a location.
struct NewProjectCheck {
  // The project folder that would be made (UTF-8); empty when the name or the location is
  // unusable.
  std::string path;
  // Why the dialog may not create (translated); none when it may.
  std::optional<std::string> error;
  // What is at `path` has not answered its look yet: "Create" waits.
  bool looking = false;
};

// Whether something non-empty is at `target`: a folder with an entry, or a file with bytes. A
// file-system error while looking counts as nothing. Reads the file system, which may not answer.
bool NewProjectTargetTaken(const std::filesystem::path& target);

// Where the dialog first offers to put a new project: the user's home folder (HOME, when it is
// an absolute path), else the folder that holds `open_project`.
std::string DefaultProjectLocation(const std::filesystem::path& open_project);

class NewProjectDialog {
 public:
  // The longest name, in bytes of UTF-8.
  static constexpr std::size_t kMaxNameBytes = 127;

  // Whether something is at a target already: NewProjectTargetTaken, or a test's stand-in.
  using TargetLook = std::function<bool(const std::filesystem::path& target)>;
  // A target whose answer is this old is looked at again, so that a folder made or emptied
  // meanwhile shows.
  static constexpr std::chrono::milliseconds kLookAgainAfter{1'000};
  // A look this long is said: a look that answers at once shows nothing.
  static constexpr std::chrono::milliseconds kSayLookingAfter{250};

  // `project` outlives the dialog. `target_look` looks at the folder that would be made,
  // `folder_look` at the browse button's start folder; `wait` bounds each.
  explicit NewProjectDialog(ProjectController* project,
                            TargetLook target_look = NewProjectTargetTaken,
                            FolderLook folder_look = LookAtProjectFolder,
                            std::chrono::milliseconds wait = ProjectController::kFolderAnswerWait);

  // Asks the next Render to open the dialog (Project > New project...).
  void RequestOpen() { open_request_ = true; }
  // "Create" asks before it loses what `work` holds for the project; without it, it creates at
  // once. `work` outlives the dialog.
  void SetUnsavedWork(UnsavedWork* work) { unsaved_ = work; }
  // Opens the dialog on request and draws it while it is open.
  void Render();
  // The check of the current name and location, with the last answer of the look at the
  // target; never reads the file system.
  NewProjectCheck Validate() const;

  // The rules of the name and the place, without looking at the file system: the first
  // failing rule wins.
  static NewProjectCheck CheckNameAndPlace(std::string_view name, std::string_view location);
  // CheckNameAndPlace and then NewProjectTargetTaken, on the calling thread.
  static NewProjectCheck Check(std::string_view name, std::string_view location);

 private:
  // Draws the name and location with the check of what they now say, and returns it.
  NewProjectCheck RenderProjectSection();
  // Starts the look at the folder the fields now name when it has no answer yet (or an old
  // one) and no look runs.
  void LookAtTarget();
  void RenderStartWith();
  // Whether `path` is the folder a posted Create is making: it is not looked at meanwhile.
  bool CreatingAt(const std::string& path) const;
  // Posts the command and waits for its outcome; returns its request number.
  std::uint64_t StartCreating(ProjectCreateCommand command);
  // While a Create waits: true once the project is open (the dialog then closes); keeps the
  // reason when it failed.
  bool Created();

  ProjectController* project_;
  UnsavedWork* unsaved_ = nullptr;
  bool open_request_ = false;
  // The dialog stepped aside for the unsaved-work question: the next Render opens it again as
  // it was, unless the creation it started has opened its project meanwhile.
  bool reopen_request_ = false;
  // Edited in place by ImGui, NUL-terminated.
  char name_[kMaxNameBytes + 1] = {};
  std::string location_;
  bool copy_cameras_ = true;
  bool copy_actors_ = true;
  // The name field takes the keyboard focus in the frame the dialog opens.
  bool focus_name_ = false;
  // The folder a posted Create is making (UTF-8, normalized); empty while none waits. Its
  // request number with the project controller, whose answer alone says how it went.
  std::string creating_;
  std::uint64_t request_ = 0;
  // The folder that could not be made and why, shown while the fields still name it.
  std::string failed_path_;
  std::string failure_;
  // What is at the folder that would be made, looked at off this thread.
  LookAside<bool> target_look_;
  // The browse button's picker, waiting for its start folder's look.
  FolderPick browse_;
};

}  // namespace quorvel
