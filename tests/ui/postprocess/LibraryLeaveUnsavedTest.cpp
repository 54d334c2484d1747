// The Library and the Sequencer side by side over one player, with the question before leaving
// unsaved work above them as in the application: the Sequencer's edits of T001 cannot be
// written (a file stands where their folder goes). Choosing T002 in the Library, or the
// Sequencer's Close, asks first, naming the take; "Keep working" leaves the player, the
// selection and the files as they were, and the edits reach the disk once the folder can be
// written; "Discard" opens what was asked for and logs what went, and the discarded edits are
// not written once the folder can be.
#include "app/toolkit/UnsavedWork.h"
#include "core/SaveRetry.h"
#include "support/CaseLabel.h"
#include "support/FileBytes.h"
#include "support/LogCapture.h"
#include "takes/TakeEdits.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/LibraryTesting.h"
#include "ui/postprocess/SequencerTesting.h"
#include "ui/postprocess/SequencerWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Describe;
using ::testing::ElementsAre;
using testing::FileBytes;
using ::testing::IsEmpty;
using testing::UiHarness;

struct LeaveHost {
  LeaveHost() {
    PostProcessControllerTesting::SetRunState(library.post_process, PostProcessRunState::kOpen);
    library.window.SetUnsavedWork(unsaved);
    sequencer->SetUnsavedWork(unsaved);
    unsaved->Add(UnsavedTakeEdits(sequencer));
    library.SetTakes({library.Take("T001", 1, {"default"}), library.Take("T002", 1, {"default"})});
    for (const char* take : {"T001", "T002"}) {
      testing::WriteFile(library.TakeFolder(take) / "take.json", "{}");
    }
    ui.Frames(2, Drawer());
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      testing::PinWindow(library.window, ImVec2(0.0f, 0.0f), ImVec2(900.0f, 420.0f));
      library.window.Render(library.frame);
      testing::PinWindow(*sequencer, ImVec2(0.0f, 430.0f), ImVec2(1100.0f, 360.0f));
      sequencer->Render(library.frame);
      unsaved->Render();
    };
  }

  // The player shows T001's result, as its thread would publish it once opened.
  void ShowT001() {
    auto edits = std::make_shared<OpenedEdits>();
    edits->generation = 1;
    edits->key = library.TakeFolder("T001").string();
    edits->edits = testing::TwoHandDocument();
    edits->times = testing::Clock(100);
    PostProcessControllerTesting::SetEdits(library.post_process, std::move(edits));
    PostProcessState state;
    state.open = true;
    state.kind = 2;
    state.fps = 30.0f;
    state.path = library.TakeFolder("T001").string();
    state.character = "default";
    state.frame_count = 100;
    library.SetPlayer(state);
    ui.Frames(2, Drawer());
  }

  // Clicks the row labelled `label` a quarter into it, past its arrow.
  void ClickRow(const std::string& label) {
    const testing::UiItem* row = ui.FindItem(label);
    ASSERT_NE(row, nullptr) << label;
    const ImRect& rect = row->rect;
    ui.ClickAt(ImVec2(rect.Min.x + rect.GetWidth() / 4.0f, rect.GetCenter().y), Drawer());
    ui.Frame(Drawer());
  }

  bool Shows(const std::string& text) const {
    return ui.DrawnText().find(text) != std::string::npos;
  }

  // First, so that the windows go before the ImGui context.
  UiHarness ui;
  testing::LibraryHost library;
  std::shared_ptr<SequencerWindow> sequencer =
      std::make_shared<SequencerWindow>(&library.post_process);
  std::shared_ptr<UnsavedWork> unsaved = std::make_shared<UnsavedWork>();
};

enum class Way { kLibraryTake, kSequencerClose };
enum class Reply { kKeepWorking, kDiscard };

struct LeaveCase {
  std::string label;
  Way way;
  Reply reply;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.label; }

class LibraryLeaveUnsavedTest : public ::testing::TestWithParam<LeaveCase> {};

// Frames of the harness's clock (1/60 s each) past the Sequencer's wait before it tries a failed
// save again.
constexpr int kRetryFrames = static_cast<int>(SaveRetry::kRetrySeconds * 60.0) + 10;

TEST_P(LibraryLeaveUnsavedTest, AsksBeforeTheSequencersUnsavedEditsGo) {
  const LeaveCase& c = GetParam();
  LeaveHost host;
  host.ClickRow("T001");
  host.ui.Frames(30, host.Drawer());
  ASSERT_THAT(Describe(host.library.PlayerPosted()),
              ElementsAre("close", "take T001 default paused"));
  host.ShowT001();

  // The edits cannot be written: a file stands where their folder goes.
  const fs::path take = host.library.TakeFolder("T001");
  const fs::path blocker = take / "edits";
  testing::WriteFile(blocker, "in the way");
  const auto before = FileBytes(take);
  host.sequencer->AddSection(0, 2, 10, "fist");
  ASSERT_TRUE(
      host.ui.FramesUntil(host.Drawer(), [&] { return host.sequencer->UnsavedTake() == "T001"; }));
  host.library.PlayerPosted();

  testing::LogCapture log;
  if (c.way == Way::kLibraryTake) {
    host.ClickRow("T002");
  } else {
    ASSERT_TRUE(host.ui.Click(std::string(kIconXmark.utf8) + "##close", host.Drawer()));
  }
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(3, host.Drawer());
  EXPECT_TRUE(host.Shows("The Sequencer edits of T001 could not be saved.")) << host.ui.DrawnText();
  EXPECT_TRUE(host.Shows("Leaving this take discards what could not be saved."))
      << host.ui.DrawnText();
  EXPECT_THAT(Describe(host.library.PlayerPosted()), IsEmpty()) << "asking changes nothing";

  if (c.reply == Reply::kKeepWorking) {
    ASSERT_TRUE(host.ui.Click("Keep working", host.Drawer()));
    host.ui.Frames(30, host.Drawer());
    EXPECT_FALSE(host.unsaved->asking());
    EXPECT_THAT(Describe(host.library.PlayerPosted()), IsEmpty());
    EXPECT_TRUE(host.library.window.IsRowSelected(RowId("T001")));
    EXPECT_FALSE(host.library.window.IsRowSelected(RowId("T002")));
    EXPECT_EQ(FileBytes(take), before);
    // Writable again: the Sequencer's retry writes the kept edits.
    fs::remove(blocker);
    EXPECT_TRUE(
        host.ui.FramesUntil(host.Drawer(), [&] { return host.sequencer->UnsavedTake().empty(); }));
    const nlohmann::json saved =
        nlohmann::json::parse(testing::ReadFile(TakeEdits::FilePath(take)));
    std::size_t sections = 0;
    for (const nlohmann::json& track : saved.at("tracks")) sections += track.at("sections").size();
    EXPECT_EQ(sections, 1u) << saved.dump();
    EXPECT_EQ(log.Text().find("discarded"), std::string::npos) << log.Text();
    return;
  }
  ASSERT_TRUE(host.ui.Click("Discard", host.Drawer()));
  host.ui.Frame(host.Drawer());
  if (c.way == Way::kLibraryTake) {
    EXPECT_THAT(Describe(host.library.PlayerPosted()),
                ElementsAre("close", "take T002 default paused"));
  } else {
    EXPECT_THAT(Describe(host.library.PlayerPosted()), ElementsAre("close"));
  }
  EXPECT_EQ(FileBytes(take), before);
  EXPECT_NE(
      log.Text().find("[UnsavedWork] discarded: The Sequencer edits of T001 could not be saved."),
      std::string::npos)
      << log.Text();
  EXPECT_EQ(host.sequencer->UnsavedTake(), "");
  // Writable again: nothing of the discarded edits is written.
  fs::remove(blocker);
  host.ui.Frames(kRetryFrames, host.Drawer());
  EXPECT_FALSE(fs::exists(blocker));
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    LibraryLeaveUnsavedTest,
    ::testing::Values(LeaveCase{"LibraryTakeKeepWorking", Way::kLibraryTake, Reply::kKeepWorking},
                      LeaveCase{"LibraryTakeDiscard", Way::kLibraryTake, Reply::kDiscard},
                      LeaveCase{
                          "SequencerCloseKeepWorking", Way::kSequencerClose, Reply::kKeepWorking},
                      LeaveCase{"SequencerCloseDiscard", Way::kSequencerClose, Reply::kDiscard}),
    testing::CaseLabel());

// Another actor's result of the take the player shows, with the same actors: the take stays
// open and the Sequencer keeps its unsaved edits, so the Library opens it without asking.
TEST(LibraryStayInTakeTest, AnotherActorOfTheOpenTakeOpensWithoutAsking) {
  LeaveHost host;
  const TakeInfo take = host.library.Take("T003", 2, {"default"});
  host.library.SetTakes({take});
  const std::string first = take.actors[0].results_dir.string();
  const std::string second = take.actors[1].results_dir.string();
  testing::WriteFile(take.path / "take.json", "{}");
  fs::create_directories(second);
  auto edits = std::make_shared<OpenedEdits>();
  edits->generation = 1;
  edits->key = first;
  edits->label = "a1";
  edits->edits = testing::TwoHandDocument();
  edits->times = testing::Clock(100);
  edits->others = {{second, "a2", testing::TwoHandDocument(), testing::Clock(100)}};
  PostProcessControllerTesting::SetEdits(host.library.post_process, std::move(edits));
  PostProcessState state;
  state.open = true;
  state.kind = 2;
  state.fps = 30.0f;
  state.path = first;
  state.character = "default";
  state.frame_count = 100;
  host.library.SetPlayer(state);
  host.ui.Frames(2, host.Drawer());
  testing::WriteFile(take.path / "edits", "in the way");
  host.sequencer->AddSection(0, 2, 10, "fist");
  ASSERT_TRUE(
      host.ui.FramesUntil(host.Drawer(), [&] { return host.sequencer->UnsavedTake() == "T003"; }));
  host.library.PlayerPosted();

  host.library.window.OpenCharacterResult(take, take.actors[1], "default", "", false);
  host.ui.Frames(3, host.Drawer());
  EXPECT_FALSE(host.unsaved->asking());
  EXPECT_FALSE(host.Shows("Leaving this take discards what could not be saved."))
      << host.ui.DrawnText();
  const std::vector<PostProcessCommand> posted = host.library.PlayerPosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PostProcessCloseCommand>(posted[0]));
  const auto* request = std::get_if<PostProcessRequest>(&posted[1]);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->results_dir, second);
  EXPECT_EQ(host.sequencer->UnsavedTake(), "T003");
}

}  // namespace
}  // namespace quorvel
