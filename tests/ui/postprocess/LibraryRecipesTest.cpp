// The tasks the Library hands to a real task queue (its worker holding the first job at its
// gate, so the others stay queued): processing with the window's or each actor's own posture
// and height, retargeting an actor without a performance (processing first, once), updates
// that repeat the own animation's options and skip removed characters, and export names.
#include "support/CaseLabel.h"
#include "support/WaitFor.h"
#include "ui/postprocess/LibraryTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::LibraryHost;
using testing::UiHarness;

// One line per task, in queue order: kind, take, actor, character, rig name, the options, and
// for an export its folder and name. (The rig file is the project's resolution of the name.)
std::string Describe(const TakeTask& task, const std::filesystem::path& project) {
  const char* kinds[] = {"process", "retarget", "export"};
  char options[160];
  std::snprintf(options,
                sizeof(options),
                "retarget=%d refloor=%d height=%.2f hands=%d posture=%s",
                task.options.retarget ? 1 : 0,
                task.options.refloor ? 1 : 0,
                task.options.height_m,
                task.options.hands ? 1 : 0,
                !task.options.posture_correction   ? "none"
                : *task.options.posture_correction ? "1"
                                                   : "0");
  std::string line = std::string(kinds[static_cast<int>(task.kind)]) + " " +
                     task.take.filename().string() + "#" + std::to_string(task.options.actor) +
                     " " + task.character + " rig=" + task.rig + " " + options;
  if (task.kind == TakeTask::Kind::Export) {
    line += " " + task.output_dir.lexically_relative(project).string() + "/" + task.export_name;
  }
  return line;
}

std::vector<std::string> Queued(LibraryHost& host) {
  std::vector<std::string> lines;
  // Held: a loop over State()->entries would outlive the snapshot it reads.
  const auto state = host.tasks.State();
  for (const TaskEntry& entry : state->entries) {
    // The window hands the worker where to find the rig and never looks for the file itself.
    EXPECT_TRUE(entry.task.rig_file.empty());
    EXPECT_EQ(entry.task.rigs.project, host.Project());
    lines.push_back(Describe(entry.task, host.Project()));
  }
  return lines;
}

struct RecipeHost : LibraryHost {
  RecipeHost() {
    ProjectCharacters characters = testing::TwoCharacters();
    characters.characters.push_back(testing::Character("broken", "Broken", false));
    SetCharacters(characters);
  }
  // A take held by the stub jobs: its first task runs and waits, the others stay queued.
  TakeInfo Held(int actors, std::vector<std::string> results) const {
    return Take("hold1", actors, std::move(results));
  }
};

struct RecipeCase {
  std::string label;
  std::function<void(RecipeHost&)> run;
  std::vector<std::string> tasks;
};

void PrintTo(const RecipeCase& c, std::ostream* os) { *os << c.label; }

class LibraryRecipesTest : public ::testing::TestWithParam<RecipeCase> {};

TEST_P(LibraryRecipesTest, QueuesTheseTasks) {
  RecipeHost host;
  GetParam().run(host);
  EXPECT_THAT(Queued(host), ElementsAreArray(GetParam().tasks));
}

const RecipeCase kRecipeCases[] = {
    {"ProcessWithoutRelevellingSendsNoHeight",
     [](RecipeHost& h) {
       const TakeInfo take = h.Held(1, {});
       h.window.QueueProcess(take, take.actors[0], false, 1.9f);
     },
     {"process hold1#0 default rig= retarget=1 refloor=0 height=0.00 hands=1 posture=0"}},
    {"ProcessRelevellingSendsTheHeight",
     [](RecipeHost& h) {
       const TakeInfo take = h.Held(1, {});
       h.window.options().refloor = true;
       h.window.options().hands = false;
       h.window.QueueProcess(take, take.actors[0], true, 1.9f);
     },
     {"process hold1#0 default rig= retarget=1 refloor=1 height=1.90 hands=0 posture=1"}},
    {"RetargetWithoutAPerformanceProcessesFirst",
     [](RecipeHost& h) {
       const TakeInfo take = h.Held(1, {});
       h.window.options().refloor = true;
       h.window.QueueRetarget(take, take.actors[0], "hero", "hero_rig", false, nullptr);
     },
     {"process hold1#0 default rig= retarget=1 refloor=0 height=0.00 hands=1 posture=0",
      "retarget hold1#0 hero rig=hero_rig retarget=1 refloor=0 height=0.00 hands=1 posture=0"}},
    {"RetargetOntoItsOwnCharacterOnlyProcesses",
     [](RecipeHost& h) {
       const TakeInfo take = h.Held(1, {});
       h.window.QueueRetarget(take, take.actors[0], "default", "", true, nullptr);
     },
     {"process hold1#0 default rig= retarget=1 refloor=0 height=0.00 hands=1 posture=1"}},
    {"AWaitingProcessingIsNotQueuedTwice",
     [](RecipeHost& h) {
       // A first take holds the worker, so hold2's processing waits.
       const TakeInfo first = h.Held(1, {});
       h.window.QueueProcess(first, first.actors[0], true, 1.75f);
       const TakeInfo take = h.Take("hold2");
       h.window.QueueRetarget(take, take.actors[0], "hero", "hero_rig", true, nullptr);
       h.window.QueueRetarget(take, take.actors[0], "broken", "broken_rig", true, nullptr);
     },
     {"process hold1#0 default rig= retarget=1 refloor=0 height=0.00 hands=1 posture=1",
      "process hold2#0 default rig= retarget=1 refloor=0 height=0.00 hands=1 posture=1",
      "retarget hold2#0 hero rig=hero_rig retarget=1 refloor=0 height=0.00 hands=1 posture=1",
      "retarget hold2#0 broken rig=broken_rig retarget=1 refloor=0 height=0.00 hands=1 "
      "posture=1"}},
    {"RetargetWithAPerformanceQueuesOnlyTheRetarget",
     [](RecipeHost& h) {
       const TakeInfo take = h.Held(1, {"default"});
       h.window.options().retarget = false;
       h.window.QueueRetarget(take, take.actors[0], "hero", "hero_rig", true, nullptr);
     },
     {"retarget hold1#0 hero rig=hero_rig retarget=0 refloor=0 height=0.00 hands=1 posture=1"}},
    {"UpdateRepeatsTheOwnAnimationsOptions",
     [](RecipeHost& h) {
       TakeInfo take = h.Held(1, {"default", "hero"});
       take.actors[0].own_options = AnimationOptions{false, true, false, true};
       take.actors[0].outdated = {OutdatedResult{"hero", false, false, false, true}};
       h.window.QueueUpdates({{&take, &take.actors[0]}}, *h.project->characters(), false);
     },
     {"retarget hold1#0 hero rig=hero_rig retarget=0 refloor=0 height=0.00 hands=1 posture=0"}},
    {"UpdateWithoutStoredOptionsUsesTheWindowsAndTheCapturedPosture",
     [](RecipeHost& h) {
       TakeInfo take = h.Held(1, {"default", "hero"});
       take.actors[0].posture_correction = false;
       take.actors[0].outdated = {OutdatedResult{"hero", true, false, false, false}};
       h.window.options().hands = false;
       h.window.QueueUpdates({{&take, &take.actors[0]}}, *h.project->characters(), false);
     },
     {"retarget hold1#0 hero rig=hero_rig retarget=1 refloor=0 height=0.00 hands=0 posture=0"}},
    {"UpdateSkipsRemovedAndUnusableCharacters",
     [](RecipeHost& h) {
       TakeInfo take = h.Held(1, {"default", "hero", "gone", "broken"});
       take.actors[0].outdated = {OutdatedResult{"gone", true, false, false, false},
                                  OutdatedResult{"broken", true, false, false, false}};
       h.window.QueueUpdates({{&take, &take.actors[0]}}, *h.project->characters(), false);
     },
     {}},
    {"ExportsAreNamedByTakeCharacterAndActor",
     [](RecipeHost& h) {
       const TakeInfo take = h.Take("hold1", 3, {"hero"});
       // Held: the project may publish a new list while the rows are made.
       const auto characters = h.project->characters();
       for (const std::size_t actor : {std::size_t{0}, std::size_t{2}}) {
         LibraryRow row = MakeCharacterRow(take, take.actors[actor], *characters);
         row.character_id = "hero";
         row.rig = "hero_rig";
         h.window.QueueExport(row);
       }
     },
     {"export hold1#0 hero rig=hero_rig retarget=1 refloor=0 height=0.00 hands=1 posture=none "
      "exports/hold1_hero",
      "export hold1#2 hero rig=hero_rig retarget=1 refloor=0 height=0.00 hands=1 posture=none "
      "exports/hold1_hero_3"}},
};

INSTANTIATE_TEST_SUITE_P(Recipes,
                         LibraryRecipesTest,
                         ::testing::ValuesIn(kRecipeCases),
                         testing::CaseLabel());

// The take panel's Process button: one actor with the window's posture and height, several
// each with their own posture and the first actor's height.
TEST(LibraryProcessButtonTest, OneActorUsesTheWindowsOptionsSeveralTheirOwn) {
  for (const int actors : {1, 2}) {
    RecipeHost host;
    TakeInfo take = host.Take("hold1", actors);
    take.actors[0].posture_correction = true;
    if (actors == 2) take.actors[1].posture_correction = false;
    host.SetTakes({take});
    host.window.SelectTake(take);
    UiHarness ui;
    ui.Frames(2, host.Drawer());
    // Edited after the take is shown: showing it reset them.
    host.window.options().refloor = true;
    host.window.options().height_m = 1.9f;
    host.window.options().posture_correction = false;
    ui.Frame(host.Drawer());
    ASSERT_TRUE(ui.Click(IconWord(kIconGears, "Process"), host.Drawer()));
    if (actors == 1) {
      EXPECT_THAT(Queued(host),
                  ElementsAre("process hold1#0 default rig= retarget=1 refloor=1 "
                              "height=1.90 hands=1 posture=0"));
    } else {
      EXPECT_THAT(Queued(host),
                  ElementsAre("process hold1#0 default rig= retarget=1 refloor=1 "
                              "height=1.75 hands=1 posture=1",
                              "process hold1#1 default rig= retarget=1 refloor=1 "
                              "height=1.75 hands=1 posture=0"));
    }
    EXPECT_TRUE(ui.IdConflicts().empty());
  }
}

}  // namespace
}  // namespace quorvel
