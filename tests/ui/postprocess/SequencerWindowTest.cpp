// The Sequencer window's operations over made-up takes: adding, duplicating, the used range
// across actors, the play range it posts, reopening, a drag's documents, saves and their
// failures, saves into a folder that does not answer, and the fixtures of the faults it guards
// against.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UnsavedWork.h"
#include "core/AsideWork.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"
#include "takes/EditDocumentJson.h"
#include "takes/TakeEdits.h"
#include "ui/postprocess/HeldEditsWrite.h"
#include "ui/postprocess/SequencerTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using testing::Clock;
using testing::MakeSection;
using testing::Mouse;
using testing::SequencerHost;
using testing::TwoHandDocument;
using testing::UiHarness;

namespace fs = std::filesystem;

EditDocument WithRightSection(std::int32_t start, std::int32_t end) {
  EditDocument document = TwoHandDocument();
  document.tracks[1].sections = {MakeSection(3, start, end, 2, 2)};
  document.next_id = 4;
  return document;
}

// A take of `count` frames with one actor (or a second one whose clock starts 12 frames
// later), drawn once so the window takes it over.
struct LogicCase {
  std::string label;
  std::int32_t count;
  EditDocument document;
  bool second_actor;
  std::function<void(SequencerHost&, UiHarness&)> check;
};

void PrintTo(const LogicCase& c, std::ostream* os) { *os << c.label; }

class SequencerLogic : public ::testing::TestWithParam<LogicCase> {};

TEST_P(SequencerLogic, Holds) {
  const LogicCase& c = GetParam();
  SequencerHost host;
  UiHarness& ui = host.ui;
  std::vector<OpenedEditsEntry> others;
  if (c.second_actor) {
    others.push_back(
        {host.MakeTake("T001/actor_2"), "Bob", TwoHandDocument(), Clock(c.count - 12, 12 * 33)});
  }
  host.Open(host.MakeTake("T001"), c.document, c.count, others);
  ui.Frames(2, host.Drawer());
  ASSERT_EQ(host.window->Actors().size(), c.second_actor ? 2u : 1u);
  c.check(host, ui);
}

const EditSection& OnlyRight(const SequencerHost& host) {
  return host.Document().tracks[1].sections.back();
}

const LogicCase kLogicCases[] = {
    {"AddNearTheEnd",
     110,
     TwoHandDocument(),
     false,
     [](SequencerHost& host, UiHarness&) {
       host.window->AddSection(0, 2, 100, "open");
       const EditSection& added = OnlyRight(host);
       EXPECT_EQ(added.start, 100);
       EXPECT_EQ(added.end, 110);
       EXPECT_EQ(added.ease_in, 5);
       EXPECT_EQ(added.ease_out, 5);
       EXPECT_EQ(host.window->DefaultShape(), "open");
       EXPECT_EQ(host.window->SelectedSection(), added.id);
     }},
    {"AddPastTheEnd",
     110,
     TwoHandDocument(),
     false,
     [](SequencerHost& host, UiHarness&) {
       host.window->AddSection(0, 2, 500, "fist");
       const EditSection& added = OnlyRight(host);
       EXPECT_EQ(added.start, 109);
       EXPECT_EQ(added.end, 110);
       EXPECT_EQ(added.ease_in, 0);
     }},
    {"AddOnALockedTrackDoesNothing",
     110,
     [] {
       EditDocument document = TwoHandDocument();
       document.tracks[1].locked = true;
       return document;
     }(),
     false,
     [](SequencerHost& host, UiHarness&) {
       host.window->AddSection(0, 2, 10, "fist");
       EXPECT_TRUE(host.Document().tracks[1].sections.empty());
       EXPECT_TRUE(host.window->UndoGroups().empty());
     }},
    {"Duplicate",
     100,
     WithRightSection(10, 20),
     false,
     [](SequencerHost& host, UiHarness& ui) {
       // Selected by a click on its middle.
       Mouse mouse{ui, host.Drawer()};
       mouse.Click(ImVec2(host.window->View().ToPixel(15.0), testing::TrackY(ui, 1, 0.7f)));
       ASSERT_TRUE(host.window->HasSelection());
       host.window->DuplicateSection();
       ASSERT_EQ(host.Document().tracks[1].sections.size(), 2u);
       EXPECT_EQ(OnlyRight(host).start, 20);
       EXPECT_EQ(OnlyRight(host).end, 30);
       EXPECT_EQ(host.window->UndoGroups().back().size(), 1u);
     }},
    {"DuplicateAtTheLastFrame",
     100,
     WithRightSection(90, 100),
     false,
     [](SequencerHost& host, UiHarness& ui) {
       Mouse mouse{ui, host.Drawer()};
       mouse.Click(ImVec2(host.window->View().ToPixel(95.0), testing::TrackY(ui, 1, 0.7f)));
       host.window->DuplicateSection();
       EXPECT_EQ(OnlyRight(host).start, 99);
       EXPECT_EQ(OnlyRight(host).end, 100);
     }},
    {"UsedRangeThroughAnOffset",
     100,
     TwoHandDocument(),
     true,
     [](SequencerHost& host, UiHarness&) {
       EXPECT_EQ(host.window->Actors()[1].offset, 12);
       host.window->SetUsedRange(20, 50, true, 100);
       ASSERT_TRUE(host.Document(1).used_range.has_value());
       EXPECT_EQ(host.Document(1).used_range->start, 8);
       EXPECT_EQ(host.Document(1).used_range->end, 38);
       EXPECT_EQ(host.Document(0).used_range->start, 20);
       ASSERT_EQ(host.window->UndoGroups().size(), 1u);
       EXPECT_EQ(host.window->UndoGroups().back().size(), 2u);
       host.window->Undo();
       EXPECT_FALSE(host.Document(0).used_range.has_value());
       EXPECT_FALSE(host.Document(1).used_range.has_value());
     }},
    {"WholeTakeStoresNoRange",
     100,
     TwoHandDocument(),
     false,
     [](SequencerHost& host, UiHarness&) {
       host.window->SetUsedRange(0, 100, true, 100);
       EXPECT_FALSE(host.Document().used_range.has_value());
       EXPECT_TRUE(host.window->UndoGroups().empty());
     }},
    {"PlayRangeKeptInsideTheUsedRange",
     100,
     TwoHandDocument(),
     false,
     [](SequencerHost& host, UiHarness& ui) {
       // Draining takes the commands, so the last one seen is kept across calls.
       std::optional<PostProcessSetPlayRangeCommand> last;
       const auto last_posted = [&host, &last] {
         auto posted = host.Posted<PostProcessSetPlayRangeCommand>();
         if (!posted.empty()) last = posted.back();
         return last;
       };
       const auto range = [](std::uint64_t a, std::uint64_t b) {
         return std::optional(std::make_pair(a, b));
       };
       host.Focus();
       host.Seek(10);
       ui.PressKey(ImGuiKey_LeftBracket, host.Drawer());
       host.Seek(89);
       ui.PressKey(ImGuiKey_RightBracket, host.Drawer());
       EXPECT_EQ(host.window->PlayRange(), (SequencerRange{10, 90, true}));
       ASSERT_TRUE(last_posted());
       EXPECT_EQ(last_posted()->range, range(10, 90));
       host.window->SetUsedRange(30, 60, true, 100);
       ui.Frame(host.Drawer());
       EXPECT_EQ(last_posted()->range, range(30, 60));
       host.window->SetUsedRange(0, 0, false, 100);
       ui.Frame(host.Drawer());
       EXPECT_EQ(last_posted()->range, range(10, 90));
       ui.Click(std::string(kIconXmark.utf8) + "##play_all", host.Drawer());
       ASSERT_TRUE(last_posted());
       EXPECT_FALSE(last_posted()->range.has_value());
     }},
};
INSTANTIATE_TEST_SUITE_P(Window,
                         SequencerLogic,
                         ::testing::ValuesIn(kLogicCases),
                         testing::CaseLabel());

TEST(SequencerOpen, SameKeysKeepTheHistoryAndSendAgainOtherKeysRebuild) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  ui.Frames(2, host.Drawer());
  host.window->AddSection(0, 1, 10, "fist");
  ui.Frame(host.Drawer());
  host.Drain();

  host.Open(key, TwoHandDocument(), 100);
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.window->UndoGroups().size(), 1u);
  auto sent = host.Posted<PostProcessSetEditsCommand>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].edits.tracks[0].sections.size(), 1u);

  host.Open(host.MakeTake("T002"), TwoHandDocument(), 100);
  ui.Frame(host.Drawer());
  EXPECT_TRUE(host.window->UndoGroups().empty());
  EXPECT_TRUE(host.Document().tracks[0].sections.empty());
}

TEST(SequencerOpen, AnFbxClipHasNoEdits) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 100);
  ui.Frames(2, host.Drawer());
  host.state.kind = 1;
  host.state.path = (host.dir / "clip.fbx").string();
  host.Publish();
  ui.Frames(2, host.Drawer());
  EXPECT_TRUE(host.window->Actors().empty());
  EXPECT_NE(ui.DrawnText().find("No edits for an FBX file"), std::string::npos);
  EXPECT_EQ(ui.FindItem("##details"), nullptr);
  EXPECT_NE(ui.FindItem(std::string(kIconPlay.utf8) + "##play"), nullptr);
}

// The header names the take whichever of its actors' results is shown.
struct HeaderCase {
  std::string label;
  std::string opened;  // relative to the host's folder
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class SequencerHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SequencerHeader, NamesTheTake) {
  SequencerHost host;
  host.MakeTake("T001");
  host.Open(host.MakeTake(GetParam().opened), TwoHandDocument(), 100);
  host.ui.Frames(2, host.Drawer());
  const std::string drawn = host.ui.DrawnText();
  EXPECT_NE(drawn.find(" T001\n"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("actor_"), std::string::npos) << drawn;
}

const HeaderCase kHeaderCases[] = {
    {"FirstActor", "T001"},
    {"SecondActor", "T001/actor_2"},
};
INSTANTIATE_TEST_SUITE_P(Results,
                         SequencerHeader,
                         ::testing::ValuesIn(kHeaderCases),
                         testing::CaseLabel());

TEST(SequencerOpen, NothingOpenAsksForATake) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.DrawnText().find("Play a take from the Library."), std::string::npos);
}

// A 60-frame drag of a section: a document posted for each frame, the file written once on
// release, one undo group.
TEST(SequencerDrag, PostsEveryFrameAndSavesOnce) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  host.Open(key, WithRightSection(50, 80), 200);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  const fs::path file = fs::path(key) / "edits" / "actor.json";
  ASSERT_FALSE(fs::exists(file));
  host.Drain();

  Mouse mouse{ui, draw};
  const float row_y = testing::TrackY(ui, 1, 0.7f);
  const TimelineView view = host.window->View();
  mouse.Press(ImVec2(view.ToPixel(60.0), row_y));
  ASSERT_EQ(host.window->Drag(), kDragMove);
  for (int step = 1; step <= 60; ++step) {
    mouse.MoveTo(ImVec2(view.ToPixel(60.0 + step), row_y));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(host.Posted<PostProcessSetEditsCommand>().size(), 60u);
  mouse.Release();
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return fs::exists(file); }));
  EXPECT_EQ(host.Document().tracks[1].sections[0].start, 110);
  EXPECT_EQ(host.window->UndoGroups().size(), 1u);
  EXPECT_EQ(host.window->Actors()[0].history.UndoCount(), 1u);
  host.window->Undo();
  EXPECT_EQ(host.Document().tracks[1].sections[0].start, 50);
}

TEST(SequencerSave, ABlockedSaveWarnsAndIsRetried) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  testing::WriteFile(fs::path(key) / "edits", "in the way");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  host.window->AddSection(0, 2, 10, "fist");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return !host.window->SaveError().empty(); }));
  const testing::UiItem* undo = ui.FindItem(std::string(kIconRotateLeft.utf8) + "##undo");
  ASSERT_NE(undo, nullptr);
  // The warning icon stands before the undo button; its tooltip names the failure.
  // Text items are not listed: the icon ends one item spacing before the button.
  ui.HoverAt(
      ImVec2(undo->rect.Min.x - ImGui::GetStyle().ItemSpacing.x - 3.0f, undo->rect.GetCenter().y),
      draw);
  ui.Frames(30, draw);
  EXPECT_NE(ui.DrawnText().find("Edits not saved: "), std::string::npos);

  fs::remove(fs::path(key) / "edits");
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return host.window->SaveError().empty(); }));
  EXPECT_TRUE(fs::exists(fs::path(key) / "edits" / "actor.json"));
}

// A save that keeps failing is retried about once a second but logged only when the failure
// starts, when its reason changes and when it ends, not at every retry.
TEST(SequencerSave, ALastingFailureIsLoggedWhenItStartsChangesAndEnds) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  const std::string key = host.MakeTake("T001");
  const fs::path edits = fs::path(key) / "edits";
  testing::WriteFile(edits, "in the way");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  const auto failures = [&] {
    std::vector<std::string> found;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("warning|[Sequencer] cannot save edits: ")) found.push_back(line);
    }
    return found;
  };
  host.window->AddSection(0, 2, 10, "fist");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return !host.window->SaveError().empty(); }));
  // About four retries.
  ui.Frames(250, draw);
  ASSERT_FALSE(host.window->SaveError().empty());
  EXPECT_EQ(failures().size(), 1u) << log.Text();

  // Another reason: the folder is there, a folder stands where the file is prepared. Put in place
  // of the file that stood in the way in one exchange: a retry that ran between a removal and the
  // refusal would save the edits, and the second failure would never come.
  testing::RefusedWrites refused = testing::RefusedWrites::InPlaceOf(edits, edits / "actor.json");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return failures().size() >= 2; })) << log.Text();
  ui.Frames(250, draw);
  ASSERT_FALSE(host.window->SaveError().empty());
  const std::vector<std::string> two = failures();
  ASSERT_EQ(two.size(), 2u) << log.Text();
  EXPECT_NE(two[0], two[1]);

  refused.Lift();
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return host.window->SaveError().empty(); }));
  ui.Frames(250, draw);
  EXPECT_TRUE(host.window->SaveError().empty());
  EXPECT_EQ(failures().size(), 2u) << log.Text();
  EXPECT_EQ(log.Count("info|[Sequencer] edits saved again: " + (edits / "actor.json").string()), 1)
      << log.Text();
}

// Every path below `folder`.
std::set<std::string> Paths(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.insert(entry.path().string());
  }
  return paths;
}

// The take's folder stops being a take behind the window's back, then an edit is made: the save
// is refused, and nothing is written anywhere.
struct GoneTakeCase {
  std::string label;
  std::function<void(const fs::path& take, SequencerHost&)> make_gone;
};

void PrintTo(const GoneTakeCase& c, std::ostream* os) { *os << c.label; }

class SequencerGoneTake : public ::testing::TestWithParam<GoneTakeCase> {};

TEST_P(SequencerGoneTake, RefusesToSave) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  GetParam().make_gone(key, host);
  const std::set<std::string> before = Paths(host.dir.path());
  host.window->AddSection(0, 2, 10, "fist");
  // Until the write's outcome is back: a write slow to start on a busy machine first shows that
  // it waits for its folder.
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return !host.window->UnsavedTake().empty(); }))
      << host.window->SaveError();
  EXPECT_EQ(host.window->SaveError(),
            "cannot write " + (fs::path(key) / "edits" / "actor.json").string() +
                ": the take was deleted or renamed");
  EXPECT_EQ(Paths(host.dir.path()), before);
}

const GoneTakeCase kGoneTakeCases[] = {
    {"Renamed",
     [](const fs::path& take, SequencerHost& host) {
       fs::rename(take, host.dir / "T001_renamed");
     }},
    {"ItsTakeJsonDeleted",
     [](const fs::path& take, SequencerHost&) { fs::remove(take / "take.json"); }},
};

INSTANTIATE_TEST_SUITE_P(Saves,
                         SequencerGoneTake,
                         ::testing::ValuesIn(kGoneTakeCases),
                         testing::CaseLabel());

// Both actors' edits cannot be written: the warning names each file with the system's reason,
// one a line; the one that can be written again leaves it.
TEST(SequencerSave, EveryFailingActorIsNamedWithItsReason) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string first = host.MakeTake("T001");
  const std::string second = host.MakeTake("T001/actor_2");
  for (const std::string& key : {first, second}) {
    testing::WriteFile(fs::path(key) / "edits", "in the way");
  }
  host.Open(first, TwoHandDocument(), 100, {{second, "Bob", TwoHandDocument(), Clock(100)}});
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  host.window->SetUsedRange(10, 50, true, 100);
  const auto failing = [](const std::string& key) {
    return "cannot write " + (fs::path(key) / "edits" / "actor.json").string() + ": File exists";
  };
  const std::string both = failing(first) + "\n" + failing(second);
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return host.window->SaveError() == both; }));
  EXPECT_EQ(host.window->SaveError(), both);

  fs::remove(fs::path(first) / "edits");
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return host.window->SaveError() == failing(second); }));
  EXPECT_EQ(host.window->SaveError(), failing(second));
}

// Another actor's row of the open take opens the same actors with another primary: their
// edits, saved or not, their undo steps and the retry of a failed save stay.
TEST(SequencerOpen, AnotherPrimaryOfTheSameTakeKeepsUnsavedEdits) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string ann = host.MakeTake("T001");
  const std::string bob = host.MakeTake("T001/actor_2");
  const fs::path blocker = fs::path(ann) / "edits";
  testing::WriteFile(blocker, "in the way");
  host.Open(ann, TwoHandDocument(), 100, {{bob, "Bob", TwoHandDocument(), Clock(90, 10 * 33)}});
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  host.window->AddSection(0, 2, 40, "fist");
  host.window->AddSection(1, 2, 60, "open");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return host.window->UnsavedTake() == "T001"; }));
  host.Drain();

  // Bob's row: Bob first, Ann after him, as read from disk (without Ann's unsaved section).
  host.Open(bob, TwoHandDocument(), 90, {{ann, "Ann", TwoHandDocument(), Clock(100)}});
  ui.Frame(draw);
  ASSERT_EQ(host.window->Actors().size(), 2u);
  EXPECT_EQ(host.window->Actors()[0].key, bob);
  EXPECT_EQ(host.window->Actors()[1].key, ann);
  EXPECT_EQ(host.Document(0).tracks[1].sections.size(), 1u);
  ASSERT_EQ(host.Document(1).tracks[1].sections.size(), 1u);
  EXPECT_EQ(host.Document(1).tracks[1].sections[0].start, 40);
  EXPECT_EQ(host.window->UnsavedTake(), "T001");
  // The player gets the window's documents again, Ann's unsaved section with them.
  std::set<std::string> posted;
  for (const PostProcessSetEditsCommand& edits : host.Posted<PostProcessSetEditsCommand>()) {
    posted.insert(edits.key);
    if (edits.key == ann) {
      EXPECT_EQ(edits.edits.tracks[1].sections.size(), 1u);
    }
  }
  EXPECT_EQ(posted, (std::set<std::string>{ann, bob}));

  // Undo takes back Bob's section, the last step, then Ann's.
  host.window->Undo();
  EXPECT_TRUE(host.Document(0).tracks[1].sections.empty());
  EXPECT_EQ(host.Document(1).tracks[1].sections.size(), 1u);
  host.window->Redo();

  // Writable again: the retry writes Ann's section into her file.
  fs::remove(blocker);
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return host.window->UnsavedTake().empty(); }));
  const nlohmann::json saved =
      nlohmann::json::parse(testing::ReadFile(fs::path(ann) / "edits" / "actor.json"));
  EXPECT_EQ(saved.at("tracks").at(1).at("sections").size(), 1u) << saved.dump();
}

// Take "T001" opened with a file where its edits folder goes, and an edit whose save failed;
// returns the take's key.
std::string EditWhoseSaveFailed(SequencerHost& host) {
  const std::string key = host.MakeTake("T001");
  testing::WriteFile(fs::path(key) / "edits", "in the way");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  host.ui.Frames(2, draw);
  host.window->AddSection(0, 2, 10, "fist");
  // Until the write's outcome is back, not only shown as waiting for its folder (a write slow to
  // start on a busy machine): a write still under way could land on what the caller puts there.
  EXPECT_TRUE(host.ui.FramesUntil(draw, [&] { return !host.window->UnsavedTake().empty(); }))
      << host.window->SaveError();
  return key;
}

TEST(SequencerSave, AFailureIsTriedOnceMoreBeforeAnotherTakeOpens) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  const std::string key = EditWhoseSaveFailed(host);
  const auto draw = host.Drawer();

  host.Open(host.MakeTake("T002"), TwoHandDocument(), 100);
  const std::string lost =
      "[Sequencer] edits lost: " + (fs::path(key) / "edits" / "actor.json").string();
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return log.Text().find(lost) != std::string::npos; }))
      << log.Text();
  EXPECT_TRUE(host.window->SaveError().empty());
}

// The last save, as the window goes at exit, into a folder that stops answering (the write's
// temporary is a pipe nobody reads, whose opening waits for ever): the window goes anyway,
// naming the edits it could not save.
TEST(SequencerSave, TheLastSaveIntoAFolderThatDoesNotAnswerIsGivenUp) {
  SequencerHost host;
  testing::LogCapture log;
  const fs::path edits = fs::path(EditWhoseSaveFailed(host)) / "edits";

  fs::remove(edits);
  fs::create_directories(edits);
  const fs::path held = edits / "actor.json.tmp";
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  host.window->SetLastSaveWait(std::chrono::milliseconds(50));
  host.window.reset();
  EXPECT_EQ(log.Count("error|[Sequencer] not saved: " + (edits / "actor.json").string()), 1)
      << log.Text();

  // The folder answers again: the write given up ends (a pipe cannot be synced, so it fails and
  // takes its temporary away), and no thread outlives the test.
  const int reader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(testing::WaitFor([&] { return !fs::exists(held); }));
  ::close(reader);
}

// The last save of a take of three actors, each into a folder that stops answering: the window
// waits once for all of them, not once for each, and names every edits file it gave up on. The
// last actor's folder answers as soon as the first file is named: waited for one after another,
// the last actor's write would go on and fail (a pipe cannot be synced) rather than be named.
TEST(SequencerSave, TheLastSaveWaitsOnceForAllActors) {
  SequencerHost host;
  testing::LogCapture log;
  const std::vector<std::string> keys = {
      host.MakeTake("T001"), host.MakeTake("T001/actor_2"), host.MakeTake("T001/actor_3")};
  host.Open(keys[0],
            TwoHandDocument(),
            100,
            {{keys[1], "Bob", TwoHandDocument(), Clock(100)},
             {keys[2], "Cem", TwoHandDocument(), Clock(100)}});
  host.ui.Frames(2, host.Drawer());
  std::vector<fs::path> held;
  for (const std::string& key : keys) {
    fs::create_directories(fs::path(key) / "edits");
    held.push_back(fs::path(key) / "edits" / "actor.json.tmp");
    ASSERT_EQ(::mkfifo(held.back().c_str(), 0600), 0);
  }
  // Unsaved edits of every actor: no frame has run since.
  host.window->SetUsedRange(10, 50, true, 100);

  const auto named = [&](const std::string& key) {
    return log.Count("error|[Sequencer] not saved: " +
                     (fs::path(key) / "edits" / "actor.json").string());
  };
  std::atomic<bool> saved{false};
  int last_reader = -1;
  std::thread answers([&] {
    while (!saved.load() &&
           std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return named(k); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    last_reader = ::open(held.back().c_str(), O_RDONLY | O_NONBLOCK);
  });
  host.window->SetLastSaveWait(std::chrono::milliseconds(3000));
  host.window.reset();
  saved.store(true);
  answers.join();
  ASSERT_GE(last_reader, 0);
  for (const std::string& key : keys) EXPECT_EQ(named(key), 1) << log.Text();

  // The other folders answer too: the writes given up end (each fails and takes its temporary
  // away), and no thread outlives the test.
  std::vector<int> readers = {last_reader};
  for (std::size_t i = 0; i + 1 < held.size(); ++i) {
    readers.push_back(::open(held[i].c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(readers.back(), 0);
  }
  EXPECT_TRUE(testing::WaitFor([&] {
    return std::none_of(held.begin(), held.end(), [](const fs::path& p) { return fs::exists(p); });
  }));
  for (const int reader : readers) ::close(reader);
}

// The right-hand sections in the edits file of the results folder `key`; -1 while there is none.
int SavedSections(const std::string& key) {
  const fs::path file = fs::path(key) / "edits" / "actor.json";
  if (!fs::exists(file)) return -1;
  const nlohmann::json saved = nlohmann::json::parse(testing::ReadFile(file));
  return static_cast<int>(saved.at("tracks").at(1).at("sections").size());
}

// `frames` frames of the window, run about as a GUI runs them, while the take's folder holds the
// write of its edits: they keep coming, and none waits for the write, which would end only once
// the held write let go by itself.
void FramesWhileTheWriteIsHeld(SequencerHost& host, testing::HeldEditsWrite& held, int frames) {
  for (int i = 0; i < frames; ++i) {
    host.ui.Frame(host.Drawer());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(held.LetGoByItself()) << "a frame waited for the held write";
}

// What the window shows for the edits of `key` while their write waits for its folder.
std::string Waits(const std::string& key) {
  return "cannot write " + (fs::path(key) / "edits" / "actor.json").string() +
         " yet: the folder does not answer";
}

// An edit whose write the take's folder holds: the window keeps drawing and shows nothing yet;
// once the folder answers, the held write's failure shows, and its retry lands the edit.
TEST(SequencerHeldSave, FramesKeepComingAndTheEditLandsOnceTheFolderAnswers) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  testing::HeldEditsWrite held(key);

  host.window->AddSection(0, 2, 10, "fist");
  FramesWhileTheWriteIsHeld(host, held, 100);
  EXPECT_TRUE(held.Holding()) << "the write did not wait for the folder";
  EXPECT_EQ(SavedSections(key), -1);
  // The write that waits is shown as not saved yet; leaving the take would not lose it.
  const std::string file = (fs::path(key) / "edits" / "actor.json").string();
  EXPECT_TRUE(ui.FramesUntil(
      draw, [&] { return host.window->SaveError() == Waits(key); }, std::chrono::seconds(20)))
      << host.window->SaveError();
  EXPECT_EQ(host.window->UnsavedTake(), "");

  held.Release();
  ASSERT_TRUE(ui.FramesUntil(
      draw, [&] { return host.window->SaveError().starts_with("cannot write " + file + ": "); }));
  EXPECT_TRUE(host.window->SaveError().starts_with("cannot write " + file + ": "))
      << host.window->SaveError();
  EXPECT_EQ(host.window->UnsavedTake(), "T001");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return host.window->SaveError().empty(); }));
  EXPECT_EQ(SavedSections(key), 1);
  EXPECT_EQ(log.Count("info|[Sequencer] edits saved again: " + file), 1) << log.Text();
}

// Edits made while the first one's write is held: once the folder answers, the newest document
// is written, once, and the failure of the outdated write that was held is neither shown nor
// logged nor tried again.
TEST(SequencerHeldSave, TheNewestDocumentWinsAndAnOutdatedFailureIsNotShown) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  testing::HeldEditsWrite held(key);
  const int edits_folder = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(edits_folder, 0);
  ASSERT_GE(::inotify_add_watch(edits_folder, (fs::path(key) / "edits").c_str(), IN_MOVED_TO), 0);

  host.window->AddSection(0, 2, 10, "fist");
  FramesWhileTheWriteIsHeld(host, held, 20);
  // The first write under way and held before the next edits: while still queued, it would be
  // replaced by them, and the write held would be the newest one.
  ASSERT_TRUE(held.WaitUntilMet()) << "the write did not reach the folder";
  host.window->AddSection(0, 2, 40, "open");
  FramesWhileTheWriteIsHeld(host, held, 5);
  host.window->AddSection(0, 2, 70, "fist");
  FramesWhileTheWriteIsHeld(host, held, 20);
  ASSERT_TRUE(held.Holding());

  held.Release();
  // Only the failure of the outdated write matters here, not that the write waited.
  std::string shown;
  ASSERT_TRUE(ui.FramesUntil(draw, [&] {
    if (shown.empty() && host.window->SaveError() != Waits(key)) shown = host.window->SaveError();
    return SavedSections(key) == 3;
  }));
  // Over a second of frames: a retry of the held write would come within it.
  ui.Frames(90, draw);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(SavedSections(key), 3);
  EXPECT_EQ(host.window->UnsavedTake(), "");
  EXPECT_EQ(log.Text().find("[Sequencer] cannot save edits"), std::string::npos) << log.Text();
  // The file was put in place once: the middle document was never written.
  int replaced = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(edits_folder, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string(event->name) == "actor.json") ++replaced;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(edits_folder);
  EXPECT_EQ(replaced, 1);
}

// The exit's last save while an edit's write is held: it waits for that write, and tries once
// more what failed under its wait; given up, it names the file it could not write.
TEST(SequencerHeldSave, TheLastSaveWaitsForTheWriteUnderWay) {
  SequencerHost host;
  testing::LogCapture log;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  host.ui.Frames(2, host.Drawer());
  testing::HeldEditsWrite held(key);
  host.window->AddSection(0, 2, 10, "fist");
  FramesWhileTheWriteIsHeld(host, held, 20);
  ASSERT_TRUE(held.Holding());

  std::thread answers([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.Release();
  });
  EXPECT_TRUE(host.window->SaveLastEdits(std::chrono::seconds(60)));
  answers.join();
  EXPECT_EQ(SavedSections(key), 1);
  EXPECT_EQ(log.Text().find("[Sequencer] edits lost"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("[Sequencer] not saved"), std::string::npos) << log.Text();
}

TEST(SequencerHeldSave, TheLastSaveNamesTheWriteUnderWayWhenGivenUp) {
  SequencerHost host;
  testing::LogCapture log;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  host.ui.Frames(2, host.Drawer());
  testing::HeldEditsWrite held(key);
  host.window->AddSection(0, 2, 10, "fist");
  FramesWhileTheWriteIsHeld(host, held, 20);
  // Under way and held, so that the later edit queues behind it rather than taking its place.
  ASSERT_TRUE(held.WaitUntilMet()) << "the write did not reach the folder";
  ASSERT_TRUE(held.Holding());
  // A later edit queued behind the held write: the same file, named once.
  host.window->AddSection(0, 2, 40, "open");

  EXPECT_FALSE(host.window->SaveLastEdits(std::chrono::milliseconds(100)));
  EXPECT_EQ(log.Count("error|[Sequencer] not saved: " +
                      (fs::path(key) / "edits" / "actor.json").string()),
            1)
      << log.Text();
  // The folder answers again: the writes given up end by themselves, the newest last.
  held.Release();
  EXPECT_TRUE(testing::WaitFor([&] { return SavedSections(key) == 2; }));
}

// The take is left and opened again, as read from disk, while the write of its edit is held:
// the window shows that edit (and sends it to the player), the next edit builds on it, and the
// file ends with both.
TEST(SequencerHeldSave, ATakeOpenedAgainWhileItsWriteIsHeldShowsAndKeepsBothEdits) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  testing::HeldEditsWrite held(key);
  host.window->AddSection(0, 2, 10, "fist");
  ui.Frames(2, draw);

  host.Open(host.MakeTake("T002"), TwoHandDocument(), 100);
  ui.Frame(draw);
  host.Drain();
  host.Open(key, TwoHandDocument(), 100);
  ui.Frame(draw);
  ASSERT_EQ(host.Document().tracks[1].sections.size(), 1u);
  const std::vector<PostProcessSetEditsCommand> posted = host.Posted<PostProcessSetEditsCommand>();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].edits.tracks[1].sections.size(), 1u);
  host.window->AddSection(0, 2, 40, "open");
  ui.Frame(draw);
  ASSERT_TRUE(held.Holding()) << "the write did not wait for the folder";

  held.Release();
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return SavedSections(key) == 2; }));
  EXPECT_EQ(host.Document().tracks[1].sections.size(), 2u);
}

// A write held by take T001's folder, T002 opened and edited: T002's edits, the latest too, are
// written while T001's waits, and the exit's last save names only T001's file.
TEST(SequencerHeldSave, AHeldTakeHoldsNoOtherTakesWrites) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  const std::string held_key = host.MakeTake("T001");
  host.Open(held_key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  testing::HeldEditsWrite held(held_key);
  host.window->AddSection(0, 2, 10, "fist");
  ui.Frames(2, draw);

  const std::string other = host.MakeTake("T002");
  host.Open(other, TwoHandDocument(), 100);
  ui.Frame(draw);
  host.window->AddSection(0, 2, 10, "fist");
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return SavedSections(other) == 1; }));
  host.window->AddSection(0, 2, 40, "open");
  // T002's next edit lands too while T001's write is held.
  EXPECT_TRUE(ui.FramesUntil(draw, [&] { return SavedSections(other) == 2; }));
  ASSERT_TRUE(held.Holding());
  // The last save, T001's write still held for good: given up, it names T001's file and nothing
  // of T002's.
  EXPECT_FALSE(host.window->SaveLastEdits(std::chrono::milliseconds(100)));
  EXPECT_EQ(SavedSections(other), 2);
  const std::string not_saved = "error|[Sequencer] not saved: ";
  EXPECT_EQ(log.Count(not_saved + (fs::path(held_key) / "edits" / "actor.json").string()), 1)
      << log.Text();
  EXPECT_EQ(log.Count(not_saved + (fs::path(other) / "edits" / "actor.json").string()), 0)
      << log.Text();

  // The folder answers: what was held ends, and no write outlives the test.
  held.Release();
  EXPECT_TRUE(testing::WaitFor(
      [&] { return !AsideWork::Instance().IsRunning("the edits of " + held_key); }));
}

// A write that waits for its folder is what quitting may lose: the quit question names it, also
// once another take is open, while leaving the take does not ask; once the folder answers,
// nothing is named.
TEST(SequencerHeldSave, AWriteThatWaitsIsNamedByTheQuitQuestion) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::shared_ptr<SequencerWindow> window(host.window.get(), [](SequencerWindow*) {});
  UnsavedWork unsaved;
  unsaved.Add(UnsavedTakeEdits(window));
  const std::string key = host.MakeTake("T001");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  testing::HeldEditsWrite held(key);
  host.window->AddSection(0, 2, 10, "fist");

  const std::vector<std::string> waits = {
      "The Sequencer edits of T001 wait for their folder to answer; quitting may lose them."};
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return !unsaved.Lost(std::nullopt).empty(); }));
  EXPECT_EQ(unsaved.Lost(std::nullopt), waits);
  EXPECT_TRUE(unsaved.Lost(UnsavedWork::Leaving::kTake).empty());
  host.Open(host.MakeTake("T002"), TwoHandDocument(), 100);
  ui.Frame(draw);
  EXPECT_EQ(unsaved.Lost(std::nullopt), waits);
  EXPECT_EQ(host.window->SaveError(), Waits(key));

  held.Release();
  EXPECT_TRUE(ui.FramesUntil(draw, [&] {
    return unsaved.Lost(std::nullopt).empty() &&
           !AsideWork::Instance().IsRunning("the edits of " + key);
  }));
}

// "Discard" while the write of the discarded edit is under way, held by the folder: once the
// folder answers, the write lands and is taken back out, and the file holds what it held before.
TEST(SequencerHeldSave, DiscardWithAWriteUnderWayLeavesTheFileAsItWas) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  testing::LogCapture log;
  testing::HeldFileSystem folder(host.dir / "backing");
  QUORVEL_NEED(folder.Mounted(), "needs a FUSE mount: " << folder.Problem());
  const fs::path take = folder.Root() / "T001";
  fs::create_directories(take);
  testing::WriteFile(take / "take.json", "{}");
  TakeEdits::Save(take, WithRightSection(50, 80), testing::Clock(100));
  const fs::path file = TakeEdits::FilePath(take);
  const std::string before = testing::ReadFile(file);
  host.Open(take.string(), WithRightSection(50, 80), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);

  folder.HoldCalls({"T001/edits/actor.json.tmp", {}}, std::chrono::seconds(20));
  host.window->AddSection(0, 2, 10, "fist");
  ui.Frame(draw);
  ASSERT_TRUE(folder.WaitUntilHeld(std::chrono::seconds(20)));
  host.window->DiscardUnsavedEdits();
  folder.Release();

  const std::string writer = "the edits of " + take.string();
  EXPECT_TRUE(testing::WaitFor([&] {
    return !fs::exists(file.string() + ".tmp") && !AsideWork::Instance().IsRunning(writer) &&
           testing::ReadFile(file) == before;
  }));
  EXPECT_EQ(log.Count("info|[Sequencer] discarded edits taken back out of " + file.string()), 1)
      << log.Text();
}

// The take opened again: an edit whose write landed after the open began reading the file may
// be missing from what was read, and is shown; one that landed before it is what was read, and
// what was read stands.
TEST(SequencerOpen, AWriteThatLandedWhileTheOpenReadIsShown) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  const std::string key = host.MakeTake("T001");
  const std::string other = host.MakeTake("T002");
  host.Open(key, TwoHandDocument(), 100);
  const auto draw = host.Drawer();
  ui.Frames(2, draw);
  host.read_at = std::chrono::steady_clock::now();
  host.window->AddSection(0, 2, 10, "fist");
  ASSERT_TRUE(ui.FramesUntil(draw, [&] { return SavedSections(key) == 1; }));

  host.Open(other, TwoHandDocument(), 100);
  ui.Frame(draw);
  host.Open(key, TwoHandDocument(), 100);
  ui.Frame(draw);
  EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);

  // The file is in place before the writer notes when it landed: the read begins once the
  // writer has ended.
  ASSERT_TRUE(
      testing::WaitFor([&] { return !AsideWork::Instance().IsRunning("the edits of " + key); }));
  host.read_at = std::chrono::steady_clock::now();
  host.Open(other, TwoHandDocument(), 100);
  ui.Frame(draw);
  host.Open(key, TwoHandDocument(), 100);
  ui.Frame(draw);
  EXPECT_TRUE(host.Document().tracks[1].sections.empty());
}

TEST(SequencerOpen, RepeatedIdsGetFreshOnes) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  EditDocument document = TwoHandDocument();
  // A hand-edited file: the right track repeats the left's id, and two sections share one.
  document.tracks[1].id = 1;
  document.tracks[0].sections = {MakeSection(5, 10, 20)};
  document.tracks[1].sections = {MakeSection(5, 30, 40)};
  document.next_id = 6;
  host.Open(host.MakeTake("T001"), document, 100);
  ui.Frames(2, host.Drawer());
  const EditDocument& taken = host.Document();
  EXPECT_NE(taken.tracks[0].id, taken.tracks[1].id);
  EXPECT_NE(taken.tracks[0].sections[0].id, taken.tracks[1].sections[0].id);

  // Deleting the right-hand section leaves the left one alone.
  Mouse mouse{ui, host.Drawer()};
  mouse.Click(ImVec2(host.window->View().ToPixel(35.0), testing::TrackY(ui, 1, 0.7f)));
  host.window->DeleteSection();
  EXPECT_EQ(host.Document().tracks[0].sections.size(), 1u);
  EXPECT_TRUE(host.Document().tracks[1].sections.empty());
  host.window->Undo();
  EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);
  EXPECT_EQ(host.Document().tracks[0].sections.size(), 1u);
}

// Two actors of one 100-frame clock, the used range at 30 to 100 as an earlier step; then one
// user action. One Undo takes back that action and nothing before it, and one Redo brings it back
// whole.
struct StepCase {
  std::string label;
  std::function<void(SequencerHost&)> act;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.label; }

class SequencerStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SequencerStep, OneUndoAndOneRedo) {
  SequencerHost host;
  std::vector<OpenedEditsEntry> others = {
      {host.MakeTake("T001/actor_2"), "Bob", TwoHandDocument(), Clock(100)}};
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 100, others);
  host.ui.Frames(2, host.Drawer());
  host.window->SetUsedRange(30, 100, true, 100);
  const auto documents = [&host] {
    return std::vector<nlohmann::json>{EditDocumentToJson(host.Document(0), Clock(100)),
                                       EditDocumentToJson(host.Document(1), Clock(100))};
  };
  const std::vector<nlohmann::json> earlier = documents();

  GetParam().act(host);
  const std::vector<nlohmann::json> acted = documents();
  ASSERT_NE(acted, earlier);
  ASSERT_FALSE(host.window->InGesture());
  ASSERT_EQ(host.window->UndoGroups().size(), 2u);
  host.window->Undo();
  EXPECT_EQ(documents(), earlier);
  host.window->Redo();
  EXPECT_EQ(documents(), acted);
}

const StepCase kStepCases[] = {
    // Each frame of the drag sets both actors' ranges; only the first setting of each is kept.
    {"AUsedRangeDrag",
     [](SequencerHost& host) {
       Mouse mouse{host.ui, host.Drawer()};
       const float used_y = testing::CanvasRect(host.ui).Min.y + 1.5f * ImGui::GetFrameHeight();
       const TimelineView view = host.window->View();
       mouse.Press(ImVec2(view.ToPixel(30.0), used_y));
       ASSERT_EQ(host.window->Drag(), kDragUsedStart);
       for (const double frame : {35.0, 40.0, 45.0})
         mouse.MoveTo(ImVec2(view.ToPixel(frame), used_y));
       mouse.Release();
       EXPECT_EQ(host.Document(1).used_range->start, 45);
     }},
    // Commands that do not merge, two of them for one actor, within one gesture.
    {"TwoStepsOfOneActorInAGesture",
     [](SequencerHost& host) {
       host.window->BeginGesture();
       host.window->PushCommand(0, std::make_unique<SetTrackFlagsCommand>(1, false, false));
       host.window->PushCommand(0, std::make_unique<SetTrackFlagsCommand>(2, true, true));
       host.window->PushCommand(1, std::make_unique<SetTrackFlagsCommand>(1, false, true));
       host.window->EndGesture();
     }},
};

INSTANTIATE_TEST_SUITE_P(Steps,
                         SequencerStep,
                         ::testing::ValuesIn(kStepCases),
                         testing::CaseLabel());

// Two actors, 250 used-range groups: the oldest groups go with their commands, so undoing all
// that is left leaves both actors' ranges in agreement.
TEST(SequencerHistory, GroupsAndHistoriesStayInStep) {
  SequencerHost host;
  UiHarness& ui = host.ui;
  std::vector<OpenedEditsEntry> others = {
      {host.MakeTake("T001/actor_2"), "Bob", TwoHandDocument(), Clock(100)}};
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 100, others);
  ui.Frames(2, host.Drawer());
  // A one-actor change now and then, so that the histories differ in length.
  for (int i = 0; i < 250; ++i) {
    host.window->SetUsedRange(1 + i % 40, 60, true, 100);
    if (i % 10 == 0)
      host.window->PushCommand(1, std::make_unique<SetTrackFlagsCommand>(1, i % 20 == 0, false));
  }
  EXPECT_EQ(host.window->UndoGroups().size(), SequencerWindow::kMaxGroups);
  while (!host.window->UndoGroups().empty()) {
    host.window->Undo();
    const auto& a = host.Document(0).used_range;
    const auto& b = host.Document(1).used_range;
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(a->start, b->start);
    }
  }
}

}  // namespace
}  // namespace quorvel
