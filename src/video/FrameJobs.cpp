/*
 * Builds the closures that a worker runs to turn one frame's raw data into a PNG file or an MP4
 * frame. Producers hold their data behind a shared_ptr and draw when a job calls them, so making a
 * job stays cheap. The MP4 jobs hand one writer along through the shared slot: open fills it,
 * write uses what is there, finish and close empty it. The slot has no lock, so these jobs must
 * run one at a time, in the order open, write, then finish or close.
 */
#include "video/FrameJobs.h"

#include "core/FileUtil.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

// A producer's picture must cover the frame, else the conversion would read past its end.
void CheckFrameSize(const std::vector<std::uint8_t>& rgb, int width, int height) {
  // The cast comes first so that the product is formed in size_t and not in int; 1920 x 1080 gives
  // 6220800 bytes.
  const std::size_t expected = static_cast<std::size_t>(width) * height * 3;
  if (width <= 0 || height <= 0 || rgb.size() != expected) {
    throw std::runtime_error("a frame of " + std::to_string(rgb.size()) + " bytes is not " +
                             std::to_string(width) + " x " + std::to_string(height) + " RGB");
  }
}

}  // namespace

FrameProducer VideoFrameProducer(std::vector<std::uint8_t> rgb) {
  // std::function needs a copyable target, so the buffer sits behind a shared_ptr. The call moves
  // the bytes out: a second call would return an empty vector, which CheckFrameSize refuses.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(rgb));
  return [bytes] { return std::move(*bytes); };
}

FrameProducer DepthFrameProducer(std::vector<float> depth, int width, int height) {
  auto values = std::make_shared<const std::vector<float>>(std::move(depth));
  return [values, width, height] { return DrawDepthFrame(*values, width, height); };
}

FrameProducer PoseFrameProducer(std::vector<PixelKeypoints> sets, int width, int height) {
  auto keypoints = std::make_shared<const std::vector<PixelKeypoints>>(std::move(sets));
  return [keypoints, width, height] { return DrawPoseFrame(*keypoints, width, height); };
}

std::function<void()> PngFrameJob(std::filesystem::path path,
                                  FrameProducer producer,
                                  int width,
                                  int height) {
  return [path = std::move(path), producer = std::move(producer), width, height] {
    // Called outside the try block, so an error of the producer itself goes out without the
    // "cannot write" prefix.
    std::vector<std::uint8_t> rgb = producer();
    std::vector<uchar> png;
    try {
      CheckFrameSize(rgb, width, height);
      // A view of rgb's memory without a copy, so rgb must outlive it. imencode expects BGR order,
      // hence the conversion.
      const cv::Mat image(height, width, CV_8UC3, rgb.data());
      cv::Mat bgr;
      cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
      // Encoded in memory and written here: OpenCV's own file writing does not check the
      // close, so a frame refused only when its last bytes were written back was lost
      // without an error.
      if (!cv::imencode(".png", bgr, png, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
        throw std::runtime_error("the frame cannot be encoded as PNG");
      }
    } catch (const cv::Exception& e) {
      throw std::runtime_error("cannot write " + path.string() + ": " + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("cannot write " + path.string() + ": " + e.what());
    }
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error(CannotWriteMessage(path, errno));
    const bool wrote = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    int error = wrote ? 0 : errno;
    errno = 0;
    // fclose writes out what stdio still buffers, so a full disk may show only here. The errno of
    // the first failure is the one kept.
    const bool closed = std::fclose(file) == 0;
    if (!closed && error == 0) error = errno;
    if (!wrote || !closed) {
      // A cut frame is not left behind to be taken for a whole one.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      throw std::runtime_error(CannotWriteMessage(path, error));
    }
  };
}

std::function<void()> Mp4OpenJob(WriterSlot slot,
                                 std::shared_ptr<const OpenH264> codec,
                                 std::filesystem::path path,
                                 int width,
                                 int height,
                                 double fps) {
  return [slot = std::move(slot),
          codec = std::move(codec),
          path = std::move(path),
          width,
          height,
          fps] {
    slot->reset();
    auto writer = std::make_unique<Mp4VideoWriter>();
    // The slot is filled after Open has returned, so a throw leaves it empty and later write jobs
    // do nothing.
    writer->Open(codec, path, width, height, fps);
    *slot = std::move(writer);
  };
}

std::function<void()> Mp4WriteJob(WriterSlot slot, FrameProducer producer) {
  return [slot = std::move(slot), producer = std::move(producer)] {
    Mp4VideoWriter* writer = slot->get();
    if (writer == nullptr) return;
    const std::vector<std::uint8_t> rgb = producer();
    CheckFrameSize(rgb, writer->Width(), writer->Height());
    writer->WriteFrame(rgb.data());
  };
}

std::function<void()> Mp4FinishJob(WriterSlot slot) {
  return [slot = std::move(slot)] {
    // Emptied before Finish runs, so a later job finds no writer even when Finish throws.
    std::unique_ptr<Mp4VideoWriter> writer = std::move(*slot);
    if (writer) writer->Finish();  // destroyed on leaving, also when Finish throws
  };
}

std::function<void()> Mp4CloseJob(WriterSlot slot) {
  return [slot = std::move(slot)] {
    std::unique_ptr<Mp4VideoWriter> writer = std::move(*slot);
    if (writer) writer->Close();
  };
}

}  // namespace quorvel
