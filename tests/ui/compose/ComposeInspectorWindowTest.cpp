// The Inspector drawn in windowless frames over a real compose session: which panels each
// selection shows, the edits its rows make (each one undo step under its label), typed numbers
// that are refused or brought within bounds, and names kept whole through renames.
#include "app/toolkit/Icons.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "compose/editing/DocumentOperations.h"
#include "offline/OfflineJobs.h"
#include "offline/TaskQueue.h"
#include "offline/TaskQueueState.h"
#include "project/ProjectController.h"
#include "project/ResultStates.h"
#include "project/TakeInfo.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TaskQueueTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/compose/ComposeInspectorWindow.h"
#include "ui/compose/InspectorTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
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
  // The list counts from 0, so entities[0] is e1 and entities[6] is e7. Tests that change this
  // scene by index depend on the order staying as it is.
  d.entities[0].camera = CameraComponent();
  d.entities[1].light = LightComponent();
  d.entities[2].light = LightComponent();
  d.entities[2].light->kind = LightKind::kPoint;
  d.entities[3].prop = PropComponent();
  d.entities[3].prop->mesh = "chair";
  d.entities[4].prop = PropComponent();
  d.entities[4].prop->shape = PrimitiveShape::kBox;
  // The explicit red fills the character's optional colour. The test that picks a character for e7
  // checks what the Inspector puts there by itself.
  d.entities[5].character = CharacterComponent{"hero", Eigen::Vector3d(1, 0, 0)};
  // One past the highest number used by the ids above, e7, so an entity added later would not
  // collide with one of them.
  d.next_id = 8;
  return d;
}

// Two usable characters for the "##character" combo. Scene's e6 wears "hero", which leaves
// "villain", listed as "The villain", as one that can be picked anew.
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

// Fixture for a session and an Inspector that run on the test's own thread. It never calls Start
// on the project or the controller: tests drain posted commands with DrainForTest, put controller,
// take and queue states in by hand, and draw one frame at a time. This way a check sees the result
// of the frames before it and has nothing to wait for.
class ComposeInspectorTest : public ::testing::Test {
 protected:
  // The window gets the address of tasks_, and the controller that of the project. Members are
  // built in the order they are declared, not in the order of this list, so each must be declared
  // after what it points to.
  ComposeInspectorTest()
      : project_(MakeProjectController(dir_ / "project")),
        controller_(project_.get()),
        session_(std::make_shared<ComposeSession>(project_.get(), &controller_)),
        window_(session_, &tasks_) {}

  // Reads width_ at each call, so a test that changes the width sees it from the next frame on.
  void Draw() { testing::DrawInspector(window_, width_); }
  // Opens the combo and picks the item labelled `item`.
  void Pick(const std::string& combo, const std::string& item) {
    // A failed ASSERT in a helper returns from the helper only. The test goes on, and its later
    // checks then fail as well.
    ASSERT_TRUE(ui_.Click(combo, DrawFn())) << combo;
    Frame();  // the popup's first frame only measures it
    ASSERT_TRUE(ui_.Click(item, DrawFn())) << item;
    Frame();
  }
  std::function<void()> DrawFn() {
    return [this] { Draw(); };
  }
  void Frame() { ui_.Frame(DrawFn()); }

  // Lists the document as the project's last composition, and the session opens it in the next
  // frame. The returned pointer is the document as opened, which tests compare with the session's
  // after undoing.
  Document Open(CompositionDocument document = Scene()) {
    const Document shared = testing::ListAsLastComposition(*project_, std::move(document));
    Frame();
    // Compares pointers, not contents: the session has to hold the very object that was listed.
    EXPECT_EQ(session_->document(), shared);
    // After the project's own listing of its built-in characters.
    project_->DrainForTest();
    // Replaces whatever the drain above listed, so the character combo offers exactly the two from
    // Characters. The frame after it lets the Inspector draw with them.
    ProjectControllerTesting::SetCharacters(*project_, Characters());
    Frame();
    return shared;
  }

  // Gives null when the field was not drawn. The result lives in one static item, so the pointer
  // stays usable while more frames are drawn, but the next call to Field overwrites what it points
  // to. Never hold two results at once.
  const testing::UiItem* Field(const std::string& field) {
    static testing::UiItem found;
    return testing::FindInspectorField(ui_, field, found) ? &found : nullptr;
  }
  void TypeIntoDrag(const std::string& field, std::string_view text) {
    ASSERT_TRUE(testing::TypeIntoDrag(ui_, field, text, DrawFn())) << field;
  }

  // Looks the entity up in the session's present document. An edit gives the session another
  // document object, so call this again after an edit instead of keeping the reference.
  const Entity& Find(const std::string& id) {
    const Entity* entity = session_->document()->FindEntity(id);
    EXPECT_NE(entity, nullptr) << id;
    // Stands in for an unknown id, so that the failed expectation above is reported and the test
    // does not crash on a null pointer.
    static const Entity kNone;
    return entity ? *entity : kNone;
  }
  // Counts the steps that can still be undone. A step that was undone no longer counts: one Apply
  // followed by one Undo gives 0.
  std::size_t Steps() const { return session_->history().undo_steps().size(); }
  std::string LastLabel() const {
    const auto& steps = session_->history().undo_steps();
    return steps.empty() ? std::string() : steps.back().label;
  }
  // Clicks the colour square of the last frame's colour field: the unlabelled item after the
  // field's hexadecimal text.
  bool ClickColourSquare() {
    const std::vector<testing::UiItem>& items = ui_.Items();
    // Stopping at the last item but one keeps items[i + 1] within the list, and an empty list
    // simply gives false. The method returns right after the click, because clicking draws frames
    // and `items` refers to the harness's own list.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].label == "##Text") {
        ui_.ClickAt(items[i + 1].rect.GetCenter(), DrawFn());
        return true;
      }
    }
    return false;
  }
  // Looks for an item by its label, including the part after "##" that ImGui does not display.
  // Shows, below, searches the drawn text instead and accepts any part of it, so "2 keys" would
  // also be found within "12 keys".
  bool Drawn(const char* label) const { return ui_.FindItem(label) != nullptr; }
  bool Shows(const std::string& text) const {
    return ui_.DrawnText().find(text) != std::string::npos;
  }

  // Declared first, so the directory is destroyed last, after the project that works in it.
  TempDir dir_;
  std::unique_ptr<ProjectController> project_;
  CompositionController controller_;
  std::shared_ptr<ComposeSession> session_;
  UiHarness ui_;
  // Its state is set by hand; no job runs.
  TaskQueue tasks_{OfflineJobs{}};
  // Keeps pointers to the session and to tasks_, so it stands after both and is destroyed before
  // them.
  ComposeInspectorWindow window_;
  // Wide enough for most tests not to care about shortened text. The clip header test sets 250 to
  // force it.
  float width_ = 900.0f;
};

TEST_F(ComposeInspectorTest, WithoutACompositionOnlyTheHintShows) {
  Frame();
  EXPECT_TRUE(Shows("Open or make a composition first."));
  EXPECT_FALSE(Drawn("##name"));
}

// What must be drawn, and what must not, for one selection. The labels are compared whole, as item
// labels.
struct FaceCase {
  std::string label;
  std::vector<std::string> selection;
  bool backdrop = false;
  std::vector<std::string> drawn;
  std::vector<std::string> absent;
};
// Without a PrintTo, GoogleTest would describe a failing parameter by its raw bytes. The other
// case types below have one for the same reason.
void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorFaceTest : public ComposeInspectorTest,
                                 public ::testing::WithParamInterface<FaceCase> {};

TEST_P(ComposeInspectorFaceTest, ShowsThePanelsOfWhatIsPicked) {
  Open();
  session_->SetSelection(GetParam().selection);
  // The Backdrop case sets this while e1 is selected too, and expects the backdrop's rows without
  // the camera's: the backdrop wins over the selected entities.
  session_->backdrop_selected = GetParam().backdrop;
  Frame();
  for (const std::string& label : GetParam().drawn) EXPECT_TRUE(Drawn(label.c_str())) << label;
  for (const std::string& label : GetParam().absent) EXPECT_FALSE(Drawn(label.c_str())) << label;
}

// "##Text" is a colour field's hexadecimal text.
INSTANTIATE_TEST_SUITE_P(
    Faces,
    ComposeInspectorFaceTest,
    ::testing::Values(
        FaceCase{"Backdrop", {"e1"}, true, {"##preset", "##checker"}, {"##name", "##focal"}},
        FaceCase{"Camera",
                 {"e1"},
                 false,
                 {"##name", "##v", "##focal", "##aim_target"},
                 {"##kind", "##character"}},
        FaceCase{"Sun", {"e2"}, false, {"##kind", "##intensity", "##aim_target"}, {"##range"}},
        FaceCase{"PointLight", {"e3"}, false, {"##kind", "##range"}, {"##aim_target"}},
        FaceCase{"Prop", {"e4"}, false, {"##mesh"}, {"##shape", "##aim_target"}},
        FaceCase{"Primitive", {"e5"}, false, {"##shape", "##size_2"}, {"##mesh"}},
        FaceCase{"Character", {"e6"}, false, {"##character", "Clips", "##Text"}, {"##kind"}},
        FaceCase{"Empty", {"e7"}, false, {"##character"}, {"Clips", "##Text", "##start"}},
        FaceCase{"Nothing", {}, false, {"##fps", "##aspect", "##name"}, {"##v"}},
        FaceCase{"OneIdMissing", {"gone", "e7"}, false, {"##character"}, {"##fps"}}),
    testing::CaseLabel());

// The session drops ids that name no entity in its Update; one picked after it, in the same
// frame, still counts.
TEST_F(ComposeInspectorTest, TwoIdsShowTheCountEvenWhenOneIsMissing) {
  Open();
  // A plain frame would drop "gone" before the panel counts the selection, as the OneIdMissing
  // case above shows. Updating first and selecting afterwards keeps both ids up to the draw.
  ui_.Frame([&] {
    session_->Update();
    session_->SetSelection({"gone", "e7"});
    Draw();
  });
  EXPECT_TRUE(Shows("2 selected:")) << ui_.DrawnText();
}

TEST_F(ComposeInspectorTest, MixedVisibilityOfThreeIsMadeVisibleInOneStep) {
  CompositionDocument scene = Scene();
  // Hides e2 between two visible entities. Flipping each one separately would hide e1 and e3, so
  // the final check tells "make all visible" from "toggle each".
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

// One text typed into one field. `value` reads back the number the field edits. `expected` is the
// corrected number, or the untouched one when the text is refused.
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
  // Refers to the session's document as it is after typing, so it must not be used any more once
  // Undo below has changed the document.
  const CompositionDocument& now = *session_->document();
  EXPECT_DOUBLE_EQ(GetParam().value(now), GetParam().expected);
  // A refused text must leave no trace at all: no undo step, and a document equal to the opened
  // one in every field, not just in the one typed into.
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

// These readers follow optional components without checking them, so each fits only the entity it
// names in Scene: e1 has the camera, e3 the light, e5 the primitive. e7 needs no component, as
// only its transform is read.
double Fps(const CompositionDocument& d) { return d.fps; }
double Focal(const CompositionDocument& d) { return d.FindEntity("e1")->camera->focal_mm; }
double Range(const CompositionDocument& d) { return d.FindEntity("e3")->light->range; }
double Intensity(const CompositionDocument& d) { return d.FindEntity("e3")->light->intensity; }
double SizeX(const CompositionDocument& d) { return d.FindEntity("e5")->prop->size.x(); }
double X(const CompositionDocument& d) { return d.FindEntity("e7")->transform.t.x(); }
double ScaleX(const CompositionDocument& d) { return d.FindEntity("e7")->transform.s.x(); }

// Two outcomes are told apart. "nan", "inf" and "-1e999", which is beyond what a double holds, are
// refused and the default stays, such as 30 for the frame rate. Finite numbers are accepted and
// clamped: 1e300 becomes 1e6 for the frame rate and for a position, 1e6 becomes 1000 for a size,
// and 0 becomes 0.05 for a light's range.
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
        TypedCase{"SizeHuge", {"e5"}, "##size_0", "1e6", SizeX, 1000.0, "Size"},
        TypedCase{"SizeZero", {"e5"}, "##size_0", "0", SizeX, 0.01, "Size"},
        TypedCase{"PositionNan", {"e7"}, "v0", "nan", X, 0.0, ""},
        TypedCase{"PositionHuge", {"e7"}, "v0", "1e300", X, 1e6, "Move"},
        TypedCase{"ScaleZero", {"e7"}, "v6", "0", ScaleX, 0.001, "Scale"},
        TypedCase{"ScaleLarge", {"e7"}, "v6", "5000", ScaleX, 1000.0, "Scale"}),
    testing::CaseLabel());

// Several texts typed one after the other, where a later one may be corrected against an earlier
// one. `values` and `expected` have to list the numbers in the same order.
struct SequenceCase {
  std::string label;
  std::vector<std::string> selection;
  std::vector<std::pair<std::string, std::string>> typed;
  std::function<std::vector<double>(const CompositionDocument&)> values;
  std::vector<double> expected;
  // The steps the typed values make, each under `edit`.
  std::size_t steps = 0;
  std::string edit;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorSequenceTest : public ComposeInspectorTest,
                                     public ::testing::WithParamInterface<SequenceCase> {};

// e6 plays clip k1 (0 to 2 s of T001) and e7 has two transform keys with even timing.
CompositionDocument KeyedScene() {
  CompositionDocument scene = Scene();
  ClipInstance clip;
  clip.id = "k1";
  clip.source.id = "T001";
  // The clip lasts 2 s from 0. The MoveClipPastTheEnd case relies on this length: started at 20,
  // the clip ends at 22.
  clip.out = 2.0;
  scene.entities[5].animation = std::vector<ClipInstance>{clip};
  TransformKey first, second;
  second.t = 1.0;
  // Both keys hold the same default transform, and only their times differ. A test that needs
  // movement has to change a key first, as the test of the keys line does.
  scene.entities[6].keys.transform = {first, second};
  // On from the start, so that the PathSpeed case can pick "As keyed" and see it go off.
  scene.entities[6].keys.timing.even = true;
  return scene;
}

TEST_P(ComposeInspectorSequenceTest, StoresTheCorrectedValuesAndUndoesToAnEqualDocument) {
  const Document opened = Open(KeyedScene());
  session_->SetSelection(GetParam().selection);
  Frame();
  for (const auto& [field, text] : GetParam().typed) TypeIntoDrag(field, text);
  const std::vector<double> values = GetParam().values(*session_->document());
  // The loop below indexes both lists with one counter, so a difference in length has to end the
  // test first.
  ASSERT_EQ(values.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Corrected values can be sums, such as 5 plus a gap of 0.01, and rounding may set them apart
    // from the written 5.01 in the last digits.
    EXPECT_NEAR(values[i], GetParam().expected[i], 1e-12) << i;
  }
  ASSERT_EQ(Steps(), GetParam().steps);
  // With no steps expected this loop checks nothing, so `edit` does not matter in such a case.
  for (const auto& step : session_->history().undo_steps()) EXPECT_EQ(step.label, GetParam().edit);
  // One Undo for each step has to lead back to the opened document, which also shows that no
  // correction was slipped in outside a step.
  for (std::size_t i = 0; i < GetParam().steps; ++i) session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ComposeInspectorSequenceTest,
    ::testing::Values(
        SequenceCase{"RangeEndBeforeStart",
                     {},
                     {{"##range_0", "5"}, {"##range_1", "3"}},
                     [](const CompositionDocument& d) {
                       // The start goes to 5 first, still before the default end of 10. The end
                       // typed as 3 would then lie before the start, so it is set to 5.01, the
                       // start plus the smallest gap of 0.01.
                       return std::vector<double>{d.range_start, d.range_end};
                     },
                     {5.0, 5.01},
                     2,
                     "Range"},
        SequenceCase{"RangeStartBelowZero",
                     {},
                     {{"##range_0", "-2"}},
                     [](const CompositionDocument& d) {
                       // -2 is brought up to 0, which the start already is. Nothing changes, so no
                       // step is made, and the end keeps its default of 10.
                       return std::vector<double>{d.range_start, d.range_end};
                     },
                     {0.0, 10.0},
                     0,
                     "Range"},
        SequenceCase{"NearAndFarZero",
                     {"e1"},
                     {{"##clip_0", "0"}, {"##clip_1", "0"}},
                     [](const CompositionDocument& d) {
                       // The near distance stops at 0.001. The far one is corrected against that
                       // new near value, 0.001 + 0.01 = 0.011, so the order of typing matters.
                       const CameraComponent& c = *d.FindEntity("e1")->camera;
                       return std::vector<double>{c.near, c.far};
                     },
                     {0.001, 0.011},
                     2,
                     "Camera Range"},
        SequenceCase{"TrimBeforeTheTake",
                     {"e6"},
                     {{"##cut_0", "-1"}, {"##cut_1", "0"}},
                     [](const CompositionDocument& d) {
                       // Only the out point changes: 0 would leave a clip of no length, so it
                       // becomes the in point plus 0.01.
                       const ClipInstance& c = d.FindEntity("e6")->animation->front();
                       return std::vector<double>{c.in, c.out};
                     },
                     {0.0, 0.01},
                     1,  // the in point stays at 0: no change
                     "Trim Clip"},
        SequenceCase{"EaseBeyondTen",
                     {"e7"},
                     {{"##path_ease_0", "20"}, {"##path_ease_1", "-1"}},
                     [](const CompositionDocument& d) {
                       // Both ends are held within 0 to 10. Two steps are expected, so the ease
                       // out did not start at 0 either.
                       const PathTiming& t = d.FindEntity("e7")->keys.timing;
                       return std::vector<double>{t.ease_in, t.ease_out};
                     },
                     {10.0, 0.0},
                     2,
                     "Path Ease"},
        SequenceCase{"ClipSpeedZero",
                     {"e6"},
                     {{"##speed", "0"}},
                     [](const CompositionDocument& d) {
                       // A speed of 0 would never get through the clip. The lowest one accepted is
                       // 0.05.
                       return std::vector<double>{d.FindEntity("e6")->animation->front().speed};
                     },
                     {0.05},
                     1,
                     "Clip Speed"},
        SequenceCase{
            "MoveClipPastTheEnd",
            {"e6"},
            {{"##start", "20"}},
            [](const CompositionDocument& d) {
              // The 2 s clip moved to 20 ends at 22, past the composition's end of 10. The range
              // end follows to 22 within the same "Move Clip" step, so a single Undo brings both
              // back.
              return std::vector<double>{d.FindEntity("e6")->animation->front().start, d.range_end};
            },
            {20.0, 22.0},
            1,
            "Move Clip"}),
    testing::CaseLabel());

// One click and the change it has to make. `changed` is asked about the document right after the
// click, before the test undoes it.
struct ClickCase {
  std::string label;
  std::vector<std::string> selection;
  // A click on the item `click`, or, with `combo` set, `click` picked from that combo.
  std::string click;
  std::string combo;
  std::function<bool(const CompositionDocument&)> changed;
  std::string edit;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorClickTest : public ComposeInspectorTest,
                                  public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ComposeInspectorClickTest, IsOneStepUnderItsLabelThatUndoesToAnEqualDocument) {
  const Document opened = Open(KeyedScene());
  session_->SetSelection(GetParam().selection);
  Frame();
  if (GetParam().combo.empty()) {
    ASSERT_TRUE(ui_.Click(GetParam().click, DrawFn())) << GetParam().click;
    Frame();
  } else {
    Pick(GetParam().combo, GetParam().click);
  }
  EXPECT_TRUE(GetParam().changed(*session_->document()));
  // Opening a combo and picking from it must come to a single step, the same as a plain click on a
  // button.
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), GetParam().edit);
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

// Follows the pointer unchecked, so the id must be one of the scene's.
const Entity& In(const CompositionDocument& d, const char* id) { return *d.FindEntity(id); }
// Builds the full label of an icon button: the glyph, then the "##" part that ImGui uses for the
// id and does not draw. Tests have to look the button up by both.
std::string Tool(const Icon& icon, const char* id) { return std::string(icon.utf8) + id; }

INSTANTIATE_TEST_SUITE_P(
    Edits,
    ComposeInspectorClickTest,
    ::testing::Values(
        ClickCase{"KeyVisibility",
                  {"e7"},
                  Tool(kIconDiamond, "##key_visible"),
                  "",
                  [](const CompositionDocument& d) { return In(d, "e7").keys.visible.size() == 1; },
                  "Key Visibility"},
        ClickCase{"Aspect",
                  {},
                  "1:1",
                  "##aspect",
                  [](const CompositionDocument& d) { return d.aspect == 1.0; },
                  "Aspect"},
        ClickCase{"PathSpeed",
                  {"e7"},
                  "As keyed",
                  "##path_speed",
                  [](const CompositionDocument& d) { return !In(d, "e7").keys.timing.even; },
                  "Path Speed"},
        ClickCase{"ActiveCamera",
                  {"e1"},
                  "##active",
                  "",
                  [](const CompositionDocument& d) { return d.active_camera == "e1"; },
                  "Active Camera"},
        ClickCase{
            "KeyFocalLength",
            {"e1"},
            Tool(kIconDiamond, "##key_focal"),
            "",
            [](const CompositionDocument& d) { return In(d, "e1").keys.focal_mm.size() == 1; },
            "Key Focal Length"},
        ClickCase{"Sensor",
                  {"e1"},
                  "APS-C",
                  "##sensor",
                  [](const CompositionDocument& d) {
                    return In(d, "e1").camera->sensor_mm == Eigen::Vector2d(23.6, 15.6);
                  },
                  "Sensor"},
        ClickCase{
            "KeyIntensity",
            {"e3"},
            Tool(kIconDiamond, "##key_intensity"),
            "",
            [](const CompositionDocument& d) { return In(d, "e3").keys.intensity.size() == 1; },
            "Key Intensity"},
        ClickCase{"LightKind",
                  {"e3"},
                  "Sun",
                  "##kind",
                  [](const CompositionDocument& d) {
                    // A sun shows no range row, yet the light's range has to survive the change of
                    // kind, so that switching back to a point light would still find 5.
                    return In(d, "e3").light->kind == LightKind::kSun &&
                           In(d, "e3").light->range == 5.0;
                  },
                  "Light Kind"},
        ClickCase{"FitClipToTake",
                  {"e6"},
                  kIconArrowRotateLeft.utf8,
                  "",
                  [](const CompositionDocument& d) {
                    // Fitting is stored as a flag on the clip, so the case checks the flag and not
                    // the in and out times.
                    return In(d, "e6").animation->front().follow_range;
                  },
                  "Fit Clip to Take"},
        ClickCase{"RootMode",
                  {"e6"},
                  "Continue",
                  "##root",
                  [](const CompositionDocument& d) {
                    return In(d, "e6").animation->front().root == RootMode::kContinue;
                  },
                  "Root Mode"},
        ClickCase{"RemoveClip",
                  {"e6"},
                  "Remove clip",
                  "",
                  [](const CompositionDocument& d) { return In(d, "e6").animation->empty(); },
                  "Remove Clip"}),
    testing::CaseLabel());

TEST_F(ComposeInspectorTest, PickingACharacterGivesThePaletteColourAndScaleOne) {
  CompositionDocument scene = Scene();
  // A scale other than one, so that the reset that comes with picking a character can be seen.
  scene.entities[6].transform.s = Eigen::Vector3d(2, 2, 2);
  Open(scene);
  // Asked before the pick, because the colour is worked out from the document and the pick changes
  // that document.
  const Eigen::Vector3d next = NextCharacterColor(*session_->document());
  session_->SetSelection({"e7"});
  Frame();
  Pick("##character", "The villain");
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
  ASSERT_TRUE(ui_.Click(std::string(kIconTrashCan.utf8) + "##remove_character", DrawFn()));
  Frame();
  EXPECT_FALSE(Find("e6").character.has_value());
  // The whole animation goes here, not just its clips. The RemoveClip case above differs: it takes
  // away the last clip and leaves an empty list on a character that stays.
  EXPECT_FALSE(Find("e6").animation.has_value());
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Remove Character");
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

TEST_F(ComposeInspectorTest, APlaneSwitchedToABoxGetsItsHeightBackAndKeepsItGoingBack) {
  CompositionDocument scene = Scene();
  scene.entities[4].prop->shape = PrimitiveShape::kPlane;
  // A plane stored with no height at all, the case in which a box of the same size would be flat.
  scene.entities[4].prop->size = Eigen::Vector3d(4, 4, 0);
  const Document opened = Open(scene);
  session_->SetSelection({"e5"});
  Frame();
  EXPECT_TRUE(Drawn("##size_1"));
  EXPECT_FALSE(Drawn("##size_2"));
  Pick("##shape", "Box");
  EXPECT_EQ(Find("e5").prop->shape, PrimitiveShape::kBox);
  // The height of 0 becomes 1 while the width and depth stay at 4.
  EXPECT_EQ(Find("e5").prop->size, Eigen::Vector3d(4, 4, 1));
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Shape");
  EXPECT_TRUE(Drawn("##size_2"));
  Pick("##shape", "Plane");
  // Going back to a plane does not write the 0 again: the height of 1 stays stored although its
  // row is no longer needed. Each switch is a step of its own, hence the two undos below.
  EXPECT_EQ(Find("e5").prop->size, Eigen::Vector3d(4, 4, 1));
  session_->Undo();
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

TEST_F(ComposeInspectorTest, APointLightShowsTheAimPanelOnlyWhenItAims) {
  CompositionDocument scene = Scene();
  // Without an aim a point light has no target row, as the PointLight case above shows. An aim
  // already in the document must still be visible, or it could not be removed here.
  scene.entities[2].aim = AimComponent();
  scene.entities[2].aim->target.entity = "e7";
  Open(scene);
  session_->SetSelection({"e3"});
  Frame();
  EXPECT_TRUE(Drawn("##aim_target"));
  EXPECT_TRUE(Shows("Name e7"));
  // No "In frame" row: it is not a camera.
  EXPECT_FALSE(Drawn("##aim_frame_0"));
}

// Clip A from 0 s for 4 s, clip B from 3 s: B blends from A over the overlap, A from nothing.
TEST_F(ComposeInspectorTest, AClipSaysWhatItBlendsFromAndForHowLong) {
  // A runs from 0 to 4 s and B starts at 3. With a length of 2, B ends at 5 and overlaps A for 4 -
  // 3 = 1 s. With a length of 0.5, B ends at 3.5, inside A, so the blend is limited to B's own 0.5
  // s.
  for (const auto& [length, text] : {std::pair{2.0, "Blends from T001 over 1.00 s"},
                                     std::pair{0.5, "Blends from T001 over 0.50 s"}}) {
    SCOPED_TRACE(text);
    CompositionDocument scene = Scene();
    ClipInstance a, b;
    a.id = "k1";
    a.source.id = "T001";
    a.out = 4.0;
    b.id = "k2";
    b.source.id = "T002";
    // Actors count from 0 in the document and from 1 on screen, so actor 1 reads "#2". Actor 0
    // gets no number: the blend line says just "T001".
    b.source.actor = 1;
    b.start = 3.0;
    b.out = length;
    scene.entities[5].animation = std::vector<ClipInstance>{a, b};
    // Runs once per length in the same fixture, so the second round also replaces a composition
    // that is already open.
    Open(scene);
    session_->SetSelection({"e6"});
    Frame();
    EXPECT_TRUE(Shows(text)) << ui_.DrawnText();
    EXPECT_FALSE(Shows("Blends from T002 #2"));
    EXPECT_TRUE(Shows("T002 #2   3.00 - " + std::string(length == 2.0 ? "5.00" : "3.50") + " s"));
  }
}

TEST_F(ComposeInspectorTest, ALongSourceNameIsShortenedInItsClipHeaderBeforeTheTimes) {
  // As wide as the default layout makes the Inspector.
  const std::string name = "Winter studio session two actors walking and waving take one";
  CompositionDocument scene = Scene();
  ClipInstance clip;
  clip.id = "k1";
  clip.source.id = name;
  clip.source.actor = 1;
  // Starts at 1 s and lasts 4, so the header has to read 1.00 - 5.00.
  clip.start = 1.0;
  clip.out = 4.0;
  scene.entities[5].animation = std::vector<ClipInstance>{clip};
  // Set before Open, so that the first frame with a composition is already drawn at this width.
  width_ = 250.0f;
  Open(scene);
  session_->SetSelection({"e6"});
  Frame();
  Frame();
  EXPECT_TRUE(Shows("   1.00 - 5.00 s")) << ui_.DrawnText();
  EXPECT_FALSE(Shows(name));
  // A text cut off by the edge of its space would be listed here. Neither the times nor the name
  // may be: the name has to be shortened on purpose, which leaves the times whole.
  for (const testing::CutText& cut : ui_.CutTexts()) {
    EXPECT_EQ(cut.text.find(" s"), std::string::npos) << cut.text;
    EXPECT_EQ(cut.text.find("Winter"), std::string::npos) << cut.text;
  }
  // The header, hovered until its tooltip shows: the whole source.
  const auto header = std::find_if(ui_.Items().begin(), ui_.Items().end(), [](const auto& item) {
    // In ImGui the id of a "###" label does not depend on the text before it. That text varies
    // with the shortened name, so the header is found by its ending.
    return item.label.ends_with("###clip");
  });
  ASSERT_NE(header, ui_.Items().end());
  ui_.HoverAt(header->rect.GetCenter(), DrawFn());
  ui_.Frames(40, DrawFn());
  EXPECT_TRUE(Shows(name + " #2")) << ui_.DrawnText();
}

TEST_F(ComposeInspectorTest, ABackdropPresetIsOneStepAndAChangedColourShowsCustom) {
  Open();
  session_->backdrop_selected = true;
  Frame();
  EXPECT_TRUE(Shows("Daylight"));
  Pick("##preset", "Green screen");
  EXPECT_FALSE(session_->document()->backdrop.checker);
  EXPECT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Backdrop");
  // Green screen has no checker, so turning the checker on gives a backdrop that is no preset any
  // more.
  ASSERT_TRUE(ui_.Click("##checker", DrawFn()));
  Frame();
  EXPECT_TRUE(Shows("Custom"));
}

TEST_F(ComposeInspectorTest, ALongNameOfThreeByteCharactersIsCutAtACharacterAndSaved) {
  Open();
  session_->SetSelection({"e7"});
  Frame();
  std::string name;
  // 67 characters of three bytes make 201 bytes. The limit of 127 holds 42 whole characters, 126
  // bytes, and a cut at exactly 127 would leave one stray byte of the next.
  for (int i = 0; i < 67; ++i) name += "\xE2\x82\xAC";
  ASSERT_TRUE(ui_.Replace("##name", name, DrawFn()));
  Frame();
  const std::string& stored = Find("e7").name;
  EXPECT_LE(stored.size(), 127u);
  // Every character here is three bytes long, so a remainder would mean that one was split.
  EXPECT_EQ(stored.size() % 3, 0u);
  EXPECT_EQ(stored, name.substr(0, stored.size()));
  EXPECT_EQ(LastLabel(), "Rename");
}

TEST_F(ComposeInspectorTest, ARenameIsKeptWhenAnotherEntityIsPickedBeforeTheFieldEnds) {
  Open();
  session_->SetSelection({"e7"});
  Frame();
  ASSERT_TRUE(ui_.Click("##name", DrawFn()));
  // Selects the old name, so that the typed text replaces it and is not added to it.
  ui_.PressKey(ImGuiKey_A, DrawFn(), ImGuiMod_Ctrl);
  // Enter is not pressed: the new name exists only in the field being edited when the selection
  // changes. It has to reach e7, for which it was typed, and not e5, which the field shows next.
  ImGui::GetIO().AddInputCharactersUTF8("Renamed");
  Frame();
  // The Outliner picks another entity on the press, before the Inspector draws.
  session_->SetSelection({"e5"});
  Frame();
  Frame();
  EXPECT_EQ(Find("e7").name, "Renamed");
  EXPECT_EQ(Find("e5").name, "Name e5");
  EXPECT_NE(ui_.FindItem("##shape"), nullptr);
}

TEST_F(ComposeInspectorTest, AnAspectShowsItsPresetOrItsValue) {
  CompositionDocument scene = Scene();
  // Matches no preset, so the combo shows the number itself with three decimals.
  scene.aspect = 1.5;
  Open(scene);
  Frame();
  EXPECT_TRUE(Shows("1.500:1"));
}

TEST_F(ComposeInspectorTest, TheFieldOfViewIsShownForTheLensAndTheAspect) {
  Open();
  session_->SetSelection({"e1"});
  Frame();
  // With the 35 mm lens and the 36 mm sensor width, the horizontal angle is 2 * atan(18 / 35) =
  // 54.4°. The vertical one follows the picture's aspect and not the sensor's 24 mm: at 16:9 the
  // used height is 20.25 mm, which gives 32.3°, where 24 mm would give 37.8°.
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
  ASSERT_NE(Field("v3"), nullptr);
  // The aim decides where the camera looks, so with only that camera selected there is no rotation
  // to edit.
  EXPECT_TRUE(Field("v3")->Disabled());
  session_->SetSelection({"e1", "e7"});
  Frame();
  ASSERT_NE(Field("v3"), nullptr);
  // One selected entity that can be rotated is enough to enable the row. The value then goes to e7
  // alone, and the aiming e1 must keep its rotation untouched.
  EXPECT_FALSE(Field("v3")->Disabled());
  TypeIntoDrag("v5", "45");
  EXPECT_EQ(Find("e1").transform.r.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  // The angle between the new rotation and none, in radians, so the 45 typed in degrees is
  // converted first.
  EXPECT_NEAR(Find("e7").transform.r.angularDistance(Eigen::Quaterniond::Identity()),
              45.0 * 3.14159265358979323846 / 180.0,
              1e-9);
}

// The controller's published state at `t`, with an evaluated entry per entity (visible unless
// listed in `hidden`).
void Publish(CompositionController& controller,
             const Document& document,
             double t,
             const std::vector<std::string>& hidden = {}) {
  auto state = std::make_shared<CompositionState>();
  // The state carries the document it was made from. Tests pass the session's present one, so that
  // state and session agree.
  state->document = document;
  state->time = t;
  auto pose = std::make_shared<ScenePose>();
  pose->time = t;
  // Only the id and the visibility are filled in; transforms stay at their defaults. Tests that
  // use this must not expect evaluated positions from the pose.
  for (const Entity& entity : document->entities) {
    EntityPose entry;
    entry.id = entity.id;
    entry.visible = std::find(hidden.begin(), hidden.end(), entity.id) == hidden.end();
    pose->entities.push_back(entry);
  }
  state->pose = pose;
  // Handed over directly, with no evaluation run, so the next frame already sees the new time.
  CompositionControllerTesting::SetState(controller, std::move(state));
}

TEST_F(ComposeInspectorTest, TheKeysLineCountsKeysAndReportsAChangeNotKeyed) {
  Open(KeyedScene());
  session_->SetSelection({"e5"});
  Frame();
  EXPECT_TRUE(Shows("No keys"));
  session_->SetSelection({"e7"});
  Frame();
  EXPECT_TRUE(Shows("2 keys"));
  // e7 has keys, so a typed value is shown live but is not written to the document as a step until
  // it is keyed.
  TypeIntoDrag("v0", "3");
  EXPECT_TRUE(Shows("Changed, not keyed"));
  EXPECT_EQ(Steps(), 0u);
  ASSERT_TRUE(ui_.Click(std::string(kIconDiamond.utf8) + " Key", DrawFn()));
  Frame();
  EXPECT_TRUE(Shows("2 keys"));
  EXPECT_FALSE(Shows("Changed, not keyed"));
  // The playhead is at 0, where the first key already stands. Keying replaces that key, so the
  // count stays at 2.
  EXPECT_DOUBLE_EQ(Find("e7").keys.transform.front().v.t.x(), 3.0);
  EXPECT_EQ(LastLabel(), "Key Transform");
  // A change not keyed goes when the playhead moves: the entity is back on its path.
  TypeIntoDrag("v0", "4");
  EXPECT_TRUE(Shows("Changed, not keyed"));
  Publish(controller_, session_->document(), 0.5);
  Frame();
  Frame();
  EXPECT_FALSE(Shows("Changed, not keyed"));
  EXPECT_TRUE(Shows("2 keys"));
  // Between x = 3 at 0 s and x = 0 at 1 s, the path is at 1.5 at half a second. The typed 4 is
  // gone.
  EXPECT_DOUBLE_EQ(session_->LocalTransform(Find("e7")).t.x(), 1.5);
}

TEST_F(ComposeInspectorTest, ANewAimAndNoneRemovingItWithItsKeys) {
  Open();
  session_->SetSelection({"e1"});
  Frame();
  Pick("##aim_target", "Name e7");
  ASSERT_TRUE(Find("e1").aim.has_value());
  EXPECT_EQ(Find("e1").aim->target.entity, "e7");
  EXPECT_EQ(Find("e1").aim->target.frame, Eigen::Vector2d::Zero());
  EXPECT_DOUBLE_EQ(Find("e1").aim->smoothing, 0.25);
  EXPECT_EQ(LastLabel(), "Aim");
  // The id after "##" tells this button from the transform's own "Key" button, which has the same
  // visible text.
  ASSERT_TRUE(ui_.Click(std::string(kIconDiamond.utf8) + " Key##aim_key", DrawFn()));
  Frame();
  EXPECT_EQ(Find("e1").keys.aim.size(), 1u);
  // The key made just above has to go together with the aim, as it would otherwise name a target
  // for an aim that is no longer there.
  Pick("##aim_target", "None");
  EXPECT_FALSE(Find("e1").aim.has_value());
  EXPECT_TRUE(Find("e1").keys.aim.empty());
}

TEST_F(ComposeInspectorTest, ATargetPickedBetweenAimKeysAddsAKeyAtThePlayhead) {
  CompositionDocument scene = Scene();
  scene.entities[0].aim = AimComponent();
  AimKey a, b;
  a.t = 1.0;
  a.v.entity = "e5";
  b.t = 3.0;
  b.v.entity = "e6";
  scene.entities[0].keys.aim = {a, b};
  // The same target as the first key's, so the aim's own value and its keys agree at the start.
  scene.entities[0].aim->target = a.v;
  const Document opened = Open(scene);
  // The playhead stands between the keys at 1 and 3. The target of the key at 1 still holds there,
  // so the panel shows e5.
  Publish(controller_, opened, 2.0);
  session_->SetSelection({"e1"});
  Frame();
  EXPECT_TRUE(Shows("Name e5"));
  Pick("##aim_target", "Name e6");
  const std::vector<AimKey>& keys = Find("e1").keys.aim;
  // The pick becomes a new key at 2 s, placed between the two others. The keys on both sides stay
  // as they were, so the target before the playhead does not change.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_DOUBLE_EQ(keys[1].t, 2.0);
  EXPECT_EQ(keys[1].v.entity, "e6");
  EXPECT_EQ(Steps(), 1u);
}

// Nine visible point lights after a hidden one, then two suns: the ninth visible point light
// and the second sun say why they are not drawn.
TEST_F(ComposeInspectorTest, LightsPastTheLimitsSaySo) {
  CompositionDocument scene;
  scene.id = "c1";
  for (int i = 0; i < 12; ++i) {
    Entity light = MakeEntity("l" + std::to_string(i));
    light.light = LightComponent();
    // l0 to l9 are point lights, l10 and l11 suns. With l0 hidden, l1 to l8 fill the eight places,
    // which makes l9 the first one past the limit.
    light.light->kind = i < 10 ? LightKind::kPoint : LightKind::kSun;
    scene.entities.push_back(light);
  }
  const Document opened = Open(scene);
  // l0 is hidden only in the published pose and stays visible in the document, so the count has to
  // come from what was evaluated at the playhead.
  Publish(controller_, opened, 0.0, {"l0"});
  const char* past = "Only 8 point lights are drawn: this one is past them.";
  const char* second_sun = "Another sun lights the scene: only the first is used.";
  session_->SetSelection({"l8"});
  Frame();
  EXPECT_FALSE(Shows(past));
  session_->SetSelection({"l9"});
  Frame();
  EXPECT_TRUE(Shows(past));
  session_->SetSelection({"l10"});
  Frame();
  EXPECT_FALSE(Shows(second_sun));
  session_->SetSelection({"l11"});
  Frame();
  EXPECT_TRUE(Shows(second_sun));
}

// Presses at `from`, moves the pointer by `delta` in `steps` frames with the button held, then
// releases: one drag of `steps` values.
void DragInFrames(
    UiHarness& ui, ImVec2 from, ImVec2 delta, int steps, const std::function<void()>& draw) {
  ui.PressAt(from, draw);
  for (int step = 1; step <= steps; ++step) {
    // Grows from 1 / steps to exactly 1, so the last move lands on `from` plus `delta`. `steps`
    // has to be at least 1, or the press is released without any movement.
    const float t = static_cast<float>(step) / static_cast<float>(steps);
    ui.HoverAt(ImVec2(from.x + delta.x * t, from.y + delta.y * t), draw);
  }
  ui.Release(draw);
}

TEST_F(ComposeInspectorTest, AThirtyFrameDragOfThreeEntitiesIsOneStepSavedOnce) {
  const Document opened = Open();
  session_->SetSelection({"e4", "e5", "e7"});
  Frame();
  // Clears what opening and selecting have posted, so that the count below holds only the saves of
  // the drag.
  project_->DrainForTest();
  const testing::UiItem* x = Field("v0");
  ASSERT_NE(x, nullptr);
  DragInFrames(ui_, x->rect.GetCenter(), ImVec2(150.0f, 0.0f), 30, DrawFn());
  Frame();
  for (const char* id : {"e4", "e5", "e7"}) EXPECT_GT(Find(id).transform.t.x(), 0.0) << id;
  // All three started at 0 and moved by the same amount, so they have to end at the same x.
  EXPECT_DOUBLE_EQ(Find("e4").transform.t.x(), Find("e7").transform.t.x());
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Move");
  const auto saves = testing::TakePosted<ProjectSaveCompositionCommand>(*project_);
  ASSERT_EQ(saves.size(), 1u);
  // The single save must hold the final values, not those of a frame in the middle of the drag.
  EXPECT_TRUE(*saves.front().document == *session_->document());
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

// Gestures that come back to where they began: a position field dragged out and back, a
// colour typed over with itself a character a frame (passing through black on the way). Each
// leaves no step and no save, so the edit undone before it is still one Ctrl+Shift+Z away.
struct ThereAndBackCase {
  std::string label;
  std::string selected;
  // The field the gesture works in: a drag field, or "##Text", a colour's hexadecimal text.
  std::string field;
};
void PrintTo(const ThereAndBackCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorThereAndBackTest : public ComposeInspectorTest,
                                         public ::testing::WithParamInterface<ThereAndBackCase> {
 protected:
  void DragOutAndBack(const testing::UiItem& field) {
    const ImVec2 at = field.rect.GetCenter();
    ui_.PressAt(at, DrawFn());
    // Offsets from the press point, not from the previous position. The last one is 0, so the
    // pointer is released exactly where it was pressed.
    for (const float x : {10.0f, 40.0f, 150.0f, 40.0f, 0.0f}) {
      ui_.HoverAt(ImVec2(at.x + x, at.y), DrawFn());
    }
    ui_.Release(DrawFn());
    Frame();
  }
  // Types the colour that is already there, one character per frame, so that each unfinished text
  // is applied to the document before the next character arrives.
  void TypeRedAgain(const testing::UiItem& field) {
    ui_.ClickAt(field.rect.GetCenter(), DrawFn());
    ui_.PressKey(ImGuiKey_A, DrawFn(), ImGuiMod_Ctrl);
    bool black = false;
    for (const char typed : std::string("#FF0000")) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(typed));
      Frame();
      // Shows that the colour really changed on the way. Without this the test would also pass if
      // the typing did nothing.
      black = black || Find(GetParam().selected).prop->color == Eigen::Vector3d::Zero();
    }
    EXPECT_TRUE(black);
    ui_.PressKey(ImGuiKey_Enter, DrawFn());
    Frame();
  }
};

TEST_P(ComposeInspectorThereAndBackTest, LeavesNoStepAndKeepsWhatWasUndone) {
  CompositionDocument scene = Scene();
  scene.FindEntity("e5")->prop->color = Eigen::Vector3d(1, 0, 0);
  const Document opened = Open(scene);
  // An edit made and then undone leaves one step to redo. Any new step would wipe it out, which is
  // how the end of the test finds out whether the gesture made one.
  session_->Apply("Rename", [](CompositionDocument& d) { d.name = "Renamed"; });
  const Document renamed = session_->document();
  session_->Undo();
  session_->SetSelection({GetParam().selected});
  Frame();
  // The edit and its undo may have posted saves of their own. They are taken out here, so that a
  // save found later can only come from the gesture.
  project_->DrainForTest();

  const testing::UiItem* field = Field(GetParam().field);
  ASSERT_NE(field, nullptr) << GetParam().field;
  if (GetParam().field == "##Text") {
    TypeRedAgain(*field);
  } else {
    DragOutAndBack(*field);
  }
  // Compares pointers: the session has to be back on the very document it had before, not on an
  // equal copy.
  EXPECT_EQ(session_->document(), opened);
  EXPECT_EQ(Steps(), 0u);
  EXPECT_TRUE(testing::TakePosted<ProjectSaveCompositionCommand>(*project_).empty());
  ui_.PressKey(ImGuiKey_Z, DrawFn(), ImGuiMod_Ctrl | ImGuiMod_Shift);
  EXPECT_EQ(session_->document(), renamed);
}

INSTANTIATE_TEST_SUITE_P(Gestures,
                         ComposeInspectorThereAndBackTest,
                         ::testing::Values(ThereAndBackCase{"PositionDragged", "e7", "v0"},
                                           ThereAndBackCase{"RotationDragged", "e7", "v5"},
                                           ThereAndBackCase{
                                               "ColourTypedOverWithItself", "e5", "##Text"}),
                         testing::CaseLabel());

// A pick in the colour picker's square, dragged through 20 values: one step and one save, and
// both selected props take the colour (the empty entity has none to take).
TEST_F(ComposeInspectorTest, AColourPickedThroughTwentyValuesIsOneStepSavedOnce) {
  const Document opened = Open();
  session_->SetSelection({"e7", "e4", "e5"});
  Frame();
  ASSERT_TRUE(ClickColourSquare());
  Frame();
  const testing::UiItem* square = ui_.FindItem("sv");
  ASSERT_NE(square, nullptr) << "the picker did not open";
  project_->DrainForTest();
  std::vector<Eigen::Vector3d> passed;
  // Starts 4 pixels inside one corner and, with the 8 taken off the width and height below, ends 4
  // pixels inside the opposite one. The pointer stays within the square for the whole drag.
  const ImVec2 from(square->rect.Min.x + 4.0f, square->rect.Min.y + 4.0f);
  const ImVec2 delta(square->rect.GetWidth() - 8.0f, square->rect.GetHeight() - 8.0f);
  ui_.PressAt(from, DrawFn());
  for (int step = 1; step <= 20; ++step) {
    const float t = static_cast<float>(step) / 20.0f;
    ui_.HoverAt(ImVec2(from.x + delta.x * t, from.y + delta.y * t), DrawFn());
    const Eigen::Vector3d now = Find("e5").prop->color;
    // Notes a colour only when it differs from the one before, so the count says how many values
    // the document really went through.
    if (passed.empty() || !now.isApprox(passed.back())) passed.push_back(now);
  }
  ui_.Release(DrawFn());
  Frame();
  // Each of the 20 moves has to change the colour live. Otherwise the single step checked next
  // would prove little.
  EXPECT_GE(passed.size(), 20u);
  ASSERT_EQ(Steps(), 1u);
  EXPECT_EQ(LastLabel(), "Color");
  EXPECT_EQ(Find("e4").prop->color, Find("e5").prop->color);
  EXPECT_FALSE(Find("e5").prop->color.isApprox(opened->FindEntity("e5")->prop->color));
  EXPECT_FALSE(Find("e7").prop.has_value());
  const auto saves = testing::TakePosted<ProjectSaveCompositionCommand>(*project_);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_TRUE(*saves.front().document == *session_->document());
  session_->Undo();
  EXPECT_TRUE(*session_->document() == *opened);
}

TEST_F(ComposeInspectorTest, LookThroughTurnsIntoBackToTheEditorWithOneTooltip) {
  Open();
  session_->SetSelection({"e1"});
  Frame();
  const std::string look = std::string(kIconEye.utf8) + " Look Through";
  const std::string back = std::string(kIconEyeSlash.utf8) + " Back to the Editor";
  const char* tip = "See the scene as this camera frames it.";
  ASSERT_TRUE(ui_.Hover(look, DrawFn()));
  Frame();
  EXPECT_TRUE(Shows(tip));
  ASSERT_TRUE(ui_.Click(look, DrawFn()));
  Frame();
  EXPECT_EQ(session_->look_through_id(), "e1");
  // Looking through a chosen camera must hold on to that camera, not switch with the cuts.
  EXPECT_FALSE(session_->follow_cuts());
  EXPECT_FALSE(Drawn(look.c_str()));
  ASSERT_TRUE(ui_.Hover(back, DrawFn()));
  Frame();
  // The button has changed its label but has to keep its tooltip.
  EXPECT_TRUE(Shows(tip));
  ASSERT_TRUE(ui_.Click(back, DrawFn()));
  Frame();
  EXPECT_EQ(session_->look_through_id(), "");
  EXPECT_TRUE(Drawn(look.c_str()));
  // Looking through is the view's, not the document's: no step.
  EXPECT_EQ(Steps(), 0u);
}

TEST_F(ComposeInspectorTest, AMixedAxisShowsDashesAndADragOfAnotherKeepsItsValues) {
  CompositionDocument scene = Scene();
  // e5 at 1 and e7 at 2 give the X field no common value to show, while Y is 0 for both and can be
  // dragged.
  scene.entities[4].transform.t.x() = 1.0;
  scene.entities[6].transform.t.x() = 2.0;
  Open(scene);
  session_->SetSelection({"e5", "e7"});
  Frame();
  EXPECT_TRUE(Shows("{ -- }"));
  const testing::UiItem* y = Field("v1");
  ASSERT_NE(y, nullptr);
  // Moves the pointer over the field a frame before the press, so that ImGui already treats the
  // field as hovered when the button goes down.
  ui_.HoverAt(y->rect.GetCenter(), DrawFn());
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  Frame();
  for (int step = 1; step <= 4; ++step) {
    ui_.HoverAt(ImVec2(y->rect.GetCenter().x + 20.0f * step, y->rect.GetCenter().y), DrawFn());
  }
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  Frame();
  // The drag works on Y only. Writing the whole position from one entity to the other would have
  // made the two X values equal.
  EXPECT_DOUBLE_EQ(Find("e5").transform.t.x(), 1.0);
  EXPECT_DOUBLE_EQ(Find("e7").transform.t.x(), 2.0);
  EXPECT_GT(Find("e5").transform.t.y(), 0.0);
  EXPECT_DOUBLE_EQ(Find("e5").transform.t.y(), Find("e7").transform.t.y());
  // Typing, unlike dragging a neighbour, does settle a mixed axis: both entities take the 5.
  TypeIntoDrag("v0", "5");
  EXPECT_DOUBLE_EQ(Find("e5").transform.t.x(), 5.0);
  EXPECT_DOUBLE_EQ(Find("e7").transform.t.x(), 5.0);
}

struct RetargetCase {
  std::string label;
  std::uint64_t actor;
  std::string note;  // empty: none
  std::vector<std::string> shown;
  std::vector<std::string> absent;
  // A retarget of the source onto the character waits in the task queue.
  bool queued = false;
};
void PrintTo(const RetargetCase& c, std::ostream* os) { *os << c.label; }

class ComposeInspectorRetargetTest : public ComposeInspectorTest,
                                     public ::testing::WithParamInterface<RetargetCase> {};

// Take T001's actors for the character hero: 0 has its results, 1 has them out of date, 2 has
// only another character's and no performance kept, 3 has no results at all, 4 has another
// character's and its performance kept.
std::vector<TakeInfo> RetargetTakes() {
  TakeInfo take;
  take.name = "T001";
  take.path = "/p/takes/T001";
  take.complete = true;
  take.actors.resize(5);
  // The assignments below copy a whole actor, index included, so the index of each copy has to be
  // set again.
  for (std::size_t i = 0; i < take.actors.size(); ++i) take.actors[i].index = i;
  take.actors[0].has_character_results = true;
  take.actors[0].has_performance = true;
  take.actors[0].result_characters = {"hero"};
  take.actors[1] = take.actors[0];
  take.actors[1].index = 1;
  take.actors[1].outdated = {OutdatedResult{"hero", true}};
  take.actors[2].has_character_results = true;
  take.actors[2].result_characters = {"other"};
  // Copied before the performance is set, so that only actor 4 gets one. That is the one
  // difference between actors 2 and 4, and it decides whether a retarget can be offered.
  take.actors[4] = take.actors[2];
  take.actors[4].index = 4;
  take.actors[4].has_performance = true;
  return {take};
}

TEST_P(ComposeInspectorRetargetTest, ShowsTheLinesOfTheNoteAndTheSourcesStanding) {
  CompositionDocument scene = KeyedScene();
  scene.entities[5].animation->front().source.actor = GetParam().actor;
  const Document opened = Open(scene);
  // The clip's source is T001 with the actor of the case, so these takes decide how the clip
  // stands.
  ProjectControllerTesting::SetTakes(*project_, RetargetTakes());
  auto state = std::make_shared<CompositionState>();
  state->document = opened;
  // Notes are filed by entity and then by clip: e6 plays k1.
  if (!GetParam().note.empty()) state->notes["e6"].clips["k1"] = GetParam().note;
  CompositionControllerTesting::SetState(controller_, std::move(state));
  if (GetParam().queued) {
    TaskQueueState queue;
    TaskEntry entry;
    entry.id = 1;
    entry.task.kind = TakeTask::Kind::Retarget;
    // The same path as that of the take above. The kind, the character and the actor match the
    // clip as well, so the waiting task is the one for this clip.
    entry.task.take = "/p/takes/T001";
    entry.task.character = "hero";
    entry.task.options.actor = GetParam().actor;
    queue.entries.push_back(entry);
    // No job runs in this fixture, so the task stays waiting and its progress line stays at 0%.
    TaskQueueTesting::SetState(tasks_, queue);
  }
  session_->SetSelection({"e6"});
  Frame();
  Frame();
  for (const std::string& text : GetParam().shown) EXPECT_TRUE(Shows(text)) << text;
  for (const std::string& text : GetParam().absent) EXPECT_FALSE(Shows(text)) << text;
}

// Shows accepts any part of the drawn text, so none of these six may be contained in another.
// Otherwise a text that must be absent could be found within one that is shown.
const char* kOutOfDate = "Out of date: retarget it onto this character again";
const char* kNeeds = "Needs a retarget!";
const char* kCannot = "Not on this character yet";
const char* kOnto = "Retarget onto this character";
const char* kAgain = "Retarget again";
const char* kProgress = "Retargeting onto this character: 0%";

// The button needs a kept performance: actor 4 gets it, actor 2 is told it is not on this
// character yet. With no results, the resolver's note gives way to "Needs a retarget!". With
// results it is shown as it is, next to "Retarget again". A queued task replaces either button
// with its progress line, but the out of date line stays.
INSTANTIATE_TEST_SUITE_P(
    Standing,
    ComposeInspectorRetargetTest,
    ::testing::Values(
        RetargetCase{"ResultsUpToDate", 0, "", {}, {kOutOfDate, kNeeds, kCannot, kOnto, kAgain}},
        RetargetCase{"ResultsOutOfDate", 1, "", {kOutOfDate, kAgain}, {kNeeds, kOnto}},
        RetargetCase{"NoResults", 4, "", {kOnto}, {kOutOfDate, kNeeds, kCannot}},
        RetargetCase{"NoResultsCannotRetarget", 2, "", {kCannot}, {kOutOfDate, kNeeds, kOnto}},
        RetargetCase{
            "NoteWithoutResults", 4, "no results yet", {kNeeds, kOnto}, {"no results yet"}},
        RetargetCase{"NoteWithoutResultsCannotRetarget",
                     2,
                     "no results yet",
                     {kNeeds, kCannot},
                     {"no results yet", kOnto}},
        RetargetCase{"NoteWithResults", 0, "the note", {"the note", kAgain}, {kNeeds, kOnto}},
        RetargetCase{
            "NoteSourceNotFound", 3, "the note", {"the note"}, {kNeeds, kCannot, kOnto, kAgain}},
        RetargetCase{
            "QueuedShowsItsProgressAndNoButton", 4, "", {kProgress}, {kOnto, kAgain}, true},
        RetargetCase{"QueuedOutOfDate", 1, "", {kOutOfDate, kProgress}, {kAgain}, true}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
