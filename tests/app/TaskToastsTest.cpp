// The task toasts in the windowless harness over a real task queue running stub jobs: which
// finished tasks raise a toast and what it offers, how toasts stack and close up, when they
// expire (on Dear ImGui's clock, 1/60 s a frame), and how they go with the queue's finished
// entries and their buttons.
#include "ShellTesting.h"
#include "app/TaskToasts.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Kind = TakeTask::Kind;
using Status = TaskEntry::Status;
using testing::UiHarness;

// Converts seconds to harness frames: 6 s are 360 frames.
constexpr int kFramesPerSecond = 60;

// Makes a task without needing a host, so the table of cases can hold tasks as constants. The path
// is a placeholder that InProject later moves into the host's project; `clip` turns a retarget of
// a take into one of a clip.
TakeTask Task(const std::string& take, Kind kind = Kind::Process, bool clip = false) {
  TakeTask task;
  task.kind = kind;
  task.take = std::filesystem::path("/project/takes") / take;
  task.character = "quorl";
  task.rig_file = "/project/rigs/quorl.fbx";
  task.output_dir = "/project/exports";
  if (clip) task.clip = "/project/clips/dance.fbx";
  return task;
}

// The toasts over a queue of stub jobs, a project and a player whose threads are not started.
class ToastHost {
 public:
  // The toasts keep pointers into `shell` and the callback counts through `this`, so `shell` and
  // `player_shown` must be declared before `toasts`, and the host must stay where it was built.
  ToastHost()
      : toasts(&shell.tasks, shell.project.get(), &shell.post_process, [this](const TakeTask&) {
          ++player_shown;
        }) {}

  // The task on the take of its name in the host's project: only such a result may be opened.
  TakeTask InProject(TakeTask task) const {
    // Keeps just the last part of the path: "/project/takes/quick1" becomes takes/quick1 under the
    // host's project.
    task.take = shell.project->ProjectPath() / "takes" / task.take.filename();
    return task;
  }
  // Enqueues the task in the host's project and waits (generously) until it has finished.
  std::uint64_t Finish(const TakeTask& task) {
    const std::uint64_t id = shell.tasks.Enqueue(InProject(task));
    // Waits for this id alone, and a failed or cancelled task counts as finished too. No frame is
    // drawn meanwhile, so a toast can appear no earlier than the test's next frame.
    WaitUntil([&](const TaskQueueState& state) {
      for (const TaskEntry& e : state.entries) {
        if (e.id == id) return !e.IsPending();
      }
      return false;
    });
    return id;
  }
  void WaitUntil(const std::function<bool(const TaskQueueState&)>& done) {
    // ASSERT_TRUE compiles only in a function returning void, so Finish, which returns the id, has
    // to wait through this method.
    ASSERT_TRUE(shell.WaitForState(done)) << "the queue never got there";
  }
  // The toast window of a task, as drawn in the last frame; null when none.
  ImGuiWindow* Window(std::uint64_t id) const {
    ImGuiWindow* window = ImGui::FindWindowByName(("##toast" + std::to_string(id)).c_str());
    // ImGui still finds a window by name after it has stopped being drawn; without the Active
    // check a dismissed toast would seem to be there.
    if (window == nullptr || !window->Active) return nullptr;
    return window;
  }
  ImRect Rect(std::uint64_t id) const {
    ImGuiWindow* window = Window(id);
    if (window == nullptr) return ImRect();
    return window->Rect();
  }
  std::vector<std::uint64_t> Ids() const {
    std::vector<std::uint64_t> ids;
    for (const TaskToast& toast : toasts.toasts()) ids.push_back(toast.task_id);
    return ids;
  }
  // The labels of the buttons drawn inside the task's toast.
  std::vector<std::string> Buttons(std::uint64_t id) const {
    std::vector<std::string> labels;
    // A missing toast gives an empty rectangle, which holds no button, so the result is an empty
    // list and not an error.
    const ImRect rect = Rect(id);
    for (const testing::UiItem& item : ui.Items()) {
      if (!rect.Contains(item.rect)) continue;
      if (item.label == "Open" || item.label == "Dismiss") labels.push_back(item.label);
    }
    return labels;
  }
  void ClickIn(std::uint64_t id, const std::string& label) {
    const ImRect rect = Rect(id);
    for (const testing::UiItem& item : ui.Items()) {
      if (item.label == label && rect.Contains(item.rect)) {
        ui.ClickAt(item.rect.GetCenter(), draw);
        // Returns at once because the click draws new frames, and the items being looped over
        // belong to the frame before it.
        return;
      }
    }
    ADD_FAILURE() << "no " << label << " in the toast of task " << id;
  }

  testing::ShellHost shell;
  int player_shown = 0;
  TaskToasts toasts;
  UiHarness ui;
  std::function<void()> draw = [this] { toasts.Render(); };
};

TEST(TaskToastsTest, TasksFinishedBeforeTheFirstLookGetNone) {
  ToastHost host;
  host.Finish(Task("quick1"));
  host.Finish(Task("fail2"));
  // These are the host's first frames, so both tasks are already finished when the toasts first
  // look at the queue. The other tests draw a frame before finishing anything, or their toasts
  // would be missing in the same way.
  host.ui.Frames(2, host.draw);
  EXPECT_TRUE(host.toasts.toasts().empty());

  const std::uint64_t later = host.Finish(Task("quick3"));
  host.ui.Frames(2, host.draw);
  EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{later});
}

// One finished task and what its toast says and offers.
struct ToastCase {
  const char* label;
  TakeTask task;
  bool cancel = false;  // cancelled while queued behind a held task
  bool toast = true;
  const char* text = "";
  std::vector<std::string> buttons;
};

void PrintTo(const ToastCase& c, std::ostream* os) { *os << c.label; }

// Open goes with results that can be shown: a finished processing and a retarget of a take. The
// clip's retarget has the same text as the take's but no Open. The failed case expects the job's
// message instead of "done".
const ToastCase kToastCases[] = {
    {"DoneProcess", Task("quick1"), false, true, "Processing quick1: done", {"Open", "Dismiss"}},
    {"DoneTakeRetarget",
     Task("quick1", Kind::Retarget),
     false,
     true,
     "Retargeting quick1 > quorl: done",
     {"Open", "Dismiss"}},
    {"DoneClipRetarget",
     Task("quick1", Kind::Retarget, true),
     false,
     true,
     "Retargeting quick1 > quorl: done",
     {"Dismiss"}},
    {"DoneExport",
     Task("quick1", Kind::Export),
     false,
     true,
     "Exporting quick1 > quorl: done",
     {"Dismiss"}},
    {"Failed", Task("fail1"), false, true, "broken take", {"Dismiss"}},
    {"Cancelled", Task("quick1"), true, false, "", {}},
};

class TaskToastTest : public ::testing::TestWithParam<ToastCase> {};

TEST_P(TaskToastTest, FinishedTaskRaisesItsToast) {
  const ToastCase& c = GetParam();
  ToastHost host;
  host.ui.Frame(host.draw);
  std::uint64_t id = 0;
  std::uint64_t held = 0;
  if (c.cancel) {
    // The held task occupies the worker, so the second one is still queued when it is cancelled.
    // Opening "hold0" then lets the first finish, and its toast shows that the queue's changes
    // were seen although the cancelled task raised none.
    held = host.shell.tasks.Enqueue(Task("hold0"));
    id = host.shell.tasks.Enqueue(c.task);
    host.shell.tasks.Cancel(id);
    host.shell.jobs.Open("hold0");
    host.WaitUntil([&](const TaskQueueState& state) { return !state.HasPendingTasks(); });
  } else {
    id = host.Finish(c.task);
  }
  host.ui.Frames(2, host.draw);
  if (!c.toast) {
    // Only the held task's own toast.
    EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{held});
    return;
  }
  ASSERT_EQ(host.Ids(), std::vector<std::uint64_t>{id});
  EXPECT_NE(host.ui.DrawnText().find(c.text), std::string::npos) << host.ui.DrawnText();
  EXPECT_EQ(host.Buttons(id), c.buttons);
}

INSTANTIATE_TEST_SUITE_P(Tasks,
                         TaskToastTest,
                         ::testing::ValuesIn(kToastCases),
                         testing::CaseLabel());

TEST(TaskToastsTest, FailedToastNamesTheTaskWithoutSayingDone) {
  ToastHost host;
  host.ui.Frame(host.draw);
  host.Finish(Task("fail1"));
  host.ui.Frames(2, host.draw);
  ASSERT_EQ(host.toasts.toasts().size(), 1u);
  EXPECT_NE(host.ui.DrawnText().find("Processing fail1"), std::string::npos);
  // The whole drawn text can be searched because this host draws nothing but toasts, and the check
  // above made sure there is just one.
  EXPECT_EQ(host.ui.DrawnText().find("done"), std::string::npos);
}

TEST(TaskToastsTest, ToastsStackUpwardAndCloseUpWhenALowerOneGoes) {
  ToastHost host;
  host.ui.Frame(host.draw);
  std::vector<std::uint64_t> ids;
  for (const char* take : {"quick1", "quick2", "quick3"}) {
    // Tasks finish one at a time with frames between them, so the toasts appear in a known order
    // and the ids match the list from oldest to newest.
    ids.push_back(host.Finish(Task(take, Kind::Export)));
    host.ui.Frames(2, host.draw);
  }
  ASSERT_EQ(host.Ids(), ids);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The stack starts 12 px in from the work area's bottom right corner. If the first toast is 60
  // px high, the second one's lower edge is 68 px above that corner: the height plus the gap of 8.
  const ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 12.0f,
                      viewport->WorkPos.y + viewport->WorkSize.y - 12.0f);
  EXPECT_FLOAT_EQ(host.Rect(ids[0]).Max.x, corner.x);
  EXPECT_FLOAT_EQ(host.Rect(ids[0]).Max.y, corner.y) << "the first is lowest";
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_FLOAT_EQ(host.Rect(ids[i]).Max.x, corner.x);
    EXPECT_FLOAT_EQ(host.Rect(ids[i]).Max.y, host.Rect(ids[i - 1]).Min.y - 8.0f)
        << "toast " << i << " sits 8 px above the one below";
  }

  host.ClickIn(ids[0], "Dismiss");
  // The toast is gone from the list and from the screen after one more frame, and the two others
  // have closed the gap by then.
  host.ui.Frame(host.draw);
  EXPECT_EQ(host.Ids(), (std::vector<std::uint64_t>{ids[1], ids[2]}));
  EXPECT_EQ(host.Window(ids[0]), nullptr);
  EXPECT_FLOAT_EQ(host.Rect(ids[1]).Max.y, corner.y) << "the one above moved down";
  EXPECT_FLOAT_EQ(host.Rect(ids[2]).Max.y, host.Rect(ids[1]).Min.y - 8.0f);
}

TEST(TaskToastsTest, ExpiresSixSecondsAfterFirstDrawnUnlessHovered) {
  ToastHost host;
  host.ui.Frame(host.draw);
  const std::uint64_t first = host.Finish(Task("quick1", Kind::Export));
  host.ui.Frame(host.draw);  // first drawn
  // 354 frames make 5.9 s, and the 12 that follow bring it to 6.1 s, so the expiry is pinned to
  // within a tenth of a second on either side. The time spent waiting for the queue does not
  // count, as the clock moves with the frames.
  host.ui.Frames(6 * kFramesPerSecond - 6, host.draw);
  EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{first}) << "still there just before 6 s";
  host.ui.Frames(12, host.draw);
  EXPECT_TRUE(host.toasts.toasts().empty()) << "gone just after 6 s";

  const std::uint64_t hovered = host.Finish(Task("quick2", Kind::Export));
  host.ui.Frames(2, host.draw);
  host.ui.HoverAt(host.Rect(hovered).GetCenter(), host.draw);
  // Ten seconds is well past the normal life, so a toast still there was held by the pointer.
  host.ui.Frames(10 * kFramesPerSecond, host.draw);
  EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{hovered}) << "kept while hovered";
  // This point in the top left corner is far from the stack. The full six seconds start again when
  // the pointer leaves; had the old time merely gone on, the toast would be gone before the next
  // check.
  host.ui.HoverAt(ImVec2(10.0f, 10.0f), host.draw);
  host.ui.Frames(6 * kFramesPerSecond - 6, host.draw);
  EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{hovered}) << "6 s from the pointer leaving";
  host.ui.Frames(12, host.draw);
  EXPECT_TRUE(host.toasts.toasts().empty());
}

TEST(TaskToastsTest, ClearingFinishedTasksRemovesTheirToasts) {
  ToastHost host;
  host.ui.Frame(host.draw);
  host.Finish(Task("quick1"));
  host.Finish(Task("fail2"));
  host.ui.Frames(2, host.draw);
  ASSERT_EQ(host.toasts.toasts().size(), 2u);
  host.shell.tasks.ClearFinished();
  // One frame is enough: the toasts compare themselves with the queue's entries when drawn and
  // drop those whose task is gone.
  host.ui.Frame(host.draw);
  EXPECT_TRUE(host.toasts.toasts().empty());

  // Tasks finishing after the clear still raise toasts.
  const std::uint64_t next = host.Finish(Task("quick3"));
  host.ui.Frames(2, host.draw);
  EXPECT_EQ(host.Ids(), std::vector<std::uint64_t>{next});
}

TEST(TaskToastsTest, OpenOpensTheResultShowsThePlayerAndRemovesTheToast) {
  ToastHost host;
  host.ui.Frame(host.draw);
  TakeTask task = Task("quick1", Kind::Retarget);
  task.options.actor = 1;
  const std::uint64_t id = host.Finish(task);
  host.ui.Frames(2, host.draw);
  // Nothing may have been posted before the click, so the request read below must come from the
  // button.
  ASSERT_TRUE(host.shell.post_process.DrainForTest().empty());
  host.ClickIn(id, "Open");
  host.ui.Frames(3, host.draw);
  EXPECT_TRUE(host.toasts.toasts().empty());
  EXPECT_EQ(host.player_shown, 1);
  const PostProcessRequest request = testing::OpenRequest(host.shell.post_process.DrainForTest());
  // The second actor's results are in a subfolder numbered from one, so actor 1 opens "actor_2"
  // inside the take's folder.
  EXPECT_EQ(request.results_dir, (host.InProject(task).take / "actor_2").string());
  EXPECT_EQ(request.character, "quorl");
}

}  // namespace
}  // namespace quorvel
