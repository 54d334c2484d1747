#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "core/Log.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CompositionControllerTesting.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;

using Document = std::shared_ptr<const CompositionDocument>;
using testing::MakeProjectController;
using testing::TakePosted;
using testing::TempDir;
using testing::UiHarness;

constexpr double kPi = 3.14159265358979323846;

Transform At(double x, double y, double z) {
  Transform t;
  t.t = Eigen::Vector3d(x, y, z);
  return t;
}

TransformKey Key(double t, const Transform& v) {
  TransformKey key;
  key.t = t;
  key.v = v;
  return key;
}

// c1 with an unkeyed box e1, a keyed empty e2 and a camera e3.
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.fps = 24.0;
  d.entities = {MakeEntity("e1"), MakeEntity("e2"), MakeEntity("e3")};
  d.entities[0].prop = PropComponent();
  d.entities[0].prop->shape = PrimitiveShape::kBox;
  d.entities[1].keys.transform = {Key(0.0, At(0, 0, 0)), Key(2.0, At(2, 0, 0))};
  d.entities[2].camera = CameraComponent();
  d.next_id = 4;
  return d;
}

// A session over a project and a controller whose threads never run: what it posts is taken
// out of their rings, what they publish is set by hand.
class ComposeSessionTest : public ::testing::Test {
 protected:
  ComposeSessionTest()
      : project_(MakeProjectController(dir_ / "project")),
        controller_(project_.get()),
        session_(project_.get(), &controller_) {}

  // One ImGui frame in which the session updates.
  void Frame(const std::function<void()>& also = nullptr) {
    ui_.Frame([&] {
      session_.Update();
      if (also) also();
    });
  }

  // Lists the documents as the project's compositions.
  void List(std::vector<Document> documents) {
    CompositionFiles files;
    files.documents = std::move(documents);
    ProjectControllerTesting::SetCompositions(*project_, std::move(files));
  }

  // `document` as the project's only and last composition, opened by the first Update; the
  // commands that posted are taken out.
  Document OpenScene(CompositionDocument document = Scene()) {
    const Document shared = testing::ListAsLastComposition(*project_, std::move(document));
    Frame();
    EXPECT_EQ(session_.document(), shared);
    project_->DrainForTest();
    controller_.DrainForTest();
    return shared;
  }

  // The controller's published playhead, with clip spans when given.
  void SetPlayhead(double t, std::map<std::string, std::map<std::string, ClipSpan>> spans = {}) {
    auto state = std::make_shared<CompositionState>();
    state->document = session_.document();
    state->time = t;
    state->clip_spans = std::move(spans);
    CompositionControllerTesting::SetState(controller_, std::move(state));
  }

  std::vector<Document> Saved() {
    std::vector<Document> saved;
    for (auto& c : TakePosted<ProjectSaveCompositionCommand>(*project_)) {
      saved.push_back(c.document);
    }
    return saved;
  }
  std::vector<Document> Sent() {
    std::vector<Document> sent;
    for (auto& c : TakePosted<CompositionSetDocumentCommand>(controller_)) {
      sent.push_back(c.document);
    }
    return sent;
  }
  const Entity& Find(const std::string& id) {
    const Entity* entity = session_.document()->FindEntity(id);
    EXPECT_NE(entity, nullptr) << id;
    static const Entity kNone;
    return entity != nullptr ? *entity : kNone;
  }

  TempDir dir_;
  std::unique_ptr<ProjectController> project_;
  CompositionController controller_;
  ComposeSession session_;
  UiHarness ui_;
};

TEST_F(ComposeSessionTest, TheFirstUpdateOpensTheLastCompositionAndRemembersIt) {
  const Document opened = std::make_shared<const CompositionDocument>(Scene());
  List({opened});
  AppConfig config;
  config.ui_config.last_composition = "c1";
  ProjectControllerTesting::SetAppConfig(*project_, config);
  Frame();
  EXPECT_EQ(session_.document(), opened);
  const auto last = TakePosted<ProjectSetLastCompositionCommand>(*project_);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].composition_id, "c1");
  EXPECT_EQ(Sent(), std::vector<Document>{opened});
}

TEST_F(ComposeSessionTest, OnlyTheFirstUpdateOfAFrameDoesTheWork) {
  OpenScene();
  session_.SetTransform("Move", "e2", At(5, 0, 0));
  ASSERT_TRUE(session_.HasOverride("e2"));
  ui_.Frame([&] {
    session_.Update();
    SetPlayhead(1.0);
    // A second window's call in the same frame: the playhead moved, but nothing is read.
    session_.Update();
    EXPECT_TRUE(session_.HasOverride("e2"));
  });
  Frame();
  EXPECT_FALSE(session_.HasOverride("e2"));
}

TEST_F(ComposeSessionTest, ATenFrameGestureSendsTenDocumentsSavesOnceAndIsOneStep) {
  OpenScene();
  session_.BeginGesture();
  for (int i = 1; i <= 10; ++i) {
    Frame([&] { session_.SetTransform("Move", "e1", At(0.1 * i, 0, 0)); });
  }
  EXPECT_EQ(Sent().size(), 10u);
  EXPECT_TRUE(Saved().empty());
  session_.EndGesture();
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], session_.document());
  ASSERT_EQ(session_.history().undo_steps().size(), 1u);
  EXPECT_EQ(session_.history().undo_steps()[0].label, "Move");
}

TEST_F(ComposeSessionTest, AnEditThatChangesNothingLeavesNoTrace) {
  const Document opened = OpenScene();
  session_.SetTransform("Move", "e1", Transform());
  session_.SetValue("Focal", "e3", KeyChannel::kPan, 10.0);
  EXPECT_EQ(session_.document(), opened);
  EXPECT_TRUE(session_.history().undo_steps().empty());
  EXPECT_TRUE(Saved().empty());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ComposeSessionTest, UndoDuringADragDoesNothingAndAfterItUndoesTheWholeDrag) {
  const Document opened = OpenScene();
  session_.SetTransform("Move", "e1", At(1, 0, 0));
  const Document before_drag = session_.document();
  session_.BeginGesture();
  Frame([&] { session_.SetTransform("Drag", "e1", At(2, 0, 0)); });
  ui_.PressKey(
      ImGuiKey_Z, [&] { session_.Update(); }, ImGuiMod_Ctrl);
  Frame([&] { session_.SetTransform("Drag", "e1", At(3, 0, 0)); });
  EXPECT_EQ(Find("e1").transform, At(3, 0, 0));
  session_.EndGesture();
  ui_.PressKey(
      ImGuiKey_Z, [&] { session_.Update(); }, ImGuiMod_Ctrl);
  EXPECT_EQ(session_.document(), before_drag);
  ui_.PressKey(
      ImGuiKey_Z, [&] { session_.Update(); }, ImGuiMod_Ctrl);
  EXPECT_EQ(session_.document(), opened);
  ui_.PressKey(
      ImGuiKey_Y, [&] { session_.Update(); }, ImGuiMod_Ctrl);
  ui_.PressKey(
      ImGuiKey_Z, [&] { session_.Update(); }, ImGuiMod_Ctrl | ImGuiMod_Shift);
  EXPECT_EQ(Find("e1").transform, At(3, 0, 0));
}

// A drag there and back: no step, no save, the opened document shown again, and the edit
// undone before it can still be redone.
TEST_F(ComposeSessionTest, ADragThereAndBackLeavesNoStepNoSaveAndKeepsRedo) {
  const Document opened = OpenScene();
  session_.SetTransform("Move", "e1", At(1, 0, 0));
  session_.Undo();
  ASSERT_EQ(session_.document(), opened);
  Saved();
  session_.BeginGesture();
  Frame([&] { session_.SetTransform("Drag", "e1", At(2, 0, 0)); });
  Frame([&] { session_.SetTransform("Drag", "e1", Transform()); });
  Sent();
  session_.EndGesture();
  EXPECT_EQ(session_.document(), opened);
  EXPECT_TRUE(session_.history().undo_steps().empty());
  EXPECT_TRUE(Saved().empty());
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), opened);
  session_.Redo();
  EXPECT_EQ(Find("e1").transform, At(1, 0, 0));
}

// Two interactions overlapping (a slider drag begun while a gizmo drag runs): the first end
// used to end both, so the rest of the drag made a step and a save every frame.
TEST_F(ComposeSessionTest, OverlappingGesturesStayOneStepSavedOnce) {
  const Document opened = OpenScene();
  session_.BeginGesture();
  session_.BeginGesture();
  session_.SetTransform("Move", "e1", At(0.01, 0, 0));
  session_.EndGesture();
  for (int i = 2; i <= 300; ++i) {
    Frame([&] { session_.SetTransform("Move", "e1", At(0.01 * i, 0, 0)); });
  }
  ui_.PressKey(
      ImGuiKey_Z, [&] { session_.Update(); }, ImGuiMod_Ctrl);
  EXPECT_EQ(Find("e1").transform, At(3, 0, 0));
  EXPECT_TRUE(Saved().empty());
  session_.EndGesture();
  EXPECT_EQ(Saved().size(), 1u);
  EXPECT_EQ(session_.history().undo_steps().size(), 1u);
  session_.Undo();
  EXPECT_EQ(session_.document(), opened);
}

TEST_F(ComposeSessionTest, OwnSavesComingBackAreNotAdopted) {
  const Document opened = OpenScene();
  for (int i = 1; i <= 100; ++i) session_.SetTransform("Move", "e1", At(i, 0, 0));
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 100u);
  const Document last = session_.document();
  // The project handles its queue slowly: lists with the opened document, then with the
  // first save (over 64 behind), then with the last.
  for (const Document& listed : {opened, saved.front(), saved[50], last}) {
    List({listed});
    Frame();
    EXPECT_EQ(session_.document(), last);
    EXPECT_EQ(session_.history().undo_steps().size(), 100u);
  }
  EXPECT_TRUE(Saved().empty());
}

TEST_F(ComposeSessionTest, AnOutsideChangeIsAdoptedWithoutUndoAndNotSavedBack) {
  OpenScene();
  session_.SetTransform("Move", "e1", At(1, 0, 0));
  Saved();
  Sent();
  auto renamed = std::make_shared<CompositionDocument>(*session_.document());
  renamed->name = "Renamed";
  const Document outside = renamed;
  List({outside});
  Frame();
  EXPECT_EQ(session_.document(), outside);
  EXPECT_TRUE(session_.history().undo_steps().empty());
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Sent(), std::vector<Document>{outside});
}

TEST_F(ComposeSessionTest, AListSeenDuringAGestureIsExaminedAfterIt) {
  OpenScene();
  session_.BeginGesture();
  session_.SetTransform("Drag", "e1", At(1, 0, 0));
  auto renamed = std::make_shared<CompositionDocument>(Scene());
  renamed->name = "Renamed";
  const Document outside = renamed;
  List({outside});
  Frame();
  EXPECT_NE(session_.document(), outside);
  session_.EndGesture();
  Frame();
  EXPECT_EQ(session_.document(), outside);
}

TEST_F(ComposeSessionTest, KeyedEntityDraggedWithoutAutoKeyShowsUntilThePlayheadMoves) {
  OpenScene();
  SetPlayhead(1.0);
  Frame();
  session_.SetTransform("Move", "e2", At(1, 5, 0));
  EXPECT_TRUE(session_.history().undo_steps().empty());
  EXPECT_TRUE(Saved().empty());
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]->FindEntity("e2")->keys.transform.empty());
  EXPECT_EQ(sent[0]->FindEntity("e2")->transform, At(1, 5, 0));
  EXPECT_EQ(session_.LocalTransform(Find("e2")), At(1, 5, 0));

  // Keyed where it was left.
  session_.KeyTransform("e2");
  EXPECT_FALSE(session_.HasOverride("e2"));
  ASSERT_EQ(Find("e2").keys.transform.size(), 3u);
  EXPECT_EQ(Find("e2").keys.transform[1].v, At(1, 5, 0));
  EXPECT_EQ(Saved().size(), 1u);

  // Another drag, then the playhead moves: back to the keyed place.
  session_.SetTransform("Move", "e2", At(9, 9, 9));
  SetPlayhead(1.5);
  Frame();
  EXPECT_FALSE(session_.HasOverride("e2"));

  session_.auto_key = true;
  session_.SetTransform("Move", "e2", At(7, 0, 0));
  EXPECT_EQ(Find("e2").keys.transform.size(), 4u);
}

// A keyed entity moved away, then brought back near what its keys give: an offset the
// Inspector cannot show (under half its last digit) is no change, and the keys' transform
// shows again; a larger one stays as the unkeyed change.
struct BackToTheKeysCase {
  std::string label;
  Eigen::Vector3d offset_m;
  double turn_deg;
  double scale_offset;
  bool changed;
};

void PrintTo(const BackToTheKeysCase& c, std::ostream* os) { *os << c.label; }

class ComposeSessionBackToTheKeysTest : public ComposeSessionTest,
                                        public ::testing::WithParamInterface<BackToTheKeysCase> {};

TEST_P(ComposeSessionBackToTheKeysTest, AnOffsetTheInspectorCannotShowIsNoChange) {
  const BackToTheKeysCase& c = GetParam();
  OpenScene();
  const Transform keyed = At(0, 0, 0);
  ASSERT_EQ(session_.LocalTransform(Find("e2")), keyed);
  session_.SetTransform("Move", "e2", At(1, 5, 0));
  ASSERT_TRUE(session_.HasOverride("e2"));

  Transform back = keyed;
  back.t += c.offset_m;
  back.r = Eigen::AngleAxisd(c.turn_deg * kPi / 180.0, Eigen::Vector3d::UnitZ());
  back.s += Eigen::Vector3d::Constant(c.scale_offset);
  session_.SetTransform("Move", "e2", back);
  EXPECT_EQ(session_.HasOverride("e2"), c.changed);
  EXPECT_EQ(session_.LocalTransform(Find("e2")), c.changed ? back : keyed);
  EXPECT_TRUE(session_.history().undo_steps().empty()) << "the keys stay as they were";
}

INSTANTIATE_TEST_SUITE_P(
    Offsets,
    ComposeSessionBackToTheKeysTest,
    ::testing::Values(
        BackToTheKeysCase{"Exactly", Eigen::Vector3d::Zero(), 0.0, 0.0, false},
        BackToTheKeysCase{"AMicrometre", Eigen::Vector3d(1e-6, 0.0, -1e-6), 0.0, 0.0, false},
        BackToTheKeysCase{
            "UnderHalfAMillimetre", Eigen::Vector3d(0.0, 0.00049, 0.0), 0.0, 0.0, false},
        BackToTheKeysCase{"AMillimetre", Eigen::Vector3d(0.0, 0.0, 0.001), 0.0, 0.0, true},
        BackToTheKeysCase{"AHundredthOfADegree", Eigen::Vector3d::Zero(), 0.01, 0.0, false},
        BackToTheKeysCase{"UnderHalfATenthOfADegree", Eigen::Vector3d::Zero(), -0.049, 0.0, false},
        BackToTheKeysCase{"AFifthOfADegree", Eigen::Vector3d::Zero(), 0.2, 0.0, true},
        BackToTheKeysCase{"AMillionthOfTheScale", Eigen::Vector3d::Zero(), 0.0, 1e-6, false},
        BackToTheKeysCase{"TwoThousandthsOfTheScale", Eigen::Vector3d::Zero(), 0.0, -0.002, true}),
    testing::CaseLabel());

// One row of the named edits: an edit on an open scene, checked by hand.
struct EditCase {
  std::string label;
  std::function<CompositionDocument()> scene = Scene;
  double playhead = 0.0;
  std::function<void(ComposeSession&)> edit;
  std::function<void(const CompositionDocument&, const ComposeSession&)> check;
  // Undo steps the edit leaves.
  std::size_t steps = 1;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class ComposeSessionEditTest : public ComposeSessionTest,
                               public ::testing::WithParamInterface<EditCase> {};

TEST_P(ComposeSessionEditTest, ChangesTheDocumentAsTheUserExpects) {
  const EditCase& c = GetParam();
  OpenScene(c.scene());
  SetPlayhead(c.playhead);
  Frame();
  c.edit(session_);
  Frame();
  c.check(*session_.document(), session_);
  EXPECT_EQ(session_.history().undo_steps().size(), c.steps);
  EXPECT_EQ(Saved().size(), c.steps);
}

// The editor view at `position` looking along `forward` (z up).
Eigen::Matrix4d ViewPose(const Eigen::Vector3d& position, const Eigen::Vector3d& forward) {
  const Eigen::Vector3d back = -forward.normalized();
  Eigen::Vector3d right = Eigen::Vector3d::UnitZ().cross(back);
  if (right.norm() < 1e-9) right = Eigen::Vector3d::UnitX();
  right.normalize();
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 1>(0, 0) = right;
  pose.block<3, 1>(0, 1) = back.cross(right);
  pose.block<3, 1>(0, 2) = back;
  pose.block<3, 1>(0, 3) = position;
  return pose;
}

CompositionDocument WithClipSource() {
  CompositionDocument d = Scene();
  d.range_start = 0.5;
  d.entities.push_back(MakeEntity("hero"));
  d.entities.back().character = CharacterComponent{"hero", std::nullopt};
  return d;
}

ClipSource Take(const std::string& id) {
  ClipSource source;
  source.id = id;
  return source;
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ComposeSessionEditTest,
    ::testing::Values(
        EditCase{"KeyTransformOnTheFrameGrid",
                 Scene,
                 1.03,
                 [](ComposeSession& s) { s.KeyTransform("e1"); },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   ASSERT_EQ(d.FindEntity("e1")->keys.transform.size(), 1u);
                   EXPECT_EQ(d.FindEntity("e1")->keys.transform[0].t, 25.0 / 24.0);
                 }},
        EditCase{"KeyTransformWithoutFpsKeysOnThirtieths",
                 [] {
                   CompositionDocument d = Scene();
                   d.fps = 0.0;
                   return d;
                 },
                 1.03,
                 [](ComposeSession& s) { s.KeyTransform("e1"); },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   EXPECT_EQ(d.FindEntity("e1")->keys.transform[0].t, 31.0 / 30.0);
                 }},
        EditCase{"KeyValueOfVisibilityIsConstant",
                 Scene,
                 0.0,
                 [](ComposeSession& s) { s.KeyValue("e1", KeyChannel::kVisibility); },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   const auto& keys = d.FindEntity("e1")->keys.visible;
                   ASSERT_EQ(keys.size(), 1u);
                   EXPECT_EQ(keys[0].v, 1.0);
                   EXPECT_EQ(keys[0].i, KeyInterpolation::kConstant);
                 }},
        EditCase{"UnkeyedDragChangesTheStaticTransform",
                 Scene,
                 0.0,
                 [](ComposeSession& s) { s.SetTransform("Move", "e1", At(1, 2, 3)); },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   EXPECT_EQ(d.FindEntity("e1")->transform, At(1, 2, 3));
                 }},
        EditCase{"AddSourceOnAnEmptyTimelineStartsAtTheRangeStart",
                 WithClipSource,
                 0.0,
                 [](ComposeSession& s) {
                   s.AddSource("hero", Take("T001"), 1.5, "hero");
                   s.AddSource("hero", Take("T002"), 0.0, "hero");
                   s.AddSource("hero", Take("T003"), 2.0, "hero", 0.25);
                 },
                 [](const CompositionDocument& d, const ComposeSession& s) {
                   const auto& clips = *d.FindEntity("hero")->animation;
                   ASSERT_EQ(clips.size(), 3u);
                   EXPECT_EQ(clips[0].id, "k1");
                   EXPECT_EQ(clips[0].start, 0.5);
                   EXPECT_EQ(clips[0].root, RootMode::kWorld);
                   EXPECT_TRUE(clips[0].follow_range);
                   EXPECT_EQ(clips[1].start, 2.0);
                   EXPECT_EQ(clips[1].out, 10.0);
                   EXPECT_EQ(clips[1].root, RootMode::kContinue);
                   EXPECT_EQ(clips[2].start, 0.25);
                   EXPECT_EQ(clips[2].root, RootMode::kWorld);
                   EXPECT_EQ(d.range_end, 12.0);
                   EXPECT_EQ(s.PrimaryId(), "hero");
                 },
                 3},
        EditCase{"AddSourceOfAnotherCharacterMakesNewEntitiesAMetreApart",
                 WithClipSource,
                 0.0,
                 [](ComposeSession& s) {
                   s.AddSource("villain", Take("T001"), 1.0, "hero");
                   s.AddSource("villain", Take("T001"), 1.0, "");
                 },
                 [](const CompositionDocument& d, const ComposeSession& s) {
                   ASSERT_EQ(d.entities.size(), 6u);
                   EXPECT_EQ(d.entities[4].transform.t, Eigen::Vector3d(1, 0, 0));
                   EXPECT_EQ(d.entities[5].transform.t, Eigen::Vector3d(2, 0, 0));
                   EXPECT_EQ(d.entities[5].character->id, "villain");
                   EXPECT_NE(*d.entities[4].character->color, *d.entities[5].character->color);
                   EXPECT_EQ(s.PrimaryId(), d.entities[5].id);
                 },
                 2},
        EditCase{"AddNewCameraBecomesTheActiveOneOnlyFirst",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.editor_view_pose = ViewPose({0, -5, 1.5}, {0, 1, 0});
                   s.AddNew(ComposeSession::NewEntity::Camera, "");
                   s.AddNew(ComposeSession::NewEntity::Camera, "");
                 },
                 [](const CompositionDocument& d, const ComposeSession& s) {
                   EXPECT_EQ(d.active_camera, "e4");
                   EXPECT_EQ(d.FindEntity("e5")->name, "Camera 2");
                   const Eigen::Matrix4d m = d.FindEntity("e4")->transform.ToMatrix();
                   const Eigen::Vector3d facing = m.block<3, 1>(0, 1);
                   const Eigen::Vector3d place = m.block<3, 1>(0, 3);
                   EXPECT_TRUE(facing.isApprox(Eigen::Vector3d(0, 1, 0), 1e-12));
                   EXPECT_TRUE(place.isApprox(Eigen::Vector3d(0, -5, 1.5)));
                   EXPECT_EQ(s.PrimaryId(), "e5");
                 },
                 2},
        EditCase{"PointLightBelowAViewLookingDownIsClampedTo3m",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.editor_view_pose = ViewPose({1, 2, 10}, {0, 0, -1});
                   s.AddNew(ComposeSession::NewEntity::PointLight, "");
                 },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   const Entity& light = d.entities.back();
                   EXPECT_EQ(light.name, "Point Light");
                   EXPECT_EQ(light.light->kind, LightKind::kPoint);
                   EXPECT_TRUE(light.transform.t.isApprox(Eigen::Vector3d(1, 2, 3)));
                 }},
        EditCase{"AddPrimitiveAtTheFloorHit",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.editor_view_pose = ViewPose({0, 0, 3}, {0, 4, -3});
                   s.Add(ComposeSession::Placeable{PrimitiveShape::kBox, ""}, "");
                 },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   const Entity& box = d.entities.back();
                   EXPECT_TRUE(box.transform.t.isApprox(Eigen::Vector3d(0, 4, 0), 1e-12));
                   EXPECT_EQ(box.prop->shape, PrimitiveShape::kBox);
                 }},
        EditCase{"AddPrimitiveLookingAtTheSkyOrFarFloorGoesToTheOrigin",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.editor_view_pose = ViewPose({5, 0, 3}, {0, 1, 0.2});
                   s.Add(ComposeSession::Placeable{PrimitiveShape::kSphere, ""}, "");
                   s.editor_view_pose = ViewPose({5, 0, 3}, {0, 29.85, -3});
                   s.Add(ComposeSession::Placeable{PrimitiveShape::kSphere, ""}, "");
                 },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   EXPECT_EQ(d.entities[3].transform.t, Eigen::Vector3d::Zero());
                   EXPECT_EQ(d.entities[4].transform.t, Eigen::Vector3d::Zero());
                   EXPECT_NE(d.entities[3].name, d.entities[4].name);
                 },
                 2},
        EditCase{"CutOfAParentTakesTheChildrenPasteTwiceMakesTwoCopies",
                 [] {
                   CompositionDocument d = Scene();
                   d.entities.push_back(MakeEntity("kid1", "e1"));
                   d.entities.push_back(MakeEntity("kid2", "e1"));
                   return d;
                 },
                 0.0,
                 [](ComposeSession& s) {
                   s.Cut({"e1"});
                   s.Paste();
                   s.Paste();
                 },
                 [](const CompositionDocument& d, const ComposeSession& s) {
                   EXPECT_EQ(d.FindEntity("e1"), nullptr);
                   EXPECT_EQ(d.FindEntity("kid1"), nullptr);
                   ASSERT_EQ(s.clipboard().size(), 1u);
                   EXPECT_EQ(s.clipboard()[0].entities.size(), 3u);
                   EXPECT_EQ(d.entities.size(), 8u);
                   ASSERT_EQ(s.selection().size(), 1u);
                   EXPECT_EQ(d.FindEntity(s.selection()[0])->name, "e1 2");
                 },
                 3},
        EditCase{"DeleteOfAParentKeepsItsChildren",
                 [] {
                   CompositionDocument d = Scene();
                   d.entities[0].transform = At(1, 0, 0);
                   d.entities.push_back(MakeEntity("kid", "e1"));
                   return d;
                 },
                 0.0,
                 [](ComposeSession& s) { s.RemoveEntities({"e1"}); },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   ASSERT_NE(d.FindEntity("kid"), nullptr);
                   EXPECT_FALSE(d.FindEntity("kid")->parent);
                   EXPECT_EQ(d.FindEntity("kid")->transform.t, Eigen::Vector3d(1, 0, 0));
                 }},
        EditCase{"MovePathPointWithoutAKeyChangesNothing",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.MovePathPoint(ComposeSession::PathPoint{"e2", 1.0, 0}, {5, 5, 5});
                   s.SetValue("Pan", "e3", KeyChannel::kPan, 20.0);
                   s.Duplicate({"missing"});
                 },
                 [](const CompositionDocument&, const ComposeSession&) {},
                 0},
        EditCase{"DuplicateSelectsTheNewRoots",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.Duplicate({"e1", "e3"});
                 },
                 [](const CompositionDocument& d, const ComposeSession& s) {
                   EXPECT_EQ(s.selection(), (std::vector<std::string>{"e4", "e5"}));
                   EXPECT_EQ(d.FindEntity("e5")->name, "e3 2");
                 }},
        // NaN would be written as null, and such a file no longer loads.
        EditCase{"AnEditLeavingANonFiniteNumberIsDropped",
                 Scene,
                 0.0,
                 [](ComposeSession& s) {
                   s.SetTransform("Move", "e1", At(std::numeric_limits<double>::quiet_NaN(), 0, 0));
                   s.Apply("Range", [](CompositionDocument& d) {
                     d.range_end = std::numeric_limits<double>::infinity();
                   });
                 },
                 [](const CompositionDocument& d, const ComposeSession&) {
                   EXPECT_EQ(d.FindEntity("e1")->transform, Transform());
                   EXPECT_EQ(d.range_end, 10.0);
                 },
                 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.label; });

TEST_F(ComposeSessionTest, ClicksWithModifiersToggleAndMakePrimary) {
  OpenScene();
  struct Click {
    std::vector<std::string> before;
    std::string id;
    ImGuiKeyChord mods;
    std::vector<std::string> expected;
  };
  const std::vector<Click> clicks = {
      {{"e1", "e2"}, "e2", ImGuiMod_Ctrl, {"e1"}},
      {{"e1", "e2"}, "e1", ImGuiMod_Shift, {"e2", "e1"}},
      {{"e1", "e2"}, "e1", 0, {"e1"}},
      {{"e1"}, "e3", ImGuiMod_Ctrl | ImGuiMod_Shift, {"e1", "e3"}},
      {{"e1", "e3"}, "e1", ImGuiMod_Ctrl | ImGuiMod_Shift, {"e3"}},
      {{"e1"}, "", ImGuiMod_Ctrl, {"e1"}},
      {{"e1"}, "", 0, {}},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.id + " with " + std::to_string(click.mods));
    session_.SetSelection(click.before);
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, (click.mods & ImGuiMod_Ctrl) != 0);
    io.AddKeyEvent(ImGuiMod_Shift, (click.mods & ImGuiMod_Shift) != 0);
    Frame([&] { session_.ClickSelect(click.id); });
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddKeyEvent(ImGuiMod_Shift, false);
    Frame();
    EXPECT_EQ(session_.selection(), click.expected);
  }
}

TEST_F(ComposeSessionTest, NewCompositionCountsOnFromListedAndOwnIds) {
  auto c1 = std::make_shared<CompositionDocument>(Scene());
  auto c2 = std::make_shared<CompositionDocument>(Scene());
  c2->id = "c2";
  List({c1, c2});
  Frame();
  session_.NewComposition();
  ASSERT_TRUE(session_.document());
  EXPECT_EQ(session_.document()->id, "c3");
  EXPECT_EQ(session_.document()->name, "Scene 3");
  ASSERT_EQ(session_.document()->entities.size(), 1u);
  const Entity& sun = session_.document()->entities[0];
  EXPECT_EQ(sun.name, "Sun");
  const Eigen::Vector3d facing = sun.transform.r * Eigen::Vector3d::UnitY();
  EXPECT_TRUE(facing.isApprox(
      Eigen::Vector3d(-0.341419844671904, 0.5623385676949008, -0.7531320103056706), 1e-12));
  // A second New before the project lists the first must not reuse its id.
  session_.NewComposition();
  EXPECT_EQ(session_.document()->id, "c4");
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]->id, "c3");
}

// Another project opens: its first composition is numbered from its own compositions alone,
// not from those the session opened or made in the project before.
TEST_F(ComposeSessionTest, NewCompositionInAnotherProjectCountsOnlyItsOwn) {
  auto c2 = std::make_shared<CompositionDocument>(Scene());
  c2->id = "c2";
  List({std::make_shared<CompositionDocument>(Scene()), c2});
  Frame();
  session_.Open(c2);
  session_.NewComposition();
  ASSERT_EQ(session_.document()->id, "c3");

  ProjectControllerTesting::SetProjectPath(*project_, dir_ / "other");
  List({});
  Frame();
  ASSERT_EQ(session_.document(), nullptr);
  session_.NewComposition();
  ASSERT_TRUE(session_.document());
  EXPECT_EQ(session_.document()->id, "c1");
  EXPECT_EQ(session_.document()->name, "Scene 1");
  session_.NewComposition();
  EXPECT_EQ(session_.document()->name, "Scene 2");
}

// One row of the posts a composition makes after another project was published and before the
// session noticed it: each goes to the project the composition was opened in.
struct StampCase {
  std::string label;
  std::function<void(ComposeSession&)> post;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.label; }

class ComposeSessionStampTest : public ComposeSessionTest,
                                public ::testing::WithParamInterface<StampCase> {};

TEST_P(ComposeSessionStampTest, APostIsMadeForTheCompositionsOwnProject) {
  OpenScene();
  const std::string own = project_->ProjectPath().string();
  ProjectControllerTesting::SetProjectPath(*project_, dir_ / "other");
  GetParam().post(session_);
  const std::vector<PostedProjectCommand> posted = project_->DrainPostedForTest();
  ASSERT_FALSE(posted.empty());
  for (const PostedProjectCommand& command : posted) {
    ASSERT_NE(command.project, nullptr);
    EXPECT_EQ(*command.project, own) << command.command.index();
  }
}

INSTANTIATE_TEST_SUITE_P(Posts,
                         ComposeSessionStampTest,
                         ::testing::Values(StampCase{"AnEditsSave",
                                                     [](ComposeSession& s) {
                                                       s.SetTransform("Move", "e1", At(1, 0, 0));
                                                     }},
                                           StampCase{"AnUndosSave",
                                                     [](ComposeSession& s) {
                                                       s.SetTransform("Move", "e1", At(1, 0, 0));
                                                       s.Undo();
                                                     }},
                                           StampCase{"AGesturesSave",
                                                     [](ComposeSession& s) {
                                                       s.BeginGesture();
                                                       s.SetTransform("Drag", "e1", At(2, 0, 0));
                                                       s.EndGesture();
                                                     }},
                                           StampCase{"TheDeletion",
                                                     [](ComposeSession& s) {
                                                       s.DeleteComposition("c1");
                                                     }}),
                         testing::CaseLabel());

TEST_F(ComposeSessionTest, ClipsFollowTheirSourceRanges) {
  CompositionDocument scene = WithClipSource();
  auto& clips = scene.entities.back().animation.emplace();
  ClipInstance first;
  first.id = "k1";
  first.out = 4.0;
  first.follow_range = true;
  ClipInstance second;
  second.id = "k2";
  second.start = 4.0;
  second.out = 2.0;
  second.source.id = "T002";
  second.follow_range = true;
  clips = {first, second};
  OpenScene(scene);
  SetPlayhead(0.0, {{"hero", {{"k1", ClipSpan{1.0, 3.0}}, {"k2", ClipSpan{0.0, 0.0}}}}});
  Frame();
  const auto& followed = *Find("hero").animation;
  EXPECT_EQ(followed[0].in, 1.0);
  EXPECT_EQ(followed[0].out, 3.0);
  EXPECT_EQ(followed[1].start, 2.0);
  // A source of one frame plays for a moment, and is not changed again on every frame.
  EXPECT_EQ(followed[1].in, 0.0);
  EXPECT_EQ(followed[1].out, 0.001);
  EXPECT_TRUE(session_.history().undo_steps().empty());
  EXPECT_EQ(Saved().size(), 1u);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Saved().empty());
}

TEST_F(ComposeSessionTest, LookingThroughFollowsCutsAndEndsWithTheCamera) {
  CompositionDocument scene = Scene();
  scene.entities.push_back(MakeEntity("b"));
  scene.entities.back().camera = CameraComponent();
  scene.shots = {Shot{0.0, "e3"}, Shot{2.0, "b"}};
  OpenScene(scene);
  session_.FollowCuts();
  EXPECT_EQ(session_.look_through_id(), "e3");
  SetPlayhead(2.0);
  Frame();
  EXPECT_EQ(session_.look_through_id(), "b");
  session_.LookThrough("e1");
  EXPECT_FALSE(session_.follow_cuts());
  EXPECT_EQ(session_.look_through_id(), "");
  session_.LookThrough("e3");
  session_.RemoveEntities({"e3"});
  Frame();
  EXPECT_EQ(session_.look_through_id(), "");
}

TEST_F(ComposeSessionTest, ShownValuesPreferOperateValuesThenOverrides) {
  CompositionDocument scene = Scene();
  ScalarKey pan;
  pan.v = 5.0;
  scene.entities[2].keys.pan_deg = {pan};
  OpenScene(scene);
  session_.SetValue("Pan", "e3", KeyChannel::kPan, 12.0);
  EXPECT_EQ(session_.ChannelValue(Find("e3"), KeyChannel::kPan), 12.0);
  session_.SetLivePanTilt("e3", 30.0, 4.0);
  EXPECT_EQ(session_.ChannelValue(Find("e3"), KeyChannel::kPan), 30.0);
  EXPECT_EQ(session_.ChannelValue(Find("e3"), KeyChannel::kTilt), 4.0);
  session_.KeyValue("e3", KeyChannel::kPan);
  EXPECT_EQ(Find("e3").keys.pan_deg[0].v, 30.0);
  // The camera looks along +Y: a pan of 30 degrees turns it to the right.
  const Eigen::Matrix4d world = session_.WorldMatrix(Find("e3"));
  EXPECT_NEAR(world(0, 1), std::sin(30.0 * kPi / 180.0) * std::cos(4.0 * kPi / 180.0), 1e-12);
}

TEST_F(ComposeSessionTest, PathPointsNeedAKeyWithinHalfAFrame) {
  CompositionDocument scene = Scene();
  scene.fps = 30.0;
  OpenScene(scene);
  using P = ComposeSession::PathPoint;
  EXPECT_EQ(*session_.PathPointPosition(P{"e2", 2.01, 0}), Eigen::Vector3d(2, 0, 0));
  EXPECT_FALSE(session_.PathPointPosition(P{"e2", 0.0, 1}));
  EXPECT_FALSE(session_.PathPointPosition(P{"e2", 2.0, 2}));
  EXPECT_TRUE(session_.PathPointPosition(P{"e2", 0.0, 2}));
  EXPECT_FALSE(session_.PathPointPosition(P{"e2", 1.0, 0}));
  session_.selected_path_point = P{"e2", 1.0, 0};
  EXPECT_FALSE(session_.SelectedPathPoint());
}

TEST_F(ComposeSessionTest, ParentWorldMatrixFallsBackToTheDocument) {
  CompositionDocument scene = Scene();
  scene.entities[0].transform = At(0, 0, 2);
  scene.entities.push_back(MakeEntity("held"));
  scene.entities.back().parent = ParentRef{"e1", "RightHand"};
  OpenScene(scene);
  const Eigen::Matrix4d fallback = session_.ParentWorldMatrix(Find("held"));
  EXPECT_TRUE(fallback.isApprox(At(0, 0, 2).ToMatrix()));
  auto pose = std::make_shared<ScenePose>();
  EntityPose held;
  held.id = "held";
  held.parent_matrix = At(5, 5, 5).ToMatrix();
  pose->entities.push_back(held);
  auto state = std::make_shared<CompositionState>();
  state->document = session_.document();
  state->pose = pose;
  CompositionControllerTesting::SetState(controller_, state);
  Frame();
  EXPECT_TRUE(session_.ParentWorldMatrix(Find("held")).isApprox(At(5, 5, 5).ToMatrix()));
  EXPECT_TRUE(session_.WorldMatrix(Find("held")).isApprox(At(5, 5, 5).ToMatrix()));
}

// The document's world matrices, the evaluated ones and the session's agree; an aimed camera
// scaled 2 along x keeps each column's own length, as evaluation does.
TEST_F(ComposeSessionTest, TheThreeWorldMatricesAgree) {
  CompositionDocument scene = Scene();
  Entity& group = scene.entities[0];
  group.prop.reset();
  group.transform.t = Eigen::Vector3d(1, 2, 0.5);
  group.transform.r = Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 0.3, 1).normalized());
  group.transform.s = Eigen::Vector3d::Constant(1.5);
  scene.entities[1].parent = ParentRef{"e1", ""};
  Entity& camera = scene.entities[2];
  camera.transform.t = Eigen::Vector3d(0, -6, 2);
  camera.transform.s = Eigen::Vector3d(2, 1, 1);
  camera.aim = AimComponent{AimTarget{"e2", "", Eigen::Vector2d(0.3, -0.2)}, 0.0};
  scene.entities.push_back(MakeEntity("leaf", "e2"));
  scene.entities.back().transform.t = Eigen::Vector3d(0.5, 0, 0);
  const Document opened = OpenScene(scene);

  for (const double t : {0.0, 0.7, 2.0}) {
    SCOPED_TRACE(t);
    auto state = std::make_shared<CompositionState>();
    state->document = opened;
    state->time = t;
    state->pose = std::make_shared<const ScenePose>(
        EvaluateComposition(*opened, ValidateComposition(*opened), ResolvedComposition(), t));
    CompositionControllerTesting::SetState(controller_, state);
    Frame();
    for (const Entity& entity : opened->entities) {
      SCOPED_TRACE(entity.id);
      const EntityPose* evaluated = state->pose->Find(entity.id);
      ASSERT_NE(evaluated, nullptr);
      const Eigen::Matrix4d shown = session_.WorldMatrix(entity);
      EXPECT_TRUE(shown.isApprox(evaluated->world, 1e-12)) << shown << "\n" << evaluated->world;
      if (!entity.aim) {
        const auto document = EntityWorldMatrix(*opened, entity.id, t);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->isApprox(evaluated->world, 1e-12));
      }
    }
    ASSERT_TRUE(state->pose->Find("e3")->aim_point);
    const Eigen::Matrix4d aimed = session_.WorldMatrix(Find("e3"));
    EXPECT_NEAR(aimed.col(0).head<3>().norm(), 2.0, 1e-12);
    EXPECT_NEAR(aimed.col(1).head<3>().norm(), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace quorvel
