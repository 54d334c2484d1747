// The Floor & Origin window of the calibration workspace: hosts the floor and origin panel and
// is its link to the rest of the system. Each frame it hands the panel the project's cameras
// with their images of the capture controller's frame, whether live capture runs, whether its
// actors are built and why its Start mocap failed, for as long as the controller still says so;
// then it turns the panel's requests into start and stop requests to live capture, posts the
// camera poses the panel solved to the project, and, when an origin was applied while
// capturing, stops capture and starts it again once it has stopped, so that it reads the new
// poses.
//
// Thread safety: GUI thread only; snapshots are loaded once per frame and only read.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "ui/capture/CaptureLink.h"
#include "ui/capture/FloorSheetCalibrationPanel.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class MocapController;
class ProjectController;

class FloorOriginWindow : public UiWindow {
 public:
  // `project` outlives the window.
  FloorOriginWindow(ProjectController& project,
                    CaptureLink capture,
                    FloorPanelClock clock = FloorPanelClock::System());
  // The same on the capture controller (which outlives the window).
  FloorOriginWindow(ProjectController& project, MocapController& mocap);

  bool IsClosable() const override { return true; }

  // Each camera with its image of `frame` (found by its position among the frame's cameras), or
  // a shared empty image when the frame lacks the camera or its image, or there is no frame.
  static std::vector<CalibrationCamera> PairImages(const std::vector<CameraData>& cameras,
                                                   const FrameContext* frame);

  FloorSheetCalibrationPanel& Panel() { return panel_; }
  // Capture was asked to stop so that it can be started again.
  bool RestartPending() const { return restart_pending_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // A floor or origin solved from the other project's cameras is not applied to these: the
  // panel goes back to its settings, and a solve still running is dropped.
  void OnProjectChanged() override;
  bool HasPadding() const override { return true; }

 private:
  // The panel shows no start failure any more.
  void ForgetStartError();

  ProjectController& project_;
  CaptureLink capture_;
  FloorSheetCalibrationPanel panel_;
  bool restart_pending_ = false;
  // A Start mocap was asked for and has neither run nor failed yet; the controller's last
  // error when it was asked, so that only a newer one counts as its failure.
  bool start_pending_ = false;
  std::shared_ptr<const std::string> error_before_start_;
  // The controller's error the panel shows as the start's failure, while the controller still
  // publishes it; null when none is shown.
  std::shared_ptr<const std::string> start_error_;
};

}  // namespace quorvel
