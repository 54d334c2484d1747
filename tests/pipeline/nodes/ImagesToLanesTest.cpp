// Known truth from camera images to actor lanes: studio people drawn by StudioImages go through
// the input stages and the reconstruction as the live pipeline wires them (copy, detect, pose,
// convert, collect, reconstruct), with the test networks, and each lane's 3D body is compared
// with the person's true keypoints.
#include "pipeline/nodes/CollectKeypoints2DNode.h"
#include "pipeline/nodes/CopyInputImagesNode.h"
#include "pipeline/nodes/HumanInferenceNode.h"
#include "pipeline/nodes/PoseInferenceNode.h"
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/nodes/WholebodyConvertNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The input side of the live graph, wired by hand as the pipeline builds it for images.
struct InputStages {
  explicit InputStages(std::size_t lanes)
      : detect(testing::TestModelFolder("detector"), "cpu"),
        pose(testing::TestModelFolder("pose-feet"), "cpu"),
        reconstruct(ReconstructionConfig{}, TrackingConfig{}, lanes) {}
  CopyInputImagesNode copy;
  HumanInferenceNode detect;
  PoseInferenceNode pose;
  WholebodyConvertNode convert{false};
  CollectKeypoints2DNode collect;
  ReconstructNode reconstruct;
  TimedNode timed_copy{"copy", &copy};
  TimedNode timed_detect{"detect", &detect};
  TimedNode timed_pose{"pose", &pose};
  TimedNode timed_reconstruct{"reconstruct", &reconstruct};
  SequenceNode main{
      {&timed_copy, &timed_detect, &timed_pose, &convert, &collect, &timed_reconstruct}};
};

// The truth of body slot k, with the head, neck and hip centre made from the true keypoints by
// the formulas the conversion applies to the detected ones.
Eigen::Vector3d TrueSlot(const testing::PersonTruth& truth, int k) {
  const auto& b = truth.body;
  const Eigen::Vector3d neck = (b[kLeftShoulder] + b[kRightShoulder]) / 2.0;
  if (k == kNeck) return neck;
  if (k == kHipCentre) return (b[kLeftHip] + b[kRightHip]) / 2.0;
  if (k == kHead) {
    const Eigen::Vector3d ears = (b[kLeftEar] + b[kRightEar]) / 2.0;
    return ears + 0.8 * (ears - neck);
  }
  return b[static_cast<std::size_t>(k)];
}

struct Scenario {
  const char* label;
  int cameras;
  std::vector<testing::StudioPerson> people;
  int jpeg_quality = 0;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.label; }

// Per lane: the person it holds and the errors of its observed slots.
struct LaneErrors {
  int person = -1;
  double observed_sum_m = 0.0;  // slots 0 to 16 and 20 to 25
  int observed = 0;
  double derived_sum_m = 0.0;  // slots 17 to 19
  int derived = 0;
  int frames = 0;
};

constexpr int kFrames = 24;
// Frames the tracker needs to confirm a person and bind a lane.
constexpr int kSettleFrames = 6;
constexpr double kMeanErrorBoundM = 0.020;

class ImagesToLanesTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ImagesToLanesTest, LanesHoldThePeopleWithinTwentyMillimetres) {
  const Scenario& s = GetParam();
  testing::StudioBuilder builder;
  builder.Cameras(s.cameras).Frames(kFrames).Seed(3);
  for (const testing::StudioPerson& person : s.people) builder.AddPerson(person);
  const testing::SyntheticStudio studio = builder.Build();
  const testing::StudioImages images(studio, {.jpeg_quality = s.jpeg_quality});
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  InputStages stages(s.people.size());

  std::map<std::size_t, LaneErrors> lanes;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const testing::StudioFrame truth = studio.Frame(f);
    testing::StudioImageFrame drawn = images.Draw(truth);
    ASSERT_TRUE(drawn.problems.empty()) << drawn.problems.front();
    FrameSet set;
    set.ts_ms = truth.time_ms;
    set.images = std::move(drawn.images);
    set.cameras = cameras;
    FrameContext frame;
    frame.ts_ms = set.ts_ms;
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    stages.main.Process(context);

    ASSERT_EQ(frame.keypoints2d.body.size(), cameras.size());
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      EXPECT_EQ(frame.keypoints2d.body[c].size(), s.people.size()) << "camera " << c;
    }
    ASSERT_EQ(frame.lanes.size(), s.people.size());
    if (f < kSettleFrames) continue;
    for (std::size_t i = 0; i < frame.lanes.size(); ++i) {
      const ActorLane& lane = frame.lanes[i];
      EXPECT_NE(lane.status, 0) << "lane " << i;
      ASSERT_EQ(lane.body.size(), 1u) << "lane " << i;
      const ReconstructedBody& body = lane.body.front();
      // The lane holds the person whose true hip centre is nearest, and always the same one.
      int nearest = -1;
      double nearest_m = 1e9;
      for (const testing::PersonTruth& person : truth.truth) {
        const Keypoint3D& hip = body.slots[kHipCentre];
        const double d =
            (Eigen::Vector3d(hip.x, hip.y, hip.z) - TrueSlot(person, kHipCentre)).norm();
        if (d < nearest_m) nearest_m = d, nearest = person.person;
      }
      LaneErrors& errors = lanes[i];
      if (errors.person < 0) errors.person = nearest;
      EXPECT_EQ(errors.person, nearest) << "lane " << i << " changed person";
      const testing::PersonTruth& person = *truth.Truth(errors.person);
      ++errors.frames;
      for (int k = 0; k < static_cast<int>(kBodyKeypointCount); ++k) {
        const Keypoint3D& slot = body.slots[static_cast<std::size_t>(k)];
        if (!slot.valid) continue;
        const double error_m =
            (Eigen::Vector3d(slot.x, slot.y, slot.z) - TrueSlot(person, k)).norm();
        if (k >= kHead && k <= kHipCentre) {
          errors.derived_sum_m += error_m;
          ++errors.derived;
        } else {
          errors.observed_sum_m += error_m;
          ++errors.observed;
        }
      }
    }
  }

  ASSERT_EQ(lanes.size(), s.people.size());
  std::vector<int> people;
  for (const auto& [lane, errors] : lanes) {
    SCOPED_TRACE("lane " + std::to_string(lane));
    people.push_back(errors.person);
    const int frames = kFrames - kSettleFrames;
    EXPECT_GE(errors.observed, frames * 23 * 9 / 10) << "most observed slots are valid";
    EXPECT_GE(errors.derived, frames * 3 * 9 / 10);
    const double observed_mm = 1000.0 * errors.observed_sum_m / std::max(errors.observed, 1);
    const double derived_mm = 1000.0 * errors.derived_sum_m / std::max(errors.derived, 1);
    EXPECT_LE(observed_mm, 1000.0 * kMeanErrorBoundM);
    EXPECT_LE(derived_mm, 1000.0 * kMeanErrorBoundM);
    ::testing::Test::RecordProperty("lane" + std::to_string(lane) + "_observed_mm",
                                    std::to_string(observed_mm));
    ::testing::Test::RecordProperty("lane" + std::to_string(lane) + "_derived_mm",
                                    std::to_string(derived_mm));
    std::cout << "lane " << lane << ": observed slots " << observed_mm << " mm, head, neck and hip "
              << derived_mm << " mm\n";
  }
  std::sort(people.begin(), people.end());
  EXPECT_EQ(std::unique(people.begin(), people.end()), people.end()) << "one lane per person";
}

const testing::StudioPerson kWalker{
    .start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100};
// Two smaller people walking side by side in opposite directions, far enough apart along x
// that no camera's crop of one shows the other.
const testing::StudioPerson kLeftWalker{
    .start_m = {-0.72, -0.1}, .end_m = {-0.72, 0.1}, .scale = 0.8, .clip_frame = 100};
const testing::StudioPerson kRightWalker{
    .start_m = {0.72, 0.1}, .end_m = {0.72, -0.1}, .scale = 0.8, .clip_frame = 900};

INSTANTIATE_TEST_SUITE_P(
    Studio,
    ImagesToLanesTest,
    ::testing::Values(Scenario{"OnePersonTwoCameras", 2, {kWalker}},
                      Scenario{"OnePersonTwoCamerasThroughJpeg", 2, {kWalker}, 90},
                      Scenario{"TwoPeopleTwoCameras", 2, {kLeftWalker, kRightWalker}},
                      Scenario{"OnePersonFourCameras", 4, {kWalker}},
                      Scenario{"TwoPeopleFourCameras", 4, {kLeftWalker, kRightWalker}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
