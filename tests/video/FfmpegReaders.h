// ffprobe and ffmpeg (Debian's ffmpeg 5.1) as the standard readers of the MP4 files our video
// writer writes, and the system's codec the writer's tests encode with.
#pragma once

#include "video/OpenH264.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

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

}  // namespace quorvel::testing
