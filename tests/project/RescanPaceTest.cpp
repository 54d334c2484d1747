// The rescan of a project's folders keeps its pace to how long listing them takes: after a quick
// listing the next one comes a second later, after a slow one (a slow share) only once a pause of
// several times its length has passed, up to a ceiling, so that rescans of a slow folder neither
// follow one another without end nor take its lane; a change the program made itself is listed at
// once all the same. Timed by a clock of the test's, which moves only while the share holds a
// listing and between ticks: what is counted is the rescans, never a time.
#include "ProjectTesting.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr int kTakes = 4;

std::int64_t Ns(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

// Holds the calls of the takes listing while the clock moves on by `held`, as a share that takes
// that long to answer them would; the listing then goes on. The clock stands still otherwise.
class HeldListing {
 public:
  HeldListing(testing::HeldFileSystem& share,
              testing::ManualClock& clock,
              std::chrono::milliseconds held)
      : share_(share) {
    share_.HoldCalls({fs::path("P") / "takes", {}}, 2min);
    thread_ = std::thread([this, &clock, held] {
      held_ = share_.WaitUntilHeld();
      clock.Set_ns(clock.Now_ns() + Ns(held));
      share_.Release();
    });
  }
  ~HeldListing() {
    if (thread_.joinable()) thread_.join();
  }
  HeldListing(const HeldListing&) = delete;
  HeldListing& operator=(const HeldListing&) = delete;
  // Whether the listing was held (joins the thread that lets it go).
  bool Held() {
    thread_.join();
    return held_;
  }

 private:
  testing::HeldFileSystem& share_;
  std::thread thread_;
  bool held_ = false;
};

struct PaceCase {
  std::string label;
  // How long the first rescan's listing of the takes takes.
  std::chrono::milliseconds listing;
  // Then the clock moves on by each of these in turn, a tick after each: only the last of them
  // starts a rescan.
  std::vector<std::chrono::milliseconds> then;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.label; }

// A project of kTakes takes on a share, and a controller on it timed by the test's clock.
class PacedShare : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(share_.Mounted(), "needs a FUSE mount: " << share_.Problem());
    testing::WriteProject(share_.Backing() / "P", AppConfig(), {}, {});
    testing::WritePlainTakes(share_.Backing() / "P", kTakes);
    controller_ =
        testing::MakeController(share_.Root() / "P", root_ / "builtin", clock_.Function());
  }
  void TearDown() override { EXPECT_FALSE(share_.GaveUp()); }

  TempDir root_;
  testing::HeldFileSystem share_{root_ / "backing"};
  testing::ManualClock clock_;
  std::unique_ptr<ProjectController> controller_;
  testing::LogCapture log_;
};

class RescanPace : public PacedShare, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(RescanPace, ComesAgainOnlyOnceThePauseAfterTheLastListingIsOver) {
  const PaceCase& c = GetParam();
  // The first rescan, ticked by hand: its listing runs on this thread.
  std::shared_ptr<const std::vector<TakeInfo>> listed = controller_->takes();
  clock_.Set_ns(clock_.Now_ns() + Ns(2s));
  if (c.listing > 0ms) {
    HeldListing held(share_, clock_, c.listing);
    controller_->Tick();
    ASSERT_TRUE(held.Held()) << log_.Text();
  } else {
    controller_->Tick();
  }
  ASSERT_NE(controller_->takes(), listed) << "the first rescan listed the takes";
  ASSERT_EQ(controller_->takes()->size(), static_cast<std::size_t>(kTakes)) << log_.Text();

  int rescans = 0;
  for (std::size_t i = 0; i < c.then.size(); ++i) {
    listed = controller_->takes();
    clock_.Set_ns(clock_.Now_ns() + Ns(c.then[i]));
    controller_->Tick();
    const bool rescanned = controller_->takes() != listed;
    rescans += rescanned ? 1 : 0;
    if (i + 1 == c.then.size()) {
      EXPECT_TRUE(rescanned) << "a rescan once the pause is over";
    } else {
      EXPECT_FALSE(rescanned) << "a rescan " << i + 1 << " step(s) into the pause";
    }
  }
  EXPECT_EQ(rescans, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Listings,
    RescanPace,
    ::testing::Values(
        // As it always was: a second after the last began.
        PaceCase{"AQuickListingComesAgainAfterASecond", 0ms, {500ms, 1000ms}},
        // Four times its five seconds after it ended.
        PaceCase{"ASlowListingPausesFourTimesItsLength", 5s, {2s, 10s, 7s, 2s}},
        // Four times its twenty seconds would be eighty: the ceiling is thirty.
        PaceCase{"AVerySlowListingPausesNoLongerThanTheCeiling", 20s, {29s, 2s}}),
    testing::CaseLabel());

// During the pause after a slow listing, a change the program made itself (a take's rating) is
// listed at once: only the rescans of the tick's own keep the pace.
TEST_F(PacedShare, AnOwnChangeIsListedAtOnceDuringThePause) {
  controller_->Start();

  // A rescan of the thread's own, held while the clock moves on by five seconds.
  const std::shared_ptr<const std::vector<TakeInfo>> listed = controller_->takes();
  {
    HeldListing held(share_, clock_, 5s);
    clock_.Set_ns(clock_.Now_ns() + Ns(2s));
    ASSERT_TRUE(held.Held()) << log_.Text();
  }
  ASSERT_TRUE(testing::WaitFor([&] { return controller_->takes() != listed; })) << log_.Text();

  // The clock stands still: the pause lasts until the test ends.
  controller_->Post(ProjectSetTakeRatingCommand{"T002", 1});
  EXPECT_TRUE(testing::WaitFor([&] {
    for (const TakeInfo& take : *controller_->takes()) {
      if (take.name == "T002") return take.rating == 1;
    }
    return false;
  })) << log_.Text();
  controller_->Stop();
}

}  // namespace
}  // namespace quorvel
