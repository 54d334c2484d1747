// The Cameras window of the calibration workspace: adds capture devices to the project as
// cameras, lists the project's cameras with their connection and their lens and position
// state, removes one after a confirmation, and shows the settings of the picked camera, whose
// lens calibration runs here. It keeps one record per project camera: the camera's lens
// calibrator, which keeps running (fed with the camera's latest image every frame) while
// another camera is picked, and draws its coverage over the camera's picture in the Camera View
// through DrawCameraOverlay.
//
// Every change goes to the project controller as a command; the window writes nothing itself.
// The devices are listed at most once a second, and that one listing serves both the add list
// and every record's connection check.
//
// Thread safety: GUI thread only; snapshots are loaded once per frame and only read.
#pragma once

#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/ImageView.h"
#include "app/toolkit/UiWindow.h"
#include "core/CameraData.h"
#include "pipeline/calibrate/LensCalibrationRecord.h"
#include "platform/camera/CameraDeviceInfo.h"
#include "ui/capture/CameraEdits.h"
#include "ui/capture/CaptureLink.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class MocapController;
class ProjectController;

class CamerasWindow : public UiWindow {
 public:
  // Steady-clock nanoseconds.
  using SteadyClock = std::function<std::int64_t()>;

  static constexpr std::int64_t kRefreshGap_ns = 1'000'000'000;

  // `project` outlives the window. A null `selection` gets one of the window's own; `clock`
  // defaults to the steady clock and also times the records' calibrators.
  CamerasWindow(ProjectController& project,
                CaptureLink capture,
                std::shared_ptr<CameraSelection> selection,
                SteadyClock clock = SteadyClock());
  // The same on the capture controller (which outlives the window).
  CamerasWindow(ProjectController& project,
                MocapController& mocap,
                std::shared_ptr<CameraSelection> selection);

  bool IsClosable() const override { return true; }

  // The body of the Camera View's overlay: the lens coverage of the camera's calibrator, when
  // the camera has a record.
  void DrawCameraOverlay(const std::string& camera_id, const ImageView& view, ImDrawList* list);

  // The record of a project camera, null when it has none (yet).
  LensCalibrationRecord* Record(const std::string& camera_id);
  // The devices offered in the add list.
  const std::vector<platform::CameraDeviceInfo>& Devices() const { return devices_; }

  // Posts one camera's edits: only the removal when it is asked for, else the resolution, the
  // name, the turn and the lens, in this order, each when present.
  void ApplyEdits(const std::string& camera_id, CameraEdits& edits);

 protected:
  void OnRender(const UiFrame& frame) override;
  // The cameras' records (their settings being edited, a resolution waiting for its
  // confirmation, a lens calibration and its result) were of the other project's cameras: a
  // camera of the same device here is another one. A lens task still running is dropped, not
  // waited for: its record is kept aside until the task ends.
  void OnProjectChanged() override;
  bool HasPadding() const override { return true; }

 private:
  void SyncRecords(const std::vector<CameraData>& cameras);
  void RefreshDevices(const std::vector<CameraData>& cameras, std::int64_t now);
  void DrawAddCamera(const std::vector<CameraData>& cameras);
  bool DrawRow(LensCalibrationRecord& record,
               const CameraData& camera,
               const std::string& display_name,
               bool selected,
               CameraEdits& edits);
  bool DevicePresent(const std::string& camera_id) const;

  ProjectController& project_;
  CaptureLink capture_;
  std::shared_ptr<CameraSelection> selection_;
  SteadyClock clock_;
  // Every device of the last listing, and those of them not in the project.
  std::vector<platform::CameraDeviceInfo> listed_;
  std::vector<platform::CameraDeviceInfo> devices_;
  std::map<std::string, std::unique_ptr<LensCalibrationRecord>> records_;
  // Records of another project whose calibrator's tasks were marked to be dropped while they
  // ran: destroying them would wait for the tasks (a lens solve takes seconds), so they go once
  // their tasks have ended.
  std::vector<std::unique_ptr<LensCalibrationRecord>> dropped_records_;
  std::int64_t last_refresh_ns_ = 0;  // 0: list the devices in the next frame
  // The id path of the camera added last, until the project lists it.
  std::string adding_;
  // The height the selected camera's settings and lens panels took in the last frame: the list
  // above them scrolls rather than push them out of view.
  float settings_height_ = 0.0f;
};

}  // namespace quorvel
