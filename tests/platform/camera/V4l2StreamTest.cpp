/*
 * Drives V4l2Stream through the scripted fake device: choosing a mode, refusing a device with a
 * readable reason, reading frames, and ending when the device goes away. The tests look at both
 * sides, the stream's results and the fake's counters, so a leaked descriptor, mapping or buffer
 * shows up. The stream and the test share the fake, which lets a test add payloads or unplug the
 * device after opening. One last test uses the real system calls with a path that does not exist.
 */
#include "FakeV4l2Io.h"
#include "platform/camera/CameraClock.h"
#include "platform/camera/V4l2Stream.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {
namespace {

using testing::FakeDequeue;
using testing::FakeDevice;
using testing::FakeMode;
using testing::FakeV4l2Io;

const std::string kNode = "/dev/video0";

// Takes the width first, while the cv::Mat constructor takes rows first, hence the swapped
// arguments.
std::vector<std::uint8_t> Jpeg(int width, int height) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 120, 240)), bytes);
  return bytes;
}

// Surrounds the wanted mode with tempting wrong ones: YUYV of the right size at 60, and a smaller
// MJPEG size at 120. The rates of 1280x720 are unsorted, so taking the first or last would give 30
// or 15 instead of 60.
FakeDevice Webcam() {
  FakeDevice device;
  device.modes = {{V4L2_PIX_FMT_YUYV, 1280, 720, {60}},
                  {V4L2_PIX_FMT_MJPEG, 640, 360, {120}},
                  {V4L2_PIX_FMT_MJPEG, 1280, 720, {30, 60, 15}},
                  {V4L2_PIX_FMT_MJPEG, 1920, 1080, {30}}};
  return device;
}

TEST(V4l2StreamTest, OpensTheFastestMjpegModeOfTheExactSize) {
  auto io = std::make_shared<FakeV4l2Io>();
  io->Add(kNode, Webcam());
  std::string warning;
  std::unique_ptr<V4l2Stream> stream = V4l2Stream::Open(io, kNode, 1280, 720, warning);
  ASSERT_NE(stream, nullptr) << warning;
  EXPECT_EQ(warning, "");
  ASSERT_TRUE(io->set_format);
  EXPECT_EQ(io->set_format->pixelformat, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(io->set_format->width, 1280u);
  EXPECT_EQ(io->set_format->height, 720u);
  ASSERT_TRUE(io->set_interval);
  EXPECT_EQ(io->set_interval->numerator, 1u);
  EXPECT_EQ(io->set_interval->denominator, 60u);
  EXPECT_DOUBLE_EQ(stream->FrameRate(), 60.0);
  // The fake counts one mapping and one queue call per buffer, so the stream works with four
  // buffers and hands them all to the driver while opening.
  EXPECT_EQ(io->mapped, 4);
  EXPECT_EQ(io->queued, 4);
  EXPECT_TRUE(io->streaming);

  // Destroying the stream must undo the whole opening: stop streaming, unmap the buffers and close
  // the descriptor.
  stream.reset();
  EXPECT_FALSE(io->streaming);
  EXPECT_EQ(io->mapped, 0);
  EXPECT_EQ(io->open_fds, 0);
}

TEST(V4l2StreamTest, AcceptsASizeInsideAStepwiseRange) {
  for (const auto& [width, expect_open] : {std::pair{1280, true}, std::pair{1288, false}}) {
    auto io = std::make_shared<FakeV4l2Io>();
    FakeDevice device;
    // The fields are minimum, maximum and step for the width, then for the height. 1280 = 160 + 70
    // * 16 lies on a step, but 1288 is 70.5 steps up and must be refused although it is inside the
    // range. The height fits in both runs, as 720 = 120 + 75 * 8. The device lists no frame
    // intervals, so opening must also succeed without a known rate.
    device.mjpeg_stepwise = v4l2_frmsize_stepwise{160, 1920, 16, 120, 1080, 8};
    io->Add(kNode, device);
    std::string warning;
    EXPECT_EQ(V4l2Stream::Open(io, kNode, width, 720, warning) != nullptr, expect_open) << width;
    // The stream was a temporary that ended with the statement above, so the count is 0 after a
    // successful open as well.
    EXPECT_EQ(io->open_fds, 0);
  }
}

// One reason to refuse a device: change spoils a webcam that would otherwise open, and warning is
// the exact text expected.
struct RefusalCase {
  std::string label;
  std::function<void(FakeDevice&)> change;
  std::string warning;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

const std::string kFormatWarning = "camera does not support 1280x720 MJPEG";

const RefusalCase kRefusals[] = {
    {"OnlyFullHd",
     [](FakeDevice& d) {
       d.modes = {{V4L2_PIX_FMT_MJPEG, 1920, 1080, {30}}};
     },
     kFormatWarning},
    {"OnlyYuyv",
     [](FakeDevice& d) {
       d.modes = {{V4L2_PIX_FMT_YUYV, 1280, 720, {30}}};
     },
     kFormatWarning},
    {"DriverChangesTheSize",
     [](FakeDevice& d) {
       // The modes still list 1280x720 MJPEG, so this can be noticed only from the size that comes
       // back when the format is set.
       d.adjusted_size = {{1920, 1080}};
     },
     kFormatWarning},
    {"NotInTheVideoGroup",
     [](FakeDevice& d) { d.open_error = EACCES; },
     "cannot open /dev/video0: permission denied (is the user in the video "
     "group?)"},
    {"Busy",
     [](FakeDevice& d) { d.open_error = EBUSY; },
     "cannot open /dev/video0: device busy (another program is using it)"},
    {"MetadataNode",
     [](FakeDevice& d) { d.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; },
     "cannot open /dev/video0: not a streaming video capture device"},
};

class V4l2RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(V4l2RefusalTest, StaysClosedWithTheReason) {
  auto io = std::make_shared<FakeV4l2Io>();
  FakeDevice device = Webcam();
  GetParam().change(device);
  io->Add(kNode, device);
  std::string warning;
  EXPECT_EQ(V4l2Stream::Open(io, kNode, 1280, 720, warning), nullptr);
  EXPECT_EQ(warning, GetParam().warning);
  // The refusals happen at different stages, some after the node was opened, so each path out has
  // to close what it acquired.
  EXPECT_EQ(io->open_fds, 0);
  EXPECT_EQ(io->mapped, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices,
                         V4l2RefusalTest,
                         ::testing::ValuesIn(kRefusals),
                         testing::CaseLabel());

// Starts each test with an open stream whose four buffers are queued. Deliver appends to the
// device held by the fake, so payloads arrive in the order of the calls.
class V4l2ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io_->Add(kNode, Webcam());
    std::string warning;
    stream_ = V4l2Stream::Open(io_, kNode, 1280, 720, warning);
    ASSERT_NE(stream_, nullptr) << warning;
  }
  void Deliver(FakeDequeue dequeue) { io_->Device(kNode).dequeues.push_back(std::move(dequeue)); }

  std::shared_ptr<FakeV4l2Io> io_ = std::make_shared<FakeV4l2Io>();
  std::unique_ptr<V4l2Stream> stream_;
};

TEST_F(V4l2ReadTest, EveryDequeuedBufferGoesBackWhateverItHeld) {
  Deliver({{0x00, 0x11, 0x22}, 0, 0});                 // no JPEG in it
  // The JPEG itself is intact, so only the error flag can be the reason for dropping it.
  Deliver({Jpeg(1280, 720), V4L2_BUF_FLAG_ERROR, 0});  // flagged damaged
  Deliver({{}, 0, 0});                                 // empty
  Deliver({{}, 0, EAGAIN});                            // would block
  Deliver({{}, 0, EINTR});                             // interrupted, then a frame
  Deliver({Jpeg(1280, 720), 0, 0});

  cv::Mat image;
  std::int64_t time_ms = -1;
  // The first four entries give nothing, one per call. The fifth call meets EINTR, retries and
  // returns the frame behind it, so six entries take five calls.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kNothing) << i;
  }
  ASSERT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kFrame);
  EXPECT_EQ(image.size(), cv::Size(1280, 720));
  EXPECT_EQ(image.type(), CV_8UC3);
  EXPECT_GT(time_ms, 0);
  // Only the entries without an errno hand out a buffer: the bad payload, the flagged one, the
  // empty one and the frame. EAGAIN and EINTR do not count.
  EXPECT_EQ(io_->dequeued, 4);
  // Four buffers from opening plus four given back. A buffer kept after a bad payload would lower
  // this, and after four such losses the driver would have none to fill.
  EXPECT_EQ(io_->queued, 4 + 4);
  // Nothing to deliver: the poll runs out.
  EXPECT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kNothing);
}

TEST_F(V4l2ReadTest, AnUnpluggedDeviceEndsTheStream) {
  Deliver({Jpeg(1280, 720), 0, 0});
  cv::Mat image;
  std::int64_t time_ms = 0;
  ASSERT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kFrame);
  // A payload is still waiting when the device goes, yet the reader must report the loss and not
  // the frame.
  Deliver({Jpeg(1280, 720), 0, 0});
  io_->Unplug(kNode);
  EXPECT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kGone);
  // The end is lasting: a further call gives the same answer.
  EXPECT_EQ(stream_->ReadOnce(image, time_ms), ReadAttempt::kGone);
  stream_.reset();
  EXPECT_EQ(io_->open_fds, 0);
  EXPECT_EQ(io_->mapped, 0);
}

// The system's own calls, on a machine that may have no camera at all.
TEST(V4l2SystemTest, AMissingNodeStaysClosedAndListingNeedsNoCamera) {
  std::string warning;
  EXPECT_EQ(V4l2Stream::Open(SystemV4l2Io(), "/nonexistent/video0", 1280, 720, warning), nullptr);
  EXPECT_EQ(warning, "cannot open /nonexistent/video0: no such device");
  // Only the absence of an exception is checked, because the number of cameras depends on the
  // machine.
  EXPECT_NO_THROW(SystemCameraSource()->ListDevices());
  EXPECT_TRUE(StartCameraSystem());
}

}  // namespace
}  // namespace quorvel::platform
