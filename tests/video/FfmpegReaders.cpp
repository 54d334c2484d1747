#include "video/FfmpegReaders.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::testing {

std::shared_ptr<const OpenH264> SystemCodec() {
  static const auto codec =
      std::make_shared<const OpenH264>(LoadOpenH264({}, DefaultCodecSource()));
  return codec;
}

std::map<std::string, std::string> ProbeVideoStream(const std::filesystem::path& file) {
  const ProcessResult result = RunProgram(
      {"/usr/bin/ffprobe",
       "-v",
       "error",
       "-select_streams",
       "v:0",
       "-count_frames",
       "-show_entries",
       "stream=codec_name,profile,width,height,pix_fmt,color_range,color_space,color_transfer,"
       "color_primaries,time_base,duration_ts,nb_read_frames",
       "-of",
       "default=nw=1",
       file.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> fields;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string DecodeRaw(const std::filesystem::path& file,
                      const std::string& pixel_format,
                      const std::filesystem::path& raw) {
  const ProcessResult result = RunProgram({"/usr/bin/ffmpeg",
                                           "-v",
                                           "error",
                                           "-nostdin",
                                           "-y",
                                           "-i",
                                           file.string(),
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           pixel_format,
                                           raw.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return ReadFile(raw);
}

}  // namespace quorvel::testing
