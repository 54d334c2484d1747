// The streaming fit node on the studio's detections after the live reconstruction: the frame
// rate it measures, the steps it holds the lane back, the lag it delays the frame's data by,
// and a lane whose actor has left.
#include "pipeline/nodes/StreamingFitNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"
#include "support/LiveReconstructionLoop.h"
#include "support/LogCapture.h"
#include "support/SyntheticStudio.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <deque>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// One row of the frame rate table: the times handed to the measurement, oldest first unless the
// row says otherwise, and the rate that must come back.
struct RateCase {
  const char* label;
  std::deque<std::int64_t> times_ms;
  double fps;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

// The first time is 0 and the last is (count - 1) * step_ms, so Spaced(30, 33) ends at 957 and
// spans 29 gaps, not 30.
std::deque<std::int64_t> Spaced(int count, std::int64_t step_ms) {
  std::deque<std::int64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(i * step_ms);
  return times;
}

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

// The rate is the number of gaps divided by the time between the first and the last entry: eleven
// times 40 ms apart give 10 * 1000 / 400 = 25. Where that span is zero or negative, or there is
// only one time, the answer must be 30 instead of a division by zero or a negative rate.
TEST_P(FrameRateTest, MeasuresFromFirstAndLastTime) {
  EXPECT_NEAR(MeasureFrameRate(GetParam().times_ms), GetParam().fps, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Times,
    FrameRateTest,
    ::testing::Values(RateCase{"ThirtyTimesOver957Ms", Spaced(30, 33), 29.0 * 1000.0 / 957.0},
                      RateCase{"EqualTimes", {500, 500, 500}, 30.0},
                      RateCase{"OneTime", {500}, 30.0},
                      RateCase{"TimesGoingBack", {900, 100}, 30.0},
                      RateCase{"TwentyFivePerSecond", Spaced(11, 40), 25.0}),
    testing::CaseLabel());

// The studio's people through the live reconstruction, frame by frame, as the lanes' input.
class LaneFeed {
 public:
  // Keeps a reference to the studio, so the studio must outlive the feed; the tests declare it
  // first. The reconstruction loop carries its tracks from call to call, so the frames are meant
  // to be filled in rising order.
  LaneFeed(const testing::SyntheticStudio& studio, std::size_t lanes)
      : studio_(studio),
        cameras_(testing::ToCameraData(studio.Cameras())),
        loop_(TrackingConfig{}, ReconstructionConfig{}, lanes) {}

  // The frame's lanes and detections; `visible` false shows nobody.
  void Fill(int f, FrameSet& set, FrameContext& frame, bool visible = true) {
    const testing::StudioFrame truth = studio_.Frame(f);
    set = FrameSet{};
    set.ts_ms = truth.time_ms;
    set.cameras = cameras_;
    frame = FrameContext{};
    frame.ts_ms = set.ts_ms;
    // An empty scene still has one list per camera, which keeps the detections lined up with the
    // cameras.
    BodyDetections body = visible ? truth.BodyLists() : BodyDetections(cameras_.size());
    // The loop also steps when nobody is visible, so its tracker sees the misses and the lanes are
    // those of a real empty frame.
    testing::LiveStepResult step = loop_.Step(body, {}, cameras_, truth.time_ms);
    frame.keypoints2d.body = body;
    frame.keypoints2d.actors = step.labels;
    frame.lanes = step.lanes;
    // One marked image per camera and one hand block, so the delay can be seen.
    for (std::size_t c = 0; c < cameras_.size(); ++c) {
      frame.images.emplace_back(1, 1, CV_32SC1, cv::Scalar(f));
    }
    // The frame number replaces the x of hand slot 0 even in a lane without a body, so a test can
    // read off which frame the hands came from.
    for (ActorLane& lane : frame.lanes) {
      lane.hands.assign(1, ReconstructedHands{});
      lane.hands.front().slots[0] = {static_cast<double>(f), 0.0, 0.0, true};
    }
  }

 private:
  const testing::SyntheticStudio& studio_;
  std::vector<CameraData> cameras_;
  testing::LiveReconstructionLoop loop_;
};

// One walker seen by three cameras with one pixel of noise. The path and the seed are the same for
// each test; only the number of frames differs.
testing::SyntheticStudio WalkingStudio(int frames) {
  return testing::StudioBuilder()
      .Cameras(3)
      .Frames(frames)
      .Seed(5)
      .AddPerson({.start_m = {-0.8, -0.3}, .end_m = {0.8, 0.3}})
      .Noise({.pixel_sigma_px = 1.0})
      .Build();
}

StreamingFitConfig Settings(std::size_t lag) {
  StreamingFitConfig settings;
  settings.enabled = true;
  settings.lag = lag;
  return settings;
}

// Mean distance in metres over the valid, observed slots. Without such a slot it gives 1e9, so a
// body with nothing in it fails an upper bound instead of passing with an error of zero.
double MeanError(const ReconstructedBody& body, const testing::PersonTruth& truth) {
  double sum = 0.0;
  int count = 0;
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    if (k >= kHead && k <= kHipCentre) continue;  // made from other slots, not observed
    const Keypoint3D& p = body.slots[k];
    if (!p.valid) continue;
    sum += (Eigen::Vector3d(p.x, p.y, p.z) - truth.body[k]).norm();
    ++count;
  }
  return count > 0 ? sum / count : 1e9;
}

// Two reasons for the node to do nothing: it is switched off, or it is on but the frame set has no
// cameras. In both the lane must pass through without a stop and without delayed keypoints.
TEST(StreamingFitNodeTest, DisabledOrWithoutCamerasLeavesTheReconstruction) {
  const testing::SyntheticStudio studio = WalkingStudio(3);
  LaneFeed feed(studio, 1);
  for (const bool enabled : {false, true}) {
    StreamingFitConfig settings = Settings(0);
    settings.enabled = enabled;
    StreamingFitNode node(settings);
    for (int f = 0; f < 3; ++f) {
      FrameSet set;
      FrameContext frame;
      feed.Fill(f, set, frame);
      // Cleared only after the fill, since the feed hands over its own cameras and the lane must
      // hold a reconstruction before the node runs.
      if (enabled) set.cameras.clear();
      // A copy, because the node works on the frame's lanes in place.
      const std::vector<ActorLane> before = frame.lanes;
      PipelineContext context;
      context.frame_set = &set;
      context.frame = &frame;
      node.Process(context);
      EXPECT_FALSE(context.stop);
      ASSERT_EQ(frame.lanes.size(), 1u);
      EXPECT_EQ(frame.lanes[0].body.size(), before[0].body.size());
      EXPECT_EQ(frame.lanes[0].hands.size(), 1u);
      EXPECT_EQ(frame.lanes[0].ts_ms, before[0].ts_ms);
      EXPECT_FALSE(frame.delayed_keypoints2d.has_value());
    }
  }
}

// Frames 0 to 8 are the nine steps held back while the rate is measured; frame 9 brings the tenth
// time and, with no lag, its own answer.
TEST(StreamingFitNodeTest, FirstNineStepsStopTheLaneAndTheTenthAnswersWithoutLag) {
  const testing::SyntheticStudio studio = WalkingStudio(12);
  LaneFeed feed(studio, 1);
  StreamingFitNode node(Settings(0));
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    FrameSet set;
    FrameContext frame;
    feed.Fill(f, set, frame);
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    node.Process(context);
    const ActorLane& lane = frame.lanes[0];
    if (f < 9) {
      EXPECT_TRUE(context.stop);
      EXPECT_TRUE(lane.body.empty());
      EXPECT_TRUE(lane.hands.empty());
      continue;
    }
    EXPECT_FALSE(context.stop);
    ASSERT_EQ(lane.body.size(), 1u);
    // The fitted body reports full confidence in its slots, whatever the reconstruction had given.
    for (const float confidence : lane.body.front().confidences) EXPECT_EQ(confidence, 1.0f);
    EXPECT_EQ(lane.ts_ms, set.ts_ms);
  }
}

// With a lag, what comes out belongs to the frame pushed lag steps earlier: the time, the
// hands, lane 0's images and 2D keypoints, and the fitted body, which matches that frame's
// truth and not the current one's while the person walks.
TEST(StreamingFitNodeTest, LaggedOutputBelongsToOneEarlierFrame) {
  constexpr std::size_t kLag = 3;
  constexpr int kFrames = 40;
  const testing::SyntheticStudio studio = WalkingStudio(kFrames);
  LaneFeed feed(studio, 1);
  StreamingFitNode node(Settings(kLag));
  double lagged_sum_m = 0.0;
  double current_sum_m = 0.0;
  int answered = 0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    FrameSet set;
    FrameContext frame;
    feed.Fill(f, set, frame);
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    node.Process(context);
    const ActorLane& lane = frame.lanes[0];
    // The lag adds to the nine measuring steps: with a lag of 3, frames 0 to 11 are stopped and
    // frame 12 is the first answer, belonging to frame 9.
    if (f < 9 + static_cast<int>(kLag)) {
      EXPECT_TRUE(context.stop);
      EXPECT_TRUE(lane.body.empty());
      continue;
    }
    ASSERT_FALSE(context.stop);
    const int source = f - static_cast<int>(kLag);
    EXPECT_EQ(lane.ts_ms, testing::SyntheticStudio::FrameTimeMs(source));
    ASSERT_EQ(lane.hands.size(), 1u);
    EXPECT_EQ(lane.hands.front().slots[0].x, source);
    ASSERT_FALSE(frame.images.empty());
    // The feed filled the 1 x 1 image with its frame number as a 32-bit integer, so this pixel
    // names the frame the image came from.
    EXPECT_EQ(frame.images[0].at<std::int32_t>(0, 0), source);
    ASSERT_TRUE(frame.delayed_keypoints2d.has_value());
    const testing::StudioFrame source_truth = studio.Frame(source);
    ASSERT_FALSE(frame.delayed_keypoints2d->body.empty());
    ASSERT_FALSE(frame.delayed_keypoints2d->body[0].empty());
    // Compared exactly: the studio must give the same noisy detection when asked for the same
    // frame again, and the node must hand it on unchanged.
    EXPECT_EQ(frame.delayed_keypoints2d->body[0][0][0].x, source_truth.BodyLists()[0][0][0].x);
    ASSERT_EQ(lane.body.size(), 1u);
    if (f < 20) continue;  // the fit settles its bone lengths first
    lagged_sum_m += MeanError(lane.body.front(), source_truth.truth.front());
    current_sum_m += MeanError(lane.body.front(), studio.Frame(f).truth.front());
    ++answered;
  }
  // Guards the two divisions below.
  ASSERT_GT(answered, 0);
  const double lagged_mm = 1000.0 * lagged_sum_m / answered;
  const double current_mm = 1000.0 * current_sum_m / answered;
  std::cout << "fitted body against its own frame " << lagged_mm << " mm, against the current "
            << current_mm << " mm\n";
  // The same 20 mm bound is used from both sides. A body fitted to the wrong frame would lie too
  // far from its source, and a walk too slow to tell the frames apart would fail the second check.
  EXPECT_LE(lagged_mm, 20.0);
  EXPECT_GT(current_mm, 20.0);
}

TEST(StreamingFitNodeTest, RateChangeOfMoreThanFifteenPercentReopensTheStream) {
  const testing::SyntheticStudio studio = WalkingStudio(40);
  LaneFeed feed(studio, 1);
  StreamingFitNode node(Settings(0));
  testing::LogCapture log;
  // Ten frames 1000/30 ms apart open the stream at exactly 30 fps; then frames come every 40 ms
  // until the measured rate falls below 0.85 x 30.
  std::int64_t time_ms = 0;
  int reopened_at = -1;
  for (int f = 0; f < 40; ++f) {
    FrameSet set;
    FrameContext frame;
    feed.Fill(f, set, frame);
    // Integer division gives 0, 33, 66, 100 and so on up to 300 at frame 9: nine gaps over 300 ms,
    // exactly 30 fps. Frame 10 follows at 340. Measured over the whole run, the rate would need 68
    // slow frames to fall below 25.5, and only 30 are left, so old times have to drop out of the
    // measurement.
    time_ms = f < 10 ? f * 1000 / 30 : 300 + (f - 9) * 40;
    set.ts_ms = frame.ts_ms = time_ms;
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    node.Process(context);
    // Stops before frame 9 belong to the first measurement and do not count as a reopening.
    if (f >= 9 && context.stop && reopened_at < 0) reopened_at = f;
    // The reopening step is itself the first of the nine held back, so the eight steps after it
    // must stop as well.
    if (reopened_at >= 0 && f > reopened_at && f < reopened_at + 9) {
      EXPECT_TRUE(context.stop) << "frame " << f << " measures again";
    }
  }
  // Frame 10 is the first that comes 40 ms after its predecessor, so no earlier frame can show a
  // change.
  ASSERT_GE(reopened_at, 10);
  EXPECT_EQ(log.Count("info|[StreamingFit] frame rate moved from 30 fps; measuring again"), 1)
      << log.Text();
}

TEST(StreamingFitNodeTest, LaneOfAnActorWhoLeftGetsNoBody) {
  constexpr std::size_t kLag = 2;
  constexpr int kLeave = 20;
  const testing::SyntheticStudio studio = WalkingStudio(32);
  LaneFeed feed(studio, 1);
  StreamingFitNode node(Settings(kLag));
  for (int f = 0; f < 32; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    FrameSet set;
    FrameContext frame;
    feed.Fill(f, set, frame, f < kLeave);
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    node.Process(context);
    // Until frame 11 the lane is still measuring or filling the lag, which the tests above cover.
    if (f < 9 + static_cast<int>(kLag)) continue;
    EXPECT_FALSE(context.stop);
    const ActorLane& lane = frame.lanes[0];
    // The body follows the source frame: frames 20 and 21 still answer for frames 18 and 19, when
    // the person was there, and frame 22 is the first without a body.
    if (f - static_cast<int>(kLag) < kLeave) {
      EXPECT_EQ(lane.body.size(), 1u);
    } else {
      EXPECT_TRUE(lane.body.empty());
      EXPECT_EQ(lane.hands.size(), 1u) << "the pending frame's hands still move on";
    }
  }
}

}  // namespace
}  // namespace quorvel
