/*
 * Checks how ListV4l2Devices turns video nodes into camera entries, using a temporary directory
 * tree in place of /dev and sysfs and a fake for the system calls. The directories supply names,
 * links, node indices and USB vendors, while the fake supplies card names and capabilities. Both
 * sides are joined by the node's full path, so they have to be set up together. The tests then
 * compare ids, order and vendor tags, and see that no descriptor stays open.
 */
#include "FakeV4l2Io.h"
#include "platform/camera/V4l2Enumeration.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeDevice;
using testing::FakeV4l2Io;

// A made-up /dev and sysfs: two cameras of one model on two USB ports (each with its metadata
// node), and a camera on no USB bus without a by-path name.
class V4l2EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.dev_dir = (dir_ / "dev").string();
    paths_.by_path_dir = (dir_ / "dev/v4l/by-path").string();
    paths_.sysfs_dir = (dir_ / "class").string();
    fs::create_directories(paths_.by_path_dir);
    AddUsbDevice("usb1/1-1", "abcd");
    AddUsbDevice("usb1/1-2", "046d");
    fs::create_directories(dir_ / "devices/platform/camera0");

    // Five nodes, of which 0, 2 and 11 can capture. Number 11 separates numeric from text order:
    // as text, video11 would come before video2, but the tests expect it last.
    AddNode(0, "devices/usb1/1-1/1-1:1.0", 0, "USB Cam", true);
    AddNode(1, "devices/usb1/1-1/1-1:1.0", 1, "USB Cam", false);
    AddNode(2, "devices/usb1/1-2/1-2:1.0", 0, "USB Cam", true);
    AddNode(3, "devices/usb1/1-2/1-2:1.0", 1, "USB Cam", false);
    AddNode(11, "devices/platform/camera0", 0, "Board Camera", true);
    // This link is absolute and the next one relative. A relative target counts from the link's
    // own directory, so ../../video2 leads from dev/v4l/by-path to dev/video2. Both forms must
    // lead to the right node.
    fs::create_symlink(dir_ / "dev/video0",
                       dir_ / "dev/v4l/by-path/usb-0000:00:14.0-usb-0:1:1.0-video-index0");
    fs::create_symlink("../../video2",
                       dir_ / "dev/v4l/by-path/usb-0000:00:14.0-usb-0:2:1.0-video-index0");
    // The metadata node has a by-path name too, so having such a link is not enough for a node to
    // be listed.
    fs::create_symlink(dir_ / "dev/video1",
                       dir_ / "dev/v4l/by-path/usb-0000:00:14.0-usb-0:1:1.0-video-index1");
  }

  // Creates the USB device directory with its idVendor file and, below it, the interface
  // directory, such as 1-1/1-1:1.0. The nodes link to the interface, so the vendor is found one
  // level above the link's target.
  void AddUsbDevice(const std::string& path, const std::string& vendor) {
    fs::create_directories(dir_ / "devices" / path);
    testing::WriteFile(dir_ / "devices" / path / "idVendor", vendor + "\n");
    fs::create_directories(dir_ / "devices" / path / (fs::path(path).filename().string() + ":1.0"));
  }

  // Creates everything one node needs: the file in dev, the class entry with its device link and
  // index, and the fake device behind the same path.
  void AddNode(
      int number, const std::string& device, int index, const std::string& card, bool capture) {
    const std::string name = "video" + std::to_string(number);
    testing::WriteFile(dir_ / "dev" / name, "");
    fs::create_directories(dir_ / "class" / name);
    fs::create_directory_symlink(dir_ / device, dir_ / "class" / name / "device");
    // The value ends in a newline, as sysfs attributes do, yet the expected ids end in plain
    // index0.
    testing::WriteFile(dir_ / "class" / name / "index", std::to_string(index) + "\n");
    FakeDevice fake;
    fake.card = card;
    if (!capture) fake.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    // The key must equal the path the listing opens, character for character, because the fake
    // answers ENOENT for paths it does not know.
    io_.Add((dir_ / "dev" / name).string(), fake);
  }

  testing::TempDir dir_;
  V4l2Paths paths_;
  FakeV4l2Io io_;
};

TEST_F(V4l2EnumerationTest, ListsCaptureNodesWithIdsStablePerPort) {
  const std::vector<CameraDeviceInfo> devices = ListV4l2Devices(io_, paths_);
  ASSERT_EQ(devices.size(), 3u);

  EXPECT_EQ(devices[0].id, "usb-0000:00:14.0-usb-0:1:1.0-video-index0");
  EXPECT_EQ(devices[0].link, (dir_ / "dev/video0").string());
  EXPECT_EQ(devices[0].name, "USB Cam");
  // The file holds abcd in lower case, so this also fixes the upper-case form of the tag.
  EXPECT_EQ(devices[0].vendor_tag, "VID_ABCD");

  // The same model on another port: another id.
  EXPECT_EQ(devices[1].id, "usb-0000:00:14.0-usb-0:2:1.0-video-index0");
  EXPECT_EQ(devices[1].link, (dir_ / "dev/video2").string());
  EXPECT_EQ(devices[1].name, "USB Cam");
  EXPECT_EQ(devices[1].vendor_tag, "VID_046D");

  // No udev name: the sysfs device and the node index; no USB vendor.
  EXPECT_EQ(devices[2].id,
            fs::canonical(dir_ / "devices/platform/camera0").string() + "-video-index0");
  EXPECT_EQ(devices[2].link, (dir_ / "dev/video11").string());
  EXPECT_EQ(devices[2].name, "Board Camera");
  EXPECT_EQ(devices[2].vendor_tag, "");
  // The listing has to open nodes to query them, and each one must be closed again, including the
  // metadata nodes it leaves out.
  EXPECT_EQ(io_.open_fds, 0);
}

TEST_F(V4l2EnumerationTest, SkipsNodesThatCannotBeOpened) {
  // Of the three capture nodes one now refuses to open. The other two must still be listed, so
  // video2 moves to the front.
  io_.Device((dir_ / "dev/video0").string()).open_error = EACCES;
  const std::vector<CameraDeviceInfo> devices = ListV4l2Devices(io_, paths_);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].link, (dir_ / "dev/video2").string());
}

TEST(V4l2EnumerationMissingTest, NoVideoClassGivesNoDevices) {
  testing::TempDir dir;
  FakeV4l2Io io;
  // None of these directories is created, as on a machine without video devices. The listing must
  // come back empty and not throw.
  V4l2Paths paths{(dir / "dev").string(), (dir / "by-path").string(), (dir / "none").string()};
  EXPECT_TRUE(ListV4l2Devices(io, paths).empty());
}

}  // namespace
}  // namespace quorvel::platform
