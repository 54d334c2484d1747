// The markers of cameras and lights over the composition view: their shapes, colours and
// thickness, which of them the mouse hovers, and what has none.
#include "compose/editing/CompositionState.h"
#include "compose/evaluation/ScenePose.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/CompositionControllerTesting.h"
#include "ui/capture/DrawnShapes.h"
#include "ui/compose/ComposeMarkers.h"
#include "ui/compose/ComposeWindowTesting.h"
#include "ui/compose/SceneViewTesting.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::DrawnShape;
using testing::MakeEntity;
using testing::PinholeView;

constexpr double kPi = 3.14159265358979323846;
// The colour of a camera's marker while the camera is neither selected nor active. Hovering leaves
// it alone: the camera_hovered case expects this same colour with a thicker line.
constexpr ImU32 kPlainCamera = IM_COL32(200, 202, 212, 200);
// Shared by a selected camera's lines and the ring around a selected point light. Colours are
// compared whole, so the alpha of 240 also keeps it apart from the fainter white of the aim line.
constexpr ImU32 kSelectedWhite = IM_COL32(255, 255, 255, 240);

// A camera with a 36 mm sensor at 18 mm, so that its frustum's half width at 0.5 m is 0.5 and,
// at 16:9, its half height 0.28125.
Entity Camera(const std::string& id, const Eigen::Vector3d& at) {
  Entity e = MakeEntity(id);
  e.camera = CameraComponent();
  e.camera->focal_mm = 18.0;
  // The width sets the frustum: 0.5 m · 36 / (2 · 18) = 0.5. The height of 24 mm would give 0.333,
  // but the tests expect 0.5 / (16 / 9) = 0.28125, so the half height follows the composition's
  // aspect and not the sensor.
  e.camera->sensor_mm = Eigen::Vector2d(36.0, 24.0);
  e.transform.t = at;
  return e;
}

Entity Light(const std::string& id, LightKind kind, const Eigen::Vector3d& at) {
  Entity e = MakeEntity(id);
  e.light = LightComponent();
  e.light->kind = kind;
  e.light->color = Eigen::Vector3d(1.0, 0.5, 0.25);
  e.light->range = 2.0;
  e.transform.t = at;
  // Shining along the world's +X, across the view.
  e.transform.r = Eigen::AngleAxisd(-kPi / 2, Eigen::Vector3d::UnitZ());
  return e;
}

// What the second frame of ComposeMarkersTest::Draw left behind: the id returned for the hovered
// marker, empty if there was none, and the recovered shapes in drawing order.
struct Drawn {
  std::string hovered;
  std::vector<DrawnShape> shapes;

  // copy_if keeps the drawing order, so the tests may address a ray or an edge by its index even
  // if dots were drawn in between.
  std::vector<DrawnShape> Lines() const {
    std::vector<DrawnShape> out;
    std::copy_if(shapes.begin(), shapes.end(), std::back_inserter(out), [](const DrawnShape& s) {
      return s.line;
    });
    return out;
  }
  std::vector<DrawnShape> Dots() const {
    std::vector<DrawnShape> out;
    std::copy_if(shapes.begin(), shapes.end(), std::back_inserter(out), [](const DrawnShape& s) {
      return !s.line;
    });
    return out;
  }
};

// Fixture that draws the markers into a bare window and reads them back as shapes. A test opens a
// document and sets the playhead or a state of its own, then calls Draw, and compares the result
// with points projected by the same pinhole_ that the markers were given.
class ComposeMarkersTest : public testing::ComposeWindowTest {
 protected:
  // Two frames with the mouse at `mouse` (the first lets the window be hovered); the second
  // frame's markers.
  Drawn Draw(ImVec2 mouse = ImVec2(-100.0f, -100.0f)) {
    // Queued before the frames run, since Dear ImGui takes input events in when a frame begins.
    // The default position lies outside the window, so a test that passes no position hovers
    // nothing.
    ImGui::GetIO().AddMousePosEvent(mouse.x, mouse.y);
    // Both frames write to this, so what is returned belongs to the last one.
    Drawn drawn;
    ui_.Frames(2, [&] {
      // Placed on each frame without a condition, so the window covers the same pixels in every
      // test and a projected point can serve directly as a mouse position.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 800));
      ImGui::Begin("view",
                   nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      ImDrawList* list = ImGui::GetWindowDrawList();
      // With anti-aliasing off, Dear ImGui emits a line as a plain quad without a fringe of
      // transparent vertices. The expected colours, ends and thicknesses rely on that simple
      // geometry.
      list->Flags = ImDrawListFlags_None;
      // The window's background is already in the list after Begin. Remembering both sizes here
      // limits ShapesOf to what the markers add, so these lines must stay between Begin and the
      // call to Draw.
      const int first_vertex = list->VtxBuffer.Size;
      const int first_index = list->IdxBuffer.Size;
      drawn.hovered = markers_.Draw(pinhole_.View());
      // Read inside the frame, while the list still holds this frame's geometry; the next frame
      // starts it afresh.
      drawn.shapes = testing::ShapesOf(*list, first_vertex, first_index);
      ImGui::End();
    });
    return drawn;
  }

  // One projection for both sides: View() goes to the markers and Pinhole() gives the pixels the
  // tests expect, so a changed eye or origin moves both together.
  PinholeView pinhole_;
  ComposeMarkers markers_{session_};
};

TEST_F(ComposeMarkersTest, NoCompositionDrawsNothingAndKeepsTheEditorPose) {
  const Drawn drawn = Draw();
  EXPECT_TRUE(drawn.hovered.empty());
  EXPECT_TRUE(drawn.shapes.empty());
  // The pose is still the identity, so drawing without a document stored nothing, although a view
  // was passed in.
  EXPECT_TRUE(session_->editor_view_pose.isIdentity());
}

TEST_F(ComposeMarkersTest, StoresTheEditorPoseUnlessLookingThrough) {
  Open(testing::MakeComposition({Camera("cam", Eigen::Vector3d(0, 0, 1))}));
  SetPlayhead(0.0);
  Draw();
  // The eye looks along +Y with +Z up: the render camera's x, y, z are the world's x, z, −y.
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  // The comma initialiser fills row by row, so the axes are the columns: (1, 0, 0), (0, 0, 1) and
  // (0, −1, 0). The camera looks along its own −z, which is thus the world's +Y.
  expected.block<3, 3>(0, 0) << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  expected.block<3, 1>(0, 3) = pinhole_.eye;
  EXPECT_TRUE(session_->editor_view_pose.isApprox(expected, 1e-5)) << session_->editor_view_pose;

  // Reset first, because the Draw above has stored a pose. If the second Draw wrote one while
  // looking through the camera, the identity would be gone.
  session_->editor_view_pose = Eigen::Matrix4d::Identity();
  session_->LookThrough("cam");
  Draw();
  EXPECT_TRUE(session_->editor_view_pose.isIdentity());
}

TEST_F(ComposeMarkersTest, FrustumCornersByHand) {
  Open(testing::MakeComposition({Camera("cam", Eigen::Vector3d(0, 0, 1))}));
  SetPlayhead(0.0);
  const Drawn drawn = Draw();
  const std::vector<DrawnShape> lines = drawn.Lines();
  // Four rays, four rim edges and the three edges of the up triangle.
  ASSERT_EQ(lines.size(), 11u);
  const Eigen::Vector3d position(0, 0, 1);
  const double e = 0.5;
  const double d = 0.28125;
  // The camera is not rotated and looks along +Y, so the rim lies in the plane 0.5 m ahead of it,
  // at y = 0.5.
  const Eigen::Vector3d centre = position + Eigen::Vector3d(0, 0.5, 0);
  // In the order the rim is drawn: bottom left, bottom right, top right, top left. The loop below
  // joins each corner to the next one, so reordering them breaks the comparison.
  const std::vector<Eigen::Vector3d> corners = {centre + Eigen::Vector3d(-e, 0, -d),
                                                centre + Eigen::Vector3d(e, 0, -d),
                                                centre + Eigen::Vector3d(e, 0, d),
                                                centre + Eigen::Vector3d(-e, 0, d)};
  const auto near = [](ImVec2 a, ImVec2 b) { return testing::Distance(a, b) < 0.01f; };
  for (std::size_t i = 0; i < 4; ++i) {
    // Points compared with recorded lines go through LineEnd, while mouse positions elsewhere use
    // the bare projection.
    const ImVec2 from = testing::LineEnd(pinhole_.Pinhole(position));
    const ImVec2 corner = testing::LineEnd(pinhole_.Pinhole(corners[i]));
    const ImVec2 next = testing::LineEnd(pinhole_.Pinhole(corners[(i + 1) % 4]));
    EXPECT_TRUE(near(lines[2 * i].from, from) && near(lines[2 * i].to, corner)) << i;
    EXPECT_TRUE(near(lines[2 * i + 1].from, corner) && near(lines[2 * i + 1].to, next)) << i;
  }
  const ImVec2 apex = testing::LineEnd(pinhole_.Pinhole(centre + Eigen::Vector3d(0, 0, 1.5 * d)));
  EXPECT_TRUE(near(lines[8].to, apex));
  EXPECT_TRUE(near(lines[9].from, apex));
  const ImVec2 left =
      testing::LineEnd(pinhole_.Pinhole(centre + Eigen::Vector3d(-0.35 * e, 0, 1.1 * d)));
  EXPECT_TRUE(near(lines[8].from, left));
  EXPECT_TRUE(near(lines[10].to, left));
  for (const DrawnShape& line : lines) {
    EXPECT_EQ(line.colour, kPlainCamera);
    EXPECT_NEAR(line.thickness, 1.25f, 1e-3f);
  }
}

TEST_F(ComposeMarkersTest, AnAspectOfZeroAndAFocalLengthOfZeroStayFinite) {
  CompositionDocument d = testing::MakeComposition({Camera("cam", Eigen::Vector3d(0, 0, 1))});
  d.aspect = 0.0;
  // Changed in the document before it is opened, so the markers meet both zeros at once. Each
  // would be a divisor in the frustum's size and make the corners infinite without the lower bound
  // of 0.001.
  d.entities[0].camera->focal_mm = 0.0;
  Open(d);
  SetPlayhead(0.0);
  const Drawn drawn = Draw();
  // Lines reaching millions of metres out are shortened, not dropped, so the count stays that of
  // an ordinary camera.
  ASSERT_EQ(drawn.Lines().size(), 11u);
  // E = 36 / (2 · 0.001) / 2 = 9,000; D = E / 0.001: the corners run far off the view, cut.
  for (const DrawnShape& line : drawn.Lines()) {
    EXPECT_TRUE(std::isfinite(line.from.x) && std::isfinite(line.to.y));
  }
}

// One marker's look in one state.
struct LookCase {
  std::string label;
  // A function, so that a case describes how to build its entity; the test calls it once and then
  // reads the id and position from the document.
  std::function<Entity()> entity;
  bool selected = false;
  bool seen = false;     // the document's active camera
  bool hovered = false;  // the mouse on its anchor
  ImU32 colour = 0;      // of the first line
  // The cases use three steps: 1.25 at rest, 2.0 hovered and 2.5 selected.
  float thickness = 0.0f;
  // Zero also ends the test before colour and thickness are compared, so those two fields mean
  // nothing in such a case.
  int lines = 0;  // -1: a ring of the toolkit's own segment count
  int dots = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LookCase. A failing case is then printed by its label rather than as raw bytes.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.label; }

// Adds the parameter to the existing fixture through WithParamInterface, so the plain TEST_F tests
// can go on using ComposeMarkersTest without one.
class MarkerLookTest : public ComposeMarkersTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(MarkerLookTest, ColourThicknessAndShapes) {
  const LookCase& c = GetParam();
  CompositionDocument d = testing::MakeComposition({c.entity()});
  if (c.seen) d.active_camera = d.entities[0].id;
  Open(d);
  SetPlayhead(0.0);
  if (c.selected) session_->Select(d.entities[0].id);
  const Eigen::Vector3d at = d.entities[0].transform.t;
  // A camera is hovered halfway into its frustum, 0.25 m ahead of its position, a light at its
  // position. An entity with both components takes the camera's anchor.
  const Eigen::Vector3d anchor = d.entities[0].camera ? at + Eigen::Vector3d(0, 0.25, 0) : at;
  const ImVec2 mouse = c.hovered ? pinhole_.Pinhole(anchor) : ImVec2(-100.0f, -100.0f);
  const Drawn drawn = Draw(mouse);
  // The mouse on an entity without a marker hovers nothing.
  const bool has_marker = c.lines != 0 || c.dots != 0;
  // The condition groups as (hovered and has_marker), so the hidden camera and the empty entity
  // expect an empty id even with the mouse right on their anchor.
  EXPECT_EQ(drawn.hovered, c.hovered && has_marker ? d.entities[0].id : "");
  const std::vector<DrawnShape> lines = drawn.Lines();
  if (c.lines >= 0) {
    EXPECT_EQ(static_cast<int>(lines.size()), c.lines);
  } else {
    EXPECT_FALSE(lines.empty());
  }
  EXPECT_EQ(static_cast<int>(drawn.Dots().size()), c.dots);
  // Without lines there is no first line to look at below.
  if (c.lines == 0) return;
  EXPECT_EQ(lines[0].colour, c.colour);
  EXPECT_NEAR(lines[0].thickness, c.thickness, 1e-3f);
}

// The active camera's colour while it is not selected. When it is both, white wins, as
// camera_seen_and_selected expects.
const ImU32 kAccent = IM_COL32(127, 148, 252, 255);
// The tint of Light() as bytes: 0.5 · 255 = 127.5 rounds to 128 and 0.25 · 255 = 63.75 to 64. A
// change to the colour there must be repeated here and in the reach colour further down.
const ImU32 kWarm = IM_COL32(255, 128, 64, 255);
const ImU32 kWarmSun = IM_COL32(255, 128, 64, 217);

// The fields are given by position, so the three flags in a row are selected, seen and hovered,
// followed by colour, thickness, lines and dots.
INSTANTIATE_TEST_SUITE_P(
    Markers,
    MarkerLookTest,
    ::testing::Values(LookCase{"camera",
                               [] {
                                 return Camera("cam", {0, 0, 1});
                               },
                               false,
                               false,
                               false,
                               kPlainCamera,
                               1.25f,
                               11,
                               0},
                      LookCase{"camera_hovered",
                               [] {
                                 return Camera("cam", {0, 0, 1});
                               },
                               false,
                               false,
                               true,
                               kPlainCamera,
                               2.0f,
                               11,
                               0},
                      LookCase{"camera_seen",
                               [] {
                                 return Camera("cam", {0, 0, 1});
                               },
                               false,
                               true,
                               false,
                               kAccent,
                               1.25f,
                               11,
                               0},
                      LookCase{"camera_seen_and_selected",
                               [] {
                                 return Camera("cam", {0, 0, 1});
                               },
                               true,
                               true,
                               false,
                               kSelectedWhite,
                               2.5f,
                               11,
                               0},
                      LookCase{"camera_and_light_is_a_camera",
                               [] {
                                 Entity e = Camera("cam", {0, 0, 1});
                                 // The added light changes nothing: still 11 lines and no dot,
                                 // where a light alone would bring a dot. The camera's marker
                                 // takes precedence.
                                 e.light = LightComponent();
                                 return e;
                               },
                               false,
                               false,
                               false,
                               kPlainCamera,
                               1.25f,
                               11,
                               0},
                      LookCase{"hidden_camera",
                               [] {
                                 Entity e = Camera("cam", {0, 0, 1});
                                 // A visibility key of value 0 at time 0 hides the camera at the
                                 // playhead the test sets. The mouse is on its anchor, so this
                                 // also shows that a hidden marker cannot be hovered.
                                 e.keys.visible = {ScalarKey{0.0, 0.0}};
                                 return e;
                               },
                               false,
                               false,
                               true,
                               0,
                               0.0f,
                               0,
                               0},
                      LookCase{"empty_has_no_marker",
                               [] { return MakeEntity("e"); },
                               false,
                               false,
                               true,
                               0,
                               0.0f,
                               0,
                               0},
                      // A filled disc and a ring of black segments.
                      LookCase{"point_light",
                               [] {
                                 // The first line belongs to the black ring, so the colour
                                 // expected here is not the light's tint.
                                 return Light("p", LightKind::kPoint, {0, 0, 1});
                               },
                               false,
                               false,
                               false,
                               IM_COL32(0, 0, 0, 160),
                               1.25f,
                               -1,
                               1},
                      LookCase{"point_light_hovered",
                               [] {
                                 return Light("p", LightKind::kPoint, {0, 0, 1});
                               },
                               false,
                               false,
                               true,
                               IM_COL32(0, 0, 0, 160),
                               2.0f,
                               -1,
                               1},
                      LookCase{"sun",
                               [] {
                                 return Light("s", LightKind::kSun, {0, 0, 1});
                               },
                               false,
                               false,
                               false,
                               kWarmSun,
                               1.25f,
                               -1,
                               1},
                      LookCase{"sun_selected",
                               [] {
                                 // Selecting a sun raises its tint from the alpha of 217 to full
                                 // opacity, besides thickening its lines.
                                 return Light("s", LightKind::kSun, {0, 0, 1});
                               },
                               true,
                               false,
                               false,
                               kWarm,
                               2.5f,
                               -1,
                               1}),
    testing::CaseLabel());

TEST_F(ComposeMarkersTest, TheNearerOfTwoMarkersIsHoveredAndNamed) {
  // Two point lights 6 px apart on screen (at 5 m, 320 px a metre).
  Entity a = Light("a", LightKind::kPoint, {0, 0, 1});
  a.name = "Lamp A";
  // 6 / 320 · 5 = 0.09375 m to the side, which at a depth of 5 m projects to 0.09375 · 320 / 5 = 6
  // px.
  Entity b = Light("b", LightKind::kPoint, {6.0 / 320.0 * 5.0, 0, 1});
  b.name = "Lamp B";
  Open(testing::MakeComposition({a, b}));
  SetPlayhead(0.0);
  const ImVec2 pa = pinhole_.Pinhole(a.transform.t);
  // 4 px from a and 2 px from b, both within reach, so the distance decides and not the order in
  // the document. Two lines down, at 2 px and 4 px, a wins.
  EXPECT_EQ(Draw(ImVec2(pa.x + 4.0f, pa.y)).hovered, "b");
  // Looks at the text of the frames just drawn, so it must come before the next Draw. The label
  // shows the name, not the id.
  EXPECT_NE(ui_.DrawnText().find("Lamp B"), std::string::npos) << ui_.DrawnText();
  EXPECT_EQ(Draw(ImVec2(pa.x + 2.0f, pa.y)).hovered, "a");
  // The reach is 12 px: at 11 px a is still hovered, at 12.5 px nothing is.
  EXPECT_EQ(Draw(ImVec2(pa.x - 11.0f, pa.y)).hovered, "a");
  EXPECT_EQ(Draw(ImVec2(pa.x - 12.5f, pa.y)).hovered, "");
}

TEST_F(ComposeMarkersTest, NothingIsHoveredOutsideTheViewRectangle) {
  // A light just left of the view's left edge, its 12 px reach inside.
  const Eigen::Vector3d at(-(320.0 + 2.0) / 320.0 * 5.0, 0, 1);
  Open(testing::MakeComposition({Light("p", LightKind::kPoint, at)}));
  SetPlayhead(0.0);
  const ImVec2 p = pinhole_.Pinhole(at);
  // Only 1 px from the light and well within reach, yet outside the view. The next check is 3 px
  // from the light but inside the view, and hovers it.
  EXPECT_EQ(Draw(ImVec2(p.x - 1.0f, p.y)).hovered, "");
  EXPECT_EQ(Draw(ImVec2(pinhole_.origin.x + 1.0f, p.y)).hovered, "p");
}

TEST_F(ComposeMarkersTest, TheLookedThroughCameraHasNoMarker) {
  Open(testing::MakeComposition({Camera("cam", {0, 0, 1}), Camera("cam2", {1, 0, 1})}));
  SetPlayhead(0.0);
  session_->LookThrough("cam");
  // The mouse is on the hidden marker's anchor. The other camera's anchor, 1 m to the side at a
  // depth of 5.25 m, is about 61 px away and cannot be hovered by accident.
  const Drawn drawn = Draw(pinhole_.Pinhole(Eigen::Vector3d(0, 0.25, 1)));
  EXPECT_EQ(drawn.hovered, "");
  // The lines of one camera, those of cam2.
  EXPECT_EQ(drawn.Lines().size(), 11u);
}

TEST_F(ComposeMarkersTest, ACameraBehindTheEyeIsCutAndNotHoverable) {
  // 0.4 m behind the eye, looking forward: its rays cross the near depth 0.02 m in front.
  const Eigen::Vector3d at = pinhole_.eye + Eigen::Vector3d(0.2, -0.4, 0.0);
  Open(testing::MakeComposition({Camera("cam", at)}));
  SetPlayhead(0.0);
  const Drawn drawn = Draw(ImVec2(640, 400));
  EXPECT_EQ(drawn.hovered, "");
  const std::vector<DrawnShape> lines = drawn.Lines();
  ASSERT_EQ(lines.size(), 11u);
  const Eigen::Vector3d centre = at + Eigen::Vector3d(0, 0.5, 0);
  const std::vector<Eigen::Vector3d> corners = {centre + Eigen::Vector3d(-0.5, 0, -0.28125),
                                                centre + Eigen::Vector3d(0.5, 0, -0.28125),
                                                centre + Eigen::Vector3d(0.5, 0, 0.28125),
                                                centre + Eigen::Vector3d(-0.5, 0, 0.28125)};
  for (std::size_t i = 0; i < 4; ++i) {
    // Where the ray from the camera meets the depth 0.02 m in front of the eye, by hand.
    const double depth_at = at.y() - pinhole_.eye.y();
    const double depth_corner = corners[i].y() - pinhole_.eye.y();
    // The share of the ray that is cut away: (0.02 + 0.4) / (0.1 + 0.4) = 0.84. The first ray then
    // starts 0.22 m to the left of the eye, 0.22 · 320 / 0.02 = 3,520 px from the middle.
    const double s = (0.02 - depth_at) / (depth_corner - depth_at);
    const Eigen::Vector3d cut = at + s * (corners[i] - at);
    const ImVec2 expected = testing::LineEnd(pinhole_.Pinhole(cut));
    // So close to the eye, small rounding errors grow into large pixel offsets, so the tolerance
    // is relative to the coordinate.
    EXPECT_NEAR(lines[2 * i].from.x, expected.x, 1e-3f * std::abs(expected.x)) << i;
    EXPECT_NEAR(lines[2 * i].from.y, expected.y, 1e-3f * std::abs(expected.y) + 0.01f) << i;
  }
}

TEST_F(ComposeMarkersTest, ASelectedPointLightShowsItsReach) {
  Open(testing::MakeComposition({Light("p", LightKind::kPoint, {0, 0, 1})}));
  SetPlayhead(0.0);
  const Drawn unselected = Draw();
  session_->Select("p");
  const Drawn selected = Draw();
  const auto reach = [](const Drawn& d) {
    return std::count_if(d.shapes.begin(), d.shapes.end(), [](const DrawnShape& s) {
      // The light's tint at an alpha of 140, which sets the reach apart from the other shapes of
      // the marker.
      return s.line && s.colour == IM_COL32(255, 128, 64, 140);
    });
  };
  EXPECT_EQ(reach(unselected), 0);
  // Three circles of 48 segments, each segment recovered as one line.
  EXPECT_EQ(reach(selected), 3 * 48);
  const auto white_ring =
      std::count_if(selected.shapes.begin(), selected.shapes.end(), [](const DrawnShape& s) {
        // The ring of a point light is black, so white segments can come only from the selection.
        return s.line && s.colour == kSelectedWhite;
      });
  EXPECT_GT(white_ring, 0);
}

TEST_F(ComposeMarkersTest, ASelectedAimingCameraShowsItsAimLine) {
  Entity cam = Camera("cam", {0, 0, 1});
  cam.aim = AimComponent();
  Open(testing::MakeComposition({cam}));
  const Eigen::Vector3d target(1.0, 2.0, 0.5);
  // The state is built by hand, because the aim line ends at the aim point held in the evaluated
  // pose, not in the document. The record is tied to the camera by its id.
  auto pose = std::make_shared<ScenePose>();
  EntityPose record;
  record.id = "cam";
  record.aim_point = target;
  record.world.block<3, 1>(0, 3) = cam.transform.t;
  pose->entities.push_back(record);
  auto state = std::make_shared<CompositionState>();
  // The same document the session has open, so that the pose and the entities drawn belong
  // together.
  state->document = session_->document();
  state->pose = pose;
  CompositionControllerTesting::SetState(controller_, std::move(state));

  const ImU32 aim_colour = IM_COL32(255, 255, 255, 110);
  const auto aim_shapes = [&](const Drawn& d) {
    std::vector<DrawnShape> out;
    std::copy_if(
        d.shapes.begin(), d.shapes.end(), std::back_inserter(out), [&](const DrawnShape& s) {
          return s.colour == aim_colour;
        });
    return out;
  };
  // Drawn before selecting, to show that aiming alone brings no line.
  EXPECT_TRUE(aim_shapes(Draw()).empty());
  session_->Select("cam");
  const std::vector<DrawnShape> aim = aim_shapes(Draw());
  ASSERT_FALSE(aim.empty());
  // The line from the camera to the target comes first, 1 px; then the ring around the target.
  const DrawnShape& line = aim.front();
  EXPECT_NEAR(line.thickness, 1.0f, 1e-3f);
  EXPECT_LT(testing::Distance(line.to, testing::LineEnd(pinhole_.Pinhole(target))), 0.01f);
  // More than the line and one further shape, so at least two segments of the ring were drawn.
  EXPECT_GT(aim.size(), 2u);
}

}  // namespace
}  // namespace quorvel
