/*
 * Triangulates one actor from caches of 2D detections and compares the outcome with the studio's
 * known 3D points. In most tests WriteCache stores studio frames, often altered by a callback,
 * PassFor derives the settings from the same cameras, and Triangulate reads the folder back. The
 * cache writer is destroyed before the reading starts, either at the end of WriteCache or of an
 * inner block. The outlier tests skip the cache and hand pixel sightings straight to
 * TriangulateRejectingOutliers.
 */
#include "core/OfflineCancelled.h"
#include "pipeline/perception/FitKeypoints.h"
#include "pipeline/perception/TriangulationPass.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"
#include "support/TempDir.h"
#include "takes/Keypoints2DCacheWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace quorvel {
namespace {

using testing::SyntheticStudio;
using testing::TempDir;

// The detections of one studio frame as a cache line's record, every person labelled with its
// index.
Keypoints2DFrame Detections(const testing::StudioFrame& frame) {
  // The three lists stay parallel: body[c][i], hands[c][i] and actors[c][i] describe the same
  // detection. The references below hold for one pass of the loop only, since the next
  // emplace_back may move the elements they refer to.
  Keypoints2DFrame keypoints;
  for (const std::vector<testing::StudioDetection>& camera : frame.cameras) {
    std::vector<std::vector<Keypoint2D>>& body = keypoints.body.emplace_back();
    std::vector<HandKeypoints2D>& hands = keypoints.hands.emplace_back();
    std::vector<std::int32_t>& actors = keypoints.actors.emplace_back();
    for (const testing::StudioDetection& detection : camera) {
      body.push_back(detection.body);
      hands.push_back(detection.hands);
      actors.push_back(detection.person);
    }
  }
  return keypoints;
}

// The person starts and ends at the room's origin and no noise is added, so any error beyond float
// rounding comes from the triangulation or from the change a test makes.
SyntheticStudio Studio(int cameras, int frames) {
  return testing::StudioBuilder()
      .Cameras(cameras)
      .Frames(frames)
      .AddPerson({.start_m = {0.0, 0.0}, .end_m = {0.0, 0.0}})
      .Build();
}

// Writes `frames` lines, each the studio's frame changed by `change`.
void WriteCache(const std::filesystem::path& folder,
                const SyntheticStudio& studio,
                const std::function<void(Keypoints2DFrame&)>& change = {}) {
  // The writer lives until this function returns, so callers read the cache only after it has been
  // destroyed.
  Keypoints2DCacheWriter writer(
      folder, testing::ToCameraData(studio.Cameras()), 30.0f, nlohmann::json::object(), 1);
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const testing::StudioFrame frame = studio.Frame(f);
    Keypoints2DFrame keypoints = Detections(frame);
    // The change is made to a copy of the detections. The studio stays untouched, and tests can go
    // on using it as the truth.
    if (change) change(keypoints);
    // Frame numbers start at 100, so a result that reports the line's index instead of its stored
    // number is noticed.
    writer.WriteFrame(static_cast<std::uint64_t>(100 + f), frame.time_ms, keypoints, nullptr);
  }
}

// The inputs of one triangulation run. The camera lists all follow the order of cameras, so an
// index means the same camera in each.
struct Pass {
  std::vector<CameraData> cameras;
  TrajectoryFitter::Problem body_template;
  std::vector<ImageSizePx> image_sizes;
  KeypointFitOptions options;
};

// The template carries the keypoint count and the projections but no observations; those come from
// the cache. Projections and image sizes are appended in one loop, which keeps their indices in
// step.
Pass PassFor(const SyntheticStudio& studio) {
  Pass pass;
  pass.cameras = testing::ToCameraData(studio.Cameras());
  pass.body_template.keypoint_count = kBodyKeypointCount;
  for (const CameraData& camera : pass.cameras) {
    pass.body_template.cameras.push_back(CameraProjection(camera));
    pass.image_sizes.push_back(CameraImageSize(camera));
  }
  return pass;
}

// The defaults suit a cache with one person: actor 0 and no progress callback. total_frames only
// matters to tests that look at the reported fractions.
KeypointFitInput Triangulate(const std::filesystem::path& folder,
                             const Pass& pass,
                             const KeypointFitProgress& progress = {},
                             double total_frames = 1.0,
                             std::int32_t actor = 0) {
  return TriangulateActor(folder,
                          pass.body_template,
                          OfflineReconstructionSettings(pass.options),
                          progress,
                          total_frames,
                          pass.cameras,
                          pass.image_sizes,
                          pass.options,
                          actor);
}

// Ignores the slot's valid flag, so callers check that first where a missing point is possible.
double DistanceM(const Keypoint3D& slot, const Eigen::Vector3d& truth) {
  return (Eigen::Vector3d(slot.x, slot.y, slot.z) - truth).norm();
}

TEST(TriangulationPassTest, EveryLineGivesOneEntryOfEachList) {
  const SyntheticStudio studio = Studio(3, 4);
  TempDir dir;
  WriteCache(dir.path(), studio);
  const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio));
  EXPECT_EQ(input.frames, (std::vector<std::uint64_t>{100, 101, 102, 103}));
  // At 30 frames per second a frame lasts 33.3 ms. The third time is 66.7 ms and is expected as
  // 66, so times are cut to whole milliseconds and not rounded.
  EXPECT_EQ(input.times_ms, (std::vector<std::int64_t>{0, 33, 66, 100}));
  ASSERT_EQ(input.body.initial_positions.size(), 4u);
  ASSERT_EQ(input.body.observations.size(), 4u);
  EXPECT_EQ(input.body.cameras.size(), 3u);
  ASSERT_EQ(input.hands.size(), 4u);
  EXPECT_EQ(input.border_dropped, 0u);
  // Observations are indexed by frame, then camera, then keypoint. The loop checks each of these
  // sizes on at least one of the three problems.
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(input.body.observations[f].size(), 3u);
    EXPECT_EQ(input.body.observations[f][2].size(), kBodyKeypointCount);
    EXPECT_EQ(input.left_hand.observations[f][1].size(), kHandKeypointCount);
    EXPECT_EQ(input.right_hand.observations[f].size(), 3u);
    EXPECT_EQ(input.hands[f].size(), 1u) << "the triangulated hands of the frame";
    const testing::PersonTruth truth = *studio.Truth(0, f);
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      ASSERT_TRUE(input.body.initial_positions[f][k].valid) << k;
      EXPECT_LT(DistanceM(input.body.initial_positions[f][k], truth.body[k]), 0.002) << k;
    }
  }
  // The detector's score must reach the observation unchanged; both the frame and the camera index
  // differ in meaning here, so mixing them up would show.
  EXPECT_EQ(input.body.observations[0][1][5].score, studio.Frame(0).cameras[1][0].body[5].score);
  EXPECT_TRUE(input.left_hand.initial_positions.empty())
      << "the hand problems hold observations only";
}

TEST(TriangulationPassTest, AnEmptyCacheGivesNothingAndReportsNothing) {
  TempDir dir;
  const SyntheticStudio studio = Studio(2, 1);
  {
    // Creating and destroying the writer without a WriteFrame call leaves a cache that has no
    // lines.
    Keypoints2DCacheWriter writer(
        dir.path(), testing::ToCameraData(studio.Cameras()), 30.0f, {}, 0);
  }
  int calls = 0;
  // The callback always returns true, as calls is at least 1 after the increment. An empty result
  // therefore cannot be due to cancelling.
  const KeypointFitInput input = Triangulate(
      dir.path(), PassFor(studio), [&](std::string_view, double) { return ++calls > 0; });
  EXPECT_TRUE(input.frames.empty());
  EXPECT_TRUE(input.body.initial_positions.empty());
  EXPECT_EQ(input.border_dropped, 0u);
  EXPECT_EQ(calls, 0);
}

struct ProgressCase {
  std::string label;
  int lines;
  std::vector<double> fractions;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.label; }

class TriangulationProgressTest : public ::testing::TestWithParam<ProgressCase> {};

// Reports fall on line indices 0, 100, 200 and so on, each as index over total. 250 lines give 0,
// 100 / 250 = 0.4 and 200 / 250 = 0.8, while 100 lines end at index 99 and give only the first
// report.
TEST_P(TriangulationProgressTest, ReportsEveryHundredthLine) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  const SyntheticStudio studio = Studio(2, 1);
  {
    Keypoints2DCacheWriter writer(
        dir.path(), testing::ToCameraData(studio.Cameras()), 30.0f, {}, 0);
    // These lines hold no cameras at all. The pass must accept them and still count them for its
    // progress.
    for (int f = 0; f < c.lines; ++f) writer.WriteFrame(f, 33 * f, Keypoints2DFrame{}, nullptr);
  }
  std::vector<double> fractions;
  Triangulate(
      dir.path(),
      PassFor(studio),
      [&](std::string_view stage, double fraction) {
        EXPECT_EQ(stage, "triangulate");
        fractions.push_back(fraction);
        return true;
      },
      c.lines);
  // Doubles are compared exactly, which works because both sides are the correctly rounded result
  // of the same division.
  EXPECT_EQ(fractions, c.fractions);
}

INSTANTIATE_TEST_SUITE_P(Lines,
                         TriangulationProgressTest,
                         ::testing::Values(ProgressCase{"OneLine", 1, {0.0}},
                                           ProgressCase{"Hundred", 100, {0.0}},
                                           ProgressCase{"HundredAndOne", 101, {0.0, 100.0 / 101.0}},
                                           ProgressCase{"TwoHundredFifty", 250, {0.0, 0.4, 0.8}}),
                         testing::CaseLabel());

TEST(TriangulationPassTest, AFalseAnswerCancels) {
  TempDir dir;
  const SyntheticStudio studio = Studio(2, 1);
  {
    Keypoints2DCacheWriter writer(
        dir.path(), testing::ToCameraData(studio.Cameras()), 30.0f, {}, 0);
    // 150 lines are enough for two reports, at indices 0 and 100. The first answer is true (1 < 2)
    // and the second false (2 < 2), so the pass stops with 50 lines unread.
    for (int f = 0; f < 150; ++f) writer.WriteFrame(f, 33 * f, Keypoints2DFrame{}, nullptr);
  }
  int calls = 0;
  EXPECT_THROW(
      Triangulate(
          dir.path(), PassFor(studio), [&](std::string_view, double) { return ++calls < 2; }),
      OfflineCancelled);
  // A higher count would mean that the pass went on reporting after it had been told to stop.
  EXPECT_EQ(calls, 2);
}

TEST(TriangulationPassTest, KeypointsAtTheBorderAreDropped) {
  // Two cameras cannot spare a view and three can, so the same damage leads to different results
  // for the ear.
  for (int cameras : {2, 3}) {
    SCOPED_TRACE(cameras);
    const SyntheticStudio studio = Studio(cameras, 3);
    TempDir dir;
    WriteCache(dir.path(), studio, [](Keypoints2DFrame& keypoints) {
      keypoints.body[0][0][kLeftEar].x = 5.0f;         // within 12 px of the left edge
      keypoints.body[1][0][kRightEar].x = 12.0f;       // on the margin: inside
      keypoints.body[1][0][kNose].y = 720.0f - 11.0f;  // within 12 px of the bottom
      keypoints.body[1][0][kNose].score = 0.0f;        // no score: not tested
      keypoints.hands[0][0].left[kThumbTip].y = 3.0f;
    });
    const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio));
    // Per frame only the left ear at x = 5 and the thumb tip at y = 3 count. The right ear lies
    // exactly on the margin and the nose has no score, so three frames give 6.
    EXPECT_EQ(input.border_dropped, 2u * 3u) << "the ear and the thumb tip in each frame";
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(input.body.observations[f][0][kLeftEar].score, 0.0);
      // Dropping a keypoint sets its score to zero but leaves its coordinates as they were, so
      // users of the observations must look at the score.
      EXPECT_EQ(input.body.observations[f][0][kLeftEar].x, 5.0);
      EXPECT_GT(input.body.observations[f][1][kRightEar].score, 0.35);
      EXPECT_EQ(input.left_hand.observations[f][0][kThumbTip].score, 0.0);
      ASSERT_EQ(input.hands[f].size(), 1u);
      // The thumb tip stays invalid with three cameras too; unlike the ear, it is not expected
      // back from the remaining views.
      EXPECT_FALSE(input.hands[f][0].slots[kThumbTip].valid);
      // Two cameras drop the ear; three re-triangulate it from the others.
      const Keypoint3D& ear = input.body.initial_positions[f][kLeftEar];
      EXPECT_EQ(ear.valid, cameras == 3);
      if (ear.valid) {
        EXPECT_LT(DistanceM(ear, studio.Truth(0, f)->body[kLeftEar]), 0.002);
      }
    }
  }
}

TEST(TriangulationPassTest, OnlyTheActorsDetectionsCount) {
  const SyntheticStudio studio = testing::StudioBuilder()
                                     .Cameras(3)
                                     .Frames(2)
                                     .AddPerson({.start_m = {-0.5, 0.0}, .end_m = {-0.5, 0.0}})
                                     .AddPerson({.start_m = {0.5, 0.3}, .end_m = {0.5, 0.3}})
                                     .Build();
  TempDir dir;
  WriteCache(dir.path(), studio, [](Keypoints2DFrame& keypoints) {
    keypoints.actors.resize(2);  // camera 2 has no labels: none of its persons counts
  });
  // Each person is triangulated in turn from the same cache, so detections taken from the other
  // person would show up in one of the two runs.
  for (int actor : {0, 1}) {
    SCOPED_TRACE(actor);
    const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio), {}, 1.0, actor);
    const testing::StudioFrame frame = studio.Frame(1);
    for (std::size_t c = 0; c < 2; ++c) {
      const auto& detections = frame.cameras[c];
      // The detection is looked up by its person, so the test does not rely on the order of people
      // within a camera.
      const auto ours = std::find_if(
          detections.begin(), detections.end(), [&](const auto& d) { return d.person == actor; });
      EXPECT_EQ(input.body.observations[1][c][kNeck].x, ours->body[kNeck].x);
    }
    // The unlabelled camera still has its place in the observations, with a score of zero, so
    // camera indices do not shift.
    EXPECT_EQ(input.body.observations[1][2][kNeck].score, 0.0);
    // Two cameras still triangulate the actor.
    EXPECT_LT(
        DistanceM(input.body.initial_positions[1][kNeck], studio.Truth(actor, 1)->body[kNeck]),
        0.002);
  }
}

TEST(TriangulationPassTest, ALineWithoutLabelsKeepsEveryDetection) {
  const SyntheticStudio studio = Studio(2, 2);
  TempDir dir;
  WriteCache(dir.path(), studio, [](Keypoints2DFrame& keypoints) { keypoints.actors.clear(); });
  // No person has index 5, yet detections are found. An empty label list lets every detection
  // count, whereas a list that covers only some cameras excludes the others.
  const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio), {}, 1.0, 5);
  EXPECT_GT(input.body.observations[0][0][kNeck].score, 0.35);
  EXPECT_TRUE(input.body.initial_positions[0][kNeck].valid);
}

TEST(TriangulationPassTest, ObservationsComeFromTheFirstUsableDetection) {
  const SyntheticStudio studio = Studio(2, 1);
  TempDir dir;
  std::vector<Keypoint2D> poor;
  WriteCache(dir.path(), studio, [&](Keypoints2DFrame& keypoints) {
    // A first detection with 10 keypoints scoring below 0.35 is passed over.
    poor = keypoints.body[0][0];
    // Ten keypoints at 0.3 make this detection unusable. The shift of 40 px then shows which
    // detection was used: if the poor one were taken, the neck's x would be off by 40.
    for (int k = 0; k < 10; ++k) poor[k].score = 0.3f;
    for (Keypoint2D& k : poor) k.x += 40.0f;
    keypoints.body[0].insert(keypoints.body[0].begin(), poor);
    // The hands and the label are inserted as well, since the three lists must stay parallel.
    // Without this, the good body would be paired with the wrong entries.
    keypoints.hands[0].insert(keypoints.hands[0].begin(), keypoints.hands[0][0]);
    keypoints.actors[0].insert(keypoints.actors[0].begin(), 0);
  });
  const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio));
  EXPECT_EQ(input.body.observations[0][0][kNeck].x, studio.Frame(0).cameras[0][0].body[kNeck].x);
}

TEST(TriangulationPassTest, AGapIsBridged) {
  const SyntheticStudio studio = Studio(2, 5);
  TempDir dir;
  int line = 0;
  WriteCache(dir.path(), studio, [&](Keypoints2DFrame& keypoints) {
    // Only one camera sees the actor in this frame, which is too few to triangulate, so the
    // position has to come from the frames around it.
    if (line++ == 2) keypoints.body[1].clear();  // one camera misses the actor in frame 2
  });
  const KeypointFitInput input = Triangulate(dir.path(), PassFor(studio));
  const Keypoint3D& neck = input.body.initial_positions[2][kNeck];
  ASSERT_TRUE(neck.valid);
  // The tolerance is 20 mm instead of the 2 mm used elsewhere, because the point is bridged and
  // not measured.
  EXPECT_LT(DistanceM(neck, studio.Truth(0, 2)->body[kNeck]), 0.02);
  // Bridging fills the initial position only. The missing camera keeps a score of zero, so no
  // observation is invented for it.
  EXPECT_EQ(input.body.observations[2][1][kNeck].score, 0.0);
}

// cameras and offsets_mrad are read in parallel and must have the same length: offsets_mrad[i]
// belongs to the camera with index cameras[i].
struct OutlierCase {
  std::string label;
  std::vector<std::size_t> cameras;  // the sighting cameras
  std::vector<double> offsets_mrad;  // each sighting's error, across the image
  bool accepted;
};

void PrintTo(const OutlierCase& c, std::ostream* os) { *os << c.label; }

class OutlierRejectionTest : public ::testing::TestWithParam<OutlierCase> {};

// Every sighting starts as the exact projection of one point and is then moved by its offset. An
// accepted result must lie within 2 mm of that point, which fails if an outlier was averaged in.
TEST_P(OutlierRejectionTest, KeepsTheCamerasThatAgree) {
  const OutlierCase& c = GetParam();
  const std::vector<testing::StudioCamera> studio = testing::StudioCameras(4);
  std::vector<Eigen::Matrix<double, 3, 4>> projections;
  std::vector<double> focal_lengths;
  for (const testing::StudioCamera& camera : studio) {
    projections.push_back(CameraProjection(camera.ToCameraData()));
    focal_lengths.push_back(camera.k(0, 0));
  }
  const Eigen::Vector3d point(0.1, -0.2, 1.2);
  std::vector<CameraSighting> sightings;
  for (std::size_t i = 0; i < c.cameras.size(); ++i) {
    const std::size_t cam = c.cameras[i];
    Eigen::Vector2d pixel = *studio[cam].Project(point);
    // For small angles the shift in pixels is the angle in radians times the focal length. With
    // 914 px, 150 mrad become 0.15 * 914, or about 137 px.
    pixel.y() += c.offsets_mrad[i] / 1000.0 * focal_lengths[cam];
    sightings.push_back({cam, pixel});
  }
  const std::optional<Eigen::Vector3d> solved =
      TriangulateRejectingOutliers(projections, focal_lengths, sightings, 38.0);
  ASSERT_EQ(solved.has_value(), c.accepted);
  if (solved) {
    EXPECT_LT((*solved - point).norm(), 0.002);
  }
}

// With two sightings an error of 120 mrad can be split into about 60 on each, and nothing tells
// which is wrong, so there is no result. With four, cameras 0 and 2 still agree and outvote the
// others. A single sighting gives a direction but no depth.
INSTANTIATE_TEST_SUITE_P(
    Sightings,
    OutlierRejectionTest,
    ::testing::Values(OutlierCase{"TwoThatAgree", {0, 1}, {0.0, 0.0}, true},
                      OutlierCase{"TwoWithSixtyMilliradians", {0, 1}, {0.0, 120.0}, false},
                      OutlierCase{"ThreeWithOneOutlier", {0, 1, 2}, {0.0, 0.0, 150.0}, true},
                      OutlierCase{
                          "FourWithTwoOutliers", {0, 1, 2, 3}, {0.0, 200.0, 0.0, -180.0}, true},
                      OutlierCase{"OneSighting", {2}, {0.0}, false}),
    testing::CaseLabel());

TEST(OutlierRejectionTest, APointBehindACameraIsRefusedOutright) {
  std::vector<testing::StudioCamera> studio = testing::StudioCameras(3);
  const Eigen::Vector3d point(0.1, -0.2, 1.2);
  std::vector<CameraSighting> sightings;
  // The pixels are taken while all three cameras still face the point. After the turn below,
  // camera 2 could no longer supply a sensible one.
  for (std::size_t c = 0; c < 3; ++c) sightings.push_back({c, *studio[c].Project(point)});
  // Camera 2 turned round: the point now lies behind it, wherever its pixel says.
  studio[2].r = studio[2].r * Eigen::Vector3d(-1.0, 1.0, -1.0).asDiagonal();
  // The projections are built after the turn, so camera 2 contradicts its own sighting. Cameras 0
  // and 1 still agree, but the expected answer is no point at all, unlike an ordinary outlier,
  // which is left out.
  std::vector<Eigen::Matrix<double, 3, 4>> projections;
  std::vector<double> focal_lengths;
  for (const testing::StudioCamera& camera : studio) {
    projections.push_back(CameraProjection(camera.ToCameraData()));
    focal_lengths.push_back(camera.k(0, 0));
  }
  EXPECT_FALSE(
      TriangulateRejectingOutliers(projections, focal_lengths, sightings, 38.0).has_value());
}

}  // namespace
}  // namespace quorvel
