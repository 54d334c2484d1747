#include "compose/editing/CompositionController.h"
#include "support/ThreadCount.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ThreadCount;
using testing::WaitFor;
using testing::WaitForThreadCount;

TEST(CompositionControllerTest, PublishesNothingOpenAndAnEmptySceneWithoutStartingItsThread) {
  const std::size_t before = ThreadCount();
  CompositionController controller(nullptr);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(controller.IsStopped());

  const auto state = controller.State();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->document, nullptr);
  EXPECT_EQ(state->time, 0.0);

  const auto frame = controller.Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->frame, nullptr);
  ASSERT_NE(frame->actors, nullptr);
  EXPECT_TRUE(frame->actors->empty());
  ASSERT_NE(frame->cameras, nullptr);
  EXPECT_TRUE(frame->cameras->empty());
  EXPECT_EQ(controller.LastError(), nullptr);
}

TEST(CompositionControllerTest, EachStartRunsOneThreadThatAStopOrTheDestructorJoins) {
  const std::size_t before = ThreadCount();
  {
    CompositionController controller(nullptr);
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(cycle);
      controller.Start();
      EXPECT_EQ(ThreadCount(), before + 1);
      EXPECT_FALSE(controller.IsStopped());
      // A second start while it runs does not start another.
      controller.Start();
      EXPECT_EQ(ThreadCount(), before + 1);

      controller.RequestStop();
      EXPECT_TRUE(WaitFor([&] { return controller.IsStopped(); }));
      controller.Stop();
      EXPECT_TRUE(controller.IsStopped());
      EXPECT_EQ(WaitForThreadCount(before), before);
    }
    // Left running: the destructor joins it.
    controller.Start();
    EXPECT_EQ(ThreadCount(), before + 1);
  }
  EXPECT_EQ(WaitForThreadCount(before), before);
}

}  // namespace
}  // namespace quorvel
