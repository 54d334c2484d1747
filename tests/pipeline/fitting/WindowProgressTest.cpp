/*
 * Checks how progress reported by several windows becomes one fraction for a parent callback. Each
 * window reports through its own function, which maps its fraction into a given range, and the
 * parent receives the mean over all windows. The parent's answer travels back the same way: one
 * false cancels the shared state for every window.
 */
#include "pipeline/fitting/WindowProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

TEST(WindowProgressTest, ForwardsTheMeanOfTheMappedFractions) {
  std::vector<double> seen;
  WindowProgress progress(2, [&](double f) {
    seen.push_back(f);
    return true;
  });
  auto first = progress.For(0, 0.0, 0.6);
  auto second = progress.For(1, 0.6, 1.0);
  // The mean runs over both windows from the start: 0.3 and 0 give 0.15, then 0.3 and 0.8 give
  // 0.55. A window that has not reported counts as 0, not as the start of its range.
  EXPECT_TRUE(first(0.5));   // window 0 at 0.3, window 1 at 0
  EXPECT_TRUE(second(0.5));  // window 1 at 0.8
  EXPECT_TRUE(first(1.0));   // window 0 at 0.6
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0], 0.15);
  EXPECT_DOUBLE_EQ(seen[1], 0.55);
  EXPECT_DOUBLE_EQ(seen[2], 0.7);
  EXPECT_FALSE(progress.Cancelled());
}

TEST(WindowProgressTest, AFalseAnswerCancelsEveryWindowForGood) {
  int calls = 0;
  WindowProgress progress(3, [&](double) { return ++calls < 2; });
  auto a = progress.For(0, 0.0, 1.0);
  auto b = progress.For(1, 0.0, 1.0);
  EXPECT_TRUE(a(0.1));
  EXPECT_FALSE(b(0.1));
  EXPECT_TRUE(progress.Cancelled());
  // No further calls reach the parent, and every window hears false.
  EXPECT_FALSE(a(0.2));
  // A reporter made after the cancellation hears false too, so late windows also stop.
  EXPECT_FALSE(progress.For(2, 0.0, 1.0)(0.5));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(progress.Cancelled());
}

TEST(WindowProgressTest, AnEmptyParentAlwaysAnswersTrue) {
  WindowProgress progress(2, {});
  EXPECT_TRUE(progress.For(0, 0.0, 1.0)(0.5));
  EXPECT_TRUE(progress.For(1, 0.6, 1.0)(1.0));
  EXPECT_FALSE(progress.Cancelled());
}

// The parent runs one call at a time, whichever worker reports.
TEST(WindowProgressTest, SerialisesTheParentAcrossThreads) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  WindowProgress progress(4, [&](double f) {
    // A nonzero old value means another call is still inside the parent; the flag is never
    // cleared, so one overlap is enough to fail.
    if (inside.fetch_add(1) != 0) overlapped = true;
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 1.0);
    ++calls;
    inside.fetch_sub(1);
    return true;
  });
  std::vector<std::thread> workers;
  for (size_t w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      auto report = progress.For(w, 0.0, 1.0);
      for (int i = 0; i <= 500; ++i) report(i / 500.0);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(overlapped);
  // Each worker reports 0 to 500 inclusive, and no report may be dropped or merged.
  EXPECT_EQ(calls.load(), 4 * 501);
}

}  // namespace
}  // namespace quorvel
