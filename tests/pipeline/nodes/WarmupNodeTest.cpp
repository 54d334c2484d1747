#include "pipeline/nodes/HumanInferenceNode.h"
#include "pipeline/nodes/PoseInferenceNode.h"
#include "pipeline/nodes/WarmupNode.h"
#include "pipeline/perception/OrtPersonDetector.h"
#include "pipeline/perception/OrtPoseEstimator.h"
#include "pipeline/records/PipelineContext.h"
#include "support/SyntheticPeople.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// The first step of an image pipeline makes the inference sessions that the frame set's camera
// count needs, in both networks, and detects nothing into the frame.
TEST(WarmupNodeTest, WarmsTheDetectorAndTheEstimatorOnTheFrameSetsImages) {
  HumanInferenceNode detect(testing::TestModelFolder("detector"), "cpu");
  PoseInferenceNode pose(testing::TestModelFolder("pose-feet"), "cpu");
  FrameSet set;
  set.images.assign(3, cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(40)));
  FrameContext frame;
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;

  WarmupNode(&detect, &pose).Process(context);

  auto& detector = dynamic_cast<OrtPersonDetector&>(detect.Stage().Detector());
  auto& estimator = dynamic_cast<OrtPoseEstimator&>(pose.Estimator());
  EXPECT_EQ(detector.Model().SessionBatchSizes(), (std::vector<int64_t>{3}));
  EXPECT_EQ(estimator.Model().SessionBatchSizes(), (std::vector<int64_t>{4, 6}));
  EXPECT_FALSE(context.stop);
  EXPECT_TRUE(context.boxes.empty() && context.poses.empty());
  EXPECT_TRUE(frame.keypoints2d.boxes.empty());
}

}  // namespace
}  // namespace quorvel
