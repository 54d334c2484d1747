/*
 * Polls caller-supplied conditions on the calling thread, timed by the steady clock. Plain waits
 * end at a deadline and just return false; waits for long work loop over a step, the condition and
 * a progress probe, and add a gtest failure when they give up. The sleeping wait is that same loop
 * with a sleep as its step.
 */
#include "support/WaitFor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::testing {

bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline,
             std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // Checked only after `done` said no, so even a zero deadline asks once, and a condition met
    // during the last sleep still counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      const WaitBounds& bounds) {
  const auto began = std::chrono::steady_clock::now();
  ProgressValue last = progress();
  auto moved = began;
  const auto ms = [](std::chrono::steady_clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  };
  for (;;) {
    step();
    // Asked before either limit is checked, so work finished by a very long step succeeds even
    // when that step overran the bounds.
    if (done()) return true;
    ProgressValue now = progress();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = std::move(now);
      // The stillness clock restarts at each change seen: with still_for at 120 s and the last
      // change at 100 s, the wait gives up only after 220 s.
      moved = at;
    } else if (at - moved > bounds.still_for) {
      ADD_FAILURE() << "gave up waiting for " << bounds.event << ": nothing moved for "
                    << ms(at - moved) << " ms; the progress stood at: " << last;
      return false;
    }
    if (bounds.within.count() > 0 && at - began > bounds.within) {
      ADD_FAILURE() << "gave up waiting for " << bounds.event << ": it never came in "
                    << ms(at - began)
                    << " ms while the progress kept moving; the progress read: " << last;
      return false;
    }
  }
}

bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      std::chrono::milliseconds still_for) {
  return StepsWhileMoving(step, done, progress, WaitBounds{.still_for = still_for});
}

bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     const WaitBounds& bounds,
                     std::chrono::milliseconds poll) {
  // The step loop sleeps before it first asks, so a condition already met returns here without a
  // sleep or a read of the progress.
  if (done()) return true;
  return StepsWhileMoving([poll] { std::this_thread::sleep_for(poll); }, done, progress, bounds);
}

bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     std::chrono::milliseconds still_for,
                     std::chrono::milliseconds poll) {
  return WaitWhileMoving(done, progress, WaitBounds{.still_for = still_for}, poll);
}

bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline) {
  return WaitFor([&] { return ReadFile(file).find(text) != std::string::npos; },
                 deadline,
                 std::chrono::milliseconds(50));
}

}  // namespace quorvel::testing
