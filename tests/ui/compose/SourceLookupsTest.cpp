// What a clip's source names in the project and the retarget it asks for: labels, lookups over
// listed takes and clips, and the task queued per kind of source.
#include "offline/TaskQueue.h"
#include "project/FileListings.h"
#include "project/TakeInfo.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "takes/CharacterInfo.h"
#include "ui/compose/SourceLookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// One source with the text ClipSourceLabel must return for it; `label` only names the case in test
// output.
struct LabelCase {
  std::string label;
  ClipSource source;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LabelCase. Without it a failing case would print as a dump of the struct's bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.label; }

class ClipSourceLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ClipSourceLabelTest, NamesTheSource) {
  EXPECT_EQ(ClipSourceLabel(GetParam().source), GetParam().expected);
}

// Actor indices count from 0 but the label counts from 1 and leaves the first actor's number out:
// index 0 gives "T003" and index 1 gives "T003 #2".
INSTANTIATE_TEST_SUITE_P(
    Sources,
    ClipSourceLabelTest,
    ::testing::Values(LabelCase{"FirstActor", {ClipSourceKind::kTake, "T003", 0}, "T003"},
                      LabelCase{"SecondActor", {ClipSourceKind::kTake, "T003", 1}, "T003 #2"},
                      LabelCase{"Clip", {ClipSourceKind::kClip, "walk", 0}, "walk"}),
    testing::CaseLabel());

// One take whose actors differ in what they can offer: actor 0 has results for "hero" and a
// performance, actor 1 has results for "other" but no performance, and actor 2 has a performance
// but no results. The lookup and the retarget tests both build on these differences, so a change
// here shifts the expectations of both.
std::vector<TakeInfo> Takes() {
  TakeInfo take;
  take.name = "T003";
  take.path = "/p/takes/T003";
  take.complete = true;
  take.actors.resize(3);
  for (std::size_t i = 0; i < take.actors.size(); ++i) take.actors[i].index = i;
  take.actors[0].has_character_results = true;
  take.actors[0].has_performance = true;
  take.actors[0].result_characters = {"hero"};
  // The `true` is what the lookup test reads back as `actor_changed`.
  take.actors[0].outdated = {OutdatedResult{"hero", true}};
  take.actors[1].has_character_results = true;
  take.actors[1].result_characters = {"other"};
  // No results: not a source.
  take.actors[2].has_performance = true;
  return {take};
}

// The file and its results folder have different paths, so the retarget test can tell which one
// lands in the task's `clip` and which in its `take`.
std::vector<AnimationFileInfo> Clips() {
  AnimationFileInfo clip;
  clip.name = "walk";
  clip.path = "/p/animations/walk.fbx";
  clip.results_dir = "/p/derived/walk";
  clip.result_characters = {"hero"};
  return {clip};
}

TEST(SourceRefTest, LooksUpListedSources) {
  const auto takes = Takes();
  const auto clips = Clips();
  const SourceRef first = ResolveSource(takes, clips, {ClipSourceKind::kTake, "T003", 0});
  ASSERT_NE(first.actor, nullptr);
  EXPECT_TRUE(first.CanRetarget());
  EXPECT_TRUE(first.HasResultsFor("hero"));
  ASSERT_NE(first.OutOfDateNote("hero"), nullptr);
  EXPECT_TRUE(first.OutOfDateNote("hero")->actor_changed);
  EXPECT_EQ(first.OutOfDateNote("other"), nullptr);

  // Actor 1 still resolves because it has results, though for "other" only; that is why the check
  // for "hero" fails.
  const SourceRef second = ResolveSource(takes, clips, {ClipSourceKind::kTake, "T003", 1});
  ASSERT_NE(second.actor, nullptr);
  EXPECT_FALSE(second.CanRetarget());  // no performance kept
  EXPECT_FALSE(second.HasResultsFor("hero"));

  // Actor 2 has a performance, yet without results the reference stays empty and so cannot
  // retarget either.
  const SourceRef without = ResolveSource(takes, clips, {ClipSourceKind::kTake, "T003", 2});
  EXPECT_EQ(without.actor, nullptr);
  EXPECT_FALSE(without.CanRetarget());

  const SourceRef clip = ResolveSource(takes, clips, {ClipSourceKind::kClip, "walk", 0});
  ASSERT_NE(clip.clip, nullptr);
  EXPECT_TRUE(clip.CanRetarget());
  EXPECT_TRUE(clip.HasResultsFor("hero"));
  EXPECT_EQ(clip.OutOfDateNote("hero"), nullptr);

  // "T003" is listed as a take, but the kind asks for a clip: names are matched only within their
  // own kind, and an empty reference answers every query with false or null.
  const SourceRef gone = ResolveSource(takes, clips, {ClipSourceKind::kClip, "T003", 0});
  EXPECT_EQ(gone.clip, nullptr);
  EXPECT_FALSE(gone.CanRetarget());
  EXPECT_FALSE(gone.HasResultsFor("hero"));
  EXPECT_EQ(gone.OutOfDateNote("hero"), nullptr);
}

// The cases fill these fields by position, and several neighbours are bools, so a field inserted
// in the middle would shift the values after it without a compile error. Cases that stop early
// rely on the defaults below.
struct RetargetCase {
  std::string label;
  ClipSource source;
  std::optional<AnimationOptions> last_options;
  bool posture_correction = true;
  // Expected; no task when `queued` is false.
  bool queued = true;
  std::filesystem::path folder{};
  std::filesystem::path clip{};
  std::uint64_t actor = 0;
  bool retarget = true;
  bool hands = true;
  bool posture = true;
};

void PrintTo(const RetargetCase& c, std::ostream* os) { *os << c.label; }

class RetargetSourceTest : public ::testing::TestWithParam<RetargetCase> {};

TEST_P(RetargetSourceTest, QueuesTheTaskOfTheSource) {
  const RetargetCase& c = GetParam();
  testing::TempDir dir;
  auto project = testing::MakeProjectController(dir.path());
  auto takes = Takes();
  // Only actor 0 is changed, before the lookup runs. Where `last_options` is set, the actor's own
  // options win: TakeWithKnownOptions has posture correction on here, yet expects it off in the
  // task.
  takes[0].actors[0].posture_correction = c.posture_correction;
  if (c.last_options) takes[0].actors[0].own_options = *c.last_options;
  const auto clips = Clips();
  // A queue held by a recording never starts its tasks.
  TaskQueue queue{OfflineJobs{}};
  queue.SetPauseWhileRecording(true);
  queue.SetRecording(true);
  const CharacterInfo hero{"hero", "Hero", "hero_rig"};
  const SourceRef source = ResolveSource(takes, clips, c.source);
  RetargetSource(*project, queue, source, hero);
  // A second click replaces the queued task in place.
  RetargetSource(*project, queue, source, hero);

  const auto state = queue.State();
  // Covers the actor without a performance and the clip that is not listed: both calls must leave
  // the queue empty.
  if (!c.queued) {
    EXPECT_TRUE(state->entries.empty());
    return;
  }
  ASSERT_EQ(state->entries.size(), 1u);
  const TakeTask& task = state->entries[0].task;
  EXPECT_EQ(task.kind, TakeTask::Kind::Retarget);
  // For a take this is the take's folder and `clip` is empty; for a clip it is the results folder,
  // "/p/derived/walk", and `clip` is the animation file.
  EXPECT_EQ(task.take, c.folder);
  EXPECT_EQ(task.clip, c.clip);
  EXPECT_EQ(task.character, "hero");
  EXPECT_EQ(task.rig, "hero_rig");
  // The window never looks for the rig file: the worker finds it from the project's rigs.
  EXPECT_TRUE(task.rig_file.empty());
  EXPECT_EQ(task.rigs.FileFor(task.rig), project->RigFilePath("hero_rig"));
  EXPECT_EQ(task.options.actor, c.actor);
  // An empty `clip` marks a take. The option defaults of the Clip case are never compared, so they
  // say nothing about a clip's task.
  if (c.clip.empty()) {
    EXPECT_EQ(task.options.retarget, c.retarget);
    EXPECT_EQ(task.options.hands, c.hands);
    EXPECT_EQ(task.options.posture_correction, std::optional<bool>(c.posture));
  }
  // The result is compared by address, so it must be searched in the same state snapshot whose
  // entry is taken here.
  EXPECT_EQ(source.FindRetargetTask(*state, "hero"), &state->entries[0]);
  EXPECT_EQ(source.FindRetargetTask(*state, "other"), nullptr);
  queue.SetRecording(false);
  queue.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Sources,
    RetargetSourceTest,
    ::testing::Values(
        RetargetCase{"TakeWithKnownOptions",
                     {ClipSourceKind::kTake, "T003", 0},
                     AnimationOptions{false, false, false, true},
                     true,
                     true,
                     "/p/takes/T003",
                     "",
                     0,
                     false,
                     false,
                     false},
        RetargetCase{"TakeWithUnknownOptions",
                     {ClipSourceKind::kTake, "T003", 0},
                     std::nullopt,
                     false,
                     true,
                     "/p/takes/T003",
                     "",
                     0,
                     true,
                     true,
                     false},
        RetargetCase{"Clip",
                     {ClipSourceKind::kClip, "walk", 0},
                     std::nullopt,
                     true,
                     true,
                     "/p/derived/walk",
                     "/p/animations/walk.fbx"},
        RetargetCase{"TakeWithoutPerformance",
                     {ClipSourceKind::kTake, "T003", 1},
                     std::nullopt,
                     true,
                     false},
        RetargetCase{"Missing", {ClipSourceKind::kClip, "gone", 0}, std::nullopt, true, false}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
