/*
 * Raises two failing IM_ASSERT sites in three successive passes and checks that the log holds one
 * line for each site, with the expression and file name.
 */
#include "app/toolkit/ImGuiAssertLog.h"
#include "app/toolkit/ImGuiHooks.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ImGuiAssertLogTest, LogsEachFailedAssertionSiteOnce) {
  const ImGuiAssertHandler previous = SetImGuiAssertHandler(nullptr);
  InstallImGuiAssertLog();
  testing::LogCapture log;
  // A check that fails every frame must not flood the log.
  for (int frame = 0; frame < 3; ++frame) {
    IM_ASSERT(frame < 0 && "first site");
    IM_ASSERT(frame < 0 && "second site");
  }
  // Restore the earlier handler before the checks: ASSERT_EQ returns on failure and would
  // otherwise leave the logging handler installed.
  SetImGuiAssertHandler(previous);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[imgui] assertion failed: frame < 0 && \"first site\" ("),
            std::string::npos);
  EXPECT_NE(lines[0].find("ImGuiAssertLogTest.cpp:"), std::string::npos);
  EXPECT_NE(lines[1].find("second site"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
