// The Timeline with the Sources window on real threads: the project controller and the
// composition controller (started by the composition mode) over a project holding a processed
// take of "hero". A take row is dragged onto the canvas, the clip it makes plays in the
// controller's posed scene, and the clips, a camera, its cut and its keys are edited by pointer
// gestures, each one undo step that reaches the composition file. Meant to run under
// ThreadSanitizer as well.
#include "app/CompositionMode.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "offline/OfflineJobs.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/compose/ComposeSourcesWindow.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/TimelineCanvasFrame.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

// 30 fps over 0 to 4 s, with nothing in it.
constexpr const char* kComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Road",
  "fps": 30.0,
  "range": [0.0, 4.0],
  "next_id": 1,
  "entities": []
})";

constexpr ImVec2 kSourcesAt{0.0f, 0.0f};
constexpr ImVec2 kSourcesSize{400.0f, 600.0f};
constexpr ImVec2 kTimelineAt{400.0f, 0.0f};
constexpr ImVec2 kTimelineSize{1200.0f, 500.0f};

class ComposeTimelineRoadTest : public ::testing::Test {
 protected:
  ComposeTimelineRoadTest() : take_(testing::WriteComposeProject(dir_.path())) {
    ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 900.0f);
    file_ = take_.project / "compositions" / "c1.json";
    WriteFileAtomic(file_, kComposition);
    project_ = testing::MakeProjectController(take_.project);
    project_->Start();
    project_->Post(ProjectSetLastCompositionCommand{"c1"});
    controller_ = std::make_unique<CompositionController>(project_.get());
    mode_ = std::make_unique<CompositionMode>(controller_.get());
    mode_->Start();
    queue_.SetPauseWhileRecording(true);
    queue_.SetRecording(true);  // nothing queued ever starts
  }
  ~ComposeTimelineRoadTest() override {
    timeline_.reset();
    sources_.reset();
    session_.reset();
    mode_.reset();
    controller_.reset();
    queue_.SetRecording(false);
    queue_.Stop();
    project_->Stop();
  }

  // The session and both windows, once the project names the composition as its last.
  void Open() {
    ASSERT_TRUE(ui_.FramesUntil(
        [] {}, [&] { return project_->app_config()->ui_config.last_composition == "c1"; }));
    session_ = std::make_shared<ComposeSession>(project_.get(), controller_.get());
    sources_ = std::make_unique<ComposeSourcesWindow>(session_, &queue_);
    timeline_ = std::make_unique<ComposeTimelineWindow>(session_, nullptr);
    ASSERT_TRUE(Until([&] { return session_->document() != nullptr && Canvas().GetWidth() > 0; }));
    ASSERT_TRUE(Until([&] { return ui_.DrawnText().find("T001") != std::string::npos; }))
        << "the take is not listed:\n"
        << ui_.DrawnText();
  }

  UiHarness::DrawFn Draw() {
    return [this] {
      testing::PinWindow(*sources_, kSourcesAt, kSourcesSize);
      sources_->Render(frame_);
      testing::PinWindow(*timeline_, kTimelineAt, kTimelineSize);
      timeline_->Render(frame_);
    };
  }
  bool Until(const std::function<bool()>& done) {
    return ui_.FramesUntil(Draw(), done, std::chrono::seconds(60));
  }

  const CompositionDocument& Doc() const { return *session_->document(); }
  std::size_t Steps() const { return session_->history().undo_steps().size(); }
  const std::string& LastStep() const { return session_->history().undo_steps().back().label; }

  // The file on disk holds the session's document (after the save the gesture posted).
  bool Saved() {
    return ui_.FramesUntil(
        Draw(),
        [&] {
          try {
            return LoadComposition(file_) == Doc();
          } catch (const std::exception&) {
            return false;  // not written yet
          }
        },
        std::chrono::seconds(60));
  }

  ImRect Canvas() const {
    const testing::UiItem* item = ui_.FindItem("##canvas");
    return item != nullptr ? item->rect : ImRect();
  }
  float Px(double t) const { return timeline_->view().ToPixel(timeline_->fps() * t); }
  // The middle y of the row of `kind` (of `entity` when given), as the window lays them out.
  float RowY(TimelineRowKind kind, const std::string& entity = "") {
    std::set<std::string> expanded = timeline_->expanded();
    std::set<std::string> auto_expanded = expanded;
    for (const Entity& e : Doc().entities) {
      if (e.camera) auto_expanded.insert(e.id);
    }
    const float fh = ImGui::GetFrameHeight();
    for (const TimelineRow& r :
         BuildTimelineRows(Doc(), Canvas().Min.y + fh, fh, expanded, auto_expanded)) {
      if (r.kind == kind && (entity.empty() || (r.entity != nullptr && r.entity->id == entity))) {
        return r.top + r.height / 2.0f;
      }
    }
    ADD_FAILURE() << "no such row";
    return 0.0f;
  }
  // The pointer pressed at `from`, moved to `to` in four steps and released.
  void DragAt(ImVec2 from, ImVec2 to) {
    ui_.PressAt(from, Draw());
    for (int i = 1; i <= 4; ++i) {
      const float f = static_cast<float>(i) / 4.0f;
      ui_.MoveTo(ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f), Draw());
    }
    ui_.Release(Draw());
  }
  // The first take row of the Sources window dragged and let go at `at`.
  void DropTakeAt(ImVec2 at) {
    const auto adds = ui_.FindItems(kIconCirclePlus.utf8);
    ASSERT_FALSE(adds.empty());
    DragAt(ImVec2(kSourcesAt.x + 30.0f, adds[0].rect.GetCenter().y), at);
    ui_.Frames(2, Draw());
  }
  // The range fitted to the canvas: F over the window.
  void Fit() {
    ui_.HoverAt(ImVec2(Canvas().GetCenter().x, RowY(TimelineRowKind::Shots)), Draw());
    ui_.PressKey(ImGuiKey_F, Draw());
    ui_.Frames(2, Draw());
  }
  // The clips that follow their source's range have taken the span the controller resolved.
  bool Settled(const std::string& entity) {
    return Until([&] {
      const auto& spans = session_->state()->clip_spans;
      const auto found = spans.find(entity);
      if (found == spans.end()) return false;
      for (const ClipInstance& clip : *Doc().FindEntity(entity)->animation) {
        const auto span = found->second.find(clip.id);
        if (span == found->second.end()) return false;
        if (clip.follow_range && std::abs(clip.out - span->second.last) > 1e-6) return false;
      }
      return true;
    });
  }
  void Seek(double t) {
    // GCC 12 takes the other alternatives of the command moved into the ring for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    controller_->Post(CompositionSeekCommand{t});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ASSERT_TRUE(Until([&] { return std::abs(session_->state()->time - t) < 1e-9; }));
  }

  testing::TempDir dir_;
  testing::PlaybackTake take_;
  std::filesystem::path file_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<CompositionMode> mode_;
  TaskQueue queue_{OfflineJobs{}};
  // Before the windows, so that they go before the ImGui context.
  UiHarness ui_;
  std::shared_ptr<ComposeSession> session_;
  std::unique_ptr<ComposeSourcesWindow> sources_;
  std::unique_ptr<ComposeTimelineWindow> timeline_;
  UiFrame frame_ = MakeUiFrame(nullptr);
};

// The largest local rotation change between a posed skeleton and its rest pose.
double OffRest(const SkeletonPose& pose) {
  const SkeletonPose rest(pose.skeleton());
  double change = 0.0;
  for (std::size_t j = 0; j < pose.JointCount(); ++j) {
    const auto joint = static_cast<std::int32_t>(j);
    change = std::max(change, pose.LocalRotation(joint).angularDistance(rest.LocalRotation(joint)));
  }
  return change;
}

TEST_F(ComposeTimelineRoadTest, DropsEditsAndUndoesThroughTheThreads) {
  Open();
  ASSERT_FALSE(HasFatalFailure());
  // "hero" chosen in the Sources window.
  // The chooser is the window's first item, under its title bar.
  const float fh = ImGui::GetFrameHeight();
  ui_.ClickAt(ImVec2(kSourcesAt.x + kSourcesSize.x / 2.0f,
                     kSourcesAt.y + fh + ImGui::GetStyle().WindowPadding.y + fh / 2.0f),
              Draw());
  ui_.Frame(Draw());
  ASSERT_TRUE(ui_.Click("Hero", Draw()));
  ASSERT_EQ(sources_->chosen_character(), "hero");
  const double fps = 30.0;

  // 1. The take dropped on the empty canvas at 2 s: a new character at x = 0.
  const float below_rows = Canvas().Max.y - 20.0f;
  DropTakeAt(ImVec2(Px(2.0), below_rows));
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastStep(), "Add Clip");
  ASSERT_EQ(Doc().entities.size(), 1u);
  const std::string hero = Doc().entities[0].id;
  ASSERT_TRUE(Doc().entities[0].character.has_value());
  EXPECT_EQ(Doc().entities[0].character->id, "hero");
  EXPECT_DOUBLE_EQ(Doc().entities[0].transform.t.x(), 0.0);
  ASSERT_EQ(Doc().entities[0].animation->size(), 1u);
  const ClipInstance first = Doc().entities[0].animation->at(0);
  EXPECT_DOUBLE_EQ(first.start, 2.0);
  EXPECT_EQ(first.source.id, "T001");
  // The take's length was not known: the clip follows the take's range once resolved.
  EXPECT_TRUE(first.follow_range);
  ASSERT_TRUE(Settled(hero));
  EXPECT_TRUE(Saved());

  // 2. At 2.5 s the controller's posed scene plays that clip, off the rest pose.
  Seek(2.5);
  ASSERT_TRUE(Until([&] {
    const auto pose = session_->state()->pose;
    if (!pose || std::abs(pose->time - 2.5) > 1e-9) return false;
    const EntityPose* entity = pose->Find(hero);
    return entity != nullptr && entity->clip == first.id && entity->pose.has_value();
  })) << "the clip never played";
  EXPECT_GT(OffRest(*session_->state()->pose->Find(hero)->pose), 0.05);

  // 3. The same row dropped on the character's row 5 px before the clip's end: snapped to it,
  // continuing.
  const double first_end = ClipEnd(Doc().entities[0].animation->at(0));
  ASSERT_LE(Px(first_end), Canvas().Max.x);
  DropTakeAt(ImVec2(Px(first_end) - 5.0f, RowY(TimelineRowKind::Entity, hero)));
  ASSERT_EQ(Steps(), 2u);
  EXPECT_EQ(LastStep(), "Add Clip");
  ASSERT_EQ(Doc().entities.size(), 1u);
  ASSERT_EQ(Doc().entities[0].animation->size(), 2u);
  ASSERT_TRUE(Settled(hero));
  const ClipInstance second = Doc().entities[0].animation->at(1);
  EXPECT_NEAR(second.start, std::round(first_end * fps) / fps, 1e-9);
  EXPECT_EQ(second.root, RootMode::kContinue);
  EXPECT_TRUE(Saved());

  // 4. Move the second clip, trim the first, add a camera, cut to it, key it twice and drag a
  // key.
  Fit();
  const float hero_y = RowY(TimelineRowKind::Entity, hero);
  const double second_mid = (second.start + ClipEnd(second)) / 2.0;
  DragAt(ImVec2(Px(second_mid), hero_y), ImVec2(Px(second_mid + 0.5), hero_y));

  ASSERT_EQ(Steps(), 3u);
  EXPECT_EQ(LastStep(), "Move Clip");
  EXPECT_NEAR(Doc().entities[0].animation->at(1).start, second.start + 0.5, 0.02);
  EXPECT_TRUE(Saved());

  DragAt(ImVec2(Px(2.0) + 1.0f, hero_y), ImVec2(Px(3.0), hero_y));
  ASSERT_EQ(Steps(), 4u);
  EXPECT_EQ(LastStep(), "Trim Clip");
  EXPECT_NEAR(Doc().entities[0].animation->at(0).start, 3.0, 0.05);
  EXPECT_GT(Doc().entities[0].animation->at(0).in, 0.0);
  EXPECT_TRUE(Saved());

  session_->AddNew(ComposeSession::NewEntity::Camera, "");
  ASSERT_EQ(Steps(), 5u);
  const std::string camera = session_->PrimaryId();
  ASSERT_NE(Doc().FindEntity(camera), nullptr);
  ASSERT_TRUE(Doc().FindEntity(camera)->camera.has_value());
  EXPECT_TRUE(Saved());
  ui_.Frames(2, Draw());

  ui_.DoubleClickAt(ImVec2(Px(1.0), RowY(TimelineRowKind::Shots)), Draw());
  ASSERT_EQ(Steps(), 6u);
  EXPECT_EQ(LastStep(), "Add Shot");
  ASSERT_EQ(Doc().shots.size(), 1u);
  EXPECT_DOUBLE_EQ(Doc().shots[0].start, 1.0);
  EXPECT_EQ(Doc().shots[0].camera, camera);
  EXPECT_TRUE(Saved());

  const std::string key = std::string(kIconDiamond.utf8) + "  Key";
  for (const double t : {0.5, 1.5}) {
    Seek(t);
    ASSERT_TRUE(ui_.Click(key, Draw()));
    EXPECT_EQ(LastStep(), "Key Transform");
    EXPECT_TRUE(Saved());
  }
  ASSERT_EQ(Steps(), 8u);
  ASSERT_EQ(Doc().FindEntity(camera)->keys.transform.size(), 2u);
  ASSERT_EQ(timeline_->expanded().count(camera), 1u);  // a new camera shows its key rows
  const float key_y = RowY(TimelineRowKind::Transform, camera);
  DragAt(ImVec2(Px(1.5), key_y), ImVec2(Px(3.0), key_y));
  ASSERT_EQ(Steps(), 9u);
  EXPECT_EQ(LastStep(), "Move Key");
  const auto& keys = Doc().FindEntity(camera)->keys.transform;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_DOUBLE_EQ(keys[0].t, 0.5);
  EXPECT_DOUBLE_EQ(keys[1].t, std::round(keys[1].t * fps) / fps);
  EXPECT_NEAR(keys[1].t, 3.0, 0.05);
  EXPECT_TRUE(Saved());

  // 5. The first clip removed by Delete over the window, then undone.
  const ClipInstance trimmed = Doc().entities[0].animation->at(0);
  const double trimmed_mid = (trimmed.start + ClipEnd(trimmed)) / 2.0;
  ui_.ClickAt(ImVec2(Px(trimmed_mid), hero_y), Draw());
  ASSERT_EQ(timeline_->selection().kind, TimelineSelection::Kind::Clip);
  ASSERT_EQ(timeline_->selection().clip, trimmed.id);
  ui_.PressKey(ImGuiKey_Delete, Draw());
  ASSERT_EQ(Steps(), 10u);
  EXPECT_EQ(LastStep(), "Remove Clip");
  ASSERT_EQ(Doc().entities[0].animation->size(), 1u);
  EXPECT_EQ(Doc().entities[0].animation->at(0).id, second.id);
  EXPECT_TRUE(Saved());
  ui_.PressKey(ImGuiKey_Z, Draw(), ImGuiMod_Ctrl);
  ASSERT_EQ(Steps(), 9u);
  ASSERT_EQ(Doc().entities[0].animation->size(), 2u);
  EXPECT_EQ(Doc().entities[0].animation->at(0), trimmed);
  EXPECT_TRUE(Saved());
}

}  // namespace
}  // namespace quorvel
