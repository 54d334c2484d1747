/*
 * Checks the pose estimator against small test networks and drawn people whose keypoint positions
 * are known. Images and boxes go in, the boxes are cut out as crops and run in batches whose sizes
 * come from BatchBucket, and the strongest bins are decoded back to image pixels. Some tests
 * follow that whole path, one decodes hand-written network output, and others look at which batch
 * sizes the model has made ready. The last ones check that a network which disagrees with its
 * pipeline.json is refused at construction.
 */
#include "TestModels.h"
#include "pipeline/perception/OrtPoseEstimator.h"
#include "pipeline/perception/PersonDetectionStage.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticPeople.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::Thrown;

using nlohmann::json;

// Gives access to the model and the decoding step, which the tests reach through the concrete
// class. The result refers to the caller's estimator, so that one must stay alive.
OrtPoseEstimator& AsOrt(PoseEstimator& estimator) {
  return dynamic_cast<OrtPoseEstimator&>(estimator);
}

std::unique_ptr<PoseEstimator> Estimator(const std::string& network = "pose") {
  return MakeOrtPoseEstimator(testing::TestModelFolder(network), "cpu");
}

// The buckets are 2, 4, 6, 8, 12 and 16: 9 rounds up to 12, while 12 stays. Zero still gives the
// smallest bucket, and counts above 16 come back unchanged, so splitting a larger number of boxes
// is the caller's task.
TEST(BatchBucketTest, RoundsUpToTheBucketTable) {
  const std::vector<std::pair<int64_t, int64_t>> cases{{0, 2},
                                                       {1, 2},
                                                       {2, 2},
                                                       {3, 4},
                                                       {5, 6},
                                                       {7, 8},
                                                       {9, 12},
                                                       {12, 12},
                                                       {13, 16},
                                                       {16, 16},
                                                       {17, 17},
                                                       {40, 40}};
  for (const auto& [n, bucket] : cases) EXPECT_EQ(BatchBucket(n), bucket) << n;
}

// Cameras of a scene: per camera the image size and the number of people.
struct SceneCase {
  const char* label;
  const char* network;
  // Cameras of one scene may have different image sizes, as in TwoCameras.
  std::vector<std::pair<cv::Size, int>> cameras;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.label; }

class PoseSceneTest : public ::testing::TestWithParam<SceneCase> {};

// Images to boxes to keypoints: every drawn keypoint comes back within three pixels.
TEST_P(PoseSceneTest, KeypointsLandOnTheDrawnDots) {
  const SceneCase& c = GetParam();
  PersonDetectionStage stage(testing::TestModelFolder("detector"), "cpu");
  const std::unique_ptr<PoseEstimator> estimator = Estimator(c.network);
  std::vector<cv::Mat> images;
  std::vector<std::vector<testing::DrawnPerson>> truth;
  for (size_t i = 0; i < c.cameras.size(); ++i) {
    truth.push_back(testing::PlacePeople(
        c.cameras[i].first, c.cameras[i].second, 100 + static_cast<uint32_t>(i)));
    images.push_back(testing::DrawPeople(c.cameras[i].first, truth.back()));
  }
  // The boxes of all images lie in one flat list, and the counts tell how many belong to each
  // image. Estimate takes both as the detector returns them.
  const PersonDetections detections = stage.Detect(images);
  const std::vector<std::vector<EstimatedPose>> poses =
      estimator->Estimate(images, detections.boxes, detections.counts);
  ASSERT_EQ(poses.size(), images.size());
  const int keypoints = testing::LoadSceneColours().keypoints;
  for (size_t i = 0; i < images.size(); ++i) {
    // A failed size check has to stop the test, since the loops below index by it. Pose p is
    // compared with drawn person p, so the detector must also return people in the order in which
    // they were placed.
    ASSERT_EQ(poses[i].size(), truth[i].size()) << "camera " << i;
    for (size_t p = 0; p < truth[i].size(); ++p) {
      const EstimatedPose& pose = poses[i][p];
      ASSERT_EQ(pose.points.size(), static_cast<size_t>(keypoints));
      ASSERT_EQ(pose.scores.size(), static_cast<size_t>(keypoints));
      // Loops over the drawn keypoints and not over those of the network, which may have more of
      // them than are drawn.
      for (size_t k = 0; k < truth[i][p].keypoints.size(); ++k) {
        const cv::Point2f drawn = truth[i][p].keypoints[k];
        EXPECT_NEAR(pose.points[k].x, drawn.x, 3.0f)
            << "camera " << i << " person " << p << " keypoint " << k;
        EXPECT_NEAR(pose.points[k].y, drawn.y, 3.0f)
            << "camera " << i << " person " << p << " keypoint " << k;
        EXPECT_GT(pose.scores[k], 0.5f) << "camera " << i << " person " << p << " keypoint " << k;
      }
    }
  }
}

// The people of the scenes add up to 1, 4, 5, 6, 16 and 7, which BatchBucket rounds to 2, 4, 6, 6,
// 16 and 8. Together they cover batches with spare rows, exactly full ones and the largest bucket.
INSTANTIATE_TEST_SUITE_P(
    Scenes,
    PoseSceneTest,
    ::testing::Values(
        SceneCase{"OneCameraOnePerson", "pose", {{{1280, 720}, 1}}},
        SceneCase{"OneCameraFourPeople", "pose", {{{1280, 720}, 4}}},
        SceneCase{"TwoCameras", "pose", {{{1280, 720}, 2}, {{960, 540}, 3}}},
        SceneCase{"ThreeCamerasHalfPrecision",
                  "pose-fp16",
                  {{{1280, 720}, 1}, {{1280, 720}, 2}, {{1280, 720}, 3}}},
        SceneCase{"FourCamerasFourPeople",
                  "pose",
                  {{{1280, 720}, 4}, {{1280, 720}, 4}, {{960, 540}, 4}, {{1280, 720}, 4}}},
        SceneCase{"FourCamerasMixed",
                  "pose",
                  {{{800, 600}, 1}, {{1280, 720}, 3}, {{1280, 720}, 2}, {{960, 540}, 1}}}),
    testing::CaseLabel());

// Decoding rows written by hand: the bins, how ties resolve and the scores.
TEST(PoseEstimatorTest, DecodeTakesTheFirstStrongestBinOfEachRow) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();  // 192 x 256, split ratio 2
  OrtPoseEstimator& ort = AsOrt(*estimator);
  // The leading 0 is the index of the image, which selects the list in the result that receives
  // the pose. The crop is computed with the same input size and padding as the estimator's own, so
  // the expected values can be written in terms of it.
  const OrtPoseEstimator::CropJob job{0, MakeCropBox(100, 200, 199, 599, 192, 256, 1.25f)};
  const CropBox& box = job.crop;
  // Two keypoints; x rows of 4 bins and y rows of 3 bins (short rows are enough to decode).
  TensorOutput x{{1, 2, 4}, {0.1f, 0.7f, 0.7f, 0.2f, /**/ 0.3f, 0.0f, 0.0f, 0.0f}, {}};
  // The shape is batch, keypoints, bins, and the values lie row after row. In the second row all
  // bins are equal, so bin 0 must win.
  TensorOutput y{{1, 2, 3}, {0.0f, 0.0f, 0.5f, /**/ 0.9f, 0.9f, 0.9f}, {}};
  // Decoding adds each pose to the list of its image, so there must be one list per image
  // beforehand.
  std::vector<std::vector<EstimatedPose>> result(1);
  ort.DecodeBatch({x, y}, {job}, 0, 1, result);
  ASSERT_EQ(result[0].size(), 1u);
  const EstimatedPose& pose = result[0][0];
  // Keypoint 0: bin 1 (the first of two equal maxima) in x, bin 2 in y.
  EXPECT_FLOAT_EQ(pose.points[0].x, 1.0f / 2.0f / 192.0f * box.sw + box.cx - box.sw / 2.0f);
  // Bin 2 divided by the split ratio 2 is input pixel 1. Divided by the input height 256 it
  // becomes a fraction of the crop, which is scaled by the crop's height and shifted to its top
  // edge.
  EXPECT_FLOAT_EQ(pose.points[0].y, 2.0f / 2.0f / 256.0f * box.sh + box.cy - box.sh / 2.0f);
  // The strongest values are 0.7 in x and 0.5 in y; the score is the smaller of the two.
  EXPECT_FLOAT_EQ(pose.scores[0], 0.5f);
  // Keypoint 1: bin 0 is the crop's left and top edge.
  EXPECT_FLOAT_EQ(pose.points[1].x, box.cx - box.sw / 2.0f);
  EXPECT_FLOAT_EQ(pose.points[1].y, box.cy - box.sh / 2.0f);
  // This time x is the weaker one, with 0.3 against 0.9, so the score is not simply taken from y.
  EXPECT_FLOAT_EQ(pose.scores[1], 0.3f);
}

// The result keeps one entry per image even when there is nothing to do. A batch size of 0 marks a
// session that has not been made ready for any batch yet.
TEST(PoseEstimatorTest, NoBoxesGiveOneEmptyListPerImageAndRunNothing) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
  const auto poses = estimator->Estimate({image, image}, {}, {0, 0});
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_TRUE(poses[0].empty() && poses[1].empty());
  EXPECT_EQ(AsOrt(*estimator).Model().SessionBatchSizes(), (std::vector<int64_t>{0}));
}

// BatchBucket turns 1 into 2, so the network runs with one row to spare. That row must not appear
// as a second pose.
TEST(PoseEstimatorTest, OneBoxRunsABatchOfTwo) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Size size(1280, 720);
  const std::vector<testing::DrawnPerson> people = testing::PlacePeople(size, 1, 3);
  const cv::Rect& r = people[0].rect;
  // The drawn rectangle has a width and height, while a PersonBox holds two corners, hence the
  // sums.
  const auto poses =
      estimator->Estimate({testing::DrawPeople(size, people)},
                          {{float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height)}},
                          {1});
  ASSERT_EQ(poses[0].size(), 1u);
  EXPECT_NEAR(poses[0][0].points[0].x, people[0].keypoints[0].x, 3.0f);
  EXPECT_EQ(AsOrt(*estimator).Model().SessionBatchSizes(), (std::vector<int64_t>{2}));
}

// The counts are 0, -1 and 1 for a single box. A negative count is treated as no boxes and must
// not lower the sum, which would otherwise be 0 and not fit the one box. The empty image in the
// middle is accepted because no box refers to it.
TEST(PoseEstimatorTest, ImageWithNoBoxesGetsAnEmptyList) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Size size(1280, 720);
  const std::vector<testing::DrawnPerson> people = testing::PlacePeople(size, 1, 4);
  const cv::Rect& r = people[0].rect;
  const cv::Mat image = testing::DrawPeople(size, people);
  const auto poses =
      estimator->Estimate({image, cv::Mat(), image},
                          {{float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height)}},
                          {0, -1, 1});
  ASSERT_EQ(poses.size(), 3u);
  EXPECT_TRUE(poses[0].empty());
  EXPECT_TRUE(poses[1].empty());
  ASSERT_EQ(poses[2].size(), 1u);
  EXPECT_NEAR(poses[2][0].points[5].y, people[0].keypoints[5].y, 3.0f);
}

TEST(PoseEstimatorTest, KeypointsWithoutAnyBinAboveTheOthersDecodeToTheCropsTopLeft) {
  // The test network leaves keypoints beyond its palette all zero: every bin ties, the first
  // wins, and bin 0 is the crop's left (top) edge.
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(40));
  const auto poses = estimator->Estimate({image}, {{100, 200, 199, 599}}, {1});
  // Uses the same corners as the box given to Estimate, so its edges are the expected position of
  // bin 0.
  const CropBox crop = MakeCropBox(100, 200, 199, 599, 192, 256, 1.25f);
  const size_t last = poses[0][0].points.size() - 1;
  EXPECT_FLOAT_EQ(poses[0][0].points[last].x, crop.cx - crop.sw / 2.0f);
  EXPECT_FLOAT_EQ(poses[0][0].points[last].y, crop.cy - crop.sh / 2.0f);
  EXPECT_EQ(poses[0][0].scores[last], 0.0f);
}

// A box without any area is still estimated and keeps its place in the result, so poses stay
// aligned with the boxes. Its crop lies at the image origin, which keeps every decoded point
// within two pixels of it.
TEST(PoseEstimatorTest, ZeroBoxGivesKeypointsNearTheTopLeftCorner) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar::all(40));
  const auto poses = estimator->Estimate({image}, {PersonBox{}}, {1});
  ASSERT_EQ(poses[0].size(), 1u);
  EXPECT_EQ(poses[0][0].points.size(), static_cast<size_t>(testing::LoadSceneColours().keypoints));
  for (const cv::Point2f& point : poses[0][0].points) {
    EXPECT_LT(std::abs(point.x), 2.0f);
    EXPECT_LT(std::abs(point.y), 2.0f);
  }
}

// 17 boxes are split into 16 and 1, and the remaining one is rounded up to 2. Without the split
// BatchBucket would return 17, a size outside the table. The poses of both batches must end up in
// the one list of the image.
TEST(PoseEstimatorTest, SeventeenBoxesRunAsBatchesOfTheLargestBucketAndTheRest) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Size size(1280, 720);
  const std::vector<testing::DrawnPerson> people = testing::PlacePeople(size, 1, 8);
  const cv::Rect& r = people[0].rect;
  const PersonBox box{float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height)};
  const auto poses = estimator->Estimate(
      {testing::DrawPeople(size, people)}, std::vector<PersonBox>(17, box), {17});
  ASSERT_EQ(poses[0].size(), 17u);
  for (const EstimatedPose& pose : poses[0])
    EXPECT_NEAR(pose.points[3].x, people[0].keypoints[3].x, 3.0f);
  EXPECT_EQ(AsOrt(*estimator).Model().SessionBatchSizes(), (std::vector<int64_t>{2, 16}));
}

struct WarmUpCase {
  const char* label;
  int cameras;
  // Batch sizes held by the sessions after warm-up; a single 0 means that none was made ready.
  std::vector<int64_t> warmed;
};

void PrintTo(const WarmUpCase& c, std::ostream* os) { *os << c.label; }

class PoseWarmUpTest : public ::testing::TestWithParam<WarmUpCase> {};

// For n cameras the buckets from BatchBucket(n) up to BatchBucket(2n) are warmed, but none above
// 16. Five cameras mean 5 to 10 people, which gives 6, 8 and 12. Ten mean 10 to 20, which gives 12
// and 16. With 17 cameras even one person each exceeds the table, so nothing is warmed.
TEST_P(PoseWarmUpTest, WarmsTheBucketsForOneToTwoPersonsPerCamera) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  // Capturing starts after construction, so only lines written during warm-up can fail the test.
  testing::LogCapture log;
  estimator->WarmUp(
      std::vector<cv::Mat>(GetParam().cameras, cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(40))));
  EXPECT_EQ(AsOrt(*estimator).Model().SessionBatchSizes(), GetParam().warmed);
  // Making a batch size ready is worth a log line only when it happens later, during estimation.
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Cameras,
                         PoseWarmUpTest,
                         ::testing::Values(WarmUpCase{"None", 0, {0}},
                                           WarmUpCase{"One", 1, {2}},
                                           WarmUpCase{"Two", 2, {2, 4}},
                                           WarmUpCase{"Three", 3, {4, 6}},
                                           WarmUpCase{"Four", 4, {4, 6, 8}},
                                           WarmUpCase{"Five", 5, {6, 8, 12}},
                                           WarmUpCase{"Six", 6, {6, 8, 12}},
                                           WarmUpCase{"Eight", 8, {8, 12, 16}},
                                           WarmUpCase{"Ten", 10, {12, 16}},
                                           WarmUpCase{"Sixteen", 16, {16}},
                                           WarmUpCase{"Seventeen", 17, {0}}),
                         testing::CaseLabel());

// Three cameras warm the buckets 4 and 6, which decides which of the two calls below is silent.
TEST(PoseEstimatorTest, AfterWarmUpANewBatchSizeIsLogged) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Mat image(120, 160, CV_8UC3, cv::Scalar::all(40));
  testing::LogCapture log;
  estimator->WarmUp({image, image, image});
  estimator->Estimate(
      {image}, std::vector<PersonBox>(4, PersonBox{0, 0, 50, 50}), {4});  // warmed: silent
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
  // Seven boxes need the bucket 8, which was not warmed. The line names the size of the batch that
  // runs, not the number of boxes.
  estimator->Estimate({image}, std::vector<PersonBox>(7, PersonBox{0, 0, 50, 50}), {7});
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "info|[inference] pose: batch of 8 seen for the first time; making it ready"}));
}

// The counts are what divides the flat list of boxes among the images, so a wrong sum or a wrong
// number of counts would assign boxes to the wrong image or read past the list.
TEST(PoseEstimatorTest, CountsThatDoNotFitTheBoxesAreRejected) {
  const std::unique_ptr<PoseEstimator> estimator = Estimator();
  const cv::Mat image(120, 160, CV_8UC3, cv::Scalar::all(40));
  const std::vector<PersonBox> boxes(3, PersonBox{0, 0, 50, 50});
  EXPECT_EQ(Thrown([&] {
              estimator->Estimate({image, image}, boxes, {1, 1});
            }),
            "pose estimation: the counts add up to 2 boxes, but 3 were given");
  EXPECT_EQ(Thrown([&] {
              estimator->Estimate({image, image}, boxes, {3});
            }),
            "pose estimation: 1 box counts for 2 images");
  // Here the count does fit the three boxes, so the cause of the error is the image, which has one
  // channel instead of three.
  EXPECT_THROW(estimator->Estimate({cv::Mat(10, 10, CV_8UC1)}, boxes, {3}), std::invalid_argument);
}

// Decoding needs one output for x and one for y, so the lack of a second is reported while the
// estimator is built and not at the first image.
TEST(PoseEstimatorTest, NetworkWithOneOutputIsRejectedNamingTheFile) {
  const std::string folder = testing::TestModelFolder("pose-one-output");
  EXPECT_EQ(Thrown([&] { MakeOrtPoseEstimator(folder, "cpu"); }),
            folder + "/end2end.onnx: the network has 1 outputs; 2 are needed");
}

TEST(PoseEstimatorTest, DetectorNetworkInAPoseFolderIsRejectedNamingTheFile) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, "pose", [](json& p) {
    // The detector network takes 320 x 320 images. With the same size in the pose settings the
    // input check passes, and the check of the output type is reached.
    testing::TransformOf(p, "TopDownAffine")["image_size"] = {320, 320};
  });
  // The folder already holds the pose network under this name, and copy_file fails on an existing
  // target unless overwriting is requested.
  std::filesystem::copy_file(testing::TestModelsDir() / "detector" / "end2end.onnx",
                             folder + "/end2end.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(
      Thrown([&] { MakeOrtPoseEstimator(folder, "cpu"); }),
      folder +
          "/end2end.onnx: output labels holds int64 values; float or float16 values are needed");
}

// The network has 384 bins in x, which is 192 times 2. A split ratio of 3 asks for 192 times 3, or
// 576. If this were let through, decoding would divide the bins by the wrong ratio and shift every
// keypoint towards the crop's top left.
TEST(PoseEstimatorTest, BinsThatDoNotFitTheSplitRatioAreRejected) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(
      dir, "pose", [](json& p) { testing::PostprocessOf(p)["simcc_split_ratio"] = 3.0; });
  EXPECT_EQ(Thrown([&] { MakeOrtPoseEstimator(folder, "cpu"); }),
            folder +
                "/end2end.onnx: output simcc_x has 384 bins; the input width 192 of pipeline.json "
                "and its split "
                "ratio give 576");
}

// The setting lists width before height, but the network's shape has height first, so {288, 384}
// is reported as 384, 288. The -1 in the network's shape is its free batch size, shown as N on the
// other side.
TEST(PoseEstimatorTest, InputSizeThatDoesNotFitTheNetworkIsRejected) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, "pose", [](json& p) {
    testing::TransformOf(p, "TopDownAffine")["image_size"] = {288, 384};
  });
  EXPECT_EQ(Thrown([&] { MakeOrtPoseEstimator(folder, "cpu"); }),
            folder +
                "/end2end.onnx: input input has shape [-1, 3, 256, 192]; pipeline.json asks for "
                "[N, 3, 384, 288]");
}

}  // namespace
}  // namespace quorvel
