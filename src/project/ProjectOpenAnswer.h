// An open or creation of a project that the user asked for, from the moment it is posted until
// the project controller answers it: the windows of the project open meanwhile take no edits,
// the status bar says which folder is opening, and work the user gave up for it goes only once
// it went through.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Posted through ProjectController::RequestOpen and not answered yet.
struct ProjectOpenRequest {
  // Grows by one with every request of the controller's life; 0 is none.
  std::uint64_t request = 0;
  // The folder asked for (UTF-8, absolute and normalized, as the controller names projects).
  std::string folder;
  // Another project may be chosen meanwhile, which gives this one up (the start-up's open of the
  // last project); otherwise no other is asked for while it is under way.
  bool replaceable = false;
};

// How the controller answered a request.
struct ProjectOpenAnswer {
  std::uint64_t request = 0;
  std::string folder;
  // The folder is the open project now; false: refused, the project open before stays.
  bool opened = false;
  // Refused: "Cannot open project <folder>: <reason>", as the failure of kProjects said it.
  std::string failure;
};

}  // namespace quorvel
