/*
 * Draws foot contact discs over a plain background and checks them pixel by pixel. A test builds a
 * small skeleton with feet at chosen places, renders it with a weight per foot, then projects
 * points of the floor through the same camera to find the pixels to compare. Expected colours come
 * from repeating the blend on 8-bit levels. Drawing belongs between Begin and End; one test leaves
 * both out and expects an untouched picture, and another checks that the pair restores the blend
 * state.
 */
#include "SceneViews.h"
#include "render/GroundContactRenderer.h"
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::PixelAt;
using testing::Rgb;
using testing::RgbImage;
using testing::Vec3;

constexpr Vec3 kBackground = {0.4f, 0.5f, 0.6f};
constexpr std::array<float, 3> kLeftColour = {1.0f, 0.69f, 0.125f};
constexpr std::array<float, 3> kRightColour = {0.133f, 0.78f, 0.722f};

// Hips at (0, 0, 1) with the feet below it at the given positions, named as the default
// standard names ("mixamorig:" prefix) expect; without `with_right` the right foot is left out.
std::shared_ptr<const Skeleton> Feet(const Eigen::Vector3d& left,
                                     const Eigen::Vector3d& right,
                                     bool with_right = true) {
  auto skeleton = std::make_shared<Skeleton>();
  const Eigen::Vector3d hips(0.0, 0.0, 1.0);
  // Joint rests are relative to the parent, so the hips are subtracted from each foot: a left foot
  // at (-0.4, 0.2, 0.1) is stored as (-0.4, 0.2, -0.9). The hips are added first because the feet
  // name joint 0 as their parent.
  const auto at = [](const Eigen::Vector3d& offset) {
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest.topRightCorner<3, 1>() = offset;
    return rest;
  };
  skeleton->AddJoint("mixamorig:Hips", -1, at(hips));
  skeleton->AddJoint("mixamorig:LeftFoot", 0, at(left - hips));
  if (with_right) skeleton->AddJoint("mixamorig:RightFoot", 0, at(right - hips));
  return skeleton;
}

std::array<FootContact, 2> Contacts(float left, float right) {
  // The flag is set for weights above 0, so a weight of 0.01 still counts as a contact here, while
  // NaN compares false and does not.
  return {FootContact{left > 0.0f, left}, FootContact{right > 0.0f, right}};
}

// The expected blend of `colour` at `alpha` over the background, in 8-bit levels.
Rgb Blended(const Rgb& under, const std::array<float, 3>& colour, float alpha) {
  // Works on one channel at a time: red 102 under a full red at 0.45 gives 102 * 0.55 + 255 * 0.45
  // = 170.85, rounded to 171.
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<int>(
        std::lround(static_cast<float>(under[i]) * (1.0f - alpha) + colour[i] * 255.0f * alpha));
  }
  return out;
}

void ExpectNear(const Rgb& actual, const Rgb& expected, int tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", channel " << i;
  }
}

class GroundContactRendererTest : public GlTest {
 protected:
  static constexpr int kSize = 100;

  void SetUp() override {
    GlTest::SetUp();
    // The base set-up may fail or skip without ending this function, and Init should not run after
    // that.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(contacts_.Init());
  }

  RgbImage Render(const Skeleton& skeleton, const std::array<FootContact, 2>& contacts) {
    return testing::RenderImage(kSize, kSize, kBackground, [&] {
      contacts_.Begin(camera_);
      // SkeletonPose(skeleton) is built from the skeleton alone, so the feet stand where Feet put
      // them.
      contacts_.Draw(skeleton, SkeletonPose(skeleton), contacts, kLeftColour, kRightColour);
      contacts_.End();
    });
  }

  Rgb At(const RgbImage& image, const Vec3& p) const {
    // Uses the current `camera_`, so a test that changes the camera has to do so before Render, or
    // the point and the picture will not match.
    return PixelAt(image, testing::PixelOf(testing::FrameOf(camera_).view_proj, kSize, kSize, p));
  }

  GroundContactRenderer contacts_;
  // Straight down on 2 x 2 m of the floor, 50 pixels per metre.
  SceneCamera camera_ = testing::OrthographicLookingAt(
      {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, {0.0f, 1.0f, 0.0f});
};

TEST_F(GroundContactRendererTest, FullWeightBlendsTheFootColourAtFortyFivePercent) {
  const auto skeleton = Feet({-0.4, 0.2, 0.1}, {0.5, -0.3, 0.1});
  const RgbImage image = Render(*skeleton, Contacts(1.0f, 1.0f));
  const Rgb background = testing::Bytes(kBackground);
  ExpectNear(At(image, {-0.4f, 0.2f, 0.0f}), Blended(background, kLeftColour, 0.45f), 1, "left");
  ExpectNear(At(image, {0.5f, -0.3f, 0.0f}), Blended(background, kRightColour, 0.45f), 1, "right");
  // A disc of 15 cm radius.
  for (const float angle : {0.0f, 1.0f, 2.0f, 4.0f}) {
    // 0.13 and 0.17 lie 2 cm on either side of the 15 cm edge. That is one pixel at 50 pixels per
    // metre, which keeps the samples off the edge itself.
    const auto around = [&](float r) {
      return Vec3{-0.4f + r * std::cos(angle), 0.2f + r * std::sin(angle), 0.0f};
    };
    EXPECT_NE(At(image, around(0.13f)), background) << "inside, angle " << angle;
    EXPECT_EQ(At(image, around(0.17f)), background) << "outside, angle " << angle;
  }
}

struct WeightCase {
  const char* label;
  float weight;
  bool draws;
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.label; }

class ContactWeightTest : public GroundContactRendererTest,
                          public ::testing::WithParamInterface<WeightCase> {};

TEST_P(ContactWeightTest, DrawsADiscOnlyAboveOnePercent) {
  const auto skeleton = Feet({-0.4, 0.0, 0.1}, {0.4, 0.0, 0.1});
  // The right foot always has weight 0, so it also shows that one foot's weight does not bring up
  // the other's disc.
  const RgbImage image = Render(*skeleton, Contacts(GetParam().weight, 0.0f));
  const Rgb background = testing::Bytes(kBackground);
  EXPECT_EQ(At(image, {-0.4f, 0.0f, 0.0f}) != background, GetParam().draws);
  EXPECT_EQ(At(image, {0.4f, 0.0f, 0.0f}), background) << "the right foot has weight 0";
}

// The limit is exclusive: 0.01 draws nothing even though Contacts marks it as a contact, so the
// weight itself must be tested. The rows that draw need a disc strong enough to move some channel
// by at least one 8-bit level, or the comparison would not see it.
INSTANTIATE_TEST_SUITE_P(
    Weights,
    ContactWeightTest,
    ::testing::Values(WeightCase{"Zero", 0.0f, false},
                      WeightCase{"ExactlyOnePercent", 0.01f, false},
                      WeightCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), false},
                      WeightCase{"FivePercent", 0.05f, true},
                      WeightCase{"Half", 0.5f, true}),
    testing::CaseLabel());

// The disc lies on the floor under the foot, whatever the foot's height; seen from the side,
// the foot's own height shows nothing.
TEST_F(GroundContactRendererTest, LiftedFootGetsItsDiscOnTheFloorBelow) {
  // Replaces the straight-down view, in which a disc at foot height and one on the floor would
  // cover the same pixels.
  camera_ = testing::LookingAt({1.5f, -2.5f, 1.2f}, {0.2f, 0.1f, 0.2f}, kSize, kSize);
  const auto skeleton = Feet({0.2, 0.1, 0.5}, {0.8, 0.1, 0.0});
  const RgbImage image = Render(*skeleton, Contacts(1.0f, 0.0f));
  const Rgb background = testing::Bytes(kBackground);
  ExpectNear(At(image, {0.2f, 0.1f, 0.002f}),
             Blended(background, kLeftColour, 0.45f),
             1,
             "below the foot");
  EXPECT_EQ(At(image, {0.2f, 0.1f, 0.5f}), background) << "at the foot";
}

// Both discs blend where they overlap, the right one over the left, and neither writes depth.
TEST_F(GroundContactRendererTest, OverlappingDiscsBothShowAndWriteNoDepth) {
  // With a radius of 0.15 the left disc covers x from -0.20 to 0.10 and the right one from -0.10
  // to 0.20. So x = 0 lies in both, -0.15 in the left alone and 0.15 in the right alone.
  const auto skeleton = Feet({-0.05, 0.0, 0.0}, {0.05, 0.0, 0.0});
  // Render returns colours alone, so this test sets up its own target to read the depth too.
  OffscreenTarget target;
  target.Bind(kSize, kSize);
  glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  contacts_.Begin(camera_);
  contacts_.Draw(
      *skeleton, SkeletonPose(*skeleton), Contacts(1.0f, 1.0f), kLeftColour, kRightColour);
  contacts_.End();
  const std::vector<float> depth = target.ReadDepth();
  target.Resolve();
  const RgbImage image{kSize, kSize, target.ReadRgb()};
  target.Release();

  // The clear leaves 1.0 everywhere, so a disc that wrote its depth would show up as a smaller
  // value.
  EXPECT_TRUE(std::all_of(depth.begin(), depth.end(), [](float d) { return d == 1.0f; }));
  const Rgb background = testing::Bytes(kBackground);
  // The nesting follows the drawing order, left first; swapping it would give another colour. Red
  // goes from 102 to 171 and then to 171 * 0.55 + 0.133 * 255 * 0.45, about 109. Rounding happens
  // twice, hence the tolerance of 2.
  ExpectNear(At(image, {0.0f, 0.0f, 0.0f}),
             Blended(Blended(background, kLeftColour, 0.45f), kRightColour, 0.45f),
             2,
             "both discs");
  ExpectNear(At(image, {-0.15f, 0.0f, 0.0f}),
             Blended(background, kLeftColour, 0.45f),
             1,
             "the left disc alone");
  ExpectNear(At(image, {0.15f, 0.0f, 0.0f}),
             Blended(background, kRightColour, 0.45f),
             1,
             "the right disc alone");
}

TEST_F(GroundContactRendererTest, SkeletonWithoutTheRightFootGetsOnlyTheLeftDisc) {
  const auto skeleton = Feet({-0.4, 0.0, 0.0}, {0.4, 0.0, 0.0}, false);
  const RgbImage image = Render(*skeleton, Contacts(1.0f, 1.0f));
  const Rgb background = testing::Bytes(kBackground);
  EXPECT_NE(At(image, {-0.4f, 0.0f, 0.0f}), background);
  // Nothing but the left disc: every pixel right of the middle is the background.
  for (int y = 0; y < kSize; ++y) {
    // The left disc ends at x = -0.4 + 0.15 = -0.25, short of the middle column, so the right half
    // must be untouched although the right foot's weight is 1.
    for (int x = kSize / 2; x < kSize; ++x) ASSERT_EQ(PixelAt(image, x, y), background);
  }
}

TEST_F(GroundContactRendererTest, DrawsNothingOutsideBeginAndEnd) {
  const auto skeleton = Feet({-0.4, 0.0, 0.0}, {0.4, 0.0, 0.0});
  const RgbImage image = testing::RenderImage(kSize, kSize, kBackground, [&] {
    // Neither the skeleton call nor the single-disc call may draw without Begin.
    contacts_.Draw(
        *skeleton, SkeletonPose(*skeleton), Contacts(1.0f, 1.0f), kLeftColour, kRightColour);
    contacts_.DrawContactDisc(0.0f, 0.0f, 0.15f, kLeftColour, 0.45f);
  });
  const Rgb background = testing::Bytes(kBackground);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) ASSERT_EQ(PixelAt(image, x, y), background);
  }
}

TEST_F(GroundContactRendererTest, LeavesBlendingAsItFoundIt) {
  for (const bool blending : {true, false}) {
    testing::RenderImage(kSize, kSize, kBackground, [&] {
      // The callback is entered with blending on, so just the second round has to change it; the
      // two rounds catch an End that forces one fixed state.
      if (!blending) glDisable(GL_BLEND);
      contacts_.Begin(camera_);
      contacts_.DrawContactDisc(0.0f, 0.0f, 0.15f, kLeftColour, 0.45f);
      contacts_.End();
      EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, blending);
      // Undoes the glDisable of the second round, so that blending is on again when the callback
      // returns.
      glEnable(GL_BLEND);
    });
  }
}

}  // namespace
}  // namespace quorvel
