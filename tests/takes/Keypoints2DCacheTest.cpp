/*
 * Writes 2D keypoint caches into temporary directories, then checks the resulting `metadata.json`
 * and `frames.jsonl` both as raw text and through the reader. Most cases close the writer at the
 * end of an inner block, because its destructor stores the final frame count, and open a reader
 * afterwards. Several replace or damage one of the two files in between, to pin down what the
 * reader tolerates, skips or refuses. Others make the system reject the writes and check the
 * thrown message, the log lines and the counts that remain. Parameterized suites run one test body
 * over tables of write faults, file kinds, metadata changes and bad lines.
 */
#include "core/FileUtil.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"
#include "takes/Keypoints2DCacheReader.h"
#include "takes/Keypoints2DCacheWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// Only x varies with the index: for base 10 the points run (10.0, 20.3), (10.1, 20.3) and so on,
// each with score 0.35. Most of these decimals have no exact float form, so comparing them after a
// round trip also checks that the text keeps full precision.
std::vector<Keypoint2D> Keypoints(std::size_t count, float base) {
  std::vector<Keypoint2D> keypoints;
  for (std::size_t i = 0; i < count; ++i) {
    keypoints.push_back({base + 0.1f * static_cast<float>(i), base * 2.0f + 0.3f, 0.35f});
  }
  return keypoints;
}

// Each camera gets one value that differs from the defaults, so a reader that swaps cameras or
// drops the matrices is noticed. The elements are assigned in place, which needs a default
// CameraData to hold allocated matrices of doubles already.
std::vector<CameraData> TwoCameras() {
  std::vector<CameraData> cameras(2);
  cameras[0].name = "left";
  cameras[0].extrinsics.t.at<double>(0) = 1.5;
  cameras[1].name = "right";
  cameras[1].intrinsics.K.at<double>(0, 0) = 900.0;
  return cameras;
}

// Three cameras with boxes, bodies and labels, hands for the first two.
Keypoints2DFrame SampleFrame(float base) {
  Keypoints2DFrame frame;
  // The middle camera is empty on purpose: its entry has to survive so that the third camera keeps
  // index 2.
  frame.boxes = {{{1.5f, 2.5f, 300.25f, 400.75f}}, {}, {{0.1f, 0.2f, 0.3f, 0.4f}, {5, 6, 7, 8}}};
  frame.body = {{Keypoints(26, base)}, {}, {Keypoints(26, base + 1), Keypoints(26, base + 2)}};
  // This list is shorter than the other three, two entries against three, and its second entry is
  // empty. Reading it back must give a size of 2 again, so an empty list and an absent one have to
  // stay distinguishable in the file.
  frame.hands = {{{Keypoints(21, base), Keypoints(21, base + 3)}}, {}};
  // One entry per body in each camera, with -1 included to show that negative numbers survive the
  // round trip.
  frame.actors = {{0}, {}, {1, -1}};
  return frame;
}

// Floats are compared exactly, not within a tolerance, since a float widened to double and printed
// in full converts back to the same float. The size assertion leaves this helper early on a
// mismatch, which keeps the loop from indexing past the shorter vector.
void ExpectSameKeypoints(const std::vector<Keypoint2D>& a, const std::vector<Keypoint2D>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
    EXPECT_EQ(a[i].score, b[i].score);
  }
}

// The number of cameras is asserted for each list before its contents, so a list that gains or
// loses an empty camera fails even when all the people match. `actor_count` is not compared here;
// the round trip test checks it separately.
void ExpectSameFrame(const Keypoints2DFrame& a, const Keypoints2DFrame& b) {
  ASSERT_EQ(a.boxes.size(), b.boxes.size());
  for (std::size_t c = 0; c < a.boxes.size(); ++c) {
    ASSERT_EQ(a.boxes[c].size(), b.boxes[c].size());
    for (std::size_t i = 0; i < a.boxes[c].size(); ++i) {
      EXPECT_EQ(a.boxes[c][i].x1, b.boxes[c][i].x1);
      EXPECT_EQ(a.boxes[c][i].y2, b.boxes[c][i].y2);
    }
  }
  ASSERT_EQ(a.body.size(), b.body.size());
  for (std::size_t c = 0; c < a.body.size(); ++c) {
    ASSERT_EQ(a.body[c].size(), b.body[c].size());
    for (std::size_t i = 0; i < a.body[c].size(); ++i)
      ExpectSameKeypoints(a.body[c][i], b.body[c][i]);
  }
  ASSERT_EQ(a.hands.size(), b.hands.size());
  for (std::size_t c = 0; c < a.hands.size(); ++c) {
    ASSERT_EQ(a.hands[c].size(), b.hands[c].size());
    for (std::size_t i = 0; i < a.hands[c].size(); ++i) {
      ExpectSameKeypoints(a.hands[c][i].left, b.hands[c][i].left);
      ExpectSameKeypoints(a.hands[c][i].right, b.hands[c][i].right);
    }
  }
  EXPECT_EQ(a.actors, b.actors);
}

// Uses the reader up: it stands at the end afterwards, and a second call would collect nothing
// more. An exception from a bad line passes through to the test.
std::vector<Keypoints2DCacheFrame> ReadAll(Keypoints2DCacheReader& reader) {
  std::vector<Keypoints2DCacheFrame> frames;
  while (std::optional<Keypoints2DCacheFrame> frame = reader.Next()) frames.push_back(*frame);
  return frames;
}

// Parses the file anew on each call, so a test sees what is on disk at that moment, also while a
// writer is still open.
json Metadata(const TempDir& dir) { return json::parse(ReadFile(dir / "metadata.json")); }

TEST(Keypoints2DCacheTest, WriteThenReadGivesBackTheFrames) {
  TempDir dir;
  {
    // The last argument is the number of actors, which comes back below as the metadata's "actors"
    // and as the reader's Actors(). The inner block ends the writer before the final count is
    // checked.
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, {{"take", "T001"}}, 2);
    for (int f = 0; f < 3; ++f) {
      // These keys are merged into the frame's line beside the writer's own; the reader hands
      // "cam_ts_ms" back as a field of the frame.
      const json extra = {{"state", "capturing"}, {"cam_ts_ms", {100 + f, 101 + f}}};
      EXPECT_TRUE(writer.WriteFrame(f, 1000 + 33 * f, SampleFrame(10.0f * f), extra));
    }
    EXPECT_EQ(Metadata(dir)["frame_count"], 0) << "the count is written when the take ends";
  }
  const json metadata = Metadata(dir);
  EXPECT_EQ(metadata["frame_count"], 3);
  EXPECT_EQ(metadata["actors"], 2);
  EXPECT_EQ(metadata["format_version"], "quorvel-kp2d/1");
  EXPECT_EQ(metadata["source"], json({{"take", "T001"}}));
  // The raw text is searched because parsed JSON numbers compare equal as 30 and 30.0, which would
  // hide a frame rate written as an integer.
  EXPECT_NE(ReadFile(dir / "metadata.json").find("\"fps\": 30.0"), std::string::npos);

  Keypoints2DCacheReader reader(dir.path());
  EXPECT_EQ(reader.Cameras().size(), 2u);
  EXPECT_EQ(reader.Cameras()[0].name, "left");
  EXPECT_EQ(reader.Cameras()[0].extrinsics.t.at<double>(0), 1.5);
  EXPECT_EQ(reader.Cameras()[1].intrinsics.K.at<double>(0, 0), 900.0);
  EXPECT_EQ(reader.Fps(), 30.0f);
  EXPECT_EQ(reader.FrameCount(), 3u);
  EXPECT_EQ(reader.Actors(), 2u);
  const std::vector<Keypoints2DCacheFrame> frames = ReadAll(reader);
  ASSERT_EQ(frames.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(frames[f].frame, static_cast<std::uint64_t>(f));
    EXPECT_EQ(frames[f].ts_ms, 1000 + 33 * f);
    EXPECT_EQ(frames[f].cam_ts_ms, (std::vector<std::int64_t>{100 + f, 101 + f}));
    // SampleFrame leaves this field unset, so the 2 has to come from the cache.
    EXPECT_EQ(frames[f].keypoints.actor_count, 2u);
    ExpectSameFrame(frames[f].keypoints, SampleFrame(10.0f * f));
  }
}

TEST(Keypoints2DCacheTest, LinesAreCompactWithSortedKeysAndWidenedFloats) {
  TempDir dir;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    Keypoints2DFrame frame;
    frame.boxes = {{}};
    // One camera with one person of a single keypoint. The writer stores it as it is; the count of
    // 26 is enforced only on reading.
    frame.body = {{{{0.1f, 2.0f, 1.0f}}}};
    frame.actors = {{3}};
    writer.WriteFrame(7, -5, frame, {{"state", "capturing"}});
  }
  // 0.1f is stored as the double nearest to that float, hence 0.10000000149011612. The camera has
  // an empty box list, written as [], while hands were not given for it at all and so leave no
  // key. "state" from the extra keys is sorted in among the others.
  EXPECT_EQ(ReadFile(dir / "frames.jsonl"),
            "{\"cams\":[{\"actors\":[3],\"body\":[[[0.10000000149011612,2.0,1.0]]],\"boxes\":[]}],"
            "\"frame\":7,\"state\":\"capturing\",\"ts_ms\":-5}\n");
  // An actor count of 0 leaves the key out instead of storing a zero.
  EXPECT_FALSE(Metadata(dir).contains("actors"));
}

TEST(Keypoints2DCacheTest, AnEmptyCacheHasNoFrames) {
  TempDir dir;
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  // The file exists, though empty, as soon as a writer has been opened and closed; the reader
  // needs it to be there.
  EXPECT_EQ(ReadFile(dir / "frames.jsonl"), "");
  Keypoints2DCacheReader reader(dir.path());
  // The metadata has no "actors" key in this case, and the reader takes that as 0.
  EXPECT_EQ(reader.Actors(), 0u);
  EXPECT_EQ(reader.FrameCount(), 0u);
  EXPECT_FALSE(reader.Next().has_value());
}

TEST(Keypoints2DCacheTest, ListsKeepTheirCameraCounts) {
  TempDir dir;
  Keypoints2DFrame frame;
  // Two empty cameras come before the one with data. Dropping them would move the person from
  // camera 2 to camera 0.
  frame.boxes = {{}, {}, {{1, 2, 3, 4}}};
  frame.body = {{}, {}, {Keypoints(26, 1.0f)}};
  frame.actors = {{}, {}, {0}};
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    writer.WriteFrame(0, 0, frame, nullptr);
    // Null and an empty array both serve as "no extra keys". The default frame has no camera in
    // any list, and must read back with empty lists instead of lists of empty cameras.
    writer.WriteFrame(1, 33, Keypoints2DFrame{}, json::array());
  }
  const std::string text = ReadFile(dir / "frames.jsonl");
  EXPECT_EQ(text.find("\"hand\""), std::string::npos);
  Keypoints2DCacheReader reader(dir.path());
  const std::vector<Keypoints2DCacheFrame> frames = ReadAll(reader);
  ASSERT_EQ(frames.size(), 2u);
  ExpectSameFrame(frames[0].keypoints, frame);
  EXPECT_TRUE(frames[0].keypoints.hands.empty());
  EXPECT_TRUE(frames[1].keypoints.body.empty());
  EXPECT_TRUE(frames[1].cam_ts_ms.empty());
}

TEST(Keypoints2DCacheTest, ExtraKeysReplaceTheFrameNumber) {
  TempDir dir;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    // The extra keys win over the writer's own on a clash: the line is written with 42 although 1
    // was passed as the frame number.
    writer.WriteFrame(1, 0, Keypoints2DFrame{}, {{"frame", 42}});
  }
  Keypoints2DCacheReader reader(dir.path());
  EXPECT_EQ(reader.Next()->frame, 42u);
}

TEST(Keypoints2DCacheTest, BlankLinesAreSkippedAndAnUnendedLastLineIsRead) {
  TempDir dir;
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  // In order: a blank line, frame 0 ended by CR LF, two blank lines, and a frame with no line end.
  // The last one is complete JSON, so it counts as a frame and not as cut off. Its number 1.9 is
  // truncated to 1.
  WriteFile(
      dir / "frames.jsonl",
      "\n{\"cams\":[],\"frame\":0,\"ts_ms\":0}\r\n\n\n{\"cams\":[],\"frame\":1.9,\"ts_ms\":-33}");
  Keypoints2DCacheReader reader(dir.path());
  // The metadata still stores 0 here, so the 2 is counted from the non-blank lines.
  EXPECT_EQ(reader.FrameCount(), 2u);
  const std::vector<Keypoints2DCacheFrame> frames = ReadAll(reader);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].frame, 1u);
  EXPECT_EQ(frames[1].ts_ms, -33);
}

TEST(Keypoints2DCacheTest, ACutOffLastLineIsSkippedWithAWarning) {
  TempDir dir;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    for (int f = 0; f < 3; ++f) writer.WriteFrame(f, 33 * f, SampleFrame(1.0f), nullptr);
  }
  std::string text = ReadFile(dir / "frames.jsonl");
  // Each line holds well over 200 characters, so the cut removes the final newline and the tail of
  // the third line but leaves the first two whole.
  text.resize(text.size() - 200);  // a crash cut the last line short
  // The added newlines end the broken line and put a blank one after it. It must still be treated
  // as the last line, since blank lines do not count as content.
  WriteFile(dir / "frames.jsonl", text + "\n\n");

  testing::LogCapture log;
  Keypoints2DCacheReader reader(dir.path());
  EXPECT_EQ(ReadAll(reader).size(), 2u);
  EXPECT_EQ(log.Count("warning|[Keypoints2DCacheReader] skipping the cut-off last line 3 of " +
                      (dir / "frames.jsonl").string()),
            1);
}

TEST(Keypoints2DCacheTest, AMalformedLineBeforeTheLastIsAnError) {
  TempDir dir;
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  // The second line is broken in the same way as a cut-off one, but a frame follows it, so it
  // cannot be the remains of a crash and has to be reported.
  WriteFile(dir / "frames.jsonl",
            "{\"cams\":[],\"frame\":0,\"ts_ms\":0}\n{\"cams\":[],\"fra\n"
            "{\"cams\":[],\"frame\":2,\"ts_ms\":0}\n");
  Keypoints2DCacheReader reader(dir.path());
  // The constructor and the first frame succeed: a bad line is reported only when reading arrives
  // at it.
  EXPECT_TRUE(reader.Next().has_value());
  const std::string error = Thrown([&] { reader.Next(); });
  EXPECT_EQ(error.rfind((dir / "frames.jsonl").string() + " line 2: ", 0), 0u) << error;
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

TEST(Keypoints2DCacheTest, NonFiniteKeypointsReadBackAsAbsent) {
  TempDir dir;
  Keypoints2DFrame frame;
  frame.body = {{Keypoints(26, 5.0f)}};
  // JSON has no form for NaN or infinity, and the library writes both as null. Point 3 loses its x
  // and point 4 its score, so the test covers a null at either end of the triple.
  frame.body[0][0][3].x = std::numeric_limits<float>::quiet_NaN();
  frame.body[0][0][4].score = std::numeric_limits<float>::infinity();
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    writer.WriteFrame(0, 0, frame, nullptr);
  }
  EXPECT_NE(ReadFile(dir / "frames.jsonl").find("[null,"), std::string::npos);
  Keypoints2DCacheReader reader(dir.path());
  const std::vector<Keypoint2D> body = reader.Next()->keypoints.body[0][0];
  // A single null clears the whole keypoint: the finite y of both points also reads back as 0, as
  // does the valid score of point 3.
  for (int k : {3, 4}) {
    EXPECT_EQ(body[k].x, 0.0f);
    EXPECT_EQ(body[k].y, 0.0f);
    EXPECT_EQ(body[k].score, 0.0f);
  }
  // The neighbour is unchanged, which shows that the absent points keep their places and the later
  // ones do not shift.
  EXPECT_EQ(body[5].x, frame.body[0][0][5].x);
}

TEST(Keypoints2DCacheTest, TheLinesGiveTheFrameCountAfterACrash) {
  TempDir dir;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    for (int f = 0; f < 4; ++f) writer.WriteFrame(f, 33 * f, Keypoints2DFrame{}, nullptr);
  }
  json metadata = Metadata(dir);
  metadata["frame_count"] = 0;  // what a crash leaves
  WriteFile(dir / "metadata.json", metadata.dump(2));
  Keypoints2DCacheReader reader(dir.path());
  // The stored number stays available as it was written, while FrameCount() goes by the lines in
  // the file.
  EXPECT_EQ(reader.StoredFrameCount(), 0u);
  EXPECT_EQ(reader.FrameCount(), 4u);
}

// A recording that ends without the writer's destructor (a crash) keeps what was flushed: the
// lines reach the file about once a second while the writer is still open.
TEST(Keypoints2DCacheTest, LinesReachTheFileAboutOnceASecondWhileRecording) {
  TempDir dir;
  Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
  // Taken after the constructor returns, so the wait below covers at least 1100 ms of the writer's
  // life.
  const auto opened = std::chrono::steady_clock::now();
  // Small lines, far below the stream's buffer: only a flush brings them to the file.
  ASSERT_TRUE(writer.WriteFrame(0, 0, Keypoints2DFrame{}, nullptr));
  // Past the flush interval (however slowly this runs), the next frame flushes both.
  while (std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(1100)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(writer.WriteFrame(1, 33, Keypoints2DFrame{}, nullptr));
  // A second stream reads the file while the writer is still open; it is destroyed only at the end
  // of the test, so these lines cannot come from its closing.
  std::ifstream in(dir / "frames.jsonl");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 2);
}

TEST(Keypoints2DCacheTest, AFullDiskStopsTheCountAndIsReported) {
  TempDir dir;
  std::filesystem::create_directories(dir.path());
  // Opening `/dev/full` succeeds, but each write to it fails with "no space left on device". The
  // directory is made first so that the link is in place before the writer opens the path.
  std::filesystem::create_symlink("/dev/full", dir / "frames.jsonl");
  testing::LogCapture log;
  bool failed_seen = false;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    // The failure shows only once buffered data is passed on to the device, which need not be on
    // the first call, so the loop allows up to 50 frames.
    for (int f = 0; f < 50 && !failed_seen; ++f) {
      failed_seen = !writer.WriteFrame(f, 33 * f, SampleFrame(1.0f), nullptr);
    }
    EXPECT_TRUE(failed_seen) << "frames are larger than the stream's buffer";
    EXPECT_TRUE(writer.Failed());
    // Frames accepted into the buffer before the failure are not counted, because none of them
    // reached the file.
    EXPECT_EQ(writer.FrameCount(), 0u);
    // The failure is permanent: even an empty frame, which would fit in the buffer, is refused.
    EXPECT_FALSE(writer.WriteFrame(99, 0, Keypoints2DFrame{}, nullptr));
  }
  EXPECT_EQ(Metadata(dir)["frame_count"], 0);
  // The refused extra frame and the destructor must not log the error again, so exactly one line
  // is expected.
  int errors = 0;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("error|[Keypoints2DCacheWriter] cannot write ", 0) == 0) ++errors;
  }
  EXPECT_EQ(errors, 1);
}

// The system refuses frames.jsonl: the writer names it and the system's reason, when it opens
// the file or in the error line of the first failed write.
class Keypoints2DCacheFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

// With kNotADirectory the constructor itself throws. With the other faults the file opens, the
// error comes from a write, and nothing is thrown: it is reported through the log and
// FailureErrorNumber().
TEST_P(Keypoints2DCacheFaultTest, NamesTheFileAndTheReason) {
  TempDir dir;
  testing::LogCapture log;
  int error_number = 0;
  const std::string thrown = testing::ThrownWithWriteFault(GetParam(), dir / "frames.jsonl", [&] {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    // The work is in the condition: the loop stops at the first refused frame.
    for (int f = 0; f < 50 && writer.WriteFrame(f, 33 * f, SampleFrame(1.0f), nullptr); ++f) {
    }
    // Copied out here because the writer is gone once the lambda returns. When the constructor
    // throws, this line is not reached and the number stays 0.
    error_number = writer.FailureErrorNumber();
  });
  const std::string expected =
      "cannot write " + (dir / "frames.jsonl").string() + ": " + GetParam().reason;
  if (GetParam().fault == testing::WriteFault::kNotADirectory) {
    EXPECT_EQ(thrown, expected);
    return;
  }
  EXPECT_EQ(thrown, "<no exception>");
  EXPECT_EQ(std::generic_category().message(error_number), GetParam().reason);
  EXPECT_EQ(log.Count("error|[Keypoints2DCacheWriter] " + expected +
                      "; the cache keeps its first 0 frames"),
            1)
      << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         Keypoints2DCacheFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

// frames.jsonl is a pipe or a device when the writing fails (one put there by hand, in place of
// the file the stream had opened): its lines are not counted from it nor is it cut, which would
// hold the writer in the open of a pipe no one writes to; the warning names it.
struct OtherKindCase {
  std::string label;
  bool pipe = false;  // else the path stays a link to /dev/full
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const OtherKindCase& c, std::ostream* os) { *os << c.label; }

class Keypoints2DCacheOtherKindTest : public ::testing::TestWithParam<OtherKindCase> {};

TEST_P(Keypoints2DCacheOtherKindTest, IsNotCutAndIsNamed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path());
  const std::filesystem::path frames = dir / "frames.jsonl";
  std::filesystem::create_symlink("/dev/full", frames);
  testing::LogCapture log;
  // Atomic because the main thread polls it while the other one runs. `failed` can be a plain
  // bool, since it is read only after the join.
  std::atomic<bool> done{false};
  bool failed = false;
  {
    Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
    if (GetParam().pipe) {
      // The writer already holds `/dev/full` open through the link, so its writes go on failing
      // there while the path now leads to a pipe. This assertion comes before the thread starts,
      // so leaving the test early does not destroy a running thread.
      std::filesystem::remove(frames);
      ASSERT_EQ(::mkfifo(frames.c_str(), 0644), 0) << std::generic_category().message(errno);
    }
    // Writing happens on its own thread so that a writer stuck in opening the pipe makes the test
    // fail instead of hanging it.
    std::thread writing([&] {
      for (int f = 0; f < 50 && writer.WriteFrame(f, 33 * f, SampleFrame(1.0f), nullptr); ++f) {
      }
      failed = writer.Failed();
      done = true;
    });
    const bool returned = testing::WaitFor([&] { return done.load(); });
    int other_end = -1;
    // Opening the pipe for both reading and writing gives it the other end that a blocked open
    // waits for. The descriptor stays open until the join, and the result is checked only after
    // that, so the thread is finished whatever the outcome.
    if (!returned) other_end = ::open(frames.c_str(), O_RDWR | O_NONBLOCK);  // lets it go
    writing.join();
    if (other_end >= 0) ::close(other_end);
    EXPECT_TRUE(returned) << "the failed write was held by " << frames;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(log.Count("warning|[Keypoints2DCacheWriter] cannot cut " + frames.string() +
                      " back to its complete lines: not a regular file"),
            1)
      << log.Text();
  EXPECT_EQ(Metadata(dir)["frame_count"], 0);
  // `status` follows links, so the device case reports the character device behind the link.
  // Either kind would show as a regular file if the writer had replaced it.
  const std::filesystem::file_status kind = std::filesystem::status(frames);
  EXPECT_EQ(
      kind.type(),
      GetParam().pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::character);
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         Keypoints2DCacheOtherKindTest,
                         ::testing::Values(OtherKindCase{"Pipe", true},
                                           OtherKindCase{"Device", false}),
                         testing::CaseLabel());

TEST(Keypoints2DCacheTest, AnUnopenableFramesFileFailsTheOpen) {
  TempDir dir;
  // A directory takes the place of the file, so the open fails and the constructor throws, in
  // contrast to a full disk, which is noticed only while writing.
  std::filesystem::create_directories(dir / "frames.jsonl");
  EXPECT_EQ(Thrown([&] {
              Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0);
            }),
            "cannot write " + (dir / "frames.jsonl").string() + ": Is a directory");
}

TEST(Keypoints2DCacheTest, AMissingCacheNamesItsFiles) {
  TempDir dir;
  // Both files are absent, and the metadata is the one named, so it is looked for first. The
  // second half restores it and removes only the frames file.
  EXPECT_EQ(Thrown([&] { Keypoints2DCacheReader reader(dir.path()); }),
            "cannot find config file: " + (dir / "metadata.json").string());
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  std::filesystem::remove(dir / "frames.jsonl");
  EXPECT_EQ(Thrown([&] { Keypoints2DCacheReader reader(dir.path()); }),
            "cannot read " + (dir / "frames.jsonl").string());
}

struct MetadataCase {
  std::string label;
  std::string key;
  json value;         // null: the key is removed
  std::string error;  // the whole message, "<metadata.json path>: " left out when it has one
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.label; }

class Keypoints2DMetadataTest : public ::testing::TestWithParam<MetadataCase> {};

// Starts from metadata the writer has just produced and changes one key, so that key alone can
// cause the refusal. The exception must come from the reader's constructor, before any frame is
// read.
TEST_P(Keypoints2DMetadataTest, IsRefused) {
  const MetadataCase& c = GetParam();
  TempDir dir;
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  json metadata = Metadata(dir);
  if (c.value.is_null()) {
    metadata.erase(c.key);
  } else {
    metadata[c.key] = c.value;
  }
  WriteFile(dir / "metadata.json", metadata.dump());
  std::string error = Thrown([&] { Keypoints2DCacheReader reader(dir.path()); });
  const std::string prefix = (dir / "metadata.json").string() + ": ";
  // The path differs from run to run, so it is cut off here together with the JSON library's own
  // prefix. A message without the path is compared whole.
  if (error.rfind(prefix, 0) == 0) error = testing::WithoutJsonPrefix(error.substr(prefix.size()));
  EXPECT_EQ(error, c.error);
}

// The format string has to match exactly, letter case included. The other rows remove a required
// key or give it the wrong JSON type, and expect the library's own wording for it.
const MetadataCase kMetadataCases[] = {
    {"OtherVersion",
     "format_version",
     "quorvel-kp2d/2",
     "unsupported 2D keypoint cache format: quorvel-kp2d/2"},
    {"OtherCase",
     "format_version",
     "QUORVEL-KP2D/1",
     "unsupported 2D keypoint cache format: QUORVEL-KP2D/1"},
    {"FormatNumber", "format_version", 1, "type must be string, but is number"},
    {"NoFormat", "format_version", nullptr, "key 'format_version' not found"},
    {"NoCameras", "cameras", nullptr, "key 'cameras' not found"},
    {"NoFps", "fps", nullptr, "key 'fps' not found"},
    {"NoFrameCount", "frame_count", nullptr, "key 'frame_count' not found"},
    {"FpsText", "fps", "thirty", "type must be number, but is string"},
    {"CamerasObject", "cameras", json::object(), "type must be array, but is object"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         Keypoints2DMetadataTest,
                         ::testing::ValuesIn(kMetadataCases),
                         testing::CaseLabel());

struct LineCase {
  std::string label;
  std::string line;
  std::string error;  // what follows "<path> line 1: " (JSON prefixes removed)
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class Keypoints2DLineTest : public ::testing::TestWithParam<LineCase> {};

// A bad line followed by a good one, so that it is not taken for a cut-off last line.
TEST_P(Keypoints2DLineTest, IsAnErrorNamingTheFileAndLine) {
  const LineCase& c = GetParam();
  TempDir dir;
  { Keypoints2DCacheWriter writer(dir.path(), TwoCameras(), 30.0f, json::object(), 0); }
  WriteFile(dir / "frames.jsonl", c.line + "\n{\"cams\":[],\"frame\":1,\"ts_ms\":0}\n");
  // Constructed outside Thrown on purpose: the bad line must not disturb opening the cache, only
  // the call to Next().
  Keypoints2DCacheReader reader(dir.path());
  const std::string error = Thrown([&] { reader.Next(); });
  const std::string prefix = (dir / "frames.jsonl").string() + " line 1: ";
  // Fatal, because the next check cuts off the prefix by its length and would make no sense on a
  // message that lacks it.
  ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_EQ(testing::WithoutJsonPrefix(error.substr(prefix.size())), c.error);
}

// Gives the JSON text of `count` keypoints, each an array of three numbers. The hand cases use it
// too, as only the number of points matters to them.
std::string Body(std::size_t count) {
  json body = json::array();
  for (std::size_t i = 0; i < count; ++i) body.push_back({1.0, 2.0, 0.9});
  return body.dump();
}

// A body needs 26 keypoints and each hand 21. In ShortKeypoint the single point also lacks its
// score, yet the count is what gets reported, so it is checked before the values are read. Hand20
// puts an empty object first: a camera may omit all its lists, and the message numbers cameras by
// position from 0, giving "camera 1".
const LineCase kLineCases[] = {
    {"NoCams", "{\"frame\":0,\"ts_ms\":0}", "key 'cams' not found"},
    {"NoFrame", "{\"cams\":[],\"ts_ms\":0}", "key 'frame' not found"},
    {"NoTime", "{\"cams\":[],\"frame\":0}", "key 'ts_ms' not found"},
    {"ShortBox",
     "{\"cams\":[{\"boxes\":[[1,2,3]]}],\"frame\":0,\"ts_ms\":0}",
     "array index 3 is out of range"},
    {"ShortKeypoint",
     "{\"cams\":[{\"body\":[[[1,2]]]}],\"frame\":0,\"ts_ms\":0}",
     "camera 0, person 0: body holds 1 keypoints, expected 26"},
    {"Body25",
     "{\"cams\":[{\"body\":[" + Body(25) + "]}],\"frame\":0,\"ts_ms\":0}",
     "camera 0, person 0: body holds 25 keypoints, expected 26"},
    {"Hand20",
     "{\"cams\":[{},{\"hand\":[{\"left\":" + Body(20) + ",\"right\":" + Body(21) +
         "}]}],\"frame\":0,\"ts_ms\":0}",
     "camera 1, person 0: left hand holds 20 keypoints, expected 21"},
    {"HandWithoutRight",
     "{\"cams\":[{\"hand\":[{\"left\":" + Body(21) + "}]}],\"frame\":0,\"ts_ms\":0}",
     "key 'right' not found"},
    {"ActorsNotArray",
     "{\"cams\":[{\"actors\":3}],\"frame\":0,\"ts_ms\":0}",
     "type must be array, but is number"},
    {"CamTimesNotArray",
     "{\"cam_ts_ms\":{},\"cams\":[],\"frame\":0,\"ts_ms\":0}",
     "type must be array, but is object"},
    {"TextCoordinate",
     "{\"cams\":[{\"boxes\":[[1,\"2\",3,4]]}],\"frame\":0,\"ts_ms\":0}",
     "type must be number, but is string"},
};

INSTANTIATE_TEST_SUITE_P(Lines,
                         Keypoints2DLineTest,
                         ::testing::ValuesIn(kLineCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
