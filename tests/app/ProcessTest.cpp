// Whole-process tests: the real executable, its exit code, its log and its fatal reports.
#include "app/ProcessEntry.h"
#include "core/Paths.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::Subprocess;
using testing::WaitForFileText;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const auto& line : lines) n += line.find(needle) != std::string::npos;
  return n;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"APPDATA", std::nullopt},
            {"XDG_CONFIG_HOME", user_.path().string()},
            {"XDG_DATA_HOME", (user_ / "data").string()},
            {"QUORVEL_NO_DIALOGS", "1"},
            // Sanitizer builds: the GL driver's allocations cannot be symbolised after it is
            // unloaded, so leaks are not checked in the whole-process runs.
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  std::filesystem::path LogPath() const { return user_ / "quorvel/logs/quorvel.log"; }

  testing::TempDir user_;
  testing::TempDir work_;
};

TEST_F(ProcessTest, NormalCloseLogsStartFirstAndExitLastWithCodeZero) {
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  Subprocess app({QUORVEL_EXE}, Env(), work_.path().string());
  ASSERT_TRUE(WaitForFileText(LogPath(), "[GuiApp] window open", 60s)) << ReadFile(LogPath());
  std::this_thread::sleep_for(300ms);  // let a few frames run
  app.Signal(SIGTERM);                 // a close request, handled like the close button
  const auto result = app.Wait(60s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto lines = Lines(ReadFile(LogPath()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find(" info    ["), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("Quorvel 1.0.0 starting"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("Quorvel exited"), std::string::npos) << lines.back();
  EXPECT_EQ(Count(lines, "Quorvel 1.0.0 starting"), 1u);
  EXPECT_EQ(Count(lines, "Quorvel exited"), 1u);
}

TEST_F(ProcessTest, DriverWithoutOpenGl33GivesTheFatalReportAndCodeOne) {
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  auto env = Env();
  env["MESA_GL_VERSION_OVERRIDE"] = "2.1";
  Subprocess app({QUORVEL_EXE}, env, work_.path().string());
  const auto result = app.Wait(60s);
  EXPECT_EQ(result.exit_code, 1);
  const std::string expected =
      "Quorvel: Quorvel could not go on: the window could not be opened: the graphics driver "
      "needs OpenGL 3.3 or newer\n\nThe log is at:\n" +
      LogPath().string() + "\n\nPlease send it with your report.\n";
  EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
  const auto lines = Lines(ReadFile(LogPath()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Quorvel exited"), std::string::npos);
}

TEST_F(ProcessTest, UnusableUserFolderStartsWithConsoleOnlyAndReportsWithoutLogPath) {
  testing::WriteFile(user_ / "blocker", "a file where the folder should be");
  auto env = Env();
  env["XDG_CONFIG_HOME"] = (user_ / "blocker").string();
  env["DISPLAY"] = std::nullopt;  // no display: the window fails, giving a fatal report
  env["WAYLAND_DISPLAY"] = std::nullopt;
  Subprocess app({QUORVEL_EXE}, env, work_.path().string());
  const auto result = app.Wait(60s);
  EXPECT_EQ(result.exit_code, 1);
  const auto lines = Lines(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("error"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("cannot create directories"), std::string::npos) << lines.front();
  EXPECT_NE(result.err.find("Quorvel: Quorvel could not go on: the window could not be opened"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("The log is at"), std::string::npos) << result.err;
  EXPECT_NE(lines.back().find("Quorvel exited"), std::string::npos);
}

TEST_F(ProcessTest, SettingsValueOfTheWrongTypeIsFatal) {
  testing::WriteFile(user_ / "quorvel/settings.json", R"({"language": 5})");
  auto env = Env();
  env["DISPLAY"] = std::nullopt;
  Subprocess app({QUORVEL_EXE}, env, work_.path().string());
  const auto result = app.Wait(60s);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Quorvel: Quorvel could not go on: [json.exception.type_error"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(testing::ReadFile(user_ / "quorvel/settings.json"), R"({"language": 5})");
}

// A copy of build/bin, run by a user whose home is elsewhere and with no library path: it finds
// ONNX Runtime beside itself (RUNPATH $ORIGIN), not in the builder's dependency cache, and puts
// its project in that user's data folder.
TEST_F(ProcessTest, ACopyOfTheBuildRunsOnItsOwnForAnotherUser) {
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  const std::filesystem::path bin = std::filesystem::path(QUORVEL_EXE).parent_path();
  const testing::TempDir copy;
  std::filesystem::copy(bin, copy / "bin", std::filesystem::copy_options::recursive);
  const std::filesystem::path home = user_ / "elsewhere";
  std::filesystem::create_directories(home);
  Subprocess app({(copy / "bin" / "quorvel").string()},
                 {{"HOME", home.string()},
                  {"APPDATA", std::nullopt},
                  {"XDG_CONFIG_HOME", std::nullopt},
                  {"XDG_DATA_HOME", std::nullopt},
                  {"LD_LIBRARY_PATH", std::nullopt},
                  {"QUORVEL_NO_DIALOGS", "1"},
                  {"ASAN_OPTIONS", "detect_leaks=0"}},
                 work_.path().string());
  const std::filesystem::path log = home / ".config/quorvel/logs/quorvel.log";
  ASSERT_TRUE(WaitForFileText(log, "[GuiApp] window open", 60s)) << ReadFile(log);
  std::string onnxruntime;
  for (const std::string& line : Lines(ReadFile("/proc/" + std::to_string(app.pid()) + "/maps"))) {
    const std::size_t at = line.find('/');
    if (line.find("libonnxruntime") != std::string::npos && at != std::string::npos) {
      onnxruntime = line.substr(at);
    }
  }
  EXPECT_EQ(onnxruntime, std::filesystem::canonical(copy / "bin" / "libonnxruntime.so.1").string());
  EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/quorvel/project/takes"));
  app.Signal(SIGTERM);
  const auto result = app.Wait(60s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(RunProcessDeathTest, ExceptionFromTheApplicationIsFatalWithCodeOne) {
  // A forked child, so that it sees this test's temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir user;
  testing::ScopedEnv appdata("APPDATA", user.path().string());
  RecomputeAppDataDir();  // the test's folder, as the child fixes it
  EXPECT_EXIT(std::exit(RunProcess([](const std::filesystem::path&) {
                throw std::runtime_error("settings.json: wrong type");
              })),
              ::testing::ExitedWithCode(1),
              "Quorvel could not go on: settings.json: wrong type\n\nThe log is at:\n");
  const auto lines = Lines(ReadFile(user / "quorvel/logs/quorvel.log"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Quorvel 1.0.0 starting"), std::string::npos);
  EXPECT_NE(lines[1].find("error   "), std::string::npos);
  EXPECT_NE(lines[1].find("Quorvel could not go on: settings.json: wrong type"), std::string::npos);
  EXPECT_NE(lines.back().find("Quorvel exited"), std::string::npos);
}

// The project thread held at exit by a folder that does not answer (an open of it waits for its
// look far longer than the exit does): the process does not wait for it. It ends with code 1,
// having named what was not saved and written its exit line.
TEST(RunProcessDeathTest, AProjectThreadHeldAtExitEndsTheProcessSayingWhatWasNotSaved) {
  // A forked child, so that it sees this test's temporary folders.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir dir;
  const std::filesystem::path hung = dir / "share" / "shoot";
  EXPECT_EXIT(
      {
        auto project = testing::MakeProjectController(dir / "project");
        // After the controller: were the process to go on, the look would be let go first.
        testing::UnansweredFolder folder(hung);
        ProjectControllerTesting::SetFolderLook(*project, folder.Look(), std::chrono::hours(1));
        project->Start();
        project->Post(ProjectOpenCommand{hung.string(), true});
        if (folder.WaitUntilHeld()) {
          auto document = std::make_shared<CompositionDocument>();
          document->id = "c1";
          project->Post(ProjectSaveCompositionCommand{document});
          ExitStops stops(20ms);
          stops.Wait("the project thread", [&] { return project->StopWithin(stops.limit()); });
          stops.EndIfAnyGivenUp();
        }
      },
      ::testing::ExitedWithCode(1),
      "the project thread did not end within 0\\.02 s.*not saved: .*compositions/c1\\.json.*"
      "Quorvel exited");
}

// A controller thread held at exit (a player whose wait never returns, as a replay from a folder
// that stops answering holds the capture thread): the exit gives it up as it gives up the
// project thread, naming it and what it leaves unsaved, and ends with code 1.
TEST(RunProcessDeathTest, AControllerThreadHeldAtExitEndsTheProcessSayingWhatWasNotSaved) {
  // A forked child, so that it sees this test's temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        auto project = testing::MakeProjectController(dir / "project");
        TaskQueue tasks{OfflineJobs{}};
        auto held = std::make_shared<std::atomic<bool>>(false);
        PlaybackPacing pacing;
        pacing.sleep = [held](std::chrono::nanoseconds) {
          held->store(true);
          for (;;) std::this_thread::sleep_for(1h);
        };
        PostProcessController player(*project, tasks, pacing);
        player.Start();
        if (testing::WaitFor([&] { return held->load(); })) {
          ExitStops stops(20ms);
          stops.Wait("the player thread", [&] {
            return StopThreadWithin(player, "[PostProcessController]", "player", stops.limit(), [] {
              return std::vector<std::string>{"takes/T001"};
            });
          });
          stops.EndIfAnyGivenUp();
        }
      },
      ::testing::ExitedWithCode(1),
      "\\[PostProcessController\\] the player thread did not end within 0\\.02 s.*"
      "\\[PostProcessController\\] not saved: takes/T001.*Quorvel exited");
}

// The exit's waits one after another, as the exit makes them: where a wait runs, what the
// window shows meanwhile, and whether the process goes on once they are over.
struct ExitWaitCase {
  std::string label;
  bool window = false;  // a window to show the waits in
  bool ends = true;     // what the first wait returns
  std::string seen;     // as Seen below tells it
};

void PrintTo(const ExitWaitCase& c, std::ostream* os) { *os << c.label; }

const ExitWaitCase kExitWaitCases[] = {
    {.label = "WithoutAWindowTheWaitRunsOnTheExitsThread",
     .window = false,
     .ends = true,
     .seen = "here|shown: |second: waited for"},
    {.label = "AWindowShowsWhatIsWaitedForWhileItRuns",
     .window = true,
     .ends = true,
     .seen = "elsewhere|shown: the render|second: waited for"},
    {.label = "AWaitGivenUpLeavesTheNextOneToRunThenEnds",
     .window = true,
     .ends = false,
     .seen = "elsewhere|shown: the render|second: waited for"},
};

class ExitStopsTest : public ::testing::TestWithParam<ExitWaitCase> {};

TEST_P(ExitStopsTest, WaitsInTurnShowingWhatFor) {
  const ExitWaitCase& c = GetParam();
  // A forked child, so that it sees this test's temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir dir;
  const auto exit = [&] {
    const std::thread::id exit_thread = std::this_thread::get_id();
    std::atomic<int> frames{0};
    std::vector<std::string> shown;  // what the frames named while the first wait ran
    ExitStops::Show show;
    if (c.window) {
      show = [&](const std::string& what) {
        if (std::this_thread::get_id() != exit_thread) return;
        if (frames.load() < 3) shown.push_back(what);
        ++frames;
      };
    }
    ExitStops stops(20ms, show);
    bool elsewhere = false;
    // With a window it waits until three frames have shown it: were they drawn only after it,
    // it would not end.
    stops.Wait("the render", [&] {
      elsewhere = std::this_thread::get_id() != exit_thread;
      if (c.window && !testing::WaitFor([&] { return frames.load() >= 3; })) return true;
      return c.ends;
    });
    stops.Wait("the last save", [&] {
      testing::WriteFile(dir / "second", "waited for");
      return true;
    });
    std::set<std::string> named(shown.begin(), shown.end());
    std::string names;
    for (const std::string& name : named) names += name;
    testing::WriteFile(dir / "seen",
                       std::string(elsewhere ? "elsewhere" : "here") + "|shown: " + names +
                           "|second: " + testing::ReadFile(dir / "second"));
    stops.EndIfAnyGivenUp();
  };
  if (c.ends) {
    exit();
  } else {
    EXPECT_EXIT(
        {
          exit();
          std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "Quorvel exited");
  }
  EXPECT_EQ(testing::ReadFile(dir / "seen"), c.seen);
}

INSTANTIATE_TEST_SUITE_P(Waits,
                         ExitStopsTest,
                         ::testing::ValuesIn(kExitWaitCases),
                         testing::CaseLabel());

// Waits started together run side by side, with a window to show them or without: one held
// does not hold up the next one's start, and Join says whether all of them ended.
TEST(ExitStopsSideBySideTest, WaitsStartedTogetherRunAtOnce) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "with a window" : "without a window");
    ExitStops::Show show;
    if (window) show = [](const std::string&) {};
    ExitStops stops(20ms, show);
    std::atomic<bool> second_began{false};
    std::atomic<bool> first_saw_it{false};
    stops.Start("the capture thread", [&] {
      first_saw_it = testing::WaitFor([&] { return second_began.load(); });
      return true;
    });
    stops.Start("the last save", [&] {
      second_began = true;
      return false;  // given up
    });
    EXPECT_FALSE(stops.Join());
    EXPECT_TRUE(first_saw_it.load());
    EXPECT_TRUE(stops.AnyGivenUp());
  }
}

}  // namespace
}  // namespace quorvel
