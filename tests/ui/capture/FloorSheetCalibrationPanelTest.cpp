/*
 * Drives the floor panel through drawn frames and clicks, from its settings through capture and
 * solve to a shown result and back. Tests draw a frame first so that there are items to click,
 * then read the panel's public fields and the drawn text. Capture timing follows the host's
 * made-up clock, while the solve is a task that takes real time, so waiting for it means sleeping
 * and drawing until a frame collects it. Tests of the result view skip both steps and put a
 * hand-made result into the panel. The grey conversion and the attempt folder's name are checked
 * without a panel.
 */
#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/capture/FloorPanelTesting.h"
#include "ui/capture/FloorSheetCalibrationPanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using testing::FloorPanelHost;
using ::testing::HasSubstr;
using testing::kGuiFrameNs;
using ::testing::Not;
using testing::PlacedCamera;
using testing::UiHarness;

// The icon and the two spaces are part of the label by which the harness finds the button.
const std::string kStartCapture = std::string(kIconPlay.utf8) + "  Start capture";

// Two placed, calibrated cameras with plain BGR images.
void TwoCameras(FloorPanelHost& host) {
  // Cameras and images are paired by index in the host's List(), so both vectors must keep the
  // same length and order.
  host.cameras = {PlacedCamera("/dev/a", "Left"), PlacedCamera("/dev/b", "Right")};
  host.images = {cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)),
                 cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 50, 60))};
}

// Renders until the floor solve in flight has been collected (or dropped), with a generous
// deadline.
void WaitForSolve(UiHarness& ui, FloorPanelHost& host) {
  // The deadline runs on the real clock, because the host's clock moves by one GUI frame per draw,
  // however long the solve takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (host.panel.solve.HasTask() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ui.Frame(host.Drawer());
  }
  // A failed ASSERT leaves only this helper and not the calling test, so callers still check the
  // phase themselves.
  ASSERT_FALSE(host.panel.solve.HasTask()) << "the floor solve did not finish";
}

using Phase = FloorSheetCalibrationPanel::Phase;

TEST(FloorSheetCalibrationPanelTest, GrabsTenFramesASecondThenSolves) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  ASSERT_EQ(host.panel.phase, Phase::Capturing);
  const std::int64_t start = host.panel.capture_start_ns;
  // Up to the last GUI frame before 4 s have passed.
  while (host.now_ns + kGuiFrameNs - start < 4'000'000'000) ui.Frame(host.Drawer());
  ASSERT_EQ(host.panel.phase, Phase::Capturing);
  ASSERT_EQ(host.panel.run_frames.size(), 2u);
  for (const std::vector<cv::Mat>& frames : host.panel.run_frames) {
    // Six GUI frames last 100,000,002 ns, just over the grab interval, so a grab falls on about
    // every sixth frame and 4 s hold about 40. The range leaves room at both ends.
    EXPECT_GE(frames.size(), 38u);
    EXPECT_LE(frames.size(), 41u);
  }
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::to_string(host.panel.run_frames[0].size()) + " frames"));
  // The first of these two frames is still drawn before the 4 s mark and moves the clock to or
  // past it; the second is the one that has to end the capture.
  ui.Frame(host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.panel.phase, Phase::Solving);
  EXPECT_TRUE(host.panel.run_frames.empty());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Solving..."));
  WaitForSolve(ui, host);
  // Plain images hold no sheets: a failed result, shown with Retry.
  EXPECT_EQ(host.panel.phase, Phase::Done);
  ASSERT_NE(host.panel.solved, nullptr);
  EXPECT_FALSE(host.panel.solved->result.ok);
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Calibration failed"));
  EXPECT_TRUE(ui.Click("Retry", host.Drawer()));
  EXPECT_EQ(host.panel.phase, Phase::Idle);
}

TEST(FloorSheetCalibrationPanelTest, GrabsAtLeastAHundredMillisecondsApart) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  // The run's first frame grabs; frames far faster than the grab interval then add nothing.
  ui.Frame(host.Drawer());
  const std::size_t first = host.panel.run_frames[0].size();
  EXPECT_EQ(first, 1u);
  for (int i = 0; i < 20; ++i) {
    // The clock is set back to the same distance from the last grab in each pass, so the twenty
    // frames do not add up to an interval.
    host.now_ns = host.panel.last_grab_ns + 99'999'999 - kGuiFrameNs;
    ui.Frame(host.Drawer());
  }
  EXPECT_EQ(host.panel.run_frames[0].size(), first);
  // Exactly 100 ms after the last grab the next one is due: the end of the interval counts.
  host.now_ns = host.panel.last_grab_ns + 100'000'000;
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.panel.run_frames[0].size(), first + 1);
}

TEST(FloorSheetCalibrationPanelTest, CameraWithoutAnImageInSomeFramesHasFewerFrames) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  // Keeps the picture, sharing its pixels, so that the odd passes can put it back.
  const cv::Mat image = host.images[1];
  for (int grab = 0; grab < 10; ++grab) {
    // Passes 0, 2, 4, 6 and 8 leave the second camera without an image. Each pass sets the clock
    // to the next grab.
    host.images[1] = grab % 2 == 0 ? cv::Mat() : image;
    host.now_ns = host.panel.last_grab_ns + 100'000'000;
    ui.Frame(host.Drawer());
  }
  EXPECT_EQ(host.panel.run_frames[0].size(), 10u);
  // A missing image adds no placeholder, so the same index in two cameras' lists need not be the
  // same moment.
  EXPECT_EQ(host.panel.run_frames[1].size(), 5u);
  // Without an image in the settings, Start capture is disabled.
  host.panel.Reset();
  host.images[1] = cv::Mat();
  ui.Frame(host.Drawer());
  // Click reports that the item was found, not that it reacted; the phase below shows that the
  // disabled button started nothing.
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(host.panel.phase, Phase::Idle);
}

struct GreyCase {
  std::string label;
  int type = CV_8UC3;
  // Whether the grey image is expected to use the very pixels of its source.
  bool shares = false;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.label; }

class FloorCaptureGreyTest : public ::testing::TestWithParam<GreyCase> {};

TEST_P(FloorCaptureGreyTest, ConvertsToOneChannel) {
  const GreyCase& c = GetParam();
  cv::Mat image(8, 10, c.type);
  // Random pixels differ between channels, so a wrong channel order shows in the comparison; an
  // evenly grey picture would hide it.
  cv::randu(image, 0, 255);
  const cv::Mat grey = FloorCaptureGrey(image);
  ASSERT_EQ(grey.type(), CV_8UC1);
  // An equal data pointer means one shared buffer: a one-channel image is not copied, and writing
  // into it later would change the grabbed frame too.
  EXPECT_EQ(grey.data == image.data, c.shares);
  cv::Mat expected;
  if (image.channels() == 1) {
    expected = image;
  } else {
    cv::cvtColor(image, expected, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Channels,
                         FloorCaptureGreyTest,
                         ::testing::Values(GreyCase{"OneSharesItsPixels", CV_8UC1, true},
                                           GreyCase{"ThreeFromBgr", CV_8UC3, false},
                                           GreyCase{"FourFromBgra", CV_8UC4, false}),
                         testing::CaseLabel());

// The change that ends a run, and the phase it happens in.
struct ResetCase {
  std::string label;
  Phase phase = Phase::Capturing;
  // Applied to the host between two frames; the panel is not told and has to notice it when it is
  // drawn next.
  std::function<void(FloorPanelHost&)> change;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.label; }

class FloorPanelResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(FloorPanelResetTest, EndsTheRunAndDropsALateResult) {
  const ResetCase& c = GetParam();
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  host.panel.capture_s = 1.0f;
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  // For a case in the Capturing phase the loop does not run. For the others it draws until the
  // one-second capture is over, which leaves the solve in flight.
  while (host.panel.phase == Phase::Capturing && c.phase != Phase::Capturing) {
    ui.Frame(host.Drawer());
  }
  // Only the Done cases wait here; the Solving cases need the change to arrive while the solve is
  // still out.
  if (c.phase == Phase::Done) WaitForSolve(ui, host);
  ASSERT_EQ(host.panel.phase, c.phase);
  c.change(host);
  ui.Frame(host.Drawer());
  // One frame after the change is all the panel gets to end the run and let go of its frames and
  // cameras.
  EXPECT_EQ(host.panel.phase, Phase::Idle);
  EXPECT_TRUE(host.panel.run_frames.empty());
  EXPECT_TRUE(host.panel.run_cameras.empty());
  // A solve still in flight finishes, and its result is dropped.
  WaitForSolve(ui, host);
  // Checked again because a late result that was taken in would have moved the panel on to Done.
  EXPECT_EQ(host.panel.phase, Phase::Idle);
  EXPECT_EQ(host.panel.solved, nullptr);
}

void AddCamera(FloorPanelHost& host) {
  host.cameras.push_back(PlacedCamera("/dev/c", "Third"));
  // The new camera gets an image too, since List() reads one for each camera.
  host.images.push_back(host.images[0]);
}

// The set of cameras stays the same and each keeps its image, so the panel can notice this change
// only by comparing the cameras position by position.
void Reorder(FloorPanelHost& host) {
  std::swap(host.cameras[0], host.cameras[1]);
  std::swap(host.images[0], host.images[1]);
}

void StartMocap(FloorPanelHost& host) { host.mocap_running = true; }

INSTANTIATE_TEST_SUITE_P(
    Changes,
    FloorPanelResetTest,
    ::testing::Values(ResetCase{"CameraAddedWhileCapturing", Phase::Capturing, AddCamera},
                      ResetCase{"CamerasReorderedWhileSolving", Phase::Solving, Reorder},
                      ResetCase{"MocapStartedWhileSolving", Phase::Solving, StartMocap},
                      ResetCase{"CameraAddedWithAResult", Phase::Done, AddCamera},
                      ResetCase{"MocapStartedWithAResult", Phase::Done, StartMocap}),
    testing::CaseLabel());

struct ClampCase {
  std::string label;
  // The item's label, which also decides below which setting is compared. ImGui does not show the
  // text after the two hash signs but uses it for the item's id.
  std::string field;
  std::string typed;
  double expected = 0.0;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.label; }

class FloorPanelClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(FloorPanelClampTest, KeepsTheSettingsInRange) {
  const ClampCase& c = GetParam();
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  ui.Frame(host.Drawer());
  // The number's group carries the field's label; its text field is at the group's left.
  const std::vector<testing::UiItem> items = ui.Items();
  // The items were copied out of the harness, so the frames drawn inside the loop cannot change
  // the list it walks. The flag ends the loop after the first match and tells a missing field from
  // a wrong value.
  bool typed = false;
  for (std::size_t i = 0; i < items.size() && !typed; ++i) {
    if (items[i].label == c.field) {
      // The number's text field: click its left part, type, press Enter.
      ImGui::GetIO().AddMousePosEvent(items[i].rect.Min.x + 4, items[i].rect.GetCenter().y);
      ui.Frame(host.Drawer());
      // Press and release go into separate frames, each drawn before the next event, so that the
      // field sees a full click and has the focus before the text arrives.
      ImGui::GetIO().AddMouseButtonEvent(0, true);
      ui.Frame(host.Drawer());
      ImGui::GetIO().AddMouseButtonEvent(0, false);
      ui.Frame(host.Drawer());
      ImGui::GetIO().AddInputCharactersUTF8(c.typed.c_str());
      ui.Frame(host.Drawer());
      // Enter commits the typed number.
      ui.PressKey(ImGuiKey_Enter, host.Drawer());
      typed = true;
    }
  }
  ASSERT_TRUE(typed) << "no item " << c.field;
  ui.Frame(host.Drawer());
  if (c.field == "##sheets") {
    EXPECT_EQ(host.panel.sheets, static_cast<int>(c.expected));
  } else {
    EXPECT_FLOAT_EQ(host.panel.capture_s, static_cast<float>(c.expected));
  }
}

// Sheets are kept within 3 to 6 and seconds within 1 to 20; each case types a value outside one of
// these ends and expects that end.
INSTANTIATE_TEST_SUITE_P(Settings,
                         FloorPanelClampTest,
                         ::testing::Values(ClampCase{"TwoSheetsGiveThree", "##sheets", "2", 3},
                                           ClampCase{"SevenSheetsGiveSix", "##sheets", "7", 6},
                                           ClampCase{"HalfSecondGivesOne", "##seconds", "0.5", 1},
                                           ClampCase{
                                               "TwentyFiveGiveTwenty", "##seconds", "25", 20}),
                         testing::CaseLabel());

struct HintCase {
  std::string label;
  std::function<void(FloorPanelHost&)> setup;
  std::string hint;
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.label; }

class FloorPanelHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(FloorPanelHintTest, BlocksTheSectionWithItsHint) {
  const HintCase& c = GetParam();
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  c.setup(host);
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.hint));
  // The button is gone altogether here, unlike with a missing image, where it is drawn but
  // disabled.
  EXPECT_EQ(ui.FindItem(kStartCapture), nullptr);
}

// A focal length of zero is what marks a lens as uncalibrated. The write goes into the matrix's
// own pixels, and each PlacedCamera builds its own, so the other camera is not touched.
void Uncalibrated(CameraData& camera) { camera.intrinsics.K.at<double>(0, 0) = 0.0; }

INSTANTIATE_TEST_SUITE_P(
    Cameras,
    FloorPanelHintTest,
    ::testing::Values(HintCase{"OneCamera",
                               [](FloorPanelHost& host) {
                                 // Both vectors shrink together to keep the pairing by index.
                                 host.cameras.resize(1);
                                 host.images.resize(1);
                               },
                               "At least two cameras are required."},
                      HintCase{"OneLensUncalibrated",
                               [](FloorPanelHost& host) { Uncalibrated(host.cameras[1]); },
                               "Calibrate the lens first: Right"},
                      HintCase{"TwoLensesUncalibratedOneUnnamed",
                               [](FloorPanelHost& host) {
                                 // A camera without a name is called by its position counted from
                                 // one, hence "Camera 1" for index 0.
                                 host.cameras[0].name.clear();
                                 Uncalibrated(host.cameras[0]);
                                 Uncalibrated(host.cameras[1]);
                               },
                               "Calibrate the lens first: Camera 1, Right"},
                      HintCase{"MocapRunning",
                               [](FloorPanelHost& host) { host.mocap_running = true; },
                               "Mocap is running; the sheets need the plain preview."}),
    testing::CaseLabel());

TEST(FloorSheetCalibrationPanelTest, StopMocapAsksForThePreview) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  host.mocap_running = true;
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(std::string(kIconStop.utf8) + "  Stop mocap", host.Drawer()));
  // The panel stops nothing itself; it leaves a request for the window that owns it. The value
  // must be present, and false, which asks for a stop.
  ASSERT_TRUE(host.panel.mocap_request.has_value());
  EXPECT_FALSE(*host.panel.mocap_request);
}

std::string FloorHeader(const UiHarness& ui) {
  for (const testing::UiItem& item : ui.Items()) {
    // ImGui takes the id from the part after the three hash signs, so that part stays while the
    // visible title gains or loses its check mark. No match gives an empty string, which fails the
    // comparisons below.
    if (item.label.find("###floor") != std::string::npos) return item.label;
  }
  return std::string();
}

TEST(FloorSheetCalibrationPanelTest, HeaderChecksOnlyWhenEveryCameraIsPlaced) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  ui.Frame(host.Drawer());
  EXPECT_EQ(FloorHeader(ui), std::string("1  Floor  ") + kIconCheck.utf8 + "###floor");
  // A position of all zeros counts as not placed, and one such camera is enough to take the check
  // mark away.
  host.cameras[1].extrinsics.t = cv::Mat::zeros(3, 1, CV_64F);
  ui.Frame(host.Drawer());
  EXPECT_EQ(FloorHeader(ui), "1  Floor###floor");
  // With no cameras "every camera is placed" would hold trivially, yet the header must not show
  // the check mark.
  host.cameras.clear();
  host.images.clear();
  ui.Frame(host.Drawer());
  EXPECT_EQ(FloorHeader(ui), "1  Floor###floor");
}

// A shown result: two cameras placed 2 m up, 3 m apart, with the given focal ratios.
std::unique_ptr<FloorSheetCalibrationPanel::Solved> Result(double ratio_a, double ratio_b) {
  auto solved = std::make_unique<FloorSheetCalibrationPanel::Solved>();
  floor_sheets::Result& r = solved->result;
  r.ok = true;
  floor_sheets::CameraPose a;
  a.R = cv::Matx33d(1, 0, 0, 0, 0, 1, 0, -1, 0);
  // The centres differ only in x, from -1.5 to 1.5, which gives the 3.00 m between them that the
  // result view prints; z is the height of 2.00 m.
  a.center = cv::Vec3d(-1.5, -3.0, 2.0);
  floor_sheets::CameraPose b;
  b.R = cv::Matx33d(0, 0, 1, -1, 0, 0, 0, -1, 0);
  b.center = cv::Vec3d(1.5, -3.0, 2.0);
  r.poses = {a, b};
  // The first number of each fit is shown as the camera's largest corner error in pixels. The
  // second is the focal ratio, where 1.0 means that the sheets agree with the lens calibration.
  r.camera_fits = {{0.4, ratio_a}, {0.5, ratio_b}};
  r.free_focal_max_px = 0.5;
  r.reprojection_mean_px = 0.3;
  r.reprojection_max_px = 0.6;
  solved->options.max_reprojection_px = 2.0;
  solved->undistorted = {cv::Mat(), cv::Mat()};
  solved->sheets = {{}, {}};
  return solved;
}

// Whether any vertex of the last frame's draw data has the colour.
bool DrawnInColour(const ImVec4& colour) {
  // Vertices hold packed colours and the match is exact, so the colour is found only where it was
  // drawn unfaded.
  const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
  // ImGui's draw data is valid from the end of a rendered frame until the next one begins, so this
  // has to be called between frames.
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col == packed) return true;
    }
  }
  return false;
}

TEST(FloorSheetCalibrationPanelTest, FocalDisagreementWarnsAndAppliesAnyway) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  // The ids must match the host's cameras in order; otherwise the panel would take the list as
  // changed and drop the result in the next frame.
  host.panel.run_cameras = {"/dev/a", "/dev/b"};
  host.panel.phase = Phase::Done;
  // A ratio of 1.03 is shown as +3% and 0.90 as -10%. Only the second is more than 5 percent off,
  // so the warning names Right alone.
  host.panel.solved = Result(1.03, 0.90);
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr("Left +3%"));
  EXPECT_THAT(text, HasSubstr("Right -10%"));
  EXPECT_THAT(text,
              HasSubstr("The sheets disagree with the lens calibration of Right: its height"));
  EXPECT_NE(ui.FindItem("Apply anyway"), nullptr);
  // FindItem matches the whole label, so "Apply anyway" does not count as "Apply".
  EXPECT_EQ(ui.FindItem("Apply"), nullptr);
  EXPECT_TRUE(DrawnInColour(ActivePalette().warning));
  EXPECT_THAT(text, HasSubstr("2.00 m high, 3.00 m from the first"));

  // Within 5 percent nothing warns and the accent "Apply" is offered.
  host.panel.solved = Result(1.03, 0.96);
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("disagree")));
  EXPECT_NE(ui.FindItem("Apply"), nullptr);
  // At 0.96 the second camera is 4 percent off and within the limit. That the colour is now absent
  // also shows that nothing else in the window uses it, so finding it above did mean the warning.
  EXPECT_FALSE(DrawnInColour(ActivePalette().warning));
}

TEST(FloorSheetCalibrationPanelTest, ApplyQueuesEveryPoseInListOrderThenShowsTheSettings) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  host.panel.run_cameras = {"/dev/a", "/dev/b"};
  host.panel.phase = Phase::Done;
  host.panel.solved = Result(1.0, 1.0);
  // Copied first, because applying frees the panel's result.
  const floor_sheets::Result expected = host.panel.solved->result;
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  ASSERT_EQ(host.panel.pending_extrinsics.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ProjectSetCameraExtrinsicsCommand& c = host.panel.pending_extrinsics[i];
    EXPECT_EQ(c.camera_id, host.cameras[i].id_path);
    // Type and shape are asserted before the norms, which need matrices of equal size and type.
    ASSERT_EQ(c.R.type(), CV_64F);
    ASSERT_EQ(c.t.rows, 3);
    ASSERT_EQ(c.t.cols, 1);
    // A largest difference of zero means that the pose is passed on unchanged, without rounding.
    EXPECT_EQ(cv::norm(c.R, cv::Mat(expected.poses[i].R), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(c.t, cv::Mat(expected.poses[i].center), cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(host.panel.phase, Phase::Idle);
  EXPECT_EQ(host.panel.solved, nullptr);
  // The click has only changed the phase; the settings are looked for after one more frame.
  ui.Frame(host.Drawer());
  EXPECT_NE(ui.FindItem(kStartCapture), nullptr);
}

TEST(FloorSheetCalibrationPanelTest, FailedResultKeepsApplyDisabled) {
  UiHarness ui;
  FloorPanelHost host;
  TwoCameras(host);
  host.panel.run_cameras = {"/dev/a", "/dev/b"};
  host.panel.phase = Phase::Done;
  host.panel.solved = Result(1.0, 1.0);
  host.panel.solved->result.ok = false;
  host.panel.solved->result.message = "Camera 2 sees 1 of 3 sheets.";
  // Four quadrilaterals for Left and none for Right; the size of the first list is the count the
  // text gives.
  host.panel.solved->sheets = {std::vector<floor_sheets::Quad>(4), {}};
  // An index counted from zero, so 1 is Right, while the message above counts its cameras from
  // one.
  host.panel.solved->distortion_suspect = 1;
  host.panel.solved->distortion_suspect_max_px = 0.75;
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr("Calibration failed"));
  EXPECT_THAT(text, HasSubstr("Camera 2 sees 1 of 3 sheets."));
  EXPECT_THAT(text,
              HasSubstr("Right's lens distortion looks wrong: without it the sheets fit "
                        "to 0.75 px."));
  // The 0.4 px is the first number of the first camera's fit in Result().
  EXPECT_THAT(text, HasSubstr("Left: 4 bright quadrilaterals found, corners off by up to 0.4 px"));
  // The click finds the button and returns true although it is disabled; the empty queue and the
  // unchanged phase show that nothing was applied.
  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  EXPECT_TRUE(host.panel.pending_extrinsics.empty());
  EXPECT_EQ(host.panel.phase, Phase::Done);
}

TEST(FloorAttemptFolderNameTest, NamesTheLocalTime) {
  const char* previous = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer getenv returned. Later the pointer
  // is only compared with null.
  const std::string saved = previous != nullptr ? previous : "";
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  // Reads the fields as UTC, so the instant is the same whatever time zone the machine is set to.
  const std::time_t utc = timegm(&when);
  setenv("TZ", "UTC0", 1);
  // Makes the C library take up the changed variable, since not every local time conversion
  // rereads it.
  tzset();
  EXPECT_EQ(FloorAttemptFolderName(utc), "20250102_030405");
  // Five hours west of Greenwich the same instant is still the first of January.
  setenv("TZ", "EST5", 1);
  tzset();
  // 03:04:05 less five hours is 22:04:05 on the day before. POSIX zone strings count hours west of
  // Greenwich as positive, so EST5 is behind UTC.
  EXPECT_EQ(FloorAttemptFolderName(utc), "20250101_220405");
  // The zone belongs to the whole process, so it is put back for the tests that follow. The checks
  // above are EXPECTs, which let a failing test still get here.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace quorvel
