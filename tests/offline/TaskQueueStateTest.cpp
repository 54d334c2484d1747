/*
 * Checks what can be read from a queue snapshot without a queue or a worker: how far a task has
 * come overall, and which pending entry belongs to a take, an actor or a character. Entries are
 * put together by hand, so a case depends on the fields it sets and not on timing. The progress
 * cases turn a kind, a stage and the fraction within that stage into one number. The lookup cases
 * search a fixed snapshot of three entries and name the expected one by its id.
 */
#include "offline/TaskQueueState.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

using Kind = TakeTask::Kind;
using Status = TaskEntry::Status;

// Sets the three fields the progress cases vary; the rest of the entry keeps its defaults.
TaskEntry Entry(Kind kind, std::string stage, float progress) {
  TaskEntry e;
  e.task.kind = kind;
  e.stage = std::move(stage);
  e.progress = progress;
  return e;
}

struct OverallCase {
  std::string label;
  Kind kind;
  std::string stage;
  float progress;
  float overall;
};

void PrintTo(const OverallCase& c, std::ostream* os) { *os << c.label; }

class TaskOverallProgressTest : public ::testing::TestWithParam<OverallCase> {};

TEST_P(TaskOverallProgressTest, WeighsTheStageOfTheKind) {
  const OverallCase& c = GetParam();
  // Compares with a tolerance of a few units in the last place, since fractions such as 0.1 have
  // no exact float value.
  EXPECT_FLOAT_EQ(TaskOverallProgress(Entry(c.kind, c.stage, c.progress)), c.overall);
}

// The process cases fit stages laid end to end: triangulate from 0 to 0.1, fit to 0.4, hands to
// 0.45, solve to 0.85 and retarget to 1. Hands at 0.5 then gives 0.4 + 0.5 * 0.05 = 0.425, and
// solve at 0.25 gives 0.45 + 0.25 * 0.4 = 0.55. Changing the share of one stage therefore moves
// the results of those after it. A stage unknown to the kind counts as 0, but an export passes its
// fraction through whatever the stage is called.
const OverallCase kOverallCases[] = {
    {"ProcessStartsAtZero", Kind::Process, "", 0.7f, 0.0f},
    {"ProcessTriangulate", Kind::Process, "triangulate", 0.5f, 0.05f},
    {"ProcessFitStart", Kind::Process, "fit", 0.0f, 0.1f},
    {"ProcessFitEnd", Kind::Process, "fit", 1.0f, 0.4f},
    {"ProcessHands", Kind::Process, "hands", 0.5f, 0.425f},
    {"ProcessSolve", Kind::Process, "solve", 0.25f, 0.55f},
    {"ProcessRetargetEnd", Kind::Process, "retarget", 1.0f, 1.0f},
    {"ProcessUnknownStage", Kind::Process, "export", 0.9f, 0.0f},
    {"RetargetOwnStage", Kind::Retarget, "retarget", 0.3f, 0.3f},
    {"RetargetIgnoresOtherStages", Kind::Retarget, "solve", 0.3f, 0.0f},
    {"ExportIsTheFraction", Kind::Export, "export", 0.6f, 0.6f},
    {"ExportEmptyStage", Kind::Export, "", 0.2f, 0.2f},
    {"KindAboveExportCountsAsExport", static_cast<Kind>(7), "fit", 0.4f, 0.4f},
};

INSTANTIATE_TEST_SUITE_P(Stages,
                         TaskOverallProgressTest,
                         ::testing::ValuesIn(kOverallCases),
                         testing::CaseLabel());

// A snapshot with one finished and two pending entries of one take: the lookups must skip the
// finished entry even where it comes first and would match.
TaskQueueState Snapshot() {
  auto entry =
      [](std::uint64_t id, Status status, Kind kind, std::uint64_t actor, std::string character) {
        TaskEntry e;
        e.id = id;
        e.status = status;
        e.task.kind = kind;
        e.task.take = "/p/takes/T001";
        e.task.options.actor = actor;
        e.task.character = std::move(character);
        return e;
      };
  TaskQueueState s;
  s.entries = {entry(1, Status::Done, Kind::Process, 0, "quorl"),
               entry(2, Status::Running, Kind::Retarget, 1, "quorl"),
               entry(3, Status::Queued, Kind::Export, 0, "default")};
  return s;
}

struct LookupCase {
  std::string label;
  std::string take;
  // Must be set whenever the character is, because the test dereferences it without a check in
  // that case.
  std::optional<std::uint64_t> actor;
  std::optional<std::string> character;
  std::uint64_t found_id;  // 0: none
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class TaskQueueStateLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(TaskQueueStateLookupTest, FindsTheFirstPendingMatch) {
  const LookupCase& c = GetParam();
  const TaskQueueState s = Snapshot();
  const TaskEntry* found = nullptr;
  // The most specific lookup is chosen first: a case with a character also has an actor and would
  // otherwise be taken for an actor lookup.
  if (c.character) {
    found = s.FindForCharacter(c.take, *c.actor, *c.character);
  } else if (c.actor) {
    found = s.FindForActor(c.take, *c.actor);
  } else {
    found = s.FindForTake(c.take);
  }
  // The snapshot's ids start at 1, which leaves 0 free to mean that nothing is found.
  if (c.found_id == 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, c.found_id);
  }
}

// Actor 0 alone passes over finished entry 1 and finds 3; actor 0 with "quorl" fits entry 1 only,
// so nothing is found. The path with a "." element finds nothing either: takes are matched without
// normalising their paths.
const LookupCase kLookupCases[] = {
    {"TakeSkipsFinished", "/p/takes/T001", {}, {}, 2},
    {"TakeComparedAsPath", "/p/takes/./T001", {}, {}, 0},
    {"TakeOther", "/p/takes/T002", {}, {}, 0},
    {"ActorZeroSkipsFinished", "/p/takes/T001", 0, {}, 3},
    {"ActorOne", "/p/takes/T001", 1, {}, 2},
    {"ActorMissing", "/p/takes/T001", 2, {}, 0},
    {"CharacterOfFinishedOnlyIsNone", "/p/takes/T001", 0, "quorl", 0},
    {"CharacterAnyKind", "/p/takes/T001", 1, "quorl", 2},
    {"CharacterQueued", "/p/takes/T001", 0, "default", 3},
};

INSTANTIATE_TEST_SUITE_P(Lookups,
                         TaskQueueStateLookupTest,
                         ::testing::ValuesIn(kLookupCases),
                         testing::CaseLabel());

TEST(TaskQueueStateTest, PendingTasksOnlyWhileQueuedOrRunning) {
  TaskQueueState s = Snapshot();
  EXPECT_TRUE(s.HasPendingTasks());
  // Together with entry 1, which is done, the snapshot now holds all three ways a task can end.
  // None of them counts as pending, and the lookup has to agree.
  s.entries[1].status = Status::Failed;
  s.entries[2].status = Status::Cancelled;
  EXPECT_FALSE(s.HasPendingTasks());
  EXPECT_EQ(s.FindForTake("/p/takes/T001"), nullptr);
  EXPECT_FALSE(TaskQueueState{}.HasPendingTasks());
}

}  // namespace
}  // namespace quorvel
