/*
 * Encodes generated frames with the system's OpenH264 through Mp4VideoWriter and reads the files
 * back with ffprobe, ffmpeg and the box reader. The tests follow a writer's life: Open refuses bad
 * sizes, WriteFrame encodes, and Finish or the destructor writes the index and gives the file its
 * final name. RgbToI420, the colour conversion, is checked on its own against ffmpeg and known
 * colours. The failure tests set a file-size limit, end a process early or put a file in the way,
 * then look at the error text and at what is left on disk.
 */
#include "support/CaseLabel.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/VideoFrames.h"
#include "support/WriteFault.h"
#include "video/FfmpegReaders.h"
#include "video/Mp4Boxes.h"
#include "video/Mp4VideoWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::TempDir;
using testing::Thrown;

std::shared_ptr<const OpenH264> Codec() { return testing::SystemCodec(); }

std::map<std::string, std::string> Probe(const fs::path& file) {
  return testing::ProbeVideoStream(file);
}

// The key-frame flag of every packet, in order.
std::vector<bool> KeyFrames(const fs::path& file) {
  // Asks for the flags of the packets without decoding, one line a packet; a key frame's line
  // starts with K.
  const testing::ProcessResult result = RunProgram({"/usr/bin/ffprobe",
                                                    "-v",
                                                    "error",
                                                    "-select_streams",
                                                    "v:0",
                                                    "-show_entries",
                                                    "packet=flags",
                                                    "-of",
                                                    "csv=p=0",
                                                    file.string()});
  std::vector<bool> keys;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // A blank line is no packet and would otherwise count as a frame that is not a key frame.
    if (!line.empty()) keys.push_back(line[0] == 'K');
  }
  return keys;
}

void ExpectDecodesSilently(const fs::path& file) { testing::ExpectDecodesSilently(file); }

std::string Bytes(const fs::path& file) { return testing::ReadFile(file); }

struct ReadBackCase {
  std::string label;
  int width = 0;
  int height = 0;
  double fps = 0;
  int frames = 0;
  std::vector<std::uint32_t> first_durations;  // the first few sample durations in ticks
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.label; }

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

// Writes a clip, then compares the stream's fields, the key frames and the stored sample
// durations. The colour fields matter because a player that finds none has to guess the matrix and
// range, and may show other colours than were encoded.
TEST_P(ReadBackTest, AStandardReaderSeesWhatWasWritten) {
  const ReadBackCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir / "clip.mp4";
  {
    Mp4VideoWriter writer;
    writer.Open(Codec(), file, c.width, c.height, c.fps);
    for (int i = 0; i < c.frames; ++i) {
      // The frame is a temporary that lives until the end of this statement, so its pointer is
      // valid for the whole call.
      writer.WriteFrame(testing::FloorAndSkyFrame(c.width, c.height, i).data());
    }
    writer.Finish();
  }
  const auto fields = Probe(file);
  EXPECT_EQ(fields.at("codec_name"), "h264");
  EXPECT_EQ(fields.at("profile"), "High");
  EXPECT_EQ(fields.at("width"), std::to_string(c.width));
  EXPECT_EQ(fields.at("height"), std::to_string(c.height));
  EXPECT_EQ(fields.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(fields.at("color_range"), "tv");
  EXPECT_EQ(fields.at("color_space"), "bt709");
  EXPECT_EQ(fields.at("color_transfer"), "bt709");
  EXPECT_EQ(fields.at("color_primaries"), "bt709");
  EXPECT_EQ(fields.at("time_base"), "1/90000");
  // The total is rounded once, not frame by frame: 16 frames at 7 per second make 1440000 / 7,
  // which rounds to 205714 ticks.
  EXPECT_EQ(fields.at("duration_ts"), std::to_string(std::llround(c.frames * 90000.0 / c.fps)));
  EXPECT_EQ(fields.at("nb_read_frames"), std::to_string(c.frames));

  std::vector<bool> expected_keys;
  // A key frame opens each second of video: with 34 frames at 16 per second these are frames 0, 16
  // and 32.
  for (int i = 0; i < c.frames; ++i) expected_keys.push_back(i % std::lround(c.fps) == 0);
  EXPECT_EQ(KeyFrames(file), expected_keys);
  ExpectDecodesSilently(file);

  // The sample durations as stored: runs in stts, expanded.
  const std::string bytes = Bytes(file);
  const std::vector<std::uint32_t> stts =
      testing::FullBoxWords(bytes, testing::FindBox(bytes, "moov/trak/mdia/minf/stbl/stts"));
  std::vector<std::uint32_t> durations;
  // Word 0 is the number of runs, so the pairs of count and duration start at 1. Words {1, 34,
  // 5625} expand to 34 durations of 5625.
  for (std::size_t i = 1; i + 1 < stts.size(); i += 2)
    durations.insert(durations.end(), stts[i], stts[i + 1]);
  // Stops the test here on a short list, as the range below would otherwise reach past its end.
  ASSERT_EQ(durations.size(), static_cast<std::size_t>(c.frames));
  EXPECT_EQ(
      std::vector<std::uint32_t>(durations.begin(), durations.begin() + c.first_durations.size()),
      c.first_durations);
}

// At 7 frames per second a frame lasts 12857.14 ticks. The durations are the gaps between rounded
// frame times, so the error never adds up: frame 3 starts at 38571 and frame 4 at 51429 (from
// 51428.57), which gives the single 12858. The other two rates divide 90000 evenly.
INSTANTIATE_TEST_SUITE_P(
    Rates,
    ReadBackTest,
    ::testing::Values(ReadBackCase{"Wan480pAt16", 832, 480, 16, 34, {5625, 5625, 5625}},
                      ReadBackCase{"SevenFramesPerSecond",
                                   320,
                                   240,
                                   7,
                                   16,
                                   {12857, 12857, 12857, 12858, 12857, 12857, 12857}},
                      ReadBackCase{"TwentyFour", 640, 360, 24, 50, {3750, 3750}}),
    testing::CaseLabel());

// Planes of a raw yuv420p file, frame by frame.
struct YuvPlanes {
  std::string bytes;
  int width = 0;
  int height = 0;
  std::size_t FrameSize() const { return static_cast<std::size_t>(width) * height * 3 / 2; }
};

using testing::Psnr;

// ffmpeg's BT.709 conversion of raw RGB frames.
std::string FfmpegI420(const fs::path& rgb_file, int width, int height, const fs::path& out) {
  // Raw video has no header, so the format, pixel layout and size are given, and they stand before
  // -i because ffmpeg applies options to the file that follows them.
  return testing::FfmpegI420({"-f",
                              "rawvideo",
                              "-pix_fmt",
                              "rgb24",
                              "-s",
                              std::to_string(width) + "x" + std::to_string(height),
                              "-i",
                              rgb_file.string()},
                             out);
}

// Compares in YUV, with ffmpeg converting the source, so that no conversion back to RGB adds its
// own error. The height is not a multiple of the 16-pixel macroblock, so the size check below also
// shows that the encoder's padding rows are cropped away.
TEST(Mp4VideoWriterTest, DecodedPicturesMatchTheSourceAt1080p) {
  TempDir dir;
  const int width = 1920, height = 1080, frames = 6;
  std::string source;
  {
    Mp4VideoWriter writer;
    writer.Open(Codec(), dir / "clip.mp4", width, height, 30);
    for (int i = 0; i < frames; ++i) {
      // Steps of 4 make the pictures differ more from frame to frame than consecutive ones would.
      const auto rgb = testing::FloorAndSkyFrame(width, height, 4 * i);
      source.append(rgb.begin(), rgb.end());
      writer.WriteFrame(rgb.data());
    }
    writer.Finish();
  }
  testing::WriteFile(dir / "source.rgb", source);
  const std::string reference = FfmpegI420(dir / "source.rgb", width, height, dir / "ref.yuv");
  const std::string decoded = testing::DecodeRaw(dir / "clip.mp4", "yuv420p", dir / "decoded.yuv");
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  // Each chroma plane has a quarter of the luma samples, so a frame is 1.5 times the luma: 2073600
  // + 2 × 518400 = 3110400 bytes.
  const std::size_t frame = luma * 3 / 2;
  // The sizes are asserted first because the ranges compared below index straight into both
  // buffers.
  ASSERT_EQ(decoded.size(), frame * frames);
  ASSERT_EQ(reference.size(), frame * frames);
  for (int i = 0; i < frames; ++i) {
    const std::size_t at = frame * static_cast<std::size_t>(i);
    EXPECT_GE(Psnr(decoded, reference, at, luma), 40) << "Y of frame " << i;
    EXPECT_GE(Psnr(decoded, reference, at + luma, luma / 4), 40) << "U of frame " << i;
    // V follows Y and U, at 1 + 1/4 of the luma size.
    EXPECT_GE(Psnr(decoded, reference, at + luma * 5 / 4, luma / 4), 40) << "V of frame " << i;
  }
}

// Runs the conversion without the codec, so that a difference of one step can be told; compression
// would hide it.
TEST(RgbToI420Test, WithinOneOfFfmpegsConversion) {
  TempDir dir;
  const int width = 1280, height = 720;
  std::string source;
  std::string ours;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> rgb = testing::FloorAndSkyFrame(width, height, 10 * i);
    // A band of every colour at full saturation and brightness steps across the middle.
    for (int y = 300; y < 420; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        // The three channels change at different rates and wrap at 256, so neighbouring pixels and
        // the two rows of a chroma block carry different colours. That exercises both the
        // averaging and the rounding.
        p[0] = static_cast<std::uint8_t>((x * 7 + i * 50) & 0xFF);
        p[1] = static_cast<std::uint8_t>((y * 5 + x / 3) & 0xFF);
        p[2] = static_cast<std::uint8_t>(255 - (x & 0xFF));
      }
    }
    source.append(rgb.begin(), rgb.end());
    std::string yuv(static_cast<std::size_t>(width) * height * 3 / 2, '\0');
    auto* y = reinterpret_cast<std::uint8_t*>(yuv.data());
    // The planes lie back to back in one buffer, in the order ffmpeg writes yuv420p, so the two
    // strings can be compared byte by byte.
    RgbToI420(rgb.data(), width, height, y, y + width * height, y + width * height * 5 / 4);
    ours += yuv;
  }
  testing::WriteFile(dir / "source.rgb", source);
  const std::string reference = FfmpegI420(dir / "source.rgb", width, height, dir / "ref.yuv");
  ASSERT_EQ(reference.size(), ours.size());
  // The largest difference in each plane of each frame.
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  // Starts of Y, U and V within a frame; the fourth entry is the frame's size, so plane p runs
  // from planes[p] to planes[p + 1].
  const std::size_t planes[4] = {0, luma, luma * 5 / 4, luma * 3 / 2};
  for (std::size_t frame = 0; frame < 3; ++frame) {
    for (int plane = 0; plane < 3; ++plane) {
      int worst = 0;
      std::size_t where = 0;
      for (std::size_t i = frame * planes[3] + planes[plane];
           i < frame * planes[3] + planes[plane + 1];
           ++i) {
        // The casts come before the subtraction because char may be signed: 127 and 128 would
        // otherwise differ by 255 and not by 1.
        const int d =
            std::abs(static_cast<std::uint8_t>(ours[i]) - static_cast<std::uint8_t>(reference[i]));
        // Strictly greater, so `where` keeps the first position of the largest difference.
        if (d > worst) {
          worst = d;
          where = i - frame * planes[3] - planes[plane];
        }
      }
      EXPECT_LE(worst, 1) << "plane " << plane << " of frame " << frame << " at " << where;
    }
  }
}

struct ColourCase {
  std::string label;
  std::uint8_t r, g, b;
  std::uint8_t y, u, v;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.label; }

class RgbToI420ColourTest : public ::testing::TestWithParam<ColourCase> {};

// A flat 4 × 4 picture has 16 luma samples and 4 in each chroma plane, all equal, so rounding
// shows without any effect of neighbouring colours.
TEST_P(RgbToI420ColourTest, FlatColours) {
  const ColourCase& c = GetParam();
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  std::vector<std::uint8_t> y(16), u(4), v(4);
  RgbToI420(rgb.data(), 4, 4, y.data(), u.data(), v.data());
  EXPECT_EQ(y, std::vector<std::uint8_t>(16, c.y));
  EXPECT_EQ(u, std::vector<std::uint8_t>(4, c.u));
  EXPECT_EQ(v, std::vector<std::uint8_t>(4, c.v));
}

// Limited range puts luma in 16 to 235 and chroma in 16 to 240 around 128. Red by BT.709: Y is 16
// + 219 × 0.2126 = 62.6, so 63; U is 128 - 224 × 0.1146 = 102.3, so 102; V is 128 + 224 / 2 = 240.
INSTANTIATE_TEST_SUITE_P(Colours,
                         RgbToI420ColourTest,
                         ::testing::Values(ColourCase{"White", 255, 255, 255, 235, 128, 128},
                                           ColourCase{"Black", 0, 0, 0, 16, 128, 128},
                                           ColourCase{"Red", 255, 0, 0, 63, 102, 240}),
                         testing::CaseLabel());

TEST(RgbToI420Test, OddSidesGetLumaEverywhereAndChromaOfWholeBlocks) {
  const std::vector<std::uint8_t> white(5 * 3 * 3, 255);
  // The planes start at 0, a value white gives in none of them, so an entry that was not written
  // stands out.
  std::vector<std::uint8_t> y(15, 0), u(3, 0), v(3, 0);
  RgbToI420(white.data(), 5, 3, y.data(), u.data(), v.data());
  EXPECT_EQ(y, std::vector<std::uint8_t>(15, 235));
  // Two whole blocks (columns 0 to 3 of rows 0 and 1); the third entry stays untouched.
  EXPECT_EQ(u, (std::vector<std::uint8_t>{128, 128, 0}));
  EXPECT_EQ(v, (std::vector<std::uint8_t>{128, 128, 0}));
}

struct OpenErrorCase {
  std::string label;
  int width = 0;
  int height = 0;
  double fps = 0;
  std::string error;  // "" for a writer that opens and encodes a frame
};

void PrintTo(const OpenErrorCase& c, std::ostream* os) { *os << c.label; }

class OpenErrorTest : public ::testing::TestWithParam<OpenErrorCase> {};

// Runs the whole life of a writer in one lambda: when Open throws, the frame is neither built nor
// written. The file must exist exactly when no error was expected.
TEST_P(OpenErrorTest, RefusedBeforeAnyFileExists) {
  const OpenErrorCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir / "clip.mp4";
  Mp4VideoWriter writer;
  const std::string error = Thrown([&] {
    writer.Open(Codec(), file, c.width, c.height, c.fps);
    writer.WriteFrame(
        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 90).data());
    writer.Finish();
  });
  // Thrown reports a call that did not throw as "<no exception>", so the empty expected text is
  // mapped to it.
  EXPECT_EQ(error, c.error.empty() ? "<no exception>" : c.error);
  EXPECT_EQ(fs::exists(file), c.error.empty());
}

const char kBadSize[] = "a video is even in width and height, at a frame rate above 0";

// Sizes count in macroblocks of 16 × 16, with partial rows rounded up. 3840 × 2448 is 240 × 153 =
// 36720 and is accepted; 3840 × 2456 needs 154 rows, 36960, and is refused. NaN has its own case
// because it compares false with everything, so a test for fps <= 0 would let it through.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    OpenErrorTest,
    ::testing::Values(
        OpenErrorCase{"OddWidth", 1279, 720, 30, kBadSize},
        OpenErrorCase{"HeightZero", 1280, 0, 30, kBadSize},
        OpenErrorCase{"FpsZero", 1280, 720, 0, kBadSize},
        OpenErrorCase{"FpsNaN", 1280, 720, std::nan(""), kBadSize},
        OpenErrorCase{
            "OverTheMacroblockLimit", 3840, 2456, 30, "OpenH264 cannot encode 3840 x 2456"},
        OpenErrorCase{"FarTooTall", 3840, 6826, 30, "OpenH264 cannot encode 3840 x 6826"},
        OpenErrorCase{"AtTheMacroblockLimit", 3840, 2448, 30, ""}),
    testing::CaseLabel());

// The file cannot be made where a folder is a regular file: the error says so.
TEST(Mp4VideoWriterTest, AFileThatCannotBeMadeNamesTheReason) {
  TempDir dir;
  testing::WriteFile(dir / "plain", "x");
  const fs::path file = dir / "plain" / "clip.mp4";
  Mp4VideoWriter writer;
  // The message names the video's own path, not the temporary one the writer works on.
  EXPECT_EQ(Thrown([&] { writer.Open(Codec(), file, 64, 48, 16); }),
            "cannot write " + file.string() + ": Not a directory");
}

TEST(Mp4VideoWriterTest, ClosedWriterRefusesFramesAndFinishesOnce) {
  TempDir dir;
  Mp4VideoWriter writer;
  writer.Open(Codec(), dir / "empty.mp4", 64, 48, 16);
  writer.Finish();
  // The second call has nothing left to do and must not throw.
  writer.Finish();
  const std::vector<std::uint8_t> frame(64 * 48 * 3, 0);
  EXPECT_EQ(Thrown([&] { writer.WriteFrame(frame.data()); }), "the video is closed");
  // No frames: a movie without a track.
  EXPECT_EQ(fs::file_size(dir / "empty.mp4"), 156u);
  Mp4VideoWriter never_opened;
  EXPECT_EQ(Thrown([&] { never_opened.WriteFrame(frame.data()); }), "the video is closed");
}

// Here the destructor does the work of Finish, so the writer stands in its own block: the file is
// complete only after the closing brace.
TEST(Mp4VideoWriterTest, WriterDroppedUnfinishedLeavesAnIndexedFile) {
  TempDir dir;
  {
    Mp4VideoWriter writer;
    writer.Open(Codec(), dir / "stopped.mp4", 320, 240, 24);
    for (int i = 0; i < 5; ++i) writer.WriteFrame(testing::FloorAndSkyFrame(320, 240, i).data());
  }
  EXPECT_EQ(Probe(dir / "stopped.mp4").at("nb_read_frames"), "5");
}

// The process ends while a video is written and before its writer is closed (the exit gave up
// a render whose worker was held): nothing stands under the video's own name, only its
// temporary. A video closed is there under its name, and whole.
TEST(Mp4VideoWriterTest, AVideoGivenUpLeavesNothingUnderItsName) {
  TempDir dir;
  const fs::path file = dir / "01_Camera.mp4";
  // A child process stands in for the application that ends. Its _exit runs no destructors, so the
  // child's writer cannot complete the file on the way out as it does in the test above.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Mp4VideoWriter writer;  // never closed: the process ends under it
    writer.Open(Codec(), file, 320, 240, 24, 1);
    for (int i = 0; i < 3; ++i) writer.WriteFrame(testing::FloorAndSkyFrame(320, 240, i).data());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that crashed early would leave no video either, so a clean exit is required before the
  // checks on the files mean anything.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(file)) << "a video given up looks finished";
  EXPECT_TRUE(fs::is_regular_file(dir / "01_Camera.mp4.tmp"));

  Mp4VideoWriter writer;
  // The child's temporary still lies in the folder; a new writer for the same name has to open in
  // spite of it, and its file must hold its own single frame only.
  writer.Open(Codec(), file, 320, 240, 24, 1);
  writer.WriteFrame(testing::FloorAndSkyFrame(320, 240, 0).data());
  EXPECT_FALSE(fs::exists(file)) << "a video takes its name before it is whole";
  writer.Finish();
  EXPECT_EQ(Probe(file).at("nb_read_frames"), "1");
  EXPECT_FALSE(fs::exists(dir / "01_Camera.mp4.tmp"));
}

// A file that appeared under the video's name while it was written is not replaced: the finish
// fails and says so, and the file stays as it was.
TEST(Mp4VideoWriterTest, AFileThatAppearedUnderTheNameIsKept) {
  TempDir dir;
  const fs::path file = dir / "clip.mp4";
  Mp4VideoWriter writer;
  writer.Open(Codec(), file, 64, 48, 16);
  // Written after Open, so the name was still free when the writer started and the clash can only
  // be noticed at the finish.
  testing::WriteFile(file, "the user's");
  EXPECT_EQ(Thrown([&] { writer.Finish(); }),
            "cannot finish the video " + file.string() + ": File exists");
  EXPECT_EQ(testing::ReadFile(file), "the user's");
  // The refused finish also clears away its own temporary.
  EXPECT_FALSE(fs::exists(dir / "clip.mp4.tmp"));
}

TEST(Mp4VideoWriterTest, FileSizeLimitFailsTheFrameThenTheFinish) {
  TempDir dir;
  // An optional, so that the limit can be lifted by hand while the writer is still alive; it
  // covers Open, the frames and Finish.
  std::optional<testing::FileSizeLimit> limit(std::in_place, 64 * 1024);
  Mp4VideoWriter writer;
  std::string frame_error;
  int frame = 0;
  writer.Open(Codec(), dir / "limited.mp4", 640, 360, 30);
  // The loop stops at the first error. The increment still runs after the failing frame, so
  // `frame` ends as its 1-based number: a failure at index 3 leaves 4, which is what the message
  // names. Should no frame fail within 200, the error stays empty and the comparison below fails.
  for (; frame < 200 && frame_error.empty(); ++frame) {
    // Noise does not compress: the limit is reached within a few frames.
    const std::vector<std::uint8_t> rgb =
        testing::NoiseFrame(640, 360, 12345u + static_cast<std::uint32_t>(frame));
    frame_error = Thrown([&] { writer.WriteFrame(rgb.data()); });
    // Back to empty, since the loop's condition takes any text for an error.
    if (frame_error == "<no exception>") frame_error.clear();
  }
  // Finish has to report the failure again, for a caller that looks only at its result.
  const std::string finish_error = Thrown([&] { writer.Finish(); });
  limit.reset();
  const fs::path file = dir / "limited.mp4";
  EXPECT_EQ(
      frame_error,
      "cannot write frame " + std::to_string(frame) + " to " + file.string() + ": File too large");
  EXPECT_EQ(finish_error, "cannot finish the video " + file.string() + ": File too large");
  EXPECT_FALSE(fs::exists(file)) << "a video without all its frames is not left to look finished";
}

// Every frame lands within a file-size limit and only the index goes past it: the index is
// still in the stream's buffer when Finish closes the file, so the failure shows only there.
TEST(Mp4VideoWriterTest, AnIndexLostAtTheCloseFailsTheFinish) {
  TempDir dir;
  // Kept in memory so that both writers get the very same pictures.
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(testing::FloorAndSkyFrame(320, 240, i));
  // The same frames without a limit, on one encoder thread so that both files are alike: where
  // the index begins.
  {
    Mp4VideoWriter writer;
    writer.Open(Codec(), dir / "free.mp4", 320, 240, 24, 1);
    for (const auto& frame : frames) writer.WriteFrame(frame.data());
    writer.Finish();
  }
  const std::string free_bytes = Bytes(dir / "free.mp4");
  const testing::Mp4Box index = testing::FindBox(free_bytes, "moov");
  // The limit below works only if the index is the last box, with all frame data in front of it.
  ASSERT_EQ(index.offset + index.size, free_bytes.size());
  // Smaller than the stream's buffer: the index is written back at the close, not at once.
  ASSERT_LT(index.size, 4096u);

  std::string frame_errors;
  std::string finish_error;
  {
    // Room for every frame and the first 8 bytes of the index. The offset comes from the unlimited
    // file and holds for this one because the two are encoded alike.
    const testing::FileSizeLimit limit(index.offset + 8);
    Mp4VideoWriter writer;
    writer.Open(Codec(), dir / "limited.mp4", 320, 240, 24, 1);
    for (const auto& frame : frames) {
      const std::string error = Thrown([&] { writer.WriteFrame(frame.data()); });
      // Errors are collected and not asserted one by one, so a frame that fails too soon shows its
      // message below.
      if (error != "<no exception>") frame_errors += error + "\n";
    }
    finish_error = Thrown([&] { writer.Finish(); });
  }
  EXPECT_EQ(frame_errors, "");
  EXPECT_EQ(finish_error,
            "cannot finish the video " + (dir / "limited.mp4").string() + ": File too large");
  // The frames without their index are no video: the file is gone rather than left looking
  // finished.
  EXPECT_FALSE(fs::exists(dir / "limited.mp4"));
}

// A writer whose frame was refused and which is then dropped without Finish (the render ends on
// the failure) leaves no file either.
TEST(Mp4VideoWriterTest, AWriterDroppedAfterARefusedFrameLeavesNoFile) {
  TempDir dir;
  const fs::path file = dir / "dropped.mp4";
  std::string frame_error;
  {
    // Declared before the writer and so destroyed after it: the writer's destructor runs with the
    // limit still in force.
    const testing::FileSizeLimit limit(64 * 1024);
    Mp4VideoWriter writer;
    writer.Open(Codec(), file, 640, 360, 30);
    for (int frame = 0; frame < 200 && frame_error.empty(); ++frame) {
      const std::vector<std::uint8_t> rgb =
          testing::NoiseFrame(640, 360, 777u + static_cast<std::uint32_t>(frame));
      frame_error = Thrown([&] { writer.WriteFrame(rgb.data()); });
      if (frame_error == "<no exception>") frame_error.clear();
    }
  }
  // Only the end of the message is compared; the number of the failing frame depends on how well
  // the noise compresses.
  EXPECT_NE(frame_error.find(" to " + file.string() + ": File too large"), std::string::npos)
      << frame_error;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quorvel
