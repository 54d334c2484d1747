// The list of V4L2 capture devices: the /dev/video* nodes that capture video by streaming
// (UVC metadata-only nodes are skipped).
//
// A device's id is the node's udev by-path name (stable per USB port, so two cameras of one
// model differ), else its sysfs device path and node index ("<device path>-video-index<n>");
// its link is the /dev/video node found now; its name the driver's card name; its vendor tag
// "VID_" and the USB idVendor in upper case, found in sysfs above the node's device.
#pragma once

#include "platform/camera/CameraDeviceInfo.h"
#include "platform/camera/V4l2Io.h"

#include <string>
#include <vector>

namespace quorvel::platform {

// Where the system keeps the nodes; tests point these at a made-up tree.
struct V4l2Paths {
  std::string dev_dir = "/dev";
  std::string by_path_dir = "/dev/v4l/by-path";
  std::string sysfs_dir = "/sys/class/video4linux";
};

// The devices in node-number order. Nodes that cannot be opened or queried are skipped.
std::vector<CameraDeviceInfo> ListV4l2Devices(V4l2Io& io, const V4l2Paths& paths = V4l2Paths());

}  // namespace quorvel::platform
