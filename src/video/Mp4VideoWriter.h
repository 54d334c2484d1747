// Turns a stream of equally sized RGB frames into one H.264 video in an MP4 file: each frame is
// converted to I420 (BT.709, limited range), encoded by an OpenH264 encoder of the loaded codec,
// and its NAL units muxed into the file (ftyp, mdat, index at the end).
//
// Calling order: Open, any number of WriteFrame, Finish, destruction. Destruction without
// Finish (a render that stops) still writes the index for the frames written, without
// reporting errors. The video is written as "<path>.tmp" and takes its own name only once it is
// whole: when Finish or Close has written its index and forced it to the disk. A video given up
// (the process ended before its close) stays under the temporary name; one that lacks a frame
// or its index (a refused write, a full disk) is removed when it is finished or closed: no file
// that looks like a finished video stays.
//
// Thread safety: none; a writer is used by one thread at a time (the render's encoding worker).
// The encoder runs up to four threads of its own.
#pragma once

#include "video/H264TrackWriter.h"
#include "video/Mp4Muxer.h"
#include "video/OpenH264.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class Mp4VideoWriter {
 public:
  Mp4VideoWriter() = default;
  ~Mp4VideoWriter();
  Mp4VideoWriter(const Mp4VideoWriter&) = delete;
  Mp4VideoWriter& operator=(const Mp4VideoWriter&) = delete;

  // Makes the encoder (before the file, so that a refused size leaves no file), creates the file
  // and the muxer. Throws std::runtime_error: "a video is even in width and height, at a frame
  // rate above 0", "OpenH264 cannot make an encoder", "OpenH264 cannot encode <w> x <h>",
  // "cannot write <path>: <reason>". `encoder_threads` 0 takes min(4, the processor count); another
  // count is for measurements.
  void Open(std::shared_ptr<const OpenH264> codec,
            const std::filesystem::path& path,
            int width,
            int height,
            double fps,
            int encoder_threads = 0);
  // One frame of packed RGB, width × height × 3 bytes, top row first. Throws "the video is
  // closed", "OpenH264 cannot encode frame <n>" or "cannot write frame <n> to <path>: <the
  // system's reason>" (n 1-based).
  void WriteFrame(const std::uint8_t* rgb);
  // Writes the index, closes the file and gives it the video's name; when that failed (also a
  // file of that name that appeared meanwhile, which is kept: "File exists") or a frame had been
  // refused, removes the file and throws "cannot finish the video <path>: <the system's reason>"
  // (the reason of the first failed write). A second call does nothing.
  void Finish();
  // Releases everything without reporting errors (a file that failed is removed); safe to call
  // more than once.
  void Close();

  std::int64_t FrameCount() const { return frames_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The muxer's sink; the token is the writer, whose first failed write keeps its errno.
  static int WriteAt(std::uint64_t offset, const void* data, std::size_t size, void* token);

 private:
  // Writes the index, closes the file and gives it the video's name; false, with the file
  // removed, when a frame or the index could not be written or the name could not be given.
  bool EndFile();
  // The name the video is written under until it is whole: "<path>.tmp".
  static std::filesystem::path TemporaryPath(const std::filesystem::path& path);
  // "<what> <path>", and ": <the system's reason>" when the failed write gave one.
  std::string FailureMessage(const std::string& what) const;

  std::shared_ptr<const OpenH264> codec_;
  ISVCEncoder* encoder_ = nullptr;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  int write_error_ = 0;  // errno of the first write that failed; 0: none, or no reason given
  std::unique_ptr<Mp4Muxer> muxer_;
  std::unique_ptr<H264TrackWriter> track_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  double fps_ = 0;
  std::int64_t frames_ = 0;
  std::vector<std::uint8_t> yuv_;
  bool failed_ = false;
};

// BT.709 limited-range conversion in integer arithmetic: Y of every pixel (16 to 235), U and V
// (16 to 240) of every whole 2 × 2 block, the average of its four pixels.
void RgbToI420(const std::uint8_t* rgb,
               int width,
               int height,
               std::uint8_t* y,
               std::uint8_t* u,
               std::uint8_t* v);

}  // namespace quorvel
