/*
 * Checks which start and stop calls a ModeSwitcher makes, and in which frame, as it moves between
 * workspaces. Scripted modes write their calls into one shared log and answer from one shared
 * stopped flag, so the test decides when a stop counts as finished. For each frame of a case the
 * test clears the log, sets the flag, makes the request if there is one, steps the switcher and
 * compares the calls and the shown workspace.
 */
#include "app/IAppMode.h"
#include "app/ModeSwitcher.h"
#include "app/Workspace.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A mode whose thread calls are written into a shared log and whose IsStopped answer the test
// sets frame by frame.
class ScriptedMode : public IAppMode {
 public:
  ScriptedMode(std::string name, std::string* log, const bool* stopped)
      : name_(std::move(name)), log_(log), stopped_(stopped) {}

  void Start() override { Note("Start"); }
  void Stop() override { Note("Stop"); }
  void RequestStop() override { Note("RequestStop"); }
  // Reads the flag anew on each call, so a change made between frames shows at once. The query
  // itself is not logged.
  bool IsStopped() override { return *stopped_; }
  std::shared_ptr<const FrameSnapshot> State() override { return nullptr; }
  void StatusText(const UiFrame&) override {}
  const char* Name() const override { return name_.c_str(); }

 private:
  // Puts a single space before every entry but the first, so a frame's calls read like "Mocap.Stop
  // PostProcess.Start" and their order is part of the comparison.
  void Note(const char* call) {
    if (!log_->empty()) *log_ += ' ';
    *log_ += name_ + "." + call;
  }

  std::string name_;
  // Not owned: the log and the flag must outlive the mode.
  std::string* log_;
  const bool* stopped_;
};

// One frame: the workspace requested before it (empty: none), what IsStopped answers in it,
// the mode calls it makes and the workspace shown after it.
struct SwitchFrame {
  std::string request;
  // The fixture's modes share this answer, so it holds for the one being stopped and for the
  // others alike.
  bool stopped = false;
  std::string calls;
  std::string active;
};

// One scenario: Begin with the workspace named by start, expect start_calls at once, then play the
// frames in order on the same switcher.
struct SwitchCase {
  std::string label;
  std::string start;
  std::string start_calls;
  std::vector<SwitchFrame> frames;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.label; }

// In the first case the request frame logs Mocap.RequestStop and already shows post_process, two
// frames log nothing while the flag is false, and the fourth, with it true, logs Mocap.Stop and
// then PostProcess.Start. The new mode must not start before the old one has been stopped.
const SwitchCase kSwitchCases[] = {
    {.label = "SteadyWaitingSteadyJoinsAndStartsInOneFrame",
     .start = "capture",
     .start_calls = "Mocap.Start",
     .frames = {{"post_process", false, "Mocap.RequestStop", "post_process"},
                {"", false, "", "post_process"},
                {"", false, "", "post_process"},
                {"", true, "Mocap.Stop PostProcess.Start", "post_process"},
                {"", true, "", "post_process"}}},
    {.label = "ARetargetWhileWaitingStartsOnlyTheLast",
     .start = "calibration",
     .start_calls = "Mocap.Start",
     .frames = {{"post_process", false, "Mocap.RequestStop", "post_process"},
                {"compose", false, "", "compose"},
                {"actor", false, "", "actor"},
                {"", true, "Mocap.Stop ActorProfile.Start", "actor"}}},
    {.label = "ReRequestingTheStoppingModeRestartsIt",
     .start = "capture",
     .start_calls = "Mocap.Start",
     .frames = {{"compose", false, "Mocap.RequestStop", "compose"},
                {"capture", false, "", "capture"},
                {"", true, "Mocap.Stop Mocap.Start", "capture"}}},
    {.label = "CaptureAndCalibrationKeepTheMocapThread",
     .start = "capture",
     .start_calls = "Mocap.Start",
     .frames = {{"calibration", true, "", "calibration"}, {"capture", true, "", "capture"}}},
    {.label = "AModeWhoseThreadNeverRanCompletesInTheRequestFrame",
     .start = "actor",
     .start_calls = "ActorProfile.Start",
     .frames = {{"calibration",
                 true,
                 "ActorProfile.RequestStop ActorProfile.Stop Mocap.Start",
                 "calibration"}}},
    {.label = "RequestingTheActiveWorkspaceDoesNothing",
     .start = "post_process",
     .start_calls = "PostProcess.Start",
     .frames = {{"post_process", true, "", "post_process"}}},
    // Calibration and capture share the target: only the workspace shown changes.
    {.label = "ASameModeRequestWhileWaitingKeepsTheTarget",
     .start = "post_process",
     .start_calls = "PostProcess.Start",
     .frames = {{"calibration", false, "PostProcess.RequestStop", "calibration"},
                {"capture", false, "", "capture"},
                {"", true, "PostProcess.Stop Mocap.Start", "capture"}}},
    {.label = "BackAndForthAfterASwitchCompleted",
     .start = "compose",
     .start_calls = "Composition.Start",
     .frames = {{"post_process",
                 true,
                 "Composition.RequestStop Composition.Stop PostProcess.Start",
                 "post_process"},
                {"compose", false, "PostProcess.RequestStop", "compose"},
                {"", true, "PostProcess.Stop Composition.Start", "compose"}}},
};

class ModeSwitcherTest : public ::testing::TestWithParam<SwitchCase> {
 protected:
  ModeSwitcherTest() {
    // Calibration and capture point at the same mode object, which is why switching between them
    // is expected to make no calls.
    const std::pair<const char*, IAppMode*> workspaces[] = {{"calibration", &mocap_},
                                                            {"actor", &actor_profile_},
                                                            {"capture", &mocap_},
                                                            {"post_process", &post_process_},
                                                            {"compose", &composition_}};
    for (const auto& [key, mode] : workspaces) {
      workspaces_[key] = std::make_unique<Workspace>(key, key, mode, WorkspaceLayout{});
    }
  }

  // The log and the flag come before the modes that point at them, and the workspaces after the
  // modes: members are destroyed in reverse order, so no pointer outlives its target.
  std::string log_;
  bool stopped_ = false;
  ScriptedMode mocap_{"Mocap", &log_, &stopped_};
  ScriptedMode actor_profile_{"ActorProfile", &log_, &stopped_};
  ScriptedMode post_process_{"PostProcess", &log_, &stopped_};
  ScriptedMode composition_{"Composition", &log_, &stopped_};
  std::map<std::string, std::unique_ptr<Workspace>> workspaces_;
};

TEST_P(ModeSwitcherTest, SwitchesFrameByFrame) {
  const SwitchCase& c = GetParam();
  ModeSwitcher switcher;
  switcher.Begin(workspaces_.at(c.start).get());
  // Begin has to start the first mode itself, before any Step.
  EXPECT_EQ(log_, c.start_calls);
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    const SwitchFrame& frame = c.frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    // Cleared before the request and not again before Step, so the expected calls cover both
    // together.
    log_.clear();
    stopped_ = frame.stopped;
    if (!frame.request.empty()) switcher.Request(workspaces_.at(frame.request).get());
    switcher.Step();
    EXPECT_EQ(log_, frame.calls);
    // The shown workspace changes in the request's own frame, even while the old mode is still
    // stopping.
    EXPECT_EQ(switcher.active()->key, frame.active);
    // After Step no request may be left pending, whether it began a switch, changed the target or
    // did nothing.
    EXPECT_EQ(switcher.requested(), nullptr);
    // Stopping and target are set together, or neither.
    EXPECT_EQ(switcher.stopping() == nullptr, switcher.target() == nullptr);
  }
  // Every case ends steady.
  EXPECT_EQ(switcher.target(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Requests,
                         ModeSwitcherTest,
                         ::testing::ValuesIn(kSwitchCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
