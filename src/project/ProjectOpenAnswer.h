// An open or creation of a project that the user asked for, from the moment it is posted until
// the project controller answers it: the windows of the project open meanwhile take no edits,
// the status bar says which folder is opening, and work the user gave up for it goes only once
// it went through.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

// How far the open of a request is in reading its project's takes, for the status that says it
// opens: how many it has read of how many the takes folder lists (none listed yet: whole 0).
//
// Thread safety: the open's steps store it from their threads (a pool of readers may count at
// once), any thread reads it. The whole is stored before the count it bounds, and the count only
// grows, so a reader never sees more read than the whole.
class OpenProgress {
 public:
  struct Takes {
    std::size_t read = 0;
    std::size_t whole = 0;
  };
  void SetTakes(std::size_t read, std::size_t whole) {
    whole_.store(whole);
    std::size_t seen = read_.load();
    while (seen < read && !read_.compare_exchange_weak(seen, read)) {
    }
  }
  Takes takes() const {
    const std::size_t whole = whole_.load();
    return Takes{std::min(read_.load(), whole), whole};
  }

 private:
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> whole_{0};
};

// Posted through ProjectController::RequestOpen and not answered yet.
struct ProjectOpenRequest {
  // Grows by one with every request of the controller's life; 0 is none.
  std::uint64_t request = 0;
  // The folder asked for (UTF-8, absolute and normalized, as the controller names projects).
  std::string folder;
  // Another project may be chosen meanwhile, which gives this one up (the start-up's open of the
  // last project); otherwise no other is asked for while it is under way.
  bool replaceable = false;
  // Filled by the open's steps as they read the folder; never null.
  std::shared_ptr<OpenProgress> progress = std::make_shared<OpenProgress>();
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
