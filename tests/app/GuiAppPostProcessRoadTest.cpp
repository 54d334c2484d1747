// The post-process road through the GUI application's own window, frame loop and default
// layouts, over the real controllers and offline jobs: a temporary project whose built-in
// characters have synthetic rigs, with one studio take of about 150 frames (one actor standing
// two seconds, then walking). The take goes from the Session to the Library, is processed and
// opens in the Sequencer; a hand-shape section is added, dragged, undone and redone on the
// canvas, the used range is set with the keyboard, and the FBX export is read back by assimp
// and Blender. The Sequencer with its section is written to the build tree's test output for a
// person to look at.
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "offline/ExportJob.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "support/FbxTestSupport.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "support/TaskProgress.h"
#include "support/TempDir.h"
#include "support/WriteFault.h"
#include "takes/BakedEdits.h"
#include "takes/FrameTimes.h"
#include "takes/HandShapeApplier.h"
#include "takes/TakeEdits.h"
#include "ui/postprocess/ExportChecks.h"
#include "ui/postprocess/SequencerWindow.h"
#include "ui/postprocess/StudioTakeProject.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#ifdef QUORVEL_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ItemLog;
using testing::RgbImage;

constexpr const char* kSequencerWindow = "###post_process.timeline";

// A section's frames and shape as the test compares them.
struct SectionSpan {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string shape;
  bool operator==(const SectionSpan&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SectionSpan& s) {
  return os << s.start << "-" << s.end << " " << s.shape;
}

// The sections of the right hand's track of `document`.
std::vector<SectionSpan> RightHandSections(const EditDocument& document) {
  std::vector<SectionSpan> spans;
  for (const EditTrack& track : document.tracks) {
    if (track.target != "right") continue;
    for (const EditSection& section : track.sections) {
      spans.push_back({section.start, section.end, SectionShape(section)});
    }
  }
  return spans;
}

// A file's identity and last write: a replacing write changes it.
std::pair<ino_t, std::int64_t> FileStamp(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {0, 0};
  return {info.st_ino,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Whether `name` is a joint of a right hand's fingers ("RightHandIndex2", not "RightHand").
bool RightFinger(const std::string& name) {
  const std::size_t at = name.find("RightHand");
  return at != std::string::npos && name.size() > at + 9;
}

class GuiAppPostProcessRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    QUORVEL_NEED_EXPORT_READERS();
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
    testing::WriteStudioTakeProject(builtin_, dir_ / "project");
    controllers_ = std::make_unique<testing::AppControllers>(dir_ / "project", builtin_.path());
    controllers_->project->Start();
    ASSERT_TRUE(controllers_->Open(gui_));
    open_ = true;
    // Only this test's pointer, buttons and keys reach ImGui.
    ImGui_ImplGlfw_RestoreCallbacks(gui_.Window());
    app_ = std::make_unique<testing::GuiAppDriver>(gui_);
  }

  void TearDown() override {
    app_.reset();
    // The modes stop their controllers; then the controllers go in the application's order.
    if (open_) gui_.Shutdown();
    controllers_.reset();
  }

  SequencerWindow* Sequencer() const {
    for (const auto& window : gui_.post_process_workspace()->windows) {
      if (auto* sequencer = dynamic_cast<SequencerWindow*>(window.get())) return sequencer;
    }
    return nullptr;
  }
  std::shared_ptr<const PostProcessState> Player() const {
    return controllers_->post_process->State();
  }
  std::uint64_t PlayerFrame() const {
    const auto state = Player();
    return state ? state->frame : 0;
  }
  bool QueueIdle() const { return !controllers_->tasks->State()->HasPendingTasks(); }
  testing::ProgressValue TaskProgress() const {
    return testing::TaskProgress(*controllers_->tasks->State());
  }
  fs::path Take() const { return controllers_->project->ProjectPath() / "takes" / "T001"; }

  // The playhead sent to `frame` through the Sequencer's frame field, and reached.
  bool SeekTo(std::int64_t frame) {
    const ItemLog::Item* field = app_->Items().FindExact("##frame");
    if (field == nullptr) return false;
    app_->Press(field->rect.GetCenter());
    app_->Release();
    app_->PressKey(ImGuiKey_A, ImGuiMod_Ctrl);
    ImGui::GetIO().AddInputCharactersUTF8(std::to_string(frame).c_str());
    app_->Frame();
    app_->PressKey(ImGuiKey_Enter);
    return app_->FramesUntil([&] { return PlayerFrame() == static_cast<std::uint64_t>(frame); },
                             600);
  }

  // The pixel of the canvas at the middle of timeline frame `frame`, `fraction` of the way down
  // track row `track`: the ruler, the used-range row and the actor's header are one frame high
  // each, a track row round(1.4) frame heights.
  ImVec2 TrackPoint(double frame, int track, float fraction) const {
    const ItemLog::Item* canvas = app_->Items().FindExact("##canvas");
    if (canvas == nullptr) return ImVec2(-1.0f, -1.0f);
    const float h = ImGui::GetFrameHeight();
    const float row = std::round(1.4f * h);
    return ImVec2(std::floor(static_cast<float>(Sequencer()->View().ToPixel(frame + 0.5))),
                  canvas->rect.Min.y + 3.0f * h + (static_cast<float>(track) + fraction) * row);
  }

  // The largest rotation change of the player's right-hand fingers since `before`.
  double RightHandChange(const std::vector<Eigen::Quaterniond>& before) const {
    const std::vector<Eigen::Quaterniond> now = RightHandRotations();
    if (now.size() != before.size()) return -1.0;
    double change = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      change = std::max(change, now[i].angularDistance(before[i]));
    }
    return change;
  }
  // The local rotations of the player's right-hand finger joints; empty when nothing is shown.
  std::vector<Eigen::Quaterniond> RightHandRotations() const {
    const std::shared_ptr<const FrameSnapshot> snapshot = controllers_->post_process->Snapshot();
    if (!snapshot || !snapshot->actors || snapshot->actors->empty()) return {};
    const SkeletonPose& pose = snapshot->actors->front().pose;
    if (pose.JointCount() == 0) return {};
    const HandShapeApplier hands(pose.skeleton());
    std::vector<Eigen::Quaterniond> rotations;
    for (const int joint : hands.Hand(1).joints) rotations.push_back(pose.LocalRotation(joint));
    return rotations;
  }

  testing::TempDir builtin_;
  testing::TempDir dir_;
  std::unique_ptr<testing::AppControllers> controllers_;
  GuiApp gui_;
  bool open_ = false;
  std::unique_ptr<testing::GuiAppDriver> app_;
};

TEST_F(GuiAppPostProcessRoadTest, ProcessEditAndExportATakeInTheApplicationsWindow) {
  // The Session lists T001 in the capture workspace; its Post Process button hands it to the
  // Library in the post-process workspace.
  ASSERT_TRUE(app_->FramesUntil([&] { return app_->Items().Find("Capture") != nullptr; }, 600));
  ASSERT_TRUE(app_->Click("Capture"));
  ASSERT_TRUE(app_->FramesUntil([&] {
    return gui_.active_workspace() == gui_.capture_workspace() &&
           gui_.mode_switch().target() == nullptr && app_->Items().Find("T001") != nullptr;
  })) << app_->DrawnText();
  ASSERT_TRUE(app_->Click("T001"));
  const std::string post_process = IconWord(kIconArrowUpRightFromSquare, "Post Process");
  ASSERT_TRUE(app_->FramesUntil([&] { return app_->Items().Find(post_process) != nullptr; }, 600))
      << app_->DrawnText();
  ASSERT_TRUE(app_->Click(post_process));
  ASSERT_TRUE(app_->FramesUntil([&] {
    return gui_.active_workspace() == gui_.post_process_workspace() &&
           gui_.mode_switch().target() == nullptr;
  })) << app_->DrawnText();
  const ImGuiWindow* shown = ImGui::FindWindowByName(kSequencerWindow);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->DockIsActive) << "the Sequencer floats instead of taking its place";
  SequencerWindow* sequencer = Sequencer();
  ASSERT_NE(sequencer, nullptr);

  // 1: Process in the Library; the take opens paused, and the Sequencer shows both hands.
  const std::string process = IconWord(kIconGears, "Process");
  ASSERT_TRUE(app_->FramesUntil([&] { return app_->Items().Find(process) != nullptr; }, 600))
      << app_->DrawnText();
  ASSERT_TRUE(app_->Click(process));
  ASSERT_TRUE(app_->FramesWhileMoving([&] { return QueueIdle(); }, [&] { return TaskProgress(); }));
  ASSERT_EQ(controllers_->tasks->State()->entries.front().status, TaskEntry::Status::Done)
      << controllers_->tasks->State()->entries.front().message;
  ASSERT_TRUE(app_->FramesUntil([&] {
    return controllers_->post_process->RunState() == PostProcessRunState::kOpen && Player()->open &&
           sequencer->Actors().size() == 1 && app_->Items().FindExact("##canvas") != nullptr;
  })) << Player()->message;
  // The toast of the finished processing goes, so that it hides nothing of the Sequencer.
  if (app_->Items().Find("Dismiss") != nullptr) {
    EXPECT_TRUE(app_->Click("Dismiss"));
  }
  EXPECT_EQ(fs::path(Player()->path), Take());
  EXPECT_EQ(Player()->character, "default");
  EXPECT_FALSE(Player()->playing);
  app_->Frame();
  EXPECT_TRUE(app_->Shows("Left hand")) << app_->DrawnText();
  EXPECT_TRUE(app_->Shows("Right hand")) << app_->DrawnText();

  const fs::path results = sequencer->Actors()[0].key;
  const fs::path edits_file = TakeEdits::FilePath(results);
  const std::optional<CharacterPerformance> animation =
      ReadTakeCharacterAnimation(results, "default");
  ASSERT_TRUE(animation.has_value());
  const FrameTimes clock(*animation);
  const auto saved = [&] { return RightHandSections(TakeEdits::Load(results, *animation)); };
  // The edits are written off the window's thread: the file holds `sections` a few frames later.
  const auto saved_as = [&](const std::vector<SectionSpan>& sections) {
    return app_->FramesUntil([&] { return saved() == sections; }, 600);
  };
  const auto used_end_saved = [&](std::int32_t end) {
    return app_->FramesUntil(
        [&] {
          const EditDocument document = TakeEdits::Load(results, *animation);
          return document.used_range.has_value() && document.used_range->end == end;
        },
        600);
  };
  int right_track = -1;
  const std::vector<EditTrack>& tracks = sequencer->Actors()[0].history.Document().tracks;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (tracks[t].target == "right") right_track = static_cast<int>(t);
  }
  ASSERT_GE(right_track, 0);
  ASSERT_GT(Player()->frame_count, 120u);

  // 2: at frame 50, a double-click on the right hand's track at frame 40 adds a fist from 40 to
  // 70, saved in milliseconds of the take's clock, and the player's right fingers change.
  ASSERT_TRUE(SeekTo(50));
  ASSERT_TRUE(app_->FramesUntil([&] { return !RightHandRotations().empty(); }, 600));
  app_->Frame();
  const std::vector<Eigen::Quaterniond> before = RightHandRotations();
  const ImVec2 at40 = TrackPoint(40.0, right_track, 0.7f);
  // However slowly the frames come, the two clicks make one double-click.
  ImGui::GetIO().MouseDoubleClickTime = 2.0f;
  app_->Press(at40);
  app_->Release();
  app_->Press(at40);
  app_->Release();
  ImGui::GetIO().MouseDoubleClickTime = 0.30f;
  EXPECT_EQ(RightHandSections(sequencer->Actors()[0].history.Document()),
            (std::vector<SectionSpan>{{40, 70, "fist"}}));
  ASSERT_TRUE(saved_as({{40, 70, "fist"}}));
  {
    std::ifstream in(edits_file);
    const nlohmann::json file = nlohmann::json::parse(in);
    bool found = false;
    for (const nlohmann::json& track : file.at("tracks")) {
      if (track.at("target") != "right") continue;
      ASSERT_EQ(track.at("sections").size(), 1u) << file.dump();
      EXPECT_EQ(track.at("sections")[0].at("start_ms").get<std::int64_t>(), clock.TimeAt(40));
      EXPECT_EQ(track.at("sections")[0].at("end_ms").get<std::int64_t>(), clock.TimeAt(70));
      found = true;
    }
    EXPECT_TRUE(found) << file.dump();
  }
  EXPECT_TRUE(app_->FramesUntil([&] { return RightHandChange(before) > 0.05; }, 600))
      << "the player's right hand did not take the fist at frame 50";
  EXPECT_EQ(PlayerFrame(), 50u);

  // 3: the section dragged 10 frames later: written once, on release, and one undo group.
  const std::size_t groups = sequencer->UndoGroups().size();
  const auto written_before = FileStamp(edits_file);
  int writes = 0;
  auto last_stamp = written_before;
  const auto count_writes = [&] {
    const auto stamp = FileStamp(edits_file);
    if (stamp != last_stamp) ++writes;
    last_stamp = stamp;
  };
  const ImVec2 grab = TrackPoint(55.0, right_track, 0.7f);
  const ImVec2 drop = TrackPoint(65.0, right_track, 0.7f);
  app_->Press(grab);
  count_writes();
  for (int step = 1; step <= 10; ++step) {
    const float t = static_cast<float>(step) / 10.0f;
    app_->MoveTo(ImVec2(grab.x + (drop.x - grab.x) * t, grab.y));
    count_writes();
    EXPECT_EQ(saved(), (std::vector<SectionSpan>{{40, 70, "fist"}})) << "written during the drag";
  }
  EXPECT_TRUE(sequencer->InGesture());
  app_->Release();
  ASSERT_TRUE(saved_as({{50, 80, "fist"}}));
  count_writes();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(sequencer->UndoGroups().size(), groups + 1);

  // Undo twice: the file goes back to 40-70, then holds no section; redo twice gives 50-80.
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl);
  EXPECT_TRUE(saved_as({{40, 70, "fist"}}));
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl);
  EXPECT_TRUE(saved_as({}));
  // With no section left the player's right hand at frame 50 is what it was before the click.
  EXPECT_TRUE(app_->FramesUntil([&] { return RightHandChange(before) < 1e-9; }, 600))
      << "the player kept the undone fist";
  EXPECT_EQ(PlayerFrame(), 50u);
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl | ImGuiMod_Shift);
  EXPECT_TRUE(saved_as({{40, 70, "fist"}}));
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl | ImGuiMod_Shift);
  ASSERT_TRUE(saved_as({{50, 80, "fist"}}));

  // 4: the used range set at the playhead, from 20 to 119.
  ASSERT_TRUE(SeekTo(20));
  app_->PressKey(ImGuiKey_LeftBracket, ImGuiMod_Shift);
  ASSERT_TRUE(SeekTo(119));
  app_->PressKey(ImGuiKey_RightBracket, ImGuiMod_Shift);
  ASSERT_TRUE(used_end_saved(120));
  const EditDocument edits = TakeEdits::Load(results, *animation);
  ASSERT_TRUE(edits.used_range.has_value());
  EXPECT_EQ(edits.used_range->start, 20);
  EXPECT_EQ(edits.used_range->end, 120);
  EXPECT_EQ(RightHandSections(edits), (std::vector<SectionSpan>{{50, 80, "fist"}}));

  // 4b: the edits file cannot be written (a folder stands where its new copy is prepared). An
  // undo stays unsaved, and Exit asks instead of losing it; once the file can be written again,
  // the Sequencer's retry saves it and nothing is left to ask about.
  testing::RefusedWrites refused(edits_file);
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl);
  ASSERT_TRUE(app_->FramesUntil([&] { return sequencer->UnsavedTake() == "T001"; }, 600));
  ASSERT_TRUE(app_->Click("Project"));
  ASSERT_TRUE(app_->Click("Exit"));
  app_->Frame();
  EXPECT_FALSE(gui_.ShouldClose());
  EXPECT_TRUE(app_->Shows("The Sequencer edits of T001 could not be saved; quitting loses them."))
      << app_->DrawnText();
  ASSERT_TRUE(app_->Click("Keep working"));
  EXPECT_FALSE(gui_.ShouldClose());
  refused.Lift();
  ASSERT_TRUE(app_->FramesUntil([&] { return sequencer->UnsavedTake().empty(); }, 600));
  app_->PressKey(ImGuiKey_Z, ImGuiMod_Ctrl | ImGuiMod_Shift);
  ASSERT_TRUE(used_end_saved(120));
  const EditDocument redone = TakeEdits::Load(results, *animation);
  ASSERT_TRUE(redone.used_range.has_value());
  EXPECT_EQ(redone.used_range->end, 120);

  // 5: the Sequencer with its section, kept for a person to look at.
  {
    const ImGuiWindow* window = ImGui::FindWindowByName(kSequencerWindow);
    ASSERT_NE(window, nullptr);
    // The pointer rests above the Sequencer, over the Scene, where it shows no tooltip.
    app_->MoveTo(ImVec2(window->Pos.x + window->Size.x / 2.0f, window->Pos.y - 100.0f));
    app_->Frame();
    RgbImage shot;
    app_->Frame(&shot);
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    const int x0 = std::clamp(static_cast<int>(window->Pos.x * scale.x), 0, shot.width);
    const int y0 = std::clamp(static_cast<int>(window->Pos.y * scale.y), 0, shot.height);
    const int x1 =
        std::clamp(static_cast<int>((window->Pos.x + window->Size.x) * scale.x), x0, shot.width);
    const int y1 =
        std::clamp(static_cast<int>((window->Pos.y + window->Size.y) * scale.y), y0, shot.height);
    RgbImage cut;
    cut.width = x1 - x0;
    cut.height = y1 - y0;
    for (int y = y0; y < y1; ++y) {
      const auto row = shot.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * shot.width + x0) * 3;
      cut.pixels.insert(cut.pixels.end(), row, row + static_cast<std::ptrdiff_t>(cut.width) * 3);
    }
    ASSERT_GT(cut.width, 0);
    ASSERT_GT(cut.height, 0);
    const fs::path file = testing::GoldenOutputDir() / "postprocess-road-sequencer.png";
    fs::create_directories(file.parent_path());
    testing::WritePng(file, cut);
    std::cout << "written " << file.string() << "\n";
  }

  // Export from the Library: the file holds the used frames, the fist in the right hand.
  const std::string export_fbx = IconWord(kIconFileArrowDown, "Export FBX");
  ASSERT_TRUE(app_->Click(export_fbx)) << app_->DrawnText();
  ASSERT_TRUE(app_->FramesWhileMoving([&] { return app_->Shows("Exported T001_default.fbx"); },
                                      [&] { return TaskProgress(); }))
      << app_->DrawnText();
  const fs::path written = controllers_->project->ProjectPath() / "exports" / "T001_default.fbx";
  ASSERT_TRUE(fs::exists(written));
  const std::int64_t frames = ExportFrameCount(clock.TimeAt(20), clock.TimeAt(119));
  const ImportedFbxScene scene(written.string());
  EXPECT_EQ(scene.frame_count, frames - 1);
#ifdef QUORVEL_HAVE_ASSIMP
  {
    Assimp::Importer importer;
    const aiScene* read = importer.ReadFile(written.string(), 0);
    ASSERT_NE(read, nullptr) << importer.GetErrorString();
    ASSERT_EQ(read->mNumAnimations, 1u);
    const aiAnimation* clip = read->mAnimations[0];
    ASSERT_GT(clip->mNumChannels, 0u);
    for (unsigned c = 0; c < clip->mNumChannels; ++c) {
      EXPECT_EQ(clip->mChannels[c]->mNumRotationKeys, static_cast<unsigned>(frames))
          << clip->mChannels[c]->mNodeName.C_Str();
    }
  }
#endif

  // Blender poses the right fingers, in the middle of the section, where the edited animation
  // puts them and away from where the unedited one does.
  const LoadedRig rig = LoadCharacterRig((builtin_ / "Quor.fbx").string());
  const CharacterPerformance edited =
      CropToEditRange(ApplyTakeEdits(*animation, edits, *rig.skeleton), edits);
  const CharacterPerformance unedited = CropToEditRange(*animation, edits);
  const std::int64_t g = 65 - 20;
  ASSERT_GE(edited.ts_ms.front() + g * 1000 / 30, clock.TimeAt(58));
  ASSERT_LE(edited.ts_ms.front() + g * 1000 / 30, clock.TimeAt(72));
  const std::optional<nlohmann::json> heads =
      testing::BlenderPosedHeads(written, dir_ / "report.json", {g});
  ASSERT_TRUE(heads.has_value());
  SkeletonPose with_edits = testing::ExpectedExportPose(edited, rig, g);
  SkeletonPose without_edits = testing::ExpectedExportPose(unedited, rig, g);
  const nlohmann::json& at = heads->at(std::to_string(g));
  int fingers = 0;
  double farthest_from_unedited = 0.0;
  for (std::size_t j = 0; j < rig.mapping->rig.JointCount(); ++j) {
    const std::string& name = rig.mapping->rig.JointAt(j).name;
    if (!RightFinger(name)) continue;
    ++fingers;
    const Eigen::Vector3d head = testing::HeadOf(at.at(name));
    const auto joint = static_cast<std::int32_t>(j);
    EXPECT_LT((head - with_edits.GlobalPosition(joint)).norm(), 1e-3) << name;
    farthest_from_unedited =
        std::max(farthest_from_unedited, (head - without_edits.GlobalPosition(joint)).norm());
  }
  EXPECT_EQ(fingers, 20) << "five fingers of four joints";
  EXPECT_GT(farthest_from_unedited, 0.01) << "the export holds the unedited right hand";
}

}  // namespace
}  // namespace quorvel
