// The Camera View window in the windowless harness: which cameras it lists, their labels, the
// tiles without pictures, the overlay callbacks and which detections they follow, picking a
// camera with a click, and a window too small to draw in.
#include "app/toolkit/Theme.h"
#include "support/CaptureFrameBuilder.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/capture/CameraGrid.h"
#include "ui/capture/CameraViewTesting.h"
#include "ui/capture/CameraViewWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::CameraViewHost;

// How often `text` occurs in `drawn`.
int Occurrences(const std::string& drawn, const std::string& text) {
  int count = 0;
  // The search resumes one character after the start of the last match, so overlapping matches
  // count too: "aa" occurs twice in "aaa".
  for (std::size_t at = drawn.find(text); at != std::string::npos; at = drawn.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// Collects the rectangles of the items labelled "##pick" in the order the harness lists them. The
// tests below index the result by camera, so that order has to be the cameras' order. The
// rectangles are copies and stay usable after further frames.
std::vector<ImRect> PickRects(const testing::UiHarness& ui) {
  std::vector<ImRect> rects;
  for (const testing::UiItem& item : ui.Items()) {
    if (item.label == "##pick") rects.push_back(item.rect);
  }
  return rects;
}

// Built on the first call and then shared by the tests that ask for it, hence const. Its three
// cameras and twelve frames set numbers used below: three tiles, and frames 5 and 3 taken from the
// twelve.
const testing::SyntheticStudio& Studio() {
  static const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(3)
          .Frames(12)
          .AddPerson({.start_m = {-0.9, 0.3}, .end_m = {-0.6, 0.3}})
          .AddPerson({.start_m = {0.8, -0.2}, .end_m = {0.6, -0.2}})
          .Build();
  return studio;
}

// The snapshot's cameras named as given.
std::shared_ptr<const FrameSnapshot> SnapshotWithCameras(const std::vector<std::string>& names) {
  std::vector<CameraData> cameras;
  for (const std::string& name : names) {
    CameraData& camera = cameras.emplace_back();
    // The "live/" prefix keeps these ids apart from the "usb/cam" ids of the host's project
    // cameras. No project camera is the same device, so the names must come from the snapshot
    // itself.
    camera.id_path = "live/" + name;
    camera.name = name;
  }
  // Empty `names` still give a list that exists and has no cameras, not a null one. The cases that
  // expect the project's cameras use such a snapshot.
  return MakeFrameSnapshot(nullptr,
                           nullptr,
                           std::make_shared<const std::vector<CameraData>>(std::move(cameras)),
                           nullptr,
                           nullptr);
}

struct ListCase {
  std::string label;
  std::vector<std::string> snapshot;  // camera names of the active mode's snapshot
  std::vector<std::string> project;   // camera names of the project
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the parameter would be printed as raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class CameraViewListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(CameraViewListTest, ShowsTheSnapshotsCamerasElseTheProjects) {
  const ListCase& c = GetParam();
  CameraViewHost host;
  host.SetProjectCameras(c.project);
  host.frame = MakeUiFrame(SnapshotWithCameras(c.snapshot));
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  for (const std::string& text : c.shown) {
    EXPECT_NE(ui.DrawnText().find(text), std::string::npos) << text << " in\n" << ui.DrawnText();
  }
  for (const std::string& text : c.hidden) {
    EXPECT_EQ(ui.DrawnText().find(text), std::string::npos) << text << " in\n" << ui.DrawnText();
  }
}

// The number of an unnamed camera counts from one over the whole list, named cameras included: in
// {"Desk", "Door", ""} the empty name has index 2 and shows as "Camera 3", while "Camera 1" must
// not appear because that camera has a name.
INSTANTIATE_TEST_SUITE_P(
    Lists,
    CameraViewListTest,
    ::testing::Values(
        ListCase{"SnapshotFirst", {"Left", "Right"}, {"Desk"}, {"Left", "Right"}, {"Desk"}},
        ListCase{"ProjectWhenTheSnapshotHasNone", {}, {"Desk", ""}, {"Desk", "Camera 2"}, {}},
        ListCase{"UnnamedThirdCamera", {}, {"Desk", "Door", ""}, {"Camera 3"}, {"Camera 1"}},
        ListCase{"NoCameras", {}, {}, {"No cameras configured."}, {"No image", "Camera 1"}}),
    testing::CaseLabel());

// The running capture keeps the cameras it started with; a rename in the project shows at once.
TEST(CameraViewWindowTest, ARunningCaptureShowsTheProjectsNewName) {
  CameraViewHost host;
  host.SetProjectCameras({"Desk", "Door"});
  std::vector<CameraData> running(2);
  // The capture lists the two devices in the opposite order to the project, where usb/cam0 comes
  // first. A name looked up by place instead of by id would go to the wrong camera.
  running[0].id_path = "usb/cam1";
  running[0].name = "Door";
  running[1].id_path = "usb/cam0";
  // "Old desk" has a small d, so the search for "Desk" below cannot be met by the stale name.
  running[1].name = "Old desk";
  host.frame = MakeUiFrame(
      MakeFrameSnapshot(nullptr,
                        nullptr,
                        std::make_shared<const std::vector<CameraData>>(std::move(running)),
                        nullptr,
                        nullptr));
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.DrawnText().find("Desk"), std::string::npos) << ui.DrawnText();
  EXPECT_EQ(ui.DrawnText().find("Old desk"), std::string::npos) << ui.DrawnText();

  // The frame is left as it was and still carries the capture's names. usb/cam0 becomes "Front"
  // and usb/cam1 loses its name: it is second in the project but first in the capture, where its
  // number would be 1.
  host.SetProjectCameras({"Front", ""});
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.DrawnText().find("Front"), std::string::npos) << ui.DrawnText();
  // Unnamed, it is numbered by its place in the project's list, not the capture's.
  EXPECT_NE(ui.DrawnText().find("Camera 2"), std::string::npos) << ui.DrawnText();
  // The capture still calls usb/cam1 "Door", so a name cleared in the project must not fall back
  // to the snapshot's.
  EXPECT_EQ(ui.DrawnText().find("Door"), std::string::npos) << ui.DrawnText();
}

TEST(CameraViewWindowTest, ACameraWithoutPictureOrDetectionsShowsNoImageAndGetsNoCallbacks) {
  CameraViewHost host;
  host.SetProjectCameras({"Desk", "Door"});
  int calls = 0;
  host.window.AddOverlay([&](const std::string&, const ImageView&, ImDrawList*) { ++calls; });
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  // One per camera although two frames were drawn: the drawn text is that of a single frame, while
  // `calls` adds up over both.
  EXPECT_EQ(Occurrences(ui.DrawnText(), "No image"), 2);
  EXPECT_EQ(calls, 0);
}

TEST(CameraViewWindowTest, CallbacksFollowTheCamerasInOrderWithTheirViews) {
  CameraViewHost host;
  // The window has "##pick" items only when it was given a selection, and the views are compared
  // with those items below.
  host.window.SetSelection(std::make_shared<CameraSelection>());
  const testing::CaptureFrameBuilder builder =
      testing::CaptureFrameBuilder(Studio()).Pictures(false).Rotations(
          {CameraRotation::Deg0, CameraRotation::Deg90, CameraRotation::Deg180});
  host.frame = MakeUiFrame(builder.Snapshot(5));
  struct Call {
    int overlay;
    std::string camera;
    ImageView view;
  };
  std::vector<Call> calls;
  for (int overlay = 0; overlay < 2; ++overlay) {
    host.window.AddOverlay(
        [&calls, overlay](const std::string& camera, const ImageView& view, ImDrawList* list) {
          EXPECT_EQ(list, ImGui::GetWindowDrawList());
          calls.push_back({overlay, camera, view});
        });
  }
  testing::UiHarness ui;
  ui.Frame(host.Drawer());
  // Drops the first frame's calls, made at another window size. What remains is one frame: 3
  // cameras times 2 overlays, the 6 calls asserted below.
  calls.clear();
  ui.Frame(host.Drawer());

  const std::vector<CameraData> cameras = builder.Cameras();
  const std::vector<ImRect> picks = PickRects(ui);
  ASSERT_EQ(picks.size(), 3u);
  ASSERT_EQ(calls.size(), 6u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The outer order is by camera, the inner one by when the overlay was added: call 3 is camera
    // 1 with overlay 1, call 4 is camera 2 with overlay 0.
    const std::size_t camera = i / 2;
    const Call& call = calls[i];
    EXPECT_EQ(call.overlay, static_cast<int>(i % 2));
    EXPECT_EQ(call.camera, cameras[camera].id_path);
    EXPECT_EQ(call.view.rotation, static_cast<int>(cameras[camera].rotation));
    EXPECT_EQ(call.view.width, 1280) << "the preset size of a camera without a picture";
    EXPECT_EQ(call.view.height, 720);
    // The view is where the camera can be picked.
    EXPECT_FLOAT_EQ(call.view.min.x, picks[camera].Min.x);
    EXPECT_FLOAT_EQ(call.view.min.y, picks[camera].Min.y);
    EXPECT_FLOAT_EQ(call.view.max.x, picks[camera].Max.x);
    EXPECT_FLOAT_EQ(call.view.max.y, picks[camera].Max.y);
    // 1280 x 720 gives 1.778. Camera 1 has the quarter turn, so its view must measure 9/16 =
    // 0.5625; the half turn of camera 2 swaps no sides and keeps 16/9.
    const float aspect = (call.view.max.x - call.view.min.x) / (call.view.max.y - call.view.min.y);
    EXPECT_NEAR(aspect, camera == 1 ? 9.0f / 16.0f : 16.0f / 9.0f, 1e-3f)
        << "a quarter turn stands the picture up";
  }
  // The grid of the first camera's aspect in the window's region.
  const ImRect region = CameraViewHost::Region();
  EXPECT_NEAR(region.Min.x, 8.0f, 1.0f) << "the window's padding";
  EXPECT_GT(region.GetWidth(), 700.0f) << "the host's size";
  // The expected grid is worked out from the region, the style's spacing and 16:9, although camera
  // 1 stands upright: the tiles share one shape, and a turned picture is fitted into its tile.
  const CameraGrid grid =
      LayoutCameraGrid(3, region.GetSize(), ImGui::GetStyle().ItemSpacing.x, 16.0f / 9.0f);
  for (int k = 0; k < 3; ++k) {
    const ImVec2 offset = grid.TileOffset(k);
    const ImageView expected =
        FitImageView(ImVec2(region.Min.x + offset.x, region.Min.y + offset.y),
                     grid.tile,
                     1280,
                     720,
                     static_cast<int>(cameras[static_cast<std::size_t>(k)].rotation));
    EXPECT_FLOAT_EQ(calls[static_cast<std::size_t>(2 * k)].view.min.x, expected.min.x);
    EXPECT_FLOAT_EQ(calls[static_cast<std::size_t>(2 * k)].view.min.y, expected.min.y);
  }
}

// Which detections a camera without a picture follows: the frame's second set when present.
struct DetectionCase {
  std::string label;
  bool main;                    // the main set holds the studio's detections (else it is empty)
  std::optional<bool> delayed;  // the second set: absent, empty (false) or the detections (true)
  bool camera_in_frame;
  bool drawn;  // callbacks called, no "No image"
};

void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.label; }

class CameraViewDetectionTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(CameraViewDetectionTest, FollowsTheDisplayedDetections) {
  const DetectionCase& c = GetParam();
  CameraViewHost host;
  const testing::CaptureFrameBuilder builder =
      testing::CaptureFrameBuilder(Studio()).Pictures(false);
  std::shared_ptr<FrameContext> context = builder.Context(3);
  // Copied before the main set may be emptied, since the second set can still need the detections.
  const Keypoints2DFrame detections = context->keypoints2d;
  if (!c.main) context->keypoints2d = Keypoints2DFrame();
  // The `if` asks whether there is a second set, the inner choice whether it holds anything: an
  // optional holding false is present and gives an empty set.
  if (c.delayed) context->delayed_keypoints2d = *c.delayed ? detections : Keypoints2DFrame();
  if (!c.camera_in_frame) {
    for (std::string& id : context->camera_ids) id += "/elsewhere";
  }
  host.frame = MakeUiFrame(
      MakeFrameSnapshot(context,
                        nullptr,
                        std::make_shared<const std::vector<CameraData>>(builder.Cameras()),
                        nullptr,
                        nullptr));
  int calls = 0;
  host.window.AddOverlay([&](const std::string&, const ImageView&, ImDrawList*) { ++calls; });
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  // The count is not reset between the frames: 3 cameras times 2 frames times 1 overlay make 6.
  EXPECT_EQ(calls, c.drawn ? 6 : 0);
  EXPECT_EQ(Occurrences(ui.DrawnText(), "No image"), c.drawn ? 0 : 3);
}

// A second set that is present replaces the main one even when it is empty; there is no falling
// back to the main set's detections.
INSTANTIATE_TEST_SUITE_P(
    Sets,
    CameraViewDetectionTest,
    ::testing::Values(DetectionCase{"MainSet", true, std::nullopt, true, true},
                      DetectionCase{"SecondSetShown", false, true, true, true},
                      DetectionCase{"EmptySecondSetHidesTheMain", true, false, true, false},
                      DetectionCase{"CameraNotInTheFrame", true, std::nullopt, false, false}),
    testing::CaseLabel());

TEST(CameraViewWindowTest, AClickPicksTheCameraAndMarksIt) {
  CameraViewHost host;
  host.SetProjectCameras({"Desk", "Door", "Hall"});
  auto selection = std::make_shared<CameraSelection>();
  host.window.SetSelection(selection);
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  const ImU32 accent = ImGui::GetColorU32(ActivePalette().accent);
  const auto accent_drawn = [&] {
    const ImDrawList* list = CameraViewHost::DrawList();
    for (const ImDrawVert& v : list->VtxBuffer) {
      // Dear ImGui gives the outer vertices of anti-aliased edges the same colour with zero alpha,
      // so the comparison looks for a vertex of the full colour, and one is enough.
      if (v.col == accent) return true;
    }
    return false;
  };
  EXPECT_FALSE(accent_drawn());

  const std::vector<ImRect> picks = PickRects(ui);
  ASSERT_EQ(picks.size(), 3u);
  ui.ClickAt(picks[1].GetCenter(), host.Drawer());
  EXPECT_EQ(selection->camera, "usb/cam1");
  ui.Frame(host.Drawer());
  EXPECT_TRUE(accent_drawn()) << "outline and label of the picked camera";

  // A click between the tiles picks nothing else; the view never clears the selection.
  ui.ClickAt(ImVec2(picks[0].Max.x + 2.0f, picks[0].GetCenter().y), host.Drawer());
  EXPECT_EQ(selection->camera, "usb/cam1");
  ui.ClickAt(picks[2].GetCenter(), host.Drawer());
  EXPECT_EQ(selection->camera, "usb/cam2");
}

TEST(CameraViewWindowTest, WithoutASelectionAClickDoesNothing) {
  CameraViewHost host;
  host.SetProjectCameras({"Desk", "Door"});
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_TRUE(PickRects(ui).empty());
  ui.ClickAt(ImVec2(200, 200), host.Drawer());
  const ImU32 accent = ImGui::GetColorU32(ActivePalette().accent);
  for (const ImDrawVert& v : CameraViewHost::DrawList()->VtxBuffer) EXPECT_NE(v.col, accent);
  EXPECT_NE(ui.DrawnText().find("Desk"), std::string::npos);
}

// Six cameras whose names are longer than their tiles: each name is shortened to its tile, none
// drawn cut, and the one under the pointer is named whole by its tooltip.
TEST(CameraViewWindowTest, ANameLongerThanItsTileIsShortenedAndWholeInItsTooltip) {
  const std::string kLong = "Back right ceiling mount near the radiator";
  CameraViewHost host;
  host.SetProjectCameras({kLong, kLong, kLong, kLong, kLong, "Desk"});
  host.size = ImVec2(540.0f, 360.0f);
  host.window.SetSelection(std::make_shared<CameraSelection>());
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());
  EXPECT_EQ(Occurrences(ui.DrawnText(), kLong), 0) << ui.DrawnText();
  EXPECT_EQ(Occurrences(ui.DrawnText(), "Desk"), 1) << ui.DrawnText();

  const std::vector<ImRect> picks = PickRects(ui);
  ASSERT_EQ(picks.size(), 6u);
  // The label sits in the tile's top left corner.
  ui.HoverAt(ImVec2(picks[0].Min.x + 10.0f, picks[0].Min.y + 5.0f), host.Drawer());
  ui.Frames(2, host.Drawer());
  // Five cameras bear this name, so exactly one occurrence means that the tooltip is whole while
  // the labels stay shortened.
  EXPECT_EQ(Occurrences(ui.DrawnText(), kLong), 1) << ui.DrawnText();
  // Over the picture below the label, no tooltip.
  ui.HoverAt(picks[0].GetCenter(), host.Drawer());
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(Occurrences(ui.DrawnText(), kLong), 0) << ui.DrawnText();
}

TEST(CameraViewWindowTest, ARegionUnderAPixelDrawsNothing) {
  CameraViewHost host;
  host.SetProjectCameras({"Desk"});
  // With a selection set, missing pick items come from the missing room and not from a missing
  // selection.
  host.window.SetSelection(std::make_shared<CameraSelection>());
  host.size = ImVec2(120.0f, 20.0f);  // the title bar leaves no height
  testing::UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_LT(CameraViewHost::Region().GetHeight(), 1.0f);
  EXPECT_TRUE(PickRects(ui).empty());
  EXPECT_EQ(ui.DrawnText().find("Desk"), std::string::npos);
  EXPECT_EQ(ui.DrawnText().find("No image"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
