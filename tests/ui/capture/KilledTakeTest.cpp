// A recording cut short by the death of its process: a child process records a take from the
// synthetic cameras and is killed mid-take. The take it leaves is listed as interrupted, never
// as recording; the Session window lets it be replayed as far as it goes, and deleted.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/UiFrame.h"
#include "support/CaptureProgress.h"
#include "support/CaptureProject.h"
#include "support/LogCapture.h"
#include "support/ProcessProgress.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WaitFor.h"
#include "ui/capture/CaptureRoadTesting.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::Eventually;
using testing::UiHarness;

constexpr const char* kReportVariable = "QUORVEL_KILLED_TAKE_REPORT";

// Lines "project <folder>" and "recording <take>" the child writes as it goes.
std::string ReportLine(const fs::path& report, const std::string& key) {
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + " ", 0) == 0 && line.back() == '.') {
      return line.substr(key.size() + 1, line.size() - key.size() - 2);
    }
  }
  return {};
}

void Report(const fs::path& report, const std::string& key, const std::string& value) {
  std::ofstream out(report, std::ios::app);
  out << key << ' ' << value << ".\n";
}

// The child: records from the synthetic cameras of its own project until it is killed. It exists
// only in the process the test below starts (with the report variable set), so a normal run
// neither runs nor skips it.
class KilledTakeChild : public ::testing::Test {
 public:
  void TestBody() override;
};

[[maybe_unused]] const bool kChildRegistered = [] {
  if (std::getenv(kReportVariable) == nullptr) return false;
  ::testing::RegisterTest("KilledTakeChild",
                          "RecordsUntilKilled",
                          nullptr,
                          nullptr,
                          __FILE__,
                          __LINE__,
                          []() -> ::testing::Test* { return new KilledTakeChild; });
  return true;
}();

void KilledTakeChild::TestBody() {
  const char* report = std::getenv(kReportVariable);
  // Never cleaned up by the child: the parent removes the folder after the kill.
  auto* setup =
      new CaptureProject(testing::CaptureProjectOptions{.cameras = 2,
                                                        .people = {testing::kCaptureRoadPerson},
                                                        .frames = 100,
                                                        .hold_first_frame = true});
  Report(report, "project", setup->Folder().string());
  MocapController& mocap = setup->Mocap();
  mocap.Post(MocapRecordCommand{.start = true});
  // GCC 12 takes the other alternatives of the command moved into the ring for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  mocap.Post(MocapStartCommand{});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  mocap.Start();
  std::string take;
  // However long the start takes on a busy machine, the wait fails when the capture stops
  // moving, or when its frames have kept coming for minutes without a second of the take.
  ASSERT_TRUE(testing::WaitWhileMoving(
      [&] {
        const auto state = mocap.Recording();
        take = state->take_name;
        return state->recording && state->duration_s >= 1.0;
      },
      [&] { return testing::CaptureProgress(mocap); },
      testing::CaptureWait("a take recording for a second")));
  Report(report, "recording", take);
  std::this_thread::sleep_for(std::chrono::seconds(120));
  ADD_FAILURE() << "the child was not killed";
  std::_Exit(1);
}

// A Session window over the project of a capture set-up, drawn without a screen.
struct SessionOver {
  SessionWindow window;
  UiFrame frame = MakeUiFrame(nullptr);
  explicit SessionOver(CaptureProject& setup) : window(&setup.Project(), &setup.Mocap(), nullptr) {}
  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(520.0f, 560.0f));
      window.Render(frame);
    };
  }
};

TEST(KilledTakeTest, AKilledRecordingLeavesAnInterruptedTakeToReplayOrDelete) {
  const testing::TempDir dir;
  const fs::path report = dir / "report.txt";
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  testing::Subprocess child({std::string(self, static_cast<std::size_t>(length)),
                             "--gtest_filter=KilledTakeChild.RecordsUntilKilled"},
                            {{kReportVariable, report.string()}});
  // The child starts a whole capture: the wait fails when it has stopped working (no CPU time,
  // nothing read or written) for a long while. A child that captures takes CPU time whether or
  // not its take ever records, so the wait also ends when the child has ended (its own wait
  // for the take is bounded, and says why in its output) and, should that wait not end, a
  // minute after the child's bound.
  const bool recording =
      testing::WaitWhileMoving(
          [&] {
            return !ReportLine(report, "recording").empty() || testing::ChildEnded(child.pid());
          },
          [&] { return testing::ProcessProgress(child.pid()); },
          testing::WaitBounds{.event = "the child's take to record",
                              .within = testing::kEventWithin + std::chrono::minutes(1)}) &&
      !ReportLine(report, "recording").empty();
  // Half a second more of frames, then the process dies without a word.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.Signal(SIGKILL);
  const testing::ProcessResult ended = child.Wait(std::chrono::seconds(30));
  const fs::path child_project = ReportLine(report, "project");
  ASSERT_TRUE(recording) << ended.err;
  EXPECT_EQ(ended.term_signal, SIGKILL);
  const std::string take_name = ReportLine(report, "recording");
  const fs::path killed_take = child_project / "takes" / take_name;
  ASSERT_TRUE(fs::exists(killed_take / "take.json"));

  // The take, moved into a project of this process with its capture controller idle.
  CaptureProject setup(testing::CaptureProjectOptions{.cameras = 2});
  const fs::path take = setup.TakesFolder() / take_name;
  fs::create_directories(setup.TakesFolder());
  fs::copy(killed_take, take, fs::copy_options::recursive);
  fs::remove_all(child_project.parent_path());
  ASSERT_TRUE(Eventually([&] { return setup.ListedTake(take_name).has_value(); }));
  const TakeInfo listed = *setup.ListedTake(take_name);
  EXPECT_FALSE(listed.complete);
  EXPECT_EQ(listed.read_error, "");
  ASSERT_TRUE(listed.has_keypoints2d);

  SessionOver session(setup);
  UiHarness ui;
  ui.Frames(2, session.Drawer());
  ASSERT_TRUE(ui.Click(take_name, session.Drawer()));
  ui.Frames(2, session.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_EQ(text.find("Recording"), std::string::npos) << text;
  EXPECT_NE(text.find("Interrupted"), std::string::npos) << text;

  // Replayed as far as it goes: the capture controller runs on its keypoints.
  const std::string replay = IconWord(kIconPlay, "Replay");
  ASSERT_FALSE(ui.IsDisabled(replay));
  ASSERT_TRUE(ui.Click(replay, session.Drawer()));
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  EXPECT_TRUE(setup.WaitForFrames(10)) << "the interrupted take replays";
  mocap.Stop();

  // And deleted behind the confirmation.
  testing::LogCapture log;
  ui.Frames(2, session.Drawer());
  ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, session.Drawer()));
  ui.Frame(session.Drawer());
  ASSERT_NE(ui.DrawnText().find("Delete " + take_name + " and everything in it?"),
            std::string::npos)
      << ui.DrawnText();
  ASSERT_TRUE(ui.Click("Delete", session.Drawer()));
  EXPECT_TRUE(Eventually([&] { return !fs::exists(take); })) << log.Text();
  EXPECT_TRUE(Eventually([&] { return !setup.ListedTake(take_name).has_value(); }));
}

}  // namespace
}  // namespace quorvel
