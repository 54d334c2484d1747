/*
 * Checks which task entries offer a result to open, and what request opening one produces. The
 * first half is a table run through HasResultToOpen. The second half builds a three-actor take on
 * disk, gives the controller a list of takes, calls OpenTaskResult and reads the request back from
 * the drained post-process queue. The tests there differ only in that list, which separates what
 * comes from the task and its folder (results, live file) from what needs a listed take (name,
 * colour, other actors).
 */
#include "ShellTesting.h"
#include "app/OpenTaskResult.h"
#include "support/CaseLabel.h"
#include "support/ListedTakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using testing::OpenRequest;

// One entry and the expected answer. `clip` says whether the task also gets a clip path, which is
// what tells a clip retarget from a take retarget.
struct OpenableCase {
  std::string label;
  TakeTask::Kind kind;
  TaskEntry::Status status;
  bool clip;
  bool openable;
};

void PrintTo(const OpenableCase& c, std::ostream* os) { *os << c.label; }

class HasResultToOpenCases : public ::testing::TestWithParam<OpenableCase> {};

// The take path is set in every case, the clip one included, so DoneClipRetarget shows that a clip
// path rules the entry out even when a take is there too.
TEST_P(HasResultToOpenCases, OnlyFinishedProcessingAndTakeRetargets) {
  TaskEntry entry;
  entry.task.kind = GetParam().kind;
  entry.status = GetParam().status;
  entry.task.take = "/p/takes/T001";
  if (GetParam().clip) entry.task.clip = "/p/animations/walk.fbx";
  EXPECT_EQ(HasResultToOpen(entry), GetParam().openable);
}

// The four Done rows vary the kind and the clip; the other four use kinds that would be openable
// if Done, so only their status can make them false.
const OpenableCase kOpenableCases[] = {
    {"DoneProcess", TakeTask::Kind::Process, TaskEntry::Status::Done, false, true},
    {"DoneTakeRetarget", TakeTask::Kind::Retarget, TaskEntry::Status::Done, false, true},
    {"DoneExport", TakeTask::Kind::Export, TaskEntry::Status::Done, false, false},
    {"DoneClipRetarget", TakeTask::Kind::Retarget, TaskEntry::Status::Done, true, false},
    {"FailedProcess", TakeTask::Kind::Process, TaskEntry::Status::Failed, false, false},
    {"CancelledRetarget", TakeTask::Kind::Retarget, TaskEntry::Status::Cancelled, false, false},
    {"RunningProcess", TakeTask::Kind::Process, TaskEntry::Status::Running, false, false},
    {"QueuedProcess", TakeTask::Kind::Process, TaskEntry::Status::Queued, false, false},
};
INSTANTIATE_TEST_SUITE_P(Entries,
                         HasResultToOpenCases,
                         ::testing::ValuesIn(kOpenableCases),
                         testing::CaseLabel());

// The second actor of a three-actor take retargeted onto character "C": Ann (first) has a
// result for her own character, Cid (third) only for another one.
struct ThreeActorTake {
  // Needs a host whose project is already open, since the folders are made under its path.
  // `listed` is a copy, so a test can change it without touching `task`.
  explicit ThreeActorTake(testing::ShellHost& host) {
    folder = host.project->ProjectPath() / "takes" / "T004";
    fs::create_directories(folder);
    // File and folder numbers start at one while actor indexes start at zero: Bob is index 1, so
    // his live file ends in _2 and his results are expected in actor_2.
    testing::WriteFile(folder / "live_capture_2.fbx", "");
    TakeInfo take;
    take.name = "T004";
    take.path = folder;
    take.actors = {testing::ListedActor(folder, 0, "Ann", "a", {"a"}),
                   testing::ListedActor(folder, 1, "Bob", "b", {"b", "C"}),
                   testing::ListedActor(folder, 2, "Cid", "c", {"x"})};
    // Set before the copy into `listed` below, or the listed take would carry no colour for Bob
    // and the colour check would fail.
    take.actors[1].color = PostProcessColour{0.9, 0.5, 0.1};
    listed = take;
    task.kind = TakeTask::Kind::Retarget;
    task.take = folder;
    task.character = "C";
    task.rig = "C_rig";
    task.rig_file = host.project->ProjectPath() / "rigs" / "C_rig.fbx";
    task.options.actor = 1;
  }

  fs::path folder;
  TakeInfo listed;
  TakeTask task;
};

TEST(OpenTaskResult, ClosesThenOpensTheActorWithTheTakesOtherActors) {
  testing::ShellHost host;
  ThreeActorTake take(host);
  // Has to come before OpenTaskResult, which finds the name, the colour and the other actors in
  // this list.
  ProjectControllerTesting::SetTakes(*host.project, {take.listed});

  OpenTaskResult(take.task, *host.project, host.post_process);

  const PostProcessRequest request = OpenRequest(host.post_process.DrainForTest());
  EXPECT_EQ(request.results_dir, (take.folder / "actor_2").string());
  EXPECT_EQ(request.rig, "C_rig");
  EXPECT_EQ(request.character, "C");
  EXPECT_FALSE(request.compare_with_live);
  EXPECT_FALSE(request.start_paused);
  EXPECT_EQ(request.live_file, (take.folder / "live_capture_2.fbx").string());
  EXPECT_EQ(request.actor_name, "Bob");
  EXPECT_EQ(request.colour, (PostProcessColour{0.9, 0.5, 0.1}));
  // Ann's results are expected in the take folder itself, as she is the first actor, with no
  // numbered subfolder. Cid is left out because his only result is for "x", and Bob because he is
  // the one being opened.
  EXPECT_THAT(
      request.other_actors,
      ElementsAre(AllOf(Field(&PostProcessRequestActor::actor_name, "Ann"),
                        Field(&PostProcessRequestActor::results_dir, take.folder.string()))));
}

// The only listed take differs in both name and path but has the same three actors, so a match by
// actor index alone would wrongly bring back "Bob", his colour and Ann.
TEST(OpenTaskResult, TakeNoLongerListedStillOpensWithoutNameColourOrOthers) {
  testing::ShellHost host;
  ThreeActorTake take(host);
  TakeInfo other = take.listed;
  other.name = "T005";
  other.path = take.folder.parent_path() / "T005";
  ProjectControllerTesting::SetTakes(*host.project, {other});

  OpenTaskResult(take.task, *host.project, host.post_process);

  const PostProcessRequest request = OpenRequest(host.post_process.DrainForTest());
  EXPECT_EQ(request.results_dir, (take.folder / "actor_2").string());
  EXPECT_EQ(request.live_file, (take.folder / "live_capture_2.fbx").string());
  EXPECT_EQ(request.actor_name, "");
  EXPECT_FALSE(request.colour.has_value());
  EXPECT_THAT(request.other_actors, IsEmpty());
}

// A listing that has fewer actors than the task's index (the take was recorded again with
// fewer people) gives nothing of the listing either.
TEST(OpenTaskResult, ListedTakeWithoutTheTasksActorGivesNoNameOrOthers) {
  testing::ShellHost host;
  ThreeActorTake take(host);
  // Keeps only Ann, so the task's index 1 is past the end of the listed actors. Ann still has a
  // result of her own, yet she must not appear among the others.
  take.listed.actors.resize(1);
  ProjectControllerTesting::SetTakes(*host.project, {take.listed});

  OpenTaskResult(take.task, *host.project, host.post_process);

  const PostProcessRequest request = OpenRequest(host.post_process.DrainForTest());
  EXPECT_EQ(request.actor_name, "");
  EXPECT_THAT(request.other_actors, IsEmpty());
}

}  // namespace
}  // namespace quorvel
