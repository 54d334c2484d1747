// The Cameras window's record of one project camera: the camera's lens calibrator, its latest
// image, whether its device is present and whether live capture runs, and the editing state of
// the camera's settings. The window creates a record when a camera joins the project and
// destroys it (with any result not saved) when the camera leaves.
//
// Each GUI frame the window calls Update with the camera's image of the capture controller's
// latest frame; after the lens panel it calls TakeSavedLens and, when that answers, posts the
// lens to the project. The record knows nothing of the project's commands.
//
// Thread safety: GUI thread only, like the calibrator inside it.
#pragma once

#include "core/CameraData.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class LensCalibrationRecord {
 public:
  // Whether a capture device with this id path is present; enumerates devices, so it is asked
  // at most once a second.
  using DeviceCheck = std::function<bool(const std::string& id_path)>;

  static constexpr std::int64_t kDeviceCheckGap_ns = 1'000'000'000;

  // The calibrator reads `clock` (steady-clock nanoseconds; the steady clock when empty), and
  // the first device check falls a second after construction.
  explicit LensCalibrationRecord(std::string camera_id,
                                 IntrinsicCalibrator::Clock clock = IntrinsicCalibrator::Clock());

  // The frame's part before anything is drawn: takes the frame's image of this camera when
  // there is one (its header: published pixels are never written; without one the last image
  // stays), notes whether live capture runs, checks the device when more than a second has
  // passed, stops a calibration that is under way while live capture runs (its tasks' results
  // are dropped), and ticks the calibrator with the image.
  void Update(const cv::Mat* frame_image, bool mocap_running, const DeviceCheck& device_present);

  // The lens the user just saved, once: K and D copied out of the calibrator, whose
  // save_requested is cleared. Nothing when no save was asked for.
  std::optional<CameraIntrinsics> TakeSavedLens();

  // The camera settings' editing state, kept per camera by the settings panel.
  struct SettingsEdit {
    // The resolution preset chosen and waiting for confirmation.
    std::optional<std::int32_t> pending_resolution;
    // The text of the name field, whole (a name is never cut), and whether the field is being
    // edited, during which the camera's name does not overwrite it.
    std::string name_text;
    bool editing_name = false;
  };

  std::string camera_id;
  SettingsEdit settings;
  IntrinsicCalibrator calibrator;
  // The camera's latest image; shares the published frame's pixels.
  cv::Mat image;
  bool connected = false;
  bool mocap_running = false;
  std::int64_t last_link_check_ns = 0;
};

}  // namespace quorvel
