#include "support/WaitFor.h"

#include "support/TempDir.h"

#include <thread>

namespace quorvel::testing {

bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline,
             std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline) {
  return WaitFor([&] { return ReadFile(file).find(text) != std::string::npos; },
                 deadline,
                 std::chrono::milliseconds(50));
}

}  // namespace quorvel::testing
