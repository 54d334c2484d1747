#include "support/ThreadCount.h"

#include "core/AsideWork.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorvel::testing {

std::size_t ThreadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that has left meanwhile has no name to read, and does not count.
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (name != AsideWork::kThreadName) ++count;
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
