/*
 * Runs test networks through the ONNX Runtime person detector and compares the boxes with people
 * drawn at known places. One test hands Decode outputs written by hand, and others build a
 * detector from a mismatched, missing or damaged model folder and compare the error. Such a folder
 * pairs end2end.onnx with pipeline.json, and tests that change either work on a copy in a
 * temporary directory. Folder faults must show up while the detector is being made, so those tests
 * never call Detect. AsOrt leads from the general interface to Decode and Model.
 */
#include "TestModels.h"
#include "pipeline/perception/OrtPersonDetector.h"
#include "support/CaseLabel.h"
#include "support/SyntheticPeople.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::Thrown;

using nlohmann::json;

// A cast to a reference throws std::bad_cast if the detector is of another type, so a wrong
// assumption fails the test instead of giving a null pointer. The result is valid only while the
// detector lives.
OrtPersonDetector& AsOrt(PersonDetector& detector) {
  return dynamic_cast<OrtPersonDetector&>(detector);
}

// One camera of a case: its image size and how many people stand in it.
struct Camera {
  cv::Size size;
  int people;
};

struct DetectCase {
  const char* label;
  const char* network;
  std::vector<Camera> cameras;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.label; }

class DetectorSceneTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectorSceneTest, BoxesComeBackWithinThreePixelsOfTheDrawnPeople) {
  const DetectCase& c = GetParam();
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder(c.network), "cpu");
  std::vector<cv::Mat> images;
  std::vector<std::vector<testing::DrawnPerson>> truth;
  for (size_t i = 0; i < c.cameras.size(); ++i) {
    // The last argument differs per camera, so cameras of equal size and head count are not placed
    // by identical calls.
    truth.push_back(testing::PlacePeople(
        c.cameras[i].size, c.cameras[i].people, 17 + static_cast<uint32_t>(i)));
    images.push_back(testing::DrawPeople(c.cameras[i].size, truth.back()));
  }
  const std::vector<std::vector<DetectedBox>> boxes = detector->Detect(images);
  ASSERT_EQ(boxes.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Stops on a wrong count, because the loop below indexes boxes by the number of drawn people.
    ASSERT_EQ(boxes[i].size(), truth[i].size()) << "camera " << i;
    for (size_t p = 0; p < truth[i].size(); ++p) {
      const cv::Rect& rect = truth[i][p].rect;
      // Boxes are paired by index, not by nearest match, so the detector has to return people in
      // the order PlacePeople lists them.
      const DetectedBox& box = boxes[i][p];
      EXPECT_NEAR(box.x1, rect.x, 3.0) << "camera " << i << " person " << p;
      EXPECT_NEAR(box.y1, rect.y, 3.0) << "camera " << i << " person " << p;
      EXPECT_NEAR(box.x2, rect.x + rect.width, 3.0) << "camera " << i << " person " << p;
      EXPECT_NEAR(box.y2, rect.y + rect.height, 3.0) << "camera " << i << " person " << p;
      EXPECT_EQ(box.label, 0);
      // The margin also covers the half-precision network: between 0.5 and 1, neighbouring float16
      // values lie about 0.0005 apart.
      EXPECT_NEAR(box.score, 0.9f, 1e-3f);
    }
  }
}

// Cameras of different sizes share one Detect call, so each image's boxes must be scaled back by
// its own placement. EmptyImage expects an empty list; putting a zero box there is the stage's
// work, not the detector's.
INSTANTIATE_TEST_SUITE_P(
    Scenes,
    DetectorSceneTest,
    ::testing::Values(
        DetectCase{"OneCameraOnePerson", "detector", {{{1280, 720}, 1}}},
        DetectCase{"OneCameraFourPeople", "detector", {{{1280, 720}, 4}}},
        DetectCase{"TwoCamerasOfDifferentSizes", "detector", {{{960, 540}, 2}, {{640, 480}, 3}}},
        DetectCase{"PortraitCamera", "detector", {{{540, 960}, 1}}},
        DetectCase{"FourCamerasHalfPrecision",
                   "detector-fp16",
                   {{{1280, 720}, 3}, {{1280, 720}, 1}, {{960, 540}, 4}, {{800, 600}, 2}}},
        DetectCase{"EmptyImage", "detector", {{{1280, 720}, 0}}}),
    testing::CaseLabel());

// Decoding outputs written by hand: the clamping, the score threshold and the class label.
TEST(DetectorTest, DecodeClampsScalesFiltersAndTruncatesLabels) {
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder("detector"), "cpu");  // score_thr 0.05
  const std::vector<cv::Mat> images{cv::Mat(1080, 1920, CV_8UC3)};
  // The 1920 x 1080 image fills 320 x 180 of the network input at scale 1/6, so Decode has to
  // multiply coordinates by 6.
  const std::vector<LetterboxPlacement> placements{{320, 180, 1.0f / 6.0f, 1.0f / 6.0f}};
  TensorOutput dets{{1, 5, 5},
                    {10, 20, 400, 30,  0.9f,           // x2 beyond the right edge
                     -5, 10, 20,  30,  0.05f,          // negative x1; score at the threshold
                     1,  1,  2,   2,   0.0499f,        // below the threshold
                     1,  1,  2,   2,   std::nanf(""),  // not a number
                     0,  0,  320, 180, 1.0f},
                    {}};
  // 2^32 + 1 does not fit 32 bits and is cut down to 1. The labels of the two dropped rows are
  // skipped with them, so the third box kept gets -1.
  TensorOutput labels{{1, 5}, {}, {0, (int64_t{1} << 32) + 1, 0, 0, -1}};
  const auto boxes = AsOrt(*detector).Decode(images, placements, {dets, labels});
  // Rows 0, 1 and 4 remain. Labels other than 0 are kept here; choosing the person class is left
  // to the stage.
  ASSERT_EQ(boxes[0].size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0][0].x1, 60.0f);
  EXPECT_FLOAT_EQ(boxes[0][0].y1, 120.0f);
  // 400 * 6 = 2400 lies beyond the image and is clamped to 1919, the last column, not to the width
  // 1920.
  EXPECT_EQ(boxes[0][0].x2, 1919.0f);
  EXPECT_EQ(boxes[0][1].x1, 0.0f);
  EXPECT_FLOAT_EQ(boxes[0][1].score, 0.05f);
  EXPECT_EQ(boxes[0][1].label, 1);
  EXPECT_EQ(boxes[0][2].label, -1);
  // Even a box that covers the image exactly is clamped: 320 * 6 = 1920 becomes 1919, and 180 * 6
  // = 1080 becomes 1079.
  EXPECT_EQ(boxes[0][2].x2, 1919.0f);
  EXPECT_EQ(boxes[0][2].y2, 1079.0f);
}

TEST(DetectorTest, NoImagesRunNothing) {
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder("detector"), "cpu");
  EXPECT_TRUE(detector->Detect({}).empty());
  // Size 0 is the session from construction, still unused, so the empty call never reached the
  // network.
  EXPECT_EQ(AsOrt(*detector).Model().SessionBatchSizes(), (std::vector<int64_t>{0}));
}

TEST(DetectorTest, BatchSizeIsTheNumberOfImages) {
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder("detector"), "cpu");
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(40));
  detector->Detect({image, image, image});
  detector->Detect({image});
  // The sizes show one run per Detect call with all its images. Running the three images one by
  // one would have left only size 1.
  EXPECT_EQ(AsOrt(*detector).Model().SessionBatchSizes(), (std::vector<int64_t>{1, 3}));
}

TEST(DetectorTest, BoxesAreClampedToTheImage) {
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder("detector"), "cpu");
  const cv::Size size(1280, 720);
  testing::DrawnPerson person;
  // 1100 + 180 = 1280 and 400 + 320 = 720, so both far edges equal the image size and have to come
  // back as 1279 and 719.
  person.rect = cv::Rect(1100, 400, 180, 320);  // touches the right and bottom edges
  const std::vector<std::vector<DetectedBox>> boxes =
      detector->Detect({testing::DrawPeople(size, {person})});
  ASSERT_EQ(boxes[0].size(), 1u);
  EXPECT_EQ(boxes[0][0].x2, 1279.0f);
  EXPECT_EQ(boxes[0][0].y2, 719.0f);
  EXPECT_NEAR(boxes[0][0].x1, 1100.0f, 3.0f);
}

TEST(DetectorTest, ScoreEqualToTheThresholdPasses) {
  testing::TempDir dir;
  const cv::Size size(1280, 720);
  const cv::Mat image = testing::DrawPeople(size, testing::PlacePeople(size, 2, 5));
  // As a float, 0.9 is slightly smaller than 0.9 as a double. Comparing a float score with the
  // double from the JSON would drop a score of exactly 0.9f, so the precision of the comparison
  // matters here.
  for (const auto& [threshold, expected] : {std::pair{0.9, 2u}, std::pair{0.95, 0u}}) {
    // A lambda in C++17 cannot capture a structured binding by name, hence the threshold =
    // threshold copy.
    const std::string folder =
        testing::EditedModelFolder(dir, "detector", [threshold = threshold](json& p) {
          testing::PostprocessOf(p)["score_thr"] = threshold;
        });
    const std::unique_ptr<PersonDetector> detector = MakeOrtPersonDetector(folder, "cpu");
    EXPECT_EQ(detector->Detect({image})[0].size(), expected) << threshold;
    std::filesystem::remove_all(folder);
  }
}

TEST(DetectorTest, ImagesMustBeThreeChannelBytes) {
  const std::unique_ptr<PersonDetector> detector =
      MakeOrtPersonDetector(testing::TestModelFolder("detector"), "cpu");
  // Each image misses one half of the requirement: the first has bytes but a single channel, the
  // second has three channels but of floats.
  EXPECT_THROW(detector->Detect({cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))}),
               std::invalid_argument);
  EXPECT_THROW(detector->Detect({cv::Mat(100, 100, CV_32FC3, cv::Scalar::all(0))}),
               std::invalid_argument);
}

TEST(DetectorTest, NetworkWithFourValuesPerBoxIsRejectedNamingTheFile) {
  const std::string folder = testing::TestModelFolder("detector-four-columns");
  // The declared shape alone is enough for the refusal; no image has to be run.
  EXPECT_EQ(Thrown([&] { MakeOrtPersonDetector(folder, "cpu"); }),
            folder + "/end2end.onnx: output dets has shape [-1, 8, 4]; [N, K, 5] is needed");
}

TEST(DetectorTest, NetworkWithAFixedBatchSizeIsRejectedNamingTheFile) {
  const std::string folder = testing::TestModelFolder("detector-batch-one");
  // In "input input" the first word is the message's own and the second is the name of the
  // network's input.
  EXPECT_EQ(
      Thrown([&] { MakeOrtPersonDetector(folder, "cpu"); }),
      folder + "/end2end.onnx: input input takes batches of 1 only; an open batch size is needed");
}

TEST(DetectorTest, PoseNetworkInADetectorFolderIsRejectedNamingTheFile) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir / "mixed";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testing::TestModelsDir() / "pose" / "end2end.onnx",
                             folder / "end2end.onnx");
  // With the detector's input size the input does not fit ...
  std::filesystem::copy_file(testing::TestModelsDir() / "detector" / "pipeline.json",
                             folder / "pipeline.json");
  const std::string file = (folder / "end2end.onnx").string();
  // The outputs do not fit either, but the input is reported, so it has to be checked first.
  EXPECT_EQ(
      Thrown([&] { MakeOrtPersonDetector(folder.string(), "cpu"); }),
      file + ": input input has shape [-1, 3, 256, 192]; pipeline.json asks for [N, 3, 320, 320]");
  // ... and with the pose network's own input size the outputs do not.
  std::filesystem::remove(folder / "pipeline.json");
  // The size in pipeline.json is width first: {192, 256} matches the network's [N, 3, 256, 192],
  // where height comes first. The input check then passes and the outputs are reached.
  const std::string edited = testing::EditedModelFolder(dir, "detector", [](json& p) {
    testing::TransformOf(p, "Resize")["size"] = {192, 256};
  });
  // The edited copy already contains the detector's network, and copy_file reports an error for an
  // existing target unless told to overwrite.
  std::filesystem::copy_file(folder / "end2end.onnx",
                             edited + "/end2end.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Thrown([&] { MakeOrtPersonDetector(edited, "cpu"); }),
            edited + "/end2end.onnx: output simcc_x has shape [-1, 133, 384]; [N, K, 5] is needed");
}

TEST(DetectorTest, MissingOrTruncatedNetworkRaisesTheRuntimeErrorNamingTheFile) {
  const std::string missing = testing::TestModelFolder("no-such-model");
  try {
    // Nothing but Ort::Exception is caught, so an error of another type would escape and fail the
    // test.
    MakeOrtPersonDetector(missing, "cpu");
    FAIL() << "no error";
  } catch (const Ort::Exception& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(missing + "/end2end.onnx"));
  }
  testing::TempDir dir;
  // The edit changes nothing; it only yields a complete copy whose network can be cut without
  // touching the shared test models.
  const std::string folder = testing::EditedModelFolder(dir, "detector", [](json&) {});
  const std::string network = testing::ReadFile(folder + "/end2end.onnx");
  // Half of the bytes leaves a file that opens but cannot be read as a network, a different
  // failure from the missing file above.
  testing::WriteFile(folder + "/end2end.onnx", network.substr(0, network.size() / 2));
  try {
    MakeOrtPersonDetector(folder, "cpu");
    FAIL() << "no error";
  } catch (const Ort::Exception& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(folder + "/end2end.onnx"));
  }
}

}  // namespace
}  // namespace quorvel
