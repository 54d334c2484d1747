/*
 * Builds the camera list by scanning sysfs for video nodes, asking each node's driver whether it
 * can stream captured video, and describing those that can. Sysfs also supplies the vendor, while
 * the id comes from the by-path links where one matches. File system errors are taken as error
 * codes, so they shorten the list or leave details at their fallbacks.
 */
#include "platform/camera/V4l2Enumeration.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <optional>
#include <system_error>

namespace quorvel::platform {
namespace fs = std::filesystem;
namespace {

// A file that cannot be read gives an empty string, which the callers handle as unknown.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The node's number: "video12" gives 12; none for other names.
std::optional<int> NodeNumber(const std::string& name) {
  // At most 14 characters leaves nine digits after "video", so the largest number, 999999999, fits
  // an int and std::stoi cannot overflow.
  if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 14) return std::nullopt;
  for (std::size_t i = 5; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
  }
  return std::stoi(name.substr(5));
}

// The card name when the node captures video by streaming; none otherwise.
std::optional<std::string> CaptureCardName(V4l2Io& io, const std::string& node) {
  const int fd = io.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return std::nullopt;
  v4l2_capability capability{};
  const int result = IoctlRetrying(io, fd, VIDIOC_QUERYCAP, &capability);
  // Closed before the result is looked at, so the descriptor is released on failure too.
  io.Close(fd);
  if (result == -1) return std::nullopt;
  // `capabilities` covers the whole physical device, `device_caps` just this node. Without the
  // distinction, a camera's metadata node could pass as a capture node.
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                 ? capability.device_caps
                                 : capability.capabilities;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
    return std::nullopt;
  }
  // The card name is a fixed-size array, so the length is bounded by the array in case no
  // terminator is found.
  const char* card = reinterpret_cast<const char*>(capability.card);
  return std::string(card, strnlen(card, sizeof(capability.card)));
}

// Both the node and each link are resolved to canonical paths before comparing, since the links
// may be relative. An empty result makes the caller build an id from sysfs.
std::string ByPathName(const V4l2Paths& paths, const fs::path& node) {
  std::error_code error;
  const fs::path target = fs::weakly_canonical(node, error);
  if (error) return std::string();
  std::vector<std::string> names;
  for (fs::directory_iterator it(paths.by_path_dir, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code link_error;
    if (!it->is_symlink(link_error)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), link_error);
    if (!link_error && resolved == target) names.push_back(it->path().filename().string());
  }
  if (names.empty()) return std::string();
  // udev may give one node two names (old and new naming); the first in order is stable.
  std::sort(names.begin(), names.end());
  return names.front();
}

// Climbs from the device's directory towards the root and stops at the nearest `idVendor`, because
// a USB video device's link leads to an interface directory and the vendor file sits in its
// parent. A file holding "046d" gives "VID_046D".
std::string VendorTag(const fs::path& device) {
  std::error_code error;
  for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", error)) {
      std::string vendor = FirstLine(dir / "idVendor");
      if (vendor.empty()) return std::string();
      std::transform(vendor.begin(), vendor.end(), vendor.begin(), [](unsigned char c) {
        return static_cast<char>(std::toupper(c));
      });
      return "VID_" + vendor;
    }
  }
  return std::string();
}

}  // namespace

std::vector<CameraDeviceInfo> ListV4l2Devices(V4l2Io& io, const V4l2Paths& paths) {
  std::vector<std::pair<int, std::string>> nodes;
  std::error_code error;
  for (fs::directory_iterator it(paths.sysfs_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const std::optional<int> number = NodeNumber(name)) nodes.emplace_back(*number, name);
  }
  // Directory order is unspecified. Sorting by number gives a stable list with video2 before
  // video10, which sorting by name would reverse.
  std::sort(nodes.begin(), nodes.end());

  std::vector<CameraDeviceInfo> devices;
  for (const auto& [number, name] : nodes) {
    const fs::path node = fs::path(paths.dev_dir) / name;
    const std::optional<std::string> card = CaptureCardName(io, node.string());
    if (!card) continue;
    CameraDeviceInfo info;
    info.link = node.string();
    info.name = *card;
    std::error_code device_error;
    const fs::path device =
        fs::weakly_canonical(fs::path(paths.sysfs_dir) / name / "device", device_error);
    info.vendor_tag = device_error ? std::string() : VendorTag(device);
    info.id = ByPathName(paths, node);
    if (info.id.empty()) {
      // Nodes of one device share its sysfs path, so the index keeps their ids apart; a missing
      // index counts as 0. If the device path did not resolve, the node's own path takes its
      // place.
      const std::string index = FirstLine(fs::path(paths.sysfs_dir) / name / "index");
      info.id = (device_error ? node.string() : device.string()) + "-video-index" +
                (index.empty() ? "0" : index);
    }
    devices.push_back(std::move(info));
  }
  return devices;
}

}  // namespace quorvel::platform
