// What a test needs of the machine (an X display, the UI fonts, Xvfb and the X tools): on a
// developer's machine a test whose need is not met is skipped with its reason; under the test
// command, which sets all of them up and exports QUORVEL_NEEDS_MUST_BE_MET=1, it fails with that
// reason instead, so that a broken set-up cannot hide behind skipped tests.
//   QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
// Like GTEST_SKIP and FAIL it returns from the calling function; a fixture's SetUp that calls
// one that may have used it checks IsSkipped() || HasFatalFailure() before going on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quorvel::testing {

// Whether an unmet need fails the test rather than skipping it.
inline bool NeedsMustBeMet() {
  const char* value = std::getenv("QUORVEL_NEEDS_MUST_BE_MET");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace quorvel::testing

// `reason` may be a stream chain: "fonts missing in " << folder.
#define QUORVEL_NEED(met, reason)                 \
  do {                                            \
    if (!(met)) {                                 \
      if (::quorvel::testing::NeedsMustBeMet()) { \
        GTEST_FAIL() << "not set up: " << reason; \
      } else {                                    \
        GTEST_SKIP() << reason;                   \
      }                                           \
    }                                             \
  } while (false)
