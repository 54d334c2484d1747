// The lanes of the project thread's file work: a job held by its file holds that file's lane
// only; the jobs of one file run in posting order, and one posted while an older one still waits
// to start takes its place; a job held a second is waiting work, named until it returns; a reader
// of a folder waits for the jobs posted before it there and learns of a removal of the folder. The
// temporary of a write a lane has under way is no leftover for an open's clean-up.
#include "project/FileLanes.h"
#include "project/LeftoverCopies.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A gate that holds the jobs that pass through it until it is opened, as a folder that stops
// answering holds a write.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ > 0; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// What the jobs did, in the order they did it; any thread.
class Journal {
 public:
  void Add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(FileLanesTest, AHeldFileHoldsItsOwnLaneOnlyAndItsNewestDocumentWins) {
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto gate = std::make_shared<Gate>();
  auto journal = std::make_shared<Journal>();
  std::vector<std::string> done;
  const auto write = [&](const std::string& file, const std::string& document, bool held) {
    lanes.Post(
        file,
        [gate, journal, file, document, held] {
          if (held) gate->Pass();
          journal->Add(file + " " + document);
        },
        [&done, file, document](const std::string& error) {
          done.push_back(file + " " + document + (error.empty() ? "" : " failed"));
        });
  };
  write("a.json", "1", true);
  ASSERT_TRUE(gate->WaitUntilHeld());
  // While the first write of a.json is held: two more of it (the second replaces the first
  // still waiting to start), and b.json, which goes through at once.
  write("a.json", "2", false);
  write("a.json", "3", false);
  write("b.json", "1", false);
  ASSERT_TRUE(testing::WaitFor([&] { return !lanes.Busy("b.json"); }));
  EXPECT_THAT(journal->Lines(), ElementsAre("b.json 1"));
  EXPECT_TRUE(lanes.Busy("a.json"));
  EXPECT_THAT(lanes.Unwritten(), ElementsAre("a.json"));
  lanes.TakeDone();
  EXPECT_THAT(done, ElementsAre("b.json 1"));

  // Held a second: waiting work, named until it returns.
  EXPECT_THAT(lanes.Waiting(FileLanes::Clock::now() + FileLanes::kWaitingAfter),
              ElementsAre("a.json"));
  gate->Open();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  EXPECT_THAT(journal->Lines(), ElementsAre("b.json 1", "a.json 1", "a.json 3"));
  lanes.TakeDone();
  EXPECT_THAT(done, ElementsAre("b.json 1", "a.json 1", "a.json 3"));
  EXPECT_THAT(lanes.Waiting(FileLanes::Clock::now() + std::chrono::hours(1)), IsEmpty());
}

// A folder that answers each write, however slowly, is not said to wait: the write under way has
// waited since it began, not since it was posted behind a slow one.
TEST(FileLanesTest, AWriteWaitsForItsFolderFromWhenItBeganNotFromWhenItWasPosted) {
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  lanes.Post(
      "a.json", [first] { first->Pass(); }, nullptr);
  ASSERT_TRUE(first->WaitUntilHeld());
  lanes.Post(
      "a.json", [second] { second->Pass(); }, nullptr);
  // The first write answers only once the second has been queued longer than the threshold.
  std::this_thread::sleep_for(FileLanes::kWaitingAfter + std::chrono::milliseconds(100));
  const FileLanes::Clock::time_point answered = FileLanes::Clock::now();
  first->Open();
  ASSERT_TRUE(second->WaitUntilHeld());
  EXPECT_THAT(lanes.Waiting(answered + FileLanes::kWaitingAfter / 2), IsEmpty());
  EXPECT_THAT(lanes.Waiting(FileLanes::Clock::now() + FileLanes::kWaitingAfter),
              ElementsAre("a.json"));
  second->Open();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
}

TEST(FileLanesTest, AFailureComesBackWithItsTextAndTheLaneGoesOn) {
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  std::vector<std::string> errors;
  const auto record = [&](const std::string& error) { errors.push_back(error); };
  lanes.Post(
      "a.json", [] { throw std::runtime_error("disk full"); }, record);
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  lanes.Post(
      "a.json", [] {}, record);
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  lanes.TakeDone();
  EXPECT_THAT(errors, ElementsAre("disk full", ""));
}

// The jobs of one file posted while a held one runs, and which of them run once it returns: a
// document gives way to a newer document, never a move, a removal or an import, and none of
// those gives way to anything.
struct QueuedJob {
  const char* name;
  FileLanes::Replace replace;
};

struct ReplaceCase {
  const char* label;
  std::vector<QueuedJob> posted;
  std::vector<std::string> run;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

class FileLanesReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(FileLanesReplace, OnlyADocumentGivesWayAndOnlyToANewerDocument) {
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto gate = std::make_shared<Gate>();
  auto journal = std::make_shared<Journal>();
  lanes.Post(
      "take",
      [gate, journal] {
        gate->Pass();
        journal->Add("held");
      },
      nullptr);
  ASSERT_TRUE(gate->WaitUntilHeld());
  for (const QueuedJob& job : GetParam().posted) {
    lanes.Post(
        "take",
        [journal, name = std::string(job.name)] { journal->Add(name); },
        nullptr,
        job.replace);
  }
  gate->Open();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  std::vector<std::string> run = {"held"};
  run.insert(run.end(), GetParam().run.begin(), GetParam().run.end());
  EXPECT_EQ(journal->Lines(), run);
}

constexpr FileLanes::Replace kByNewer = FileLanes::Replace::kByNewer;
constexpr FileLanes::Replace kNever = FileLanes::Replace::kNever;

INSTANTIATE_TEST_SUITE_P(Queued,
                         FileLanesReplace,
                         ::testing::Values(ReplaceCase{"ARemovalStaysBeforeANewerDocument",
                                                       {{"remove", kNever}, {"document", kByNewer}},
                                                       {"remove", "document"}},
                                           ReplaceCase{"ADocumentStaysBeforeARemoval",
                                                       {{"document", kByNewer}, {"remove", kNever}},
                                                       {"document", "remove"}},
                                           ReplaceCase{"TwoMovesBothRun",
                                                       {{"move 1", kNever}, {"move 2", kNever}},
                                                       {"move 1", "move 2"}},
                                           ReplaceCase{"ADocumentBehindAMoveGivesWayToANewerOne",
                                                       {{"move", kNever},
                                                        {"document 1", kByNewer},
                                                        {"document 2", kByNewer}},
                                                       {"move", "document 2"}}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                           return std::string(info.param.label);
                         });

// A write under way holds its temporary while an open of its project removes the leftovers:
// the lane is the file's own or its folder's (an import into it), and a leftover beside it goes.
struct UnderWayCase {
  const char* label;
  const char* lane;       // relative to the project
  const char* temporary;  // relative to the project
};

void PrintTo(const UnderWayCase& c, std::ostream* os) { *os << c.label; }

class LeftoverCopiesUnderWay : public ::testing::TestWithParam<UnderWayCase> {};

TEST_P(LeftoverCopiesUnderWay, ATemporaryALaneWritesStays) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path project = dir / "project";
  const fs::path temporary = project / GetParam().temporary;
  const fs::path leftover = project / "cameras.json.tmp";
  testing::WriteFile(temporary, "part");
  testing::WriteFile(leftover, "part");
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto gate = std::make_shared<Gate>();
  lanes.Post((project / GetParam().lane).string(), [gate] { gate->Pass(); }, nullptr);
  ASSERT_TRUE(gate->WaitUntilHeld());

  const std::vector<fs::path> removed = RemoveLeftoverCopies(project, lanes.WorkAt());
  gate->Open();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(temporary)) << "the temporary of the write under way was removed";
  EXPECT_THAT(removed, ElementsAre(leftover));
}

INSTANTIATE_TEST_SUITE_P(
    Lanes,
    LeftoverCopiesUnderWay,
    ::testing::Values(UnderWayCase{"TheLaneOfItsFile", "config.json", "config.json.tmp"},
                      UnderWayCase{"TheLaneOfItsFolder", "animations", "animations/clip.fbx.tmp"}),
    testing::CaseLabel());

// A reader of one folder (an open for playback of a take) waits for the jobs posted before it on
// the lanes it meets (the folder's own, those below it and those of the folders above it), and
// for none posted after it nor on other lanes.
struct ReaderCase {
  const char* label;
  const char* lane;
  const char* reader;
  bool waits;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.label; }

class FileLanesReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FileLanesReader, WaitsOnlyForTheWorkPostedBeforeItOnItsFolder) {
  const ReaderCase& c = GetParam();
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto before = std::make_shared<Gate>();
  auto after = std::make_shared<Gate>();
  lanes.Post(
      c.lane, [before] { before->Pass(); }, nullptr);
  ASSERT_TRUE(before->WaitUntilHeld());
  const FileLanes::FolderWork work = lanes.WorkOn(c.reader);
  // Posted behind the reader, and held until the end: never waited for.
  lanes.Post(
      c.lane, [after] { after->Pass(); }, nullptr, FileLanes::Replace::kNever);
  auto waited = std::make_shared<std::atomic<bool>>(false);
  std::thread reader([work, waited] {
    work.wait_for_earlier();
    waited->store(true);
  });
  if (c.waits) {
    // Still held by the job before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waited->load()) << "the reader went on before the work posted before it";
    before->Open();
  }
  EXPECT_TRUE(testing::WaitFor([&] { return waited->load(); }))
      << "the reader waits for work it does not meet, or that was posted after it";
  EXPECT_FALSE(work.removed());
  before->Open();
  after->Open();
  reader.join();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(
    Lanes,
    FileLanesReader,
    ::testing::Values(ReaderCase{"TheFolderItself", "p/takes/T002", "p/takes/T002", true},
                      ReaderCase{"AFolderAboveIt", "p/takes/T002", "p/takes/T002/actor_2", true},
                      ReaderCase{"AFileInIt", "p/takes/T002/take.json", "p/takes/T002", true},
                      ReaderCase{"AnotherTake", "p/takes/T0021", "p/takes/T002", false},
                      ReaderCase{"AFileBesideIt", "p/config.json", "p/takes/T002", false}),
    testing::CaseLabel());

// A removal of the reader's folder: queued or under way when the reader looked, or posted since
// (done or not), it is said, and the reader waits for nothing; one done before the reader looked,
// or of another folder, is not.
enum class Removal { kDoneBefore, kHeldBefore, kPostedAfter, kOfAnotherTake };

struct RemovalCase {
  const char* label;
  Removal removal;
  bool removed;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.label; }

class FileLanesRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(FileLanesRemoval, AReaderLearnsOfARemovalOfItsFolder) {
  const RemovalCase& c = GetParam();
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto gate = std::make_shared<Gate>();
  const auto remove = [&](const char* folder, bool held) {
    lanes.Post(
        folder,
        [gate, held] {
          if (held) gate->Pass();
        },
        nullptr,
        FileLanes::Replace::kNever,
        FileLanes::Effect::kRemoves);
  };
  if (c.removal == Removal::kDoneBefore) {
    remove("p/takes/T002", false);
    ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  }
  if (c.removal == Removal::kHeldBefore) {
    remove("p/takes/T002", true);
    ASSERT_TRUE(gate->WaitUntilHeld());
  }
  const FileLanes::FolderWork work = lanes.WorkOn("p/takes/T002/actor_2");
  if (c.removal == Removal::kPostedAfter) {
    EXPECT_FALSE(work.removed());
    remove("p/takes/T002", false);
    ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  }
  if (c.removal == Removal::kOfAnotherTake) remove("p/takes/T003", false);
  // A held removal is not waited for: the reader reads nothing of a folder going.
  work.wait_for_earlier();
  EXPECT_EQ(work.removed(), c.removed);
  gate->Open();
  ASSERT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(work.removed(), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Removals,
    FileLanesRemoval,
    ::testing::Values(RemovalCase{"DoneBeforeTheReaderLooked", Removal::kDoneBefore, false},
                      RemovalCase{"HeldWhenTheReaderLooked", Removal::kHeldBefore, true},
                      RemovalCase{"PostedAfterTheReaderLooked", Removal::kPostedAfter, true},
                      RemovalCase{"OfAnotherTake", Removal::kOfAnotherTake, false}),
    testing::CaseLabel());

using namespace std::chrono_literals;

// How a job of the exit's wait spends its time: jobs that each sleep a little and end, one whose
// calls answer slowly (a little processor time after each), one held in a call, and one that
// spins without ever ending.
enum class Behaviour { kShortJobs, kSlowCalls, kHeld, kBusyForEver };

struct AnsweredCase {
  const char* label;
  Behaviour behaviour;
  // Whether the wait sees the lanes done rather than giving up.
  bool done;
};

void PrintTo(const AnsweredCase& c, std::ostream* os) { *os << c.label; }

class FileLanesAnswered : public ::testing::TestWithParam<AnsweredCase> {};

// The exit's bound, far shorter than the work; the ceiling, far shorter than the test's patience.
constexpr std::chrono::milliseconds kExitLimit = 400ms;
constexpr std::chrono::milliseconds kExitCeiling = 3s;
// How long the answering jobs take in all: several times the bound, well within the ceiling.
constexpr std::chrono::milliseconds kAnsweringWork = 1600ms;

// Spends `cpu` of this thread's processor time.
void Spin(std::chrono::nanoseconds cpu) {
  const auto used = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto end = used() + cpu;
  while (used() < end) {
  }
}

// Runs of a row whose jobs' pace is the behaviour, at most, until the machine kept that pace.
constexpr int kPacedTries = 20;

// What one run of the exit's wait saw.
struct AnsweredRun {
  bool done = false;  // what the wait returned
  // Every answer of the jobs (a job's end, a slow call's processor time) came well within the
  // bound of the one before (of the wait's start, for the first), and the last well within the
  // ceiling: only then does a wait that gave up say that it gave up on lanes that answered. A
  // busy machine may run a job's thread too late, and the wait then rightly gives it up.
  bool paced = true;
};

AnsweredRun RunTheExitsWait(Behaviour behaviour) {
  FileLanes lanes("the test's write of");
  lanes.RunHere(false);
  auto gate = std::make_shared<Gate>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // When the jobs answered, as the jobs saw it.
  auto answers = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  auto answers_mutex = std::make_shared<std::mutex>();
  const auto answered = [answers, answers_mutex] {
    const std::lock_guard<std::mutex> lock(*answers_mutex);
    answers->push_back(std::chrono::steady_clock::now());
  };
  switch (behaviour) {
    case Behaviour::kShortJobs:
      for (int i = 0; i < 8; ++i) {
        lanes.Post(
            "animations",
            [answered] {
              std::this_thread::sleep_for(kAnsweringWork / 8);
              answered();
            },
            nullptr,
            FileLanes::Replace::kNever);
      }
      break;
    case Behaviour::kSlowCalls:
      lanes.Post(
          "animations",
          [answered] {
            const auto end = std::chrono::steady_clock::now() + kAnsweringWork;
            while (std::chrono::steady_clock::now() < end) {
              std::this_thread::sleep_for(20ms);
              Spin(1ms);
              answered();
            }
          },
          nullptr);
      break;
    case Behaviour::kHeld:
      lanes.Post(
          "animations", [gate] { gate->Pass(); }, nullptr);
      EXPECT_TRUE(gate->WaitUntilHeld());
      break;
    case Behaviour::kBusyForEver:
      lanes.Post(
          "animations",
          [stop] {
            while (!stop->load()) Spin(1ms);
          },
          nullptr);
      break;
  }
  AnsweredRun run;
  const auto since = FileLanes::Clock::now();
  run.done = lanes.WaitUntilDone(since, kExitLimit, kExitCeiling);
  gate->Open();
  stop->store(true);
  EXPECT_TRUE(lanes.WaitUntilDone(FileLanes::Clock::now() + 20s));
  const std::lock_guard<std::mutex> lock(*answers_mutex);
  auto last = since;
  for (const auto at : *answers) {
    if (at - last >= kExitLimit / 2) run.paced = false;
    last = std::max(last, at);
  }
  if (last - since >= kExitCeiling - kExitLimit / 2) run.paced = false;
  return run;
}

TEST_P(FileLanesAnswered, TheExitWaitsForLanesWhileTheyAnswer) {
  const AnsweredCase& c = GetParam();
  // A wait that gave up on lanes that answered says so only where the machine kept their pace;
  // the row is run again until a run did, or answered as expected.
  for (int run_number = 1; run_number <= kPacedTries; ++run_number) {
    const AnsweredRun run = RunTheExitsWait(c.behaviour);
    if (run.done != c.done && !run.paced) continue;
    EXPECT_EQ(run.done, c.done) << "run " << run_number;
    return;
  }
  ADD_FAILURE() << "no run of " << kPacedTries << " answered at the jobs' pace";
}

INSTANTIATE_TEST_SUITE_P(
    Lanes,
    FileLanesAnswered,
    ::testing::Values(AnsweredCase{"JobsThatEachEndSoon", Behaviour::kShortJobs, true},
                      AnsweredCase{"AJobWhoseCallsAnswerSlowly", Behaviour::kSlowCalls, true},
                      AnsweredCase{"AJobHeldInACall", Behaviour::kHeld, false},
                      AnsweredCase{"AJobBusyPastTheCeiling", Behaviour::kBusyForEver, false}),
    quorvel::testing::CaseLabel());

}  // namespace
}  // namespace quorvel
