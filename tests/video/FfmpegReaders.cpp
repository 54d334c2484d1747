/*
 * Runs the ffprobe and ffmpeg programs on video files and hands their results to tests as a field
 * map, raw bytes or a plain pass/fail, so a file is judged by a separate decoder. Raw pictures
 * come back as byte strings that Psnr can compare. A failed run is recorded with EXPECT and the
 * helper still returns, so callers may get an empty or partial result.
 */
#include "video/FfmpegReaders.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>

namespace quorvel::testing {

// Loads the codec on the first call and shares that one instance from then on; the static pointer
// keeps it alive until the program ends.
std::shared_ptr<const OpenH264> SystemCodec() {
  static const auto codec =
      std::make_shared<const OpenH264>(LoadOpenH264({}, DefaultCodecSource()));
  return codec;
}

// Counting frames makes ffprobe decode the whole stream. The output is one key=value line per
// field, without section headers.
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
    // Splits at the first '=', so a value may itself contain one.
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string DecodeRaw(const std::filesystem::path& file,
                      const std::string& pixel_format,
                      const std::filesystem::path& raw) {
  // With -nostdin ffmpeg cannot ask about an existing output file; -y makes it overwrite.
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

void ExpectDecodesSilently(const std::filesystem::path& file) {
  const ProcessResult result = RunProgram(
      {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(result.exit_code, 0);
  // ffmpeg can report decoding errors and still exit with 0, so its error output must be empty
  // too.
  EXPECT_EQ(result.err, "");
}

std::string FfmpegI420(const std::vector<std::string>& input, const std::filesystem::path& out) {
  std::vector<std::string> arguments = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"};
  // `input` must hold everything up to and including -i and its source. ffmpeg applies options to
  // the next file named, so the ones added after it shape the output.
  arguments.insert(arguments.end(), input.begin(), input.end());
  for (const char* argument : {"-vf",
                               "scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd",
                               "-pix_fmt",
                               "yuv420p",
                               "-f",
                               "rawvideo"}) {
    arguments.emplace_back(argument);
  }
  arguments.push_back(out.string());
  const ProcessResult result = RunProgram(arguments);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return ReadFile(out);
}

double Psnr(const std::string& a, const std::string& b, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    // Plain char may be signed, which would turn 200 into -56; the casts keep samples in 0 to 255.
    const double d = static_cast<std::uint8_t>(a[i]) - static_cast<std::uint8_t>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(count);
  // Identical ranges would divide by zero, so they score 99. A difference of 1 in every byte gives
  // about 48.1 dB. `count` must be above zero and both strings must reach from + count.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace quorvel::testing
