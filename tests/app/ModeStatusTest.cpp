/*
 * Checks the text and colours that status segments draw, by running them inside a UI harness and
 * reading back the drawn frame. Small builders make cameras and composition states, and tables of
 * cases pair such input with the expected text. A case either draws a segment directly or puts a
 * composition state into a controller and draws through a mode over it. Further tests cover the
 * actor size warning, the shortening of long names and the display of a controller's error.
 */
#include "app/CompositionMode.h"
#include "app/ModeStatus.h"
#include "support/CaseLabel.h"
#include "support/CompositionControllerTesting.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

// Room for the actors' names whole.
constexpr float kWholeRoom = 1000.0f;

// A camera with its lens focal length and its position; 0 leaves either uncalibrated, a
// negative focal length leaves K empty.
CameraData Camera(double focal_px, double x_m) {
  CameraData camera;
  // Zero and negative differ: 0 still gives a full 3x3 K with zeros as its focal entries, while -1
  // gives a matrix without elements, which has no entry to read.
  if (focal_px < 0) {
    camera.intrinsics.K = cv::Mat();
  } else {
    camera.intrinsics.K = (cv::Mat_<double>(3, 3) << focal_px, 0, 320, 0, focal_px, 180, 0, 0, 1);
  }
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << x_m, 0, 0);
  return camera;
}

// The same camera with its K in single precision, as a matrix made in code may hold it.
CameraData SinglePrecisionCamera(float focal_px, double x_m) {
  CameraData camera = Camera(0, x_m);
  // Replaces the double K from Camera with float elements. Reading these as doubles would give
  // wrong values; the case with 800 and 0 expects a count of 1/2.
  camera.intrinsics.K = (cv::Mat_<float>(3, 3) << focal_px, 0, 320, 0, focal_px, 180, 0, 0, 1);
  return camera;
}

// Builds a state with the playhead at time_s in a document that ends at end_s; whatever is not set
// here keeps its default. A time of 1.5 and an end of 10.0 are expected to read "1.50 / 10.00 s".
std::shared_ptr<const CompositionState> Composition(const std::string& name,
                                                    double time_s,
                                                    double end_s) {
  auto document = std::make_shared<CompositionDocument>();
  document->name = name;
  document->range_end = end_s;
  auto state = std::make_shared<CompositionState>();
  state->document = std::move(document);
  state->time = time_s;
  return state;
}

// Whether any vertex of the last frame has the disabled-text colour.
bool DrewInDisabledColour() {
  // GetColorU32 applies the style's alpha and packs the colour as vertices store it, so the
  // comparison below can be exact. It reads the current ImGui context, so the harness must still
  // be alive.
  const ImU32 disabled = ImGui::GetColorU32(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list = 0; data != nullptr && list < data->CmdListsCount; ++list) {
    for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
      if (vertex.col == disabled) return true;
    }
  }
  return false;
}

// One row for ModeStatusTest. A row sets draw or composition, and a non-null composition takes
// precedence over draw.
struct StatusCase {
  std::string label;
  // Draws the segment; the composition rows draw a mode over a controller with this state.
  std::function<void()> draw = nullptr;
  std::shared_ptr<const CompositionState> composition = nullptr;
  std::string text;
  bool disabled_colour = false;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

const StatusCase kStatusCases[] = {
    {.label = "TwoOfThreeCamerasCalibrated",
     .draw =
         [] {
           CameraCountStatus({Camera(800, 1), Camera(0, 1), Camera(600, 2)});
         },
     .text = "Cameras 2/3 calibrated\n"},
    {.label = "ALensOfZeroFocalLengthOrAnEmptyOneOrACameraAtTheOriginIsNotCalibrated",
     .draw =
         [] {
           CameraCountStatus({Camera(0, 1), Camera(-1, 1), Camera(800, 0)});
         },
     .text = "Cameras 0/3 calibrated\n"},
    {.label = "ASinglePrecisionLensCountsLikeADoubleOne",
     .draw =
         [] {
           CameraCountStatus({SinglePrecisionCamera(800, 1), SinglePrecisionCamera(0, 1)});
         },
     .text = "Cameras 1/2 calibrated\n"},
    {.label = "NoCameras",
     .draw = [] { CameraCountStatus({}); },
     .text = "Cameras 0/0 calibrated\n"},
    {.label = "NoActorModels",
     .draw = [] { ActorNamesStatus({}, kWholeRoom); },
     .text = "No actor\n",
     .disabled_colour = true},
    {.label = "OnlyEmptyActorNames",
     .draw =
         [] {
           ActorNamesStatus({"", ""}, kWholeRoom);
         },
     .text = "No actor\n",
     .disabled_colour = true},
    {.label = "TwoNamedActorsSkippingAnEmptyEntry",
     .draw =
         [] {
           ActorNamesStatus({"A", "", "B"}, kWholeRoom);
         },
     .text = "Actor A, B\n"},
    {.label = "NoCompositionOpen",
     .composition = std::make_shared<const CompositionState>(),
     .text = "No composition open\n",
     .disabled_colour = true},
    {.label = "CompositionAndItsPlayhead",
     .composition = Composition("Dance", 1.5, 10.0),
     .text = "Dance | 1.50 / 10.00 s\n",
     .disabled_colour = true},  // the separator
};

class ModeStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ModeStatusTest, DrawsItsText) {
  const StatusCase& c = GetParam();
  CompositionController controller(nullptr);
  CompositionMode mode(&controller);
  std::function<void()> draw = c.draw;
  // A state without a document, as in NoCompositionOpen, is still a non-null pointer and so goes
  // through the mode; the camera and actor rows leave it null and keep their own draw.
  if (c.composition) {
    CompositionControllerTesting::SetState(controller, c.composition);
    const UiFrame frame = MakeUiFrame(mode.State());
    // The frame is copied into the lambda because it ends with this block, while mode outlives the
    // drawing and can be held by reference.
    draw = [&mode, frame] { mode.StatusText(frame); };
  }
  UiHarness ui;
  ui.Frame(draw);
  EXPECT_EQ(ui.DrawnText(), c.text);
  EXPECT_EQ(DrewInDisabledColour(), c.disabled_colour);
}

INSTANTIATE_TEST_SUITE_P(Segments,
                         ModeStatusTest,
                         ::testing::ValuesIn(kStatusCases),
                         testing::CaseLabel());

// The difference is the signed whole percentage expected in the tooltip: 0.95 gives (0.95 - 1) *
// 100 = -5, and 0.995 gives -0.5, which is expected as -1.
struct SizeCase {
  std::string label;
  double factor = 1.0;
  std::string difference;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

const SizeCase kSizeCases[] = {
    {"SmallerBy5", 0.95, "-5"},
    {"LargerBy7", 1.07, "+7"},
    {"SameSizeReadsPlusZero", 1.0, "+0"},
    {"HalfAPercentRoundsAwayFromZero", 0.995, "-1"},
};

class ActorSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ActorSizeTest, TheTooltipNamesTheActorAndTheSignedDifference) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(ActorSizeTooltip("Ann", c.factor),
            "Ann's measurements differ from this session's by " + c.difference +
                "%, so this capture uses the session's own. Check the camera calibration, or "
                "measure the actor again.");
  UiHarness ui;
  // The tooltip's wording is checked by the direct call above; the drawn warning is checked just
  // for its short label, without a hover.
  const auto draw = [&] { ActorSizeWarning("Ann", c.factor); };
  ui.Frame(draw);
  EXPECT_NE(ui.DrawnText().find("Actor size"), std::string::npos) << ui.DrawnText();
}

INSTANTIATE_TEST_SUITE_P(Factors,
                         ActorSizeTest,
                         ::testing::ValuesIn(kSizeCases),
                         testing::CaseLabel());

TEST(ActorNamesStatusTest, NamesLongerThanTheirRoomAreShortenedWithTheWholeAsTooltip) {
  const std::string first =
      "Alexandra_Konstantinopoulou_principal_dancer_of_the_warehouse_rooftop_sequence_one";
  const std::string second =
      "Bartholomew_Featherstonehaugh_stunt_double_for_the_rooftop_chase_and_the_final_fall";
  const std::string whole = "Actor " + first + ", " + second;
  UiHarness ui;
  ImRect shown;
  float width = 0.0f;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 200.0f));
    ImGui::Begin("status");
    ActorNamesStatus({first, second}, 240.0f);
    // Item queries describe the last item submitted, so the rectangle must be read right after the
    // segment and before End.
    shown = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    width = ImGui::GetItemRectSize().x;
    ImGui::End();
  };
  ui.Frame(draw);
  // The whole text must be absent here, otherwise finding it after the hover would prove nothing
  // about the tooltip.
  EXPECT_EQ(ui.DrawnText().find(whole), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("Actor Alexandra"), std::string::npos) << ui.DrawnText();
  EXPECT_LE(width, 240.0f);
  ui.HoverAt(shown.GetCenter(), draw);
  // Keeps drawing with the pointer in place, so that a tooltip with a hover delay has time to
  // appear.
  ui.Frames(60, draw);
  EXPECT_NE(ui.DrawnText().find(whole), std::string::npos) << ui.DrawnText();
}

TEST(CompositionModeTest, ShowsTheControllersLastError) {
  CompositionController controller(nullptr);
  // Reported before the mode's state is read, so that the error can be in the frame drawn below.
  // It is expected beside the no-composition text, not instead of it.
  controller.ReportError("compositions/a.json: bad range");
  CompositionMode mode(&controller);
  UiHarness ui;
  const UiFrame frame = MakeUiFrame(mode.State());
  const auto draw = [&] { mode.StatusText(frame); };
  ui.Frame(draw);
  EXPECT_NE(ui.DrawnText().find("No composition open"), std::string::npos);
  EXPECT_NE(ui.DrawnText().find("Error"), std::string::npos) << ui.DrawnText();
}

}  // namespace
}  // namespace quorvel
