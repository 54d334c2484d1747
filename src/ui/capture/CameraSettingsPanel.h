// The settings of the camera picked in the cameras window: its name, its device, its resolution
// preset (changed only after a confirmation, since the project then drops the camera's
// calibration), its quarter turns and its lens calibration. The panel never changes the project:
// it fills the frame's CameraEdits, which the window posts.
//
// Like the lens panel it keeps no state of its own: it is a view of the camera's record (whose
// settings hold the editing state and whose calibrator runs the lens calibration), made for each
// use.
//
//   CameraSettingsPanel(record).Render(camera, display_name, edits);
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "core/CameraData.h"
#include "pipeline/calibrate/LensCalibrationRecord.h"
#include "ui/capture/CameraEdits.h"

#include <string>

namespace quorvel {

class CameraSettingsPanel {
 public:
  explicit CameraSettingsPanel(LensCalibrationRecord& record) : record_(record) {}

  // The camera's panel, then its lens panel, then the resolution confirmation while a preset is
  // pending. Reads the record's connected and mocap_running flags; the record's Update, run
  // before in the same frame, has already stopped a lens calibration while live capture runs.
  void Render(const CameraData& camera, const std::string& display_name, CameraEdits& edits);

 private:
  void RenderCamera(const CameraData& camera, const std::string& display_name, CameraEdits& edits);
  void RenderLens(const CameraData& camera, CameraEdits& edits);
  void RenderConfirmation(CameraEdits& edits);

  LensCalibrationRecord& record_;
};

}  // namespace quorvel
