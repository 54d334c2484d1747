#include "compose/editing/CompositionController.h"
#include "support/ThreadCount.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel {
namespace {

using testing::NewThreadCount;
using testing::StayingThreadIds;
using testing::WaitFor;
using testing::WaitForNoNewThreads;

// The checks ask which threads are new since a first look, not how many there are: a thread of
// an earlier test may still be listed a moment after its join returned, and leave the count
// between two looks.
TEST(CompositionControllerTest, PublishesNothingOpenAndAnEmptySceneWithoutStartingItsThread) {
  const std::set<std::string> before = StayingThreadIds();
  CompositionController controller(nullptr);
  EXPECT_EQ(NewThreadCount(before), 0u);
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
  const std::set<std::string> before = StayingThreadIds();
  {
    CompositionController controller(nullptr);
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(cycle);
      controller.Start();
      EXPECT_EQ(NewThreadCount(before), 1u);
      EXPECT_FALSE(controller.IsStopped());
      // A second start while it runs does not start another.
      controller.Start();
      EXPECT_EQ(NewThreadCount(before), 1u);

      controller.RequestStop();
      EXPECT_TRUE(WaitFor([&] { return controller.IsStopped(); }));
      controller.Stop();
      EXPECT_TRUE(controller.IsStopped());
      EXPECT_EQ(WaitForNoNewThreads(before), 0u);
    }
    // Left running: the destructor joins it.
    controller.Start();
    EXPECT_EQ(NewThreadCount(before), 1u);
  }
  EXPECT_EQ(WaitForNoNewThreads(before), 0u);
}

}  // namespace
}  // namespace quorvel
