// The Library's results tree: the rows built from made-up take lists (filters, search, the
// trees of one and two actors, characters missing from the project, colliding row ids), and
// the window drawing them (task progress, SelectTake through a hiding filter, ids that do not
// conflict).
#include "support/CaseLabel.h"
#include "ui/postprocess/LibraryTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::LibraryHost;
using testing::UiHarness;

// One line per row: indentation by depth, then the take name, "live <actor>", "actor <actor>"
// or "<character label>", with "+" for a character row that has a result and "!" for one
// whose rig is not usable.
std::vector<std::string> Lines(const std::vector<LibraryRow>& rows) {
  std::vector<std::string> lines;
  for (const LibraryRow& row : rows) {
    // Two spaces per level: a character under a performance row (depth 2) starts with four, one
    // directly under its take (depth 1) with two.
    std::string line(static_cast<std::size_t>(row.depth) * 2, ' ');
    switch (row.kind) {
      case LibraryRowKind::Take:
        line += row.take->name;
        break;
      case LibraryRowKind::LiveResult:
        line += "live " + row.actor->name;
        break;
      case LibraryRowKind::Performance:
        line += "actor " + row.actor->name;
        break;
      case LibraryRowKind::Character:
        // The result mark comes before the rig mark, so a row with both would read "Quor+!".
        line += row.label + (row.has_result ? "+" : "") + (row.rig_usable ? "" : "!");
        break;
    }
    lines.push_back(line);
  }
  return lines;
}

// The takes come first so that a case can write RowsInput{{take, take}} and leave the rest at its
// defaults: two characters, drawn as Quor and Hero, and no filter.
struct RowsInput {
  std::vector<TakeInfo> takes;
  ProjectCharacters characters = testing::TwoCharacters();
  std::string search{};
  bool good_only = false;
  bool hide_ng = false;
  bool unprocessed_only = false;
  // The two sets work in opposite directions: a take is closed until its name is in `expanded`, an
  // actor's performance row is open until its key, such as "T001#2", is in `collapsed`.
  std::set<std::string, std::less<>> expanded{};
  std::set<std::string, std::less<>> collapsed{};
};

// The input is a function because the table is built before any host exists; each test makes its
// takes with its own host.
struct RowsCase {
  std::string label;
  std::function<RowsInput(const LibraryHost&)> input;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the struct's bytes.
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.label; }

class LibraryRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(LibraryRowsTest, ListsTheRowsItsFiltersKeep) {
  LibraryHost host;
  // Kept in a local for as long as the rows are read: a row reaches its take and actor through
  // pointers.
  const RowsInput in = GetParam().input(host);
  LibraryFilters filters;
  filters.search = in.search;
  filters.good_only = in.good_only;
  filters.hide_ng = in.hide_ng;
  filters.unprocessed_only = in.unprocessed_only;
  const std::vector<LibraryRow> rows =
      BuildLibraryRows(in.takes, in.characters, filters, in.expanded, in.collapsed);
  EXPECT_THAT(Lines(rows), ElementsAreArray(GetParam().lines));
  // Every case also checks its ids: insert() reports false for an id already in the set, which
  // names the second row that uses it.
  std::set<ImGuiID> ids;
  for (const LibraryRow& row : rows) EXPECT_TRUE(ids.insert(row.id).second) << row.label;
}

// Takes a copy and returns it, so a take can be rated inside an initializer list. In the cases
// below 1 is good, 2 is NG, and a take left alone is unrated.
TakeInfo Rated(TakeInfo take, int rating) {
  take.rating = rating;
  return take;
}

const RowsCase kRowsCases[] = {
    {"AnEmptyList", [](const LibraryHost&) { return RowsInput{}; }, {}},
    {"HighestNameFirstAndNoIncompleteTake",
     [](const LibraryHost& h) {
       // It has the highest name, so it would head the list if incomplete takes were kept.
       TakeInfo recording = h.Take("T004");
       recording.complete = false;
       return RowsInput{{h.Take("T001"), h.Take("T002"), h.Take("T003"), recording}};
     },
     {"T003", "T002", "T001"}},
    {"GoodOnlyAndHideNgKeepOnlyGoodTakes",
     [](const LibraryHost& h) {
       // Good-only drops both T002 (2) and the unrated T003; hide-NG alone would have kept T003,
       // as the next case shows.
       RowsInput in{{Rated(h.Take("T001"), 1), Rated(h.Take("T002"), 2), h.Take("T003")}};
       in.good_only = in.hide_ng = true;
       return in;
     },
     {"T001"}},
    {"HideNgKeepsUnratedAndGood",
     [](const LibraryHost& h) {
       RowsInput in{{Rated(h.Take("T001"), 1), Rated(h.Take("T002"), 2), h.Take("T003")}};
       in.hide_ng = true;
       return in;
     },
     {"T003", "T001"}},
    {"UnprocessedKeepsATakeWithOneActorUnprocessed",
     [](const LibraryHost& h) {
       // Both actors start with a result and the second loses its own, so one of two is
       // unprocessed. T002 keeps both results and is filtered out.
       TakeInfo half = h.Take("T001", 2, {"default"});
       half.actors[1].result_characters.clear();
       RowsInput in{{half, h.Take("T002", 2, {"default"}), h.Take("T003")}};
       in.unprocessed_only = true;
       return in;
     },
     {"T003", "T001"}},
    {"UpperCaseSearchFindsALowerCaseActor",
     [](const LibraryHost& h) {
       TakeInfo take = h.Take("T001");
       take.actors[0].name = "alice";
       RowsInput in{{take, h.Take("T002")}};
       in.search = "ALI";
       return in;
     },
     {"T001"}},
    {"AnAccentedCapitalIsNotFolded",
     [](const LibraryHost& h) {
       TakeInfo take = h.Take("T001");
       // In UTF-8 the two letters differ in their second byte, A9 against 89, and the search folds
       // ASCII letters only. The hex escape ends at the "l", which is not a hex digit.
       take.actors[0].name = "\xC3\xA9lise";  // élise
       RowsInput in{{take}};
       in.search = "\xC3\x89";  // É
       return in;
     },
     {}},
    {"SearchFindsNotesCharactersAndRigs",
     [](const LibraryHost& h) {
       TakeInfo noted = h.Take("T001");
       noted.note = "Jump twice";
       TakeInfo character = h.Take("T002");
       character.actors[0].character_name = "Twister";
       TakeInfo rig = h.Take("T003");
       rig.actors[0].rig = "twin_rig";
       RowsInput in{{noted, character, rig, h.Take("T004")}};
       // Matches "twice" in the note, "Twister" despite its capital, and "twin_rig"; T004 has the
       // text nowhere.
       in.search = "tw";
       return in;
     },
     {"T003", "T002", "T001"}},
    {"AnUnprocessedSingleActorTakeOpensIntoItsCharacters",
     [](const LibraryHost& h) {
       TakeInfo take = h.Take("T001");
       take.has_live_capture = true;
       take.actors[0].live_capture_fbx = take.path / "live_capture.fbx";
       // With no result there is no performance row, so the characters sit directly under the
       // take, after the live row.
       RowsInput in{{take}};
       in.expanded = {"T001"};
       return in;
     },
     {"T001", "  live a1", "  Quor", "  Hero"}},
    {"AProcessedSingleActorShowsItsPerformance",
     [](const LibraryHost& h) {
       // The result adds a performance row and moves the characters one level down. It belongs to
       // "default", so only Quor gets the "+".
       RowsInput in{{h.Take("T001", 1, {"default"})}};
       in.expanded = {"T001"};
       return in;
     },
     {"T001", "  actor a1", "    Quor+", "    Hero"}},
    {"ATwoActorTakeShowsAPerformancePerActor",
     [](const LibraryHost& h) {
       // Unlike a single actor, two actors get their performance rows even without results: the
       // rows tell apart whose characters are listed.
       RowsInput in{{h.Take("T001", 2)}};
       in.expanded = {"T001"};
       return in;
     },
     {"T001", "  actor a1", "    Quor", "    Hero", "  actor a2", "    Quor", "    Hero"}},
    {"ClosingOneActorHidesOnlyItsCharacters",
     [](const LibraryHost& h) {
       RowsInput in{{h.Take("T001", 2)}};
       in.expanded = {"T001"};
       // Actor numbers in keys count from one, so this closes a2 and leaves a1 open.
       in.collapsed = {"T001#2"};
       return in;
     },
     {"T001", "  actor a1", "    Quor", "    Hero", "  actor a2"}},
    {"ATakeWithoutKeypointsOrResultsOpensIntoNothing",
     [](const LibraryHost& h) {
       RowsInput in{{h.Take("T001", 1, {}, false)}};
       in.expanded = {"T001"};
       return in;
     },
     {"T001"}},
    {"ACharacterMissingFromTheProjectComesFirstByItsRecordedName",
     [](const LibraryHost& h) {
       TakeInfo take = h.Take("T001");
       // No project character has this id, so the row is added from what the take recorded. It
       // carries neither mark: no result, and no unusable rig.
       take.actors[0].character_id = "ghost";
       take.actors[0].character_name = "Ghost";
       RowsInput in{{take}};
       in.expanded = {"T001"};
       return in;
     },
     {"T001", "  Ghost", "  Quor", "  Hero"}},
    {"AMissingCharacterWithoutANameShowsItsRigOrTheDefault",
     [](const LibraryHost& h) {
       // The label falls back in steps: the recorded name, then the rig name, then the default.
       // This take stops at its rig; T002 has neither and reaches the default.
       TakeInfo rig = h.Take("T001");
       rig.actors[0].character_id = "ghost";
       rig.actors[0].rig = "ghost_rig";
       TakeInfo bare = h.Take("T002");
       bare.actors[0].character_id = "ghost";
       RowsInput in{{rig, bare}};
       in.expanded = {"T001", "T002"};
       return in;
     },
     {"T002", "  Default (Quor)", "  Quor", "  Hero", "T001", "  ghost_rig", "  Quor", "  Hero"}},
    {"ACharacterWhoseRigCannotBeUsedIsMarked",
     [](const LibraryHost& h) {
       RowsInput in{{h.Take("T001")}};
       // Index 1 is Hero. An unusable rig marks the row but does not remove it.
       in.characters.characters[1].usable = false;
       in.expanded = {"T001"};
       return in;
     },
     {"T001", "  Quor", "  Hero!"}},
};

INSTANTIATE_TEST_SUITE_P(Rows,
                         LibraryRowsTest,
                         ::testing::ValuesIn(kRowsCases),
                         testing::CaseLabel());

// 300 takes of three actors and 30 characters: "T225#3#character:char29" and
// "T271#character:char2" hash to one id. The row met second gets another.
TEST(LibraryRowIdsTest, CollidingKeysGetDistinctIds) {
  LibraryHost host;
  ProjectCharacters characters;
  // The colliding keys set the sizes: char29 needs 30 characters, "#3" three actors and T271 at
  // least 271 takes.
  for (int i = 0; i < 30; ++i) {
    characters.characters.push_back(
        testing::Character("char" + std::to_string(i), "C" + std::to_string(i)));
  }
  std::vector<TakeInfo> takes;
  std::set<std::string, std::less<>> expanded;
  for (int i = 1; i <= 300; ++i) {
    char name[16];
    // Zero padding keeps the order of names equal to the order of numbers, which decides below
    // which colliding row is met first.
    std::snprintf(name, sizeof(name), "T%03d", i);
    takes.push_back(host.Take(name, 3));
    expanded.insert(name);
  }
  // Each take gives its own row, 3 performances and 3 x 30 characters, 94 rows, so 28,200 ids must
  // differ.
  const std::vector<LibraryRow> rows =
      BuildLibraryRows(takes, characters, LibraryFilters(), expanded, {});
  const LibraryRow* a = nullptr;
  const LibraryRow* b = nullptr;
  std::set<ImGuiID> ids;
  for (const LibraryRow& row : rows) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.take->name << " " << row.character_id;
    if (row.kind != LibraryRowKind::Character) continue;
    // The index counts from zero: 2 is the "#3" of the key, while the first actor's key has no
    // number at all.
    if (row.take->name == "T225" && row.actor->index == 2 && row.character_id == "char29") a = &row;
    if (row.take->name == "T271" && row.actor->index == 0 && row.character_id == "char2") b = &row;
  }
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Takes are listed highest name first, so T271 comes before T225 and it is T225's row that must
  // move to another id.
  EXPECT_EQ(b->id, RowId("T271#character:char2")) << "the first one met keeps its id";
  EXPECT_NE(a->id, b->id);
}

// ---------------------------------------------------------------------------------------------
// The window

TEST(LibraryWindowTest, ARunningTaskNeverShowsAHundredPercent) {
  // 0.996 would become 100 by rounding, and 1.0 is 100 even when truncated; both must read 99%
  // while the task runs.
  for (const float progress : {0.996f, 1.0f}) {
    LibraryHost host;
    host.SetTakes({host.Take("T001")});
    TaskQueueState state;
    TaskEntry entry;
    entry.id = 1;
    entry.task.kind = TakeTask::Kind::Export;
    entry.task.take = host.TakeFolder("T001");
    entry.status = TaskEntry::Status::Running;
    entry.progress = progress;
    state.entries.push_back(entry);
    host.SetQueue(state);
    UiHarness ui;
    ui.Frames(2, host.Drawer());
    EXPECT_NE(ui.DrawnText().find("99%"), std::string::npos) << progress << ui.DrawnText();
    EXPECT_EQ(ui.DrawnText().find("100%"), std::string::npos) << progress;
  }
}

TEST(LibraryWindowTest, SelectTakeClearsTheFiltersThatHideItAndReplacesTheSelection) {
  LibraryHost host;
  host.SetTakes({host.Take("T001"), Rated(host.Take("T002"), 2), host.Take("T003")});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // The text leaves only T003, and the ban button also hides T002 for its rating of 2, so clearing
  // just one filter would not bring T002 back.
  ASSERT_TRUE(ui.Type("##search", "T003", host.Drawer()));
  ASSERT_TRUE(ui.Click(kIconBan.utf8, host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_EQ(ui.FindItem("T002"), nullptr) << "hidden";

  // A newly made TakeInfo without the listed one's rating: the window has to find the row by the
  // take's identity, not by this object.
  host.window.SelectTake(host.Take("T002"));
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.FindItem("T002"), nullptr);
  EXPECT_NE(ui.FindItem("T001"), nullptr) << "every filter is off";
  EXPECT_TRUE(host.window.FocusedTake().empty()) << "consumed once drawn";
  EXPECT_TRUE(host.window.IsRowSelected(RowId("T002")));
  EXPECT_EQ(host.window.SelectionSize(), 1);

  // The first selection must go without being cleared by the caller; adding to it would give a
  // size of 2.
  host.window.SelectTake(host.Take("T001"));
  ui.Frame(host.Drawer());
  EXPECT_TRUE(host.window.IsRowSelected(RowId("T001")));
  EXPECT_EQ(host.window.SelectionSize(), 1);
}

TEST(LibraryWindowTest, ATaskShowsOnItsTakeAndOnItsOwnRowsOnly) {
  LibraryHost host;
  host.SetTakes({host.Take("T001", 2)});
  TaskQueueState state;
  TaskEntry process;
  process.id = 1;
  process.task.take = host.TakeFolder("T001");
  // Counts from zero, so this is the second actor, a2. The entry's status stays at its default,
  // which the rows draw as a clock.
  process.task.options.actor = 1;
  process.task.character = "default";
  state.entries.push_back(process);
  host.SetQueue(state);
  // Expands the take.
  host.window.ShowTaskResult(process.task);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // Clocks: the take row, the second actor's performance row and its own character row.
  const std::string text = ui.DrawnText();
  int clocks = 0;
  // Searching on from one past the last match counts each icon once and ends at npos.
  for (std::size_t at = text.find(kIconClock.utf8); at != std::string::npos;
       at = text.find(kIconClock.utf8, at + 1)) {
    ++clocks;
  }
  // A clock on a1's rows or on a2's Hero row would raise the count above three.
  EXPECT_EQ(clocks, 3) << text;
  // Both actors list Quor and Hero, so equal labels are drawn twice and need ids of their own.
  EXPECT_TRUE(ui.IdConflicts().empty());
}

}  // namespace
}  // namespace quorvel
