// The Inspector drawn in windowless frames over a real compose session: which panels each
// selection shows, the edits its rows make (each one undo step under its label), typed numbers
// that are refused or brought within bounds, and names kept whole through renames.
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "offline/TaskQueueState.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/compose/ComposeInspectorWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Document = std::shared_ptr<const CompositionDocument>;
using testing::MakeEntity;
using testing::MakeProjectController;
using testing::TempDir;
using testing::UiHarness;

// e1 a camera, e2 a sun, e3 a point light, e4 a mesh prop, e5 a box, e6 a character of "hero",
// e7 an empty entity.
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  for (const char* id : {"e1", "e2", "e3", "e4", "e5", "e6", "e7"}) {
    d.entities.push_back(MakeEntity(id));
    d.entities.back().name = std::string("Name ") + id;
  }
  d.entities[0].camera = CameraComponent();
  d.entities[1].light = LightComponent();
  d.entities[2].light = LightComponent();
  d.entities[2].light->kind = LightKind::kPoint;
  d.entities[3].prop = PropComponent();
  d.entities[3].prop->mesh = "chair";
  d.entities[4].prop = PropComponent();
  d.entities[4].prop->shape = PrimitiveShape::kBox;
  d.entities[5].character = CharacterComponent{"hero", Eigen::Vector3d(1, 0, 0)};
  d.next_id = 8;
  return d;
}

ProjectCharacters Characters() {
  ProjectCharacters characters;
  for (const char* id : {"hero", "villain"}) {
    CharacterEntry entry;
    entry.info.id = id;
    entry.info.name = std::string("The ") + id;
    entry.usable = true;
    characters.characters.push_back(entry);
  }
  return characters;
}

class ComposeInspectorTest : public ::testing::Test {
 protected:
  ComposeInspectorTest()
      : project_(MakeProjectController(dir_ / "project")),
        controller_(project_.get()),
        session_(std::make_shared<ComposeSession>(project_.get(), &controller_)),
        window_(session_, nullptr) {
    ProjectControllerTesting::SetCharacters(*project_, Characters());
  }

  void Draw() { window_.Render(MakeUiFrame(nullptr)); }
  std::function<void()> DrawFn() {
    return [this] { Draw(); };
  }
  void Frame() { ui_.Frame(DrawFn()); }

  Document Open(CompositionDocument document = Scene()) {
    Document shared = std::make_shared<const CompositionDocument>(std::move(document));
    CompositionFiles files;
    files.documents = {shared};
    ProjectControllerTesting::SetCompositions(*project_, std::move(files));
    AppConfig config;
    config.ui_config.last_composition = shared->id;
    ProjectControllerTesting::SetAppConfig(*project_, config);
    Frame();
    EXPECT_EQ(session_->document(), shared);
    Frame();
    return shared;
  }

  // Ctrl+click into a drag field, its text replaced by `text`, Enter.
  void TypeIntoDrag(std::string_view label, std::string_view text) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    ASSERT_TRUE(ui_.Click(label, DrawFn())) << label;
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    ui_.PressKey(ImGuiKey_A, DrawFn(), ImGuiMod_Ctrl);
    io.AddInputCharactersUTF8(std::string(text).c_str());
    ui_.Frame(DrawFn());
    ui_.PressKey(ImGuiKey_Enter, DrawFn());
    Frame();
  }

  const Entity& Find(const std::string& id) {
    const Entity* entity = session_->document()->FindEntity(id);
    EXPECT_NE(entity, nullptr) << id;
    static const Entity kNone;
    return entity ? *entity : kNone;
  }
  std::size_t Steps() const { return session_->history().undo_steps().size(); }
  std::string LastLabel() const { return session_->history().undo_steps().back().label; }
  bool Drawn(const char* label) const { return ui_.FindItem(label) != nullptr; }
  bool Shows(const std::string& text) const {
    return ui_.DrawnText().find(text) != std::string::npos;
  }

  TempDir dir_;
  std::unique_ptr<ProjectController> project_;
  CompositionController controller_;
  std::shared_ptr<ComposeSession> session_;
  UiHarness ui_;
  ComposeInspectorWindow window_;
};

TEST_F(ComposeInspectorTest, WithoutACompositionOnlyTheHintShows) {
  Frame();
  EXPECT_TRUE(Shows("Open or make a composition first."));
  EXPECT_FALSE(Drawn("##name"));
}

struct FaceCase {
  std::string label;
  std::vector<std::string> selection;
  bool backdrop = false;
  std::vector<std::string> drawn;
  std::vector<std::string> absent;
};
void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorFaceTest : public ComposeInspectorTest,
                                 public ::testing::WithParamInterface<FaceCase> {};

TEST_P(ComposeInspectorFaceTest, ShowsThePanelsOfWhatIsPicked) {
  Open();
  session_->SetSelection(GetParam().selection);
  session_->backdrop_selected = GetParam().backdrop;
  Frame();
  for (const std::string& label : GetParam().drawn) EXPECT_TRUE(Drawn(label.c_str())) << label;
  for (const std::string& label : GetParam().absent) EXPECT_FALSE(Drawn(label.c_str())) << label;
}

INSTANTIATE_TEST_SUITE_P(
    Faces,
    ComposeInspectorFaceTest,
    ::testing::Values(
        FaceCase{
            "Backdrop", {"e1"}, true, {"##preset", "##sky", "##checker"}, {"##name", "##focal"}},
        FaceCase{"Camera",
                 {"e1"},
                 false,
                 {"##name", "##position", "##focal", "##aim_target"},
                 {"##kind", "##character"}},
        FaceCase{"Sun", {"e2"}, false, {"##kind", "##intensity", "##aim_target"}, {"##range"}},
        FaceCase{"PointLight", {"e3"}, false, {"##kind", "##range"}, {"##aim_target"}},
        FaceCase{"Prop", {"e4"}, false, {"##mesh", "##color"}, {"##shape", "##aim_target"}},
        FaceCase{"Primitive", {"e5"}, false, {"##shape", "##size"}, {"##mesh"}},
        FaceCase{"Character", {"e6"}, false, {"##character", "##look", "##color"}, {"##kind"}},
        FaceCase{"Empty", {"e7"}, false, {"##character"}, {"##color"}},
        FaceCase{"Nothing", {}, false, {"##fps", "##aspect", "##name"}, {"##position"}},
        FaceCase{"OneIdMissing", {"gone", "e7"}, false, {"##character"}, {"##fps"}}),
    testing::CaseLabel());

TEST_F(ComposeInspectorTest, TwoIdsShowTheCountEvenWhenOneIsGone) {
  Open();
  session_->SetSelection({"gone", "e7"});
  Frame();
  EXPECT_TRUE(Shows("2 selected:"));
}

TEST_F(ComposeInspectorTest, MixedVisibilityOfThreeIsMadeVisibleInOneStep) {
  CompositionDocument scene = Scene();
  scene.entities[1].visible = false;
  Open(scene);
  session_->SetSelection({"e1", "e2", "e3"});
  Frame();
  ASSERT_TRUE(ui_.Click("##visible", DrawFn()));
  Frame();
  EXPECT_TRUE(Find("e1").visible && Find("e2").visible && Find("e3").visible);
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Visibility");
}

struct TypedCase {
  std::string label;
  std::vector<std::string> selection;
  std::string field;
  std::string text;
  // What the document then holds.
  std::function<double(const CompositionDocument&)> value;
  double expected;
  std::string edit;  // empty: no edit
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorTypedTest : public ComposeInspectorTest,
                                  public ::testing::WithParamInterface<TypedCase> {};

TEST_P(ComposeInspectorTypedTest, IsRefusedOrBroughtWithinBoundsAndUndoesToAnEqualDocument) {
  const Document opened = Open();
  session_->SetSelection(GetParam().selection);
  Frame();
  TypeIntoDrag(GetParam().field, GetParam().text);
  const CompositionDocument& now = *session_->document();
  EXPECT_DOUBLE_EQ(GetParam().value(now), GetParam().expected);
  if (GetParam().edit.empty()) {
    EXPECT_EQ(Steps(), 0u);
    EXPECT_TRUE(now == *opened);
    return;
  }
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), GetParam().edit);
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

double Fps(const CompositionDocument& d) { return d.fps; }
double Focal(const CompositionDocument& d) { return d.FindEntity("e1")->camera->focal_mm; }
double Range(const CompositionDocument& d) { return d.FindEntity("e3")->light->range; }
double Intensity(const CompositionDocument& d) { return d.FindEntity("e3")->light->intensity; }
double SizeX(const CompositionDocument& d) { return d.FindEntity("e5")->prop->size.x(); }
double X(const CompositionDocument& d) { return d.FindEntity("e7")->transform.t.x(); }
double ScaleX(const CompositionDocument& d) { return d.FindEntity("e7")->transform.s.x(); }

INSTANTIATE_TEST_SUITE_P(
    Fields,
    ComposeInspectorTypedTest,
    ::testing::Values(
        TypedCase{"FpsNan", {}, "##fps", "nan", Fps, 30.0, ""},
        TypedCase{"FpsInf", {}, "##fps", "inf", Fps, 30.0, ""},
        TypedCase{"FpsMinusHuge", {}, "##fps", "-1e999", Fps, 30.0, ""},
        TypedCase{"FpsZero", {}, "##fps", "0", Fps, 1.0, "Frame Rate"},
        TypedCase{"FpsHuge", {}, "##fps", "1e300", Fps, 1e6, "Frame Rate"},
        TypedCase{"FocalNan", {"e1"}, "##focal", "nan", Focal, 35.0, ""},
        TypedCase{"FocalZero", {"e1"}, "##focal", "0", Focal, 4.0, "Focal Length"},
        TypedCase{"RangeZero", {"e3"}, "##range", "0", Range, 0.05, "Light Range"},
        TypedCase{"RangeInf", {"e3"}, "##range", "inf", Range, 5.0, ""},
        TypedCase{"IntensityNegative", {"e3"}, "##intensity", "-3", Intensity, 0.0, "Intensity"},
        TypedCase{"SizeHuge", {"e5"}, "##size", "1e6", SizeX, 1000.0, "Size"},
        TypedCase{"SizeZero", {"e5"}, "##size", "0", SizeX, 0.01, "Size"},
        TypedCase{"PositionNan", {"e7"}, "##position", "nan", X, 0.0, ""},
        TypedCase{"PositionHuge", {"e7"}, "##position", "1e300", X, 1e6, "Move"},
        TypedCase{"ScaleZero", {"e7"}, "##scale", "0", ScaleX, 0.001, "Scale"},
        TypedCase{"ScaleLarge", {"e7"}, "##scale", "5000", ScaleX, 1000.0, "Scale"}),
    testing::CaseLabel());

TEST_F(ComposeInspectorTest, PickingACharacterGivesThePaletteColourAndScaleOne) {
  CompositionDocument scene = Scene();
  scene.entities[6].transform.s = Eigen::Vector3d(2, 2, 2);
  Open(scene);
  const Eigen::Vector3d next = NextCharacterColor(*session_->document());
  session_->SetSelection({"e7"});
  Frame();
  ASSERT_TRUE(ui_.Click("##character", DrawFn()));
  ASSERT_TRUE(ui_.Click("The villain", DrawFn()));
  Frame();
  ASSERT_TRUE(Find("e7").character.has_value());
  EXPECT_EQ(Find("e7").character->id, "villain");
  EXPECT_TRUE(Find("e7").character->color->isApprox(next));
  EXPECT_EQ(Find("e7").transform.s, Eigen::Vector3d::Ones());
  EXPECT_EQ(LastLabel(), "Character");
}

TEST_F(ComposeInspectorTest, RemovingTheCharacterTakesItsClipsInTheSameStep) {
  CompositionDocument scene = Scene();
  ClipInstance clip;
  clip.id = "k1";
  clip.source.id = "T001";
  clip.out = 2.0;
  scene.entities[5].animation = std::vector<ClipInstance>{clip};
  const Document opened = Open(scene);
  session_->SetSelection({"e6"});
  Frame();
  ASSERT_TRUE(ui_.Click("##remove_character", DrawFn()));
  Frame();
  EXPECT_FALSE(Find("e6").character.has_value());
  EXPECT_FALSE(Find("e6").animation.has_value());
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Remove Character");
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

TEST_F(ComposeInspectorTest, ABackdropPresetIsOneStepAndAChangedColourShowsCustom) {
  Open();
  session_->backdrop_selected = true;
  Frame();
  EXPECT_TRUE(Shows("Daylight"));
  ASSERT_TRUE(ui_.Click("##preset", DrawFn()));
  ASSERT_TRUE(ui_.Click("Green screen", DrawFn()));
  Frame();
  EXPECT_FALSE(session_->document()->backdrop.checker);
  EXPECT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Backdrop");
  ASSERT_TRUE(ui_.Click("##checker", DrawFn()));
  Frame();
  EXPECT_TRUE(Shows("Custom"));
}

TEST_F(ComposeInspectorTest, ALongNameOfThreeByteCharactersIsCutAtACharacterAndSaved) {
  Open();
  session_->SetSelection({"e7"});
  Frame();
  std::string name;
  for (int i = 0; i < 67; ++i) name += "\xE2\x82\xAC";
  ASSERT_TRUE(ui_.Replace("##name", name, DrawFn()));
  Frame();
  const std::string& stored = Find("e7").name;
  EXPECT_LE(stored.size(), 127u);
  EXPECT_EQ(stored.size() % 3, 0u);
  EXPECT_EQ(stored, name.substr(0, stored.size()));
  EXPECT_EQ(LastLabel(), "Rename");
}

TEST_F(ComposeInspectorTest, ARenameIsKeptWhenAnotherEntityIsPickedBeforeTheFieldEnds) {
  Open();
  session_->SetSelection({"e7"});
  Frame();
  ASSERT_TRUE(ui_.Click("##name", DrawFn()));
  ui_.PressKey(ImGuiKey_A, DrawFn(), ImGuiMod_Ctrl);
  ImGui::GetIO().AddInputCharactersUTF8("Renamed");
  Frame();
  // The Outliner picks another entity on the press, before the Inspector draws.
  session_->SetSelection({"e5"});
  Frame();
  Frame();
  EXPECT_EQ(Find("e7").name, "Renamed");
  EXPECT_EQ(Find("e5").name, "Name e5");
  EXPECT_TRUE(Shows("") && ui_.FindItem("##shape") != nullptr);
}

TEST_F(ComposeInspectorTest, AnAspectShowsItsPresetOrItsValue) {
  CompositionDocument scene = Scene();
  scene.aspect = 1.5;
  Open(scene);
  Frame();
  EXPECT_TRUE(Shows("1.500:1"));
}

TEST_F(ComposeInspectorTest, TheFieldOfViewIsShownForTheLensAndTheAspect) {
  Open();
  session_->SetSelection({"e1"});
  Frame();
  EXPECT_TRUE(Shows("54.4° x 32.3°"));
  EXPECT_TRUE(Shows("Full frame  (36.00 x 24.00 mm)"));
}

TEST_F(ComposeInspectorTest, AnAimingCameraIsLeftOutOfTheRotationRow) {
  CompositionDocument scene = Scene();
  scene.entities[0].aim = AimComponent();
  scene.entities[0].aim->target.entity = "e7";
  Open(scene);
  session_->SetSelection({"e1"});
  Frame();
  EXPECT_TRUE(ui_.IsDisabled("##rotation"));
  session_->SetSelection({"e1", "e7"});
  Frame();
  EXPECT_FALSE(ui_.IsDisabled("##rotation"));
  TypeIntoDrag("##rotation", "45");
  EXPECT_EQ(Find("e1").transform.r.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_NEAR(Find("e7").transform.r.angularDistance(Eigen::Quaterniond::Identity()),
              45.0 * 3.14159265358979323846 / 180.0,
              1e-9);
}

}  // namespace
}  // namespace quorvel
