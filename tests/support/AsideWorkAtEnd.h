// Ends a test program the way the application ends. Work run aside (AsideWork, where the
// project's file lanes run too) may outlive the test that started it: a look at a folder that a
// test let go of late, say. Once the tests have run, the program waits a bounded time for that
// work; if some still runs then, it names each job with the test it was first seen running
// after, and ends the process without the static destructors, which that work may still use
// (a table of joints, the log).
//
// Thread safety: the listener's callbacks and End run on the thread that runs the tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace quorvel::testing {

class AsideWorkAtEnd : public ::testing::EmptyTestEventListener {
 public:
  // How long the end waits for work run aside: far above any look or write of a test's folder
  // on a busy machine, so that only work held for good is left.
  static constexpr std::chrono::seconds kEndWait{60};

  // Notes the jobs that run as each test ends, with the test's name.
  void OnTestEnd(const ::testing::TestInfo& test) override;

  // Waits up to `wait` for the work run aside and returns `result` when all of it ended; else
  // names what still runs on standard error and ends the process with `result` at once (never
  // returns then).
  int End(int result, std::chrono::milliseconds wait = kEndWait);

 private:
  // Each running job's text, by the test it was first seen running after.
  std::map<std::string, std::string> left_by_;
};

// Installs the listener in gtest (which then owns it); the program's main ends with its End.
AsideWorkAtEnd& InstallAsideWorkAtEnd();

}  // namespace quorvel::testing
