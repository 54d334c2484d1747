/*
 * Exercises TriangulateTwoViews and ReprojectionErrorPx on keypoints projected from a synthetic
 * studio whose true 3D points are known. A test builds the studio, takes the 2D lists of a frame,
 * often spoils some of them, and hands both views to BodyPart::Run. The hold inside BodyPart
 * survives from call to call, so tests of recovery run a clean frame first, to give the hold an
 * accepted point, and only then the spoiled ones. Results are read from the returned slots and
 * from the lists, errors, confidences and ages that the call leaves in BodyPart.
 */
#include "pipeline/perception/TwoViewTriangulation.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel {
namespace {

using testing::StudioBuilder;
using testing::StudioFrame;
using testing::SyntheticStudio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Cameras are added in studio order, and Run takes projections 0 and 1, so the first list of a
// frame has to belong to the studio's first camera. cv::eigen2cv takes care of the different
// storage order of Eigen and OpenCV matrices.
TwoViewCameras CamerasOf(const SyntheticStudio& studio) {
  TwoViewCameras cameras;
  for (const testing::StudioCamera& camera : studio.Cameras()) {
    cv::Matx33d k, r;
    cv::Vec3d t;
    cv::eigen2cv(camera.k, k);
    cv::eigen2cv(camera.r, r);
    cv::eigen2cv(camera.t, t);
    cameras.Add(k, r, t);
  }
  return cameras;
}

// One body part's triangulation state across calls, as a triangulator keeps it.
struct BodyPart {
  // The context holds the addresses of this object's own members, so a BodyPart has to stay where
  // it was built: the context of a copy would still point at the first object's hold and lists.
  // Tests that vary one rule change a context field after construction.
  explicit BodyPart(const SyntheticStudio& studio, double limit_mrad = 38.0)
      : cameras(CamerasOf(studio)) {
    context.cameras = &cameras;
    context.reprojection_limit_mrad = limit_mrad;
    context.allow_recovery = true;
    context.max_recovered_frames = 15;
    context.max_recovery_jump_m = 0.3;
    context.hold = &hold;
    context.rejected = &rejected;
    context.recovered = &recovered;
    context.confidences = &confidences;
  }

  std::optional<std::vector<Keypoint3D>> Run(const std::vector<std::vector<Keypoint2D>>& view0,
                                             const std::vector<std::vector<Keypoint2D>>& view1) {
    // Both lists start empty on each call while the hold keeps its ages, so a test can compare one
    // call's slots with a history of many calls.
    rejected.clear();
    recovered.clear();
    const std::vector<KeypointList> persons0(view0.begin(), view0.end());
    const std::vector<KeypointList> persons1(view1.begin(), view1.end());
    // The result has 26 slots. A person with 25 keypoints, or with ten low scores, is passed over,
    // as the tests below pin down.
    return TriangulateTwoViews(persons0,
                               persons1,
                               cameras.projections[0],
                               cameras.projections[1],
                               26,
                               10,
                               context,
                               &errors);
  }

  TwoViewCameras cameras;
  KeypointHold hold;
  std::vector<int32_t> rejected;
  std::vector<int32_t> recovered;
  std::vector<float> confidences;
  std::vector<SlotReprojection> errors;
  TriangulationContext context;
};

// Pixel noise is zero unless asked for, which is what lets tests demand an accuracy of 1 mm. The
// fixed seed makes repeated builds give the same studio.
SyntheticStudio OnePerson(double pixel_sigma_px = 0.0) {
  return StudioBuilder()
      .Cameras(2)
      .Frames(30)
      .AddPerson({.start_m = {-0.3, 0.0}, .end_m = {0.3, 0.1}, .clip_frame = 300})
      .Noise({.pixel_sigma_px = pixel_sigma_px})
      .Seed(11)
      .Build();
}

// Does not look at the valid flag: an invalid slot yields a distance too, so validity has to be
// asserted separately where it matters.
double ErrorM(const Keypoint3D& slot, const Eigen::Vector3d& truth) {
  return (Eigen::Vector3d(slot.x, slot.y, slot.z) - truth).norm();
}

TEST(TriangulateTwoViews, NoiseFreeViewsGiveTheTruth) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  const StudioFrame frame = studio.Frame(12);
  const auto lists = frame.BodyLists();
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  ASSERT_EQ(slots->size(), 26u);
  for (int k = 0; k < 26; ++k) {
    // The assertion stops the test before the coordinates of an invalid slot are compared with the
    // truth.
    ASSERT_TRUE((*slots)[k].valid) << k;
    EXPECT_LT(ErrorM((*slots)[k], frame.truth[0].body[k]), 1e-3) << k;
    EXPECT_TRUE(part.errors[k].set);
    EXPECT_LT(part.errors[k].camera0_px, 0.01);
    // Age 0 means the slot was accepted in this very call; each call without an accepted point
    // adds one.
    EXPECT_EQ(part.hold.age[k], 0);
    EXPECT_GT(part.confidences[k], 0.9f);
  }
  EXPECT_TRUE(part.rejected.empty());
}

TEST(TriangulateTwoViews, TakesTheFirstUsablePersonOfEachView) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  const StudioFrame frame = studio.Frame(3);
  auto lists = frame.BodyLists();
  // One keypoint short of the 26 slots, which is enough to make this person unusable in view 0.
  std::vector<Keypoint2D> short_person(lists[0][0].begin(), lists[0][0].begin() + 25);
  std::vector<Keypoint2D> low_scores = lists[1][0];
  for (int k = 0; k < 10; ++k) low_scores[k].score = 0.2f;
  // The unusable persons go in front, so the real one moves to index 1 in both views. Taking the
  // first entry blindly would fail, and each view has a different reason to skip it.
  lists[0].insert(lists[0].begin(), short_person);
  lists[1].insert(lists[1].begin(), low_scores);
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  EXPECT_LT(ErrorM((*slots)[0], frame.truth[0].body[0]), 1e-3);
}

// The spoil function edits the lists of camera 0 and camera 1 in place, after a clean frame has
// already been run.
struct NoResultCase {
  std::string label;
  std::function<void(std::vector<std::vector<Keypoint2D>>&, std::vector<std::vector<Keypoint2D>>&)>
      spoil;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of the
// type. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const NoResultCase& c, std::ostream* os) { *os << c.label; }

class NoResultCases : public ::testing::TestWithParam<NoResultCase> {};

TEST_P(NoResultCases, LeaveTheHoldAsItWas) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  const auto good = studio.Frame(0).BodyLists();
  ASSERT_TRUE(part.Run(good[0], good[1]).has_value());
  // A copy, because the next call works on the same hold. The clean frame left the accepted slots
  // at age 0, so a failed call that still counted a frame would show up as a difference.
  const std::vector<int32_t> ages = part.hold.age;
  auto lists = studio.Frame(1).BodyLists();
  GetParam().spoil(lists[0], lists[1]);
  EXPECT_FALSE(part.Run(lists[0], lists[1]).has_value());
  EXPECT_EQ(part.hold.age, ages);
}

INSTANTIATE_TEST_SUITE_P(
    Views,
    NoResultCases,
    ::testing::Values(NoResultCase{"NoPersonInCamera1", [](auto&, auto& b) { b.clear(); }},
                      NoResultCase{"TooFewKeypoints", [](auto& a, auto&) { a[0].resize(25); }},
                      NoResultCase{"TenLowScores",
                                   [](auto& a, auto&) {
                                     // 0.34 lies just under the bound of 0.35, so these ten count
                                     // as low. With the only person of camera 0 unusable there is
                                     // nothing to pair with camera 1.
                                     for (int k = 0; k < 10; ++k) a[0][k].score = 0.34f;
                                   }},
                      NoResultCase{"FourCommonKeypoints",
                                   [](auto& a, auto&) {
                                     // A score of exactly 0.35 is neither low nor seen well.
                                     for (int k = 4; k < 26; ++k) a[0][k].score = 0.35f;
                                   }}),
    testing::CaseLabel());

// The bound is exclusive: a score has to be above 0.35 in both views. One keypoint at the bound
// costs only its own slot, which gets no error, confidence 0 and age 1, while the call as a whole
// still succeeds.
TEST(TriangulateTwoViews, AScoreOfExactlyTheBoundIsNotTriangulated) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  auto lists = studio.Frame(2).BodyLists();
  lists[0][0][4].score = 0.35f;
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  EXPECT_FALSE((*slots)[4].valid);
  EXPECT_FALSE(part.errors[4].set);
  EXPECT_EQ(part.confidences[4], 0.0f);
  EXPECT_EQ(part.hold.age[4], 1);
}

struct ConfidenceCase {
  std::string label;
  float score0;
  float score1;
  float confidence;
};

void PrintTo(const ConfidenceCase& c, std::ostream* os) { *os << c.label; }

class ConfidenceCases : public ::testing::TestWithParam<ConfidenceCase> {};

// Slot 7 gets a different score in each view, and the smaller one decides the confidence,
// whichever view it comes from.
TEST_P(ConfidenceCases, RampFromTheLowerScore) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  auto lists = studio.Frame(2).BodyLists();
  lists[0][0][7].score = GetParam().score0;
  lists[1][0][7].score = GetParam().score1;
  ASSERT_TRUE(part.Run(lists[0], lists[1]).has_value());
  EXPECT_FLOAT_EQ(part.confidences[7], GetParam().confidence);
}

// The expected values lie on a ramp from 0 at 0.4 to 1 at 0.7, clamped at both ends: a lower score
// of 0.55 gives (0.55 - 0.4) / 0.3 = 0.5. A score of 0.36 is above the triangulation bound of
// 0.35, yet its confidence is 0.
INSTANTIATE_TEST_SUITE_P(Scores,
                         ConfidenceCases,
                         ::testing::Values(ConfidenceCase{"Half", 0.55f, 0.9f, 0.5f},
                                           ConfidenceCase{"LowerAt04", 0.4f, 0.9f, 0.0f},
                                           ConfidenceCase{"LowerBelow04", 0.36f, 0.95f, 0.0f},
                                           ConfidenceCase{"LowerAt07", 0.9f, 0.7f, 1.0f},
                                           ConfidenceCase{"BothHigh", 0.99f, 0.8f, 1.0f}),
                         testing::CaseLabel());

// Moves one keypoint of camera 0 by 120 px across its epipolar line (a shift along the line
// would only change the depth, which two views cannot see) and lowers its score, so that the
// weighted solution stays closer to camera 1.
using ViewLists = std::vector<std::vector<std::vector<Keypoint2D>>>;

void MakeOutlier(const SyntheticStudio& studio, ViewLists& lists, int slot) {
  const testing::StudioCamera& camera0 = studio.Cameras()[0];
  // The position of camera 1 projected into camera 0 is the epipole, through which all epipolar
  // lines of camera 0 pass. The line from it to the keypoint is therefore the keypoint's own
  // epipolar line.
  const Eigen::Vector3d epipole_h = camera0.k * camera0.ToCamera(studio.Cameras()[1].t);
  const Eigen::Vector2d epipole = epipole_h.head<2>() / epipole_h.z();
  Keypoint2D& keypoint = lists[0][0][slot];
  const Eigen::Vector2d along = (Eigen::Vector2d(keypoint.x, keypoint.y) - epipole).normalized();
  // (-y, x) is the unit direction turned by 90 degrees, so the shift is exactly 120 px long. For a
  // direction of (0.6, 0.8) it is (-96, 72).
  keypoint.x += static_cast<float>(-120.0 * along.y());
  keypoint.y += static_cast<float>(120.0 * along.x());
  // 0.5 is still above 0.35, so the slot is triangulated and then rejected for its error rather
  // than skipped for its score.
  keypoint.score = 0.5f;
}

TEST(TriangulateTwoViews, RejectedPointsAreRecoveredForALimitedTime) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  const StudioFrame frame = studio.Frame(5);
  const auto clean = frame.BodyLists();
  ASSERT_TRUE(part.Run(clean[0], clean[1]).has_value());
  const int wrist = kLeftWrist;
  for (int call = 1; call <= 16; ++call) {
    // Each call starts from a fresh copy; otherwise the 120 px shifts would add up from call to
    // call.
    auto lists = clean;
    MakeOutlier(studio, lists, wrist);
    const auto slots = part.Run(lists[0], lists[1]);
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(part.rejected, std::vector<int32_t>{wrist}) << "call " << call;
    // max_recovered_frames is 15, so outlier calls 1 to 15 are recovered and call 16 is the first
    // to leave the slot invalid.
    if (call <= 15) {
      ASSERT_TRUE((*slots)[wrist].valid) << "call " << call;
      EXPECT_EQ(part.recovered, std::vector<int32_t>{wrist});
      // Recovered points carry this fixed confidence. The ramp would give about 0.33 for the
      // lowered score of 0.5, so the value also tells the two paths apart.
      EXPECT_EQ(part.confidences[wrist], 0.25f);
      // The clean view's ray passes through the truth, so the recovered point stays near it.
      EXPECT_LT(ErrorM((*slots)[wrist], frame.truth[0].body[wrist]), 0.02);
    } else {
      EXPECT_FALSE((*slots)[wrist].valid);
      EXPECT_TRUE(part.recovered.empty());
      EXPECT_EQ(part.confidences[wrist], 0.0f);
    }
    // Recovery does not reset the age. If it did, a point could be recovered for ever and the
    // limit of 15 would not be reached.
    EXPECT_EQ(part.hold.age[wrist], call);
  }
  // One good frame accepts the point again.
  ASSERT_TRUE(part.Run(clean[0], clean[1]).has_value());
  EXPECT_EQ(part.hold.age[wrist], 0);
}

TEST(TriangulateTwoViews, RecoveryNeedsTheOptionAndAShortJump) {
  const SyntheticStudio studio = OnePerson();
  const auto clean = studio.Frame(5).BodyLists();
  auto spoiled = clean;
  MakeOutlier(studio, spoiled, kRightKnee);

  BodyPart no_recovery(studio);
  no_recovery.context.allow_recovery = false;
  // Run for its effect on the hold only: it leaves an accepted knee, so that the missing recovery
  // below is due to the option and not to an empty hold.
  no_recovery.Run(clean[0], clean[1]);
  EXPECT_FALSE((*no_recovery.Run(spoiled[0], spoiled[1]))[kRightKnee].valid);

  BodyPart short_jump(studio);
  // With a limit of 0 m any distance from the held point is too far, so the person has to have
  // moved between the two calls.
  short_jump.context.max_recovery_jump_m = 0.0;
  auto moved = studio.Frame(25).BodyLists();  // the person has walked on since frame 5
  MakeOutlier(studio, moved, kRightKnee);
  short_jump.Run(clean[0], clean[1]);
  EXPECT_FALSE((*short_jump.Run(moved[0], moved[1]))[kRightKnee].valid);
  EXPECT_TRUE(short_jump.recovered.empty());
}

TEST(TriangulateTwoViews, NoLimitRejectsNothing) {
  const SyntheticStudio studio = OnePerson();
  // A limit of 0 switches the angle test off, so the same kind of outlier that is rejected at 38
  // mrad stays valid here.
  BodyPart part(studio, 0.0);
  auto lists = studio.Frame(5).BodyLists();
  MakeOutlier(studio, lists, kLeftWrist);
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  EXPECT_TRUE((*slots)[kLeftWrist].valid);
  EXPECT_TRUE(part.rejected.empty());
  EXPECT_TRUE(part.recovered.empty());
}

// A world point behind both cameras projects somewhere in each image; the linear solution
// finds it again exactly, so only the depth test can refuse it.
void PlaceBehindCameras(const SyntheticStudio& studio,
                        std::vector<std::vector<Keypoint2D>>& view0,
                        std::vector<std::vector<Keypoint2D>>& view1,
                        int slot) {
  const Eigen::Vector3d behind(0.0, -9.0, 1.5);
  auto place = [&](const testing::StudioCamera& camera, Keypoint2D& keypoint) {
    const Eigen::Vector3d image = camera.k * camera.ToCamera(behind);
    // ASSERT_LT returns only from the lambda, so on failure the keypoint keeps its old position
    // and the test goes on.
    ASSERT_LT(image.z(), 0.0);
    // Dividing by the negative depth still gives an ordinary pixel position, so nothing in the 2D
    // input shows that the point is behind the camera.
    keypoint.x = static_cast<float>(image.x() / image.z());
    keypoint.y = static_cast<float>(image.y() / image.z());
  };
  place(studio.Cameras()[0], view0[0][slot]);
  place(studio.Cameras()[1], view1[0][slot]);
}

// The reprojection limit of a case: a rejected point is rejected with the angle limit and without.
struct LimitCase {
  std::string label;
  double limit_mrad;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

class RejectedPoints : public ::testing::TestWithParam<LimitCase> {};

// No clean frame is run first, so the hold has no accepted nose to recover from and the slot stays
// invalid although recovery is allowed.
TEST_P(RejectedPoints, PointsBehindACameraAreRejected) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio, GetParam().limit_mrad);
  auto lists = studio.Frame(5).BodyLists();
  PlaceBehindCameras(studio, lists[0], lists[1], kNose);
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  EXPECT_FALSE((*slots)[kNose].valid);
  EXPECT_EQ(part.rejected, std::vector<int32_t>{kNose});
  EXPECT_LT(part.errors[kNose].camera0_px, 1.0) << "it reprojects well";
}

// A comparison with NaN is false, so a check of the form "error > limit" would let such a point
// through. The case without a limit shows that the refusal does not depend on the angle test.
TEST_P(RejectedPoints, NaNErrorsNeverPass) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio, GetParam().limit_mrad);
  auto lists = studio.Frame(5).BodyLists();
  lists[0][0][kLeftAnkle].x = kNaN;
  const auto slots = part.Run(lists[0], lists[1]);
  ASSERT_TRUE(slots.has_value());
  EXPECT_FALSE((*slots)[kLeftAnkle].valid);
  EXPECT_EQ(part.rejected, std::vector<int32_t>{kLeftAnkle});
  EXPECT_TRUE((*slots)[kRightAnkle].valid);
}

INSTANTIATE_TEST_SUITE_P(Limits,
                         RejectedPoints,
                         ::testing::Values(LimitCase{"WithLimit", 38.0},
                                           LimitCase{"WithoutLimit", 0.0}),
                         testing::CaseLabel());

// Each missing input gets its own BodyPart, so a throw can only come from that one input.
TEST(TriangulateTwoViews, NeedsTwoCamerasAHoldAndConfidences) {
  const SyntheticStudio studio = OnePerson();
  BodyPart part(studio);
  const auto lists = studio.Frame(0).BodyLists();
  part.cameras.Clear();
  EXPECT_THROW(part.Run(lists[0], lists[1]), std::invalid_argument);
  BodyPart no_hold(studio);
  no_hold.context.hold = nullptr;
  EXPECT_THROW(no_hold.Run(lists[0], lists[1]), std::invalid_argument);
  BodyPart no_confidences(studio);
  no_confidences.context.confidences = nullptr;
  EXPECT_THROW(no_confidences.Run(lists[0], lists[1]), std::invalid_argument);
}

// The matrix maps (1, 1, 2, 1) to (2, 2, 2), which is pixel (1, 1), 3 px from the observed (1, 4).
// With z = 0 the division is by zero, and the error has to come out as not finite so that callers
// can refuse it.
TEST(ReprojectionErrorPx, IsThePixelDistance) {
  const cv::Matx34d p(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0);
  EXPECT_DOUBLE_EQ(ReprojectionErrorPx(p, {1, 1, 2, 1}, 1.0, 4.0), 3.0);
  EXPECT_FALSE(std::isfinite(ReprojectionErrorPx(p, {1, 1, 0, 1}, 1.0, 4.0)));
}

}  // namespace
}  // namespace quorvel
