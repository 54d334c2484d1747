// Checks that the synthetic studio gives believable people and honest detections, since the
// perception, fitting and solving tests take its truth for granted.
#include "pipeline/perception/HandChecks.h"
#include "support/SyntheticStudio.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace quorvel::testing {
namespace {

double Distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return (a - b).norm(); }

// Marks every slot valid, so the hand checks always judge a complete hand and no result can come
// from a missing joint.
std::array<Keypoint3D, 21> Slots(const std::array<Eigen::Vector3d, 21>& hand) {
  std::array<Keypoint3D, 21> slots;
  for (int i = 0; i < 21; ++i) slots[i] = {hand[i].x(), hand[i].y(), hand[i].z(), true};
  return slots;
}

// The walk covers 1.6 m along x and 0.4 m along y in 120 frames. No noise is set, which lets tests
// compare detections from this studio directly with projections of the truth.
SyntheticStudio WalkingStudio(double scale, int cameras = 4) {
  return StudioBuilder()
      .Cameras(cameras)
      .Frames(120)
      .AddPerson({.start_m = {-0.8, -0.2}, .end_m = {0.8, 0.2}, .scale = scale, .clip_frame = 200})
      .Build();
}

TEST(SyntheticStudio, PeopleAreRigidAdultsStandingOnTheFloor) {
  const SyntheticStudio studio = WalkingStudio(1.0);
  double lowest_m = 1e9;
  double highest_head_m = 0.0;
  // The thigh in frame 0 is the reference for the whole walk. Each later frame must match it to
  // 1e-9 m, so a skeleton whose bones stretch with the pose fails even if its length stays
  // plausible.
  const double thigh_m = Distance(studio.Truth(0, 0)->body[11], studio.Truth(0, 0)->body[13]);
  EXPECT_GT(thigh_m, 0.35);
  EXPECT_LT(thigh_m, 0.5);
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const PersonTruth truth = *studio.Truth(0, f);
    // The minimum runs over every body keypoint of every frame. The check after the loop therefore
    // means that no keypoint ever sinks below the floor and that at least one touches it at some
    // time.
    for (const Eigen::Vector3d& k : truth.body) lowest_m = std::min(lowest_m, k.z());
    highest_head_m = std::max(highest_head_m, truth.body[17].z());
    EXPECT_NEAR(Distance(truth.body[11], truth.body[13]), thigh_m, 1e-9);
    // Body and hand hold the wrist separately, as body[9] and left_hand[0]. They must be the same
    // point, or the two sets of truth would contradict each other.
    EXPECT_NEAR(Distance(truth.body[9], truth.left_hand[0]), 0.0, 1e-9) << "wrist on the arm";
    EXPECT_GT(Distance(truth.body[5], truth.body[6]), 0.25) << "shoulder width";
  }
  EXPECT_NEAR(lowest_m, 0.0, 1e-9);
  EXPECT_GT(highest_head_m, 1.55);
  EXPECT_LT(highest_head_m, 2.1);
}

TEST(SyntheticStudio, ScaleGrowsEveryBone) {
  const SyntheticStudio small = WalkingStudio(1.0);
  const SyntheticStudio large = WalkingStudio(1.15);
  const PersonTruth a = *small.Truth(0, 30);
  const PersonTruth b = *large.Truth(0, 30);
  // Both studios use the same clip frame, walk and frame index, so the poses match and only the
  // size differs. A 0.40 m bone in the small person must measure 0.46 m in the large one.
  EXPECT_NEAR(Distance(b.body[13], b.body[15]), 1.15 * Distance(a.body[13], a.body[15]), 1e-9);
  EXPECT_NEAR(Distance(b.right_hand[0], b.right_hand[12]),
              1.15 * Distance(a.right_hand[0], a.right_hand[12]),
              1e-9);
}

TEST(SyntheticStudio, PeopleWalkTheirLineAndStayInEveryView) {
  const SyntheticStudio studio = WalkingStudio(1.0);
  const PersonTruth first = *studio.Truth(0, 0);
  // The line's end is reached on the last frame itself, index 119, and not one frame later.
  const PersonTruth last = *studio.Truth(0, studio.FrameCount() - 1);
  // The clip's root sits a few centimetres from the middle of the hips.
  EXPECT_NEAR(first.Pelvis().x(), -0.8, 0.05);
  EXPECT_NEAR(last.Pelvis().y(), 0.2, 0.05);
  // Steps of 7 from 0 end exactly on 119, so the sample of 18 frames includes both ends of the
  // walk, where the person is farthest from the middle.
  for (int f = 0; f < studio.FrameCount(); f += 7) {
    const PersonTruth truth = *studio.Truth(0, f);
    for (const StudioCamera& camera : studio.Cameras()) {
      for (const Eigen::Vector3d& k : truth.body) {
        const std::optional<Eigen::Vector2d> pixel = camera.Project(k);
        ASSERT_TRUE(pixel.has_value());
        EXPECT_TRUE(camera.InImage(*pixel)) << camera.name << " frame " << f;
      }
    }
  }
}

TEST(SyntheticStudio, CamerasHaveTheWebcamGeometry) {
  for (int count = 2; count <= 4; ++count) {
    const std::vector<StudioCamera> cameras = StudioCameras(count);
    ASSERT_EQ(cameras.size(), static_cast<std::size_t>(count));
    for (const StudioCamera& camera : cameras) {
      // The angle across the image is twice the arctangent of half the image width over the focal
      // length. A focal length of 914 px gives 2 * atan(640 / 914), or about 70 degrees.
      const double fov_deg = 2.0 * std::atan(640.0 / camera.k(0, 0)) * 180.0 / EIGEN_PI;
      EXPECT_NEAR(fov_deg, 70.0, 1.5);
      // Only x and y enter the distance, so a camera's height does not count towards the 3.5 m.
      const double distance_m = Eigen::Vector2d(camera.t.x(), camera.t.y()).norm();
      EXPECT_NEAR(distance_m, 3.5, 0.15);
      // This product is also the identity for a mirror matrix. The determinant check that follows
      // rules that out, since a mirror has -1 and a rotation +1.
      EXPECT_NEAR(
          (camera.r.transpose() * camera.r - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
      EXPECT_NEAR(camera.r.determinant(), 1.0, 1e-12);
      // The point is 1 m above the room's origin. Only its column is compared with the principal
      // point, which leaves each camera free to tilt up or down.
      const Eigen::Vector2d centre = *camera.Project({0.0, 0.0, 1.0});
      EXPECT_NEAR(centre.x(), camera.k(0, 2), 1e-6) << "looks at the room's centre";
    }
  }
  EXPECT_THROW(StudioCameras(1), std::invalid_argument);
  EXPECT_THROW(StudioCameras(5), std::invalid_argument);
}

TEST(SyntheticStudio, NoiseFreeDetectionsAreTheProjections) {
  const SyntheticStudio studio = WalkingStudio(1.0, 3);
  const StudioFrame frame = studio.Frame(40);
  ASSERT_EQ(frame.cameras.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(frame.cameras[c].size(), 1u);
    const StudioDetection& detection = frame.cameras[c][0];
    // Detections store floats, whose step is about 0.00006 px for values between 512 and 1024, so
    // the truth can be matched to 1e-3 px but not exactly.
    for (int k = 0; k < 26; ++k) {
      const Eigen::Vector2d pixel = *studio.Cameras()[c].Project(frame.truth[0].body[k]);
      EXPECT_NEAR(detection.body[k].x, pixel.x(), 1e-3);
      EXPECT_NEAR(detection.body[k].y, pixel.y(), 1e-3);
      EXPECT_GE(detection.body[k].score, 0.7f);
    }
    ASSERT_EQ(detection.hands.left.size(), 21u);
    ASSERT_EQ(detection.hands.right.size(), 21u);
  }
}

TEST(SyntheticStudio, FramesAreReproducibleAndSeedsDiffer) {
  auto build = [](uint64_t seed) {
    return StudioBuilder()
        .Frames(10)
        .AddPerson({})
        .Noise({.pixel_sigma_px = 3.0, .outlier_probability = 0.1})
        .Seed(seed)
        .Build();
  };
  const SyntheticStudio a = build(5);
  const SyntheticStudio b = build(6);
  // Frame 7 is read, then frame 3, then frame 7 again. The equal values show that noise depends on
  // the seed and the frame, not on how many frames were asked for before. Tests may thus call
  // Frame in any order and more than once.
  const float x = a.Frame(7).cameras[0][0].body[9].x;
  a.Frame(3);
  EXPECT_EQ(a.Frame(7).cameras[0][0].body[9].x, x);
  EXPECT_NE(b.Frame(7).cameras[0][0].body[9].x, x);
}

TEST(SyntheticStudio, SwapsMissesAndEntrances) {
  const SyntheticStudio swapped =
      StudioBuilder().Frames(5).AddPerson({}).Noise({.swap_probability = 1.0}).Build();
  // With a swap probability of 1 the outcome is certain: the detection's body[5] must lie where
  // the truth's body[6] projects, and the swapped flag must say so.
  const StudioFrame frame = swapped.Frame(2);
  const Eigen::Vector2d right_shoulder = *swapped.Cameras()[0].Project(frame.truth[0].body[6]);
  EXPECT_TRUE(frame.cameras[0][0].swapped);
  EXPECT_NEAR(frame.cameras[0][0].body[5].x, right_shoulder.x(), 1e-3);

  const SyntheticStudio missed =
      StudioBuilder().Frames(5).AddPerson({}).Noise({.missed_detection_probability = 1.0}).Build();
  // A miss empties the camera's list but leaves the truth in place, so a test can still tell that
  // a person was there to be found.
  EXPECT_TRUE(missed.Frame(1).cameras[0].empty());
  EXPECT_EQ(missed.Frame(1).truth.size(), 1u);

  const SyntheticStudio late =
      StudioBuilder().Frames(10).AddPerson({.enter_frame = 3, .leave_frame = 6}).Build();
  // The entrance frame is included and the leaving frame is not: with 3 and 6 the person exists in
  // frames 3, 4 and 5.
  EXPECT_FALSE(late.Truth(0, 2).has_value());
  EXPECT_TRUE(late.Truth(0, 3).has_value());
  const StudioFrame inside = late.Frame(5);
  EXPECT_TRUE(inside.Truth(0) != nullptr);
  EXPECT_TRUE(late.Frame(6).cameras[1].empty());
}

TEST(SyntheticStudio, OutliersAreMarkedAndFarFromTheTruth) {
  const SyntheticStudio studio =
      StudioBuilder().Frames(20).AddPerson({}).Noise({.outlier_probability = 0.2}).Build();
  // 20 frames of 26 keypoints make 520 draws, and at 0.2 about 104 of them should be outliers. The
  // bounds of 50 and 160 lie some six standard deviations away, so another seed should pass too.
  int outliers = 0;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    const StudioDetection& detection = frame.cameras[1][0];
    for (int k = 0; k < 26; ++k) {
      const Eigen::Vector2d pixel = *studio.Cameras()[1].Project(frame.truth[0].body[k]);
      const double off_px =
          (Eigen::Vector2d(detection.body[k].x, detection.body[k].y) - pixel).norm();
      if (detection.body_outliers[k]) {
        ++outliers;
        EXPECT_GE(off_px, 39.9);
        // Outliers keep a high score, so code under test cannot discard them by score and has to
        // notice the disagreement between cameras.
        EXPECT_GE(detection.body[k].score, 0.7f);
      } else {
        EXPECT_LT(off_px, 1e-3);
      }
    }
  }
  EXPECT_GT(outliers, 50);
  EXPECT_LT(outliers, 160);
}

TEST(SyntheticStudio, HandsHaveTheHandednessOfTheirSide) {
  const SyntheticStudio studio =
      StudioBuilder()
          .Frames(60)
          .AddPerson({})
          .AddPerson({.mirror_left_hand = true, .mirror_right_hand = true})
          .Build();
  for (int f = 0; f < studio.FrameCount(); f += 5) {
    const PersonTruth plain = *studio.Truth(0, f);
    const PersonTruth mirrored = *studio.Truth(1, f);
    // A left hand gives a negative chirality and a right hand a positive one, and mirroring flips
    // the sign. The margin of 0.1 also rejects values near zero, where the sign would say little.
    EXPECT_LT(*HandChirality(Slots(plain.left_hand)), -0.1);
    EXPECT_GT(*HandChirality(Slots(plain.right_hand)), 0.1);
    EXPECT_GT(*HandChirality(Slots(mirrored.left_hand)), 0.1);
    EXPECT_LT(*HandChirality(Slots(mirrored.right_hand)), -0.1);
  }
}

TEST(SyntheticStudio, ProceduralFingersStayWithinHumanLimits) {
  const SyntheticStudio studio = StudioBuilder().Frames(90).AddPerson({}).Build();
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const PersonTruth truth = *studio.Truth(0, f);
    std::array<Keypoint3D, 21> left = Slots(truth.left_hand);
    std::array<Keypoint3D, 21> right = Slots(truth.right_hand);
    // The last argument is true for the left hand and false for the right. Every frame is checked,
    // because a single pose beyond the limits would make a correct hand look wrong to later tests.
    EXPECT_EQ(CheckFingerAngles(left, FingerLimits{}, true), 0) << "frame " << f;
    EXPECT_EQ(CheckFingerAngles(right, FingerLimits{}, false), 0) << "frame " << f;
  }
}

}  // namespace
}  // namespace quorvel::testing
