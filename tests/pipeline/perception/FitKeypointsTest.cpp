/*
 * Runs FitKeypoints on caches of synthetic 2D keypoints and compares the 3D result with the known
 * truth. A studio is built with chosen cameras, frames, people and noise, written to a temporary
 * folder as a cache, fitted, and measured. The end-to-end cases also read the world correction
 * back from the fitted cameras and set it against one estimated from the truth. Other tests cover
 * the frame rate, image sizes, fit terms, recorded results, and the order and cancelling of
 * progress calls, which ProgressLog records across threads.
 */
#include "core/OfflineCancelled.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/FitKeypoints.h"
#include "support/CaseLabel.h"
#include "support/StudioKeypointCache.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/Keypoints2DCacheWriter.h"
#include "takes/Keypoints3DCache.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>

namespace quorvel {
namespace {

using testing::StudioBuilder;
using testing::SyntheticStudio;
using testing::TempDir;

// Eigen returns angles in radians, while the bounds and messages here are in degrees.
constexpr double kRadToDeg = 180.0 / EIGEN_PI;

// Copies the rotation part of the pose into an Eigen matrix. It turns camera directions into world
// directions, which is why a world correction multiplies it from the left.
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

// Moves a point of the studio, where the truth is given, into the world in which the cameras were
// calibrated.
Eigen::Vector3d InWorld(const Eigen::Isometry3d& world, const Eigen::Vector3d& studio_point) {
  return world.linear() * studio_point + world.translation();
}

// The correction the fit applied, read back from its cameras: the change of a camera's
// rotation, the change of the camera baseline's length, and the translation that remains.
WorldCorrection AppliedCorrection(const std::vector<CameraData>& before,
                                  const std::vector<CameraData>& after) {
  WorldCorrection correction;
  // The corrected rotation is C * before. Multiplying by the transpose of `before`, which is its
  // inverse, leaves C.
  correction.rotation = RotationOf(after[0]) * RotationOf(before[0]).transpose();
  // Rotation and translation leave the distance between two cameras alone, so the ratio is the
  // scale. It needs two cameras at different places.
  correction.scale = (PositionOf(after[0]) - PositionOf(after[1])).norm() /
                     (PositionOf(before[0]) - PositionOf(before[1])).norm();
  // A correction acts as scale * (rotation * p + translation), so the scale is divided out first.
  // With scale 2 and no rotation, a camera that went from x = 1 to x = 2.6 gives 2.6 / 2 - 1 =
  // 0.3.
  correction.translation =
      PositionOf(after[0]) / correction.scale - correction.rotation * PositionOf(before[0]);
  return correction;
}

// Frames in which a truth keypoint stands still (speed over frames f - 2 to f + 2).
bool StillInTruth(const SyntheticStudio& studio, int f, int slot, double limit_mps) {
  // The first and last two frames lack a neighbour and count as not still. A caller that takes
  // "not still" for "moving" has to leave them out itself.
  if (f < 2 || f + 2 >= studio.FrameCount()) return false;
  const Eigen::Vector3d step =
      studio.Truth(0, f + 2)->body[slot] - studio.Truth(0, f - 2)->body[slot];
  // The step spans four frames, hence the quarter. At 30 frames per second, 0.02 m over four
  // frames is 0.02 * 0.25 * 30 = 0.15 m/s.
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
  // Takes the upper of two middle values. The take has to contain at least one still heel, or
  // there is no element to read.
  return heights[heights.size() / 2];
}

// The truth's standing height as the world correction measures it: the head's upper quartile
// over the frames in which both heels stand still, with the heels at their resting height.
double StandingHeadHeight(const SyntheticStudio& studio, double heel_floor_height_m) {
  std::vector<double> heads;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    // Both heels have to be still, which leaves out jumps and steps, where the head is not at
    // standing height.
    if (StillInTruth(studio, f, kLeftHeel, 0.15) && StillInTruth(studio, f, kRightHeel, 0.15)) {
      heads.push_back(studio.Truth(0, f)->body[kHead].z());
    }
  }
  std::sort(heads.begin(), heads.end());
  // With 8 heads this picks index 6, the seventh smallest. The last two terms shift the height as
  // if the heels rested at `heel_floor_height_m`.
  return heads[3 * heads.size() / 4] + heel_floor_height_m - RestingHeelHeight(studio);
}

// The world correction that the truth itself gives: the same estimate on noise-free keypoints.
// The studio's resting heels are not all at one height (the captured subject's feet are not
// level), so this, not the studio floor, is what a fit can be expected to reproduce.
WorldCorrection TruthCorrection(const SyntheticStudio& studio,
                                const Eigen::Isometry3d& world,
                                const KeypointFitOptions& options) {
  // Indexed by frame, then by keypoint slot. All slots are marked valid because the truth has no
  // gaps.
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

// The angle of the one rotation that turns b into a, whatever its axis. It is 0 for equal matrices
// and does not depend on the order of the arguments.
double AngleDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle() * kRadToDeg;
}

// One studio setup with the accuracy expected of it. Cases may stop early in the list of values;
// the fields left out keep the defaults below.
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
  // The seed is fixed, so noise, outliers and gaps are the same on each run and the bounds below
  // are compared with repeatable errors.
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
  // The same transform is used for writing the cache, for the cameras before the fit and for
  // moving the truth. If one of them differed, the errors would measure that difference.
  const Eigen::Isometry3d world = testing::TiltedWorld(3.0, 30.0, {0.2, -0.1, 0.35});
  TempDir dir;
  testing::WriteStudioCache(dir / "keypoints2d", studio, {.world_from_studio = world});

  KeypointFitOptions options;
  options.world_correction = true;
  options.fit_hands = true;
  // Sets the actor's height relative to what the truth measures, so the scale the fit should find
  // is `height_factor` itself: 1.0 leaves the size alone and 1.05 asks for a world 5% larger.
  options.actor_height_m =
      c.height_factor * StandingHeadHeight(studio, options.heel_floor_height_m);
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", options, {});
  ASSERT_EQ(fitted.body.size(), static_cast<std::size_t>(kFrames));
  // The cameras are the link between both worlds: comparing them before and after yields the
  // correction without trusting the numbers the fit records about itself.
  const WorldCorrection correction =
      AppliedCorrection(testing::StudioCacheCameras(studio, world), fitted.cameras);

  // Body and hands against the truth moved by the same correction.
  const testing::FitErrors errors =
      testing::MeasureFitErrors(fitted, studio, [&](const Eigen::Vector3d& p) {
        // First from the studio into the calibrated world, then through the correction. What
        // remains is the error of the fit, not the choice of world.
        return correction.Apply(InWorld(world, p));
      });

  // The floor levelled as the truth levels it, and the studio floor where the resting heels
  // put it.
  const WorldCorrection truth_correction = TruthCorrection(studio, world, options);
  const double level_error_deg = AngleDeg(correction.rotation, truth_correction.rotation);
  auto tilt_left_deg = [&](const WorldCorrection& applied) {
    // The studio's upward direction after calibration tilt and levelling. For a unit vector, z is
    // the cosine of the tilt that is left.
    const Eigen::Vector3d normal = applied.rotation * world.linear() * Eigen::Vector3d::UnitZ();
    // Rounding can push z slightly above 1, where acos would return NaN.
    return std::acos(std::min(1.0, normal.z())) * kRadToDeg;
  };
  // A studio floor point under the middle of the actor's path, since a remaining tilt shifts the
  // height more the further away it is measured.
  const Eigen::Vector3d floor_point =
      correction.Apply(InWorld(world, Eigen::Vector3d(0.0, -0.1, 0.0)));
  // The correction puts resting heels at `heel_floor_height_m`, and the studio floor lies the
  // scaled resting height below them. If the option were 0.03 m, the heels rested at 0.05 m and
  // the scale were 1, the floor would be expected at -0.02 m.
  const double expected_floor_m =
      options.heel_floor_height_m - correction.scale * RestingHeelHeight(studio);

  // Contacts where the truth's heels stand still on the floor, none where they move fast.
  int resting = 0;
  int resting_found = 0;
  int moving = 0;
  int moving_found = 0;
  // The first two contact sites are the heels, left then right. The toes are not judged here.
  for (std::size_t site = 0; site < 2; ++site) {
    const int heel = site == 0 ? kLeftHeel : kRightHeel;
    for (int f = 0; f < kFrames; ++f) {
      const double p = fitted.contacts[site].probabilities[f];
      // Below 0.05 m/s a heel counts as resting, and at 0.8 m/s or more as moving. Speeds between
      // are left out, as either answer would be defensible there.
      if (StillInTruth(studio, f, heel, 0.05)) {
        ++resting;
        resting_found += p >= 0.5 ? 1 : 0;
      } else if (f >= 2 && f + 2 < kFrames && !StillInTruth(studio, f, heel, 0.8)) {
        // The frame range is checked in the condition because StillInTruth also answers false near
        // the ends of the take.
        ++moving;
        moving_found += p >= 0.5 ? 1 : 0;
      }
    }
  }

  // Prints the measured values even when the test passes, which shows how much room is left below
  // each bound.
  std::cout << "[ measured ] " << c.label << ": body " << errors.body_mm << " mm ("
            << errors.body_count << " keypoints), hands " << errors.hand_mm << " mm ("
            << errors.hand_count << "), fitted floor "
            << fitted.source["fit"]["world_correction"]["floor_tilt_deg"].get<double>()
            << " deg against the truth's " << truth_correction.floor_tilt_deg << " deg, levelling "
            << level_error_deg << " deg from the truth's (studio floor left at "
            << tilt_left_deg(correction) << " deg, by the truth's "
            << tilt_left_deg(truth_correction) << " deg), floor at " << floor_point.z()
            << " m (expected " << expected_floor_m << "), scale " << correction.scale
            << ", contacts " << resting_found << "/" << resting << " resting, " << moving_found
            << "/" << moving << " moving\n";
  // The scale in the result's own record has to agree with the one worked out from the cameras.
  EXPECT_NEAR(
      fitted.source["fit"]["world_correction"]["scale"].get<double>(), correction.scale, 1e-9);
  // More than 95% of all keypoints have to be compared; otherwise a fit could lower its mean error
  // by dropping the hard ones.
  EXPECT_GT(errors.body_count, kFrames * kBodyKeypointCount * 95 / 100);
  EXPECT_LE(errors.body_mm, c.bound_mm);
  EXPECT_LE(errors.hand_mm, 2.0 * c.bound_mm);
  EXPECT_LE(level_error_deg, c.level_bound_deg);
  EXPECT_NEAR(floor_point.z(), expected_floor_m, 0.015);
  EXPECT_NEAR(correction.scale, c.height_factor, 0.01 * c.height_factor);
  // Integer arithmetic rounds both limits down: 57 resting frames need 51 found, and 9 moving
  // frames allow no false contact.
  EXPECT_GE(resting_found, resting * 9 / 10);
  EXPECT_LE(moving_found, moving / 10);
}

// The values are label, cameras, noise in pixels, body bound in mm, levelling bound in degrees
// and, in the last case, the height factor. The body bound widens as cameras are taken away.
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

// A short take without noise, written as the cache "keypoints2d" of `dir`.
SyntheticStudio ShortTake(const TempDir& dir, int cameras, int frames, int people = 1) {
  // The second person stands on one spot and starts at another frame of the motion clip, so the
  // two do not move alike.
  StudioBuilder builder;
  builder.Cameras(cameras).Frames(frames);
  builder.AddPerson({.start_m = {-0.3, 0.0}, .end_m = {-0.1, 0.0}});
  if (people > 1)
    builder.AddPerson({.start_m = {0.5, 0.3}, .end_m = {0.5, 0.3}, .clip_frame = 900});
  const SyntheticStudio studio = builder.Build();
  testing::WriteStudioCache(dir / "keypoints2d", studio);
  return studio;
}

// Every progress call of a run, in order; answers false at the calls that `refuse` picks
// (none unless set). Also counts the calls under way, and those that begin once the test has
// set `caller_returned`.
struct ProgressLog {
  // Guards `calls`, because body fits may report from several worker threads at once.
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> calls;
  // Is called with the mutex held, so a replacement must not lock it again.
  std::function<bool(const std::string&, double)> refuse = [](const std::string&, double) {
    return false;
  };
  std::atomic<int> under_way{0};
  std::atomic<bool> caller_returned{false};
  // Stays 0 if no worker outlives the FitKeypoints call that started it.
  std::atomic<int> calls_after_return{0};

  // The returned function points at this log, so the log has to outlive the fit that uses it.
  KeypointFitProgress Function() {
    return [this](std::string_view stage, double fraction) {
      // Counted before the lock is taken and released after it is given up, so a call still
      // waiting for the mutex is under way too.
      ++under_way;
      if (caller_returned.load()) ++calls_after_return;
      bool go_on = true;
      {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(std::string(stage), fraction);
        go_on = !refuse(calls.back().first, fraction);
      }
      --under_way;
      return go_on;
    };
  }
  std::vector<std::string> Stages() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> stages;
    for (const auto& [stage, fraction] : calls) {
      // Drops repeats of the stage just listed, not earlier ones. Calls in fit, fit, hands, fit
      // give fit, hands, fit, so a stage that came back would show.
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    return stages;
  }
};

TEST(FitKeypointsTest, OneCameraIsNotEnough) {
  TempDir dir;
  const SyntheticStudio studio = StudioBuilder().Cameras(2).Frames(1).Build();
  {
    // The block ends the writer's life before the cache is read. Of the two cameras built, just
    // the first is written.
    Keypoints2DCacheWriter writer(
        dir / "keypoints2d", {testing::ToCameraData(studio.Cameras())[0]}, 30.0f, {}, 0);
    writer.WriteFrame(0, 0, Keypoints2DFrame{}, nullptr);
  }
  ProgressLog log;
  EXPECT_EQ(testing::Thrown([&] { FitKeypoints(dir / "keypoints2d", {}, log.Function()); }),
            "need at least 2 cameras");
  // The camera count has to be refused before any stage is announced.
  EXPECT_TRUE(log.calls.empty());
}

// The reader's message reaches the caller unchanged, with the path of the file it looked for.
TEST(FitKeypointsTest, AMissingCacheIsTheReadersError) {
  TempDir dir;
  EXPECT_EQ(testing::Thrown([&] { FitKeypoints(dir / "keypoints2d", {}, {}); }),
            "cannot find config file: " + (dir / "keypoints2d" / "metadata.json").string());
}

// `times_ms` gives one cache frame per entry, and `fps` is the rate the fit should settle on.
struct FrameRateCase {
  std::string label;
  std::vector<std::int64_t> times_ms;
  double fps;
};

void PrintTo(const FrameRateCase& c, std::ostream* os) { *os << c.label; }

class FitFrameRateTest : public ::testing::TestWithParam<FrameRateCase> {};

TEST_P(FitFrameRateTest, ComesFromTheTimesWhenTheyAdvance) {
  const FrameRateCase& c = GetParam();
  TempDir dir;
  const SyntheticStudio studio = StudioBuilder().Cameras(2).Frames(1).Build();
  {
    // The cache itself claims 25 frames per second. A result of 25 therefore means the times were
    // not used, and any other rate came from them.
    Keypoints2DCacheWriter writer(
        dir / "keypoints2d", testing::ToCameraData(studio.Cameras()), 25.0f, {}, 0);
    for (std::size_t f = 0; f < c.times_ms.size(); ++f) {
      // The frames hold no people; the fit still has to return the times and the rate.
      writer.WriteFrame(f, c.times_ms[f], Keypoints2DFrame{}, nullptr);
    }
  }
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", {}, {});
  EXPECT_DOUBLE_EQ(fitted.fps, c.fps);
  EXPECT_DOUBLE_EQ(fitted.source["fit"]["fps"].get<double>(), c.fps);
  EXPECT_EQ(fitted.ts_ms, c.times_ms);
}

std::vector<std::int64_t> Times(std::size_t count, double step_ms) {
  std::vector<std::int64_t> times;
  // Rounds each time from the exact step instead of adding rounded steps, so the error does not
  // build up. With a step of 4000 / 120 the entry at index 120 is exactly 5000.
  for (std::size_t i = 0; i < count; ++i) times.push_back(std::llround(1000 + step_ms * i));
  return times;
}

// The first three lists span no time or a negative one, so the stored 25 is expected. The last has
// 121 times with 120 gaps over 4 s, which gives 120 / 4 = 30; counting times instead of gaps would
// give 30.25.
INSTANTIATE_TEST_SUITE_P(Times,
                         FitFrameRateTest,
                         ::testing::Values(FrameRateCase{"OneLine", {500}, 25.0},
                                           FrameRateCase{"SameTime", {500, 500, 500}, 25.0},
                                           FrameRateCase{"Backwards", {900, 500}, 25.0},
                                           FrameRateCase{
                                               "FourSecondsOf121", Times(121, 4000.0 / 120), 30.0}),
                         testing::CaseLabel());

// Resolution and rotation are plain numbers, so that a case can hold a value the enum does not
// name.
struct ImageSizeCase {
  std::string label;
  int resolution;
  int rotation;
  double width;
  double height;
};

void PrintTo(const ImageSizeCase& c, std::ostream* os) { *os << c.label; }

class CameraImageSizeTest : public ::testing::TestWithParam<ImageSizeCase> {};

TEST_P(CameraImageSizeTest, FollowsResolutionAndRotation) {
  CameraData camera;
  camera.resolution = static_cast<CameraResolution>(GetParam().resolution);
  camera.rotation = static_cast<CameraRotation>(GetParam().rotation);
  const ImageSizePx size = CameraImageSize(camera);
  EXPECT_EQ(size.width, GetParam().width);
  EXPECT_EQ(size.height, GetParam().height);
}

// Rotations 1 and 3 swap width and height, while 2 keeps them. Resolution 5 has no size of its own
// and is expected to behave like 0.
INSTANTIATE_TEST_SUITE_P(Cameras,
                         CameraImageSizeTest,
                         ::testing::Values(ImageSizeCase{"Hd", 0, 0, 1280, 720},
                                           ImageSizeCase{"HdQuarterTurn", 0, 3, 720, 1280},
                                           ImageSizeCase{"HdUpsideDown", 0, 2, 1280, 720},
                                           ImageSizeCase{"Small", 1, 0, 640, 360},
                                           ImageSizeCase{"TinyTurned", 2, 1, 180, 320},
                                           ImageSizeCase{"UnknownResolution", 5, 0, 1280, 720}),
                         testing::CaseLabel());

TEST(FitKeypointsTest, ACorrectedCameraSeesTheCorrectedPointOnTheSamePixel) {
  // The test corrects the camera and a point by the same transform; the pixel must not change.
  const CameraData camera = testing::StudioCameras(3)[2].ToCameraData();
  WorldCorrection correction;
  correction.rotation =
      Eigen::AngleAxisd(0.2, Eigen::Vector3d(1.0, 2.0, 0.5).normalized()).toRotationMatrix();
  correction.translation = Eigen::Vector3d(0.3, -0.2, 0.7);
  correction.scale = 2.0;
  // A copy, so that `camera` still holds the old pose for the comparisons below.
  CameraData corrected = camera;
  CorrectCamera(correction, corrected);
  // Spells out the order of a correction: rotate, translate, then scale. AppliedCorrection relies
  // on the same order when it reads one back.
  EXPECT_TRUE(PositionOf(corrected).isApprox(
      2.0 * (correction.rotation * PositionOf(camera) + correction.translation)));
  // If both cameras shared one matrix, correcting the copy would change the original as well.
  EXPECT_NE(corrected.extrinsics.R.data, camera.extrinsics.R.data) << "matrices of its own";
  const Eigen::Vector3d point(0.2, 0.1, 1.3);
  const Eigen::Vector3d before = CameraProjection(camera) * point.homogeneous();
  const Eigen::Vector3d after = CameraProjection(corrected) * correction.Apply(point).homogeneous();
  // Pixels are the first two components divided by the third. The scale of 2 doubles the depth and
  // the other two alike, so it cancels in the quotient.
  EXPECT_TRUE((before.head<2>() / before.z()).isApprox(after.head<2>() / after.z(), 1e-9));
}

TEST(FitKeypointsTest, BodyTermsHoldBonesSymmetryAccelerationAndFloor) {
  TrajectoryFitter::Problem body;
  // The 0.25 multiplies the acceleration sigmas checked below; 0.015, for example, becomes
  // 0.00375.
  AddBodyFitTerms(KeypointFitOptions{}, 0.25, body);
  ASSERT_EQ(body.bones.size(), 27u);
  // A bone is a pair of keypoint indices. The order of this list matters, since the symmetric
  // pairs refer to positions in it.
  EXPECT_EQ(body.bones[0], (std::pair<std::size_t, std::size_t>(19, 11)));
  EXPECT_EQ(body.bones[25], (std::pair<std::size_t, std::size_t>(5, 6)));
  EXPECT_EQ(body.bones[26], (std::pair<std::size_t, std::size_t>(11, 12)));
  // These are indices into `bones`, not keypoints. Bones 2, 5, 6, 25 and 26 have no partner in the
  // list.
  EXPECT_EQ(body.symmetric_bones,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1},
                                                              {3, 4},
                                                              {7, 8},
                                                              {9, 10},
                                                              {11, 13},
                                                              {12, 14},
                                                              {15, 20},
                                                              {16, 21},
                                                              {17, 22},
                                                              {18, 23},
                                                              {19, 24}}));
  ASSERT_EQ(body.acc_sigma.size(), 26u);
  // The four groups from here on cover each of the 26 keypoints exactly once, so a changed group
  // shows up whichever keypoint it touches.
  for (std::size_t k : {0, 1, 2, 3, 4, 17}) EXPECT_DOUBLE_EQ(body.acc_sigma[k], 0.015 * 0.25) << k;
  for (std::size_t k : {7, 8, 13, 14}) EXPECT_DOUBLE_EQ(body.acc_sigma[k], 0.02 * 0.25) << k;
  for (std::size_t k : {9, 10, 15, 16, 20, 21, 22, 23, 24, 25}) {
    EXPECT_DOUBLE_EQ(body.acc_sigma[k], 0.035 * 0.25) << k;
  }
  for (std::size_t k : {5, 6, 11, 12, 18, 19})
    EXPECT_DOUBLE_EQ(body.acc_sigma[k], 0.01 * 0.25) << k;
  for (std::size_t k = 0; k < 26; ++k) {
    // Keypoints 0 to 4 allow 1.5 times the pixel error and 20 to 25 twice as much; the latter are
    // also the floor keypoints.
    EXPECT_EQ(body.pixel_sigma_scale[k], k <= 4 ? 1.5 : k >= 20 ? 2.0 : 1.0) << k;
  }
  EXPECT_EQ(body.floor_keypoints, (std::vector<std::size_t>{20, 21, 22, 23, 24, 25}));
}

TEST(FitKeypointsTest, TheResultHoldsTheTakeAndReadsBackFromItsCache) {
  TempDir dir;
  const SyntheticStudio studio = ShortTake(dir, 3, 40);
  KeypointFitOptions options;
  options.fit_hands = true;
  // Counts the entries below the folder, so a file that the fit added would show, while one it
  // rewrote would not.
  const auto files_before = std::distance(std::filesystem::recursive_directory_iterator(dir.path()),
                                          std::filesystem::recursive_directory_iterator());
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", options, {});
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()),
                          std::filesystem::recursive_directory_iterator()),
            files_before)
      << "the fit writes nothing";

  EXPECT_EQ(fitted.cameras.size(), 3u);
  ASSERT_EQ(fitted.frame.size(), 40u);
  EXPECT_EQ(fitted.frame[39], 39u);
  EXPECT_EQ(fitted.ts_ms[30], SyntheticStudio::FrameTimeMs(30));
  // Indexed by frame, then camera, then body keypoint.
  ASSERT_EQ(fitted.reproj_px.size(), 40u);
  EXPECT_EQ(fitted.reproj_px[0].size(), 3u);
  EXPECT_EQ(fitted.reproj_px[0][0].size(), kBodyKeypointCount);
  EXPECT_EQ(fitted.bone_pairs.size(), 27u);
  EXPECT_EQ(fitted.bone_lengths.size(), 27u);
  ASSERT_EQ(fitted.contact_sites.size(), 4u);
  ASSERT_EQ(fitted.contacts.size(), 4u);
  EXPECT_EQ(fitted.contacts[3].name, "right_toe");
  EXPECT_EQ(fitted.contacts[0].probabilities.size(), 40u);
  // Two costs under the default options: one body fit before the contacts are known and one
  // contact round.
  EXPECT_EQ(fitted.source["fit"]["cost_per_round"].size(), 2u);
  EXPECT_EQ(fitted.source["fit"]["hand_cost_per_iteration"].size(), 2u);
  EXPECT_TRUE(fitted.source["fit"]["hand_gate"]["left"].contains("mirrored_after_fit"));
  EXPECT_TRUE(fitted.source["fit"]["hand_gate"]["right"].contains("fingers_dropped"));
  EXPECT_EQ(fitted.source["input"], nullptr);
  // The bone lengths measure the truth.
  const testing::PersonTruth truth = *studio.Truth(0, 20);
  const auto [a, b] = fitted.bone_pairs[13];  // the right upper arm
  // Frame 20 stands for the whole take here, and the fitted length may differ from the truth by 1
  // cm.
  EXPECT_NEAR(fitted.bone_lengths[13], (truth.body[a] - truth.body[b]).norm(), 0.01);

  // The fit itself wrote nothing, so the test stores the result before reading it back.
  WriteKeypoints3DCache(dir / "keypoints3d", fitted);
  const Keypoints3D read = ReadKeypoints3DCache(dir / "keypoints3d");
  EXPECT_EQ(read.frame, fitted.frame);
  EXPECT_EQ(read.bone_lengths, fitted.bone_lengths);
  EXPECT_EQ(read.source, fitted.source);
  EXPECT_EQ(read.contacts.size(), 4u);
  // Coordinates may lose digits in the cache, up to 5e-7, while the bone lengths and the source
  // record above have to return exactly.
  EXPECT_NEAR(read.body[10][5].x, fitted.body[10][5].x, 5e-7);
}

TEST(FitKeypointsTest, WithoutCorrectionTheCamerasStayAsCalibrated) {
  TempDir dir;
  const SyntheticStudio studio = ShortTake(dir, 2, 20);
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", {}, {});
  const std::vector<CameraData> written = testing::ToCameraData(studio.Cameras());
  for (std::size_t c = 0; c < 2; ++c) {
    // Compares exactly, so even a correction by an identity transform that brought in rounding
    // would fail.
    EXPECT_EQ(RotationOf(fitted.cameras[c]), RotationOf(written[c]));
    EXPECT_EQ(PositionOf(fitted.cameras[c]), PositionOf(written[c]));
  }
  // The record is still present without a correction and holds neutral values: scale 1 and no
  // floor samples.
  EXPECT_EQ(fitted.source["fit"]["world_correction"]["scale"], 1.0);
  EXPECT_EQ(fitted.source["fit"]["world_correction"]["floor_samples"], 0u);
}

TEST(FitKeypointsTest, StagesComeInOrderAndTheFitStageSpansAllPasses) {
  TempDir dir;
  ShortTake(dir, 3, 40);
  KeypointFitOptions options;
  options.fit_hands = true;
  ProgressLog log;
  FitKeypoints(dir / "keypoints2d", options, log.Function());
  EXPECT_EQ(log.Stages(), (std::vector<std::string>{"triangulate", "fit", "hands"}));
  std::vector<double> fit;
  std::vector<double> hands;
  // Reading the calls without the lock relies on FitKeypoints having ended its workers before it
  // returned.
  for (const auto& [stage, fraction] : log.calls) {
    if (stage == "fit") fit.push_back(fraction);
    if (stage == "hands") hands.push_back(fraction);
  }
  EXPECT_EQ(hands, (std::vector<double>{0.0, 1.0}));
  ASSERT_FALSE(fit.empty());
  EXPECT_EQ(fit.front(), 0.0);
  // Two body fits share one stage, so the second must carry on from where the first stopped and
  // not start again at 0.
  EXPECT_TRUE(std::is_sorted(fit.begin(), fit.end()));
  EXPECT_GE(fit.back(), 0.5) << "the contact round reports the second half";
  EXPECT_LT(fit.back(), 1.0);
}

// `fits` is the number of body fits expected: the first one plus one for each contact round.
struct RoundsCase {
  std::string label;
  std::int32_t contact_rounds;
  std::size_t fits;
};

void PrintTo(const RoundsCase& c, std::ostream* os) { *os << c.label; }

class ContactRoundsTest : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(ContactRoundsTest, AddBodyFits) {
  TempDir dir;
  ShortTake(dir, 2, 30);
  KeypointFitOptions options;
  options.contact_rounds = GetParam().contact_rounds;
  ProgressLog log;
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", options, log.Function());
  EXPECT_EQ(fitted.source["fit"]["cost_per_round"].size(), GetParam().fits);
  // The record keeps the option as it was given, so -1 is stored although it runs like 0.
  EXPECT_EQ(fitted.source["fit"]["contact_rounds"], GetParam().contact_rounds);
  double last_fit = 0.0;
  for (const auto& [stage, fraction] : log.calls) {
    if (stage == "fit") last_fit = fraction;
  }
  // Each fit gets an equal share of the stage. With three fits the last share starts at 1 - 1/3,
  // and with one fit the limit is 0.
  EXPECT_GE(last_fit, 1.0 - 1.0 / static_cast<double>(GetParam().fits))
      << "the last pass ends the stage";
}

INSTANTIATE_TEST_SUITE_P(Rounds,
                         ContactRoundsTest,
                         ::testing::Values(RoundsCase{"None", 0, 1},
                                           RoundsCase{"One", 1, 2},
                                           RoundsCase{"Two", 2, 3},
                                           RoundsCase{"Negative", -1, 1}),
                         testing::CaseLabel());

TEST(FitKeypointsTest, WithoutTheHandStageTheTriangulatedHandsStay) {
  TempDir dir;
  ShortTake(dir, 3, 20);
  ProgressLog log;
  const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", {}, log.Function());
  EXPECT_EQ(log.Stages(), (std::vector<std::string>{"triangulate", "fit"}));
  EXPECT_EQ(fitted.source["fit"]["hand_cost_per_iteration"], nlohmann::json::array());
  // Both sides are listed even though the stage did not run, so a reader of the record finds the
  // keys in either case.
  EXPECT_EQ(fitted.source["fit"]["hand_gate"],
            nlohmann::json({{"left", nullptr}, {"right", nullptr}}));
  std::size_t frames_with_hands = 0;
  for (const std::vector<ReconstructedHands>& hands : fitted.hands)
    frames_with_hands += hands.size();
  EXPECT_EQ(frames_with_hands, 20u) << "every frame keeps its triangulated hands";
}

// `stage` and `fraction` pick the moment at which the progress function first answers false.
struct CancelCase {
  std::string label;
  std::string stage;
  double fraction;  // refused at the first call of the stage at or above this fraction
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.label; }

class FitCancelTest : public ::testing::TestWithParam<CancelCase> {};

// Body windows of 20 frames on four threads, so that the body fits report from their workers.
TEST_P(FitCancelTest, ThrowsOnceEveryWorkerHasEnded) {
  const CancelCase& c = GetParam();
  TempDir dir;
  ShortTake(dir, 2, 90);
  KeypointFitOptions options;
  options.fit_hands = true;
  // A take of 90 frames needs at least five windows of 20, enough to occupy all four threads.
  options.fitter.window.frames = 20;
  options.fitter.window.overlap = 4;
  options.fitter.threads = 4;
  ProgressLog log;
  // Keeps refusing after the first match, so a worker that reports in the meantime is told to stop
  // as well.
  log.refuse = [&](const std::string& stage, double fraction) {
    return stage == c.stage && fraction >= c.fraction;
  };
  EXPECT_THROW(FitKeypoints(dir / "keypoints2d", options, log.Function()), OfflineCancelled);
  // Set once the exception has reached the test; a call that begins later would be counted in
  // `calls_after_return`.
  log.caller_returned = true;
  EXPECT_EQ(log.under_way.load(), 0) << "a worker still reported when the cancellation left";
  {
    // Locks although the fit is over, so that a worker left running would fail the checks and not
    // race with them.
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back().first, c.stage) << "the refused call is the last one";
  }
  EXPECT_EQ(log.calls_after_return.load(), 0) << "nothing runs on after the cancellation";
}

// With two body fits the second begins at half of the stage, so 0.6 falls into the contact round.
// HandsEnd refuses the report at 1.0, when the hand stage has nothing left to do, and this still
// has to cancel.
INSTANTIATE_TEST_SUITE_P(Stages,
                         FitCancelTest,
                         ::testing::Values(CancelCase{"Triangulate", "triangulate", 0.0},
                                           CancelCase{"FirstFit", "fit", 0.1},
                                           CancelCase{"ContactRound", "fit", 0.6},
                                           CancelCase{"HandsStart", "hands", 0.0},
                                           CancelCase{"HandsEnd", "hands", 1.0}),
                         testing::CaseLabel());

TEST(FitKeypointsTest, TheFloorMayComeFromAnotherActor) {
  TempDir dir;
  ShortTake(dir, 3, 20, 2);
  // Both -1 and 0 take the floor from the fitted actor itself, while 1 takes it from the other
  // person.
  for (std::int32_t from_actor : {-1, 0, 1}) {
    SCOPED_TRACE(from_actor);
    KeypointFitOptions options;
    options.world_correction = true;
    options.from_actor = from_actor;
    ProgressLog log;
    const Keypoints3D fitted = FitKeypoints(dir / "keypoints2d", options, log.Function());
    // Each triangulation pass begins with one report at 0.0, so counting these counts the passes.
    // A second pass is needed just for the other actor, whose keypoints the fit does not have yet.
    const std::size_t passes = std::count(
        log.calls.begin(), log.calls.end(), std::pair<std::string, double>("triangulate", 0.0));
    EXPECT_EQ(passes, from_actor == 1 ? 2u : 1u);
    // The record holds the actor actually used, so the -1 appears as 0.
    EXPECT_EQ(fitted.source["fit"]["world_correction"]["from_actor"], std::max(from_actor, 0));
  }
}

}  // namespace
}  // namespace quorvel
