// What the held-folder tests check of the application's window while the project's folder does
// not answer: the longest time between the ends of two frames (what the window waited for in
// between, a click's work done between frames, counts as it does for the user), and the calls its
// thread made into the held folder. Either fault shows with the calls named.
//
// Thread safety: the test's main thread, which is the window's.
#pragma once

#include "support/HeldFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

namespace quorvel::testing {

class HeldWindowWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest a frame may take while the folder is held: generous for a busy machine and
  // sanitizers, far below a hang.
  static constexpr auto kLongestFrame = std::chrono::seconds(3);

  explicit HeldWindowWatch(const HeldFileSystem& folder)
      : folder_(folder), window_thread_(CurrentThreadId()) {}

  // To be called at the end of every frame.
  void AfterFrame() {
    const Clock::time_point now = Clock::now();
    longest_frame_ = std::max(longest_frame_, now - last_frame_);
    last_frame_ = now;
  }
  // The longest frame counts anew from now.
  void Restart() {
    longest_frame_ = Clock::duration::zero();
    last_frame_ = Clock::now();
  }

  // No frame took long, the window's thread never called into the folder, and no held call had
  // to be given up.
  void ExpectTheWindowNeverWaited() const {
    std::ostringstream waiting;
    for (const HeldFileSystem::Call& call : folder_.Calls()) {
      if (call.held)
        waiting << "\n  thread " << call.thread << ": " << call.operation << " " << call.path;
    }
    EXPECT_LT(longest_frame_, kLongestFrame)
        << "no frame came for " << std::chrono::duration<double>(longest_frame_).count()
        << " s while the folder was held; the calls held:" << waiting.str();
    std::ostringstream held;
    for (const std::string& call : folder_.CallsOf(window_thread_)) held << "\n  " << call;
    EXPECT_TRUE(held.str().empty())
        << "the window's thread called into the held folder:" << held.str();
    EXPECT_FALSE(folder_.GaveUp()) << "a call was held until the file system gave it up";
  }

 private:
  const HeldFileSystem& folder_;
  const pid_t window_thread_;
  Clock::time_point last_frame_ = Clock::now();
  Clock::duration longest_frame_ = Clock::duration::zero();
};

}  // namespace quorvel::testing
