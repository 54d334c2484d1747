// The playback through the application's real window and frame, on the real controller threads,
// with the project's folder on a file system that stops answering (a FUSE pass-through held by
// the test): a take chosen in the Library whose edits folder does not answer. The take shown
// before plays on and the window keeps drawing, the Sequencer and the Library say that the chosen
// take waits for its folder, and it opens with its own edits once the folder answers, unless
// another take was chosen meanwhile. One row each.
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/GuiAppTesting.h"
#include "app/HeldWindow.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "core/AsideWork.h"
#include "core/FileUtil.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/HeldFileSystem.h"
#include "support/WaitFor.h"
#include "takes/FrameTimes.h"
#include "takes/TakeEdits.h"
#include "ui/postprocess/SequencerWindow.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The hold ends by itself this long after it began: a frame or a playback it held shows as one
// that took that long, and the row ends instead of hanging. Far above what a row takes on a
// loaded machine.
constexpr auto kGiveUp = std::chrono::seconds(60);

// What the Sequencer and the Library say while T002 waits for its folder.
constexpr const char* kWaiting = "Opening T002: waiting for its folder to answer";

struct HeldOpenRow {
  const char* label;
  // While T002 waits, T001 (the take shown) is chosen again.
  bool choose_shown_again = false;
};

void PrintTo(const HeldOpenRow& row, std::ostream* os) { *os << row.label; }

class GuiAppHeldPlaybackTest : public ::testing::TestWithParam<HeldOpenRow>,
                               public testing::HeldWindow {
 protected:
  void SetUp() override { Mount(); }

  void TearDown() override {
    CloseWindow();
    Unmount();
  }

  fs::path Take(const std::string& name) const { return Project() / "takes" / name; }

  // The processed take T001 and its copy T002, whose first actor's section holds another shape,
  // in the application's post-process workspace.
  void Open() {
    const testing::PlaybackTake take = testing::WriteComposeProject(folder_->Backing());
    WriteFileAtomic(take.take / "take.json",
                    R"({"complete": true, "name": "T001",)"
                    R"( "character": {"id": "hero", "name": "Hero", "rig": "Hero"}})");
    const fs::path second = take.take.parent_path() / "T002";
    fs::copy(take.take, second, fs::copy_options::recursive);
    WriteFileAtomic(second / "take.json",
                    R"({"complete": true, "name": "T002",)"
                    R"( "character": {"id": "hero", "name": "Hero", "rig": "Hero"}})");
    second_edits_ = take.edits;
    for (EditTrack& track : second_edits_.tracks) {
      for (EditSection& section : track.sections) {
        std::get<HandShapePayload>(section.payload).shape = "open";
      }
    }
    const std::optional<CharacterPerformance> performance =
        ReadTakeCharacterAnimation(second, testing::PlaybackTake::kCharacter);
    ASSERT_TRUE(performance.has_value());
    TakeEdits::Save(second, second_edits_, FrameTimes(*performance));
    second_edits_file_ = testing::ReadFile(TakeEdits::FilePath(second));

    StartControllers();
    ASSERT_TRUE(testing::WaitFor([&] {
      const auto takes = controllers_->project->takes();
      return takes != nullptr && takes->size() == 2;
    })) << "the project never listed both takes";
    ASSERT_TRUE(controllers_->Open(gui_));
    StartDriving();
    Workspace* workspace = gui_.post_process_workspace();
    gui_.RequestWorkspace(workspace);
    ASSERT_TRUE(FramesUntil([&] {
      return gui_.active_workspace() == workspace && gui_.mode_switch().target() == nullptr &&
             driver_->Items().Find("T002") != nullptr;
    })) << driver_->DrawnText();
    // In the window's first frames the panes still lie over one another.
    Frames(4);
    for (const auto& window : workspace->windows) {
      if (auto* found = dynamic_cast<SequencerWindow*>(window.get())) sequencer_ = found;
    }
    ASSERT_NE(sequencer_, nullptr);
  }

  // T001 chosen and played.
  void PlayT001() {
    ASSERT_NO_FATAL_FAILURE(Click("T001"));
    ASSERT_TRUE(FramesUntil([&] { return Shown(Take("T001")); })) << driver_->DrawnText();
    ASSERT_NO_FATAL_FAILURE(Click(IconWord(kIconPlay, "Play")));
    ASSERT_TRUE(FramesUntil([&] { return Player().State()->playing; }));
  }

  PostProcessController& Player() { return *controllers_->post_process; }
  // The player shows `take`'s first actor, and the Sequencer edits it.
  bool Shown(const fs::path& take) {
    const auto state = Player().State();
    return state && state->open && fs::path(state->path) == take && !sequencer_->Actors().empty() &&
           fs::path(sequencer_->Actors()[0].key) == take;
  }
  // How often the frame's text says that T002 waits.
  int WaitingSaid() const {
    int said = 0;
    const std::string& text = driver_->DrawnText();
    for (auto at = text.find(kWaiting); at != std::string::npos; at = text.find(kWaiting, at + 1)) {
      ++said;
    }
    return said;
  }

  bool FramesUntil(const std::function<bool()>& done, int max_frames = 3000) {
    return driver_->FramesUntil(done, max_frames);
  }
  // Frames until a call waits on the held folder, however fast the frames come; false when none
  // came within `within`.
  bool FramesUntilHeld(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return testing::WaitFor(
        [&] {
          driver_->Frame();
          return folder_->HeldNow() > 0;
        },
        within);
  }
  // A click on the item whose whole label, ids included, is `label`.
  void ClickExact(const std::string& label) {
    const testing::ItemLog::Item* item = driver_->Items().FindExact(label);
    ASSERT_NE(item, nullptr) << "no " << label << " drawn\n" << driver_->DrawnText();
    testing::ClickAt(gui_.Window(), item->rect.GetCenter(), [this] { driver_->Frame(); });
  }

  SequencerWindow* sequencer_ = nullptr;
  EditDocument second_edits_;
  std::string second_edits_file_;
};

TEST_P(GuiAppHeldPlaybackTest, TheTakeShownPlaysOnWhileTheChosenOneWaitsForItsFolder) {
  const HeldOpenRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(PlayT001());

  // T002's edits folder stops answering, and T002 is chosen.
  folder_->HoldCalls({"project/takes/T002/edits", {}}, kGiveUp);
  watch_->Restart();
  ASSERT_NO_FATAL_FAILURE(Click("T002"));
  const std::string open_job = "the open of the take " + Take("T002").string();
  // The wait is said kOpenWait after the open's last answered call, which on a busy machine may
  // come before the open's thread has reached the held folder: the hold is awaited on its own.
  EXPECT_TRUE(FramesUntilHeld()) << "the open never reached the held folder";
  ASSERT_TRUE(FramesUntil([&] { return WaitingSaid() > 0; })) << driver_->DrawnText();
  EXPECT_TRUE(AsideWork::Instance().IsRunning(open_job));
  // Said in the Sequencer and in the Library. Each reads the player's state on its own, so the
  // frame in which the state turned may say it once only.
  EXPECT_TRUE(FramesUntil([&] { return WaitingSaid() == 2; })) << driver_->DrawnText();
  // T001 plays on, and the Sequencer still edits it.
  const std::uint64_t frame = Player().State()->frame;
  EXPECT_TRUE(FramesUntil([&] {
    const auto state = Player().State();
    return Shown(Take("T001")) && state->playing && state->frame != frame;
  })) << "the take shown stopped while the chosen one waits";
  // The Sequencer's pause and play still reach the player.
  ASSERT_NO_FATAL_FAILURE(ClickExact(std::string(kIconPause.utf8) + "##play"));
  EXPECT_TRUE(FramesUntil([&] { return !Player().State()->playing; }));
  ASSERT_NO_FATAL_FAILURE(ClickExact(std::string(kIconPlay.utf8) + "##play"));
  EXPECT_TRUE(FramesUntil([&] { return Player().State()->playing; }));
  EXPECT_TRUE(Shown(Take("T001")));
  watch_->ExpectTheWindowNeverWaited();

  if (row.choose_shown_again) {
    // Choosing T001 again ends the wait: T001 stays, and T002 never opens.
    ASSERT_NO_FATAL_FAILURE(Click("T001"));
    EXPECT_TRUE(FramesUntil([&] {
      return WaitingSaid() == 0 && Player().State()->opening.empty() && Shown(Take("T001"));
    })) << driver_->DrawnText();
    folder_->Release();
    EXPECT_TRUE(FramesUntil([&] { return !AsideWork::Instance().IsRunning(open_job); }));
    Frames(10);
    EXPECT_TRUE(Shown(Take("T001")));
    EXPECT_EQ(WaitingSaid(), 0);
    EXPECT_EQ(testing::ReadFile(TakeEdits::FilePath(Backed() / "takes" / "T002")),
              second_edits_file_);
    return;
  }

  // The folder answers: T002 opens with its own edits, and nothing waits any more.
  folder_->Release();
  ASSERT_TRUE(FramesUntil([&] { return Shown(Take("T002")) && WaitingSaid() == 0; }))
      << driver_->DrawnText();
  const EditDocument& shown = sequencer_->Actors()[0].history.Document();
  ASSERT_EQ(shown.tracks.size(), second_edits_.tracks.size());
  for (std::size_t t = 0; t < shown.tracks.size(); ++t) {
    ASSERT_EQ(shown.tracks[t].sections.size(), second_edits_.tracks[t].sections.size());
    for (const EditSection& section : shown.tracks[t].sections) {
      EXPECT_EQ(SectionShape(section), "open");
    }
  }
  EXPECT_EQ(testing::ReadFile(TakeEdits::FilePath(Backed() / "takes" / "T002")),
            second_edits_file_);
}

const HeldOpenRow kRows[] = {
    {"TheChosenTakeOpensWithItsEditsOnceItsFolderAnswers"},
    {"ChoosingTheTakeShownAgainEndsTheWait", true},
};

INSTANTIATE_TEST_SUITE_P(Rows,
                         GuiAppHeldPlaybackTest,
                         ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HeldOpenRow>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace quorvel
