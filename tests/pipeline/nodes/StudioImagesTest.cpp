// The studio images that the known-truth tests of the input stages draw: discs where the
// keypoints project, and the problems that would keep the test networks from seeing the truth.
#include "support/CaseLabel.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Looks for a part of the message, since a report may also name the camera, person or keypoint
// concerned.
bool Mentions(const std::vector<std::string>& problems, const std::string& text) {
  return std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
    return p.find(text) != std::string::npos;
  });
}

// Start and end are the same point, so the person stays in the middle of the studio, where both
// cameras see the whole body.
testing::SyntheticStudio OneStandingPerson() {
  return testing::StudioBuilder()
      .Cameras(2)
      .Frames(1)
      .AddPerson({.start_m = {0, 0}, .end_m = {0, 0}})
      .Build();
}

TEST(StudioImagesTest, DiscsLieWhereTheKeypointsProjectInTheirPaletteColours) {
  const testing::SyntheticStudio studio = OneStandingPerson();
  const testing::StudioFrame frame = studio.Frame(0);
  const testing::StudioImageFrame drawn = testing::StudioImages(studio).Draw(frame);
  ASSERT_TRUE(drawn.problems.empty());
  ASSERT_EQ(drawn.images.size(), 2u);
  const testing::SceneColours& colours = testing::LoadSceneColours();
  for (std::size_t c = 0; c < 2; ++c) {
    const cv::Mat& image = drawn.images[c];
    EXPECT_EQ(image.size(), cv::Size(1280, 720));
    // The nose and the left heel (whole-body 0 and 19): unhidden in this pose.
    for (const int wholebody : {0, 19}) {
      // The palette is indexed by whole-body number but the truth by body slot, so this table
      // translates between the two.
      const int slot = testing::kWholebodyBodySlots[static_cast<std::size_t>(wholebody)];
      // The projection is dereferenced without a check, so the chosen keypoints must project in
      // both cameras.
      const Eigen::Vector2d pixel =
          *studio.Cameras()[c].Project(frame.truth[0].body[static_cast<std::size_t>(slot)]);
      // OpenCV takes the row first, hence y before x. Rounding picks the pixel nearest to the
      // projected point, which is where the disc is centred.
      const cv::Vec3b at = image.at<cv::Vec3b>(static_cast<int>(std::lround(pixel.y())),
                                               static_cast<int>(std::lround(pixel.x())));
      const cv::Scalar& expected = colours.wholebody_palette[static_cast<std::size_t>(wholebody)];
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(at[ch], expected[ch], 2.0) << "camera " << c << " keypoint " << wholebody;
      }
    }
    // The corner lies away from the figure, so it shows the plain grey that the discs are drawn
    // on.
    EXPECT_EQ(image.at<cv::Vec3b>(5, 5), cv::Vec3b(40, 40, 40)) << "the background";
  }
}

// A scene of people and a part of the message that drawing it must report.
struct ProblemCase {
  const char* label;
  std::vector<testing::StudioPerson> people;
  const char* problem;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.label; }

class StudioImageProblemsTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(StudioImageProblemsTest, AreReported) {
  const ProblemCase& c = GetParam();
  testing::StudioBuilder builder;
  builder.Cameras(2).Frames(1);
  for (const testing::StudioPerson& person : c.people) builder.AddPerson(person);
  const testing::SyntheticStudio studio = builder.Build();
  const testing::StudioImageFrame drawn = testing::StudioImages(studio).Draw(studio.Frame(0));
  // Only the expected problem has to be among the reports; a scene may cause others too. On
  // failure the first report is printed, or that there was none.
  EXPECT_TRUE(Mentions(drawn.problems, c.problem))
      << (drawn.problems.empty() ? std::string("no problem") : drawn.problems.front());
}

// Two people 0.3 m apart overlap in image columns. At 0.9 m, and drawn smaller, the fault looked
// for is one person's crop showing discs of the other. The last person stands so far off the
// centre that the body leaves the image.
INSTANTIATE_TEST_SUITE_P(
    Scenes,
    StudioImageProblemsTest,
    ::testing::Values(ProblemCase{"SideBySide",
                                  {{.start_m = {-0.15, 0}, .end_m = {-0.15, 0}},
                                   {.start_m = {0.15, 0}, .end_m = {0.15, 0}, .clip_frame = 500}},
                                  "share image columns"},
                      ProblemCase{"CropShowsTheOther",
                                  {{.start_m = {-0.45, 0}, .end_m = {-0.45, 0}, .scale = 0.8},
                                   {.start_m = {0.45, 0}, .end_m = {0.45, 0}, .scale = 0.8}},
                                  "shows discs of person"},
                      ProblemCase{"OutOfTheImage",
                                  {{.start_m = {-1.6, -1.6}, .end_m = {-1.6, -1.6}}},
                                  "is not wholly in the image"}),
    testing::CaseLabel());

// Through JPEG the picture changes a little and keeps its size.
TEST(StudioImagesTest, JpegQualityRoundTripsTheImages) {
  const testing::SyntheticStudio studio = OneStandingPerson();
  const testing::StudioFrame frame = studio.Frame(0);
  // Drawn with the default options, this is the picture without compression that the JPEG one is
  // measured against.
  const cv::Mat plain = testing::StudioImages(studio).Draw(frame).images[0];
  const cv::Mat jpeg = testing::StudioImages(studio, {.jpeg_quality = 80}).Draw(frame).images[0];
  ASSERT_EQ(jpeg.size(), plain.size());
  ASSERT_EQ(jpeg.type(), CV_8UC3);
  // Some pixel must differ, which proves that the picture really went through the encoder.
  EXPECT_GT(cv::norm(jpeg, plain, cv::NORM_INF), 0.0);
  // The L1 norm sums over pixels and channels, so dividing by three times the pixel count gives
  // the mean change of one channel value: below 2 of 255.
  EXPECT_LT(cv::norm(jpeg, plain, cv::NORM_L1) / static_cast<double>(plain.total() * 3), 2.0);
}

}  // namespace
}  // namespace quorvel
