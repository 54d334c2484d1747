// The Session window on made-up take lists: the empty project, the order of the rows, a take
// still being recorded, ratings, renames and notes (whole texts, also long and non-ASCII ones),
// an unfinished edit dropped when another take is picked, Replay against the capture state,
// Post Process and delete; and on a real project controller, a refused rename's error gone once
// another take or project shows.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TakeWindowsTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TakeWindowsHost;
using testing::UiHarness;

// Tests publish made-up takes, draw frames through `Drawer`, act on the window's items and then
// read the commands it posted. Nothing carries those commands out, so after a rename or a delete
// the list stays as it was until the test publishes another. The controllers and the frame come
// from the base and exist before the window that points to them.
struct SessionHost : TakeWindowsHost {
  // Filled by the callback given to the window below, so it is declared before the window and
  // outlives it.
  std::vector<std::string> opened;
  float width = 520.0f;
  SessionWindow window{
      project.get(), &mocap, [this](const TakeInfo& take) { opened.push_back(take.name); }};

  // The function refers to this host and reads `width` at each draw. The host must stay alive
  // while it is in use, and a test may still set the width after construction.
  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(width, 560.0f));
      window.Render(frame);
    };
  }
  TakeInfo Take(const std::string& name, bool keypoints = true, bool images = false) const {
    return testing::MadeUpTake(Project(), name, 10.0, keypoints, images);
  }
  // T001 to T003, complete, with keypoints.
  void ThreeTakes() { SetTakes({Take("T001"), Take("T002"), Take("T003")}); }
};

// Draws the window and picks the take's row.
void Pick(UiHarness& ui, SessionHost& host, const std::string& take) {
  // The row has to be drawn before the harness can find it by its label. The frame after the click
  // lets the detail of the picked take appear, so callers can read it at once.
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click(take, host.Drawer())) << take;
  ui.Frame(host.Drawer());
  ASSERT_EQ(host.window.SelectedTake(), take);
}

float TableHeight(const SessionHost& host) {
  // In ImGui a name starting with "###" is identified by that part alone, so the window is found
  // whatever title it shows.
  ImGuiWindow* window = ImGui::FindWindowByName(("###" + host.window.Id()).c_str());
  if (window == nullptr) return 0.0f;
  // The table's id is hashed with the window's own, so it must come from `GetID` of that window.
  // The result is 0 if either the window or the table is not found, which the empty project's test
  // reads as "no table".
  const ImGuiTable* table = ImGui::TableFindByID(window->GetID("##takes"));
  return table != nullptr ? table->OuterRect.GetHeight() : 0.0f;
}

// Deletes the selected take behind its confirmation: nothing is posted before "Delete", then
// exactly the take's deletion.
void ConfirmDelete(UiHarness& ui, SessionHost& host, const std::string& take) {
  ASSERT_TRUE(ui.Click(kIconTrashCan.utf8, host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.DrawnText().find("Delete " + take + " and everything in it?"), std::string::npos)
      << ui.DrawnText();
  // Read after a frame with the question on screen, so a deletion posted by the first click would
  // be caught here and not be counted with the confirmed one.
  EXPECT_TRUE(testing::TakePosted<ProjectDeleteTakeCommand>(*host.project).empty())
      << "not before confirming";
  ASSERT_TRUE(ui.Click("Delete", host.Drawer()));
  const auto deleted = testing::TakePosted<ProjectDeleteTakeCommand>(*host.project);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].take, take);
}

// The middle of a row's status cell, on screen.
ImVec2 StatusCell(const SessionHost& host, const testing::UiItem& row) {
  ImGuiWindow* window = ImGui::FindWindowByName(("###" + host.window.Id()).c_str());
  const ImGuiTable* table =
      window != nullptr ? ImGui::TableFindByID(window->GetID("##takes")) : nullptr;
  // A point outside the screen: hovering it shows no tooltip, so the caller's check of the text
  // fails instead of the test crashing on a missing table.
  if (table == nullptr) return ImVec2(-1.0f, -1.0f);
  // Across, the middle of the first column. Down, the middle of the row's item, as the two share a
  // line. With column edges at 8 and 32, x is 20.
  return ImVec2(0.5f * (table->Columns[0].MinX + table->Columns[0].MaxX), row.rect.GetCenter().y);
}

TEST(SessionWindowTest, AnEmptyProjectShowsItsFolderAndHowToRecord) {
  SessionHost host;
  // An empty list is published too, so the window shows a project known to have no takes.
  host.SetTakes({});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(host.Project().filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("No takes yet. Press REC in Transport to record one."), std::string::npos)
      << text;
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
  EXPECT_EQ(TableHeight(host), 0.0f) << "no table";
}

TEST(SessionWindowTest, TheNewestTakeComesFirst) {
  SessionHost host;
  // Published from oldest to newest, so the rows must come out in the reverse order. Screen y
  // grows downwards, so a smaller `Min.y` is a higher row.
  host.ThreeTakes();
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const testing::UiItem* t001 = ui.FindItem("T001");
  const testing::UiItem* t002 = ui.FindItem("T002");
  const testing::UiItem* t003 = ui.FindItem("T003");
  ASSERT_NE(t001, nullptr);
  ASSERT_NE(t002, nullptr);
  ASSERT_NE(t003, nullptr);
  EXPECT_LT(t003->rect.Min.y, t002->rect.Min.y);
  EXPECT_LT(t002->rect.Min.y, t001->rect.Min.y);
}

TEST(SessionWindowTest, ATakeBeingRecordedCanOnlyBeLookedAt) {
  SessionHost host;
  TakeInfo recording = host.Take("T004");
  // Being incomplete is not enough to count as recording, as that alone would be an interrupted
  // take. The recording state published below must also name this take.
  recording.complete = false;
  host.SetTakes({host.Take("T001"), recording});
  host.SetRecording(RecordingState{.requested = true, .recording = true, .take_name = "T004"});
  UiHarness ui;
  Pick(ui, host, "T004");
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find(kIconCircle.utf8), std::string::npos) << "the red dot";
  EXPECT_NE(text.find("Recording. It can be edited once it ends."), std::string::npos) << text;
  // The controls are left out altogether, not drawn disabled, so the lookups must find nothing.
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
  EXPECT_EQ(ui.FindItem("##note"), nullptr);
  EXPECT_EQ(ui.FindItem(IconWord(kIconPlay, "Replay")), nullptr);
  EXPECT_EQ(ui.FindItem(kIconTrashCan.utf8), nullptr);
  EXPECT_EQ(ui.FindItem(IconWord(kIconStar, "Good")), nullptr);
  // Once complete, it can be edited.
  recording.complete = true;
  host.SetTakes({host.Take("T001"), recording});
  // Both conditions are lifted together: the take is complete and no recording names it. The take
  // stayed selected, so its name field comes back without another click.
  host.SetRecording(RecordingState{});
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.FindItem("##name"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Takes that are not complete and not being recorded

struct BrokenTakeCase {
  const char* label;
  bool complete;
  // A text here makes the take a damaged one, whatever `complete` says. Empty with `complete`
  // false makes it an interrupted one.
  std::string read_error;
  bool keypoints;
  // Another take is being recorded meanwhile.
  bool recording_another;
  const char* detail;  // the detail's first hint
  const char* status;  // the status glyph's tooltip
  bool replay;         // a Replay button is shown
  // Has a meaning only where `replay` is true. For damaged takes the button is absent and this
  // value is not looked at.
  bool replay_enabled;
};

void PrintTo(const BrokenTakeCase& c, std::ostream* os) { *os << c.label; }

const char kInterruptedDetail[] =
    "Interrupted: the recording stopped before the take was closed. It can be replayed as far as "
    "it goes, or deleted.";
const char kDamagedDetail[] = "Damaged: its take.json cannot be read. It can only be deleted.";
// Handed to the window as the take's read error and looked for again in the drawn text. It is
// plain sample text, so its path need not lie in the test's project.
const char kDamagedError[] =
    "cannot read /p/takes/T002/take.json: [json.exception.parse_error.101] parse error";

// An interrupted take without keypoints still shows Replay, but disabled. The last case differs
// from the one before it just in `complete`: a take that was closed properly and can't be read any
// more must be treated as damaged all the same.
const BrokenTakeCase kBrokenTakeCases[] = {
    {"Interrupted", false, "", true, false, kInterruptedDetail, "Interrupted", true, true},
    {"InterruptedWhileAnotherRecords",
     false,
     "",
     true,
     true,
     kInterruptedDetail,
     "Interrupted",
     true,
     true},
    {"InterruptedWithoutKeypoints",
     false,
     "",
     false,
     false,
     kInterruptedDetail,
     "Interrupted",
     true,
     false},
    {"Damaged", false, kDamagedError, true, false, kDamagedDetail, kDamagedError, false, false},
    {"DamagedAfterItWasComplete",
     true,
     kDamagedError,
     true,
     false,
     kDamagedDetail,
     kDamagedError,
     false,
     false},
};

class SessionBrokenTakeTest : public ::testing::TestWithParam<BrokenTakeCase> {};

// Listed as interrupted or damaged (the error as the status tooltip), never as recording; it
// cannot be edited, but can be deleted behind the same confirmation, and an interrupted take
// with keypoints replayed.
TEST_P(SessionBrokenTakeTest, IsShownForWhatItIsAndCanBeDeleted) {
  const BrokenTakeCase& c = GetParam();
  SessionHost host;
  TakeInfo broken = host.Take("T002", c.keypoints);
  broken.complete = c.complete;
  broken.read_error = c.read_error;
  host.SetTakes({host.Take("T001"), broken});
  if (c.recording_another) {
    // The name differs from the broken take's, so the window has to compare names. If it took any
    // incomplete take for the one being recorded, T002 would get the red dot here.
    host.SetRecording(RecordingState{.requested = true, .recording = true, .take_name = "T003"});
  }
  UiHarness ui;
  Pick(ui, host, "T002");
  std::string text = ui.DrawnText();
  // The search is case-sensitive and has to be: the hint for an interrupted take contains "the
  // recording stopped" in lower case, while the state of a live take starts with a capital.
  EXPECT_EQ(text.find("Recording"), std::string::npos) << text;
  EXPECT_EQ(text.find(kIconCircle.utf8), std::string::npos) << "no red dot";
  EXPECT_NE(text.find(c.detail), std::string::npos) << text;
  if (!c.read_error.empty()) {
    EXPECT_NE(text.find(c.read_error), std::string::npos) << text;
  }
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
  EXPECT_EQ(ui.FindItem("##note"), nullptr);
  EXPECT_EQ(ui.FindItem(IconWord(kIconStar, "Good")), nullptr);
  const std::string replay = IconWord(kIconPlay, "Replay");
  ASSERT_EQ(ui.FindItem(replay) != nullptr, c.replay);
  if (c.replay) {
    EXPECT_EQ(ui.IsDisabled(replay), !c.replay_enabled);
    // The result is dropped on purpose: it clears away commands posted before, so the count after
    // the click is the click's own.
    host.MocapPosted();
    ASSERT_TRUE(ui.Click(replay, host.Drawer()));
    // A disabled button can still be clicked by the harness. What proves it disabled in effect is
    // that no command follows.
    EXPECT_EQ(host.MocapPosted().size(), c.replay_enabled ? 1u : 0u);
  }

  // The status glyph's tooltip.
  const testing::UiItem* row = ui.FindItem("T002");
  ASSERT_NE(row, nullptr);
  ui.HoverAt(StatusCell(host, *row), host.Drawer());
  // Enough frames for a tooltip that waits before it shows.
  ui.Frames(30, host.Drawer());
  text = ui.DrawnText();
  EXPECT_NE(text.find(c.status), std::string::npos) << text;

  ConfirmDelete(ui, host, "T002");
}

INSTANTIATE_TEST_SUITE_P(Takes,
                         SessionBrokenTakeTest,
                         ::testing::ValuesIn(kBrokenTakeCases),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Ratings

struct RatingCase {
  const char* label;
  int rating;
  bool good_button;
  // The rating the one posted command must carry, not a number of commands.
  int posted;
};

void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.label; }

class SessionRatingTest : public ::testing::TestWithParam<RatingCase> {};

TEST_P(SessionRatingTest, EachRatingButtonTogglesItsOwnRating) {
  const RatingCase& c = GetParam();
  SessionHost host;
  TakeInfo take = host.Take("T001");
  take.rating = c.rating;
  host.SetTakes({take});
  UiHarness ui;
  Pick(ui, host, "T001");
  // Discards what was posted while picking the take, so that the single command expected below
  // comes from the rating button.
  testing::TakePosted<ProjectSetTakeRatingCommand>(*host.project);
  ASSERT_TRUE(ui.Click(c.good_button ? IconWord(kIconStar, "Good") : IconWord(kIconBan, "NG"),
                       host.Drawer()));
  const auto posted = testing::TakePosted<ProjectSetTakeRatingCommand>(*host.project);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].take, "T001");
  EXPECT_EQ(posted[0].rating, c.posted);
}

// The numbers are 0 for unrated, 1 for Good and 2 for NG. Pressing the button of the current
// rating clears it (1 and Good gives 0), while the other button replaces it directly (2 and Good
// gives 1) without passing through unrated.
INSTANTIATE_TEST_SUITE_P(Ratings,
                         SessionRatingTest,
                         ::testing::Values(RatingCase{"GoodOnUnrated", 0, true, 1},
                                           RatingCase{"GoodOnGoodClears", 1, true, 0},
                                           RatingCase{"GoodOnNg", 2, true, 1},
                                           RatingCase{"NgOnUnrated", 0, false, 2},
                                           RatingCase{"NgOnNgClears", 2, false, 0},
                                           RatingCase{"NgOnGood", 1, false, 2}),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Name and note

// Appends `text` at the end of the field `label`, leaving it active.
void Append(UiHarness& ui, SessionHost& host, const std::string& label, const std::string& text) {
  ASSERT_TRUE(ui.Click(label, host.Drawer()));
  // The click puts the cursor wherever it landed in the text. Ctrl+End moves it behind the last
  // character, also in a field of several lines.
  ui.PressKey(ImGuiKey_End, host.Drawer(), ImGuiMod_Ctrl);
  // The characters are merely queued for ImGui here. The frame below feeds them to the active
  // field, and the edit stays open until the caller ends it.
  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  ui.Frame(host.Drawer());
}

TEST(SessionWindowTest, ARenameKeepsTheTakeSelectedUnderItsNewName) {
  SessionHost host;
  host.ThreeTakes();
  UiHarness ui;
  Pick(ui, host, "T002");
  ASSERT_TRUE(ui.Replace("##name", "Warm-up", host.Drawer()));
  const auto renames = testing::TakePosted<ProjectRenameTakeCommand>(*host.project);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].take, "T002");
  EXPECT_EQ(renames[0].new_name, "Warm-up");
  // Until the rescan lists the new name, the take stays selected under its old one.
  ui.Frames(3, host.Drawer());
  EXPECT_NE(ui.DrawnText().find("--- T002"), std::string::npos) << ui.DrawnText();
  // The new name sits at another place in the list than the old one did, so a selection kept by
  // index would land on a different take.
  host.SetTakes({host.Take("T001"), host.Take("T003"), host.Take("Warm-up")});
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.window.SelectedTake(), "Warm-up");
  EXPECT_NE(ui.DrawnText().find("--- Warm-up"), std::string::npos) << ui.DrawnText();
}

TEST(SessionWindowTest, ARefusedRenameLeavesTheOldNameSelected) {
  SessionHost host;
  host.ThreeTakes();
  UiHarness ui;
  Pick(ui, host, "T002");
  ASSERT_TRUE(ui.Replace("##name", "T003", host.Drawer()));  // taken: the project ignores it
  // The window does not check whether the name is taken. It posts the command as it is and leaves
  // the refusal to the project.
  ASSERT_EQ(testing::TakePosted<ProjectRenameTakeCommand>(*host.project).size(), 1u);
  // T003 has been in the list from the start. Seeing the new name there must not move the
  // selection as long as the old name is listed too, or a refused rename would jump to the other
  // take.
  ui.Frames(3, host.Drawer());
  EXPECT_NE(ui.DrawnText().find("--- T002"), std::string::npos) << ui.DrawnText();
  // Once the take is gone under both names, nothing is selected.
  host.SetTakes({host.Take("T001")});
  ui.Frame(host.Drawer());
  // With T002 and T003 both gone, neither the old name nor the one asked for is left to select.
  EXPECT_EQ(host.window.SelectedTake(), "");
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
}

// Whether the last frame marks the row `row` as the selected one: the background drawn in the
// highlight colour (one row's) spans the row's middle.
bool RowMarked(const testing::UiItem& row) {
  // The row's background is recognised by its exact colour in the vertices of the last drawn
  // frame, so a frame must have been drawn before this is called.
  const ImU32 marked = ImGui::GetColorU32(ImGuiCol_HeaderActive);
  // Starting from the reversed limits makes the answer false when no vertex has the colour. With
  // marked vertices from y 100 to 120, a row with its middle at 110 is marked and one at 130 is
  // not.
  float top = FLT_MAX;
  float bottom = -FLT_MAX;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col != marked) continue;
      top = std::min(top, vertex.pos.y);
      bottom = std::max(bottom, vertex.pos.y);
    }
  }
  const float middle = row.rect.GetCenter().y;
  return top <= middle && middle <= bottom;
}

TEST(SessionWindowTest, ARenameNotListedKeepsTheTakesRowMarkedWithItsDetail) {
  SessionHost host;
  host.ThreeTakes();
  UiHarness ui;
  Pick(ui, host, "T002");
  // The label with its "###take" part names the row itself, while the plain take name also appears
  // in the detail's heading.
  ASSERT_TRUE(RowMarked(*ui.FindItem("T002###take")));
  // Refused (or not listed yet): the detail and its row stay on the old name.
  ASSERT_TRUE(ui.Replace("##name", "Warm-up", host.Drawer()));
  ui.Frames(3, host.Drawer());
  ASSERT_NE(ui.DrawnText().find("--- T002"), std::string::npos) << ui.DrawnText();
  EXPECT_TRUE(RowMarked(*ui.FindItem("T002###take")));
  // Guards against a mark that covers more than the selected row, which would satisfy the check
  // before it.
  EXPECT_FALSE(RowMarked(*ui.FindItem("T001###take")));
}

TEST(SessionWindowTest, ALongNonAsciiNameIsRenamedWhole) {
  SessionHost host;
  std::string name;
  for (int i = 0; i < 50; ++i) name += "\xC3\xA9";  // 100 bytes of "é"
  host.SetTakes({host.Take(name)});
  UiHarness ui;
  Pick(ui, host, name);
  // One more byte on top of 100 makes 101. A text buffer that was too short would drop the new
  // character, or cut a two-byte letter in half.
  Append(ui, host, "##name", "2");
  ui.PressKey(ImGuiKey_Enter, host.Drawer());
  const auto renames = testing::TakePosted<ProjectRenameTakeCommand>(*host.project);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].take, name);
  EXPECT_EQ(renames[0].new_name, name + "2");
}

TEST(SessionWindowTest, ALongNoteIsPostedWholeAfterAnEdit) {
  SessionHost host;
  TakeInfo take = host.Take("T001");
  // The last ten characters all differ, so a loss near the end can't hide in a run of equal
  // letters.
  take.note = std::string(590, 'n') + "0123456789";  // 600 bytes
  host.SetTakes({take});
  UiHarness ui;
  Pick(ui, host, "T001");
  Append(ui, host, "##note", "!");
  // The note has no key press to finish it here: moving the focus to another field is what posts
  // it. The name field is left unchanged.
  ASSERT_TRUE(ui.Click("##name", host.Drawer()));  // ends the note
  const auto notes = testing::TakePosted<ProjectSetTakeNoteCommand>(*host.project);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].take, "T001");
  EXPECT_EQ(notes[0].note, take.note + "!");
}

TEST(SessionWindowTest, PickingAnotherTakeDropsAnUnfinishedNote) {
  SessionHost host;
  TakeInfo first = host.Take("T001");
  first.note = "first";
  TakeInfo second = host.Take("T002");
  second.note = "second";
  host.SetTakes({first, second});
  UiHarness ui;
  Pick(ui, host, "T001");
  // The field is still active with the draft in it when the next click comes, so this is an edit
  // in progress and not one already finished.
  Append(ui, host, "##note", " draft");
  ASSERT_TRUE(ui.Click("T002", host.Drawer()));
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(host.window.SelectedTake(), "T002");
  // Clicking another row also takes the focus away from the note, but unlike a click on the name
  // field it must not post. Otherwise the draft could end up on either take.
  EXPECT_TRUE(testing::TakePosted<ProjectSetTakeNoteCommand>(*host.project).empty());
  // The field shows the picked take's note, and editing it posts to that take.
  Append(ui, host, "##note", "!");
  ASSERT_TRUE(ui.Click("##name", host.Drawer()));
  const auto notes = testing::TakePosted<ProjectSetTakeNoteCommand>(*host.project);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].take, "T002");
  // The whole text is compared, so a remnant of "first" or " draft" left in the edit buffer would
  // show.
  EXPECT_EQ(notes[0].note, "second!");
}

// ---------------------------------------------------------------------------------------------
// Replay, Post Process and delete

struct ReplayCase {
  const char* label;
  bool keypoints;
  bool images;
  MocapController::State state;
  bool enabled;
  // Expected whether or not the button is enabled, so a disabled Replay still has to answer to
  // hovering.
  const char* tooltip;
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.label; }

class SessionReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(SessionReplayTest, ReplayNeedsSomethingToReplayAndNoRunningCapture) {
  const ReplayCase& c = GetParam();
  SessionHost host;
  host.SetTakes({host.Take("T001", c.keypoints, c.images)});
  // Sets the state directly, so the case needs no cameras and no running capture.
  MocapControllerTesting::SetState(host.mocap, c.state);
  UiHarness ui;
  Pick(ui, host, "T001");
  const std::string replay = IconWord(kIconPlay, "Replay");
  EXPECT_EQ(ui.IsDisabled(replay), !c.enabled);
  ASSERT_TRUE(ui.Hover(replay, host.Drawer()));
  ui.Frames(30, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(c.tooltip), std::string::npos) << ui.DrawnText();

  // Clears the queue, so what is read after the click was posted by it.
  host.MocapPosted();
  ASSERT_TRUE(ui.Click(replay, host.Drawer()));
  const std::vector<MocapCommand> posted = host.MocapPosted();
  if (!c.enabled) {
    EXPECT_TRUE(posted.empty());
    return;
  }
  ASSERT_EQ(posted.size(), 1u);
  // Gives null if the command is of another kind. The command's path is itself a pointer, so it is
  // checked as well before it is compared.
  const auto* source = std::get_if<MocapInputSourceCommand>(&posted[0]);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->path, nullptr);
  EXPECT_EQ(*source->path, (host.Project() / "takes" / "T001").string());
}

// A take with both kinds of data is replayed from its camera frames. "InMocap" has keypoints, so
// nothing but the capture state disables it, and its tooltip still names the source rather than
// the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Takes,
    SessionReplayTest,
    ::testing::Values(ReplayCase{"Keypoints",
                                 true,
                                 false,
                                 MocapController::kPreview,
                                 true,
                                 "Use this take's 2D keypoints as the input"},
                      ReplayCase{"Frames",
                                 true,
                                 true,
                                 MocapController::kPreview,
                                 true,
                                 "Use this take's camera frames as the input"},
                      ReplayCase{"Nothing",
                                 false,
                                 false,
                                 MocapController::kPreview,
                                 false,
                                 "This take kept neither camera frames nor keypoints"},
                      ReplayCase{"InMocap",
                                 true,
                                 false,
                                 MocapController::kMocap,
                                 false,
                                 "Use this take's 2D keypoints as the input"}),
    testing::CaseLabel());

TEST(SessionWindowTest, PostProcessOpensTheTake) {
  SessionHost host;
  host.ThreeTakes();
  UiHarness ui;
  Pick(ui, host, "T003");
  ASSERT_TRUE(ui.Click(IconWord(kIconArrowUpRightFromSquare, "Post Process"), host.Drawer()));
  EXPECT_EQ(host.opened, std::vector<std::string>{"T003"});
  // Opening a take goes through the callback alone: neither controller gets a command.
  EXPECT_TRUE(host.project->DrainForTest().empty());
  EXPECT_TRUE(host.MocapPosted().empty());
}

TEST(SessionWindowTest, DeletingClearsTheSelectionAndTheTableKeepsItsHeight) {
  SessionHost host;
  host.ThreeTakes();
  UiHarness ui;
  ui.Frames(3, host.Drawer());
  // Measured before any take is picked, as the height changes with the first detail shown.
  const float without_detail = TableHeight(host);
  Pick(ui, host, "T002");
  ui.Frames(2, host.Drawer());
  const float with_detail = TableHeight(host);
  EXPECT_LT(with_detail, without_detail) << "the detail takes room";

  ConfirmDelete(ui, host, "T002");
  // The list still holds T002, as nothing carried out the deletion. The window has to clear the
  // selection itself on confirming, not wait for the take to vanish.
  EXPECT_EQ(host.window.SelectedTake(), "");
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(ui.FindItem("##name"), nullptr);
  // The table keeps the smaller height although the detail is gone, so the rows don't move under
  // the mouse. The comparison made before the deletion shows that the two heights really differ.
  EXPECT_FLOAT_EQ(TableHeight(host), with_detail);
}

TEST(SessionWindowTest, LengthsThatAreNoDurationShowZero) {
  SessionHost host;
  TakeInfo huge = host.Take("T001");
  // Far beyond what an integer type can hold. Converting such a double to an integer is undefined
  // in C++, so the value has to be caught before that.
  huge.duration_s = 1e300;
  TakeInfo negative = host.Take("T002");
  negative.duration_s = -5.0;
  TakeInfo normal = host.Take("T003");
  // 125 seconds are 2 minutes and 5 seconds, shown as 02:05. This row proves that real lengths are
  // not turned to zero along with the bad ones.
  normal.duration_s = 125.0;
  host.SetTakes({huge, negative, normal});
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_NE(text.find("T001 | 00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("T002 | 00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("T003 | 02:05"), std::string::npos) << text;
  EXPECT_EQ(text.find("-5"), std::string::npos) << text;
}

TEST(SessionWindowTest, ALongProjectFolderNameIsShortenedWithTheWholeFolderAsTooltip) {
  const std::string name =
      "Winter studio sessions of the second unit, warehouse sequence, stunt team B";
  testing::TempDir folder;
  // The test builds its own controller instead of using `SessionHost`, because it needs to choose
  // the project folder's name.
  const std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / name);
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  SessionWindow window{project.get(), &mocap, {}};
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] {
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(320.0f, 560.0f));
    window.Render(frame);
  };
  ProjectControllerTesting::SetTakes(*project, {});
  UiHarness ui;
  ui.Frames(2, draw);
  // The name must be shortened by the window and not clipped at its edge, where it would be listed
  // as a cut text.
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());
  EXPECT_EQ(ui.DrawnText().find(name), std::string::npos);
  // The middle of the first line in the window: one frame height for the title bar, 8 pixels of
  // padding and half a line. With a frame height of 20 this is y 38.
  ui.HoverAt(ImVec2(100.0f, ImGui::GetFrameHeight() * 1.5f + 8.0f), draw);
  ui.Frame(draw);
  // The tooltip shows the path of the takes folder, which contains the long name. That is why the
  // name's absence had to be checked before hovering.
  EXPECT_NE(ui.DrawnText().find(project->TakesFolder().string()), std::string::npos)
      << ui.DrawnText();
}

TEST(SessionWindowTest, LongTakeAndActorNamesAreShortenedWithTheWholeNameAsTooltip) {
  // Two long take names that differ only at their end, of two long-named actors, in the
  // default layout's left column.
  const std::vector<std::string> names = {
      "Winter studio session two actors walking and waving take one",
      "Winter studio session two actors walking and waving take two"};
  SessionHost host;
  host.width = 320.0f;
  std::vector<TakeInfo> takes;
  for (const std::string& name : names) {
    TakeInfo take = host.Take(name);
    for (const char* actor : {"Annabelle Fairweather", "Annabelle Fairbanks"}) {
      TakeActorEntry entry;
      // The size before the entry is added, so the two actors get the indices 0 and 1.
      entry.index = take.actors.size();
      entry.name = actor;
      take.actors.push_back(entry);
    }
    takes.push_back(take);
  }
  host.SetTakes(takes);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  std::vector<testing::UiItem> rows;
  for (const testing::UiItem& item : ui.Items()) {
    // The shown part of the label is shortened, so the rows can't be found by the takes' names.
    // The part after "###" stays whole.
    if (item.label.ends_with("###take")) rows.push_back(item);
  }
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string& name : names) EXPECT_EQ(ui.DrawnText().find(name), std::string::npos);

  // The newest row first: each hovered shows its whole name, and picked shows its detail.
  for (std::size_t row = 0; row < 2; ++row) {
    // The rows run from newest to oldest and `names` the other way: row 0 is `names[1]` and row 1
    // is `names[0]`. As the names differ just at their end, a mix-up would not show in the
    // shortened rows.
    const std::string& name = names[1 - row];
    ui.ClickAt(rows[row].rect.GetCenter(), host.Drawer());
    ui.Frame(host.Drawer());
    EXPECT_EQ(host.window.SelectedTake(), name);
    EXPECT_NE(ui.DrawnText().find(name), std::string::npos) << ui.DrawnText();
    // Only the name field, which scrolls its text, may show part of the name.
    const testing::UiItem* field = ui.FindItem("##name");
    ASSERT_NE(field, nullptr);
    for (const testing::CutText& cut : ui.CutTexts()) {
      EXPECT_TRUE(field->rect.Contains(cut.shown)) << ::testing::PrintToString(cut);
    }
  }
  // The actors beside the rating buttons, hovered: both names whole.
  const testing::UiItem* ng = ui.FindItem(IconWord(kIconBan, "NG"));
  ASSERT_NE(ng, nullptr);
  // The actors' text is found by its place, 40 pixels right of the NG button on the same line,
  // because its drawn form is shortened.
  ui.HoverAt(ImVec2(ng->rect.Max.x + 40.0f, ng->rect.GetCenter().y), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.DrawnText().find("Annabelle Fairweather, Annabelle Fairbanks"), std::string::npos)
      << ui.DrawnText();
}

// A refused rename over a real project controller (its commands run on the test thread): the
// error stays beside the take's name field only while it is about what the window shows. Both
// projects hold a take T001, so that the selection outlives the change of project.
struct RenamedElsewhere {
  testing::TempDir folder;
  fs::path first = folder / "first";
  fs::path second = folder / "second";
  // `Open` uses both paths, so they are declared before this member. It is static because it runs
  // while the object is still being built.
  std::unique_ptr<ProjectController> project = Open(first, second);
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  SessionWindow window{project.get(), &mocap, nullptr};
  UiFrame frame = MakeUiFrame(nullptr);

  static std::unique_ptr<ProjectController> Open(const fs::path& first, const fs::path& second) {
    for (const fs::path& place : {first, second}) {
      for (const char* take : {"T001", "T002"}) {
        // Written for both projects before the controller is made, so each of them has its takes
        // on disk when it is opened.
        testing::WriteFile(place / "takes" / take / "take.json", R"({"complete": true})");
      }
    }
    return testing::MakeProjectController(first);
  }
  std::function<void()> Drawer() {
    return [this] {
      testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 560.0f));
      window.Render(frame);
    };
  }
  void OpenProject(const fs::path& place) {
    project->Post(ProjectOpenCommand{place.string()});
    // Posting just queues the command. Draining runs it on this thread, so the other project is
    // open when the function returns and no waiting is needed.
    project->DrainCommands();
  }
};

struct StaleFailureCase {
  std::string label;
  // Takes the error's cause away.
  std::function<void(UiHarness&, RenamedElsewhere&)> then;
  // The take whose detail shows afterwards.
  std::string shown;
};

void PrintTo(const StaleFailureCase& c, std::ostream* os) { *os << c.label; }

class SessionStaleFailureTest : public ::testing::TestWithParam<StaleFailureCase> {};

TEST_P(SessionStaleFailureTest, ARefusedRenameGoesWithItsCause) {
  const StaleFailureCase& c = GetParam();
  RenamedElsewhere s;
  UiHarness ui;
  ui.Frames(2, s.Drawer());
  ASSERT_TRUE(ui.Click("T001", s.Drawer()));
  ui.Frame(s.Drawer());
  // ".." would name the parent folder, so the project refuses it. The window posts it like any
  // other name.
  ASSERT_TRUE(ui.Replace("##name", "..", s.Drawer()));
  // The rename is carried out, and fails, here. The frames after it let the window pick up the
  // error.
  s.project->DrainCommands();
  ui.Frames(2, s.Drawer());
  const std::string refused = "Error renaming take: the new name is not a plain file name: ..";
  // The error must be on screen first, or its absence at the end would prove nothing.
  ASSERT_NE(ui.DrawnText().find(refused), std::string::npos) << ui.DrawnText();

  c.then(ui, s);
  ui.Frames(2, s.Drawer());
  // The detail is still drawn, so the error is gone by itself and not because the place it is
  // shown in has disappeared.
  EXPECT_NE(ui.DrawnText().find("--- " + c.shown), std::string::npos) << ui.DrawnText();
  EXPECT_EQ(ui.DrawnText().find(refused), std::string::npos) << ui.DrawnText();
}

// In the first two cases the selected take is called T001 before and after, so comparing take
// names would not be enough to drop the error. Coming back to the first project must not bring it
// back either.
INSTANTIATE_TEST_SUITE_P(Causes,
                         SessionStaleFailureTest,
                         ::testing::Values(StaleFailureCase{"AnotherProjectOpens",
                                                            [](UiHarness&, RenamedElsewhere& s) {
                                                              s.OpenProject(s.second);
                                                            },
                                                            "T001"},
                                           StaleFailureCase{"BackToTheFirstProject",
                                                            [](UiHarness& ui, RenamedElsewhere& s) {
                                                              s.OpenProject(s.second);
                                                              // Frames with the second project open, so that the
                                                              // window sees the change. Without them it would find
                                                              // the first project open again and nothing
                                                              // different.
                                                              ui.Frames(2, s.Drawer());
                                                              s.OpenProject(s.first);
                                                            },
                                                            "T001"},
                                           StaleFailureCase{"AnotherTakeIsPicked",
                                                            [](UiHarness& ui, RenamedElsewhere& s) {
                                                              ASSERT_TRUE(
                                                                  ui.Click("T002", s.Drawer()));
                                                            },
                                                            "T002"}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
