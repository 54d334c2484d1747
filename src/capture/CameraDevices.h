// The capture devices present now, and the device that a configured camera is.
//
// Thread safety: both functions may be called from any thread (the source's contract).
#pragma once

#include "core/CameraData.h"
#include "platform/camera/CameraSource.h"

#include <string>
#include <vector>

namespace quorvel {

using platform::CameraDeviceInfo;

// What a capture controller shows when it is started with no camera configured.
inline constexpr const char* kNoCamerasError =
    "No cameras configured: add one in the Calibration workspace";

// The devices of `source` (the system's cameras by default).
std::vector<CameraDeviceInfo> EnumerateCameras(
    platform::CameraSource& source = *platform::SystemCameraSource());

// The link of the first device whose id equals the camera's id path exactly; empty when the
// id path is empty (without listing the devices) or no device has that id. Lists the devices
// afresh on every call.
std::string FindCameraLink(const CameraData& camera,
                           platform::CameraSource& source = *platform::SystemCameraSource());

}  // namespace quorvel
