// The perception stages built from a project's pipeline configuration, as the live pipeline
// builds them: model folders resolved beside the executable, on the stored inference device.
#include "core/Paths.h"
#include "core/PipelineConfig.h"
#include "pipeline/perception/PersonDetectionStage.h"
#include "pipeline/perception/PoseEstimator.h"
#include "support/LogCapture.h"
#include "support/SyntheticPeople.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using ::testing::HasSubstr;

// Both the level in front of the bar and the folder's last name are part of the compared text. The
// tests that use it expect a system without DirectML.
std::string FallbackLine(const std::string& folder) {
  return "warning|[inference] " + folder +
         ": device \"cuda\" needs DirectML, which this system does not have; running on the CPU";
}

TEST(ConfiguredModelsTest, DefaultFoldersAreLookedForBesideTheExecutable) {
  const PipelineConfig config;
  // Has to exist before anything is built, since the warnings are logged during construction.
  testing::LogCapture log;
  // Loading fails here, and the message gives away the path that was looked for.
  EXPECT_THAT(testing::Thrown([&] { MakePersonDetectionStage(config); }),
              HasSubstr((ExecutableDir() / "models" / "rtmdet-nano" / "end2end.onnx").string()));
  EXPECT_THAT(testing::Thrown([&] { MakeOrtPoseEstimator(config); }),
              HasSubstr((ExecutableDir() / "models" / "rtmw-l-fp16" / "end2end.onnx").string()));
  // The warnings are expected although both loads failed, so the device has to be settled before
  // the model file is missed. Their order is that of the two calls above.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{FallbackLine("rtmdet-nano"), FallbackLine("rtmw-l-fp16")}));
}

// The stored default device is "cuda": without DirectML a default project still detects people.
TEST(ConfiguredModelsTest, DefaultDeviceRunsOnTheCpuAndFindsThePeople) {
  PipelineConfig config;
  // Only the folders are replaced; the device keeps its default, which is what this test is about.
  config.rtm_det_path = testing::TestModelFolder("detector");
  config.rtm_pose_path = testing::TestModelFolder("pose-fp16");
  testing::LogCapture log;
  PersonDetectionStage stage = MakePersonDetectionStage(config);
  const std::unique_ptr<PoseEstimator> estimator = MakeOrtPoseEstimator(config);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{FallbackLine("detector"), FallbackLine("pose-fp16")}));

  const cv::Size size(1280, 720);
  const std::vector<testing::DrawnPerson> people = testing::PlacePeople(size, 2, 21);
  const std::vector<cv::Mat> images{testing::DrawPeople(size, people)};
  const PersonDetections detections = stage.Detect(images);
  // Stops here on a wrong count, because the pose check below reads the second person.
  ASSERT_EQ(detections.counts, (std::vector<int>{2}));
  const auto poses = estimator->Estimate(images, detections.boxes, detections.counts);
  ASSERT_EQ(poses[0].size(), 2u);
  // Compares the second pose with the second drawn person, so detections and poses have to keep
  // the order in which the people were placed.
  EXPECT_NEAR(poses[0][1].points[4].x, people[1].keypoints[4].x, 3.0f);
  EXPECT_NEAR(poses[0][1].points[4].y, people[1].keypoints[4].y, 3.0f);
}

// Device names are matched by case. An unknown name is an error, not a reason to fall back to the
// CPU.
TEST(ConfiguredModelsTest, DeviceInCapitalsIsRefused) {
  PipelineConfig config;
  config.rtm_det_path = testing::TestModelFolder("detector");
  config.inference_device = "DML";
  EXPECT_EQ(testing::Thrown([&] { MakePersonDetectionStage(config); }),
            "unknown inference device: DML");
}

}  // namespace
}  // namespace quorvel
