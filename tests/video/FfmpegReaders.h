// ffprobe and ffmpeg (Debian's ffmpeg 5.1) as the standard readers of the MP4 files our video
// writer writes, and the system's codec the writer's tests encode with.
#pragma once

#include "video/OpenH264.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// Debian's OpenH264, loaded once.
std::shared_ptr<const OpenH264> SystemCodec();

// ffprobe's fields of the first video stream, every frame decoded to count them
// (nb_read_frames).
std::map<std::string, std::string> ProbeVideoStream(const std::filesystem::path& file);

// Every frame decoded by ffmpeg into raw pictures of `pixel_format` ("rgb24", "yuv420p"),
// written to `raw` and returned.
std::string DecodeRaw(const std::filesystem::path& file,
                      const std::string& pixel_format,
                      const std::filesystem::path& raw);

// ffmpeg decodes the whole file without a word on standard error.
void ExpectDecodesSilently(const std::filesystem::path& file);

// ffmpeg's own BT.709 limited-range conversion to yuv420p of the pictures its arguments
// `input` name (e.g. {"-i", "folder/%04d.png"}), written to `out` and returned; its "area"
// scaler averages each 2 × 2 block for the chroma planes, as our conversion does.
std::string FfmpegI420(const std::vector<std::string>& input, const std::filesystem::path& out);

// The peak signal-to-noise ratio in dB of bytes [from, from + count) of two buffers; 99 when
// they are equal.
double Psnr(const std::string& a, const std::string& b, std::size_t from, std::size_t count);

}  // namespace quorvel::testing
