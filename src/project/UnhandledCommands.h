// What the project controller was asked to do and has not done yet, named by what each command
// would have written: at exit, a project thread held by a file system that does not answer
// leaves these unsaved, and the log must say which.
//
// Thread safety: the GUI thread (the only poster) alone. The count of handled commands it is
// given comes from the controller (ActiveObject::HandledCount).
#pragma once

#include "project/ProjectCommand.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

class UnhandledCommands {
 public:
  // A command named `name` went into the ring while `handled` commands had been handled; returns
  // its posting number.
  std::uint64_t Posted(std::string name, std::uint64_t handled);
  // The command posted as `posting` is no longer named: a creation the user cancelled makes
  // nothing, so nothing of it is left unsaved.
  void Withdraw(std::uint64_t posting);
  // The names of the commands posted and not handled yet, in posting order, when `handled`
  // commands have been handled; the first may be the one under way.
  std::vector<std::string> List(std::uint64_t handled) const;

  // What `posted` would have written: a file or folder of its project, the user settings file,
  // or for an import or a project to open or create, that step with its path.
  static std::string Describe(const PostedProjectCommand& posted);

 private:
  std::uint64_t posted_ = 0;      // commands that went in
  std::uint64_t named_from_ = 0;  // the posting number of names_.front()
  // The names of the commands not known to be handled at the last post.
  std::deque<std::string> names_;
  // The posting numbers of the commands withdrawn.
  std::set<std::uint64_t> withdrawn_;
};

}  // namespace quorvel
