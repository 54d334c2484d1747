/*
 * Connects the camera interface to V4L2: once the camera system has started, listing and opening
 * are forwarded to the enumeration and stream code, both working through the same I/O object.
 */
#include "platform/camera/V4l2CameraSource.h"

#include "platform/camera/CameraClock.h"
#include "platform/camera/V4l2Stream.h"

namespace quorvel::platform {

V4l2CameraSource::V4l2CameraSource(std::shared_ptr<V4l2Io> io, V4l2Paths paths)
    : io_(std::move(io)), paths_(std::move(paths)) {}

std::vector<CameraDeviceInfo> V4l2CameraSource::ListDevices() {
  if (!StartCameraSystem()) return {};
  return ListV4l2Devices(*io_, paths_);
}

std::unique_ptr<CameraStream> V4l2CameraSource::Open(const std::string& link,
                                                     int width,
                                                     int height,
                                                     std::string& warning) {
  // Cleared first, so that text from an earlier attempt cannot pass for this one's.
  warning.clear();
  if (link.empty() || !StartCameraSystem()) return nullptr;
  return V4l2Stream::Open(io_, link, width, height, warning);
}

std::shared_ptr<CameraSource> SystemCameraSource() {
  // Initialisation of a function-local static is thread-safe, so concurrent first calls still
  // share one source.
  static const std::shared_ptr<CameraSource> source = std::make_shared<V4l2CameraSource>();
  return source;
}

}  // namespace quorvel::platform
