/*
 * Checks the one-line title that names a task by what it does, its take, its actor and its
 * character. The table's cases go through Entry to TaskTitle and compare the whole string; a
 * second test reuses two of those cases with a translation loaded. The fitted tests pass a width
 * as well and look for the parts that must survive the shortening. They measure inside a harness
 * frame, because text width depends on ImGui's current font.
 */
#include "app/TaskTitle.h"
#include "app/toolkit/Translation.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// `actor` is counted from zero and the title from one: 0 adds nothing, 1 adds " #2" and 2 adds "
// #3". An empty `clip` means that the task works on a take.
struct TitleCase {
  std::string label;
  TakeTask::Kind kind;
  std::string take;
  std::uint64_t actor;
  std::string clip;
  std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.label; }

// The character is set for every kind, so the processing cases also prove that their title leaves
// it out.
TaskEntry Entry(const TitleCase& c) {
  TaskEntry entry;
  entry.task.kind = c.kind;
  entry.task.take = c.take;
  entry.task.options.actor = c.actor;
  entry.task.clip = c.clip;
  entry.task.character = "C";
  return entry;
}

class TaskTitleCases : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TaskTitleCases, NamesTheTakeActorAndCharacter) {
  EXPECT_EQ(TaskTitle(Entry(GetParam())), GetParam().title);
}

// The translation test picks its cases by index, so new ones belong after the first three. A path
// ending in a separator has an empty filename in std::filesystem, which is why "/p/takes/T004/" is
// a case of its own. A kind outside the enum's range must still give a title, and reads as an
// export.
const TitleCase kTitleCases[] = {
    {"ProcessFirstActor", TakeTask::Kind::Process, "/p/takes/T004", 0, "", "Processing T004"},
    {"ProcessSecondActor", TakeTask::Kind::Process, "/p/takes/T004", 1, "", "Processing T004 #2"},
    {"RetargetSecondActor",
     TakeTask::Kind::Retarget,
     "/p/takes/T004",
     1,
     "",
     "Retargeting T004 #2 > C"},
    {"RetargetFirstActor",
     TakeTask::Kind::Retarget,
     "/p/takes/T004",
     0,
     "",
     "Retargeting T004 > C"},
    {"ClipRetargetHasNoActorNumber",
     TakeTask::Kind::Retarget,
     "/p/animations/walk",
     1,
     "/p/animations/walk.fbx",
     "Retargeting walk > C"},
    {"ExportThirdActor", TakeTask::Kind::Export, "/p/takes/T010", 2, "", "Exporting T010 #3 > C"},
    {"UnknownKindReadsAsExport",
     static_cast<TakeTask::Kind>(7),
     "/p/takes/T004",
     0,
     "",
     "Exporting T004 > C"},
    {"FolderWithTrailingSeparator",
     TakeTask::Kind::Process,
     "/p/takes/T004/",
     0,
     "",
     "Processing T004"},
};
INSTANTIATE_TEST_SUITE_P(Tasks,
                         TaskTitleCases,
                         ::testing::ValuesIn(kTitleCases),
                         testing::CaseLabel());

// A translation moves the name within the sentence; one whose placeholders differ from the
// English pattern's is refused by the language loader, so the English title shows instead of a
// formatting failure.
TEST(TaskTitle, FillsTheTranslatedPatternOrFallsBackToEnglish) {
  testing::TempDir dir;
  testing::WriteFile(dir / "de.json",
                     R"({"@language": "Deutsch",
                         "Retargeting {}": "{} neu ausrichten",
                         "Processing {}": "Verarbeite {} und {}"})");
  SetLanguageFolder(dir.path());
  ASSERT_TRUE(LoadLanguage("de"));

  // Case 2 is the second actor's retarget. The name, number and character fill the placeholder as
  // one piece, so the translation can put its verb after them.
  EXPECT_EQ(TaskTitle(Entry(kTitleCases[2])), "T004 #2 > C neu ausrichten");
  // Case 1 is a processing, whose translation has two placeholders against one in English. That
  // pattern alone falls back; the retarget's from the same language file is still used.
  EXPECT_EQ(TaskTitle(Entry(kTitleCases[1])), "Processing T004 #2");

  SetLanguageFolder(dir.path());
}

struct FittedCase {
  std::string label;
  TakeTask::Kind kind;
  std::uint64_t actor;
  std::string character;
  // What the fitted title holds.
  std::vector<std::string> holds;
};

void PrintTo(const FittedCase& c, std::ostream* os) { *os << c.label; }

class FittedTaskTitleTest : public ::testing::TestWithParam<FittedCase> {};

// A title too long for its room gives way with the take's name first: the actor's number that
// tells two runs of one take apart stays, and the character keeps its first few characters.
TEST_P(FittedTaskTitleTest, KeepsWhatTellsTwoRunsApart) {
  const FittedCase& c = GetParam();
  constexpr float kWidth = 300.0f;
  TaskEntry entry;
  entry.task.kind = c.kind;
  entry.task.take =
      "/p/takes/Second_rehearsal_take_of_the_sword_fight_on_the_warehouse_roof_at_dusk_in_the_rain";
  entry.task.options.actor = c.actor;
  entry.task.character = c.character;
  std::string fitted;
  float width = 0.0f;
  testing::UiHarness ui;
  ui.Frame([&] {
    fitted = TaskTitle(entry, kWidth);
    width = ImGui::CalcTextSize(fitted.c_str()).x;
  });
  EXPECT_LE(width, kWidth) << fitted;
  // The title must differ from the full one, which proves that this take's name really was too
  // long for 300 pixels and that the case tested the shortening.
  EXPECT_NE(fitted, TaskTitle(entry));
  for (const std::string& part : c.holds) EXPECT_NE(fitted.find(part), std::string::npos) << fitted;
}

// The expected parts stop short of the cut, since its exact place depends on the font. The export
// case checks just the end, " #3 > C", while the long character must keep at least "Heroine_of",
// its first ten characters.
INSTANTIATE_TEST_SUITE_P(
    Tasks,
    FittedTaskTitleTest,
    ::testing::Values(
        FittedCase{"ProcessFirstActor", TakeTask::Kind::Process, 0, "C", {"Processing Second_"}},
        FittedCase{
            "ProcessSecondActor", TakeTask::Kind::Process, 1, "C", {"Processing Second_", " #2"}},
        FittedCase{"RetargetSecondActorOntoALongCharacter",
                   TakeTask::Kind::Retarget,
                   1,
                   "Heroine_of_the_winter_warehouse_sequence_second_costume_with_the_red_scarf",
                   {"Retargeting Second_", " #2 > Heroine_of"}},
        FittedCase{"ExportThirdActor", TakeTask::Kind::Export, 2, "C", {" #3 > C"}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
