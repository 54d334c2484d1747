// The compose session end to end: real project and composition controller threads (the latter
// started by the composition mode), a session updated in ImGui frames, a hand-written
// composition opened, edited by every kind of named edit, undone, redone, saved, reloaded and
// changed from outside. Meant to run under ThreadSanitizer as well.
#include "app/CompositionMode.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace quorvel {
namespace {

using Document = std::shared_ptr<const CompositionDocument>;
using testing::TempDir;
using testing::UiHarness;

// 24 fps; a sun, a camera hanging from a dolly, the hero playing the first second of T001, a
// box.
constexpr const char* kComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Road",
  "fps": 24.0,
  "range": [0.0, 4.0],
  "active_camera": "e2",
  "next_id": 6,
  "entities": [
    {"id": "e1", "name": "Sun", "light": {"kind": "sun"},
     "transform": {"t": [0.0, 0.0, 3.0], "r": [0.7071067811865476, -0.7071067811865476, 0.0, 0.0]}},
    {"id": "e5", "name": "Dolly", "transform": {"t": [0.0, -3.0, 0.0]}},
    {"id": "e2", "name": "Camera", "parent": "e5", "camera": {"focal_mm": 35.0},
     "transform": {"t": [0.0, -2.0, 1.5]}},
    {"id": "e3", "name": "Hero", "character": {"id": "hero"},
     "animation": {"clips": [{"id": "k1", "source": {"take": "T001"}, "in": 0.0, "out": 1.0}]}},
    {"id": "e4", "name": "Box", "prop": {"shape": "box", "size": [0.5, 0.5, 0.5]},
     "transform": {"t": [1.0, 1.0, 0.0]}}
  ]
})";

// The file's identity and time: a rewrite through the atomic write changes it.
std::string FileStamp(const std::filesystem::path& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return "missing";
  return std::to_string(s.st_ino) + "/" + std::to_string(s.st_mtim.tv_sec) + "." +
         std::to_string(s.st_mtim.tv_nsec);
}

class ComposeSessionRoadTest : public ::testing::Test {
 protected:
  ComposeSessionRoadTest() : take_(testing::WriteComposeProject(dir_.path())) {
    WriteFileAtomic(take_.project / "compositions" / "c1.json", kComposition);
    project_ = testing::MakeProjectController(take_.project);
    project_->Start();
    project_->Post(ProjectSetLastCompositionCommand{"c1"});
    controller_ = std::make_unique<CompositionController>(project_.get());
    mode_ = std::make_unique<CompositionMode>(controller_.get());
    mode_->Start();
    session_ = std::make_unique<ComposeSession>(project_.get(), controller_.get());
  }
  ~ComposeSessionRoadTest() override {
    session_.reset();
    mode_.reset();
    controller_.reset();
    project_->Stop();
  }

  void Draw() { session_->Update(); }
  // Frames until `done` holds; fails the test after 60 s.
  bool Until(const std::function<bool()>& done) {
    return ui_.FramesUntil([&] { Draw(); }, done, std::chrono::seconds(60));
  }
  void Press(ImGuiKey key, ImGuiKeyChord mods) {
    ui_.PressKey(
        key, [&] { Draw(); }, mods);
  }
  // The controller shows the session's current document (overrides aside) at time `t`.
  bool Shown(double t) {
    const auto& state = session_->state();
    return state->document == session_->document() && std::abs(state->time - t) < 1e-9;
  }
  bool Listed(const Document& document) {
    const auto files = project_->compositions();
    for (const auto& listed : files->documents) {
      if (listed == document) return true;
    }
    return false;
  }
  std::size_t Steps() const { return session_->history().undo_steps().size(); }

  TempDir dir_;
  testing::PlaybackTake take_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<CompositionMode> mode_;
  std::unique_ptr<ComposeSession> session_;
  UiHarness ui_;
};

TEST_F(ComposeSessionRoadTest, EditsUndoesSavesAndAdoptsThroughTheThreads) {
  const std::filesystem::path file = take_.project / "compositions" / "c1.json";
  ASSERT_TRUE(Until([&] {
    const auto config = project_->app_config();
    return config->ui_config.last_composition == "c1";
  }));
  // A fresh session: its first Update opens the last composition.
  session_ = std::make_unique<ComposeSession>(project_.get(), controller_.get());
  ASSERT_TRUE(Until([&] { return session_->document() != nullptr; }));
  const Document opened = session_->document();
  ASSERT_EQ(opened->id, "c1");
  ASSERT_TRUE(Until([&] {
    const auto& spans = session_->state()->clip_spans;
    return spans.count("e3") != 0 && spans.at("e3").count("k1") != 0;
  })) << "the hero's clip never resolved";

  session_->AddNew(ComposeSession::NewEntity::Camera, "");
  EXPECT_EQ(Steps(), 1u);
  // The view 2 m up at (1, −4), looking down along (0.5, 1, −0.5): the floor at (3, 0, 0).
  Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
  const Eigen::Vector3d forward = Eigen::Vector3d(0.5, 1.0, -0.5).normalized();
  const Eigen::Vector3d right = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
  view.block<3, 1>(0, 0) = right;
  view.block<3, 1>(0, 1) = right.cross(forward);
  view.block<3, 1>(0, 2) = -forward;
  view.block<3, 1>(0, 3) = Eigen::Vector3d(1, -4, 2);
  session_->editor_view_pose = view;
  session_->Add(ComposeSession::Placeable{PrimitiveShape::kBox, ""}, "");
  const std::string crate = session_->PrimaryId();
  ASSERT_NE(session_->document()->FindEntity(crate), nullptr);
  EXPECT_TRUE(session_->document()->FindEntity(crate)->transform.t.isApprox(
      Eigen::Vector3d(3, 0, 0), 1e-12));
  Transform moved;
  moved.t = Eigen::Vector3d(3, 1, 0);
  session_->SetTransform("Move", crate, moved);
  EXPECT_EQ(Steps(), 3u);

  session_->AddSource(
      "hero", session_->document()->FindEntity("e3")->animation->at(0).source, 1.0, "e3");
  const auto& clips = *session_->document()->FindEntity("e3")->animation;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1].start, 1.0);
  EXPECT_EQ(clips[1].root, RootMode::kContinue);
  EXPECT_EQ(Steps(), 4u);

  controller_->Post(CompositionSeekCommand{1.03});
  ASSERT_TRUE(Until([&] { return std::abs(session_->state()->time - 1.03) < 1e-9; }));
  session_->KeyTransform(crate);
  ASSERT_EQ(session_->document()->FindEntity(crate)->keys.transform.size(), 1u);
  EXPECT_EQ(session_->document()->FindEntity(crate)->keys.transform[0].t, 25.0 / 24.0);
  EXPECT_EQ(Steps(), 5u);

  session_->BeginGesture();
  for (int i = 1; i <= 10; ++i) {
    ui_.Frame([&] {
      Draw();
      Transform dragged;
      dragged.t = Eigen::Vector3d(0.0, -2.0 - 0.1 * i, 1.5);
      session_->SetTransform("Move", "e2", dragged);
    });
  }
  session_->EndGesture();
  EXPECT_EQ(Steps(), 6u);

  session_->Duplicate({crate});
  const std::string copy = session_->PrimaryId();
  EXPECT_NE(copy, crate);
  session_->RemoveEntities({"e5"});
  ASSERT_NE(session_->document()->FindEntity("e2"), nullptr);
  EXPECT_FALSE(session_->document()->FindEntity("e2")->parent);
  session_->Cut({copy});
  EXPECT_EQ(session_->document()->FindEntity(copy), nullptr);
  session_->Paste();
  EXPECT_EQ(Steps(), 10u);

  // An override of the keyed crate: shown, not a step, not saved.
  const Document before_override = session_->document();
  Transform shown;
  shown.t = Eigen::Vector3d(9, 9, 0);
  session_->SetTransform("Move", crate, shown);
  EXPECT_EQ(session_->document(), before_override);
  EXPECT_TRUE(session_->HasOverride(crate));
  EXPECT_EQ(Steps(), 10u);

  const Document final_document = session_->document();
  for (int i = 0; i < 10; ++i) Press(ImGuiKey_Z, ImGuiMod_Ctrl);
  EXPECT_EQ(session_->document(), opened);
  for (int i = 0; i < 10; ++i) {
    if (i % 2 == 0) {
      Press(ImGuiKey_Z, ImGuiMod_Ctrl | ImGuiMod_Shift);
    } else {
      Press(ImGuiKey_Y, ImGuiMod_Ctrl);
    }
  }
  EXPECT_EQ(session_->document(), final_document);

  // The project lists the last save: the session's own, the history stays. The final document
  // was saved once already before the undoes, so its listing alone does not show that the
  // twenty saves after it were written: the file must come to hold it too.
  ASSERT_TRUE(Until([&] {
    return Listed(final_document) && Shown(1.03) && LoadComposition(file) == *final_document;
  }));
  EXPECT_EQ(session_->document(), final_document);
  EXPECT_EQ(Steps(), 10u);

  // A take renamed in the project rewrites the composition: adopted, not saved back.
  project_->Post(ProjectRenameTakeCommand{"T001", "T009"});
  ASSERT_TRUE(Until([&] {
    const auto& hero = *session_->document()->FindEntity("e3");
    return hero.animation->at(0).source.id == "T009";
  }));
  EXPECT_EQ(Steps(), 0u);
  const std::string stamp = FileStamp(file);
  for (int i = 0; i < 30; ++i) ui_.Frame([&] { Draw(); });
  EXPECT_EQ(FileStamp(file), stamp);

  // A NaN seek is ignored: the key edit after it lands on the grid and the file still loads.
  controller_->Post(CompositionSeekCommand{std::numeric_limits<double>::quiet_NaN()});
  for (int i = 0; i < 10; ++i) ui_.Frame([&] { Draw(); });
  Transform again;
  again.t = Eigen::Vector3d(2, 2, 0);
  session_->auto_key = true;
  session_->SetTransform("Move", crate, again);
  const Document keyed = session_->document();
  ASSERT_TRUE(Until([&] { return Listed(keyed); }));
  const CompositionDocument reloaded = LoadComposition(file);
  EXPECT_EQ(reloaded, *keyed);
  for (const TransformKey& key : reloaded.FindEntity(crate)->keys.transform) {
    EXPECT_TRUE(std::isfinite(key.t));
  }
  EXPECT_EQ(controller_->LastError(), nullptr);
}

}  // namespace
}  // namespace quorvel
