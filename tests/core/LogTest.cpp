#include "core/Log.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Routes the default logger into memory for the life of the fixture.
class CapturedLog : public ::testing::Test {
 protected:
  testing::LogCapture log_;
};

struct WriteCase {
  const char* label;
  int level;
  std::string text;
  std::string expected;  // what the sink receives, empty when nothing
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class WriteLogTest : public CapturedLog, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteLogTest, WritesOneTrimmedLine) {
  WriteLog(GetParam().level, GetParam().text);
  EXPECT_EQ(log_.Text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    WriteLogTest,
    ::testing::Values(WriteCase{"TrailingCrLf", 1, "hello\r\n", "info|hello\n"},
                      WriteCase{"OnlyLineFeeds", 1, "\n\n\n", "info|\n"},
                      WriteCase{"InnerLineBreakKept", 2, "a\nb\r", "warning|a\nb\n"},
                      WriteCase{"BracesNotInterpreted", 3, "{} {0}", "error|{} {0}\n"},
                      WriteCase{"LevelFiveIsInfo", 5, "x", "info|x\n"},
                      WriteCase{"NegativeLevelIsInfo", -1, "x", "info|x\n"},
                      WriteCase{"DebugDropped", 0, "x", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CapturedLog, LogLineStreamsValuesAndWritesAtScopeEnd) {
  { LogLine(kLogWarning) << "[Test] " << 42 << ' ' << 1.5; }
  EXPECT_EQ(log_.Text(), "warning|[Test] 42 1.5\n");
}

// A line written on another thread while loggers are installed and replaced reaches exactly one
// of them, whole: none is lost, none meets a logger that is still being made.
TEST(LogReplacedWhileWriting, EveryLineReachesOneLoggerWhole) {
  testing::LogCapture outer;
  const std::shared_ptr<spdlog::logger> restored = spdlog::default_logger();
  std::vector<std::shared_ptr<std::ostringstream>> streams;
  // Kept until the writer has ended: the registry lets go of a replaced logger inside the
  // logging library, where ThreadSanitizer would not see the reference count.
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!done.load()) {
      WriteLog(kLogInfo, "line " + std::to_string(written.load()));
      written.fetch_add(1);
    }
  });
  for (int i = 0; i < 200 || written.load() < 1000; ++i) {
    streams.push_back(std::make_shared<std::ostringstream>());
    loggers.push_back(std::make_shared<spdlog::logger>(
        "replaced", std::make_shared<spdlog::sinks::ostream_sink_mt>(*streams.back())));
    loggers.back()->set_pattern("%l|%v");
    spdlog::set_default_logger(loggers.back());
    std::this_thread::yield();
  }
  spdlog::set_default_logger(restored);
  done.store(true);
  writer.join();
  std::vector<std::string> all = outer.Lines();
  for (const auto& stream : streams) {
    std::istringstream lines(stream->str());
    for (std::string line; std::getline(lines, line);) all.push_back(line);
  }
  ASSERT_EQ(static_cast<int>(all.size()), written.load());
  std::sort(all.begin(), all.end());
  for (int i = 0; i < written.load(); ++i) {
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), "info|line " + std::to_string(i)))
        << "line " << i;
  }
}

// SetupLogging changes process-wide state, so each case runs in a forked child process
// (the "fast" death-test style keeps the parent's temporary folder).
class SetupLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  testing::TempDir dir_;
};

TEST_F(SetupLoggingTest, PreviousRunBecomesBackupAndLinesFollowPattern) {
  const auto logs = dir_ / "logs";
  testing::WriteFile(logs / "quorvel.log", "previous run\n");
  EXPECT_EXIT(
      {
        SetupLogging(logs);
        WriteLog(kLogWarning, "now on disk");
        WriteLog(kLogDebug, "never");
        std::_Exit(LogFilePath() == logs / "quorvel.log" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0),
      "");
  EXPECT_EQ(testing::ReadFile(logs / "quorvel.1.log"), "previous run\n");
  const std::string log = testing::ReadFile(logs / "quorvel.log");
  // The warning is flushed at once, so it is there although the child never flushed.
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} warning \[\d+\] now on disk\n)")))
      << log;
}

TEST_F(SetupLoggingTest, LinesBeforeSetupNeverReachTheFile) {
  const auto logs = dir_ / "logs";
  EXPECT_EXIT(
      {
        WriteLog(kLogWarning, "early");
        SetupLogging(logs);
        WriteLog(kLogWarning, "late");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "early");
  const std::string log = testing::ReadFile(logs / "quorvel.log");
  EXPECT_EQ(log.find("early"), std::string::npos);
  EXPECT_NE(log.find("late"), std::string::npos);
}

TEST_F(SetupLoggingTest, FolderThatCannotBeMadeThrowsAndLeavesNoPath) {
  testing::WriteFile(dir_ / "file", "x");
  EXPECT_EXIT(
      {
        try {
          SetupLogging(dir_ / "file" / "logs");
        } catch (const std::filesystem::filesystem_error&) {
          std::_Exit(LogFilePath().empty() ? 0 : 3);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0),
      "");
}

TEST_F(SetupLoggingTest, InfoLineReachesDiskWithinTheFlushPeriod) {
  const auto logs = dir_ / "logs";
  EXPECT_EXIT(
      {
        SetupLogging(logs);
        WriteLog(kLogInfo, "periodic");
        // A deadline many flush periods long, since the flushing thread may wait to be run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
          if (testing::ReadFile(logs / "quorvel.log").find("periodic") != std::string::npos) {
            std::_Exit(0);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0),
      "");
}

}  // namespace
}  // namespace quorvel
