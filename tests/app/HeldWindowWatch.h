// What the held-folder tests check of the application's window while the project's folder does
// not answer: that its frames kept coming while the folder held its calls, with no frame waiting
// for them (such a frame ends only once the hold lets go by itself: HeldFileSystem::GaveUp), and
// that its thread made no call into the held folder. Either fault shows with the calls named. How
// long a frame took is the machine's as much as the window's, and is not checked.
//
// Thread safety: the test's main thread, which is the window's.
#pragma once

#include "support/HeldFileSystem.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvel::testing {

class HeldWindowWatch {
 public:
  explicit HeldWindowWatch(const HeldFileSystem& folder)
      : folder_(folder), window_thread_(CurrentThreadId()) {}

  // To be called at the end of every frame.
  void AfterFrame() { ++frames_; }
  // The frames count anew from now (the hold begins).
  void Restart() { frames_ = 0; }

  // Frames came since the hold began and the folder still holds what it held, no held call had to
  // be given up, and the window's thread never called into the folder.
  void ExpectTheWindowNeverWaited() const {
    std::ostringstream waiting;
    for (const HeldFileSystem::Call& call : folder_.Calls()) {
      if (call.held)
        waiting << "\n  thread " << call.thread << ": " << call.operation << " " << call.path;
    }
    EXPECT_GT(frames_, 0) << "no frame came while the folder was held";
    EXPECT_GT(folder_.HeldNow(), 0) << "the folder holds no call: the frames were not drawn while "
                                       "it held one";
    EXPECT_FALSE(folder_.GaveUp())
        << "a call was held until the file system gave it up: a frame waited for it; the calls "
           "held:"
        << waiting.str();
    std::ostringstream held;
    for (const std::string& call : folder_.CallsOf(window_thread_)) held << "\n  " << call;
    EXPECT_TRUE(held.str().empty())
        << "the window's thread called into the held folder:" << held.str();
  }

 private:
  const HeldFileSystem& folder_;
  const pid_t window_thread_;
  int frames_ = 0;
};

}  // namespace quorvel::testing
