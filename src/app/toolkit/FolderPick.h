// The desktop's folder picker started at a folder that may not answer (a network share that
// hangs): the start folder is looked at first through a LookAside, and the picker opens in a
// later frame, at that folder once it has answered as one, else at the current folder. Until
// then the window goes on drawing; the picker itself holds the window while it is open, as
// PickFolder does.
//
// Thread safety: GUI thread only (the look is work run aside, "the folder picker's look at
// <folder>", see LookAside).
#pragma once

#include "app/toolkit/LookAside.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderState.h"

#include <chrono>
#include <optional>
#include <string>

namespace quorvel {

class FolderPick {
 public:
  // `look` tells whether the start folder is there (anything but kGone); `wait` bounds it.
  explicit FolderPick(FolderLook look = LookAtProjectFolder,
                      std::chrono::milliseconds wait = ProjectController::kFolderAnswerWait);

  // Asks for the picker titled `title`, to start at `start_folder` (empty: the current folder).
  // A request still waiting is replaced.
  void Request(std::string title, std::string start_folder);
  // Whether a request waits for the look at its start folder.
  bool Waiting() const { return request_.has_value(); }
  // The folder the waiting request starts at.
  const std::string& StartFolder() const;
  // Called every frame: once the waiting request's start folder has been looked at (or did not
  // answer in time), shows the picker and returns its answer (empty when cancelled); none while
  // nothing is asked or the look goes on.
  std::optional<std::string> Poll();
  // The waiting request is dropped (what it was asked for is gone); its look ends unread.
  void Cancel() { request_.reset(); }

 private:
  struct Asked {
    std::string title;
    std::string start_folder;
    bool looked = false;  // its look has been started
  };
  LookAside<ProjectFolderState> look_;
  std::optional<Asked> request_;
};

}  // namespace quorvel
