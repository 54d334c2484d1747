/*
 * Checks the node that feeds cached 2D keypoints into a replay, alone and in sequence with the
 * copy and the reconstruction. A frame set is moved into a Step, which points a context at its own
 * records, and the nodes then read and write through that context. Without cached keypoints the
 * load raises the context's stop flag, and the stage timings show how far the sequence went.
 */
#include "pipeline/nodes/CopyInputImagesNode.h"
#include "pipeline/nodes/LoadKeypoints2DNode.h"
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/StudioCamera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// A cached frame of two cameras: two persons with hands in camera 0, one in camera 1.
Keypoints2DFrame CachedFrame() {
  Keypoints2DFrame cached;
  cached.boxes = {{{1, 1, 2, 2}, {3, 3, 4, 4}}, {{5, 5, 6, 6}}};
  const std::vector<Keypoint2D> body(kBodyKeypointCount, {1.0f, 2.0f, 0.9f});
  cached.body = {{body, body}, {body}};
  const HandKeypoints2D hands{std::vector<Keypoint2D>(kHandKeypointCount),
                              std::vector<Keypoint2D>(kHandKeypointCount)};
  cached.hands = {{hands, hands}, {hands}};
  // Camera 0 lists actor 1 before actor 0, so labels made anew from the order of the boxes would
  // not match.
  cached.actors = {{1, 0}, {0}};
  cached.actor_count = 2;
  return cached;
}

// The replay's input stages as the pipeline wires them: timed copy, load and reconstruct.
struct ReplayStages {
  // The flag goes straight to the load node: true keeps the cached hands, false empties them.
  explicit ReplayStages(bool hands) : load(hands) {}
  CopyInputImagesNode copy;
  LoadKeypoints2DNode load;
  ReconstructNode reconstruct{ReconstructionConfig{}, TrackingConfig{}, 2};
  // The timed nodes and the sequence are given the addresses of members of this same object, so it
  // has to stay where it was built; a copy would still point at the first one's nodes.
  TimedNode timed_copy{"copy", &copy};
  TimedNode timed_load{"load", &load};
  TimedNode timed_reconstruct{"reconstruct", &reconstruct};
  SequenceNode main{{&timed_copy, &timed_load, &timed_reconstruct}};
};

struct Step {
  FrameSet frame_set;
  FrameContext frame;
  PipelineContext context;
  // The context points into this Step, so a Step must not be copied or moved once built.
  explicit Step(FrameSet set) : frame_set(std::move(set)) {
    frame.ts_ms = frame_set.ts_ms;
    context.frame_set = &frame_set;
    context.frame = &frame;
  }
};

std::vector<std::string> Stages(const FrameContext& frame) {
  std::vector<std::string> stages;
  for (const StageTiming& timing : frame.timings) stages.emplace_back(timing.stage);
  return stages;
}

TEST(LoadKeypoints2DNodeTest, TakesTheCachedFrameWithItsLabelsAndRebuildsTheScratch) {
  FrameSet set;
  set.keypoints2d = CachedFrame();
  Step step(std::move(set));
  LoadKeypoints2DNode(true).Process(step.context);

  EXPECT_FALSE(step.context.stop);
  EXPECT_EQ(step.context.box_counts, (std::vector<int32_t>{2, 1}));
  ASSERT_EQ(step.context.boxes.size(), 3u);
  // The flat list runs camera by camera: camera 0 gives boxes 0 and 1, so index 2 is camera 1's
  // one box, {5, 5, 6, 6}.
  EXPECT_EQ(step.context.boxes[2].x1, 5.0f);
  EXPECT_EQ(step.context.body.size(), 2u);
  EXPECT_EQ(step.context.hands.size(), 2u);
  EXPECT_EQ(step.frame.keypoints2d.body.size(), 2u);
  EXPECT_EQ(step.frame.keypoints2d.hands.size(), 2u);
  EXPECT_EQ(step.frame.keypoints2d.actors, CachedFrame().actors);
  EXPECT_EQ(step.frame.keypoints2d.actor_count, 2u);
}

TEST(LoadKeypoints2DNodeTest, HandsOffEmptiesTheHandsOfContextAndFrame) {
  FrameSet set;
  set.keypoints2d = CachedFrame();
  Step step(std::move(set));
  LoadKeypoints2DNode(false).Process(step.context);

  EXPECT_TRUE(step.context.hands.empty());
  EXPECT_TRUE(step.frame.keypoints2d.hands.empty());
  EXPECT_EQ(step.frame.keypoints2d.body.size(), 2u) << "only the hands go";
}

// A replayed set without cached keypoints: no detections and no reconstruction, so only the
// copy and the load are timed; the lanes are left for the lanes node to fill.
TEST(LoadKeypoints2DNodeTest, ReplaySetWithoutKeypointsStopsAfterCopyAndLoad) {
  ReplayStages stages(true);
  FrameSet set;
  set.ts_ms = 66;
  set.cameras = testing::ToCameraData(testing::StudioCameras(2));
  Step step(std::move(set));
  stages.main.Process(step.context);

  EXPECT_TRUE(step.context.stop);
  // The load is still timed although it stops the run; the missing third name shows that the
  // reconstruction was not entered.
  EXPECT_EQ(Stages(step.frame), (std::vector<std::string>{"copy", "load"}));
  EXPECT_TRUE(step.frame.images.empty());
  EXPECT_TRUE(step.frame.keypoints2d.body.empty());
  EXPECT_TRUE(step.frame.lanes.empty());
}

TEST(LoadKeypoints2DNodeTest, ReplaySetWithKeypointsRunsAllThreeStages) {
  ReplayStages stages(true);
  FrameSet set;
  set.ts_ms = 66;
  set.cameras = testing::ToCameraData(testing::StudioCameras(2));
  set.keypoints2d = CachedFrame();
  Step step(std::move(set));
  stages.main.Process(step.context);

  EXPECT_FALSE(step.context.stop);
  EXPECT_EQ(Stages(step.frame), (std::vector<std::string>{"copy", "load", "reconstruct"}));
  // One lane per actor asked for in ReplayStages, which is 2.
  EXPECT_EQ(step.frame.lanes.size(), 2u);
}

}  // namespace
}  // namespace quorvel
