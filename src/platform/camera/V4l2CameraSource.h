// The camera source of the V4L2 layer: lists the capture nodes and opens them as MJPEG
// streams.
//
// Thread safety: ListDevices and Open may be called from any thread; the object keeps no state
// that changes after construction.
#pragma once

#include "platform/camera/CameraSource.h"
#include "platform/camera/V4l2Enumeration.h"
#include "platform/camera/V4l2Io.h"

#include <memory>

namespace quorvel::platform {

class V4l2CameraSource final : public CameraSource {
 public:
  explicit V4l2CameraSource(std::shared_ptr<V4l2Io> io = SystemV4l2Io(),
                            V4l2Paths paths = V4l2Paths());

  std::vector<CameraDeviceInfo> ListDevices() override;
  std::unique_ptr<CameraStream> Open(const std::string& link,
                                     int width,
                                     int height,
                                     std::string& warning) override;

 private:
  std::shared_ptr<V4l2Io> io_;
  V4l2Paths paths_;
};

}  // namespace quorvel::platform
