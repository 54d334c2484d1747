/*
 * Checks the wording of fatal error reports and what the installed crash handlers do when a
 * process dies. The text functions are compared directly; the handlers run in death-test children,
 * whose stderr is matched against a pattern, because each case ends its process.
 */
#include "core/FatalError.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

TEST(FatalReportTextTest, AddsTheLogPathOnlyWhenThereIsOne) {
  EXPECT_EQ(FatalReportText("boom", ""), "boom");
  EXPECT_EQ(FatalReportText("boom", "/u/logs/quorvel.log"),
            "boom\n\nThe log is at:\n/u/logs/quorvel.log\n\nPlease send it with your report.");
}

TEST(CrashTextTest, NamesSignalAndAddress) {
  EXPECT_EQ(CrashText(SIGSEGV, reinterpret_cast<const void*>(0x1234)),
            "Quorvel crashed (signal 11 at 0x1234).");
}

// The threadsafe style runs the test binary anew for each child, so handlers are installed only
// there and the test process keeps its own.
class FatalHandlersDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalHandlersDeathTest, TerminateWithCurrentExceptionReportsItsMessage) {
  EXPECT_DEATH(
      {
        InstallCrashHandlers();
        try {
          throw std::runtime_error("disk on fire");
        } catch (...) {
          std::terminate();
        }
      },
      "Quorvel stopped because of an error it did not expect: disk on fire");
}

TEST_F(FatalHandlersDeathTest, TerminateWithoutExceptionSaysUnexpectedError) {
  EXPECT_DEATH(
      {
        InstallCrashHandlers();
        std::terminate();
      },
      "Quorvel stopped because of an error it did not expect: an unexpected error");
}

TEST_F(FatalHandlersDeathTest, UncaughtNonStandardExceptionEndsInTerminateHandler) {
  EXPECT_DEATH(
      {
        InstallCrashHandlers();
        // An exception that leaves a thread's function calls std::terminate.
        std::thread([] { throw 7; }).join();
      },
      "an unexpected error");
}

TEST_F(FatalHandlersDeathTest, SegmentationFaultIsReportedWithSignalAndAddress) {
  // KilledBySignal requires death by the signal itself, so a handler that reported and then called
  // exit would fail. Parentheses and the dot are escaped because the text is a regular expression.
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        volatile std::uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV),
      R"(Quorvel crashed \(signal 11 at 0x10\)\.)");
}

// The pattern stops after "at " because the address reported for a raised signal is not fixed.
TEST_F(FatalHandlersDeathTest, RaisedSignalIsReportedOnceThenDefaultActionRuns) {
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        std::raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE),
      R"(Quorvel crashed \(signal 8 at )");
}

}  // namespace
}  // namespace quorvel
