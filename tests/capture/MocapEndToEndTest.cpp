// Record, then replay: synthetic cameras serve the studio's people, who stand (for as long as the
// live calibration and a replay's need) and then walk; a live take is recorded once the pipeline
// captures and checked against the studio's truth; the take is then replayed twice from its 2D
// keypoints into new takes, which must repeat its keypoints exactly, follow its animation, and
// equal each other.
#include "EndToEndTesting.h"
#include "capture/MocapController.h"
#include "platform/camera/CameraClock.h"
#include "support/CaseLabel.h"
#include "support/SyntheticCameraSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;
using testing::Eventually;

// The cameras hold the first frame until the take has recorded the people standing; the
// studio's frames then start with a second of standing, and the people walk.
constexpr int kStillFrames = 30;
constexpr int kFrames = 100;
// The take ends before the cameras' pictures start over.
constexpr int kStopFrame = 90;
constexpr int kLeaveFrame = 55;

struct LiveCase {
  const char* label;
  int cameras;
  std::vector<testing::StudioPerson> people{};
  std::vector<std::string> actors{};
  // How many of the people leave the room before the take ends.
  std::size_t leaving = 0;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.label; }

bool SameKeypoints(const Keypoints2DFrame& a, const Keypoints2DFrame& b) {
  if (a.body.size() != b.body.size()) return false;
  for (std::size_t c = 0; c < a.body.size(); ++c) {
    if (a.body[c].size() != b.body[c].size()) return false;
    for (std::size_t p = 0; p < a.body[c].size(); ++p) {
      for (std::size_t k = 0; k < a.body[c][p].size(); ++k) {
        const Keypoint2D& x = a.body[c][p][k];
        const Keypoint2D& y = b.body[c][p][k];
        if (x.x != y.x || x.y != y.y || x.score != y.score) return false;
      }
    }
  }
  return true;
}

// Keys of `later` aligned with those of `earlier` whose time is `offset_s` more; the largest
// rotation difference in degrees over every joint and aligned key from `from_s` of `earlier`'s
// time on, and how many keys were compared.
std::pair<double, int> LargestRotationGapDeg(const testing::FbxKeys& earlier,
                                             const testing::FbxKeys& later,
                                             double offset_s,
                                             double from_s) {
  double worst = 0.0;
  int compared = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < earlier.times_s.size(); ++i) {
    const double t = earlier.times_s[i];
    if (t < from_s) continue;
    while (j < later.times_s.size() && later.times_s[j] + offset_s < t - 1e-4) ++j;
    if (j == later.times_s.size()) break;
    if (std::abs(later.times_s[j] + offset_s - t) > 1e-4) continue;
    ++compared;
    for (const auto& [joint, rotations] : earlier.rotations) {
      const Eigen::Quaterniond& a = rotations[i];
      const Eigen::Quaterniond& b = later.rotations.at(joint)[j];
      worst = std::max(worst, a.angularDistance(b) * 180.0 / 3.141592653589793);
    }
  }
  return {worst, compared};
}

class RecordThenReplayTest : public ::testing::TestWithParam<LiveCase> {};

TEST_P(RecordThenReplayTest, LiveTakeMatchesTheStudioAndReplaysRepeatIt) {
  const LiveCase& c = GetParam();
  // The walk is stepped: every studio frame reaches the pipeline, stamped at 30 frames a
  // second, however fast the machine steps them.
  CaptureProject setup({.cameras = c.cameras,
                        .people = c.people,
                        .frames = kFrames,
                        .actors = c.actors,
                        .hold_first_frame = true,
                        .stepped_walk = true});
  const fs::path t001 = setup.TakesFolder() / "T001";

  // Live.
  const testing::LiveRecording live = testing::RecordLive(setup, kStopFrame, false);
  setup.Mocap().Stop();
  EXPECT_TRUE(live.saw_waiting) << "the request waits for the pipeline to capture";
  ASSERT_EQ(live.take, "T001");
  const nlohmann::json record = testing::ReadTakeJson(t001);
  EXPECT_EQ(record["complete"], true);
  // The cameras run at 30 frames per second; on a machine too busy to step every set at once
  // the input keeps the newest sets and drops the rest, so the take's rate may fall below.
  const double fps = record.value("measured_fps", 0.0);
  EXPECT_LE(fps, 30.5);
  EXPECT_GT(fps, 0.0);
  for (std::size_t a = 0; a < c.actors.size(); ++a) {
    EXPECT_TRUE(fs::exists(
        t001 / (a == 0 ? "calibration.json" : "calibration_" + std::to_string(a + 1) + ".json")));
  }
  const Keypoints2DRecording lines = testing::ReadKeypointLines(t001);
  const std::uint64_t frame_count = record["frame_count"];
  EXPECT_EQ(lines.keypoints.size(), frame_count) << "one line per frame";
  const std::vector<double> errors = testing::KeypointErrorsPx(setup, lines);
  const double median_px = testing::Median(errors);
  EXPECT_LE(median_px, 1.0);
  EXPECT_GT(errors.size(), frame_count * c.cameras * c.people.size() * 20);

  const std::vector<std::string> joints = testing::RigJointNames();
  std::vector<testing::FbxKeys> live_keys;
  for (std::size_t a = 0; a < c.actors.size(); ++a) {
    const std::string name = a == 0 ? "live_capture.fbx" : "live_capture_2.fbx";
    live_keys.push_back(testing::ReadLiveFbx(t001 / name, joints));
    const testing::FbxKeys& keys = live_keys.back();
    ASSERT_FALSE(keys.times_s.empty()) << name;
    EXPECT_EQ(keys.times_s.size(), frame_count) << name << ": one key per frame";
    EXPECT_EQ(keys.times_s.front(), 0.0) << "keyed from the take's first frame";
    const double span_s =
        static_cast<double>(lines.frame_times_ms.back() - lines.frame_times_ms.front()) / 1000.0;
    EXPECT_NEAR(keys.times_s.back(), span_s, 1e-3) << name;
  }
  // The actor whose person left is drawn lost from 300 ms after the leaving on; nobody else
  // is, since the stepped walk brings every frame to the tracker.
  EXPECT_EQ(live.lost_from.size(), c.leaving);
  for (const auto& [label, frame] : live.lost_from) EXPECT_GE(frame, kLeaveFrame) << label;

  // Replay, twice.
  const std::string t002 = testing::RecordReplay(setup, t001);
  const std::string t003 = testing::RecordReplay(setup, t001);
  ASSERT_EQ(t002, "T002");
  ASSERT_EQ(t003, "T003");
  const std::int64_t first_ms = lines.frame_times_ms.front();
  const std::int64_t span_ms = lines.frame_times_ms.back() - first_ms;
  std::map<std::int64_t, std::size_t> live_line_at;
  for (std::size_t f = 0; f < lines.frame_times_ms.size(); ++f) {
    live_line_at[lines.frame_times_ms[f] - first_ms] = f;
  }
  std::vector<Keypoints2DRecording> replays;
  for (const std::string& name : {t002, t003}) {
    SCOPED_TRACE(name);
    const fs::path take = setup.TakesFolder() / name;
    EXPECT_EQ(testing::ReadTakeJson(take)["source"]["path"], t001.string());
    replays.push_back(testing::ReadKeypointLines(take));
    const Keypoints2DRecording& replay = replays.back();
    int compared = 0;
    for (std::size_t f = 0; f < replay.frame_times_ms.size(); ++f) {
      const std::int64_t ts = replay.frame_times_ms[f];
      if (ts > span_ms) break;  // the replay's next pass
      ASSERT_TRUE(live_line_at.contains(ts)) << "playback time " << ts;
      EXPECT_TRUE(SameKeypoints(replay.keypoints[f], lines.keypoints[live_line_at[ts]]))
          << "playback time " << ts;
      ++compared;
    }
    EXPECT_GT(compared, 30);
  }
  // The two replays recorded the same lines.
  ASSERT_EQ(replays[0].frame_times_ms.front(), replays[1].frame_times_ms.front());
  for (std::size_t f = 0;
       f < replays[0].frame_times_ms.size() && f < replays[1].frame_times_ms.size();
       ++f) {
    if (replays[0].frame_times_ms[f] > span_ms) break;
    ASSERT_EQ(replays[0].frame_times_ms[f], replays[1].frame_times_ms[f]);
    EXPECT_TRUE(SameKeypoints(replays[0].keypoints[f], replays[1].keypoints[f]));
  }

  for (std::size_t a = 0; a < c.actors.size(); ++a) {
    SCOPED_TRACE("actor " + std::to_string(a));
    const std::string name = a == 0 ? "live_capture.fbx" : "live_capture_2.fbx";
    const testing::FbxKeys second = testing::ReadLiveFbx(setup.TakesFolder() / t002 / name, joints);
    const testing::FbxKeys third = testing::ReadLiveFbx(setup.TakesFolder() / t003 / name, joints);
    // The replays start capturing at the same playback time and pose the same.
    const auto [replay_gap_deg, replay_keys] = LargestRotationGapDeg(second, third, 0.0, 0.0);
    EXPECT_GE(replay_keys, 10);
    EXPECT_EQ(replay_gap_deg, 0.0) << "over " << replay_keys << " keys";
    // The live take and the replay agree from a second after both capture.
    const double offset_s = static_cast<double>(replays[0].frame_times_ms.front()) / 1000.0;
    const auto [gap_deg, keys] =
        LargestRotationGapDeg(live_keys[a], second, offset_s, offset_s + 1.0);
    std::cout << c.label << " actor " << a << ": measured " << fps << " fps, 2D median "
              << median_px << " px, live and replay rotations within " << gap_deg << " deg over "
              << keys << " keys\n";
    EXPECT_GE(keys, 10);
    EXPECT_LE(gap_deg, 5.0);
  }
}

const testing::StudioPerson kStanding{
    .start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = kStillFrames};
// Two smaller people of different sizes (the tracker tells lanes apart by their profiles'
// bone lengths), far enough apart along x that no camera's crop of one shows the other; the
// second leaves the room near the end.
const testing::StudioPerson kLeft{.start_m = {-0.72, -0.1},
                                  .end_m = {-0.72, 0.1},
                                  .scale = 0.75,
                                  .clip_frame = 100,
                                  .still_frames = kStillFrames};
const testing::StudioPerson kRightLeaving{.start_m = {0.72, 0.1},
                                          .end_m = {0.72, -0.1},
                                          .scale = 0.9,
                                          .clip_frame = 900,
                                          .leave_frame = kLeaveFrame,
                                          .still_frames = kStillFrames};

INSTANTIATE_TEST_SUITE_P(
    Studio,
    RecordThenReplayTest,
    ::testing::Values(LiveCase{"OnePersonFourCameras", 4, {kStanding}, {"ann"}},
                      LiveCase{
                          "TwoPeopleTwoCameras", 2, {kLeft, kRightLeaving}, {"ann", "ben"}, 1}),
    testing::CaseLabel());

// A camera unplugged for two seconds mid-take and plugged in again: no frame set comes while it
// is away, the take stays open, and its lines go on once the camera is back.
TEST(MocapLiveTest, UnpluggedCameraPausesTheTakeWithoutEndingIt) {
  CaptureProject setup({.people = {kStanding}, .frames = 2});
  MocapController& mocap = setup.Mocap();
  mocap.Post(MocapStartCommand{});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Start();
  ASSERT_TRUE(Eventually([&] { return mocap.Recording()->duration_s > 0.5; }));
  setup.Unplug("cam1");
  const auto away_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool stayed = true;
  while (std::chrono::steady_clock::now() < away_until) {
    stayed = stayed && mocap.Recording()->recording && mocap.GetState() == MocapController::kMocap;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::int64_t replugged_ms = platform::SteadyClockMilliseconds();
  setup.Replug("cam1");
  EXPECT_TRUE(stayed) << "the take stays open while the camera is away";
  ASSERT_TRUE(Eventually([&] {
    const auto snapshot = mocap.Frame();
    return snapshot->frame && snapshot->frame->ts_ms > replugged_ms + 500;
  }));
  mocap.Post(MocapRecordCommand{.start = false});
  ASSERT_TRUE(Eventually([&] { return !mocap.Recording()->recording; }));
  EXPECT_EQ(mocap.GetState(), MocapController::kMocap);
  const fs::path take = setup.TakesFolder() / "T001";
  EXPECT_EQ(testing::ReadTakeJson(take)["complete"], true);
  const Keypoints2DRecording lines = testing::ReadKeypointLines(take);
  ASSERT_FALSE(lines.frame_times_ms.empty());
  EXPECT_GT(lines.frame_times_ms.back(), replugged_ms) << "lines after the camera came back";
  for (std::size_t f = 1; f < lines.frame_times_ms.size(); ++f) {
    EXPECT_GT(lines.frame_times_ms[f], lines.frame_times_ms[f - 1]);
  }
  std::cout << "unplugged camera: the take holds " << lines.frame_times_ms.size() << " frames\n";
}

}  // namespace
}  // namespace quorvel
