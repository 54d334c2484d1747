// The Inspector end to end: real project, composition controller and task queue threads, a
// session updated in the Inspector's windowless frames over a project whose character "hero"
// wears a synthetic rig with the "mixamorig:" prefix and plays take T001. What the controller
// resolves (skeletons, problems, notes) is real; what is saved is read back from the file.
// Meant to run under ThreadSanitizer as well.
#include "app/toolkit/Icons.h"
#include "compose/document/CompositionFile.h"
#include "compose/document/NonFiniteNumbers.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "offline/OfflineJobs.h"
#include "offline/TaskQueue.h"
#include "offline/TaskQueueState.h"
#include "project/FileListings.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/ComposeProject.h"
#include "support/FbxTestSupport.h"
#include "support/ProjectControllerTesting.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/compose/ComposeInspectorWindow.h"
#include "ui/compose/InspectorTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::UiHarness;

// 30 fps, 0 to 2 s. e1 a sun, e2 a camera, e3 the hero playing the first second of T001, e4 a
// box with two transform keys moving evenly, e5 a point light, e6 an empty entity, e7 a camera
// aiming at e6, e8 a chair the project has no file of, e10 "Quor" standing in the built-in
// rig. The active camera e9 is none.
CompositionDocument RoadScene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Road";
  d.fps = 30.0;
  d.range_end = 2.0;
  d.active_camera = "e9";
  d.next_id = 9;
  auto add = [&](const char* id, const char* name) -> Entity& {
    Entity entity;
    entity.id = id;
    entity.name = name;
    d.entities.push_back(entity);
    return d.entities.back();
  };
  add("e1", "Sun").light = LightComponent();
  Entity& camera = add("e2", "Camera");
  camera.camera = CameraComponent();
  camera.transform.t = Eigen::Vector3d(0.0, -5.0, 1.5);
  Entity& hero = add("e3", "Hero");
  hero.character = CharacterComponent{testing::PlaybackTake::kCharacter, std::nullopt};
  ClipInstance clip;
  clip.id = "k1";
  clip.source.id = "T001";
  clip.out = 1.0;
  hero.animation = std::vector<ClipInstance>{clip};
  // Early in the list, so that the Parent combo shows it without scrolling.
  add("e10", "Quor").character = CharacterComponent{"default", std::nullopt};
  Entity& box = add("e4", "Box");
  box.prop = PropComponent();
  box.prop->shape = PrimitiveShape::kBox;
  box.prop->size = Eigen::Vector3d::Constant(0.4);
  TransformKey first, second;
  second.t = 1.0;
  second.v.t = Eigen::Vector3d(1.0, 0.0, 0.0);
  box.keys.transform = {first, second};
  box.keys.timing.even = true;
  Entity& lamp = add("e5", "Lamp");
  lamp.light = LightComponent();
  lamp.light->kind = LightKind::kPoint;
  add("e6", "Mark");
  Entity& aimer = add("e7", "Aimer");
  aimer.camera = CameraComponent();
  aimer.aim = AimComponent();
  aimer.aim->target.entity = "e6";
  Entity& chair = add("e8", "Chair");
  chair.prop = PropComponent();
  chair.prop->mesh = "chair";
  d.next_id = 11;
  return d;
}

class ComposeInspectorRoadTest : public ::testing::Test {
 protected:
  ComposeInspectorRoadTest() : take_(testing::WriteComposeProject(dir_.path())) {
    // The built-in rig's joints carry no prefix.
    testing::WriteRigFbx(builtin_, "Quor.fbx", testing::SyntheticRig().Prefix("").Build());
    SaveComposition(File(), RoadScene());
    project_ = testing::MakeProjectController(take_.project, builtin_.path());
    project_->Start();
    project_->Post(ProjectSetLastCompositionCommand{"c1"});
    controller_ = std::make_unique<CompositionController>(project_.get());
    controller_->Start();
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
  }
  ~ComposeInspectorRoadTest() override {
    window_.reset();
    session_.reset();
    tasks_.reset();
    controller_.reset();
    project_->Stop();
  }

  std::filesystem::path File() const { return take_.project / "compositions" / "c1.json"; }
  UiHarness::DrawFn Drawer() {
    return [this] {
      if (window_) testing::DrawInspector(*window_);
    };
  }
  // Frames until `done` holds; false after 60 s.
  bool Until(const std::function<bool()>& done) {
    return ui_.FramesUntil(Drawer(), done, std::chrono::seconds(60));
  }
  bool Shows(const std::string& text) const {
    return ui_.DrawnText().find(text) != std::string::npos;
  }
  // Once the project remembers the composition, a session whose first Update opens it and the
  // Inspector over it; then waits until the hero is posed with its skeleton.
  void OpenAndPose() {
    ASSERT_TRUE(Until([&] {
      const auto config = project_->app_config();
      const auto files = project_->compositions();
      return config && config->ui_config.last_composition == "c1" && files &&
             !files->documents.empty();
    }));
    session_ = std::make_shared<ComposeSession>(project_.get(), controller_.get());
    window_ = std::make_unique<ComposeInspectorWindow>(session_, tasks_.get());
    ASSERT_TRUE(Until([&] { return session_->document() != nullptr; }));
    ASSERT_TRUE(Until([&] {
      const auto& state = session_->state();
      if (!state->pose || state->document != session_->document()) return false;
      const EntityPose* hero = state->pose->Find("e3");
      return hero != nullptr && hero->skeleton != nullptr;
    })) << "the hero was never posed";
  }
  void Select(std::vector<std::string> ids) {
    session_->SetSelection(std::move(ids));
    ui_.Frames(2, Drawer());
  }
  void Pick(const std::string& combo, const std::string& item) {
    ASSERT_TRUE(ui_.Click(combo, Drawer())) << combo;
    ui_.Frame(Drawer());  // the popup's first frame only measures it
    ASSERT_TRUE(ui_.Click(item, Drawer())) << item;
    ui_.Frame(Drawer());
  }
  // The composition file, read back, equals the session's document.
  bool SavedAsShown() const {
    try {
      return LoadComposition(File()) == *session_->document();
    } catch (const std::exception&) {
      return false;
    }
  }
  std::size_t Steps() const { return session_->history().undo_steps().size(); }
  const Entity& Find(const std::string& id) const {
    static const Entity kNone;
    const Entity* entity = session_->document()->FindEntity(id);
    return entity != nullptr ? *entity : kNone;
  }

  TempDir builtin_;
  TempDir dir_;
  testing::PlaybackTake take_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<CompositionController> controller_;
  std::unique_ptr<TaskQueue> tasks_;
  std::shared_ptr<ComposeSession> session_;
  std::unique_ptr<ComposeInspectorWindow> window_;
  UiHarness ui_;
};

// The resolved skeleton lists the hero's joints without its rig prefix, a box hangs from its
// head, a camera and a sun aim at it too, and the validator's and resolver's findings show.
TEST_F(ComposeInspectorRoadTest, JointsAimsProblemsAndNotesComeFromTheController) {
  OpenAndPose();
  Select({});
  EXPECT_TRUE(
      Until([&] { return Shows("the active camera e9 is not a camera of the composition"); }));
  Select({"e8"});
  EXPECT_TRUE(Until([&] { return Shows("there is no prop chair in the project"); }));

  Select({"e4"});
  Pick("##parent", "Hero");
  ASSERT_TRUE(Find("e4").parent.has_value());
  EXPECT_EQ(Find("e4").parent->entity, "e3");
  ASSERT_TRUE(Until([&] { return ui_.FindItem("##joint") != nullptr; }));
  ASSERT_TRUE(ui_.Click("##joint", Drawer()));
  ui_.Frame(Drawer());
  EXPECT_NE(ui_.FindItem("RightHand"), nullptr);
  EXPECT_NE(ui_.FindItem("Hips"), nullptr);
  EXPECT_EQ(ui_.FindItem("mixamorig:RightHand"), nullptr);
  // The combo's list scrolls: the head is among its first rows.
  ASSERT_TRUE(ui_.Click("Head", Drawer()));
  ui_.Frame(Drawer());
  EXPECT_EQ(Find("e4").parent->joint, "Head");
  EXPECT_TRUE(Until([&] { return Shows("Hero (Head)"); }));

  // Under the built-in rig every joint is listed by its own name.
  Select({"e6"});
  Pick("##parent", "Quor");
  ASSERT_TRUE(Until([&] { return ui_.FindItem("##joint") != nullptr; }));
  ASSERT_TRUE(ui_.Click("##joint", Drawer()));
  ui_.Frame(Drawer());
  EXPECT_NE(ui_.FindItem("Hips"), nullptr);
  ASSERT_TRUE(ui_.Click("Head", Drawer()));
  ui_.Frame(Drawer());
  ASSERT_TRUE(Find("e6").parent.has_value());
  EXPECT_EQ(Find("e6").parent->entity, "e10");
  EXPECT_EQ(Find("e6").parent->joint, "Head");

  Select({"e2"});
  Pick("##aim_target", "Hero");
  ASSERT_TRUE(Find("e2").aim.has_value());
  EXPECT_EQ(Find("e2").aim->target.joint, "Head");
  EXPECT_EQ(Find("e2").aim->target.frame, Eigen::Vector2d(0.0, 1.0 / 3.0));
  EXPECT_TRUE(Until([&] { return ui_.FindItem("##aim_joint") != nullptr && Shows("Head"); }));

  Select({"e1"});
  Pick("##aim_target", "Hero");
  ASSERT_TRUE(Find("e1").aim.has_value());
  EXPECT_EQ(Find("e1").aim->target.joint, "Head");
  EXPECT_EQ(Find("e1").aim->target.frame, Eigen::Vector2d::Zero());

  EXPECT_EQ(Steps(), 6u);
  EXPECT_TRUE(Until([&] { return SavedAsShown(); }));
}

struct FieldCase {
  std::string label;
  std::vector<std::string> selection;
  std::string field;
  // A keyed entity's change with auto-key off: live, not a step.
  bool live = false;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorFieldRoadTest : public ComposeInspectorRoadTest,
                                      public ::testing::WithParamInterface<FieldCase> {};

// Numbers that are not finite change nothing; a huge one is brought within bounds in one step
// (or, on a keyed entity, shown as a live change).
// Either way the document stays finite and the file on disk reloads equal to it.
TEST_P(ComposeInspectorFieldRoadTest, TypedExtremesLeaveTheFileEqualToTheDocument) {
  OpenAndPose();
  Select(GetParam().selection);
  for (const char* text : {"nan", "inf", "-1e999", "1e300"}) {
    SCOPED_TRACE(text);
    const std::size_t before = Steps();
    ASSERT_TRUE(testing::TypeIntoDrag(ui_, GetParam().field, text, Drawer())) << GetParam().field;
    const std::optional<std::string> non_finite = NonFiniteInDocument(*session_->document());
    EXPECT_FALSE(non_finite.has_value()) << *non_finite;
    const bool stepped = std::string(text) == "1e300" && !GetParam().live;
    EXPECT_EQ(Steps(), before + (stepped ? 1 : 0));
    EXPECT_TRUE(Until([&] { return SavedAsShown(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Fields,
                         ComposeInspectorFieldRoadTest,
                         ::testing::Values(FieldCase{"FrameRate", {}, "##fps"},
                                           FieldCase{"RangeStart", {}, "##range_0"},
                                           FieldCase{"RangeEnd", {}, "##range_1"},
                                           FieldCase{"PositionX", {"e6"}, "v0"},
                                           FieldCase{"PositionY", {"e6"}, "v1"},
                                           FieldCase{"PositionZ", {"e6"}, "v2"},
                                           FieldCase{"RotationX", {"e6"}, "v3"},
                                           FieldCase{"RotationY", {"e6"}, "v4"},
                                           FieldCase{"RotationZ", {"e6"}, "v5"},
                                           FieldCase{"ScaleX", {"e6"}, "v6"},
                                           FieldCase{"ScaleY", {"e6"}, "v7"},
                                           FieldCase{"ScaleZ", {"e6"}, "v8"},
                                           FieldCase{"KeyedPosition", {"e4"}, "v0", true},
                                           FieldCase{"EaseIn", {"e4"}, "##path_ease_0"},
                                           FieldCase{"EaseOut", {"e4"}, "##path_ease_1"},
                                           FieldCase{"Width", {"e4"}, "##size_0"},
                                           FieldCase{"Depth", {"e4"}, "##size_1"},
                                           FieldCase{"Height", {"e4"}, "##size_2"},
                                           FieldCase{"FocalLength", {"e2"}, "##focal"},
                                           FieldCase{"Near", {"e2"}, "##clip_0"},
                                           FieldCase{"Far", {"e2"}, "##clip_1"},
                                           FieldCase{"InFrameAcross", {"e7"}, "##aim_frame_0"},
                                           FieldCase{"InFrameUp", {"e7"}, "##aim_frame_1"},
                                           FieldCase{"Smoothing", {"e7"}, "##aim_smoothing"},
                                           FieldCase{"Intensity", {"e5"}, "##intensity"},
                                           FieldCase{"LightRange", {"e5"}, "##range"},
                                           FieldCase{"ClipStart", {"e3"}, "##start"},
                                           FieldCase{"ClipIn", {"e3"}, "##cut_0"},
                                           FieldCase{"ClipOut", {"e3"}, "##cut_1"},
                                           FieldCase{"ClipSpeed", {"e3"}, "##speed"}),
                         testing::CaseLabel());

// An FBX clip imported by command and placed on the hero, who has no results of it: the button
// queues its retarget, the real task queue runs it while the progress line shows, and once the
// resolve step sees the results every line of it goes.
TEST_F(ComposeInspectorRoadTest, ARetargetQueuedFromTheClipPanelRunsAndItsLinesGo) {
  OpenAndPose();
  project_->Post(ProjectImportAnimationCommand{fbx::testing::FixturePath("clip_30fps.fbx")});
  ASSERT_TRUE(Until([&] {
    const auto clips = project_->animations();
    return clips && clips->size() == 1 && clips->front().name == "clip_30fps";
  }));
  ClipSource source;
  source.kind = ClipSourceKind::kClip;
  source.id = "clip_30fps";
  session_->AddSource(testing::PlaybackTake::kCharacter, source, 1.0, "e3");
  ASSERT_EQ(Find("e3").animation->size(), 2u);
  Select({"e3"});
  const std::string button = std::string(kIconPeopleArrows.utf8) + "  Retarget onto this character";
  ASSERT_TRUE(Until([&] { return Shows("Needs a retarget!") && ui_.FindItem(button); }))
      << ui_.DrawnText();

  ASSERT_TRUE(ui_.Click(button, Drawer()));
  const auto queued = tasks_->State();
  ASSERT_FALSE(queued->entries.empty());
  EXPECT_EQ(queued->entries.front().task.kind, TakeTask::Kind::Retarget);
  EXPECT_EQ(queued->entries.front().task.character, testing::PlaybackTake::kCharacter);
  ui_.Frame(Drawer());
  bool progress_shown = Shows("Retargeting onto this character: ");
  EXPECT_EQ(ui_.FindItem(button), nullptr);
  ASSERT_TRUE(Until([&] {
    progress_shown = progress_shown || Shows("Retargeting onto this character: ");
    return !tasks_->State()->HasPendingTasks();
  }));
  EXPECT_TRUE(progress_shown);
  ASSERT_EQ(tasks_->State()->entries.front().status, TaskEntry::Status::Done)
      << tasks_->State()->entries.front().message;

  EXPECT_TRUE(Until([&] {
    const auto& notes = session_->state()->notes;
    const auto hero = notes.find("e3");
    return (hero == notes.end() || hero->second.clips.empty()) && !Shows("Needs a retarget!") &&
           !Shows("Retargeting onto") && ui_.FindItem(button) == nullptr && !Shows("Out of date") &&
           !Shows("Retarget again");
  })) << ui_.DrawnText();
  EXPECT_TRUE(Until([&] { return SavedAsShown(); }));
}

// Clips whose take or clip file is not in the project say so under the clip, with nothing to
// retarget, rather than asking for the character to be put on them.
TEST_F(ComposeInspectorRoadTest, AClipOfASourceNotInTheProjectSaysSo) {
  OpenAndPose();
  ClipSource take;
  take.id = "T404";
  session_->AddSource(testing::PlaybackTake::kCharacter, take, 1.0, "e3");
  ClipSource clip;
  clip.kind = ClipSourceKind::kClip;
  clip.id = "gone";
  session_->AddSource(testing::PlaybackTake::kCharacter, clip, 1.0, "e3");
  ASSERT_EQ(Find("e3").animation->size(), 3u);
  Select({"e3"});
  EXPECT_TRUE(Until([&] {
    return Shows("its take is not in the project") && Shows("its clip file is not in the project");
  })) << ui_.DrawnText();
  EXPECT_FALSE(Shows("not put on this character yet"));
  EXPECT_FALSE(Shows("Needs a retarget!"));
  EXPECT_FALSE(Shows("Retarget onto this character"));
}

// A stored name of 201 bytes of three-byte characters shows cut at a whole character within
// 127 bytes; an edit of it renames with whole characters only, and the file still saves and
// reloads with it.
TEST_F(ComposeInspectorRoadTest, ALongNameIsCutAtACharacterRenamedSavedAndReloaded) {
  OpenAndPose();
  std::string name;
  for (int i = 0; i < 67; ++i) name += "\xE2\x82\xAC";
  session_->Apply("Rename", [&](CompositionDocument& d) { d.FindEntity("e6")->name = name; });
  Select({"e6"});
  ASSERT_TRUE(ui_.Click("##name", Drawer()));
  ui_.PressKey(ImGuiKey_End, Drawer());
  ImGui::GetIO().AddInputCharactersUTF8("x");
  ui_.Frame(Drawer());
  ui_.PressKey(ImGuiKey_Enter, Drawer());
  ui_.Frame(Drawer());
  const std::string stored = Find("e6").name;
  EXPECT_EQ(stored, name.substr(0, 126) + "x");
  ASSERT_TRUE(Until([&] { return SavedAsShown(); }));
  EXPECT_EQ(LoadComposition(File()).FindEntity("e6")->name, stored);
}

// A prop's mesh picked from the project's props: one step, and the resolver's note about the
// missing file goes once it loads the picked one.
TEST_F(ComposeInspectorRoadTest, AMeshPickedFromThePropsReplacesTheMissingOne) {
  std::filesystem::create_directories(take_.project / "props");
  std::filesystem::copy_file(fbx::testing::FixturePath("prop_crate.fbx"),
                             take_.project / "props" / "crate.fbx");
  OpenAndPose();
  ASSERT_TRUE(Until([&] {
    const auto props = project_->props();
    return props && props->size() == 1;
  }));
  Select({"e8"});
  ASSERT_TRUE(Until([&] { return Shows("there is no prop chair in the project"); }));
  Pick("##mesh", "crate");
  EXPECT_EQ(Find("e8").prop->mesh, "crate");
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(session_->history().undo_steps().back().label, "Mesh");
  EXPECT_TRUE(Until([&] {
    const auto& notes = session_->state()->notes;
    const auto chair = notes.find("e8");
    return (chair == notes.end() || chair->second.note.empty()) && !Shows("there is no prop");
  })) << ui_.DrawnText();
  EXPECT_TRUE(Until([&] { return SavedAsShown(); }));
}

}  // namespace
}  // namespace quorvel
