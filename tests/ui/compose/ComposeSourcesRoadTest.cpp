// The composition workspace's road on real threads: a clip imported through Sources (the file
// dialog stood in for) and retargeted onto the character by the real retarget job, a new
// composition with a camera and both the take's actor and the clip as characters, the view
// through the camera against its video frame, and one second of operated play whose pan keys
// reach the composition file. Meant to run under ThreadSanitizer as well.
#include "app/toolkit/Icons.h"
#include "compose/document/CompositionFile.h"
#include "offline/OfflineJobs.h"
#include "offline/TaskQueue.h"
#include "support/ComposeProject.h"
#include "support/StandInZenity.h"
#include "support/TaskProgress.h"
#include "ui/compose/ComposeOutlinerWindow.h"
#include "ui/compose/ComposeSourcesWindow.h"
#include "ui/compose/ComposeViewTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {
namespace {

using testing::RgbImage;

// The Scene window's view: narrower than the 16:9 frame, which fills its width.
constexpr ImVec2 kRegion(480.0f, 300.0f);
// The left edge of the Sources window, right of the Scene window and the Outliner.
constexpr float kSourcesX = 890.0f;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ComposeSourcesRoadTest : public testing::ComposeViewTest {
 protected:
  void SetUp() override {
    ComposeViewTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    take_ = testing::WriteComposeProject(dir_.path());
    StartProject(take_.project);
    // Room for the three windows and Sources' lists beside them.
    ImGui::GetIO().DisplaySize = ImVec2(1700.0f, 900.0f);
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
    outliner_ = std::make_unique<ComposeOutlinerWindow>(session_);
    sources_ = std::make_unique<ComposeSourcesWindow>(session_, tasks_.get());
    // The project's character is the take's: Sources chooses it to begin with.
    project_->Post(ProjectSelectCharacterCommand{testing::PlaybackTake::kCharacter});
    ASSERT_TRUE(Run([&] {
      const auto characters = project_->characters();
      return characters && project_->takes() &&
             characters->selected_id == testing::PlaybackTake::kCharacter;
    }));
  }
  void TearDown() override {
    sources_.reset();
    outliner_.reset();
    if (tasks_) tasks_->Stop();
    ComposeViewTest::TearDown();
  }

  // One frame of the workspace: the Scene window, the Outliner and Sources side by side.
  void DrawAll() {
    Draw(kRegion);
    ImGui::SetNextWindowPos(ImVec2(520, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(360, 420), ImGuiCond_Always);
    outliner_->Render(MakeUiFrame(nullptr));
    ImGui::SetNextWindowPos(ImVec2(kSourcesX, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(420, 700), ImGuiCond_Always);
    sources_->Render(MakeUiFrame(nullptr));
  }
  std::function<void()> Drawer() {
    return [this] { DrawAll(); };
  }
  // Frames until `done` holds; false once the retargets have not moved for a long while,
  // however long they have taken.
  bool Run(const std::function<bool()>& done) {
    return ui_->FramesWhileMoving(
        Drawer(), done, [this] { return testing::TaskProgress(*tasks_->State()); });
  }
  const testing::UiItem* Item(const std::string& label) {
    const testing::UiItem* item = ui_->FindItem(label);
    EXPECT_NE(item, nullptr) << label;
    return item;
  }

  testing::PlaybackTake take_;
  std::unique_ptr<TaskQueue> tasks_;
  std::unique_ptr<ComposeOutlinerWindow> outliner_;
  std::unique_ptr<ComposeSourcesWindow> sources_;
};

TEST_F(ComposeSourcesRoadTest, ImportRetargetComposeLookThroughAndOperate) {
  // A composition to work in, from the Outliner's new button.
  ui_->Frames(2, Drawer());
  ASSERT_TRUE(ui_->Click(kIconCirclePlus.utf8, Drawer()));
  ASSERT_TRUE(Run([&] { return session_->document() != nullptr; }));
  const std::string composition = session_->document()->id;
  ui_->Frame(Drawer());
  EXPECT_EQ(sources_->chosen_character(), testing::PlaybackTake::kCharacter);

  // 1. The clip imported and retargeted onto the character.
  testing::StandInFolderPicker picker;
  picker.Answer((std::filesystem::path(QUORVEL_TEST_DATA_DIR) / "fbx" / "clip_30fps.fbx").string());
  ui_->Frames(2, Drawer());
  ASSERT_TRUE(ui_->Click(std::string(kIconFileImport.utf8) + "  Import FBX...", Drawer()));
  ASSERT_TRUE(Run([&] { return ui_->FindItem(kIconPeopleArrows.utf8) != nullptr; }))
      << ui_->DrawnText();
  EXPECT_NE(ui_->DrawnText().find("clip_30fps"), std::string::npos);
  // The take's actor is on the character already; the clip is not yet.
  const std::size_t checks_before = Count(ui_->DrawnText(), kIconCheck.utf8);
  ASSERT_TRUE(ui_->Click(kIconPeopleArrows.utf8, Drawer()));
  // The pointer stays on the clip's state column: the clock shows the percentage.
  bool clock = false;
  bool percentage = false;
  ASSERT_TRUE(Run([&] {
    const std::string text = ui_->DrawnText();
    clock = clock || text.find(kIconClock.utf8) != std::string::npos;
    percentage = percentage || text.find("Retargeting onto this character: ") != std::string::npos;
    return Count(text, kIconCheck.utf8) == checks_before + 1 &&
           text.find(kIconClock.utf8) == std::string::npos;
  })) << ui_->DrawnText();
  EXPECT_TRUE(clock);
  EXPECT_TRUE(percentage);

  // 2. A camera, the take's actor and the clip as characters.
  const std::string add = std::string(kIconCirclePlus.utf8) + "  Add";
  ASSERT_TRUE(ui_->Click(add, Drawer()));
  ASSERT_TRUE(ui_->Click(std::string(kIconVideo.utf8) + "  Camera", Drawer()));
  ASSERT_TRUE(session_->PrimaryEntity() && session_->PrimaryEntity()->camera);
  const Entity camera = *session_->PrimaryEntity();
  ui_->Frames(2, Drawer());
  // Sources' add buttons: the take's actor first, then the clip.
  for (int row : {0, 1}) {
    const auto adds = ui_->FindItems(kIconCirclePlus.utf8);
    // The Outliner's new composition button comes first.
    ASSERT_EQ(adds.size(), 3u);
    ui_->ClickAt(adds[adds.size() - 2 + row].rect.GetCenter(), Drawer());
    ui_->Frame(Drawer());
  }
  std::size_t characters = 0;
  for (const Entity& entity : session_->document()->entities) {
    if (!entity.character || !entity.animation || entity.animation->empty()) continue;
    ++characters;
  }
  EXPECT_EQ(characters, 2u);

  // 3. Through the camera, the view is the video frame.
  session_->LookThrough(camera.id);
  ASSERT_TRUE(Run([&] {
    const auto state = controller_->State();
    return state && state->document == session_->document() && state->pose;
  }));
  const RgbImage view = View(kRegion);
  const testing::PixelRect rect =
      testing::FrameInView(view.width, view.height, session_->document()->aspect);
  const RgbImage video = VideoFrame(camera.id, session_->Playhead(), rect.width, rect.height);
  EXPECT_GE(testing::ShareAlike(testing::Crop(view, rect), video, 3), 0.995);

  // 4. One second of operated play, dragged to the right; stopped by the operate button.
  ui_->Frames(2, Drawer());
  ASSERT_TRUE(ui_->Click(kIconOperate.utf8, Drawer()));
  ASSERT_TRUE(viewpoint_->operate());
  const ImVec2 centre(testing::kSceneWindowPos.x + 240.0f, testing::kSceneWindowPos.y + 200.0f);
  ui_->PressAt(centre, Drawer());
  float x = centre.x;
  ASSERT_TRUE(Run([&] {
    x += 1.0f;
    ImGui::GetIO().AddMousePosEvent(x, centre.y);
    return session_->Playhead() >= 1.0;
  }));
  ui_->Release(Drawer());
  ASSERT_TRUE(ui_->Click(kIconOperate.utf8, Drawer()));
  EXPECT_FALSE(viewpoint_->operate());

  const auto file = take_.project / "compositions" / (composition + ".json");
  std::optional<CompositionDocument> saved;
  ASSERT_TRUE(Run([&] {
    try {
      saved = LoadComposition(file);
      const Entity* operated = saved->FindEntity(camera.id);
      return operated != nullptr && !operated->keys.pan_deg.empty();
    } catch (const std::exception&) {
      return false;
    }
  }));
  const Entity& operated = *saved->FindEntity(camera.id);
  EXPECT_GE(operated.keys.pan_deg.size(), 2u);
  // Dragged right: the pan grew.
  EXPECT_GT(operated.keys.pan_deg.back().v, operated.keys.pan_deg.front().v);
  EXPECT_GT(operated.keys.pan_deg.back().t, 0.5);
}

}  // namespace
}  // namespace quorvel
