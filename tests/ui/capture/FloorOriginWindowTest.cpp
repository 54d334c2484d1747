// The Floor & Origin window frame by frame over scripted capture states: the panel's solved
// poses posted to the project, its start and stop requests, the restart after an origin, the
// images handed to the panel, and where floor attempts are kept.
#include "capture/MocapController.h"
#include "support/CaseLabel.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/FloorOriginWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::UiHarness;

// The host and scripts below use just these two states: a capture that only previews, and one that
// runs mocap. A restart has to pass from the second through the first.
constexpr std::int32_t kPreview = MocapController::kPreview;
constexpr std::int32_t kMocap = CaptureLink::kMocapState;

// Declaration order matters. The folder comes first, so it outlives the project kept in it, and
// the window comes after the project and fields its callbacks read. Those callbacks hold the
// host's address, so a host must not be copied or moved.
struct FloorWindowHost {
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  std::int32_t state = kPreview;
  bool actors_ready = false;
  std::vector<std::string> requests;         // "start" and "stop", in posting order
  std::shared_ptr<const std::string> error;  // the capture controller's last error
  std::int64_t now_ns = 1'000'000'000;
  // The callbacks read the host's fields anew at each call, so a test changes what the window sees
  // by assigning a field between frames.
  FloorOriginWindow window{
      *project,
      CaptureLink{[this] { return state; },
                  [this](bool run) { requests.push_back(run ? "start" : "stop"); },
                  [this] { return actors_ready; },
                  nullptr,
                  [this] { return error; }},
      FloorPanelClock{[this] { return now_ns; }, [] { return std::time_t{1'700'000'000}; }}};
  UiFrame frame = MakeUiFrame(nullptr);

  std::function<void()> Drawer() {
    return [this] { window.Render(frame); };
  }
};

// The x value tells the poses of a test apart; y is fixed at -2.0, the value the extrinsics test
// looks for in the posted commands.
ProjectSetCameraExtrinsicsCommand Pose(const std::string& id, double x) {
  return {id, cv::Mat::eye(3, 3, CV_64F), (cv::Mat_<double>(3, 1) << x, -2.0, 1.5)};
}

// What the panel asks for in one frame, before the window reads it.
struct PanelAsk {
  // Empty asks for nothing, true asks for a start and false for a stop.
  std::optional<bool> mocap;
  bool restart = false;
};

struct ScriptCase {
  std::string label;
  std::vector<std::int32_t> states;  // the capture state seen in each frame
  std::vector<PanelAsk> asks;        // by frame; frames past the end ask nothing
  std::vector<std::string> requests;
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the case.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.label; }

class FloorWindowScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(FloorWindowScriptTest, TurnsThePanelsAsksIntoCaptureRequests) {
  const ScriptCase& c = GetParam();
  FloorWindowHost host;
  UiHarness ui;
  for (std::size_t i = 0; i < c.states.size(); ++i) {
    // State and asks are set before the frame is drawn, because the window reads both while it
    // renders.
    host.state = c.states[i];
    // Past the end of the asks the panel's fields are left as the window left them, so an ask it
    // failed to clear would be posted again and lengthen the request list.
    if (i < c.asks.size()) {
      host.window.Panel().mocap_request = c.asks[i].mocap;
      host.window.Panel().restart_mocap = c.asks[i].restart;
    }
    ui.Frame(host.Drawer());
    // The window has to take each ask in the frame it sees it, or one click would be posted again
    // with every frame.
    EXPECT_FALSE(host.window.Panel().mocap_request.has_value()) << "frame " << i;
    EXPECT_FALSE(host.window.Panel().restart_mocap) << "frame " << i;
  }
  // The whole list is compared in order, so a request too many fails as well as a missing one.
  EXPECT_THAT(host.requests, ElementsAreArray(c.requests));
}

// In the first restart script frame 0 posts "stop", frames 1 and 2 still see mocap and post
// nothing, frame 3 sees preview and posts "start", and frames 4 and 5 add nothing. In the last
// script the stop asked in frame 1 posts a second "stop" and drops the restart, so the preview
// from frame 2 on brings no "start".
INSTANTIATE_TEST_SUITE_P(
    Scripts,
    FloorWindowScriptTest,
    ::testing::Values(ScriptCase{"StartAsked", {kPreview, kPreview}, {{true, false}}, {"start"}},
                      ScriptCase{"StopAsked", {kMocap, kMocap}, {{false, false}}, {"stop"}},
                      ScriptCase{"RestartStartsOnceCaptureHasStopped",
                                 {kMocap, kMocap, kMocap, kPreview, kPreview, kPreview},
                                 {{std::nullopt, true}},
                                 {"stop", "start"}},
                      ScriptCase{"RestartWhileTheStateStaysThreeWaits",
                                 {kMocap, kMocap, kMocap},
                                 {{std::nullopt, true}},
                                 {"stop"}},
                      ScriptCase{"ACaptureRequestCancelsAPendingRestart",
                                 {kMocap, kMocap, kPreview, kPreview},
                                 {{std::nullopt, true}, {false, false}},
                                 {"stop", "stop"}}),
    testing::CaseLabel());

// Start mocap that cannot capture (no camera) leaves capture in preview with an error: the
// window shows it under the button, not only the status bar's "Error"; an error from before the
// start is not taken for its failure, and a start that runs takes the line away.
TEST(FloorOriginWindowTest, AFailedStartShowsItsReasonUnderTheButton) {
  FloorWindowHost host;
  host.actors_ready = true;
  host.error = std::make_shared<const std::string>("an older failure");
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  // Shows that the button was drawn at all; without it the checks for missing text would also pass
  // on an empty window.
  ASSERT_NE(ui.DrawnText().find("Start mocap"), std::string::npos) << ui.DrawnText();
  EXPECT_EQ(ui.DrawnText().find("an older failure"), std::string::npos);

  // The state stays at preview and the old error is still the last one, so for now nothing tells
  // that this start has failed.
  host.window.Panel().mocap_request = true;
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(ui.DrawnText().find("an older failure"), std::string::npos) << ui.DrawnText();
  const std::string reason = "No cameras configured: add one in the Calibration workspace";
  // A new error while the state is still preview is what a failed start looks like to the window.
  host.error = std::make_shared<const std::string>(reason);
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.DrawnText().find(reason), std::string::npos) << ui.DrawnText();

  // This start reaches mocap and then returns to preview with the same error still set. The line
  // must stay away after the return, so it is not enough to hide it while mocap runs.
  host.window.Panel().mocap_request = true;
  host.state = kMocap;
  ui.Frames(2, host.Drawer());
  host.state = kPreview;
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(ui.DrawnText().find(reason), std::string::npos) << ui.DrawnText();
}

TEST(FloorOriginWindowTest, TwoPosesAndARestartInOneFramePostTwoExtrinsicsThenStop) {
  FloorWindowHost host;
  host.state = kMocap;
  host.window.Panel().pending_extrinsics = {Pose("usb/a", 0.5), Pose("usb/b", -0.5)};
  host.window.Panel().restart_mocap = true;
  UiHarness ui;
  ui.Frame(host.Drawer());
  const std::vector<ProjectCommand> posted = host.project->DrainForTest();
  ASSERT_EQ(posted.size(), 2u);
  std::vector<std::string> ids;
  for (const ProjectCommand& command : posted) {
    // Checked before std::get, which throws when the variant holds another command.
    ASSERT_TRUE(std::holds_alternative<ProjectSetCameraExtrinsicsCommand>(command));
    const auto& pose = std::get<ProjectSetCameraExtrinsicsCommand>(command);
    ids.push_back(pose.camera_id);
    EXPECT_EQ(pose.t.at<double>(1), -2.0);
  }
  EXPECT_THAT(ids, ElementsAre("usb/a", "usb/b"));
  EXPECT_TRUE(host.window.Panel().pending_extrinsics.empty());
  // Capture still reports mocap in this frame, so the restart gets no further than its stop and
  // stays pending.
  EXPECT_THAT(host.requests, ElementsAre("stop"));
  EXPECT_TRUE(host.window.RestartPending());

  host.state = kPreview;
  ui.Frame(host.Drawer());
  // The list gathers requests over both frames, so "stop" from the first is still at its head.
  EXPECT_THAT(host.requests, ElementsAre("stop", "start"));
  EXPECT_FALSE(host.window.RestartPending());
  // The poses were posted once, in the first frame; the frame that starts capture again must not
  // repeat them.
  EXPECT_TRUE(host.project->DrainForTest().empty());
}

struct PairCase {
  std::string label;
  bool frame;
  std::vector<std::string> frame_ids;
  std::size_t images;           // how many of the frame's cameras carry an image
  std::vector<bool> has_image;  // per project camera usb/a, usb/b
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.label; }

class FloorWindowPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(FloorWindowPairTest, HandsEachProjectCameraItsImageOfTheFrame) {
  const PairCase& c = GetParam();
  std::vector<CameraData> cameras(2);
  cameras[0].id_path = "usb/a";
  cameras[1].id_path = "usb/b";
  FrameContext frame;
  frame.camera_ids = c.frame_ids;
  for (std::size_t i = 0; i < c.images; ++i) {
    // The images are all in place before the pairing, since the pairs point into this vector and
    // growing it later could move them.
    frame.images.emplace_back(4, 4, CV_8UC3, cv::Scalar::all(static_cast<double>(10 * (i + 1))));
  }
  const std::vector<CalibrationCamera> pairs =
      FloorOriginWindow::PairImages(cameras, c.frame ? &frame : nullptr);
  ASSERT_EQ(pairs.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(pairs[k].camera, &cameras[k]);
    // A camera without an image gets a pointer to an empty image, never null, so a caller tests
    // empty() and not the pointer.
    ASSERT_NE(pairs[k].image, nullptr);
    EXPECT_EQ(!pairs[k].image->empty(), c.has_image[k]) << cameras[k].id_path;
    if (!c.has_image[k]) continue;
    // The image of the same id path, by its position among the frame's cameras.
    const auto at = std::find(c.frame_ids.begin(), c.frame_ids.end(), cameras[k].id_path);
    // Addresses are compared, not pixels: the image is handed on without a copy, and the frame
    // must outlive the pairs. With the frame order usb/b, usb/a, the project's first camera gets
    // images[1].
    EXPECT_EQ(pairs[k].image, &frame.images[static_cast<std::size_t>(at - c.frame_ids.begin())]);
  }
}

// With usb/c and usb/b in the frame, usb/a has no match while usb/b is found at position 1. In the
// last case usb/b is at position 1 too, but there is only one image, so the position has to be
// checked against the image count as well.
INSTANTIATE_TEST_SUITE_P(
    Pairs,
    FloorWindowPairTest,
    ::testing::Values(
        PairCase{"NoFrame", false, {}, 0, {false, false}},
        PairCase{"FrameOrderDiffers", true, {"usb/b", "usb/a"}, 2, {true, true}},
        PairCase{"CameraMissingFromTheFrame", true, {"usb/c", "usb/b"}, 2, {false, true}},
        PairCase{"KeypointReplayWithoutImages", true, {"usb/a", "usb/b"}, 0, {false, false}},
        PairCase{"FewerImagesThanCameras", true, {"usb/a", "usb/b"}, 1, {true, false}}),
    testing::CaseLabel());

TEST(FloorOriginWindowTest, AttemptsAreKeptInTheProjectAndNowhereWithoutOne) {
  FloorWindowHost host;
  UiHarness ui;
  ui.Frame(host.Drawer());
  EXPECT_EQ(host.window.Panel().attempts_dir,
            host.project->ProjectPath() / "calibration" / "floor");
  // With an empty project path the expected folder above would be the relative calibration/floor,
  // and the comparison could pass without a project folder.
  EXPECT_FALSE(host.project->ProjectPath().empty());

  // The path changes after a frame has already set the folder, so the window must work it out
  // again in the next frame and not keep the earlier one.
  ProjectControllerTesting::SetProjectPath(*host.project, "");
  ui.Frame(host.Drawer());
  EXPECT_TRUE(host.window.Panel().attempts_dir.empty());
}

}  // namespace
}  // namespace quorvel
