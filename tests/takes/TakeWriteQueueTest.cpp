#include "support/TempDir.h"
#include "takes/TakeWriteQueue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A take whose making waits (a folder that does not answer): the queue takes its bound of frames
// and refuses the next, still takes the take's events and its close, and once the take is made
// writes them all, in order, and ends with what the close gave to say.
TEST(TakeWriteQueueTest, HoldsItsBoundWhileTheTakeWaitsAndWritesEverythingInOrderOnceItAnswers) {
  testing::TempDir dir;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  const fs::path takes = dir.path() / "takes";
  TakeWriteQueue queue(
      "the take of the queue test",
      [answered, takes] {
        answered.wait();
        TakeActorInfo actor;
        actor.id = "ann";
        return std::make_unique<TakeWriter>(takes,
                                            "T001",
                                            TakeContents{false, false, false},
                                            AppConfig(),
                                            std::vector<CameraData>(),
                                            std::vector<TakeActorInfo>{actor},
                                            nlohmann::json{{"type", "live"}});
      },
      2);
  std::vector<std::string> done;  // written by the writer's thread only, read once it ended
  EXPECT_TRUE(queue.PostFrame([&](TakeWriter&) { done.push_back("frame 1"); }));
  EXPECT_TRUE(queue.PostFrame([&](TakeWriter&) { done.push_back("frame 2"); }));
  EXPECT_FALSE(queue.PostFrame([&](TakeWriter&) { done.push_back("frame 3"); }))
      << "a frame beyond the bound is refused";
  queue.Post([&](TakeWriter&) { done.push_back("event"); });
  queue.Close([&](TakeWriter& take) {
    take.Close();
    done.push_back("close");
    return std::make_shared<const std::string>("said");
  });
  queue.Post([&](TakeWriter&) { done.push_back("after the close"); });
  EXPECT_FALSE(queue.Finished());
  EXPECT_FALSE(queue.CurrentStatus()->started);

  answer.set_value();
  ASSERT_TRUE(queue.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  const std::shared_ptr<const TakeWriteQueue::Status> status = queue.CurrentStatus();
  EXPECT_TRUE(status->started);
  EXPECT_EQ(status->name, "T001");
  ASSERT_NE(status->outcome, nullptr);
  EXPECT_EQ(*status->outcome, "said");
  EXPECT_EQ(done, (std::vector<std::string>{"frame 1", "frame 2", "event", "close"}));
  EXPECT_EQ(queue.Waited(), std::chrono::steady_clock::duration::zero());
  const nlohmann::json record =
      nlohmann::json::parse(testing::ReadFile(takes / "T001" / "take.json"));
  EXPECT_EQ(record["complete"], true);
}

}  // namespace
}  // namespace quorvel
