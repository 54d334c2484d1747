/*
 * Checks how MakeFrameSnapshot fills a snapshot from shared pointers: absent actor and camera
 * lists become empty lists, the other absent parts stay null, and given objects are shared without
 * a copy.
 */
#include "pipeline/records/FrameSnapshot.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Readers of a snapshot draw its actor and camera lists without checking for null.
TEST(FrameSnapshotTest, MakeFrameSnapshotNeverHoldsNullLists) {
  const std::shared_ptr<const FrameSnapshot> empty =
      MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  // These two must stop the test on failure, since the lines below dereference the pointers.
  ASSERT_NE(empty->actors, nullptr);
  ASSERT_NE(empty->cameras, nullptr);
  EXPECT_TRUE(empty->actors->empty());
  EXPECT_TRUE(empty->cameras->empty());
  EXPECT_EQ(empty->frame, nullptr);
  EXPECT_EQ(empty->lights, nullptr);
  EXPECT_EQ(empty->backdrop, nullptr);
}

TEST(FrameSnapshotTest, MakeFrameSnapshotKeepsTheGivenObjects) {
  auto frame = std::make_shared<const FrameContext>();
  auto actors = std::make_shared<const std::vector<ActorRenderView>>(2);
  auto cameras = std::make_shared<const std::vector<CameraData>>(3);
  auto lights = std::make_shared<const std::vector<LightRenderView>>(1);
  auto backdrop = std::make_shared<const BackdropRenderView>();
  const std::shared_ptr<const FrameSnapshot> snapshot =
      MakeFrameSnapshot(frame, actors, cameras, lights, backdrop);
  // Comparing shared pointers compares addresses, so an equal copy would fail.
  EXPECT_EQ(snapshot->frame, frame);
  EXPECT_EQ(snapshot->actors, actors);
  EXPECT_EQ(snapshot->cameras, cameras);
  EXPECT_EQ(snapshot->lights, lights);
  EXPECT_EQ(snapshot->backdrop, backdrop);
}

}  // namespace
}  // namespace quorvel
