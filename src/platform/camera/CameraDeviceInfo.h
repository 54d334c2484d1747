// One capture device as the camera layer lists it.
#pragma once

#include <string>

namespace quorvel::platform {

struct CameraDeviceInfo {
  // Stable per device and USB port; a configured camera's id path is matched against it.
  std::string id;
  // What opening the device takes (a /dev/video node); may change between plug-ins.
  std::string link;
  // The device's own name, as shown to the user.
  std::string name;
  // "VID_" and the USB vendor id in upper case ("VID_046D"); empty when unknown.
  std::string vendor_tag;
};

}  // namespace quorvel::platform
