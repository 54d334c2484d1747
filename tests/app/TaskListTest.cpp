// The offline task indicator and its list, drawn from made-up queue states (through the queue's
// test friend) and from a real queue running stub jobs, with the commands they post drained
// from the controllers' rings.
#include "ShellTesting.h"
#include "app/TaskList.h"
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/TaskQueueTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Status = TaskEntry::Status;
using Kind = TakeTask::Kind;
using testing::OpenRequest;
using testing::OpenTaskList;
using testing::ShellHost;
using testing::TaskIndicator;
using testing::UiHarness;
using testing::UiItem;

// ImGui hides everything from "##" on and uses it for the id, so "Open##3" gives "Open". A label
// without the mark comes back whole, because find then returns npos and substr takes npos as the
// rest of the string.
std::string Visible(const std::string& label) { return label.substr(0, label.find("##")); }

// The colours of everything drawn inside `rect` in the last frame.
std::set<ImU32> ColoursIn(const ImRect& rect) {
  std::set<ImU32> colours;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      // The test is on vertices, not on whole shapes: a background larger than `rect` has its
      // corners outside and adds no colour, while glyphs drawn within it add theirs.
      if (rect.Contains(vertex.pos)) colours.insert(vertex.col);
    }
  }
  return colours;
}

// The popup's rows area, found among ImGui's windows by its id.
ImGuiWindow* RowsWindow() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    // ImGui keeps windows in its list after they stop being drawn, so Active is needed to skip one
    // left from an earlier frame. The id is searched for within the name because ImGui builds a
    // child window's name from its parent's name, its own and an id.
    if (window->Active && std::string(window->Name).find("##task_rows") != std::string::npos) {
      return window;
    }
  }
  return nullptr;
}

// Builds an entry that goes straight into a made-up state, so no job runs for it and the take's
// path need not exist. Stage and progress matter for running entries; the others keep the empty
// defaults.
TaskEntry Entry(std::uint64_t id,
                Kind kind,
                const std::string& take,
                Status status,
                std::string stage = "",
                float progress = 0.0f) {
  TaskEntry entry;
  entry.id = id;
  entry.task.kind = kind;
  entry.task.take = fs::path("/p/takes") / take;
  entry.task.character = "C";
  entry.status = status;
  entry.stage = std::move(stage);
  entry.progress = progress;
  return entry;
}

// The running entry comes first and the queued ones follow in the order they would run. The ids 4
// to 7 don't meet the ids 1 to 3 of OnlyFinished, so one test can join both lists without
// duplicates.
std::vector<TaskEntry> RunningAndThreeQueued() {
  return {Entry(4, Kind::Process, "T004", Status::Running, "fit", 0.57f),
          Entry(5, Kind::Process, "T005", Status::Queued),
          Entry(6, Kind::Retarget, "T006", Status::Queued),
          Entry(7, Kind::Export, "T007", Status::Queued)};
}

// One entry for each way a task can end, with the highest id first.
std::vector<TaskEntry> OnlyFinished() {
  TaskEntry failed = Entry(2, Kind::Process, "T002", Status::Failed);
  failed.message = "broken take";
  return {Entry(3, Kind::Export, "T003", Status::Done),
          failed,
          Entry(1, Kind::Retarget, "T001", Status::Cancelled)};
}

// Tasks wait but none runs. The indicator has to explain this state: it reads as starting, or as
// paused when a recording holds the queue back.
std::vector<TaskEntry> QueuedOnly() {
  return {Entry(8, Kind::Process, "T008", Status::Queued),
          Entry(9, Kind::Process, "T009", Status::Queued)};
}

// A queue state and the line the indicator should make of it. `text` is the full line with its
// icon, even where the indicator has room for just a shortened one; `disabled` tells whether it is
// drawn in ImGui's disabled text colour.
struct IndicatorCase {
  std::string label;
  std::function<std::vector<TaskEntry>()> entries;
  // Both this and `recording` must be true for the line to speak of a pause: with recording alone,
  // the RecordingWithoutPause case expects the same line as with no recording.
  bool pause;
  bool recording;
  std::string text;
  bool disabled;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in its
// messages. Without it the struct would be printed as raw bytes.
void PrintTo(const IndicatorCase& c, std::ostream* os) { *os << c.label; }

class TaskIndicatorStates : public ::testing::TestWithParam<IndicatorCase> {};

// Puts the state into the queue, draws, and compares the indicator's label with the expected line.
// A label equal to the full line ends the test early; a shortened one is checked in two halves
// around its ellipsis, and then against the tooltip.
TEST_P(TaskIndicatorStates, ReadsTheRunningTaskOrWhyNothingRuns) {
  const IndicatorCase& c = GetParam();
  ShellHost host;
  TaskQueueState state;
  state.entries = c.entries();
  state.pause_while_recording = c.pause;
  state.recording = c.recording;
  TaskQueueTesting::SetState(host.tasks, state);

  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const UiItem* indicator = TaskIndicator(ui);
  ASSERT_NE(indicator, nullptr);
  const std::string shown = Visible(indicator->label);
  const ImU32 expected = ImGui::GetColorU32(c.disabled ? ImGuiCol_TextDisabled : ImGuiCol_Text);
  // A set with exactly one colour means that the icon and the text share it and that nothing else
  // in the indicator's rectangle is drawn in another.
  EXPECT_THAT(ColoursIn(indicator->rect), ElementsAre(expected));
  // Nothing of it is cut: a line too long for the indicator is shortened before its progress,
  // which stays whole, and its tooltip reads it whole.
  EXPECT_THAT(ui.CutTexts(), IsEmpty());
  if (shown == c.text) return;
  // The font's own ellipsis, or three dots where it has none.
  const std::string ellipsis = shown.find("\u2026") != std::string::npos ? "\u2026" : "...";
  const std::size_t cut = shown.find(ellipsis);
  ASSERT_NE(cut, std::string::npos) << shown;
  // The tail starts after the whole ellipsis, which is three bytes either as dots or as the single
  // character in UTF-8. A label "Processing T004 - fit... 27% (+3 queued)" gives the tail " 27%
  // (+3 queued)", and the expected line must end with those 16 characters just as it must start
  // with what stands before the cut.
  const std::string tail = shown.substr(cut + ellipsis.size());
  EXPECT_EQ(c.text.substr(0, cut), shown.substr(0, cut));
  EXPECT_EQ(c.text.substr(c.text.size() - tail.size()), tail);
  // The pointer stays on the indicator for two more frames, so the text searched next is that of a
  // frame with the tooltip open.
  ui.HoverAt(indicator->rect.GetCenter(), host.Drawer());
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.text));
}

const std::string kGears = kIconGears.utf8;
const std::string kPause = kIconPause.utf8;

// Finished entries count for nothing here: OnlyFinished reads the same as Empty. The percentage is
// not simply the entry's progress: 0.57 in the "fit" stage is expected as 27%, while 0.4 in the
// "export" stage reads 40%. A pause replaces the icon and the stage's words but keeps the
// percentage and the queued count.
INSTANTIATE_TEST_SUITE_P(
    Queues,
    TaskIndicatorStates,
    ::testing::Values(
        IndicatorCase{"Empty",
                      [] { return std::vector<TaskEntry>{}; },
                      true,
                      false,
                      std::string(kIconListCheck.utf8) + " No tasks",
                      true},
        IndicatorCase{"OnlyFinished",
                      OnlyFinished,
                      true,
                      false,
                      std::string(kIconListCheck.utf8) + " No tasks",
                      true},
        IndicatorCase{"RunningAndThreeQueued",
                      RunningAndThreeQueued,
                      true,
                      false,
                      kGears + " Processing T004 - fitting 27% (+3 queued)",
                      false},
        IndicatorCase{"RunningWhilePaused",
                      RunningAndThreeQueued,
                      true,
                      true,
                      kPause + " Processing T004 - paused while recording 27% (+3 queued)",
                      false},
        IndicatorCase{"RecordingWithoutPause",
                      RunningAndThreeQueued,
                      false,
                      true,
                      kGears + " Processing T004 - fitting 27% (+3 queued)",
                      false},
        IndicatorCase{"RunningAlone",
                      [] {
                        // With nothing waiting behind the running task, the line ends at the
                        // percentage and has no "(+0 queued)".
                        return std::vector<TaskEntry>{
                            Entry(4, Kind::Export, "T004", Status::Running, "export", 0.4f)};
                      },
                      true,
                      false,
                      kGears + " Exporting T004 > C - writing 40%",
                      false},
        IndicatorCase{
            "QueuedWhilePaused", QueuedOnly, true, true, kPause + " Paused while recording", false},
        IndicatorCase{"QueuedOnly", QueuedOnly, true, false, kGears + " Starting", false}),
    testing::CaseLabel());

// A queue state and the shape its list should take. `rows_high` is the height of the visible area
// in rows, not the number of entries: eleven entries still expect 10, and an empty list expects 1,
// the room for its hint.
struct ListCase {
  std::string label;
  std::function<std::vector<TaskEntry>()> entries;
  int rows_high;
  bool scrolls;
  bool clear_finished;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class TaskListStates : public ::testing::TestWithParam<ListCase> {};

TEST_P(TaskListStates, RowsUpToTenHighAndClearFinishedWhenAnyFinished) {
  const ListCase& c = GetParam();
  ShellHost host;
  TaskQueueState state;
  state.entries = c.entries();
  TaskQueueTesting::SetState(host.tasks, state);

  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  ImGuiWindow* rows = RowsWindow();
  ASSERT_NE(rows, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The area is its rows, each one frame high, plus one vertical window padding. Three finished
  // entries make 3 * GetFrameHeight() + WindowPadding.y; the tolerance of one pixel absorbs
  // rounding.
  EXPECT_NEAR(rows->Size.y, c.rows_high * ImGui::GetFrameHeight() + style.WindowPadding.y, 1.0f);
  // ImGui sets ScrollMax to how far the content exceeds the visible area, so zero means that every
  // row fits.
  EXPECT_EQ(rows->ScrollMax.y > 0.0f, c.scrolls)
      << "rows' content is " << rows->ContentSize.y << " px high";
  EXPECT_EQ(ui.FindItem("Clear finished") != nullptr, c.clear_finished);
  // The hint must appear exactly when there are no entries, so both sides are compared as booleans
  // and a hint left above real rows fails as well.
  EXPECT_EQ(ui.DrawnText().find("Processing and exports queued from the Library show here.") !=
                std::string::npos,
            state.entries.empty());
}

std::vector<TaskEntry> Queued(std::uint64_t count) {
  std::vector<TaskEntry> entries;
  for (std::uint64_t id = 1; id <= count; ++id) {
    // Adding 10 keeps the names equally long: id 1 becomes T011 and id 11 becomes T021.
    entries.push_back(Entry(id, Kind::Process, "T0" + std::to_string(10 + id), Status::Queued));
  }
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Queues,
    TaskListStates,
    ::testing::Values(ListCase{"Empty", [] { return std::vector<TaskEntry>{}; }, 1, false, false},
                      ListCase{"OnlyFinished", OnlyFinished, 3, false, true},
                      ListCase{"RunningAndThreeQueued", RunningAndThreeQueued, 4, false, false},
                      // Rows exactly a frame high: the tenth still fits, the eleventh scrolls.
                      ListCase{"TenQueued", [] { return Queued(10); }, 10, false, false},
                      ListCase{"ElevenQueued", [] { return Queued(11); }, 10, true, false}),
    testing::CaseLabel());

TEST(TaskList, RowsShowTitlesStagesAndAFailedTasksMessage) {
  ShellHost host;
  TaskQueueState state;
  state.entries = RunningAndThreeQueued();
  for (TaskEntry& entry : OnlyFinished()) state.entries.push_back(entry);
  // Index 2 is the retarget of T006. The actor is counted from zero, so 1 is expected in the title
  // as "#2".
  state.entries[2].task.options.actor = 1;
  TaskQueueTesting::SetState(host.tasks, state);

  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  const std::string& text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr("Processing T004 - fitting"));
  EXPECT_THAT(text, HasSubstr("Retargeting T006 #2 > C"));
  EXPECT_THAT(text, HasSubstr("Exporting T007 > C"));
  // The failed entry carries this message, but the row must not draw it as part of the list while
  // nothing is hovered.
  EXPECT_THAT(text, Not(HasSubstr("broken take")));
  // Queued rows have move and cancel buttons; the running row only cancel.
  EXPECT_EQ(ui.FindItems(kIconArrowUp.utf8).size(), 3u);
  // Three queued rows and the running one make four. The three finished rows add none, so a cancel
  // button on a finished row would show up here as a higher count.
  EXPECT_EQ(ui.FindItems(kIconXmark.utf8).size(), 4u);
  // Seven rows repeat the same button labels, so each row needs an id of its own; with equal ids
  // ImGui could not tell which row's button was clicked.
  EXPECT_THAT(ui.IdConflicts(), IsEmpty());
}

// --- A real queue running stub jobs ---

TakeTask Task(const ShellHost& host, Kind kind, const std::string& take) {
  // The take's name also picks how the stub job behaves in these tests: "quick" tasks finish,
  // "fail" tasks fail, and "hold" and "spin" tasks keep running until the test lets them go or
  // cancels them.
  TakeTask task;
  task.kind = kind;
  // A take of the open project: only its result may be opened.
  task.take = host.project->ProjectPath() / "takes" / take;
  task.character = "C";
  task.rig = "C_rig";
  task.output_dir = host.dir / "exports";
  return task;
}

std::vector<std::string> PendingTakes(const TaskQueueState& state) {
  std::vector<std::string> names;
  for (const TaskEntry& entry : state.entries) {
    // Pending covers the running task as well as the queued ones, so the expected orders in these
    // tests begin with the running take.
    if (entry.IsPending()) names.push_back(entry.task.take.filename().string());
  }
  return names;
}

// One click on a move button and the order of pending takes it should leave, the running hold0
// included.
struct MoveCase {
  std::string label;
  std::string button;  // the icon
  int queued_row;      // 0 for the first queued row
  std::vector<std::string> order;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.label; }

class TaskListMoves : public ::testing::TestWithParam<MoveCase> {};

// Starts one task that holds the worker, queues three behind it, clicks one row's button and reads
// the order from the queue's state, not from the drawn list.
TEST_P(TaskListMoves, ActOnTheRowsTaskWithinTheQueuedOnes) {
  const MoveCase& c = GetParam();
  ShellHost host;
  host.tasks.Enqueue(Task(host, Kind::Process, "hold0"));
  // The others are queued after hold0 is seen running. This fixes which task runs and which three
  // can be moved; otherwise the count of buttons and their rows would depend on the worker's
  // timing.
  ASSERT_TRUE(host.WaitForState([](const TaskQueueState& s) {
    return !s.entries.empty() && s.entries[0].status == Status::Running;
  }));
  for (const char* name : {"hold1", "hold2", "hold3"}) {
    host.tasks.Enqueue(Task(host, Kind::Process, name));
  }

  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  const std::vector<UiItem> buttons = ui.FindItems(c.button);
  ASSERT_EQ(buttons.size(), 3u);
  // The running row has no move buttons, so index 0 is hold1's. Down on it swaps hold1 with hold2
  // and gives hold0, hold2, hold1, hold3.
  ui.ClickAt(buttons[c.queued_row].rect.GetCenter(), host.Drawer());
  EXPECT_THAT(PendingTakes(*host.tasks.State()), ElementsAreArray(c.order));
}

const std::string kUp = kIconArrowUp.utf8;
const std::string kDown = kIconArrowDown.utf8;

// Two cases swap neighbours and two click at an end of the queued rows, where the order must stay
// as it was. Up on the first queued row is the important end: it must not pass the task that is
// already running.
INSTANTIATE_TEST_SUITE_P(
    Buttons,
    TaskListMoves,
    ::testing::Values(
        MoveCase{"DownOnFirst", kDown, 0, {"hold0", "hold2", "hold1", "hold3"}},
        MoveCase{"UpOnLast", kUp, 2, {"hold0", "hold1", "hold3", "hold2"}},
        MoveCase{"UpOnFirstStaysBehindTheRunning", kUp, 0, {"hold0", "hold1", "hold2", "hold3"}},
        MoveCase{"DownOnLast", kDown, 2, {"hold0", "hold1", "hold2", "hold3"}}),
    testing::CaseLabel());

TEST(TaskList, CancelOfAQueuedRowFinishesItAtOnceAndOfTheRunningOneAtItsNextReport) {
  ShellHost host;
  host.tasks.Enqueue(Task(host, Kind::Process, "spin0"));
  ASSERT_TRUE(host.WaitForState([](const TaskQueueState& s) {
    return !s.entries.empty() && s.entries[0].status == Status::Running;
  }));
  host.tasks.Enqueue(Task(host, Kind::Process, "hold1"));
  host.tasks.Enqueue(Task(host, Kind::Process, "hold2"));

  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  std::vector<UiItem> cancels = ui.FindItems(kIconXmark.utf8);
  ASSERT_EQ(cancels.size(), 3u);
  // The second queued row.
  ui.ClickAt(cancels[2].rect.GetCenter(), host.Drawer());
  // The state is read straight after the click with no wait, because a queued task has no job that
  // must stop first. Its entry stays in the list as cancelled, behind the two pending ones.
  std::shared_ptr<const TaskQueueState> state = host.tasks.State();
  EXPECT_THAT(PendingTakes(*state), ElementsAre("spin0", "hold1"));
  ASSERT_EQ(state->entries.size(), 3u);
  EXPECT_EQ(state->entries[2].task.take.filename(), "hold2");
  EXPECT_EQ(state->entries[2].status, Status::Cancelled);

  // FindItems reports what was last drawn, so a new frame is needed before the buttons are counted
  // again. hold2's row has lost its cancel button by then, which leaves two, with the running
  // row's first.
  ui.Frame(host.Drawer());
  cancels = ui.FindItems(kIconXmark.utf8);
  ASSERT_EQ(cancels.size(), 2u);
  // The running row's.
  ui.ClickAt(cancels[0].rect.GetCenter(), host.Drawer());
  // A running job notices the cancel when it next reports, so this has to wait. The entry is
  // looked up by name because its place in the list can change once it is finished.
  EXPECT_TRUE(host.WaitForState([](const TaskQueueState& s) {
    for (const TaskEntry& entry : s.entries) {
      if (entry.task.take.filename() == "spin0") return entry.status == Status::Cancelled;
    }
    return false;
  }));
}

// Runs five tasks to their end and expects two Open buttons, for the finished processing and the
// retarget of a take. The export, the retarget of a clip and the failed processing get none.
// Clicking one must switch the workspace, post the open request and call the hook.
TEST(TaskList, OpenIsOfferedForFinishedProcessingAndTakeRetargetsAndOpensInPostProcess) {
  ShellHost host;
  host.tasks.Enqueue(Task(host, Kind::Process, "quick_process"));
  host.tasks.Enqueue(Task(host, Kind::Retarget, "quick_retarget"));
  host.tasks.Enqueue(Task(host, Kind::Export, "quick_export"));
  TakeTask clip = Task(host, Kind::Retarget, "quick_clip");
  clip.clip = host.dir / "animations" / "walk.fbx";
  host.tasks.Enqueue(clip);
  host.tasks.Enqueue(Task(host, Kind::Process, "fail_process"));
  // The size is checked too, so that a state published before all five tasks were in it does not
  // end the wait.
  ASSERT_TRUE(host.WaitForState(
      [](const TaskQueueState& s) { return s.entries.size() == 5 && !s.HasPendingTasks(); }));
  host.project->DrainForTest();
  // The Library's hook: it selects the opened result's row.
  std::vector<std::string> selected;
  host.context.task_result_opened = [&](const TakeTask& task) {
    selected.push_back(task.take.filename().string() + " " + task.character);
  };

  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  const std::vector<UiItem> opens = ui.FindItems("Open");
  ASSERT_EQ(opens.size(), 2u);
  // Newest first: the retarget's row comes before the processing's.
  ui.ClickAt(opens[0].rect.GetCenter(), host.Drawer());

  // Workspaces are compared by address: the request must point at the host's own post_process
  // workspace.
  EXPECT_EQ(host.requests.workspace, &host.WorkspaceOf("post_process"));
  const PostProcessRequest request = OpenRequest(host.post_process.DrainForTest());
  // For the first actor the results folder is the take's own folder, with no subfolder for the
  // actor.
  EXPECT_EQ(request.results_dir,
            (host.project->ProjectPath() / "takes" / "quick_retarget").string());
  EXPECT_EQ(request.character, "C");
  EXPECT_THAT(selected, ElementsAre("quick_retarget C"));
  // The list closes.
  ui.Frame(host.Drawer());
  // The finished tasks are still in the queue, so an open list would show this button. Its absence
  // therefore means that the popup has closed.
  EXPECT_EQ(ui.FindItem("Clear finished"), nullptr);
}

// One task ends well and one fails, and a single click must remove both. The queue is empty right
// after the click; the button goes with the next frame, when the list is drawn from the empty
// state.
TEST(TaskList, ClearFinishedEmptiesTheList) {
  ShellHost host;
  host.tasks.Enqueue(Task(host, Kind::Process, "quick_a"));
  host.tasks.Enqueue(Task(host, Kind::Process, "fail_b"));
  ASSERT_TRUE(host.WaitForState(
      [](const TaskQueueState& s) { return s.entries.size() == 2 && !s.HasPendingTasks(); }));
  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  ASSERT_TRUE(ui.Click("Clear finished", host.Drawer()));
  EXPECT_THAT(host.tasks.State()->entries, IsEmpty());
  ui.Frame(host.Drawer());
  EXPECT_EQ(ui.FindItem("Clear finished"), nullptr);
}

TEST(TaskList, PauseCheckboxPostsOnceAndFollowsTheQueuesFlag) {
  ShellHost host;
  // Discards the commands posted while the host was set up, so that the count below is that of the
  // click alone.
  host.project->DrainForTest();
  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  ASSERT_TRUE(ui.IsChecked("Pause while recording"));

  ASSERT_TRUE(ui.Click("Pause while recording", host.Drawer()));
  const std::vector<ProjectCommand> commands = host.project->DrainForTest();
  ASSERT_EQ(commands.size(), 1u);
  // get_if gives null when the variant holds another command, so a wrong command fails the next
  // check instead of throwing.
  const auto* pause = std::get_if<ProjectSetPauseTasksWhileRecordingCommand>(&commands[0]);
  ASSERT_NE(pause, nullptr);
  EXPECT_FALSE(pause->pause);
  // Until the queue takes the setting, the box shows the queue's flag.
  ui.Frame(host.Drawer());
  // The command was drained by the test and so not carried out. The box must still be ticked, as
  // it mirrors the queue's flag and keeps no state of its own.
  EXPECT_TRUE(ui.IsChecked("Pause while recording"));

  host.tasks.SetPauseWhileRecording(false);
  ui.Frame(host.Drawer());
  EXPECT_FALSE(ui.IsChecked("Pause while recording"));
}

// The frames read the published state while the worker reports progress and finishes tasks
// (run under ThreadSanitizer to see the two threads meet only through the snapshot).
TEST(TaskList, FramesDrawWhileJobsReportAndFinish) {
  ShellHost host;
  UiHarness ui;
  ASSERT_TRUE(OpenTaskList(ui, host.Drawer()));
  for (int i = 0; i < 30; ++i) {
    // Every third task is an export, from i = 2 on, which makes 10 exports and 20 processings.
    // They are enqueued with the list already open, so its rows change while it is being drawn.
    host.tasks.Enqueue(
        Task(host, i % 3 == 2 ? Kind::Export : Kind::Process, "quick_" + std::to_string(i)));
  }
  // The deadline turns a stuck job into a failed check below instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host.tasks.State()->HasPendingTasks() && std::chrono::steady_clock::now() < deadline) {
    ui.Frame(host.Drawer());
  }
  // The last task may finish after the loop's last frame was drawn, so one more frame is needed
  // for the list and the indicator to show the final state.
  ui.Frame(host.Drawer());
  ASSERT_FALSE(host.tasks.State()->HasPendingTasks());
  ASSERT_NE(TaskIndicator(ui), nullptr);
  EXPECT_EQ(Visible(TaskIndicator(ui)->label), std::string(kIconListCheck.utf8) + " No tasks");
  EXPECT_NE(ui.FindItem("Clear finished"), nullptr);
}

}  // namespace
}  // namespace quorvel
