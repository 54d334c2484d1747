// The quit confirmation in the windowless harness over a real capture controller (its
// recording state made up) and a real task queue holding a task at its gate: every mix of a
// take recording, tasks pending and work that could not be saved (entries of the unsaved work
// naming the Sequencer's edits, the composition's change and the project files by their path),
// asked through the window's close button or Project > Exit, answered "Keep working" or "Quit
// anyway"; a question whose reason ends while it is up, and one whose reasons grow while it is up.
#include "app/QuitConfirmation.h"
#include "app/toolkit/UnsavedWork.h"
#include "capture/MocapController.h"
#include "offline/StubJobs.h"
#include "offline/TaskQueue.h"
#include "support/CaseLabel.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

constexpr const char* kRecordingText =
    "A take is recording. Quitting ends it here; what was captured is kept.";
constexpr const char* kBusyText =
    "Quitting cancels the offline tasks still running or queued. Takes keep what they had.";
constexpr const char* kTakeEditsText =
    "The Sequencer edits of T001 could not be saved; quitting loses them.";
constexpr const char* kCompositionText =
    "The last change to Scene 1 could not be saved; quitting loses it.";
constexpr const char* kCamerasText =
    "The camera changes could not be saved in /studio/cameras.json; quitting loses them.";
constexpr const char* kConfigText =
    "The project settings could not be saved in /studio/config.json; quitting loses them.";

enum class Unsaved { kNothing, kTakeEdits, kComposition, kCameras, kConfig };
enum class Trigger { kCloseButton, kExit };
enum class Answer { kNone, kKeepWorking, kQuitAnyway };

struct QuitCase {
  std::string label;
  bool recording;
  bool busy;
  Unsaved unsaved;
  Trigger trigger;
  Answer answer;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.label; }

std::vector<QuitCase> QuitCases() {
  std::vector<QuitCase> cases;
  for (bool recording : {false, true}) {
    for (bool busy : {false, true}) {
      for (Unsaved unsaved : {Unsaved::kNothing,
                              Unsaved::kTakeEdits,
                              Unsaved::kComposition,
                              Unsaved::kCameras,
                              Unsaved::kConfig}) {
        for (Trigger trigger : {Trigger::kCloseButton, Trigger::kExit}) {
          const bool pending = recording || busy || unsaved != Unsaved::kNothing;
          std::vector<Answer> answers = {Answer::kNone};
          if (pending) answers = {Answer::kKeepWorking, Answer::kQuitAnyway};
          for (Answer answer : answers) {
            std::string label =
                std::string(recording ? "Recording" : "NotRecording") + (busy ? "Busy" : "Idle");
            if (unsaved == Unsaved::kTakeEdits) label += "UnsavedTakeEdits";
            if (unsaved == Unsaved::kComposition) label += "UnsavedComposition";
            if (unsaved == Unsaved::kCameras) label += "UnsavedCameras";
            if (unsaved == Unsaved::kConfig) label += "UnsavedConfig";
            label += trigger == Trigger::kCloseButton ? "CloseButton" : "Exit";
            if (answer == Answer::kKeepWorking) label += "KeepWorking";
            if (answer == Answer::kQuitAnyway) label += "QuitAnyway";
            cases.push_back({label, recording, busy, unsaved, trigger, answer});
          }
        }
      }
    }
  }
  return cases;
}

// The confirmation over the controllers, and the window's close flag it hands back each frame.
class QuitHost {
 public:
  QuitHost()
      : project(testing::MakeProjectController(dir.path() / "studio")),
        mocap(std::make_unique<MocapController>(*project)),
        queue(std::make_unique<TaskQueue>(stubs.Jobs())),
        quit(mocap.get(), queue.get()) {
    // Each kind of unsaved work says what quitting loses while the test names it.
    auto work = std::make_shared<UnsavedWork>();
    work->Add({[this](bool) { return unsaved_take.empty() ? std::string() : kTakeEditsText; }, {}});
    work->Add(
        {[this](bool) { return unsaved_composition.empty() ? std::string() : kCompositionText; },
         {}});
    work->Add(
        {[this](bool) { return unsaved_cameras.empty() ? std::string() : kCamerasText; }, {}});
    work->Add({[this](bool) { return unsaved_config.empty() ? std::string() : kConfigText; }, {}});
    quit.WatchUnsavedWork(std::move(work));
  }
  ~QuitHost() {
    stubs.OpenAll();
    queue.reset();
  }

  void Record() {
    RecordingState state;
    state.requested = true;
    state.recording = true;
    state.take_name = "T001";
    MocapControllerTesting::SetRecording(*mocap, state);
  }
  // A task running, held at its gate until the host goes.
  void HoldTask() {
    TakeTask task;
    task.take = dir.path() / "studio" / "takes" / "hold1";
    queue->Enqueue(task);
    ASSERT_TRUE(testing::WaitFor([&] {
      const std::shared_ptr<const TaskQueueState> state = queue->State();
      return state->HasPendingTasks() && state->entries[0].progress == 0.25f;
    })) << "the task never started";
  }
  void Ask(Trigger trigger) {
    if (trigger == Trigger::kCloseButton) {
      window_should_close = true;
    } else {
      quit.RequestQuit();
    }
    ui.Frame(draw);
  }
  bool Asking() const { return ui.FindItem("Keep working") != nullptr; }
  bool Shows(const char* text) const { return ui.DrawnText().find(text) != std::string::npos; }

  testing::TempDir dir;
  std::unique_ptr<ProjectController> project;
  std::unique_ptr<MocapController> mocap;
  testing::StubJobs stubs;
  std::unique_ptr<TaskQueue> queue;
  QuitConfirmation quit;
  // What the Sequencer and the compose session name as unsaved; empty: all on disk.
  std::string unsaved_take;
  std::string unsaved_composition;
  // The project files named as unsaved; empty: saved.
  std::string unsaved_cameras;
  std::string unsaved_config;
  bool window_should_close = false;
  UiHarness ui;
  std::function<void()> draw = [this] { window_should_close = quit.Render(window_should_close); };
};

class QuitConfirmationTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitConfirmationTest, AsksOnlyWhenSomethingWouldBeLost) {
  const QuitCase& c = GetParam();
  QuitHost host;
  if (c.recording) host.Record();
  if (c.busy) host.HoldTask();
  if (c.unsaved == Unsaved::kTakeEdits) host.unsaved_take = "T001";
  if (c.unsaved == Unsaved::kComposition) host.unsaved_composition = "Scene 1";
  if (c.unsaved == Unsaved::kCameras) host.unsaved_cameras = "/studio/cameras.json";
  if (c.unsaved == Unsaved::kConfig) host.unsaved_config = "/studio/config.json";
  host.ui.Frames(2, host.draw);
  ASSERT_FALSE(host.window_should_close);
  ASSERT_FALSE(host.Asking());

  host.Ask(c.trigger);
  if (c.answer == Answer::kNone) {
    EXPECT_TRUE(host.window_should_close) << "nothing pending: the window closes at once";
    EXPECT_FALSE(host.Asking());
    return;
  }
  EXPECT_FALSE(host.window_should_close) << "the close is withdrawn while asking";
  ASSERT_TRUE(host.Asking());
  EXPECT_EQ(host.Shows(kRecordingText), c.recording) << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kBusyText), c.busy) << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kTakeEditsText), c.unsaved == Unsaved::kTakeEdits) << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kCompositionText), c.unsaved == Unsaved::kComposition)
      << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kCamerasText), c.unsaved == Unsaved::kCameras) << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kConfigText), c.unsaved == Unsaved::kConfig) << host.ui.DrawnText();
  host.ui.Frames(3, host.draw);
  EXPECT_TRUE(host.Asking()) << "the question stays until answered";
  EXPECT_FALSE(host.window_should_close);

  if (c.answer == Answer::kKeepWorking) {
    ASSERT_TRUE(host.ui.Click("Keep working", host.draw));
    host.ui.Frame(host.draw);
    EXPECT_FALSE(host.Asking());
    EXPECT_FALSE(host.window_should_close);
    EXPECT_FALSE(host.quit.quit_confirmed());
    // A second close asks again.
    host.Ask(c.trigger);
    EXPECT_FALSE(host.window_should_close);
    host.ui.Frame(host.draw);
    EXPECT_TRUE(host.Asking());
  } else {
    ASSERT_TRUE(host.ui.Click("Quit anyway", host.draw));
    EXPECT_TRUE(host.window_should_close) << "the loop ends after the frame of the answer";
    EXPECT_TRUE(host.quit.quit_confirmed());
    host.ui.Frame(host.draw);
    EXPECT_TRUE(host.window_should_close);
  }
}

// Edits that could not be saved and then were (the Sequencer's retry, a later composition
// save): the next close goes through at once.
TEST(QuitConfirmationEdits, SavedMeanwhileTheWindowClosesAtOnce) {
  QuitHost host;
  host.unsaved_take = "T001";
  host.ui.Frames(2, host.draw);
  host.Ask(Trigger::kExit);
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Asking());
  ASSERT_TRUE(host.ui.Click("Keep working", host.draw));
  host.ui.Frame(host.draw);
  ASSERT_FALSE(host.window_should_close);

  host.unsaved_take.clear();
  host.Ask(Trigger::kExit);
  EXPECT_TRUE(host.window_should_close);
  EXPECT_FALSE(host.Asking()) << host.ui.DrawnText();
}

// What the question was opened for ends while it is up (the tasks finish, the take stops
// recording, the edits are saved after all): the question keeps the text it was opened with and
// its buttons stay where they were, so that a click meant for "Keep working" meets it.
struct EndedCase {
  std::string label;
  // Sets up what the question is asked for, then ends it.
  std::function<void(QuitHost&)> begin;
  std::function<void(QuitHost&)> end;
  const char* text;
};

void PrintTo(const EndedCase& c, std::ostream* os) { *os << c.label; }

class QuitQuestionWhileItsReasonEnds : public ::testing::TestWithParam<EndedCase> {};

TEST_P(QuitQuestionWhileItsReasonEnds, KeepsItsTextAndItsButtonsUntilAnswered) {
  const EndedCase& c = GetParam();
  QuitHost host;
  c.begin(host);
  host.ui.Frames(2, host.draw);
  host.Ask(Trigger::kExit);
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Asking());
  ASSERT_TRUE(host.Shows(c.text)) << host.ui.DrawnText();
  const ImRect keep = host.ui.FindItem("Keep working")->rect;

  c.end(host);
  host.ui.Frames(3, host.draw);
  ASSERT_TRUE(host.Asking()) << "the question stays until answered";
  EXPECT_TRUE(host.Shows(c.text)) << host.ui.DrawnText();
  const ImRect moved = host.ui.FindItem("Keep working")->rect;
  EXPECT_EQ(moved.Min.x, keep.Min.x);
  EXPECT_EQ(moved.Min.y, keep.Min.y);

  // The click aimed where "Keep working" was when the question opened answers it.
  host.ui.ClickAt(keep.GetCenter(), host.draw);
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.Asking());
  EXPECT_FALSE(host.window_should_close);
  EXPECT_FALSE(host.quit.quit_confirmed());
}

const EndedCase kEndedCases[] = {
    {"TasksFinish",
     [](QuitHost& host) { host.HoldTask(); },
     [](QuitHost& host) {
       host.stubs.OpenAll();
       ASSERT_TRUE(testing::WaitFor([&] { return !host.queue->State()->HasPendingTasks(); }));
     },
     kBusyText},
    {"RecordingStops",
     [](QuitHost& host) { host.Record(); },
     [](QuitHost& host) { MocapControllerTesting::SetRecording(*host.mocap, RecordingState{}); },
     kRecordingText},
    {"EditsSaved",
     [](QuitHost& host) { host.unsaved_take = "T001"; },
     [](QuitHost& host) { host.unsaved_take.clear(); },
     kTakeEditsText},
};

// What quitting would lose grows while the question is up (the take's writer starts waiting for
// its folder, a task starts, edits fail to be saved): the question says it before "Quit anyway"
// can be taken, and a "Quit anyway" pressed before the user could see the new text (held down
// across the change, or pressed in the very frame of it, where the take's sentence takes the
// place of the one it replaces and the buttons stay put) is not taken.
enum class QuitPress { kInTheFrameOfTheChange, kHeldAcrossTheChange };

struct GrownCase {
  std::string label;
  std::function<void(QuitHost&)> grow;
  const char* now_said;
  // Said when the question opened and no longer true; null: it still holds.
  const char* no_longer_said;
  QuitPress press;
};

void PrintTo(const GrownCase& c, std::ostream* os) { *os << c.label; }

constexpr const char* kTakeWaitsText =
    "Take T001 waits for its folder to answer; quitting may leave it unfinished.";

void TakeWaits(QuitHost& host, bool still_recording) {
  RecordingState state;
  state.requested = still_recording;
  state.recording = still_recording;
  state.take_name = still_recording ? "T001" : "";
  state.waiting_take = "T001";
  MocapControllerTesting::SetRecording(*host.mocap, state);
}

std::vector<GrownCase> GrownCases() {
  struct Growth {
    const char* label;
    std::function<void(QuitHost&)> grow;
    const char* now_said;
    const char* no_longer_said;
  };
  const Growth growths[] = {
      {"TheTakeStartsWaiting",
       [](QuitHost& host) { TakeWaits(host, /*still_recording=*/true); },
       kTakeWaitsText,
       kRecordingText},
      {"TheStoppedTakeStillWaits",
       [](QuitHost& host) { TakeWaits(host, /*still_recording=*/false); },
       kTakeWaitsText,
       kRecordingText},
      {"ATaskStarts", [](QuitHost& host) { host.HoldTask(); }, kBusyText, nullptr},
      {"EditsAreNotSaved",
       [](QuitHost& host) { host.unsaved_take = "T001"; },
       kTakeEditsText,
       nullptr},
  };
  std::vector<GrownCase> cases;
  for (const Growth& growth : growths) {
    for (QuitPress press : {QuitPress::kInTheFrameOfTheChange, QuitPress::kHeldAcrossTheChange}) {
      cases.push_back({std::string(growth.label) + (press == QuitPress::kInTheFrameOfTheChange
                                                        ? "PressedAsItChanges"
                                                        : "HeldAcrossTheChange"),
                       growth.grow,
                       growth.now_said,
                       growth.no_longer_said,
                       press});
    }
  }
  return cases;
}

class QuitQuestionWhileItsReasonGrows : public ::testing::TestWithParam<GrownCase> {};

TEST_P(QuitQuestionWhileItsReasonGrows, SaysWhatHoldsBeforeQuitAnywayIsTaken) {
  const GrownCase& c = GetParam();
  QuitHost host;
  host.Record();
  host.ui.Frames(2, host.draw);
  host.Ask(Trigger::kExit);
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(2, host.draw);
  ASSERT_TRUE(host.Asking());
  ASSERT_TRUE(host.Shows(kRecordingText)) << host.ui.DrawnText();
  const testing::UiItem* quit = host.ui.FindItem("Quit anyway");
  ASSERT_NE(quit, nullptr);
  const ImVec2 aimed = quit->rect.GetCenter();
  host.ui.MoveTo(aimed, host.draw);

  if (c.press == QuitPress::kHeldAcrossTheChange) {
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    host.ui.Frame(host.draw);
    ASSERT_NO_FATAL_FAILURE(c.grow(host));
    host.ui.Frame(host.draw);
  } else {
    ASSERT_NO_FATAL_FAILURE(c.grow(host));
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    host.ui.Frame(host.draw);
  }
  host.ui.Release(host.draw);
  EXPECT_FALSE(host.window_should_close) << "a press made before the new text was seen was taken";
  EXPECT_FALSE(host.quit.quit_confirmed());
  ASSERT_TRUE(host.Asking());
  EXPECT_TRUE(host.Shows(c.now_said)) << host.ui.DrawnText();
  if (c.no_longer_said != nullptr) {
    EXPECT_FALSE(host.Shows(c.no_longer_said)) << host.ui.DrawnText();
  }

  // Pressed once the new text is up, it answers.
  host.ui.Frame(host.draw);
  ASSERT_TRUE(host.ui.Click("Quit anyway", host.draw));
  EXPECT_TRUE(host.window_should_close);
  EXPECT_TRUE(host.quit.quit_confirmed());
}

INSTANTIATE_TEST_SUITE_P(Reasons,
                         QuitQuestionWhileItsReasonGrows,
                         ::testing::ValuesIn(GrownCases()),
                         testing::CaseLabel());

INSTANTIATE_TEST_SUITE_P(Reasons,
                         QuitQuestionWhileItsReasonEnds,
                         ::testing::ValuesIn(kEndedCases),
                         testing::CaseLabel());

INSTANTIATE_TEST_SUITE_P(Closes,
                         QuitConfirmationTest,
                         ::testing::ValuesIn(QuitCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
