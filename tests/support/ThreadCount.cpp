#include "support/ThreadCount.h"

#include "core/AsideWork.h"
#include "support/ProcFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

std::size_t ThreadCount() {
  std::size_t count = 0;
  // The listing itself cannot fail for a process that runs this; should it, a count that fits
  // no wait makes the caller's check fail with the number rather than the run with an exception.
  for (const std::filesystem::path& task :
       ProcEntries("/proc/self/task").value_or(std::vector<std::filesystem::path>{})) {
    // A thread that has left meanwhile has no name to read, and does not count.
    std::optional<std::string> name = ReadProcFile(task / "comm");
    if (!name || name->empty()) continue;
    if (name->back() == '\n') name->pop_back();
    if (*name != AsideWork::kThreadName) ++count;
  }
  return count;
}

std::size_t WaitForThreadCount(std::size_t expected, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::size_t count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

}  // namespace quorvel::testing
