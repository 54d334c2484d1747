// Whole-frame tracking on the synthetic studio: people walking past each other in two to four
// cameras, run through the tracker and the per-person triangulation as the live pipeline does.
#include "support/CaseLabel.h"
#include "support/LiveReconstructionLoop.h"
#include "support/SyntheticStudio.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quorvel {
namespace {

using testing::StudioPerson;

// The cases below fill this by position, so a new field belongs at the end. In {..., kNoise, 90,
// 3} the 90 is frames and the 3 is confirm_slack; fields left out keep their defaults.
struct Scenario {
  std::string label{};
  int cameras = 2;
  std::vector<StudioPerson> people{};
  testing::StudioNoise noise{};
  int frames = 90;
  int confirm_slack = 0;  // frames beyond confirm_frames a noisy start may take
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.label; }

// Walkers that pass each other in the middle of the room: two on opposite lines 0.5 m apart,
// a third across both.
StudioPerson Eastward(int enter = 0, int leave = -1) {
  // A leave of -1 means that the person stays until the last frame; the checks at the end of the
  // scenario test treat a negative value that way.
  return {.start_m = {-0.7, -0.25},
          .end_m = {0.7, -0.25},
          .scale = 0.95,
          .clip_frame = 100,
          .enter_frame = enter,
          .leave_frame = leave};
}
StudioPerson Westward(int enter = 0, int leave = -1) {
  return {.start_m = {0.7, 0.25},
          .end_m = {-0.7, 0.25},
          .scale = 1.05,
          .clip_frame = 700,
          .enter_frame = enter,
          .leave_frame = leave};
}
StudioPerson Northward(int enter = 0, int leave = -1) {
  return {.start_m = {0.1, -0.7},
          .end_m = {-0.1, 0.7},
          .clip_frame = 1300,
          .enter_frame = enter,
          .leave_frame = leave};
}

const testing::StudioNoise kLightNoise{.pixel_sigma_px = 1.0};
// Shuffling breaks the link between a detection's place in its list and the person's index, so the
// tests must read the person field of the detection itself.
const testing::StudioNoise kNoise{.pixel_sigma_px = 2.0,
                                  .dropout_probability = 0.01,
                                  .missed_detection_probability = 0.02,
                                  .swap_probability = 0.01,
                                  .shuffle_detections = true};

class TrackingScenarios : public ::testing::TestWithParam<Scenario> {};

// Each frame goes through the loop first, and the tracks are then matched to people through the
// detections they hold. The loop only collects what happened to each person; confirmation time,
// lanes and tracks are judged once all frames have run.
TEST_P(TrackingScenarios, ConfirmKeepAndDropEveryPerson) {
  const Scenario& scenario = GetParam();
  testing::StudioBuilder builder;
  builder.Cameras(scenario.cameras).Frames(scenario.frames).Noise(scenario.noise).Seed(17);
  for (const StudioPerson& person : scenario.people) builder.AddPerson(person);
  const testing::SyntheticStudio studio = builder.Build();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  const TrackingConfig tracking;
  testing::LiveReconstructionLoop loop(tracking, ReconstructionConfig{}, scenario.people.size());

  const int people = static_cast<int>(scenario.people.size());
  // -1 stands for a person who was never confirmed, which the checks after the loop reject.
  std::vector<int> confirmed_at(people, -1);
  // Sets record every lane and track a person ever had. If a person changes track and later
  // changes back, the set still holds two entries and the test fails.
  std::vector<std::set<int32_t>> lanes_of(people);   // lanes that ever held the person
  std::vector<std::set<int32_t>> tracks_of(people);  // tracks that held it once confirmed
  std::vector<int32_t> last_track(people, -1);
  for (int f = 0; f < scenario.frames; ++f) {
    const testing::StudioFrame frame = studio.Frame(f);
    loop.Step(frame.BodyLists(), frame.HandLists(), cameras, frame.time_ms);
    for (const ActorTrack& track : loop.Tracker().Tracks()) {
      // The person whose detections the track holds this frame.
      std::map<int, int> votes;
      // camera_detections has one entry per camera: an index into that camera's detections in this
      // frame, or a negative value if the track has none there.
      for (std::size_t c = 0; c < track.camera_detections.size(); ++c) {
        const int32_t d = track.camera_detections[c];
        if (d >= 0) ++votes[frame.cameras[c][static_cast<std::size_t>(d)].person];
      }
      // A track without a hit in this frame says nothing about whom it follows, so it neither
      // confirms a person nor adds a lane.
      if (votes.empty() || !track.hit) continue;
      // This comes before the test for kConfirmed, so a tentative track that joins two people's
      // detections fails as well.
      ASSERT_EQ(votes.size(), 1u) << "track " << track.id << " mixes people in frame " << f;
      const int person = votes.begin()->first;
      if (track.state != ActorTrack::kConfirmed) continue;
      if (confirmed_at[person] < 0) confirmed_at[person] = f;
      tracks_of[person].insert(track.id);
      last_track[person] = track.id;
      if (track.lane >= 0) lanes_of[person].insert(track.lane);
    }
  }

  std::set<int32_t> all_lanes;
  for (int p = 0; p < people; ++p) {
    const StudioPerson& person = scenario.people[p];
    SCOPED_TRACE("person " + std::to_string(p));
    ASSERT_GE(confirmed_at[p], 0);
    // The entrance frame counts as the first of confirm_frames, hence the -1. If confirm_frames
    // were 3, a person entering in frame 20 would have to be confirmed by frame 22, plus any
    // slack.
    EXPECT_LE(confirmed_at[p],
              person.enter_frame + tracking.confirm_frames - 1 + scenario.confirm_slack);
    EXPECT_EQ(lanes_of[p].size(), 1u) << "the person keeps one lane";
    if (!lanes_of[p].empty()) all_lanes.insert(*lanes_of[p].begin());
    EXPECT_EQ(tracks_of[p].size(), 1u) << "the person keeps one track";
    if (person.leave_frame >= 0 && person.leave_frame < scenario.frames) {
      EXPECT_FALSE(loop.Tracker().HasTrack(last_track[p])) << "dropped after leaving";
    } else {
      EXPECT_TRUE(loop.Tracker().HasTrack(last_track[p]));
    }
  }
  // Each person has exactly one lane by now, so the union is as large as the number of people only
  // if no two of them shared a lane.
  EXPECT_EQ(all_lanes.size(), static_cast<std::size_t>(people)) << "one lane per person";
}

// The noisy cases allow 3 extra frames to confirm, as a missed detection can interrupt a start.
// The late entrance adds a person while another is already being tracked.
INSTANTIATE_TEST_SUITE_P(
    Studio,
    TrackingScenarios,
    ::testing::Values(
        Scenario{"OneWalkerTwoCameras", 2, {Eastward()}},
        Scenario{"TwoPassingTwoCameras", 2, {Eastward(), Westward()}, kLightNoise},
        Scenario{"TwoPassingFourCamerasNoisy", 4, {Eastward(), Westward()}, kNoise, 90, 3},
        Scenario{"ThreePassingThreeCameras", 3, {Eastward(), Westward(), Northward()}, kLightNoise},
        Scenario{"ThreePassingFourCamerasNoisy",
                 4,
                 {Eastward(), Westward(), Northward()},
                 kNoise,
                 90,
                 3},
        Scenario{"LateEntranceTwoCameras", 2, {Eastward(), Northward(20)}, kLightNoise}),
    testing::CaseLabel());

// A person who leaves is lost at once and dropped after lost_frames frames without a hit.
TEST(TrackingScenario, APersonLeavingIsLostThenDropped) {
  // Leaving at 20 makes frame 19 the last one in which person 0 is detected. Person 1 stays
  // throughout, so the tracker never becomes empty.
  const testing::SyntheticStudio studio = testing::StudioBuilder()
                                              .Cameras(3)
                                              .Frames(80)
                                              .AddPerson(Eastward(0, 20))
                                              .AddPerson(Westward())
                                              .Noise(kLightNoise)
                                              .Build();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  const TrackingConfig tracking;
  testing::LiveReconstructionLoop loop(tracking, ReconstructionConfig{}, 2);
  int32_t leaver = -1;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const testing::StudioFrame frame = studio.Frame(f);
    loop.Step(frame.BodyLists(), frame.HandLists(), cameras, frame.time_ms);
    // The leaver's track id is taken at the last moment its detections can still identify it. From
    // frame 20 on, the track can only be followed by this id.
    if (f == 19) {
      for (const ActorTrack& track : loop.Tracker().Tracks()) {
        const int32_t d = track.camera_detections.empty() ? -1 : track.camera_detections[0];
        if (d >= 0 && frame.cameras[0][static_cast<std::size_t>(d)].person == 0) {
          leaver = track.id;
        }
      }
      ASSERT_GE(leaver, 0);
    }
    if (leaver < 0) continue;
    const auto& tracks = loop.Tracker().Tracks();
    const auto found = std::find_if(
        tracks.begin(), tracks.end(), [&](const ActorTrack& t) { return t.id == leaver; });
    if (f == 19) {
      ASSERT_NE(found, tracks.end());
      EXPECT_EQ(found->state, ActorTrack::kConfirmed);
    } else if (f < 20 + tracking.lost_frames) {
      // Frame 20 is the first miss, and the track must survive lost_frames of them. With a value
      // of 30 it would be lost in frames 20 to 49 and gone from frame 50.
      ASSERT_NE(found, tracks.end()) << "frame " << f;
      EXPECT_EQ(found->state, ActorTrack::kLost);
    } else {
      EXPECT_EQ(found, tracks.end()) << "frame " << f;
    }
  }
  // One triangulator is left for the person who stayed. A higher count would mean that the state
  // of dropped tracks piles up.
  EXPECT_EQ(loop.TriangulatorCount(), 1u) << "the leaver's triangulator went with its track";
}

}  // namespace
}  // namespace quorvel
