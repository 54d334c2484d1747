/*
 * Feeds synthetic detections of two walking people through a reconstruct node, frame by frame, and
 * checks the lanes, labels and triangulator keys it leaves behind. Each row lists its frames as
 * steps that give both the input and the expected outcome. One node serves all steps of a row, so
 * what it remembers from earlier steps matters and their order can't be changed freely. Recorded
 * labels that cover all the lanes are followed and left as they are; otherwise the node tracks
 * people itself and writes its own labels.
 */
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace quorvel {
namespace {

using Labels = std::vector<std::vector<int32_t>>;

// Two people walking apart in front of three cameras; person 0 comes first in each camera's
// detections.
const testing::SyntheticStudio& Studio() {
  // Built on first use and then shared by all rows, which only read it.
  static const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(3)
          .Frames(40)
          .AddPerson({.start_m = {-0.6, -0.4}, .end_m = {0.4, -0.4}, .clip_frame = 100})
          .AddPerson({.start_m = {0.6, 0.4}, .end_m = {-0.4, 0.4}, .clip_frame = 900})
          .Build();
  return studio;
}

// One frame of a row: what goes in, and what the lanes and the node hold afterwards.
struct FrameStep {
  // Must not exceed the studio's three cameras, because it is used as an iterator offset into
  // them.
  std::size_t cameras = 2;                       // the studio's first cameras
  // Detections are cut to this count per camera. With 0 the cameras remain but their lists are
  // empty, which is how a row makes a person disappear.
  std::size_t people = 1;                        // the studio's first people detected
  std::optional<Labels> labels{};                // recorded labels; none for a live frame
  // Compared with the lane count: 1 with two lanes leads to tracking even though labels are
  // present, while 2 with two lanes makes the node follow them.
  uint64_t actor_count = 0;                      // lanes the labels cover
  // An expectation left unset is not checked on that frame, so a row can skip frames whose exact
  // outcome it doesn't pin down.
  std::optional<std::vector<int32_t>> status{};  // per lane
  std::optional<std::vector<bool>> body{};       // per lane: holds a 3D body
  // Tracks get keys counting up from 0, and a later track gets a new one. Followed labels use
  // negative keys instead, -1 for lane 0 and -2 for lane 1, so the two kinds can't collide.
  std::optional<std::vector<int32_t>> keys{};    // the live triangulators' keys
  bool tracker_labels = false;  // the labels are the tracker's: one list per camera, lanes or -1
};

struct ReconstructCase {
  const char* label;
  std::size_t lanes;
  TrackingConfig tracking;
  std::vector<FrameStep> frames;
};

void PrintTo(const ReconstructCase& c, std::ostream* os) { *os << c.label; }

// Low thresholds let a row confirm a track and lose it again within a few frames.
TrackingConfig QuickTracking() {
  TrackingConfig tracking;
  tracking.confirm_frames = 2;
  tracking.lost_frames = 2;
  return tracking;
}

// The steps are equal, but each one still gets the next studio frame, so the people keep moving.
std::vector<FrameStep> Repeat(int count, const FrameStep& step) {
  return std::vector<FrameStep>(static_cast<std::size_t>(count), step);
}

// A step's position in the joined list is also its studio frame index: parts of 1, 3, 5, 1 and 1
// steps use frames 0 to 10.
std::vector<FrameStep> Join(std::vector<std::vector<FrameStep>> parts) {
  std::vector<FrameStep> all;
  for (std::vector<FrameStep>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ReconstructNodeTest : public ::testing::TestWithParam<ReconstructCase> {};

TEST_P(ReconstructNodeTest, GroupsTriangulatesAndFillsTheLanes) {
  const ReconstructCase& c = GetParam();
  // Created once, outside the loop, because tracks, seen flags and triangulators have to survive
  // from step to step.
  ReconstructNode node(ReconstructionConfig{}, c.tracking, c.lanes);
  const std::vector<CameraData> all_cameras = testing::ToCameraData(Studio().Cameras());
  for (std::size_t f = 0; f < c.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const FrameStep& step = c.frames[f];
    const testing::StudioFrame studio_frame = Studio().Frame(static_cast<int>(f));
    FrameSet set;
    set.ts_ms = 1000 + studio_frame.time_ms;
    set.cameras.assign(all_cameras.begin(), all_cameras.begin() + step.cameras);
    FrameContext frame;
    frame.ts_ms = set.ts_ms;
    if (step.labels) frame.keypoints2d.actors = *step.labels;
    // Set apart from the labels, so the claimed coverage can differ from the lanes the labels
    // actually mention.
    frame.keypoints2d.actor_count = step.actor_count;
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    const auto bodies = studio_frame.BodyLists();
    const auto hands = studio_frame.HandLists();
    // Only the detections are cut, not the labels, so a label list may be longer than its camera's
    // bodies. With {-1, -1, 0} and one body, the 0 points past the end and is skipped. Lane 0 is
    // then seen by the other camera alone, which gives status 1 but no 3D body.
    for (std::size_t cam = 0; cam < step.cameras; ++cam) {
      context.body.emplace_back(bodies[cam].begin(), bodies[cam].begin() + step.people);
      context.hands.emplace_back(hands[cam].begin(), hands[cam].begin() + step.people);
    }

    node.Process(context);

    // Even a frame with a single camera, which can't be triangulated, must not stop the pipeline.
    EXPECT_FALSE(context.stop);
    // Lanes are present on every frame, including those without people or bodies.
    ASSERT_EQ(frame.lanes.size(), c.lanes);
    std::vector<int32_t> status;
    std::vector<bool> body;
    for (const ActorLane& lane : frame.lanes) {
      EXPECT_EQ(lane.ts_ms, frame.ts_ms);
      status.push_back(lane.status);
      body.push_back(!lane.body.empty());
      EXPECT_LE(lane.body.size(), 1u);
      // Since a lane holds at most one body, it also holds at most one hands entry, and none
      // without a body.
      EXPECT_LE(lane.hands.size(), lane.body.size()) << "hands come with a body";
    }
    if (step.status) {
      EXPECT_EQ(status, *step.status);
    }
    if (step.body) {
      EXPECT_EQ(body, *step.body);
    }
    if (step.keys) {
      EXPECT_EQ(node.TriangulatorKeys(), *step.keys);
    }
    if (step.tracker_labels) {
      // Fatal on mismatch, as the loop below relies on one label list for each camera.
      ASSERT_EQ(frame.keypoints2d.actors.size(), step.cameras);
      for (const std::vector<int32_t>& camera : frame.keypoints2d.actors) {
        EXPECT_EQ(camera.size(), step.people);
        for (int32_t label : camera) {
          // Only the range is checked, so a row doesn't depend on which person the tracker puts in
          // which lane. With two lanes, -1, 0 and 1 are accepted.
          EXPECT_GE(label, -1);
          EXPECT_LT(label, static_cast<int32_t>(c.lanes));
        }
      }
    } else {
      // Recorded labels must come out exactly as they went in, including entries that point past
      // the bodies.
      EXPECT_EQ(frame.keypoints2d.actors, step.labels.value_or(Labels{})) << "labels untouched";
    }
  }
}

// The outer index is the camera and the inner one the detection: person 0 goes to lane 0 and
// person 1 is left out.
const Labels kLane0 = {{0, -1}, {0, -1}};
const Labels kBothLanes = {{0, 1}, {0, 1}};

// The row on followed labels shows how long status lasts. Lane 1 starts at status 0, turns to 1 on
// the third frame when kBothLanes first covers it, and keeps 1 on the fourth, although its body is
// gone. Its key -2 stays as well. In the last row the lane keeps status 1 after its track is lost,
// but the key list becomes empty, and the person's return brings key 1 rather than 0.
INSTANTIATE_TEST_SUITE_P(
    Frames,
    ReconstructNodeTest,
    ::testing::Values(
        ReconstructCase{"OneCameraFreezesEverything",
                        2,
                        TrackingConfig{},
                        Repeat(3,
                               {.cameras = 1,
                                .labels = Labels{{0}},
                                .actor_count = 2,
                                .status = std::vector<int32_t>{0, 0},
                                .body = std::vector<bool>{false, false},
                                .keys = std::vector<int32_t>{}})},
        ReconstructCase{
            "LabelsCoveringFewerActorsThanLanesAreTracked",
            2,
            QuickTracking(),
            Join({Repeat(1,
                         {.people = 2,
                          .labels = kLane0,
                          .actor_count = 1,
                          .keys = std::vector<int32_t>{0, 1},
                          .tracker_labels = true}),
                  Repeat(5,
                         {.people = 2, .labels = kLane0, .actor_count = 1, .tracker_labels = true}),
                  Repeat(1,
                         {.people = 2,
                          .labels = kLane0,
                          .actor_count = 1,
                          .status = std::vector<int32_t>{1, 1},
                          .body = std::vector<bool>{true, true},
                          .keys = std::vector<int32_t>{0, 1},
                          .tracker_labels = true})})},
        ReconstructCase{"FollowingLabelsSetsSeenFlagsForGood",
                        2,
                        TrackingConfig{},
                        {{.people = 2,
                          .labels = kLane0,
                          .actor_count = 2,
                          .status = std::vector<int32_t>{1, 0},
                          .body = std::vector<bool>{true, false},
                          .keys = std::vector<int32_t>{-1}},
                         {.people = 2,
                          .labels = kLane0,
                          .actor_count = 2,
                          .status = std::vector<int32_t>{1, 0},
                          .body = std::vector<bool>{true, false}},
                         {.people = 2,
                          .labels = kBothLanes,
                          .actor_count = 2,
                          .status = std::vector<int32_t>{1, 1},
                          .body = std::vector<bool>{true, true},
                          .keys = std::vector<int32_t>{-2, -1}},
                         {.people = 2,
                          .labels = kLane0,
                          .actor_count = 2,
                          .status = std::vector<int32_t>{1, 1},
                          .body = std::vector<bool>{true, false},
                          .keys = std::vector<int32_t>{-2, -1}}}},
        ReconstructCase{"RecordedLabelsBeyondTheBodiesAreSkipped",
                        1,
                        TrackingConfig{},
                        Repeat(2,
                               {.labels = Labels{{-1, -1, 0}, {0}},
                                .actor_count = 1,
                                .status = std::vector<int32_t>{1},
                                .body = std::vector<bool>{false},
                                .keys = std::vector<int32_t>{-1}})},
        ReconstructCase{
            "LostTrackTakesItsTriangulatorAndALaterTrackGetsAFreshOne",
            1,
            QuickTracking(),
            Join({Repeat(1, {.keys = std::vector<int32_t>{0}, .tracker_labels = true}),
                  Repeat(3,
                         {.status = std::vector<int32_t>{1},
                          .body = std::vector<bool>{true},
                          .tracker_labels = true}),
                  Repeat(5,
                         {.people = 0, .body = std::vector<bool>{false}, .tracker_labels = true}),
                  Repeat(1,
                         {.people = 0,
                          .status = std::vector<int32_t>{1},
                          .keys = std::vector<int32_t>{},
                          .tracker_labels = true}),
                  Repeat(1, {.keys = std::vector<int32_t>{1}, .tracker_labels = true})})}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
