#include "core/FileUtil.h"
#include "core/FolderIdentity.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"
#include "takes/Keypoints2DCacheReader.h"
#include "takes/TakeWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

std::vector<CameraData> TwoCameras() {
  std::vector<CameraData> cameras(2);
  cameras[0].id_path = "usb-0:1:1.0-video-index0";
  cameras[0].name = "Left";
  cameras[1].id_path = "usb-0:2:1.0-video-index0";
  cameras[1].name = "Right";
  return cameras;
}

TakeActorInfo Actor(const std::string& id, const std::string& name, bool posture_correction) {
  TakeActorInfo actor;
  actor.id = id;
  actor.name = name;
  actor.character = {"quorl", "Quorl", "Quorl"};
  actor.posture_correction = posture_correction;
  actor.hand_pose = {"tracking", "tracking", 0.2};
  return actor;
}

FrameSet Set(std::int64_t ts_ms) {
  FrameSet set;
  set.ts_ms = ts_ms;
  set.cam_ts_ms = {ts_ms, ts_ms + 2};
  return set;
}

// `people` persons (one unless said) in each camera with a body and both hands, their
// coordinates made from `seed`.
FrameContext Frame(float seed, int people = 1) {
  FrameContext frame;
  Keypoints2DFrame& kp = frame.keypoints2d;
  kp.actor_count = 1;
  for (int c = 0; c < 2; ++c) {
    kp.boxes.emplace_back();
    kp.body.emplace_back();
    kp.hands.emplace_back();
    kp.actors.emplace_back();
    for (int p = 0; p < people; ++p) {
      const float offset = seed + 100.0f * static_cast<float>(c) + 0.125f * static_cast<float>(p);
      kp.boxes.back().push_back({offset, offset + 1, offset + 50, offset + 120});
      std::vector<Keypoint2D> body(kBodyKeypointCount);
      for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = {offset + static_cast<float>(i), offset - static_cast<float>(i), 0.9f};
      }
      kp.body.back().push_back(body);
      HandKeypoints2D hands;
      hands.left.assign(kHandKeypointCount, {offset, offset + 3, 0.5f});
      hands.right.assign(kHandKeypointCount, {offset + 7, offset, 0.75f});
      kp.hands.back().push_back(hands);
      kp.actors.back().push_back(p == 0 ? 0 : -1);
    }
  }
  return frame;
}

json TakeJson(const fs::path& folder) {
  const std::string text = ReadFile(folder / "take.json");
  const json document = json::parse(text);
  // The bytes are those of a saved document: 2-space indent, sorted keys, one line feed.
  EXPECT_EQ(text, JsonDocumentText(document));
  return document;
}

// take.json without the parts that are not fixed text: the two times are checked for their
// form and the app config and cameras against their writers.
json Stable(json document, const AppConfig& expected_config) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})");
  EXPECT_TRUE(std::regex_match(document.at("started_at").get<std::string>(), kTime))
      << document["started_at"];
  if (document.contains("ended_at")) {
    EXPECT_TRUE(std::regex_match(document["ended_at"].get<std::string>(), kTime));
  }
  EXPECT_EQ(document.at("app_config"), AppConfigToJson(expected_config));
  EXPECT_EQ(document.at("cameras"), CameraConfigsToJson(TwoCameras()));
  for (const char* key : {"started_at", "ended_at", "app_config", "cameras"}) document.erase(key);
  return document;
}

// No live animation is named before its file is saved (AnimationSaved).
const char* const kOneActorStart = R"({
  "actor": {"id": "a0", "name": "Ann"},
  "animation": null,
  "calibration": null,
  "character": {"id": "quorl", "name": "Quorl", "rig": "Quorl"},
  "complete": false,
  "contents": {"animation": true, "images": true, "keypoints": true},
  "format_version": "quorvel-take/1",
  "frame_count": 0,
  "hand_pose_changes": [],
  "images": null,
  "keypoints2d": "keypoints2d",
  "name": "T001",
  "note": "",
  "rating": null,
  "source": {"type": "live"}
})";

class TakeWriterTest : public ::testing::Test {
 protected:
  AppConfig ExpectedConfig(const TakeActorInfo& actor0) const {
    AppConfig config = config_;
    config.pipeline_config.posture_correction = actor0.posture_correction;
    config.pipeline_config.hand_pose = actor0.hand_pose;
    return config;
  }

  std::unique_ptr<TakeWriter> Open(std::vector<TakeActorInfo> actors,
                                   TakeContents contents = {true, true, true}) {
    return std::make_unique<TakeWriter>(dir_ / "takes",
                                        "T001",
                                        contents,
                                        config_,
                                        TwoCameras(),
                                        std::move(actors),
                                        json{{"type", "live"}});
  }

  fs::path Take() const { return dir_ / "takes" / "T001"; }

  TempDir dir_;
  AppConfig config_;
};

TEST_F(TakeWriterTest, OneActorTakeJsonAtEachEvent) {
  const TakeActorInfo ann = Actor("a0", "Ann", false);
  const AppConfig config = ExpectedConfig(ann);
  auto writer = Open({ann});
  json expected = json::parse(kOneActorStart);
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  writer->MarkFirstFrame();
  expected["images"] = {{"path", "images"}, {"first_frame", 0}};
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  // Seen before the first frame: the change applies from frame 0.
  writer->RecordHandPose(0, {"fist", "tracking", 0.2});
  expected["hand_pose_changes"] = json::parse(
      R"([{"frame": 0, "hand_pose": {"left": "fist", "right": "tracking", "transition_s": 0.2}}])");
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  for (const std::int64_t t : {1000, 1033, 1066})
    writer->WriteKeypoints2D(Set(t), Frame(1), "calibration");
  // Frames alone never rewrite take.json.
  EXPECT_EQ(TakeJson(Take())["frame_count"], 0);
  EXPECT_DOUBLE_EQ(writer->ElapsedSeconds(), 0.066);

  // A transition time alone is a change; the same setting again is not.
  writer->RecordHandPose(0, {"fist", "tracking", 0.5});
  writer->RecordHandPose(0, {"fist", "tracking", 0.5});
  expected["hand_pose_changes"].push_back(json::parse(
      R"({"frame": 3, "hand_pose": {"left": "fist", "right": "tracking", "transition_s": 0.5}})"));
  expected["frame_count"] = 3;
  expected["duration_s"] = 0.066;
  expected["measured_fps"] = 2000.0 / 66.0;
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  RetargetingData retargeting;
  retargeting.uniform_scale = 1.25;
  writer->CompleteActor(0, retargeting);
  expected["calibration"] = "calibration.json";
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);
  const json record = json::parse(ReadFile(Take() / "calibration.json"));
  EXPECT_EQ(record,
            (json{{"complete_frame", 2}, {"retargeting", RetargetingDataToJson(retargeting)}}));
  EXPECT_TRUE(writer->IsActorComplete(0));
  EXPECT_FALSE(writer->IsActorComplete(1));

  writer.reset();
  const json closed = TakeJson(Take());
  EXPECT_TRUE(closed.contains("ended_at"));
  expected["complete"] = true;
  EXPECT_EQ(Stable(closed, config), expected);
}

TEST_F(TakeWriterTest, TwoActorTakeWithTheSecondCalibratingFirst) {
  const TakeActorInfo ann = Actor("a0", "Ann", true);
  TakeActorInfo bob = Actor("a1", "", false);
  bob.character = {"default", "Quor", ""};
  bob.color = std::array<double, 3>{0.25, 0.5, 1.0};
  bob.hand_pose = {"open", "fist", 0.3};
  const AppConfig config = ExpectedConfig(ann);
  auto writer = Open({ann, bob}, {true, false, false});

  json expected = json::parse(kOneActorStart);
  expected["animation"] = nullptr;
  expected["contents"] = {{"animation", false}, {"images", false}, {"keypoints", true}};
  expected["actors"] = json::parse(R"([
    {"animation": null, "calibration": null,
     "character": {"id": "quorl", "name": "Quorl", "rig": "Quorl"}, "color": null,
     "hand_pose": {"left": "tracking", "right": "tracking", "transition_s": 0.2},
     "hand_pose_changes": [], "id": "a0", "name": "Ann", "posture_correction": true},
    {"animation": null, "calibration": null,
     "character": {"id": "default", "name": "Quor", "rig": ""}, "color": [0.25, 0.5, 1.0],
     "hand_pose": {"left": "open", "right": "fist", "transition_s": 0.3},
     "hand_pose_changes": [], "id": "a1", "name": "", "posture_correction": false}])");
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  writer->WriteKeypoints2D(Set(500), Frame(2), "calibration");
  writer->RecordHandPose(1, {"open", "fist", 0.3});  // unchanged
  writer->RecordHandPose(1, {"tracking", "fist", 0.3});
  writer->RecordHandPose(7, {"fist", "fist", 0.3});  // no such actor
  expected["frame_count"] = 1;
  expected["duration_s"] = 0.0;
  expected["actors"][1]["hand_pose_changes"] = json::parse(
      R"([{"frame": 1, "hand_pose": {"left": "tracking", "right": "fist", "transition_s": 0.3}}])");
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);

  writer->CompleteActor(1, RetargetingData());
  expected["actors"][1]["calibration"] = "calibration_2.json";
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);
  EXPECT_EQ(json::parse(ReadFile(Take() / "calibration_2.json"))["complete_frame"], 0);
  EXPECT_FALSE(fs::exists(Take() / "calibration.json"));

  writer->CompleteActor(0, RetargetingData());
  expected["calibration"] = "calibration.json";
  expected["actors"][0]["calibration"] = "calibration.json";
  writer.reset();
  expected["complete"] = true;
  EXPECT_EQ(Stable(TakeJson(Take()), config), expected);
}

// The live animation files the record names at the close: only those said to be saved, for
// the top-level "animation" (actor 0) and each actor's. An index out of range names nothing.
struct AnimationCase {
  std::string label;
  int actors;
  std::vector<std::size_t> saved;
  json names;  // at the close: [top-level "animation", "actors"[0]["animation"], ...]
};

void PrintTo(const AnimationCase& c, std::ostream* os) { *os << c.label; }

class TakeAnimationTest : public TakeWriterTest,
                          public ::testing::WithParamInterface<AnimationCase> {};

TEST_P(TakeAnimationTest, NamesOnlyTheSavedFiles) {
  const AnimationCase& c = GetParam();
  std::vector<TakeActorInfo> actors;
  for (int i = 0; i < c.actors; ++i) actors.push_back(Actor("a" + std::to_string(i), "", true));
  auto writer = Open(std::move(actors), {true, false, true});
  writer->WriteKeypoints2D(Set(1000), Frame(1), "capturing");
  // A rewrite while recording names none: no file is saved before the take stops.
  writer->RecordHandPose(0, {"fist", "fist", 0.2});
  const json recording = TakeJson(Take());
  EXPECT_TRUE(recording["animation"].is_null()) << recording.dump();
  for (const json& actor : recording.value("actors", json::array())) {
    EXPECT_TRUE(actor["animation"].is_null()) << recording.dump();
  }
  for (const std::size_t i : c.saved) writer->AnimationSaved(i);
  writer.reset();
  const json record = TakeJson(Take());
  json names = json::array({record["animation"]});
  for (const json& actor : record.value("actors", json::array())) {
    names.push_back(actor["animation"]);
  }
  EXPECT_EQ(names, c.names);
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(record["contents"]["animation"], true) << "what the recording asked for";
}

const AnimationCase kAnimationCases[] = {
    {"Saved", 1, {0}, json::parse(R"(["live_capture.fbx"])")},
    {"NotSaved", 1, {}, json::parse(R"([null])")},
    {"OutOfRange", 1, {3}, json::parse(R"([null])")},
    {"BothActorsSaved",
     2,
     {0, 1},
     json::parse(R"(["live_capture.fbx", "live_capture.fbx", "live_capture_2.fbx"])")},
    {"OnlyTheSecondActorSaved", 2, {1}, json::parse(R"([null, null, "live_capture_2.fbx"])")},
};

INSTANTIATE_TEST_SUITE_P(LiveFiles,
                         TakeAnimationTest,
                         ::testing::ValuesIn(kAnimationCases),
                         testing::CaseLabel());

struct TimingCase {
  std::string label;
  std::vector<std::int64_t> times_ms;
  double duration_s;
  std::optional<double> measured_fps;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.label; }

class TakeTimingTest : public TakeWriterTest, public ::testing::WithParamInterface<TimingCase> {};

std::vector<std::int64_t> Spread(int count, std::int64_t span_ms) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(2000 + span_ms * i / (count - 1));
  return times;
}

TEST_P(TakeTimingTest, ClosedTakeCarriesDurationAndRate) {
  {
    auto writer = Open({Actor("a0", "Ann", true)}, {false, false, true});
    for (const std::int64_t t : GetParam().times_ms)
      writer->WriteKeypoints2D(Set(t), Frame(0), "capturing");
  }
  const json take = TakeJson(Take());
  EXPECT_EQ(take["frame_count"], GetParam().times_ms.size());
  EXPECT_EQ(take["duration_s"].get<double>(), GetParam().duration_s);
  if (GetParam().measured_fps) {
    EXPECT_EQ(take["measured_fps"].get<double>(), *GetParam().measured_fps);
  } else {
    EXPECT_FALSE(take.contains("measured_fps"));
  }
  // Without keypoints the counts are still kept, and no cache folder is made.
  EXPECT_EQ(take["keypoints2d"], nullptr);
  EXPECT_FALSE(fs::exists(Take() / "keypoints2d"));
}

const TimingCase kTimingCases[] = {
    {"ThreeFrames", {1000, 1033, 1066}, 0.066, 2000.0 / 66.0},
    {"ThirtyOneFramesOverASecond", Spread(31, 1000), 1.0, 30.0},
    {"OneFrame", {1000}, 0.0, std::nullopt},
    {"EqualTimes", {1000, 1000}, 0.0, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Frames,
                         TakeTimingTest,
                         ::testing::ValuesIn(kTimingCases),
                         testing::CaseLabel());

TEST_F(TakeWriterTest, NoFramesMeansNoDuration) {
  {
    auto writer = Open({Actor("a0", "Ann", true)});
    EXPECT_EQ(writer->ElapsedSeconds(), 0.0);
  }
  const json take = TakeJson(Take());
  EXPECT_FALSE(take.contains("duration_s"));
  EXPECT_EQ(take["frame_count"], 0);
}

TEST_F(TakeWriterTest, KeypointsReadBackWithStateAndCameraTimes) {
  {
    auto writer = Open({Actor("a0", "Ann", true)});
    writer->WriteKeypoints2D(Set(1000), Frame(1), "preparation");
    writer->WriteKeypoints2D(Set(1033), Frame(2), "capturing");
  }
  Keypoints2DCacheReader reader(Take() / "keypoints2d");
  EXPECT_EQ(reader.Metadata()["source"], (json{{"take", "T001"}}));
  EXPECT_EQ(reader.StoredFrameCount(), 2u);
  EXPECT_EQ(reader.Actors(), 1u);
  const std::vector<std::string> states = {"preparation", "capturing"};
  for (std::uint64_t f = 0; f < 2; ++f) {
    const std::optional<Keypoints2DCacheFrame> frame = reader.Next();
    ASSERT_TRUE(frame);
    const std::int64_t t = f == 0 ? 1000 : 1033;
    EXPECT_EQ(frame->frame, f);
    EXPECT_EQ(frame->ts_ms, t);
    EXPECT_EQ(frame->cam_ts_ms, (std::vector<std::int64_t>{t, t + 2}));
    const Keypoints2DFrame expected = Frame(static_cast<float>(f + 1)).keypoints2d;
    ASSERT_EQ(frame->keypoints.body.size(), 2u);
    EXPECT_EQ(frame->keypoints.body[1][0][5].x, expected.body[1][0][5].x);
    EXPECT_EQ(frame->keypoints.hands[0][0].right[20].score, expected.hands[0][0].right[20].score);
    EXPECT_EQ(frame->keypoints.boxes[1][0].y2, expected.boxes[1][0].y2);
    EXPECT_EQ(frame->keypoints.actors, expected.actors);
  }
  EXPECT_FALSE(reader.Next());
  std::ifstream lines(Take() / "keypoints2d" / "frames.jsonl");
  std::string line;
  for (const std::string& state : states) {
    std::getline(lines, line);
    EXPECT_EQ(json::parse(line)["state"], state);
  }
}

// The system refuses a write of the take: a rewrite of take.json while it records, or one of the
// writes of closing (the last take.json, the cache's metadata.json). The warning names the file
// and the system's reason, the file keeps its bytes, and a write of closing is the writer's
// close error, which the capture shows.
enum class FaultyWrite { kRewrite, kLastTakeJson, kCacheMetadata };

struct TakeFaultCase {
  std::string label;
  FaultyWrite write;
  testing::WriteFaultCase fault;
};

void PrintTo(const TakeFaultCase& c, std::ostream* os) { *os << c.label; }

std::vector<TakeFaultCase> TakeFaultCases() {
  std::vector<TakeFaultCase> cases;
  for (const testing::WriteFaultCase& fault : testing::WriteFaultCases()) {
    cases.push_back({"Rewrite" + fault.label, FaultyWrite::kRewrite, fault});
    cases.push_back({"LastTakeJson" + fault.label, FaultyWrite::kLastTakeJson, fault});
    cases.push_back({"CacheMetadata" + fault.label, FaultyWrite::kCacheMetadata, fault});
  }
  return cases;
}

class TakeWriterFaultTest : public TakeWriterTest,
                            public ::testing::WithParamInterface<TakeFaultCase> {};

TEST_P(TakeWriterFaultTest, AFailedWriteNamesTheReasonAndKeepsTheFile) {
  const TakeFaultCase& c = GetParam();
  testing::LogCapture log;
  // The last take.json is refused in a take without a cache, so that it is the first write of
  // closing that fails under every fault.
  auto writer =
      Open({Actor("a0", "Ann", true)}, {c.write != FaultyWrite::kLastTakeJson, false, true});
  const fs::path file = c.write == FaultyWrite::kCacheMetadata
                            ? Take() / "keypoints2d" / "metadata.json"
                            : Take() / "take.json";
  const std::string before = ReadFile(file);
  testing::WithWriteFault(c.fault, fs::path(file.string() + ".tmp"), [&] {
    if (c.write == FaultyWrite::kRewrite) {
      writer->RecordHandPose(0, {"fist", "fist", 0.2});
    } else {
      writer->Close();
    }
  });
  EXPECT_EQ(ReadFile(file), before);
  const std::string error = "cannot write " + file.string() + ": " + c.fault.reason;
  EXPECT_EQ(log.Count("warning|[TakeWriter] " + error), 1) << log.Text();
  EXPECT_EQ(writer->CloseError(), c.write == FaultyWrite::kRewrite ? "" : error);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         TakeWriterFaultTest,
                         ::testing::ValuesIn(TakeFaultCases()),
                         testing::CaseLabel());

// The "ts_ms" of each complete line of a 2D keypoint file, from its start: a line ended by a
// line feed that parses whole.
std::vector<std::int64_t> CompleteLineTimes(const fs::path& file) {
  const std::string text = ReadFile(file);
  std::vector<std::int64_t> times;
  for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object()) break;
    times.push_back(line.at("ts_ms").get<std::int64_t>());
  }
  return times;
}

// The file holds its complete lines and nothing after them: the cut-off line is gone.
void ExpectOnlyCompleteLines(const fs::path& file, std::size_t complete) {
  const std::string text = ReadFile(file);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), complete);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a cut-off line is left at the end";
}

// Lines of the 2D keypoint file lost to a file-size limit: at the close (the line feed after
// the last line is still buffered and goes past the limit), or while recording (a line is cut
// at the limit, and the take goes on feeding frames that are not kept).
enum class LostAt { kClose, kRecording };

struct LostLinesCase {
  std::string label;
  LostAt when;
};

void PrintTo(const LostLinesCase& c, std::ostream* os) { *os << c.label; }

class TakeLostLinesTest : public TakeWriterTest,
                          public ::testing::WithParamInterface<LostLinesCase> {};

// The file's complete lines are the take's frames: take.json and the cache's metadata.json count
// them, and the take's span and rate end at the last of them, not at the last frame fed.
TEST_P(TakeLostLinesTest, TheTakeCountsTheCompleteLinesInTheFile) {
  const LostLinesCase& c = GetParam();
  testing::LogCapture log;
  auto writer = Open({Actor("a0", "Ann", true)}, {true, false, false});
  const fs::path lines = writer->KeypointsFile();
  int fed = 0;
  const auto feed = [&] {
    writer->WriteKeypoints2D(Set(1000 + 33 * fed), Frame(static_cast<float>(fed)), "capturing");
    ++fed;
  };
  constexpr int kBeforeTheLimit = 20;
  while (fed < kBeforeTheLimit) feed();
  const std::uintmax_t size = fs::file_size(lines);
  // The other files of closing stay well below the limit.
  ASSERT_GT(size, 4 * fs::file_size(Take() / "take.json"));
  {
    if (c.when == LostAt::kClose) {
      const testing::FileSizeLimit limit(size);
      writer->Close();
    } else {
      const testing::FileSizeLimit limit(size + size / kBeforeTheLimit / 2);
      while (!writer->KeypointsFailed() && fed < 2 * kBeforeTheLimit) feed();
      ASSERT_TRUE(writer->KeypointsFailed());
      for (int more = 0; more < 5; ++more) feed();
      writer->Close();
    }
  }
  const std::string failure = "cannot write " + lines.string() + ": File too large";
  EXPECT_EQ(writer->KeypointsFailure(), failure);
  // A failure before the close is not one of the close.
  EXPECT_EQ(writer->CloseError(), c.when == LostAt::kClose ? failure : "");

  const std::vector<std::int64_t> times = CompleteLineTimes(lines);
  ASSERT_GE(times.size(), 2u) << "lines reached the file before the limit";
  ASSERT_LT(times.size(), static_cast<std::size_t>(fed)) << "the limit cost lines";
  ExpectOnlyCompleteLines(lines, times.size());
  const json record = TakeJson(Take());
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(record["frame_count"], times.size());
  const double span_ms = static_cast<double>(times.back() - times.front());
  EXPECT_EQ(record["duration_s"], span_ms / 1000.0);
  EXPECT_EQ(record["measured_fps"], static_cast<double>(times.size() - 1) * 1000.0 / span_ms);
  const json metadata = json::parse(ReadFile(Take() / "keypoints2d" / "metadata.json"));
  EXPECT_EQ(metadata["frame_count"], times.size());
  const std::string count = std::to_string(times.size());
  EXPECT_EQ(log.Count("error|[Keypoints2DCacheWriter] " + failure + "; the cache keeps its first " +
                      count + " frames"),
            1)
      << log.Text();
  EXPECT_EQ(
      log.Count("info|[TakeWriter] closed take \"" + Take().string() + "\" (" + count + " frames)"),
      1)
      << log.Text();
}

const LostLinesCase kLostLinesCases[] = {
    {"AtTheClose", LostAt::kClose},
    {"WhileRecording", LostAt::kRecording},
};

INSTANTIATE_TEST_SUITE_P(FileSizeLimit,
                         TakeLostLinesTest,
                         ::testing::ValuesIn(kLostLinesCases),
                         testing::CaseLabel());

// A take recorded until its disk is full, on a small file system of its own: the write of a
// keypoint line stops partway with "No space left on device". The file is cut back to its
// complete lines, which gives back the room of the cut-off line to the take's last records
// (metadata.json and take.json, each written beside the old one, then put in its place).
enum class RoomAfterTheCut {
  kEnough,  // the cut-off line took more room than the last records need
  kNone,    // the room the cut gave back is taken again before the take closes
};

struct FullDiskCase {
  std::string label;
  RoomAfterTheCut room;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

class TakeFullDiskTest : public TakeWriterTest,
                         public ::testing::WithParamInterface<FullDiskCase> {};

// Where the room suffices, the take closes complete with the frames of the complete lines;
// where it does not, the take is left unfinished and says why, and every file keeps what it
// held: the complete lines, the last take.json and metadata.json written whole.
TEST_P(TakeFullDiskTest, TheCompleteLinesAreTheTakeAndTheCutGivesTheRoomToCloseIt) {
  const FullDiskCase& c = GetParam();
  testing::SmallFileSystem disk(dir_ / "takes", 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  testing::LogCapture log;
  auto writer = Open({Actor("a0", "Ann", true)}, {true, false, false});
  const fs::path lines = writer->KeypointsFile();
  const fs::path take_json = Take() / "take.json";
  const fs::path metadata = Take() / "keypoints2d" / "metadata.json";
  // Many people in view make lines far longer than the take's other files.
  constexpr int kPeople = 8;
  int fed = 0;
  const auto feed = [&] {
    writer->WriteKeypoints2D(
        Set(1000 + 33 * fed), Frame(static_cast<float>(fed), kPeople), "capturing");
    ++fed;
  };
  for (int i = 0; i < 3; ++i) feed();
  const std::string take_json_before = ReadFile(take_json);
  const std::string metadata_before = ReadFile(metadata);

  // The room the last records need, a page more for the line feed that ends the last line,
  // and a page to spare: all of it is left free, and less than a line.
  const std::uintmax_t page = disk.PageBytes();
  const auto pages = [&](std::uintmax_t bytes) { return (bytes + page - 1) / page; };
  const std::uintmax_t last_records =
      std::max(pages(take_json_before.size() + 512), pages(metadata_before.size() + 64));
  const std::uintmax_t room = (last_records + 2) * page;
  ASSERT_GT(fs::file_size(lines) / 3, room + page) << "a line is longer than the room left";
  disk.Fill(room);
  ASSERT_EQ(disk.FreeBytes(), room);
  while (!writer->KeypointsFailed() && fed < 10) feed();
  ASSERT_TRUE(writer->KeypointsFailed()) << "the disk is full";
  const std::size_t complete = static_cast<std::size_t>(fed - 1);
  if (c.room == RoomAfterTheCut::kNone) disk.Fill();
  writer->Close();

  const std::string full = ": No space left on device";
  EXPECT_EQ(writer->KeypointsFailure(), "cannot write " + lines.string() + full);
  EXPECT_EQ(log.Count("error|[Keypoints2DCacheWriter] cannot write " + lines.string() + full +
                      "; the cache keeps its first " + std::to_string(complete) + " frames"),
            1)
      << log.Text();
  // Nothing written before the disk filled is lost, whether the take could close or not.
  EXPECT_EQ(CompleteLineTimes(lines).size(), complete);
  ExpectOnlyCompleteLines(lines, complete);
  if (c.room == RoomAfterTheCut::kEnough) {
    EXPECT_EQ(writer->UnfinishedReason(), "");
    EXPECT_EQ(writer->CloseError(), "");
    const json record = TakeJson(Take());
    EXPECT_EQ(record["complete"], true);
    EXPECT_EQ(record["frame_count"], complete);
    EXPECT_EQ(record["duration_s"], static_cast<double>(33 * (complete - 1)) / 1000.0);
    EXPECT_EQ(json::parse(ReadFile(metadata))["frame_count"], complete);
    Keypoints2DCacheReader reader(Take() / "keypoints2d");
    std::size_t read = 0;
    while (reader.Next()) ++read;
    EXPECT_EQ(read, complete);
  } else {
    EXPECT_EQ(writer->UnfinishedReason(), "cannot write " + take_json.string() + full);
    EXPECT_EQ(writer->CloseError(), "cannot write " + metadata.string() + full);
    EXPECT_EQ(ReadFile(take_json), take_json_before);
    EXPECT_EQ(ReadFile(metadata), metadata_before);
  }
}

const FullDiskCase kFullDiskCases[] = {
    {"TheCutGivesEnoughRoom", RoomAfterTheCut::kEnough},
    {"NoRoomAfterTheCut", RoomAfterTheCut::kNone},
};

INSTANTIATE_TEST_SUITE_P(FullDisk,
                         TakeFullDiskTest,
                         ::testing::ValuesIn(kFullDiskCases),
                         testing::CaseLabel());

// A take closed without a failure has no close error, and Close twice writes once.
TEST_F(TakeWriterTest, AClosedTakeHasNoCloseErrorAndClosesOnce) {
  auto writer = Open({Actor("a0", "Ann", true)}, {true, false, false});
  writer->WriteKeypoints2D(Set(1000), Frame(1), "capturing");
  writer->Close();
  EXPECT_EQ(writer->CloseError(), "");
  const json record = TakeJson(Take());
  EXPECT_EQ(record["complete"], true);
  EXPECT_EQ(record["frame_count"], 1);
  fs::remove(Take() / "take.json");
  writer.reset();
  EXPECT_FALSE(fs::exists(Take() / "take.json")) << "the destructor does not close again";
}

// The 2D keypoint lines outgrow a file-size limit mid-take: the take names the file and the
// system's reason, which the capture shows.
TEST_F(TakeWriterTest, AKeypointFileOverTheSizeLimitNamesTheReason) {
  auto writer = Open({Actor("a0", "Ann", true)});
  EXPECT_EQ(writer->KeypointsFailure(), "");
  {
    const testing::FileSizeLimit limit(0);
    for (int f = 0; f < 100 && !writer->KeypointsFailed(); ++f) {
      writer->WriteKeypoints2D(Set(33 * f), Frame(static_cast<float>(f)), "capturing");
    }
  }
  EXPECT_EQ(writer->KeypointsFailure(),
            "cannot write " + writer->KeypointsFile().string() + ": File too large");
}

struct OpenFailureCase {
  std::string label;
  std::function<void(const fs::path& root)> prepare;
  std::function<fs::path(const fs::path& root)> takes_folder;
  bool no_actors;
  std::string error;  // with <root> for the test's folder
  std::string take_name = "T001";
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

class TakeOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(TakeOpenFailureTest, ThrowsAndWritesNoTakeRecord) {
  TempDir dir;
  const OpenFailureCase& c = GetParam();
  c.prepare(dir.path());
  std::vector<TakeActorInfo> actors;
  if (!c.no_actors) actors.push_back(Actor("a0", "Ann", true));
  const fs::path takes = c.takes_folder(dir.path());
  const std::string error = Thrown([&] {
    TakeWriter writer(
        takes, c.take_name, {}, AppConfig(), TwoCameras(), actors, json{{"type", "live"}});
  });
  std::string expected = c.error;
  expected = std::regex_replace(expected, std::regex("<root>"), dir.path().string());
  EXPECT_EQ(error, expected);
  EXPECT_FALSE(fs::exists(takes / "T001" / "take.json"));
  // A name that is not a plain file name wrote nothing anywhere, inside the takes folder or not.
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
  EXPECT_FALSE(fs::exists(takes / "sub" / "T001"));
}

const OpenFailureCase kOpenFailures[] = {
    {"NoActors",
     [](const fs::path&) {},
     [](const fs::path& root) { return root / "takes"; },
     true,
     "a take needs an actor"},
    {"ExistingTakeFolder",
     [](const fs::path& root) { fs::create_directories(root / "takes" / "T001"); },
     [](const fs::path& root) { return root / "takes"; },
     false,
     "take directory already exists: <root>/takes/T001"},
    {"PlainFileOfThatName",
     [](const fs::path& root) { WriteFile(root / "takes" / "T001", "x"); },
     [](const fs::path& root) { return root / "takes"; },
     false,
     "filesystem error: cannot create directory: File exists [<root>/takes/T001]"},
    {"ProjectFolderIsAFile",
     [](const fs::path& root) { WriteFile(root / "file", "x"); },
     [](const fs::path& root) { return root / "file" / "takes"; },
     false,
     "the project folder <root>/file is gone"},
    {"NameLeavingTheTakesFolder",
     [](const fs::path&) {},
     [](const fs::path& root) { return root / "takes"; },
     false,
     "take name is not a plain file name: ../escaped",
     "../escaped"},
    {"NameWithAFolder",
     [](const fs::path& root) { fs::create_directories(root / "takes" / "sub"); },
     [](const fs::path& root) { return root / "takes"; },
     false,
     "take name is not a plain file name: sub/T001",
     "sub/T001"},
};

INSTANTIATE_TEST_SUITE_P(Open,
                         TakeOpenFailureTest,
                         ::testing::ValuesIn(kOpenFailures),
                         testing::CaseLabel());

// A start on a full disk: the take's record cannot be written, the start fails with the
// system's reason, and what the start made goes: the take's folder, and the takes folder when
// the start made it, so that no take without its take.json is listed. The folder that was there
// before stays, empty as it is.
struct FullDiskStartCase {
  std::string label;
  // Folders on the way to the takes folder, below the small file system's folder.
  std::vector<std::string> below;
  // How many of them, from the first, are there before the start.
  std::size_t there;
};

void PrintTo(const FullDiskStartCase& c, std::ostream* os) { *os << c.label; }

class TakeFullDiskStartTest : public ::testing::TestWithParam<FullDiskStartCase> {};

TEST_P(TakeFullDiskStartTest, LeavesNothingItMade) {
  const FullDiskStartCase& c = GetParam();
  TempDir dir;
  testing::SmallFileSystem disk(dir / "disk", 1024 * 1024);
  QUORVEL_NEED(disk.Mounted(), "needs a file system of its own (mount, as root): " << disk.Why());
  std::vector<fs::path> folders{dir / "disk"};
  for (const std::string& name : c.below) folders.push_back(folders.back() / name);
  const fs::path takes = folders.back();
  fs::create_directories(folders[c.there]);
  disk.Fill();
  const std::string error = Thrown([&] {
    TakeWriter writer(takes,
                      "T001",
                      {true, false, false},
                      AppConfig(),
                      TwoCameras(),
                      {Actor("a0", "Ann", true)},
                      json{{"type", "live"}});
  });
  EXPECT_EQ(error.rfind("cannot write " + (takes / "T001").string() + "/", 0), 0u) << error;
  EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(takes / "T001"));
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(fs::exists(folders[i]), i <= c.there) << folders[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks,
    TakeFullDiskStartTest,
    ::testing::Values(FullDiskStartCase{"TakesFolderThere", {"takes"}, 1},
                      FullDiskStartCase{"TakesFolderMadeByTheStart", {"takes"}, 0},
                      FullDiskStartCase{"ProjectFolderThere", {"project", "takes"}, 1}),
    testing::CaseLabel());

// A take begins only in the project folder that was opened: one deleted since (with folders
// above it, or alone), renamed, or replaced by another folder at its path refuses the start,
// naming the folder, and nothing is made: neither the project folder again nor anything in the
// folder in its place.
enum class ProjectChange { kNone, kDeleted, kDeletedWithItsParent, kRenamed, kReplaced };

struct ProjectFolderCase {
  std::string label;
  ProjectChange change = ProjectChange::kNone;
  std::string error;  // with <project> for the project folder; empty: the take begins
};

void PrintTo(const ProjectFolderCase& c, std::ostream* os) { *os << c.label; }

class TakeProjectFolderTest : public ::testing::TestWithParam<ProjectFolderCase> {};

TEST_P(TakeProjectFolderTest, BeginsOnlyInTheFolderThatWasOpened) {
  const ProjectFolderCase& c = GetParam();
  TempDir dir;
  const fs::path project = dir / "studio" / "project";
  fs::create_directories(project / "takes");
  const std::optional<FolderIdentity> opened = IdentityOf(project);
  ASSERT_TRUE(opened);
  switch (c.change) {
    case ProjectChange::kNone:
      break;
    case ProjectChange::kDeleted:
      fs::remove_all(project);
      break;
    case ProjectChange::kDeletedWithItsParent:
      fs::remove_all(dir / "studio");
      break;
    case ProjectChange::kRenamed:
      fs::rename(project, dir / "studio" / "renamed");
      break;
    case ProjectChange::kReplaced:
      // Made again at once: the file system may well give it the inode of the one deleted.
      fs::remove_all(project);
      fs::create_directory(project);
      break;
  }
  const std::string error = Thrown([&] {
    TakeWriter writer(project / "takes",
                      "T001",
                      {true, false, false},
                      AppConfig(),
                      TwoCameras(),
                      {Actor("a0", "Ann", true)},
                      json{{"type", "live"}},
                      opened);
  });
  EXPECT_EQ(error,
            c.error.empty()
                ? "<no exception>"
                : std::regex_replace(c.error, std::regex("<project>"), project.string()));
  switch (c.change) {
    case ProjectChange::kNone:
      EXPECT_TRUE(fs::is_regular_file(project / "takes" / "T001" / "take.json"));
      break;
    case ProjectChange::kDeleted:
    case ProjectChange::kRenamed:
      EXPECT_FALSE(fs::exists(project)) << "the take made its project folder again";
      break;
    case ProjectChange::kDeletedWithItsParent:
      EXPECT_FALSE(fs::exists(dir / "studio")) << "the take made the folders above it again";
      break;
    case ProjectChange::kReplaced:
      EXPECT_TRUE(fs::is_empty(project)) << "the take began in the folder in its place";
      break;
  }
}

const ProjectFolderCase kProjectFolderCases[] = {
    {.label = "TheSameFolder"},
    {.label = "Deleted",
     .change = ProjectChange::kDeleted,
     .error = "the project folder <project> is gone"},
    {.label = "DeletedWithItsParent",
     .change = ProjectChange::kDeletedWithItsParent,
     .error = "the project folder <project> is gone"},
    {.label = "Renamed",
     .change = ProjectChange::kRenamed,
     .error = "the project folder <project> is gone"},
    {.label = "ReplacedByAnother",
     .change = ProjectChange::kReplaced,
     .error = "the project folder <project> is not the one that was opened: another folder "
              "stands there"},
};

INSTANTIATE_TEST_SUITE_P(Starts,
                         TakeProjectFolderTest,
                         ::testing::ValuesIn(kProjectFolderCases),
                         testing::CaseLabel());

TEST_F(TakeWriterTest, NoActorsCreatesNothing) {
  EXPECT_THROW(Open({}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir_ / "takes"));
}

TEST_F(TakeWriterTest, AFailedRewriteKeepsThePreviousFileAndTheRecording) {
  testing::LogCapture log;
  auto writer = Open({Actor("a0", "Ann", true)});
  const std::string before = ReadFile(Take() / "take.json");
  // A folder where the temporary file goes makes the write fail.
  testing::RefusedWrites refused(Take() / "take.json");
  EXPECT_EQ(writer->WriteError(), "");
  writer->RecordHandPose(0, {"fist", "fist", 0.2});
  EXPECT_EQ(ReadFile(Take() / "take.json"), before);
  EXPECT_EQ(log.Count("warning|[TakeWriter] cannot write " + (Take() / "take.json").string() +
                      ": Is a directory"),
            1);
  const std::string error = writer->WriteError();
  EXPECT_EQ(error, "cannot write " + (Take() / "take.json").string() + ": Is a directory");

  refused.Lift();
  writer->WriteKeypoints2D(Set(10), Frame(0), "capturing");
  writer->RecordHandPose(0, {"open", "fist", 0.2});
  const json take = TakeJson(Take());
  EXPECT_EQ(take["hand_pose_changes"].size(), 2u);
  EXPECT_EQ(take["frame_count"], 1);
  EXPECT_EQ(writer->WriteError(), error) << "the first failure is kept";
}

// A file-size limit too small for the first take record: the take does not start, and its
// folder goes with what the start made in it, so that no folder without a take.json is listed.
TEST_F(TakeWriterTest, ATakeRecordThatCannotBeWrittenAtTheStartThrows) {
  fs::create_directories(dir_ / "takes");
  std::string error;
  {
    const testing::FileSizeLimit limit(16);
    error = Thrown([&] { Open({Actor("a0", "Ann", true)}); });
  }
  EXPECT_EQ(error.rfind("cannot write " + (Take() / "take.json").string(), 0), 0u) << error;
  EXPECT_FALSE(fs::exists(Take()));
  EXPECT_TRUE(fs::is_directory(dir_ / "takes"));
}

TEST_F(TakeWriterTest, AFailedCalibrationRecordIsNotNamedButTheActorIsComplete) {
  testing::LogCapture log;
  auto writer = Open({Actor("a0", "Ann", true)});
  testing::RefusedWrites refused(Take() / "calibration.json");
  writer->CompleteActor(0, RetargetingData());
  EXPECT_TRUE(writer->IsActorComplete(0));
  EXPECT_EQ(log.Count("warning|[TakeWriter] cannot write " +
                      (Take() / "calibration.json").string() + ": Is a directory"),
            1);
  EXPECT_EQ(writer->WriteError(),
            "cannot write " + (Take() / "calibration.json").string() + ": Is a directory");
  EXPECT_EQ(TakeJson(Take())["calibration"], nullptr);
  // Completing again does nothing: no second attempt, no second warning.
  refused.Lift();
  writer->CompleteActor(0, RetargetingData());
  EXPECT_FALSE(fs::exists(Take() / "calibration.json"));
  EXPECT_EQ(log.Lines().size(), 2u);  // the opening line and the one warning
}

TEST_F(TakeWriterTest, RenameRatingAndNoteMadeWhileRecordingSurvive) {
  auto writer = Open({Actor("a0", "Ann", true)});
  json edited = TakeJson(Take());
  edited["name"] = "Jump";
  edited["rating"] = "good";
  edited["note"] = "nice landing";
  WriteFileAtomic(Take() / "take.json", JsonDocumentText(edited));
  writer->MarkFirstFrame();
  writer.reset();
  const json take = TakeJson(Take());
  EXPECT_EQ(take["name"], "Jump");
  EXPECT_EQ(take["rating"], "good");
  EXPECT_EQ(take["note"], "nice landing");
  EXPECT_TRUE(take["complete"].get<bool>());
}

TEST_F(TakeWriterTest, OpeningAndClosingAreLogged) {
  testing::LogCapture log;
  {
    auto writer = Open({Actor("a0", "Ann", true)});
    writer->WriteKeypoints2D(Set(10), Frame(0), "capturing");
  }
  const std::string quoted = "\"" + Take().string() + "\"";
  EXPECT_EQ(log.Count("info|[TakeWriter] recording take to " + quoted), 1);
  EXPECT_EQ(log.Count("info|[TakeWriter] closed take " + quoted + " (1 frames)"), 1);
}

// The project folder goes while a take records in it. Deleted: the take's files went with it,
// so the take is lost, says so, and writes nothing more, neither at the event after the removal
// nor at its close: no folder is made again. Moved or renamed (the project's folder or the
// take's, with or without another folder made in its place): every file is there still, so the
// take goes on and is finished where its folder is now, says where, and writes nothing at the
// old path. Renamed on a share's other side, the share following its folders by their paths (as
// another machine would rename it): the take's folder can no longer be reached through what the
// writer holds, so the take is left unfinished where its files are, says so, and makes nothing at
// the old path; its record there claims only files beside it.
enum class Removal {
  kDeleted,
  kReplaced,
  kProjectRenamed,
  kTakeRenamed,
  kProjectRenamedBehindTheMount
};
enum class LaterEvent { kNone, kHandPose, kActorComplete, kImagesStart, kFramesPastASecond };

struct LostTakeCase {
  std::string label;
  Removal removal = Removal::kDeleted;
  LaterEvent event = LaterEvent::kNone;
  TakeContents contents{true, false, true};
};

void PrintTo(const LostTakeCase& c, std::ostream* os) { *os << c.label; }

class TakeLostTest : public ::testing::TestWithParam<LostTakeCase> {};

// Every file the take's record names is beside it.
void ExpectClaimsOnlyFilesBeside(const fs::path& take) {
  const json record = TakeJson(take);
  for (const char* key : {"keypoints2d", "calibration", "animation"}) {
    if (record[key].is_string()) {
      EXPECT_TRUE(fs::exists(take / record[key].get<std::string>())) << key << " " << take;
    }
  }
  if (record["images"].is_object()) {
    EXPECT_TRUE(fs::exists(take / record["images"]["path"].get<std::string>())) << take;
  }
}

TEST_P(TakeLostTest, WritesOnlyIntoItsOwnFolderWhereverItIs) {
  const LostTakeCase& c = GetParam();
  TempDir dir;
  // Declared before the writer, so that the mount outlives it.
  std::optional<testing::HeldFileSystem> share;
  fs::path project = dir / "project";
  if (c.removal == Removal::kProjectRenamedBehindTheMount) {
    share.emplace(dir / "backing");
    QUORVEL_NEED(share->Mounted(), "needs a FUSE mount: " << share->Problem());
    project = share->Root() / "project";
  }
  const fs::path take = project / "takes" / "T001";
  fs::create_directories(project);
  testing::LogCapture log;
  auto writer = std::make_unique<TakeWriter>(project / "takes",
                                             "T001",
                                             c.contents,
                                             AppConfig(),
                                             TwoCameras(),
                                             std::vector<TakeActorInfo>{Actor("a0", "Ann", true)},
                                             json{{"type", "live"}});
  writer->WriteKeypoints2D(Set(1000), Frame(1), "capturing");
  writer->WriteKeypoints2D(Set(1033), Frame(2), "capturing");
  ASSERT_TRUE(fs::is_regular_file(take / "take.json"));

  fs::path moved_to;  // where the take's folder is after the change; empty: nowhere
  switch (c.removal) {
    case Removal::kDeleted:
      fs::remove_all(project);
      break;
    case Removal::kReplaced:
      fs::rename(project, dir / "moved");
      fs::create_directories(take);
      moved_to = dir / "moved" / "takes" / "T001";
      break;
    case Removal::kProjectRenamed:
      fs::rename(project, dir / "renamed");
      moved_to = dir / "renamed" / "takes" / "T001";
      break;
    case Removal::kTakeRenamed:
      fs::rename(take, project / "takes" / "Jump");
      moved_to = project / "takes" / "Jump";
      break;
    case Removal::kProjectRenamedBehindTheMount:
      // Behind the mount: the mount still has the take's folder at its old path.
      fs::rename(share->Backing() / "project", share->Backing() / "renamed");
      break;
  }
  switch (c.event) {
    case LaterEvent::kNone:
      break;
    case LaterEvent::kHandPose:
      writer->RecordHandPose(0, {"fist", "fist", 0.2});
      break;
    case LaterEvent::kActorComplete:
      writer->CompleteActor(0, RetargetingData());
      break;
    case LaterEvent::kImagesStart:
      writer->MarkFirstFrame();
      break;
    case LaterEvent::kFramesPastASecond: {
      // Frames alone write no record: the change is found by the look about once a second.
      const auto start = std::chrono::steady_clock::now();
      std::int64_t ts_ms = 1066;
      while (!writer->Lost() && !writer->Unreachable() && writer->MovedMessage().empty() &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        writer->WriteKeypoints2D(Set(ts_ms), Frame(3), "capturing");
        ts_ms += 33;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
      EXPECT_TRUE(writer->Lost() || writer->Unreachable() || !writer->MovedMessage().empty())
          << "frames that reach no folder go on being counted";
      break;
    }
  }
  writer->Close();

  if (c.removal == Removal::kProjectRenamedBehindTheMount) {
    const std::string reason = "its folder " + take.string() +
                               " can no longer be reached; its files stay in that folder, "
                               "wherever it is now";
    const std::string unfinished = "take T001 is left unfinished: " + reason;
    EXPECT_TRUE(writer->Unreachable());
    EXPECT_FALSE(writer->Lost()) << writer->LostMessage();
    EXPECT_EQ(writer->UnfinishedReason(), reason);
    EXPECT_EQ(writer->CloseError(), unfinished);
    EXPECT_EQ(log.Count("warning|[TakeWriter] " + unfinished), 1) << log.Text();
    EXPECT_EQ(log.Text().find("closed take"), std::string::npos) << log.Text();
    writer.reset();
    EXPECT_FALSE(fs::exists(share->Backing() / "project")) << "the take made its old folder again";
    // Where the folder went: the record as last written, unfinished, naming only what is beside
    // it, and the keypoint lines that reached the file.
    const fs::path went = share->Backing() / "renamed" / "takes" / "T001";
    EXPECT_EQ(TakeJson(went)["complete"], false);
    ExpectClaimsOnlyFilesBeside(went);
    if (c.contents.keypoints) {
      EXPECT_GE(CompleteLineTimes(went / "keypoints2d" / "frames.jsonl").size(), 2u);
    }
    return;
  }
  if (moved_to.empty()) {
    const std::string lost =
        "take T001 is lost: its folder " + take.string() + " was removed while it recorded";
    EXPECT_TRUE(writer->Lost());
    EXPECT_EQ(writer->LostMessage(), lost);
    EXPECT_EQ(writer->CloseError(), lost);
    EXPECT_EQ(log.Count("warning|[TakeWriter] " + lost), 1) << log.Text();
    EXPECT_EQ(log.Text().find("closed take"), std::string::npos) << log.Text();
    writer.reset();
    EXPECT_FALSE(fs::exists(project)) << "the take made its project folder again";
    return;
  }
  const std::string moved =
      "take T001 was moved while it recorded: it is finished in " + moved_to.string();
  EXPECT_FALSE(writer->Lost()) << writer->LostMessage();
  EXPECT_EQ(writer->MovedMessage(), moved);
  EXPECT_EQ(writer->CloseError(), "");
  EXPECT_EQ(writer->Folder(), moved_to);
  EXPECT_EQ(log.Count("warning|[TakeWriter] " + moved), 1) << log.Text();
  const std::uint64_t frames = writer->FrameCount();
  writer.reset();
  // Finished where it went, with what came after the change.
  const json finished = TakeJson(moved_to);
  ExpectClaimsOnlyFilesBeside(moved_to);
  EXPECT_EQ(finished["complete"], true);
  EXPECT_EQ(finished["frame_count"], frames);
  if (c.event == LaterEvent::kActorComplete) {
    EXPECT_EQ(finished["calibration"], "calibration.json");
    EXPECT_TRUE(fs::is_regular_file(moved_to / "calibration.json"));
  }
  if (c.event == LaterEvent::kImagesStart) {
    EXPECT_NE(finished["images"], nullptr);
  }
  if (c.contents.keypoints) {
    const Keypoints2DCacheReader cache(moved_to / "keypoints2d");
    EXPECT_EQ(cache.FrameCount(), frames);
    EXPECT_EQ(cache.StoredFrameCount(), frames);
  }
  // Nothing written at the old path: no folder made again, the one in its place left empty.
  if (c.removal == Removal::kReplaced) {
    EXPECT_TRUE(fs::is_empty(take)) << "the take wrote into the folder in its place";
  } else {
    EXPECT_FALSE(fs::exists(take)) << "the take made its old folder again";
  }
}

const LostTakeCase kLostTakeCases[] = {
    {.label = "DeletedThenClosed"},
    {.label = "DeletedWithoutKeypointsThenClosed", .contents = {false, false, true}},
    {.label = "DeletedThenAHandPoseChange", .event = LaterEvent::kHandPose},
    {.label = "DeletedThenAnActorCompletes", .event = LaterEvent::kActorComplete},
    {.label = "DeletedThenImagesStart", .event = LaterEvent::kImagesStart},
    {.label = "DeletedThenFramesPastASecond", .event = LaterEvent::kFramesPastASecond},
    {.label = "ReplacedThenClosed", .removal = Removal::kReplaced},
    {.label = "ReplacedThenAHandPoseChange",
     .removal = Removal::kReplaced,
     .event = LaterEvent::kHandPose},
    {.label = "ProjectRenamedThenClosed", .removal = Removal::kProjectRenamed},
    {.label = "ProjectRenamedWithoutKeypointsThenClosed",
     .removal = Removal::kProjectRenamed,
     .contents = {false, false, true}},
    {.label = "ProjectRenamedThenAnActorCompletes",
     .removal = Removal::kProjectRenamed,
     .event = LaterEvent::kActorComplete},
    {.label = "ProjectRenamedThenImagesStart",
     .removal = Removal::kProjectRenamed,
     .event = LaterEvent::kImagesStart},
    {.label = "ProjectRenamedThenFramesPastASecond",
     .removal = Removal::kProjectRenamed,
     .event = LaterEvent::kFramesPastASecond},
    {.label = "TakeRenamedThenAHandPoseChange",
     .removal = Removal::kTakeRenamed,
     .event = LaterEvent::kHandPose},
    {.label = "ProjectRenamedBehindTheMountThenClosed",
     .removal = Removal::kProjectRenamedBehindTheMount},
    {.label = "ProjectRenamedBehindTheMountThenAHandPoseChange",
     .removal = Removal::kProjectRenamedBehindTheMount,
     .event = LaterEvent::kHandPose},
    {.label = "ProjectRenamedBehindTheMountThenAnActorCompletes",
     .removal = Removal::kProjectRenamedBehindTheMount,
     .event = LaterEvent::kActorComplete},
    {.label = "ProjectRenamedBehindTheMountThenFramesPastASecond",
     .removal = Removal::kProjectRenamedBehindTheMount,
     .event = LaterEvent::kFramesPastASecond},
};

INSTANTIATE_TEST_SUITE_P(Removals,
                         TakeLostTest,
                         ::testing::ValuesIn(kLostTakeCases),
                         testing::CaseLabel());

// A take whose folder stays is never found lost, however long it records.
TEST_F(TakeWriterTest, ATakeWhoseFolderStaysIsNotLost) {
  testing::LogCapture log;
  auto writer = Open({Actor("a0", "Ann", true)});
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t ts_ms = 0;
       std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200);
       ts_ms += 33) {
    writer->WriteKeypoints2D(Set(ts_ms), Frame(0), "capturing");
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  writer->Close();
  EXPECT_FALSE(writer->Lost());
  EXPECT_EQ(writer->CloseError(), "");
  EXPECT_EQ(TakeJson(Take())["complete"], true);
}

TEST(LocalIsoTimestampTest, CarriesTheOffsetAsASignAndFourDigits) {
  EXPECT_TRUE(std::regex_match(LocalIsoTimestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")));
}

}  // namespace
}  // namespace quorvel
