#include "pipeline/calibrate/LensCalibrationRecord.h"

#include <utility>

namespace quorvel {

LensCalibrationRecord::LensCalibrationRecord(std::string camera_id_in,
                                             IntrinsicCalibrator::Clock clock)
    : camera_id(std::move(camera_id_in)), calibrator(camera_id, std::move(clock)) {
  last_link_check_ns = calibrator.Now();
}

void LensCalibrationRecord::Update(const cv::Mat* frame_image,
                                   bool mocap_running_now,
                                   const DeviceCheck& device_present) {
  // A header, not a copy into `image`'s buffer: a running detection may share that buffer.
  if (frame_image != nullptr) image = *frame_image;
  mocap_running = mocap_running_now;
  const std::int64_t now = calibrator.Now();
  if (now - last_link_check_ns > kDeviceCheckGap_ns) {
    connected = device_present && device_present(camera_id);
    last_link_check_ns = now;
  }
  // Live capture takes the camera: a lens calibration stops as soon as it runs.
  if (mocap_running && calibrator.state != IntrinsicCalibrator::Idle) calibrator.Reset();
  calibrator.Tick(image);
}

std::optional<CameraIntrinsics> LensCalibrationRecord::TakeSavedLens() {
  if (!calibrator.save_requested) return std::nullopt;
  calibrator.save_requested = false;
  // CameraIntrinsics copies own their matrices.
  return calibrator.intrinsics;
}

}  // namespace quorvel
