/*
 * Drives the floor calibration panel once per frame and carries its wishes out to capture and the
 * project. Each render first settles an outstanding restart or start, using the capture state and
 * last error, then draws the panel with the cameras paired to their images. Only after drawing are
 * the panel's request fields read and emptied, so each request is acted on once.
 */
#include "ui/capture/FloorOriginWindow.h"

#include "project/ProjectController.h"
#include "ui/capture/FrameCamera.h"

#include <utility>
#include <vector>

namespace quorvel {
namespace {

const cv::Mat& NoImage() {
  static const cv::Mat none;
  return none;
}

}  // namespace

FloorOriginWindow::FloorOriginWindow(ProjectController& project,
                                     CaptureLink capture,
                                     FloorPanelClock clock)
    : UiWindow("calibration.floor_origin", "Floor & Origin", true),
      project_(project),
      capture_(std::move(capture)),
      panel_(std::move(clock)) {}

FloorOriginWindow::FloorOriginWindow(ProjectController& project, MocapController& mocap)
    : FloorOriginWindow(project, MakeCaptureLink(mocap)) {}

// The pairs point into `cameras` and the frame, so both must stay alive while the result is used.
// A camera without an image keeps its place in the list.
std::vector<CalibrationCamera> FloorOriginWindow::PairImages(const std::vector<CameraData>& cameras,
                                                             const FrameContext* frame) {
  std::vector<CalibrationCamera> pairs;
  pairs.reserve(cameras.size());
  for (const CameraData& camera : cameras) {
    const cv::Mat* image = FrameImage(frame, camera.id_path);
    pairs.push_back({&camera, image != nullptr ? image : &NoImage()});
  }
  return pairs;
}

void FloorOriginWindow::ForgetStartError() {
  start_error_.reset();
  panel_.start_error.clear();
}

void FloorOriginWindow::OnProjectChanged() {
  panel_.Reset();
  // Left in place, extrinsics solved for the previous project would be posted to the new one on
  // the next render.
  panel_.pending_extrinsics.clear();
}

void FloorOriginWindow::OnRender(const UiFrame& frame) {
  const bool capturing = capture_.Capturing();
  // Second half of a restart: the start waits until the state is seen to have left kMocapState,
  // which may take several frames after the preview request.
  if (!capturing && restart_pending_) {
    restart_pending_ = false;
    capture_.RequestRun(true);
  }

  const std::shared_ptr<const CameraConfig> config = project_.cameras();
  const FrameContext* context = frame.snapshot->frame.get();
  const std::vector<CalibrationCamera> cameras =
      config ? PairImages(config->cameras, context) : std::vector<CalibrationCamera>();

  // Without an open project there is nowhere to keep attempts: none is recorded.
  const std::filesystem::path project_folder = project_.ProjectPath();
  panel_.attempts_dir =
      project_folder.empty() ? std::filesystem::path() : project_folder / "calibration" / "floor";

  const std::shared_ptr<const std::string> error = capture_.LastError();
  if (capturing) {
    start_pending_ = false;
    ForgetStartError();
  } else if (start_pending_) {
    // A start that cannot capture (no camera, a camera that cannot be opened) leaves capture in
    // preview with a new error.
    if (error && error != error_before_start_) {
      // Errors are compared by pointer, so a repeated failure with the same text still counts as
      // new if it comes in another string object.
      panel_.start_error = *error;
      start_error_ = error;
      start_pending_ = false;
    }
  } else if (start_error_ && error != start_error_) {
    // The controller withdrew the error (the input changed) or has another one to say: the
    // start's failure is no longer what capture stands at.
    ForgetStartError();
  }

  panel_.Render(cameras, capturing, capture_.ActorsReady(), context);

  if (panel_.mocap_request) {
    const bool run = *panel_.mocap_request;
    panel_.mocap_request.reset();
    // An explicit start or stop replaces a restart still waiting for its second half.
    restart_pending_ = false;
    capture_.RequestRun(run);
    if (run) {
      start_pending_ = true;
      error_before_start_ = capture_.LastError();
      ForgetStartError();
    }
  }
  std::vector<ProjectSetCameraExtrinsicsCommand> solved = std::move(panel_.pending_extrinsics);
  panel_.pending_extrinsics.clear();
  for (ProjectSetCameraExtrinsicsCommand& command : solved) project_.Post(std::move(command));
  if (panel_.restart_mocap) {
    panel_.restart_mocap = false;
    capture_.RequestRun(false);
    restart_pending_ = true;
  }
}

}  // namespace quorvel
