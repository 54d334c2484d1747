/*
 * Checks the tracker that joins the detections of several cameras into persons, keeps them over
 * time and binds them to lanes. A synthetic studio supplies detections whose true person is known,
 * so the tests can tell whether the right ones were joined. A frame takes three calls in order:
 * Update matches detections and seeds tracks, UpdateTrack hands back a body or a miss for a listed
 * person, and Advance then ages, confirms or drops the tracks. TrackerDriver runs that cycle;
 * tests of a single rule call the tracker directly. Later groups cover the track states and how
 * lanes choose, keep and replace their actor.
 */
#include "core/ActorProfile.h"
#include "pipeline/perception/ActorTracker.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/TrackerCamera.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using testing::StudioBuilder;
using testing::StudioFrame;
using testing::SyntheticStudio;

// A body as the triangulation would give it for the person's truth.
ReconstructedBody TruthBody(const testing::PersonTruth& truth) {
  ReconstructedBody body;
  body.slots = truth.BodySlots();
  body.confidences.fill(1.0f);
  return body;
}

// Drives a tracker with studio frames, handing back each person's true body as if it had been
// triangulated, the way the reconstruction node does.
class TrackerDriver {
 public:
  // Holds a reference to the studio, which must therefore outlive the driver.
  TrackerDriver(const SyntheticStudio& studio, TrackingConfig settings = {}, std::size_t lanes = 1)
      : studio_(studio),
        cameras_(testing::ToCameraData(studio.Cameras())),
        tracker_(settings, lanes) {}

  // One frame; `deliver` says whether a person's body is handed back.
  std::vector<ActorDetections> Step(int frame,
                                    const std::function<bool(int person)>& deliver = nullptr) {
    // Kept for after the call too: PersonOf and TrackOf turn detection indices into true persons
    // with this frame, so they only fit the tracks of the latest Step.
    last_frame_ = studio_.Frame(frame);
    const BodyDetections detections = last_frame_.BodyLists();
    std::vector<ActorDetections> persons =
        tracker_.Update(detections, cameras_, last_frame_.time_ms);
    for (const ActorDetections& person : persons) {
      const int truth = PersonOf(person);
      // A listed person may have no detection at all, as a track that nothing matched; it then has
      // no true person and counts as a miss, like one the test withholds.
      if (truth < 0 || (deliver && !deliver(truth))) {
        tracker_.UpdateTrack(person.track_id, nullptr);
        continue;
      }
      const ReconstructedBody body = TruthBody(*last_frame_.Truth(truth));
      tracker_.UpdateTrack(person.track_id, &body);
    }
    // Must come after the bodies are handed back, because it judges the tracks by whether they
    // were hit. A track may be dropped here, so the returned list can hold ids that the tracker no
    // longer knows.
    tracker_.Advance();
    return persons;
  }

  // The true person behind a tracked person's detections, or -1.
  int PersonOf(const ActorDetections& person) const {
    // The first camera with a detection decides. That is enough as long as a track does not mix
    // people, which the extension test checks over four cameras.
    for (std::size_t c = 0; c < person.camera_detections.size(); ++c) {
      const int32_t d = person.camera_detections[c];
      if (d >= 0) return last_frame_.cameras[c][static_cast<std::size_t>(d)].person;
    }
    return -1;
  }

  // Searches the detections the tracks took in the latest update, and gives null if none belongs
  // to the person. The pointer leads into the tracker's own list, so ask again after the next
  // Step.
  const ActorTrack* TrackOf(int person) const {
    for (const ActorTrack& track : tracker_.Tracks()) {
      for (std::size_t c = 0; c < track.camera_detections.size(); ++c) {
        const int32_t d = track.camera_detections[c];
        if (d >= 0 && last_frame_.cameras[c][static_cast<std::size_t>(d)].person == person) {
          return &track;
        }
      }
    }
    return nullptr;
  }

  ActorTracker& tracker() { return tracker_; }
  const std::vector<CameraData>& cameras() const { return cameras_; }
  const StudioFrame& last_frame() const { return last_frame_; }

 private:
  const SyntheticStudio& studio_;
  std::vector<CameraData> cameras_;
  ActorTracker tracker_;
  StudioFrame last_frame_;
};

SyntheticStudio Studio(int cameras, std::vector<testing::StudioPerson> people, int frames = 80) {
  StudioBuilder builder;
  builder.Cameras(cameras).Frames(frames);
  for (const testing::StudioPerson& person : people) builder.AddPerson(person);
  return builder.Build();
}

// Walks 1.2 m along x at a fixed y, so people with different y values stay apart for the whole
// clip.
testing::StudioPerson Walker(double y_m, double scale = 1.0, int clip_frame = 300) {
  return {.start_m = {-0.6, y_m}, .end_m = {0.6, y_m}, .scale = scale, .clip_frame = clip_frame};
}

// Measured bone lengths of a studio person, as an actor profile stores them.
ActorProfile ProfileOf(const SyntheticStudio& studio, int person) {
  // Reads the truth of frame 0 without a check, so the person must be present from the start.
  const testing::PersonTruth truth = *studio.Truth(person, 0);
  ActorProfile profile;
  profile.id = "person" + std::to_string(person);
  for (const TrackedBone& bone : kTrackedBones) {
    // Some tracked bones have no counterpart in a profile and are left out.
    if (bone.profile_name == nullptr) continue;
    profile.bone_lengths_m[bone.profile_name] =
        static_cast<float>((truth.body[bone.a] - truth.body[bone.b]).norm());
  }
  return profile;
}

// The gap between two updates in milliseconds and the time step the prediction must use for it.
struct TimeStepCase {
  std::string label;
  int64_t step_ms;
  double expected_dt_s;
};

void PrintTo(const TimeStepCase& c, std::ostream* os) { *os << c.label; }

class TimeStepCases : public ::testing::TestWithParam<TimeStepCase> {};

// The velocity variance grows by q dt^2 in a prediction, which shows the step taken.
TEST_P(TimeStepCases, PredictWithTheFrameGapWhenItIsSensible) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  TrackerDriver driver(studio);
  driver.Step(0);
  ASSERT_EQ(driver.tracker().Tracks().size(), 1u);
  // The first hit leaves a velocity variance of exactly 1, the starting value for the sum below.
  ASSERT_EQ(driver.tracker().Tracks()[0].p_vv, 1.0);
  const BodyDetections detections = studio.Frame(1).BodyLists();
  // Only the update is called, without handing back a body, so the variance is read after the
  // prediction and before any correction.
  driver.tracker().Update(
      detections, driver.cameras(), studio.Frame(0).time_ms + GetParam().step_ms);
  const double dt = GetParam().expected_dt_s;
  // The factor 9 is q. A gap of 50 ms gives 1 + 9 * 0.0025 = 1.0225; a gap that is not usable
  // falls back to 1/30 s and gives 1.01.
  EXPECT_NEAR(driver.tracker().Tracks()[0].p_vv, 1.0 + 9.0 * dt * dt, 1e-12);
}

// The edges of the sensible range: 1000 ms is still taken as it is, while 1001 ms, no gap and a
// step backwards are replaced by 1/30 s.
INSTANTIATE_TEST_SUITE_P(Frames,
                         TimeStepCases,
                         ::testing::Values(TimeStepCase{"Regular", 50, 0.05},
                                           TimeStepCase{"OneSecond", 1000, 1.0},
                                           TimeStepCase{"SameTime", 0, 1.0 / 30},
                                           TimeStepCase{"Backwards", -20, 1.0 / 30},
                                           TimeStepCase{"GapAboveOneSecond", 1001, 1.0 / 30}),
                         testing::CaseLabel());

// A change to one detection and whether a track can still start with it.
struct UsabilityCase {
  std::string label;
  std::function<void(std::vector<Keypoint2D>&)> spoil;
  bool seeds;
};

void PrintTo(const UsabilityCase& c, std::ostream* os) { *os << c.label; }

class UsabilityCases : public ::testing::TestWithParam<UsabilityCase> {};

TEST_P(UsabilityCases, DecideWhetherADetectionTakesPart) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  BodyDetections detections = studio.Frame(0).BodyLists();
  // Only camera 1's detection is spoiled. With two cameras a track needs both, so an unusable
  // detection shows up as an empty result.
  GetParam().spoil(detections[1][0]);
  ActorTracker tracker(TrackingConfig{}, 1);
  const auto persons = tracker.Update(detections, testing::ToCameraData(studio.Cameras()), 0);
  EXPECT_EQ(persons.size(), GetParam().seeds ? 1u : 0u);
}

// A detection takes part with at least 26 keypoints and fewer than ten low scores.
INSTANTIATE_TEST_SUITE_P(
    Detections,
    UsabilityCases,
    ::testing::Values(UsabilityCase{"Whole", [](auto&) {}, true},
                      UsabilityCase{"NineLowScores",
                                    [](auto& d) {
                                      // Keypoints 17 to 25 are nine low scores, the most that is
                                      // still accepted.
                                      for (int k = 17; k < 26; ++k) d[k].score = 0.1f;
                                    },
                                    true},
                      UsabilityCase{"TenLowScores",
                                    [](auto& d) {
                                      // One more, 16 to 25, makes ten and rules the detection out.
                                      for (int k = 16; k < 26; ++k) d[k].score = 0.1f;
                                    },
                                    false},
                      UsabilityCase{"TwentyFiveKeypoints", [](auto& d) { d.resize(25); }, false},
                      UsabilityCase{"ExtraKeypointsCountTowardsLowScores",
                                    [](auto& d) {
                                      // Six low scores among the first 26, then four appended
                                      // keypoints with score 0: the sum of ten rules it out,
                                      // though the first 26 alone would pass.
                                      for (int k = 20; k < 26; ++k) d[k].score = 0.1f;
                                      d.resize(30, Keypoint2D{0, 0, 0.0f});
                                    },
                                    false}),
    testing::CaseLabel());

// The other two cameras keep their empty lists, so what is missing is a second view, not a camera.
TEST(ActorTracker, APersonSeenByOneCameraNeverStartsATrack) {
  const SyntheticStudio studio = Studio(3, {Walker(0.0)});
  BodyDetections detections = studio.Frame(0).BodyLists();
  detections[1].clear();
  detections[2].clear();
  ActorTracker tracker(TrackingConfig{}, 1);
  EXPECT_TRUE(tracker.Update(detections, testing::ToCameraData(studio.Cameras()), 0).empty());
}

// Two people 0.8 m apart in four cameras: both tracks must reach into the four views without
// swapping people.
TEST(ActorTracker, APairSeedsATrackThatExtendsIntoTheOtherCameras) {
  const SyntheticStudio studio = Studio(4, {Walker(-0.4), Walker(0.4)});
  const StudioFrame frame = studio.Frame(0);
  ActorTracker tracker(TrackingConfig{}, 1);
  const auto persons =
      tracker.Update(frame.BodyLists(), testing::ToCameraData(studio.Cameras()), 0);
  ASSERT_EQ(persons.size(), 2u);
  for (const ActorDetections& person : persons) {
    ASSERT_EQ(person.camera_detections.size(), 4u);
    // A person's index may differ from camera to camera, so the true person is compared and not
    // the index.
    const int truth = frame.cameras[0][person.camera_detections[0]].person;
    for (std::size_t c = 0; c < 4; ++c) {
      // Asserted before the index is used on the next line; -1 would mean that the camera was not
      // matched.
      ASSERT_GE(person.camera_detections[c], 0);
      EXPECT_EQ(frame.cameras[c][person.camera_detections[c]].person, truth);
    }
  }
  // Ids count up from 0 in the order of the result.
  EXPECT_EQ(persons[0].track_id, 0);
  EXPECT_EQ(persons[1].track_id, 1);
}

// Keypoints whose coordinates are not numbers (a detector fault, with a high score) give errors
// that are no numbers; the medians that seed and extend tracks leave them out instead of
// letting them decide.
TEST(ActorTracker, NaNKeypointsAreLeftOutOfTheSeedingMedians) {
  const SyntheticStudio studio = Studio(3, {Walker(0.0)});
  BodyDetections detections = studio.Frame(0).BodyLists();
  // Fourteen of 26 keypoints, more than half, lose a coordinate while keeping their high scores,
  // so the usability check lets the detection through. Camera 0 spoils the seeding pair and camera
  // 2 the extension, once in x and once in y.
  for (int k = 0; k < 14; ++k) {
    detections[0][0][static_cast<std::size_t>(k)].x = std::numeric_limits<float>::quiet_NaN();
    detections[2][0][static_cast<std::size_t>(k)].y = std::numeric_limits<float>::quiet_NaN();
  }
  ActorTracker tracker(TrackingConfig{}, 1);
  const auto persons = tracker.Update(detections, testing::ToCameraData(studio.Cameras()), 0);
  ASSERT_EQ(persons.size(), 1u) << "seeded from the twelve finite keypoints";
  EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{0, 0, 0}))
      << "extended into camera 2 by its finite keypoints";
}

TEST(TrackerCamera, ReprojectionErrorLeavesOutErrorsThatAreNoNumbers) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  const StudioFrame frame = studio.Frame(0);
  const TrackerCamera camera =
      MakeTrackerCamera(ReadCameraPose(testing::ToCameraData(studio.Cameras())[0]));
  const std::array<Keypoint3D, kBodyKeypointCount> body = frame.truth[0].BodySlots();
  std::vector<Keypoint2D> detection = frame.cameras[0][0].body;
  // One spoiled keypoint leaves 25 of the 26 that can give an error.
  detection[kNose].x = std::numeric_limits<float>::quiet_NaN();
  // The last argument is the least number of errors needed: 25 are there, so an answer comes back,
  // while asking for 26 below gives none.
  const std::optional<double> error = ReprojectionErrorMrad(camera, body, detection, 25);
  ASSERT_TRUE(error.has_value());
  EXPECT_LT(*error, 0.01) << "the noise-free keypoints reproject exactly";
  EXPECT_FALSE(ReprojectionErrorMrad(camera, body, detection, 26).has_value())
      << "the NaN keypoint does not count towards the least number of errors";
}

TEST(ActorTracker, OfEqualSeedsTheLowerDetectionWins) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  BodyDetections detections = studio.Frame(0).BodyLists();
  // An exact copy at index 1 gives the same seeding error as index 0, so only the tie rule
  // decides. The copy does not start a second track either.
  detections[0].push_back(detections[0][0]);
  ActorTracker tracker(TrackingConfig{}, 1);
  const auto persons = tracker.Update(detections, testing::ToCameraData(studio.Cameras()), 0);
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{0, 0}));
}

TEST(ActorTracker, OfEqualExtensionsTheLaterDetectionWins) {
  const SyntheticStudio studio = Studio(3, {Walker(0.0)});
  BodyDetections detections = studio.Frame(0).BodyLists();
  // Camera 2 a few pixels off, so the pair of cameras 0 and 1 seeds and camera 2 extends.
  for (Keypoint2D& k : detections[2][0]) k.x += 3.0f;
  // Copied after the shift, so both detections of camera 2 have the same error. Extending lets the
  // later of equals win, the reverse of the rule for seeds.
  detections[2].push_back(detections[2][0]);
  ActorTracker tracker(TrackingConfig{}, 1);
  const auto persons = tracker.Update(detections, testing::ToCameraData(studio.Cameras()), 0);
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{0, 0, 1}));
}

// A match in one camera alone is not enough to keep: the track must let go of the detection in the
// same update, so that it is free to seed.
TEST(ActorTracker, ATrackMatchedInOneCameraGivesItsDetectionBack) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  ActorTracker tracker(TrackingConfig{}, 1);
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  const StudioFrame first = studio.Frame(0);
  ASSERT_EQ(tracker.Update(first.BodyLists(), cameras, 0).size(), 1u);
  // The track's body knows only nine keypoints; camera 1 scores exactly those low, so only
  // camera 0 can match it.
  const std::vector<int> known = {5, 6, 7, 8, 11, 12, 13, 14, 19};
  ReconstructedBody body = TruthBody(first.truth[0]);
  for (int k = 0; k < 26; ++k) {
    // The remaining slots become invalid, which leaves nine for matching the next frame.
    body.slots[k].valid = std::find(known.begin(), known.end(), k) != known.end();
  }
  tracker.UpdateTrack(0, &body);
  tracker.Advance();

  BodyDetections detections = studio.Frame(1).BodyLists();
  // Nine low scores still leave the detection usable, as the table above shows, so it can take
  // part in seeding though it shares no good keypoint with the old track.
  for (int k : known) detections[1][0][k].score = 0.2f;
  const auto persons = tracker.Update(detections, cameras, 33);
  // The old track is still listed, with -1 for both cameras, because only Advance removes tracks.
  // The pair then seeds under the next id.
  ASSERT_EQ(persons.size(), 2u);
  EXPECT_EQ(persons[0].track_id, 0);
  EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(persons[1].track_id, 1) << "the released detection seeds again";
  EXPECT_EQ(persons[1].camera_detections, (std::vector<int32_t>{0, 0}));
}

// Matching stops at the shorter of the two lists, while the result has one entry per camera given:
// two detection lists with three cameras give {0, 0, -1}, and three lists with two cameras give
// {0, 0}.
TEST(ActorTracker, OnlyCamerasWithBothDetectionsAndGeometryAreMatched) {
  const SyntheticStudio studio = Studio(3, {Walker(0.0)});
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  BodyDetections detections = studio.Frame(0).BodyLists();
  {
    ActorTracker tracker(TrackingConfig{}, 1);
    BodyDetections two_lists(detections.begin(), detections.begin() + 2);
    const auto persons = tracker.Update(two_lists, cameras, 0);
    ASSERT_EQ(persons.size(), 1u);
    EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{0, 0, -1}));
  }
  {
    ActorTracker tracker(TrackingConfig{}, 1);
    std::vector<CameraData> two_cameras(cameras.begin(), cameras.begin() + 2);
    const auto persons = tracker.Update(detections, two_cameras, 0);
    ASSERT_EQ(persons.size(), 1u);
    EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{0, 0}));
  }
}

// Existing tracks stay in the result so that the caller can report a miss for them. That holds for
// empty lists per camera and also for no lists at all.
TEST(ActorTracker, WithoutDetectionsEveryTrackIsListedEmpty) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  TrackerDriver driver(studio);
  driver.Step(0);
  const auto persons = driver.tracker().Update(BodyDetections(2), driver.cameras(), 40);
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_EQ(persons[0].camera_detections, (std::vector<int32_t>{-1, -1}));
  EXPECT_TRUE(driver.tracker().Update(BodyDetections{}, driver.cameras(), 80).size() == 1u);
}

TEST(ActorTracker, IdsAreNeverReused) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  TrackerDriver driver(studio);
  // The person cannot be triangulated: each seeded track dies in the same frame.
  for (int frame = 0; frame < 3; ++frame) {
    // The null body makes the new track miss while still tentative, so Advance drops it. The next
    // frame seeds the same person again and must give ids 0, 1 and 2 in turn.
    const auto persons = driver.Step(frame, [](int) { return false; });
    ASSERT_EQ(persons.size(), 1u);
    EXPECT_EQ(persons[0].track_id, frame);
    EXPECT_FALSE(driver.tracker().HasTrack(frame));
  }
}

// Five hits in a row confirm a track: frames 0 to 3 leave it tentative and frame 4 confirms it. A
// second driver shows that one miss after three hits is enough to drop a track that was not yet
// confirmed.
TEST(ActorTrackerLifecycle, ConfirmsAfterConsecutiveHitsAndDropsATentativeMiss) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  TrackerDriver driver(studio);
  for (int frame = 0; frame < 5; ++frame) {
    driver.Step(frame);
    ASSERT_EQ(driver.tracker().Tracks().size(), 1u);
    EXPECT_EQ(driver.tracker().Tracks()[0].state,
              frame < 4 ? ActorTrack::kTentative : ActorTrack::kConfirmed)
        << "frame " << frame;
  }

  TrackerDriver missing(studio);
  for (int frame = 0; frame < 3; ++frame) missing.Step(frame);
  missing.Step(3, [](int) { return false; });
  EXPECT_TRUE(missing.tracker().Tracks().empty());
}

TEST(ActorTrackerLifecycle, ABodyWithoutPelvisIsNoHit) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  ActorTracker tracker(TrackingConfig{}, 1);
  const StudioFrame frame = studio.Frame(0);
  tracker.Update(frame.BodyLists(), testing::ToCameraData(studio.Cameras()), 0);
  ReconstructedBody body = TruthBody(frame.truth[0]);
  // Without the hip centre the pelvis can still come from the two hips, so one hip has to go as
  // well.
  body.slots[kHipCentre].valid = false;
  body.slots[kRightHip].valid = false;
  tracker.UpdateTrack(0, &body);
  EXPECT_FALSE(tracker.Tracks()[0].hit);
  // No hit on a tentative track, so it goes just as if no body had been handed back.
  tracker.Advance();
  EXPECT_FALSE(tracker.HasTrack(0));

  // Both hips stand in for the hip centre.
  ActorTracker second(TrackingConfig{}, 1);
  second.Update(frame.BodyLists(), testing::ToCameraData(studio.Cameras()), 0);
  // The hip centre stays invalid, so the position must be the midpoint of slots 11 and 12, the two
  // hips.
  body.slots[kRightHip].valid = true;
  second.UpdateTrack(0, &body);
  ASSERT_TRUE(second.Tracks()[0].hit);
  const cv::Vec3d expected = (cv::Vec3d(body.slots[11].x, body.slots[11].y, body.slots[11].z) +
                              cv::Vec3d(body.slots[12].x, body.slots[12].y, body.slots[12].z)) /
                             2.0;
  EXPECT_LT(cv::norm(second.Tracks()[0].position - expected), 1e-12);
}

TEST(ActorTrackerLifecycle, ALostTrackSurvivesLostFramesMissesAndSlowsDown) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)}, 60);
  TrackingConfig settings;
  TrackerDriver driver(studio, settings);
  // Twenty hits are far more than the five needed, so the track is confirmed and a miss makes it
  // lost instead of dropping it.
  for (int frame = 0; frame < 20; ++frame) driver.Step(frame);
  // Copied, since the loop below compares each slowed velocity with this starting one.
  const cv::Vec3d velocity = driver.tracker().Tracks()[0].velocity;
  EXPECT_GT(cv::norm(velocity), 0.1) << "the walker moves";
  for (int miss = 1; miss <= 31; ++miss) {
    // UpdateTrack is not called here: a track that gets no body before Advance counts as missed.
    driver.tracker().Update(BodyDetections(2), driver.cameras(), 700 + 33 * miss);
    driver.tracker().Advance();
    // Each miss multiplies the velocity by 0.8, so after 30 misses about 0.0012 of it is left. The
    // 31st miss goes beyond the default limit and drops the track.
    if (miss <= 30) {
      ASSERT_EQ(driver.tracker().Tracks().size(), 1u) << "miss " << miss;
      EXPECT_EQ(driver.tracker().Tracks()[0].state, ActorTrack::kLost);
      EXPECT_LT(cv::norm(driver.tracker().Tracks()[0].velocity - velocity * std::pow(0.8, miss)),
                1e-9);
    } else {
      EXPECT_TRUE(driver.tracker().Tracks().empty());
    }
  }
}

TEST(ActorTrackerLifecycle, ALostTrackReturnsToConfirmedOnAHit) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  TrackerDriver driver(studio);
  // Confirmed since frame 4, so the miss in frame 6 makes the track lost. A single hit then brings
  // it back under its old id, without another run of five.
  for (int frame = 0; frame < 6; ++frame) driver.Step(frame);
  driver.Step(6, [](int) { return false; });
  EXPECT_EQ(driver.tracker().Tracks()[0].state, ActorTrack::kLost);
  driver.Step(7);
  ASSERT_EQ(driver.tracker().Tracks().size(), 1u);
  EXPECT_EQ(driver.tracker().Tracks()[0].state, ActorTrack::kConfirmed);
  EXPECT_EQ(driver.tracker().Tracks()[0].id, 0);
}

// The second person enters three frames later but is confirmed as well by frame 9, with seven
// hits. The lane must still belong to the one tracked longer, and the other stays without a lane.
TEST(ActorTrackerLanes, WithoutProfileTheLongestTrackedPersonTakesTheLane) {
  testing::StudioPerson late = Walker(0.4);
  late.enter_frame = 3;
  const SyntheticStudio studio = Studio(3, {Walker(-0.4), late});
  TrackerDriver driver(studio);
  for (int frame = 0; frame < 10; ++frame) driver.Step(frame);
  const ActorTrack* first = driver.TrackOf(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(driver.tracker().LaneActorId(0), first->id);
  EXPECT_EQ(driver.tracker().LaneState(0), 1);
  EXPECT_EQ(driver.TrackOf(1)->lane, -1);
}

// The two people differ in size, 0.9 against 1.12, which is what tells their bone lengths apart.
TEST(ActorTrackerLanes, ProfilesBindTheMatchingPeople) {
  const SyntheticStudio studio = Studio(3, {Walker(-0.45, 0.9, 200), Walker(0.45, 1.12, 500)}, 40);
  TrackerDriver driver(studio, TrackingConfig{}, 2);
  // Lane 0 expects the larger person, lane 1 the smaller one.
  driver.tracker().SetLaneBones(0, ProfileOf(studio, 1));
  driver.tracker().SetLaneBones(1, ProfileOf(studio, 0));
  // Frames 0 to 8 give nine samples per bone, one too few to compare with a profile, so both lanes
  // must still be unbound.
  for (int frame = 0; frame < 9; ++frame) {
    driver.Step(frame);
    EXPECT_EQ(driver.tracker().LaneState(0), 0) << "fewer than 10 samples per bone";
  }
  driver.Step(9);
  driver.Step(10);
  EXPECT_EQ(driver.tracker().LaneActorId(0), driver.TrackOf(1)->id);
  EXPECT_EQ(driver.tracker().LaneActorId(1), driver.TrackOf(0)->id);

  const BodyDetections detections = driver.last_frame().BodyLists();
  const auto labels = driver.tracker().LabelDetections(detections);
  ASSERT_EQ(labels.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t d = 0; d < labels[c].size(); ++d) {
      // Labels are lane numbers, not track ids or person numbers: person 1 is labelled 0 and
      // person 0 is labelled 1.
      EXPECT_EQ(labels[c][d], driver.last_frame().cameras[c][d].person == 1 ? 0 : 1);
    }
  }
}

TEST(ActorTrackerLanes, AnUnmatchedProfileWaitsThenTakesTheLongestTracked) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)}, 80);
  TrackingConfig settings;
  settings.profile_wait_frames = 30;
  TrackerDriver driver(studio, settings);
  ActorProfile giant = ProfileOf(studio, 0);
  // Half as long again in every bone, so the only person present can never match the profile.
  for (auto& [name, length] : giant.bone_lengths_m) length *= 1.5f;
  driver.tracker().SetLaneBones(0, giant);
  int bound_at = -1;
  // Ends at the first frame with a bound lane, which is the number the test checks. It stays at -1
  // if the lane never binds.
  for (int frame = 0; frame < 60 && bound_at < 0; ++frame) {
    driver.Step(frame);
    if (driver.tracker().LaneState(0) != 0) bound_at = frame;
  }
  // Comparisons start once the track has 10 samples per bone (frame 9); 30 of them fail.
  EXPECT_EQ(bound_at, 9 + 30);
  // The count stops at the limit once the lane is bound.
  EXPECT_EQ(driver.tracker().Lanes()[0].profile_wait_count, 30);
}

TEST(ActorTrackerLanes, ALaneReacquiresNearbyAfterItsTrackIsDropped) {
  testing::StudioPerson walker = Walker(0.0);
  // Present in frames 0 to 9, which is enough for the track to be confirmed and bound to the lane.
  walker.leave_frame = 10;
  testing::StudioPerson returning = walker;  // comes back where it left, much later
  returning.enter_frame = 50;
  returning.leave_frame = -1;
  returning.start_m = returning.end_m = {0.6, 0.0};
  const SyntheticStudio studio = Studio(2, {walker, returning}, 60);
  TrackerDriver driver(studio);
  // Frames 10 to 49 are 40 misses, more than the 30 a lost track survives. The lane outlives its
  // track: it has no actor but is still bound.
  for (int frame = 0; frame < 50; ++frame) driver.Step(frame);
  EXPECT_EQ(driver.tracker().LaneActorId(0), -1) << "the track was dropped";
  EXPECT_EQ(driver.tracker().LaneState(0), 1) << "the lane stays bound";
  driver.Step(50);
  const ActorTrack* track = driver.TrackOf(1);
  ASSERT_NE(track, nullptr);
  // One hit would normally leave a new track tentative until the fifth; being taken by the lane
  // confirms it at once.
  EXPECT_EQ(track->state, ActorTrack::kConfirmed) << "a tentative track hit this frame qualifies";
  EXPECT_EQ(driver.tracker().LaneActorId(0), track->id);
}

TEST(ActorTrackerLanes, ALostTrackIsReplacedByANearbyOne) {
  // The lane's actor vanishes; the next frame someone appears 0.38 m away, too far for the lost
  // track's prediction (gate 30 mrad) but close enough for the lane (0.3 m + 6 m/s x 33 ms).
  testing::StudioPerson vanishing{.start_m = {0.0, 0.0}, .end_m = {0.0, 0.0}, .clip_frame = 300};
  vanishing.leave_frame = 10;
  testing::StudioPerson appearing{.start_m = {0.38, 0.0}, .end_m = {0.38, 0.0}, .clip_frame = 340};
  appearing.enter_frame = 10;
  const SyntheticStudio studio = Studio(2, {vanishing, appearing}, 12);
  TrackingConfig settings;
  // The narrow gate keeps the new person from being matched to the old track, which would hide the
  // replacement under the old id.
  settings.match_gate_mrad = 30.0;
  settings.max_speed_mps = 6.0;
  TrackerDriver driver(studio, settings);
  for (int frame = 0; frame < 10; ++frame) driver.Step(frame);
  const int32_t old_id = driver.tracker().LaneActorId(0);
  ASSERT_EQ(old_id, 0);
  // The speed limit allows 0.3 + 6 * 0.033, about 0.5 m, and the person stands 0.38 m away. The
  // lane therefore switches in the first frame in which its own track is missed, without waiting
  // for that track to run out.
  driver.Step(10);
  const ActorTrack* track = driver.TrackOf(1);
  ASSERT_NE(track, nullptr);
  EXPECT_NE(track->id, old_id);
  EXPECT_EQ(driver.tracker().LaneActorId(0), track->id);
  EXPECT_FALSE(driver.tracker().HasTrack(old_id)) << "the lost track is removed";
}

TEST(ActorTrackerLanes, ADifferentBodyIsNeverBoundToAnExperiencedLane) {
  testing::StudioPerson first = Walker(0.0);
  // Fifteen frames give the lane more than the ten samples per bone needed to know its actor's
  // size.
  first.leave_frame = 15;
  testing::StudioPerson other = Walker(0.0, 1.3);
  // By frame 50 the first person's track has missed 35 frames and is gone, so the lane is free and
  // looking. The newcomer stands still at x = 0.6 and is 1.3 times as large.
  other.enter_frame = 50;
  other.start_m = {0.6, 0.0};
  const SyntheticStudio studio = Studio(2, {first, other}, 80);
  TrackerDriver driver(studio);
  for (int frame = 0; frame < 80; ++frame) driver.Step(frame);
  ASSERT_NE(driver.TrackOf(1), nullptr);
  // The newcomer is tracked and confirmed like anyone else; only the lane refuses the body, even
  // after 30 frames.
  EXPECT_EQ(driver.TrackOf(1)->state, ActorTrack::kConfirmed);
  EXPECT_EQ(driver.tracker().LaneActorId(0), -1);
}

// The lane is bound without a profile first. A profile of twice the size then arrives, which would
// not match its actor if it were compared.
TEST(ActorTrackerLanes, ANewProfileLeavesABoundLaneAsItIs) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)}, 20);
  TrackerDriver driver(studio);
  for (int frame = 0; frame < 6; ++frame) driver.Step(frame);
  const int32_t bound = driver.tracker().LaneActorId(0);
  ASSERT_GE(bound, 0);
  ActorProfile other = ProfileOf(studio, 0);
  for (auto& [name, length] : other.bone_lengths_m) length *= 2.0f;
  driver.tracker().SetLaneBones(0, other);
  for (int frame = 6; frame < 20; ++frame) driver.Step(frame);
  EXPECT_EQ(driver.tracker().LaneActorId(0), bound);
  // No failed comparison is counted, as the waiting applies only to a lane that is not yet bound.
  EXPECT_EQ(driver.tracker().Lanes()[0].profile_wait_count, 0);
}

TEST(ActorTracker, RefusesCameraMatricesOfAnotherShape) {
  const SyntheticStudio studio = Studio(2, {Walker(0.0)});
  std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  // A rotation must be 3 x 3. The wrong shape has to raise an error instead of giving wrong rays.
  cameras[0].extrinsics.R = cv::Mat::eye(3, 2, CV_64F);
  ActorTracker tracker(TrackingConfig{}, 1);
  EXPECT_THROW(tracker.Update(studio.Frame(0).BodyLists(), cameras, 0), cv::Exception);
}

// With two lanes only 0 and 1 exist. Setting bones for lane 5 and updating the unknown track 7
// must change nothing, and queries answer with -1 for no actor and 0 for unbound.
TEST(ActorTrackerLanes, QueriesOutOfRangeAnswerNothing) {
  ActorTracker tracker(TrackingConfig{}, 2);
  ActorProfile profile;
  profile.bone_lengths_m["left_thigh"] = 0.4f;
  tracker.SetLaneBones(5, profile);
  EXPECT_FALSE(tracker.Lanes()[0].profile_set);
  EXPECT_EQ(tracker.LaneActorId(2), -1);
  EXPECT_EQ(tracker.LaneState(9), 0);
  EXPECT_FALSE(tracker.HasTrack(0));
  tracker.UpdateTrack(7, nullptr);
  // Three cameras with two detections each, none of them tracked: the labels keep that shape and
  // hold -1 throughout.
  const auto labels =
      tracker.LabelDetections(BodyDetections(3, std::vector<std::vector<Keypoint2D>>(2)));
  EXPECT_EQ(labels, (std::vector<std::vector<int32_t>>(3, std::vector<int32_t>{-1, -1})));
}

}  // namespace
}  // namespace quorvel
