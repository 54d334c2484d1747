/*
 * Runs the real queue and its worker over stub jobs and checks the snapshots it publishes while
 * tasks are added, replaced, moved, cancelled, paused and stopped. The tests rely on a take's name
 * for how its job behaves: "hold" waits at a gate until opened, "spin" runs until cancelled,
 * "fail" fails and "quick" ends by itself. Many scenarios first hold a task at its gate, so that
 * the entries behind it stay queued while the test changes them. As the worker runs on its own
 * thread, tests poll for an expected state before they go on. The later tests cover the dispatch
 * to jobs, the bounded stop at exit and use from several threads at once.
 */
#include "StubJobs.h"
#include "core/ParallelFor.h"
#include "offline/TaskQueue.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Kind = TakeTask::Kind;
using Status = TaskEntry::Status;
using testing::StubJobs;

// The defaults give a task whose take alone tells it apart from others. The rig file is filled in,
// so the worker has no need to search for one.
TakeTask Task(const std::string& take,
              Kind kind = Kind::Process,
              std::uint64_t actor = 0,
              const std::string& character = "quorl") {
  TakeTask t;
  t.kind = kind;
  t.take = std::filesystem::path("/project/takes") / take;
  t.character = character;
  t.rig = "QuorlRig";
  t.rig_file = "/project/rigs/quorl.fbx";
  t.options.actor = actor;
  t.output_dir = "/project/exports";
  return t;
}

const char* StatusName(Status s) {
  switch (s) {
    case Status::Queued:
      return "queued";
    case Status::Running:
      return "running";
    case Status::Done:
      return "done";
    case Status::Failed:
      return "failed";
    case Status::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new status is not handled.
  return "?";
}

// "1:running 2:queued 3:cancelled": the snapshot's entries in order.
std::string Summary(const TaskQueueState& state) {
  std::ostringstream out;
  for (const TaskEntry& e : state.entries) {
    // The write position of an empty stream is 0, so the first entry gets no space before it.
    if (out.tellp() > 0) out << ' ';
    out << e.id << ':' << StatusName(e.status);
  }
  return out.str();
}

// The queue over stub jobs. Every held job is let go before the queue stops, so that no
// test leaves a worker waiting at a gate.
class Harness {
 public:
  Harness() : queue(stubs.Jobs()) {}
  ~Harness() { stubs.OpenAll(); }

  // Waits (generously) until the snapshot satisfies `done`; fails the test otherwise.
  std::shared_ptr<const TaskQueueState> WaitUntil(
      const std::function<bool(const TaskQueueState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::shared_ptr<const TaskQueueState> state = queue.State();
    while (!done(*state)) {
      if (std::chrono::steady_clock::now() > deadline) {
        // ADD_FAILURE records the failure without ending the test, so the caller goes on with the
        // last snapshot seen.
        ADD_FAILURE() << "the queue never got there; it holds " << Summary(*state);
        return state;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state = queue.State();
    }
    return state;
  }
  // The reference points into the given snapshot, so the caller has to keep that snapshot alive
  // while using it. A missing id throws, which fails the test.
  const TaskEntry& Entry(const TaskQueueState& state, std::uint64_t id) {
    for (const TaskEntry& e : state.entries) {
      if (e.id == id) return e;
    }
    throw std::runtime_error("no entry " + std::to_string(id));
  }
  // Waits until the entry has the status and, when given, reported that fraction.
  std::shared_ptr<const TaskQueueState> WaitFor(std::uint64_t id,
                                                Status status,
                                                float progress = -1.0f) {
    return WaitUntil([&](const TaskQueueState& s) {
      for (const TaskEntry& e : s.entries) {
        // The exact comparison of floats works because the fractions waited for, 0.25, 0.5 and
        // 0.75, have exact binary values. An entry that has already been dropped from the snapshot
        // never matches, and the wait runs to its deadline.
        if (e.id == id) return e.status == status && (progress < 0 || e.progress == progress);
      }
      return false;
    });
  }
  // A held task running, stopped at its gate.
  std::uint64_t Hold(const std::string& take = "hold1") {
    const std::uint64_t id = queue.Enqueue(Task(take));
    // Waiting for the status alone could return before the job has reported anything; the fraction
    // shows that it has got as far as its report.
    WaitFor(id, Status::Running, 0.25f);
    return id;
  }
  // A held task running and three queued behind it: ids 1, 2, 3, 4.
  void HoldWithThreeQueued() {
    // The ids hold only for a queue that has had no tasks before, since they are counted up from
    // 1.
    Hold();
    queue.Enqueue(Task("quick2"));
    queue.Enqueue(Task("quick3"));
    queue.Enqueue(Task("quick4"));
  }
  // Runs `change` and expects it to publish nothing.
  void ExpectNoPublication(const std::function<void()>& change) {
    // Compares the pointers, not the contents. Keeping the old snapshot alive means that a new one
    // cannot reuse its address and pass for it. The running job must be held or finished here, as
    // its own report would publish too.
    const auto before = queue.State();
    change();
    EXPECT_EQ(queue.State(), before) << "a new snapshot was published";
  }

  // Declared before the queue, which takes its jobs from it and is destroyed first. The
  // destructor's body runs before either member goes, so the gates are open by the time the queue
  // ends its worker.
  StubJobs stubs;
  TaskQueue queue;
};

struct QueueCase {
  std::string label;
  std::function<void(Harness&)> scenario;
  std::string summary;  // the snapshot after the scenario
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.label; }

class TaskQueueCaseTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(TaskQueueCaseTest, EndsInTheExpectedSnapshot) {
  const QueueCase& c = GetParam();
  Harness h;
  c.scenario(h);
  // The snapshot is read once, without waiting, so a scenario has to return only when the queue
  // has settled.
  EXPECT_EQ(Summary(*h.queue.State()), c.summary);
}

// The summaries also fix the order of entries: the running task, then the queued ones in the order
// they will run, then the finished ones with the latest first. Cancelling 3 out of 1 to 4 thus
// gives "1:running 2:queued 4:queued 3:cancelled".
const QueueCase kQueueCases[] = {
    {"EqualQueuedTaskIsReplacedInPlace",
     [](Harness& h) {
       h.Hold();
       TakeTask first = Task("quick2");
       first.options.hands = true;
       EXPECT_EQ(h.queue.Enqueue(first), 2u);
       h.queue.Enqueue(Task("quick3"));
       TakeTask second = first;
       second.options.hands = false;
       second.rig = "Other";
       // The hands option and the rig do not make it another task: the entry keeps id 2 and its
       // place before quick3, and takes over the new contents.
       EXPECT_EQ(h.queue.Enqueue(second), 2u);
       const auto state = h.queue.State();
       EXPECT_FALSE(h.Entry(*state, 2).task.options.hands);
       EXPECT_EQ(h.Entry(*state, 2).task.rig, "Other");
     },
     "1:running 2:queued 3:queued"},
    {"AnotherKindIsANewEntry",
     [](Harness& h) {
       h.Hold();
       h.queue.Enqueue(Task("quick2", Kind::Process));
       // Kind, actor and character each tell tasks of one take apart, so changing any one of them
       // adds an entry.
       EXPECT_EQ(h.queue.Enqueue(Task("quick2", Kind::Retarget)), 3u);
       EXPECT_EQ(h.queue.Enqueue(Task("quick2", Kind::Process, 1)), 4u) << "another actor";
       EXPECT_EQ(h.queue.Enqueue(Task("quick2", Kind::Process, 0, "b")), 5u) << "another one";
     },
     "1:running 2:queued 3:queued 4:queued 5:queued"},
    {"AnEqualRunningTaskIsNotReplaced",
     [](Harness& h) {
       h.Hold();
       // The running job already has its inputs, so an equal task is queued behind it under a new
       // id.
       EXPECT_EQ(h.queue.Enqueue(Task("hold1")), 2u);
     },
     "1:running 2:queued"},
    {"CancelQueued",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       h.queue.Cancel(3);
     },
     "1:running 2:queued 4:queued 3:cancelled"},
    {"CancelRunningEndsAtItsNextReport",
     [](Harness& h) {
       h.Hold();
       h.queue.Cancel(1);
       // Cancel only asks a running job to end. This one is held at its gate and cannot notice
       // until it reports again, so it still shows as running.
       EXPECT_EQ(Summary(*h.queue.State()), "1:running");
       h.stubs.Open("hold1");
       h.WaitFor(1, Status::Cancelled);
     },
     "1:cancelled"},
    {"CancelWhilePausedWakesTheJob",
     [](Harness& h) {
       h.Hold();
       h.queue.SetRecording(true);
       h.stubs.Open("hold1");
       h.WaitFor(1, Status::Running, 0.75f);  // held at this report
       // The job is now blocked by the pause and not by its gate, and recording stays on, so the
       // cancel itself has to wake it.
       h.queue.Cancel(1);
       h.WaitFor(1, Status::Cancelled);
     },
     "1:cancelled"},
    {"CancelUnknownOrFinishedPublishesNothing",
     [](Harness& h) {
       h.queue.Enqueue(Task("quick1"));
       h.WaitFor(1, Status::Done);
       h.ExpectNoPublication([&] { h.queue.Cancel(1); });
       h.ExpectNoPublication([&] { h.queue.Cancel(99); });
     },
     "1:done"},
    {"MoveFirstQueuedUpDoesNothing",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       // A negative offset moves an entry towards the front; the first queued one is already as
       // far up as it can go.
       h.ExpectNoPublication([&] { h.queue.Move(2, -1); });
     },
     "1:running 2:queued 3:queued 4:queued"},
    {"MoveLastDownDoesNothing",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       h.ExpectNoPublication([&] { h.queue.Move(4, 1); });
     },
     "1:running 2:queued 3:queued 4:queued"},
    {"MoveDownByOne",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       h.queue.Move(2, 1);
     },
     "1:running 3:queued 2:queued 4:queued"},
    {"MoveFarDownPutsItLast",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       // Offsets at the limits of the type must be clamped to the queued entries; added to a
       // position unchecked, they could overflow.
       h.queue.Move(2, std::numeric_limits<std::int64_t>::max());
     },
     "1:running 3:queued 4:queued 2:queued"},
    {"MoveFarUpStopsBehindTheRunningTask",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       h.queue.Move(4, std::numeric_limits<std::int64_t>::min());
     },
     "1:running 4:queued 2:queued 3:queued"},
    {"TheRunningTaskCannotBeMoved",
     [](Harness& h) {
       h.HoldWithThreeQueued();
       h.ExpectNoPublication([&] { h.queue.Move(1, 2); });
       // An id that is not in the queue is ignored in the same way.
       h.ExpectNoPublication([&] { h.queue.Move(77, -1); });
     },
     "1:running 2:queued 3:queued 4:queued"},
    {"TheTwentyFirstFinishedEntryDropsTheOldest",
     [](Harness& h) {
       // Twenty finished entries are kept. The worker takes tasks in order, so once 21 is done the
       // others are too, and entry 1 has been dropped.
       for (int i = 1; i <= 21; ++i) h.queue.Enqueue(Task("quick" + std::to_string(i)));
       h.WaitFor(21, Status::Done);
     },
     "21:done 20:done 19:done 18:done 17:done 16:done 15:done 14:done 13:done 12:done 11:done "
     "10:done 9:done 8:done 7:done 6:done 5:done 4:done 3:done 2:done"},
    {"ClearFinished",
     [](Harness& h) {
       h.queue.Enqueue(Task("fail1"));
       // The failure has to be in the snapshot before the clearing, so that there is a finished
       // entry to remove beside the running one.
       h.WaitFor(1, Status::Failed);
       h.Hold("hold2");
       h.queue.ClearFinished();
     },
     "2:running"},
    {"RecordingHoldsARunningJobAtItsNextReport",
     [](Harness& h) {
       h.Hold();
       h.queue.SetRecording(true);
       h.stubs.Open("hold1");
       // The report publishes and waits under one lock hold: seeing it means the job waits.
       h.WaitFor(1, Status::Running, 0.75f);
       h.queue.Enqueue(Task("quick2"));
       EXPECT_EQ(Summary(*h.queue.State()), "1:running 2:queued");
       // Recording is still on here: switching off the pause is enough to release both the held
       // job and the queue. Task 2 runs after task 1, so waiting for it covers both.
       h.queue.SetPauseWhileRecording(false);
       h.WaitFor(2, Status::Done);
     },
     "2:done 1:done"},
    {"EndOfRecordingLetsQueuedTasksGo",
     [](Harness& h) {
       // Recording is switched on before the task is added; the other way round the worker could
       // take the task first.
       h.queue.SetRecording(true);
       h.queue.Enqueue(Task("quick1"));
       h.queue.SetRecording(false);
       h.WaitFor(1, Status::Done);
     },
     "1:done"},
    {"WithoutPauseTasksRunWhileRecording",
     [](Harness& h) {
       h.queue.SetPauseWhileRecording(false);
       h.queue.SetRecording(true);
       h.queue.Enqueue(Task("quick1"));
       h.WaitFor(1, Status::Done);
     },
     "1:done"},
    {"StopWhileQueuedLeavesItQueued",
     [](Harness& h) {
       h.queue.SetRecording(true);  // the worker takes nothing while paused
       h.queue.Enqueue(Task("quick1"));
       h.queue.Stop();
     },
     "1:queued"},
    {"StopWhileRunningCancelsIt",
     [](Harness& h) {
       h.queue.Enqueue(Task("spin1"));
       h.queue.Enqueue(Task("quick2"));
       // The stop has to meet a job that is running. Afterwards the worker takes nothing more, so
       // quick2 stays queued.
       h.WaitFor(1, Status::Running, 0.5f);
       h.queue.Stop();
       h.queue.Stop();  // a second call does nothing
     },
     "2:queued 1:cancelled"},
    {"StopWhileExportingLetsTheExportFinish",
     [](Harness& h) {
       h.queue.Enqueue(Task("hold1", Kind::Export));
       h.WaitUntil([](const TaskQueueState& s) { return s.entries[0].stage == "export"; });
       // The stop waits for the export, which waits for its gate. Called on this thread, it would
       // block before the gate could be opened. Either of the two may come first; the export has
       // to finish in both cases.
       std::thread stopper([&] { h.queue.Stop(); });
       h.stubs.Open("hold1");
       stopper.join();
       EXPECT_EQ(h.queue.State()->entries[0].message, "/project/exports/hold1.fbx");
     },
     "1:done"},
};

INSTANTIATE_TEST_SUITE_P(Scenarios,
                         TaskQueueCaseTest,
                         ::testing::ValuesIn(kQueueCases),
                         testing::CaseLabel());

TEST(TaskQueueTest, StartsEmptyAndPublishesTheFlags) {
  Harness h;
  auto state = h.queue.State();
  EXPECT_TRUE(state->entries.empty());
  EXPECT_TRUE(state->pause_while_recording);
  EXPECT_FALSE(state->recording);
  // These are the values the queue starts with, and setting a flag to the value it has publishes
  // nothing.
  h.ExpectNoPublication([&] { h.queue.SetPauseWhileRecording(true); });
  h.ExpectNoPublication([&] { h.queue.SetRecording(false); });
  h.queue.SetRecording(true);
  h.queue.SetPauseWhileRecording(false);
  state = h.queue.State();
  EXPECT_TRUE(state->recording);
  EXPECT_FALSE(state->pause_while_recording);
}

TEST(TaskQueueTest, AFailureKeepsItsTextAndIsLogged) {
  // Declared before the harness, so it is still capturing while the queue shuts down.
  testing::LogCapture log;
  Harness h;
  h.queue.Enqueue(Task("fail1"));
  h.queue.Enqueue(Task("quick2", Kind::Export));
  // Tasks run one after another, so the first has ended by now. That the second is done also shows
  // that a failure does not stop the worker.
  const auto state = h.WaitFor(2, Status::Done);
  EXPECT_EQ(h.Entry(*state, 1).status, Status::Failed);
  EXPECT_EQ(h.Entry(*state, 1).message, "broken take");
  EXPECT_EQ(h.Entry(*state, 2).message, "/project/exports/quick2.fbx");
  EXPECT_EQ(log.Count("warning|[TaskQueue] fail1: broken take"), 1) << log.Text();
}

TEST(TaskQueueTest, AnUnreadableRigFailsTheTask) {
  Harness h;
  TakeTask task = Task("quick1");
  task.rig_file = "/project/rigs/unreadable.fbx";
  h.queue.Enqueue(task);
  const auto state = h.WaitFor(1, Status::Failed);
  EXPECT_EQ(h.Entry(*state, 1).message, "cannot read rig");
  // The rig is loaded before the job starts, so a rig that cannot be read means that no job was
  // called.
  EXPECT_TRUE(h.stubs.Calls().empty());
}

// The window hands a task no rig file, only where to look for it: the worker looks when the task
// runs, in the project's rigs/ folder first.
TEST(TaskQueueTest, TheWorkerFindsTheRigFileInTheProjectWhenTheTaskRuns) {
  testing::TempDir project;
  // The file only has to exist to be found. The error expected below belongs to this name, so it
  // shows that the project's file was chosen and not the built-in one.
  testing::WriteFile(project / "rigs" / "unreadable.fbx", "");
  Harness h;
  TakeTask task = Task("quick1");
  // An empty rig file is what makes the worker search by the rig's name.
  task.rig_file.clear();
  task.rig = "unreadable";
  task.rigs = RigSearch{project.path(), "/builtin/Quor.fbx"};
  h.queue.Enqueue(task);
  const auto state = h.WaitFor(1, Status::Failed);
  EXPECT_EQ(h.Entry(*state, 1).message, "cannot read rig");
  EXPECT_TRUE(h.stubs.Calls().empty());
}

struct DispatchCase {
  std::string label;
  TakeTask task;
  std::string job;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.label; }

class TaskQueueDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(TaskQueueDispatchTest, RunsTheJobOfTheKindWithTheRigAndCharacterFilledIn) {
  const DispatchCase& c = GetParam();
  Harness h;
  h.queue.Enqueue(c.task);
  h.WaitFor(1, Status::Done);
  const std::vector<StubJobs::Call> calls = h.stubs.Calls();
  // Exactly one call, so a task cannot run two jobs; the checks below then read the first.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].job, c.job);
  EXPECT_EQ(calls[0].take, c.task.take);
  EXPECT_EQ(calls[0].options.actor, c.task.options.actor);
  // For an export only the take and the actor are compared; the rig, the character and the clip
  // are checked for the other jobs.
  if (c.job == "export") return;
  EXPECT_EQ(calls[0].options.rig, c.task.rig);
  EXPECT_EQ(calls[0].options.character, c.task.character);
  EXPECT_EQ(calls[0].clip, c.task.clip);
}

// Works on its own copy, so that it can wrap a task inside the table below. Having a clip is what
// turns a retarget task from "retarget_take" into "retarget_clip".
TakeTask WithClip(TakeTask t) {
  t.clip = "/project/animations/walk.fbx";
  return t;
}

const DispatchCase kDispatchCases[] = {
    {"Process", Task("quick1", Kind::Process, 2, "hero"), "process"},
    {"RetargetTake", Task("quick1", Kind::Retarget, 1), "retarget_take"},
    {"RetargetClip", WithClip(Task("quick1", Kind::Retarget)), "retarget_clip"},
    {"Export", Task("quick1", Kind::Export, 3), "export"},
    {"AnyKindAboveRetargetExports", Task("quick1", static_cast<Kind>(9)), "export"},
};

INSTANTIATE_TEST_SUITE_P(Kinds,
                         TaskQueueDispatchTest,
                         ::testing::ValuesIn(kDispatchCases),
                         testing::CaseLabel());

// The exit's stop of the worker: a job that ends at the cancel is joined; one held where it
// reports nothing (a file system that does not answer) is given up on, naming what it writes.
// A worker that ends is given a wait of an hour: the stop returns once the worker has ended,
// however long a busy machine takes to run it there, and not at the end of its wait. One held
// for good is given a short wait, since nothing it could do would end it.
constexpr std::chrono::milliseconds kUntilItEnds = std::chrono::hours(1);
constexpr std::chrono::milliseconds kHeldFor{50};
// How long the test waits for the stop to return: generous, and far below kUntilItEnds.
constexpr std::chrono::seconds kStopReturnsWithin{60};

struct StopWithinCase {
  std::string label;
  std::function<void(Harness&)> start;  // leaves the worker where the exit finds it
  std::chrono::milliseconds wait;       // the stop's
  // The expected result of StopWithin: true when the worker ended in time, false when it was given
  // up on.
  bool stops = true;
  std::vector<std::string> unfinished;  // what the queue says is left undone
};

void PrintTo(const StopWithinCase& c, std::ostream* os) { *os << c.label; }

// What is left unfinished is named by where the job writes: the take's folder for processing, the
// output folder for an export. A stop that succeeds leaves the list empty.
const StopWithinCase kStopWithinCases[] = {
    {.label = "NoJobStopsAtOnce",
     .start = [](Harness&) {},
     .wait = kUntilItEnds,
     .stops = true,
     .unfinished = {}},
    {.label = "AReportingJobIsCancelledAndJoined",
     .start =
         [](Harness& h) {
           const std::uint64_t id = h.queue.Enqueue(Task("spin1"));
           h.WaitFor(id, Status::Running, 0.5f);
         },
     .wait = kUntilItEnds,
     .stops = true,
     .unfinished = {}},
    {.label = "AHeldJobIsGivenUp",
     .start = [](Harness& h) { h.Hold(); },
     .wait = kHeldFor,
     .stops = false,
     .unfinished = {"/project/takes/hold1"}},
    {.label = "AHeldExportNamesItsFolder",
     .start =
         [](Harness& h) {
           const std::uint64_t id = h.queue.Enqueue(Task("hold1", Kind::Export));
           // Waits for the export stage, so that the stop finds the worker inside the export and
           // not still on its way there.
           h.WaitUntil([&](const TaskQueueState& s) { return h.Entry(s, id).stage == "export"; });
         },
     .wait = kHeldFor,
     .stops = false,
     .unfinished = {"/project/exports"}},
};

class TaskQueueStopWithinTest : public ::testing::TestWithParam<StopWithinCase> {};

TEST_P(TaskQueueStopWithinTest, JoinsOrGivesUp) {
  const StopWithinCase& c = GetParam();
  Harness h;
  c.start(h);
  std::future<bool> stopped =
      std::async(std::launch::async, [&] { return h.queue.StopWithin(c.wait); });
  // A stop that sat out its wait of an hour would hold the test here until its time limit;
  // it fails with its reason first (and then still waits, since the stop holds the queue).
  const bool returned = stopped.wait_for(kStopReturnsWithin) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop did not return once the worker ended";
  // Blocks until the stop has returned, so the list of unfinished work below is read after the
  // stop has made up its mind.
  EXPECT_EQ(stopped.get(), c.stops);
  EXPECT_EQ(h.queue.Unfinished(), c.unfinished);
}

INSTANTIATE_TEST_SUITE_P(Exits,
                         TaskQueueStopWithinTest,
                         ::testing::ValuesIn(kStopWithinCases),
                         testing::CaseLabel());

// The rig loader runs on the worker, so a stop from there would make the thread join itself; the
// standard library reports that as resource_deadlock_would_occur. The loader catches the error and
// keeps it for the test's thread to check.
TEST(TaskQueueTest, StoppingFromTheWorkerIsAnError) {
  std::unique_ptr<TaskQueue> queue;
  std::string error;
  StubJobs stubs;
  OfflineJobs jobs = stubs.Jobs();
  jobs.load_rig = [&](const std::filesystem::path&) {
    try {
      queue->Stop();
    } catch (const std::system_error& e) {
      error = e.code() == std::errc::resource_deadlock_would_occur ? "deadlock" : e.what();
    }
    // Returning a rig after the caught error lets the export go on to Done, which the loop below
    // waits for.
    return LoadedRig{};
  };
  // The loader uses this pointer, so it must be set before the first task is added; until then the
  // worker has no rig to load.
  queue = std::make_unique<TaskQueue>(jobs);
  queue->Enqueue(Task("quick1", Kind::Export));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queue->State()->entries.front().status != Status::Done &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also catches a wait that ran out, or a stop that did not throw, since the text is then still
  // empty.
  EXPECT_EQ(error, "deadlock");
}

// Progress arrives from the workers of a job's parallel fit while the GUI thread enqueues,
// cancels, moves and reads snapshots; run under ThreadSanitizer this finds unguarded state.
TEST(TaskQueueTest, ProgressFromParallelWorkersWhileTheGuiChangesTheQueue) {
  StubJobs stubs;
  OfflineJobs jobs = stubs.Jobs();
  jobs.process = [](const std::filesystem::path&,
                    const LoadedRig&,
                    const OfflineJobOptions&,
                    const OfflineProgress& progress) {
    ParallelFor(8, 4, [&](std::size_t i) {
      for (int k = 0; k < 50; ++k) {
        // Eight items of 50 steps make 400 reports, from 0 up to 399 / 400 = 0.9975, which arrive
        // out of order. A false result means the task was cancelled, and the job ends by throwing
        // OfflineCancelled.
        if (!progress("fit", (i * 50 + k) / 400.0)) throw OfflineCancelled();
      }
    });
  };
  TaskQueue queue(jobs);
  std::uint64_t last = 0;
  for (int round = 0; round < 60; ++round) {
    // Seven names over 60 rounds make takes recur, so that an add may replace an equal queued task
    // or append a new one, depending on how far the worker has got.
    last = queue.Enqueue(Task("T" + std::to_string(round % 7)));
    if (round % 5 == 0) queue.Cancel(last);
    // In rounds divisible by 15 this addresses the entry that was cancelled just before, which
    // must be harmless too.
    if (round % 3 == 0) queue.Move(last, -2);
    const auto state = queue.State();
    for (const TaskEntry& e : state->entries) {
      // Reads each entry of a published snapshot while the worker threads keep reporting, which is
      // where an unguarded write would show.
      EXPECT_GE(TaskOverallProgress(e), 0.0f);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (queue.State()->HasPendingTasks() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Fails the test when the loop ended at its deadline with tasks still pending.
  EXPECT_FALSE(queue.State()->HasPendingTasks());
}

}  // namespace
}  // namespace quorvel
