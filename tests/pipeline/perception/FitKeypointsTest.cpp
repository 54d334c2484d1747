#include "offline/OfflineCancelled.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/FitKeypoints.h"
#include "support/CaseLabel.h"
#include "support/StudioKeypointCache.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quorvel {
namespace {

using testing::StudioBuilder;
using testing::SyntheticStudio;
using testing::TempDir;

constexpr double kRadToDeg = 180.0 / EIGEN_PI;

Eigen::Matrix3d RotationOf(const CameraData& camera) {
  const CameraPose pose = ReadCameraPose(camera);
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = pose.r(i, j);
  }
  return r;
}

Eigen::Vector3d PositionOf(const CameraData& camera) {
  const CameraPose pose = ReadCameraPose(camera);
  return {pose.t[0], pose.t[1], pose.t[2]};
}

Eigen::Vector3d InWorld(const Eigen::Isometry3d& world, const Eigen::Vector3d& studio_point) {
  return world.linear() * studio_point + world.translation();
}

// The correction the fit applied, read back from its cameras: the change of a camera's
// rotation, the change of the camera baseline's length, and the translation that remains.
WorldCorrection AppliedCorrection(const std::vector<CameraData>& before,
                                  const std::vector<CameraData>& after) {
  WorldCorrection correction;
  correction.rotation = RotationOf(after[0]) * RotationOf(before[0]).transpose();
  correction.scale = (PositionOf(after[0]) - PositionOf(after[1])).norm() /
                     (PositionOf(before[0]) - PositionOf(before[1])).norm();
  correction.translation =
      PositionOf(after[0]) / correction.scale - correction.rotation * PositionOf(before[0]);
  return correction;
}

// Frames in which a truth keypoint stands still (speed over frames f - 2 to f + 2).
bool StillInTruth(const SyntheticStudio& studio, int f, int slot, double limit_mps) {
  if (f < 2 || f + 2 >= studio.FrameCount()) return false;
  const Eigen::Vector3d step =
      studio.Truth(0, f + 2)->body[slot] - studio.Truth(0, f - 2)->body[slot];
  return step.norm() * 0.25 * SyntheticStudio::kFps < limit_mps;
}

// Where the truth's heels rest: the median height of still heels above the studio floor.
double RestingHeelHeight(const SyntheticStudio& studio) {
  std::vector<double> heights;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    for (int heel : {kLeftHeel, kRightHeel}) {
      if (StillInTruth(studio, f, heel, 0.15))
        heights.push_back(studio.Truth(0, f)->body[heel].z());
    }
  }
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() / 2];
}

// The truth's standing height as the world correction measures it: the head's upper quartile
// over the frames in which both heels stand still, with the heels at their resting height.
double StandingHeadHeight(const SyntheticStudio& studio, double heel_floor_height_m) {
  std::vector<double> heads;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    if (StillInTruth(studio, f, kLeftHeel, 0.15) && StillInTruth(studio, f, kRightHeel, 0.15)) {
      heads.push_back(studio.Truth(0, f)->body[kHead].z());
    }
  }
  std::sort(heads.begin(), heads.end());
  return heads[3 * heads.size() / 4] + heel_floor_height_m - RestingHeelHeight(studio);
}

// The world correction that the truth itself gives: the same estimate on noise-free keypoints.
// The studio's resting heels are not all at one height (the captured subject's feet are not
// level), so this, not the studio floor, is what a fit can be expected to reproduce.
WorldCorrection TruthCorrection(const SyntheticStudio& studio,
                                const Eigen::Isometry3d& world,
                                const KeypointFitOptions& options) {
  std::vector<std::vector<Keypoint3D>> body;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    std::vector<Keypoint3D>& slots = body.emplace_back();
    const testing::PersonTruth truth = *studio.Truth(0, f);
    for (const Eigen::Vector3d& p : truth.body) {
      const Eigen::Vector3d q = InWorld(world, p);
      slots.push_back({q.x(), q.y(), q.z(), true});
    }
  }
  return EstimateWorldCorrection(body, SyntheticStudio::kFps, options);
}

double AngleDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle() * kRadToDeg;
}

struct EndToEndCase {
  std::string label;
  int cameras = 4;
  double noise_px = 3.0;
  double bound_mm = 15.0;        // mean body keypoint error
  double level_bound_deg = 0.5;  // levelling rotation against the truth's
  double height_factor = 1.0;    // the actor's height against the truth's
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.label; }

class FitKeypointsEndToEndTest : public ::testing::TestWithParam<EndToEndCase> {};

// A take of 10 s in which the actor jumps about on one spot, glides 0.8 m to another and jumps
// on there, seen with 3 px noise, 5% outliers, 2% dropped keypoints and 3% missed detections,
// by cameras calibrated in a world whose floor is tilted by 3 degrees and lies 0.35 m above
// z = 0.
TEST_P(FitKeypointsEndToEndTest, RecoversTheTruthTheFloorAndTheContacts) {
  const EndToEndCase& c = GetParam();
  constexpr int kFrames = 300;
  const SyntheticStudio studio =
      StudioBuilder()
          .Cameras(c.cameras)
          .Frames(kFrames)
          .AddPerson({.start_m = {-0.4, -0.1}, .end_m = {0.4, -0.1}, .glide_fraction = 0.2})
          .Noise({.pixel_sigma_px = c.noise_px,
                  .outlier_probability = 0.05,
                  .dropout_probability = 0.02,
                  .missed_detection_probability = 0.03})
          .Seed(7)
          .Build();
  const Eigen::Isometry3d world = testing::TiltedWorld(3.0, 30.0, {0.2, -0.1, 0.35});
  TempDir dir;
  testing::WriteStudioCache(dir / "keypoints2d", studio, {.world_from_studio = world});

  KeypointFitOptions options;
  options.world_correction = true;
  options.fit_hands = true;
  options.actor_height_m =
      c.height_factor * StandingHeadHeight(studio, options.heel_floor_height_m);
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", options, {});
  ASSERT_EQ(fitted.body.size(), static_cast<std::size_t>(kFrames));
  const WorldCorrection correction =
      AppliedCorrection(testing::StudioCacheCameras(studio, world), fitted.cameras);

  // Body and hands against the truth moved by the same correction.
  double body_sum_mm = 0.0;
  std::size_t body_count = 0;
  double hand_sum_mm = 0.0;
  std::size_t hand_count = 0;
  for (int f = 0; f < kFrames; ++f) {
    const testing::PersonTruth truth = *studio.Truth(0, f);
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      const Keypoint3D& slot = fitted.body[f][k];
      if (!slot.valid) continue;
      const Eigen::Vector3d expected = correction.Apply(InWorld(world, truth.body[k]));
      body_sum_mm += 1000.0 * (Eigen::Vector3d(slot.x, slot.y, slot.z) - expected).norm();
      ++body_count;
    }
    if (fitted.hands[f].empty()) continue;
    for (std::size_t i = 0; i < 2 * kHandKeypointCount; ++i) {
      const Keypoint3D& slot = fitted.hands[f][0].slots[i];
      if (!slot.valid) continue;
      const Eigen::Vector3d& point =
          i < kHandKeypointCount ? truth.left_hand[i] : truth.right_hand[i - kHandKeypointCount];
      hand_sum_mm += 1000.0 * (Eigen::Vector3d(slot.x, slot.y, slot.z) -
                               correction.Apply(InWorld(world, point)))
                                  .norm();
      ++hand_count;
    }
  }
  const double body_mm = body_sum_mm / static_cast<double>(body_count);
  const double hand_mm = hand_sum_mm / static_cast<double>(std::max<std::size_t>(hand_count, 1));

  // The floor levelled as the truth levels it, and the studio floor where the resting heels
  // put it.
  const WorldCorrection truth_correction = TruthCorrection(studio, world, options);
  const double level_error_deg = AngleDeg(correction.rotation, truth_correction.rotation);
  auto tilt_left_deg = [&](const WorldCorrection& applied) {
    const Eigen::Vector3d normal = applied.rotation * world.linear() * Eigen::Vector3d::UnitZ();
    return std::acos(std::min(1.0, normal.z())) * kRadToDeg;
  };
  const Eigen::Vector3d floor_point =
      correction.Apply(InWorld(world, Eigen::Vector3d(0.0, -0.1, 0.0)));
  const double expected_floor_m =
      options.heel_floor_height_m - correction.scale * RestingHeelHeight(studio);

  // Contacts where the truth's heels stand still on the floor, none where they move fast.
  int resting = 0;
  int resting_found = 0;
  int moving = 0;
  int moving_found = 0;
  for (std::size_t site = 0; site < 2; ++site) {
    const int heel = site == 0 ? kLeftHeel : kRightHeel;
    for (int f = 0; f < kFrames; ++f) {
      const double p = fitted.contacts[site].probabilities[f];
      if (StillInTruth(studio, f, heel, 0.05)) {
        ++resting;
        resting_found += p >= 0.5 ? 1 : 0;
      } else if (f >= 2 && f + 2 < kFrames && !StillInTruth(studio, f, heel, 0.8)) {
        ++moving;
        moving_found += p >= 0.5 ? 1 : 0;
      }
    }
  }

  std::cout << "[ measured ] " << c.label << ": body " << body_mm << " mm (" << body_count
            << " keypoints), hands " << hand_mm << " mm (" << hand_count << "), fitted floor "
            << fitted.source["fit"]["world_correction"]["floor_tilt_deg"].get<double>()
            << " deg against the truth's " << truth_correction.floor_tilt_deg << " deg, levelling "
            << level_error_deg << " deg from the truth's (studio floor left at "
            << tilt_left_deg(correction) << " deg, by the truth's "
            << tilt_left_deg(truth_correction) << " deg), floor at " << floor_point.z()
            << " m (expected " << expected_floor_m << "), scale " << correction.scale
            << ", contacts " << resting_found << "/" << resting << " resting, " << moving_found
            << "/" << moving << " moving\n";
  EXPECT_NEAR(
      fitted.source["fit"]["world_correction"]["scale"].get<double>(), correction.scale, 1e-9);
  EXPECT_GT(body_count, kFrames * kBodyKeypointCount * 95 / 100);
  EXPECT_LE(body_mm, c.bound_mm);
  EXPECT_LE(hand_mm, 2.0 * c.bound_mm);
  EXPECT_LE(level_error_deg, c.level_bound_deg);
  EXPECT_NEAR(floor_point.z(), expected_floor_m, 0.015);
  EXPECT_NEAR(correction.scale, c.height_factor, 0.01 * c.height_factor);
  EXPECT_GE(resting_found, resting * 9 / 10);
  EXPECT_LE(moving_found, moving / 10);
}

const EndToEndCase kEndToEndCases[] = {
    {"FourCameras", 4, 3.0, 15.0, 1.0},
    {"ThreeCameras", 3, 3.0, 20.0, 1.0},
    {"TwoCameras", 2, 3.0, 25.0, 1.0},
    // Less noise leaves enough standing frames to measure the head: the world is scaled.
    {"FourCamerasScaled", 4, 1.0, 15.0, 1.0, 1.05},
};

INSTANTIATE_TEST_SUITE_P(Studio,
                         FitKeypointsEndToEndTest,
                         ::testing::ValuesIn(kEndToEndCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
