// The Library road on the real controllers and jobs, in a windowless frame loop bounded by
// frames and time: a studio take of about 150 frames (one actor standing two seconds, then
// walking) in a temporary project whose built-in characters have synthetic rigs. The take is
// found behind a search, processed, retargeted onto Quorl and played, exported as FBX, and its
// results deleted again.
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "offline/ExportJob.h"
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/TaskQueue.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "support/FbxTestSupport.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticRig.h"
#include "support/TaskProgress.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/postprocess/ExportChecks.h"
#include "ui/postprocess/LibraryWindow.h"
#include "ui/postprocess/StudioTakeProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef QUORVEL_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

std::string Person(const char* name) { return std::string(kIconPerson.utf8) + " " + name; }

class LibraryRoadTest : public ::testing::Test {
 protected:
  LibraryRoadTest() {
    testing::WriteStudioTakeProject(builtin_, dir_ / "project");
    // A character whose rig cannot be used: it never has a result.
    fs::create_directories(dir_ / "project" / "rigs");
    testing::WriteFile(dir_ / "project" / "rigs" / "Broken.fbx", "not an FBX file");
    project_ = testing::MakeProjectController(dir_ / "project", builtin_.path());
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
    post_process_ = std::make_unique<PostProcessController>(*project_, *tasks_);
    window_ = std::make_unique<LibraryWindow>(project_.get(), post_process_.get(), tasks_.get());
    project_->Start();
    post_process_->Start();
  }
  void SetUp() override { QUORVEL_NEED_EXPORT_READERS(); }
  ~LibraryRoadTest() override {
    window_.reset();
    post_process_.reset();
    tasks_.reset();
    project_.reset();
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      testing::PinWindow(*window_, ImVec2(0.0f, 0.0f), ImVec2(1000.0f, 780.0f));
      window_->Render(frame_);
    };
  }
  // Frames until `done` holds; false once neither the queue's tasks nor the player have moved
  // for a long while, however long the processing has taken. A playing player moves by itself,
  // whether or not `done` ever comes: a wait that starts while it plays also fails, with the
  // waiting line, once it has taken minutes.
  bool Until(const std::function<bool()>& done,
             std::source_location at = std::source_location::current()) {
    const bool playing = Player()->playing;
    return ui_.FramesWhileMoving(
        Drawer(),
        done,
        [this] {
          const auto player = Player();
          return testing::TaskProgress(*tasks_->State()) + std::to_string(player->open) + " " +
                 player->character + " " + std::to_string(player->playing) + " " +
                 std::to_string(player->frame) + " " + player->message;
        },
        testing::WaitBounds{
            .event = testing::ConditionAt(at),
            .within = playing ? testing::kEventWithin : std::chrono::milliseconds(0)});
  }
  std::shared_ptr<const PostProcessState> Player() const { return post_process_->State(); }
  fs::path Take() const { return project_->ProjectPath() / "takes" / "T001"; }
  // T001 as the project lists it, kept with the listing it is part of: the project thread's
  // rescan publishes a new listing about once a second, and the one read here may go meanwhile.
  std::shared_ptr<const TakeInfo> Listed() const {
    const auto takes = project_->takes();
    for (const TakeInfo& take : *takes) {
      if (take.name == "T001") return std::shared_ptr<const TakeInfo>(takes, &take);
    }
    return nullptr;
  }
  bool Drawn(const std::string& text) const {
    return ui_.DrawnText().find(text) != std::string::npos;
  }
  // Picks the row labelled `label`, then waits longer than a double-click.
  void Pick(const std::string& label) {
    const std::vector<testing::UiItem> items = ui_.FindItems(label);
    ASSERT_FALSE(items.empty()) << label;
    const ImRect& rect = items.front().rect;
    ui_.ClickAt(ImVec2(rect.Min.x + rect.GetWidth() / 4.0f, rect.GetCenter().y), Drawer());
    ui_.Frames(30, Drawer());
  }
  bool QueueIdle() const { return !tasks_->State()->HasPendingTasks(); }

  testing::TempDir builtin_;
  testing::TempDir dir_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<TaskQueue> tasks_;
  std::unique_ptr<PostProcessController> post_process_;
  std::unique_ptr<LibraryWindow> window_;
  UiFrame frame_ = MakeUiFrame(nullptr);
  UiHarness ui_;
};

TEST_F(LibraryRoadTest, ProcessRetargetPlayExportAndDelete) {
  // 1: found behind a search text; nothing opens.
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Type("##search", "zzz", Drawer()));
  ASSERT_TRUE(Until([&] { return Listed() != nullptr; }));
  ui_.Frames(2, Drawer());
  EXPECT_EQ(ui_.FindItem("T001"), nullptr);
  window_->SelectTake(*Listed());
  ui_.Frames(3, Drawer());
  ASSERT_NE(ui_.FindItem("T001"), nullptr);
  EXPECT_TRUE(window_->IsRowSelected(RowId("T001")));
  EXPECT_FALSE(Player()->open);

  // 2: processing, then the take opens paused on its own character.
  ASSERT_TRUE(ui_.Click(IconWord(kIconGears, "Process"), Drawer()));
  ui_.Frame(Drawer());
  EXPECT_TRUE(Drawn("Processing - ")) << ui_.DrawnText();
  EXPECT_TRUE(Until([&] { return Drawn("%") && Drawn("Processing - "); }))
      << "a stage with percent";
  ASSERT_TRUE(Until([&] { return QueueIdle(); }));
  ASSERT_EQ(tasks_->State()->entries.front().status, TaskEntry::Status::Done)
      << tasks_->State()->entries.front().message;
  ASSERT_TRUE(Until([&] { return Player()->open; })) << Player()->message;
  EXPECT_EQ(Player()->kind, 2);
  EXPECT_EQ(fs::path(Player()->path), Take());
  EXPECT_EQ(Player()->character, "default");
  EXPECT_FALSE(Player()->playing);

  // 3: retarget onto Quorl queues a retarget only; a double-click plays it.
  const std::shared_ptr<const TakeInfo> listed = Listed();
  ASSERT_NE(listed, nullptr);
  LibraryRow take_row;
  take_row.take = listed.get();
  take_row.actor = &take_row.take->actors.front();
  window_->SetExpanded(take_row, true);
  ASSERT_TRUE(Until([&] { return ui_.FindItem(Person("Quorl")) != nullptr; }));
  Pick(Person("Quorl"));
  const std::size_t entries = tasks_->State()->entries.size();
  ASSERT_TRUE(ui_.Click(IconWord(kIconPeopleArrows, "Retarget"), Drawer()));
  ASSERT_EQ(tasks_->State()->entries.size(), entries + 1);
  EXPECT_EQ(tasks_->State()->entries.front().task.kind, TakeTask::Kind::Retarget);
  ASSERT_TRUE(Until([&] { return QueueIdle(); }));
  ASSERT_EQ(tasks_->State()->entries.front().status, TaskEntry::Status::Done)
      << tasks_->State()->entries.front().message;
  ASSERT_TRUE(Until([&] {
    const std::shared_ptr<const TakeInfo> take = Listed();
    return take != nullptr && take->actors[0].result_characters.size() == 2;
  }));
  ui_.Frames(2, Drawer());
  const std::vector<testing::UiItem> quorl = ui_.FindItems(Person("Quorl"));
  ASSERT_FALSE(quorl.empty());
  const ImVec2 at(quorl.front().rect.Min.x + quorl.front().rect.GetWidth() / 4.0f,
                  quorl.front().rect.GetCenter().y);
  ui_.ClickAt(at, Drawer());
  ui_.ClickAt(at, Drawer());
  ASSERT_TRUE(Until([&] { return Player()->character == "quorl" && Player()->playing; }))
      << Player()->message;

  // 4: the FBX export of the take's own character.
  Pick(Person("Quor"));
  ASSERT_TRUE(ui_.Click(IconWord(kIconFileArrowDown, "Export FBX"), Drawer()));
  ASSERT_TRUE(Until([&] { return Drawn("Exported T001_default.fbx"); })) << ui_.DrawnText();
  const fs::path written = project_->ProjectPath() / "exports" / "T001_default.fbx";
  ASSERT_TRUE(fs::exists(written));
  const std::optional<CharacterPerformance> animation =
      ReadTakeCharacterAnimation(Take(), "default");
  ASSERT_TRUE(animation.has_value());
  const ImportedFbxScene scene(written.string());
  const std::int64_t frames = ExportFrameCount(animation->ts_ms.front(), animation->ts_ms.back());
  EXPECT_EQ(scene.frame_count, frames - 1);
#ifdef QUORVEL_HAVE_ASSIMP
  // An independent reader finds every bone of the rig keyed at every exported frame.
  {
    const Skeleton rig = testing::SyntheticRig().Build();
    Assimp::Importer importer;
    const aiScene* read = importer.ReadFile(written.string(), 0);
    ASSERT_NE(read, nullptr) << importer.GetErrorString();
    ASSERT_EQ(read->mNumAnimations, 1u);
    const aiAnimation* clip = read->mAnimations[0];
    EXPECT_EQ(clip->mNumChannels, rig.JointCount());
    for (unsigned c = 0; c < clip->mNumChannels; ++c) {
      const aiNodeAnim* channel = clip->mChannels[c];
      EXPECT_TRUE(rig.HasJoint(channel->mNodeName.C_Str())) << channel->mNodeName.C_Str();
      EXPECT_EQ(channel->mNumRotationKeys, static_cast<unsigned>(frames))
          << channel->mNodeName.C_Str();
    }
  }
#endif

  // Blender's importer, at three frames, puts the hips, a hand and a foot where the rig's own
  // functions pose the resampled animation.
  {
    const LoadedRig rig = LoadCharacterRig((builtin_ / "Quor.fbx").string());
    const std::int64_t middle = frames / 2;
    const std::vector<std::int64_t> checked = {0, middle, frames - 1};
    const std::optional<nlohmann::json> heads =
        testing::BlenderPosedHeads(written, dir_ / "report.json", checked);
    ASSERT_TRUE(heads.has_value());
    int compared = 0;
    for (const std::int64_t g : checked) {
      SkeletonPose expected = testing::ExpectedExportPose(*animation, rig, g);
      const nlohmann::json& at = heads->at(std::to_string(g));
      for (std::size_t j = 0; j < rig.mapping->rig.JointCount(); ++j) {
        const std::string& name = rig.mapping->rig.JointAt(j).name;
        const bool wanted =
            name.ends_with("Hips") || name.ends_with("LeftHand") || name.ends_with("RightFoot");
        if (!wanted) continue;
        ++compared;
        EXPECT_LT(
            (testing::HeadOf(at.at(name)) - expected.GlobalPosition(static_cast<std::int32_t>(j)))
                .norm(),
            1e-3)
            << name << " at export frame " << g;
      }
    }
    EXPECT_EQ(compared, 9) << "the hips, a hand and a foot at three frames";
  }

  // 4b: the row of the character whose rig cannot be used has no result: its menu offers no
  // export, and the export of the actor's own character is not written over.
  {
    const std::string kept = "the export as it was";
    testing::WriteFile(written, kept);
    const std::vector<testing::UiItem> broken = ui_.FindItems(Person("Broken"));
    ASSERT_FALSE(broken.empty()) << ui_.DrawnText();
    const ImRect& rect = broken.front().rect;
    ui_.ClickAt(ImVec2(rect.Min.x + rect.GetWidth() / 4.0f, rect.GetCenter().y), Drawer(), 1);
    ui_.Frames(2, Drawer());
    EXPECT_TRUE(window_->IsRowSelected(RowId("T001#character:Broken")));
    const std::string export_fbx = IconWord(kIconFileArrowDown, "Export FBX");
    const std::vector<testing::UiItem> exports = ui_.FindItems(export_fbx);
    ASSERT_FALSE(exports.empty()) << ui_.DrawnText();
    for (const testing::UiItem& item : exports) EXPECT_TRUE(item.Disabled());
    const std::size_t queued = tasks_->State()->entries.size();
    ASSERT_TRUE(ui_.Click(export_fbx, Drawer()));
    ui_.Frames(30, Drawer());
    ASSERT_TRUE(Until([&] { return QueueIdle(); }));
    EXPECT_EQ(tasks_->State()->entries.size(), queued);
    EXPECT_TRUE(testing::ReadFile(written) == kept) << "the export was written over";
    ui_.PressKey(ImGuiKey_Escape, Drawer());
  }

  // 5: with the take row selected again (its own character shown), the result of the retarget
  // task is opened from outside, as the task list's Open does: it plays, its row becomes the
  // selection, and later frames open nothing else.
  Pick("T001");
  ASSERT_TRUE(Until([&] { return Player()->open && Player()->character == "default"; }));
  TakeTask retarget;
  const auto state = tasks_->State();  // held for the loop
  for (const TaskEntry& entry : state->entries) {
    if (entry.task.kind == TakeTask::Kind::Retarget) retarget = entry.task;
  }
  ASSERT_EQ(retarget.character, "quorl");
  PostProcessRequest request;
  request.results_dir = Take().string();
  request.rig = retarget.rig;
  request.character = retarget.character;
  post_process_->Post(PostProcessCloseCommand{});
  post_process_->Post(request);
  window_->ShowTaskResult(retarget);
  ASSERT_TRUE(Until([&] { return Player()->character == "quorl" && Player()->playing; }));
  ui_.Frames(30, Drawer());
  EXPECT_TRUE(window_->IsRowSelected(RowId("T001#character:quorl")));
  EXPECT_EQ(window_->SelectionSize(), 1);
  EXPECT_EQ(Player()->character, "quorl");
  EXPECT_TRUE(Player()->playing) << "not opened again paused";

  // 6: deleting Quorl closes the player first; deleting the take's results keeps the recording.
  Pick(Person("Quorl"));
  ASSERT_TRUE(Until([&] { return Player()->open && Player()->character == "quorl"; }));
  ASSERT_TRUE(ui_.Click(kIconTrashCan.utf8, Drawer()));
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click("Delete", Drawer()));
  ASSERT_TRUE(Until([&] { return !Player()->open; }));
  ASSERT_TRUE(Until([&] {
    const std::shared_ptr<const TakeInfo> take = Listed();
    return take != nullptr && take->actors[0].result_characters.size() == 1;
  }));
  window_->SelectTake(*Listed());
  ui_.Frames(30, Drawer());
  ASSERT_TRUE(ui_.Click(kIconTrashCan.utf8, Drawer()));
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click("Delete", Drawer()));
  ASSERT_TRUE(Until([&] {
    const std::shared_ptr<const TakeInfo> take = Listed();
    return take != nullptr && take->actors[0].result_characters.empty() &&
           !take->actors[0].has_performance;
  }));
  EXPECT_FALSE(fs::exists(Take() / "offline"));
  EXPECT_TRUE(fs::exists(Take() / "take.json"));
  EXPECT_TRUE(fs::exists(Take() / "keypoints2d"));
}

}  // namespace
}  // namespace quorvel
