#include "support/WaitFor.h"

#include "support/TempDir.h"

#include <iostream>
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

bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      std::chrono::milliseconds still_for) {
  ProgressValue last = progress();
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    step();
    if (done()) return true;
    ProgressValue now = progress();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = std::move(now);
      moved = at;
    } else if (at - moved > still_for) {
      // The caller's assertion says what it waited for; this says where the work stopped.
      std::cerr << "nothing moved for "
                << std::chrono::duration_cast<std::chrono::milliseconds>(at - moved).count()
                << " ms; the progress stood at: " << last << "\n";
      return false;
    }
  }
}

bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     std::chrono::milliseconds still_for,
                     std::chrono::milliseconds poll) {
  if (done()) return true;
  return StepsWhileMoving([poll] { std::this_thread::sleep_for(poll); }, done, progress, still_for);
}

bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline) {
  return WaitFor([&] { return ReadFile(file).find(text) != std::string::npos; },
                 deadline,
                 std::chrono::milliseconds(50));
}

}  // namespace quorvel::testing
