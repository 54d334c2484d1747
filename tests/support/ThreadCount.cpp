#include "support/ThreadCount.h"

#include "core/AsideWork.h"
#include "support/ProcFiles.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Each look lists every thread of the process: not too often.
constexpr std::chrono::milliseconds kThreadPoll{5};

std::set<std::string> StayingThreadIds() {
  const std::string aside = std::string(AsideWork::kThreadName) + "\n";
  std::set<std::string> ids;
  // The listing itself cannot fail for a process that runs this; should it, a count that fits
  // no wait makes the caller's check fail with the number rather than the run with an exception.
  for (const std::filesystem::path& task :
       ProcEntries("/proc/self/task").value_or(std::vector<std::filesystem::path>{})) {
    // A thread that has left meanwhile has no name to read, and does not count.
    const std::optional<std::string> name = ReadProcFile(task / "comm");
    if (name && !name->empty() && *name != aside) ids.insert(task.filename().string());
  }
  return ids;
}

std::size_t ThreadCount() { return StayingThreadIds().size(); }

std::size_t NewThreadCount(const std::set<std::string>& before) {
  std::size_t count = 0;
  for (const std::string& id : StayingThreadIds()) {
    if (before.count(id) == 0) ++count;
  }
  return count;
}

std::size_t WaitForNoNewThreads(const std::set<std::string>& before,
                                std::chrono::milliseconds deadline) {
  std::size_t count = 0;
  WaitFor([&] { return (count = NewThreadCount(before)) == 0; }, deadline, kThreadPoll);
  return count;
}

std::size_t WaitForThreadCount(std::size_t expected, std::chrono::milliseconds deadline) {
  std::size_t count = 0;
  WaitFor([&] { return (count = ThreadCount()) == expected; }, deadline, kThreadPoll);
  return count;
}

}  // namespace quorvel::testing
