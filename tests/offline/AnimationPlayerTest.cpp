#include "FakePacing.h"
#include "offline/AnimationPlayer.h"
#include "skeleton/FbxAnimationSource.h"
#include "skeleton/ImportedFbxScene.h"
#include "support/CaseLabel.h"
#include "support/PlaybackResults.h"
#include "support/TempDir.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::FakePacing;
using testing::PlaybackTake;
constexpr std::int64_t kMs = 1'000'000;

// A source of a given length and rate that records its seeks; its pose is the rest pose of an
// empty skeleton.
class CountingSource : public AnimationSource {
 public:
  CountingSource(std::uint64_t frames, double fps, std::int32_t kind = 1)
      : frames_(frames), fps_(fps), kind_(kind) {}
  std::int32_t Kind() const override { return kind_; }
  const std::string& Path() const override { return path_; }
  double FrameRate() const override { return fps_; }
  std::uint64_t FrameCount() const override { return frames_; }
  std::uint64_t CurrentFrame() const override { return current_; }
  void Seek(std::uint64_t frame) override { current_ = frame; }
  const SkeletonPose& Pose() const override { return pose_; }

 private:
  std::uint64_t frames_;
  double fps_;
  std::int32_t kind_;
  std::uint64_t current_ = 0;
  std::string path_ = "/clips/walk.fbx";
  SkeletonPose pose_;
};

// One take written for the whole suite; every test reads it only.
const PlaybackTake& Take() {
  static const testing::TempDir dir;
  static const PlaybackTake take = testing::WritePlaybackTake(dir.path());
  return take;
}

std::unique_ptr<TakeAnimationSource> TakeSource(const std::filesystem::path& results_dir) {
  auto animation =
      ReadCharacterPerformance(TakeCharacterResultsDir(results_dir, PlaybackTake::kCharacter));
  return std::make_unique<TakeAnimationSource>(
      results_dir.string(), std::move(*animation), Take().skeleton);
}

std::unique_ptr<AnimationSource> LiveSource(const std::filesystem::path& file) {
  return std::make_unique<FbxAnimationSource>(std::make_unique<ImportedFbxScene>(file.string()));
}

// ---- looping over the take or a play range ---------------------------------------------------

using Range = std::pair<std::uint64_t, std::uint64_t>;

struct RangeCase {
  std::string label;
  std::uint64_t frames;
  std::optional<Range> range;
  std::uint64_t start;                  // the frame sought before playing
  std::vector<std::uint64_t> expected;  // the frames of the next steps
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.label; }

class PlayerRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PlayerRangeTest, StepsLoopOverTheRange) {
  const RangeCase& c = GetParam();
  FakePacing time;
  AnimationPlayer player(std::make_unique<CountingSource>(c.frames, 30.0), nullptr, time.Pacing());
  player.play_range = c.range;
  player.SetFrame(c.start);
  std::vector<std::uint64_t> frames;
  for (std::size_t i = 0; i < c.expected.size(); ++i) frames.push_back(player.Step().frame);
  EXPECT_EQ(frames, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges,
    PlayerRangeTest,
    ::testing::Values(
        RangeCase{"WholeTakeLoops", 100, std::nullopt, 97, {98, 99, 0, 1}},
        RangeCase{"RangePastTheEnd", 100, Range{10, 200}, 97, {98, 99, 10, 11}},
        RangeCase{"EmptyRangeHoldsItsStart", 100, Range{5, 5}, 0, {5, 5, 5}},
        RangeCase{"ZeroRangeHoldsFrameZero", 100, Range{0, 0}, 40, {0, 0, 0}},
        RangeCase{"RangeBeyondTheTakeHoldsTheLastFrame", 100, Range{150, 200}, 0, {99, 99}},
        RangeCase{"EndOfRangeLoops", 100, Range{10, 20}, 18, {19, 10, 11}},
        RangeCase{"SeekAfterTheRangeJumpsToItsStart", 100, Range{10, 20}, 50, {10, 11}},
        RangeCase{"SeekBeforeTheRangeJumpsToItsStart", 100, Range{10, 20}, 3, {10, 11}},
        RangeCase{"OneFrameTakeStays", 1, std::nullopt, 0, {0, 0, 0}},
        RangeCase{"EmptyTakeStays", 0, std::nullopt, 0, {0, 0}}),
    testing::CaseLabel());

// ---- pacing ---------------------------------------------------------------------------------

struct PacingCase {
  std::string label;
  double fps;
  std::int64_t period_ns;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.label; }

class PlayerPacingTest : public ::testing::TestWithParam<PacingCase> {};

// The first step waits one period from now, in slices of at most 10 ms rounded up to whole
// milliseconds; the published rate is the file's, unclamped.
TEST_P(PlayerPacingTest, FirstStepWaitsOnePeriod) {
  const PacingCase& c = GetParam();
  EXPECT_EQ(AnimationPlayer::PacingPeriodNs(c.fps), c.period_ns);
  FakePacing time;
  const std::int64_t start = time.now_ns;
  AnimationPlayer player(std::make_unique<CountingSource>(100, c.fps), nullptr, time.Pacing());
  const PostProcessState state = player.Step();
  EXPECT_EQ(player.deadline_ns(), start + c.period_ns);
  EXPECT_GE(time.now_ns, player.deadline_ns());
  EXPECT_LT(time.now_ns, player.deadline_ns() + kMs);
  for (const std::int64_t s : time.sleeps_ns) {
    EXPECT_GT(s, 0);
    EXPECT_LE(s, 10 * kMs);
    EXPECT_EQ(s % kMs, 0);
  }
  EXPECT_EQ(state.frame, 1u);
  if (std::isnan(c.fps)) {
    EXPECT_TRUE(std::isnan(state.fps));
  } else {
    EXPECT_EQ(state.fps, static_cast<float>(c.fps));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates,
    PlayerPacingTest,
    ::testing::Values(
        PacingCase{"Thirty", 30.0, 33'333'333},
        PacingCase{"Sixty", 60.0, 16'666'666},
        PacingCase{"ZeroPacesAtThirty", 0.0, 33'333'333},
        PacingCase{"NegativePacesAtThirty", -24.0, 33'333'333},
        PacingCase{"NotANumberPacesAtThirty", std::numeric_limits<double>::quiet_NaN(), 33'333'333},
        PacingCase{"InfinityPacesAtThirty", std::numeric_limits<double>::infinity(), 33'333'333},
        PacingCase{"TinyRatePacesAtOne", 1e-6, 1'000'000'000},
        PacingCase{"RateBeyondTheConversionPacesAtOne", 1e-12, 1'000'000'000},
        PacingCase{"HugeRatePacesAtAThousand", 5000.0, 1'000'000}),
    testing::CaseLabel());

// Each deadline is the previous one plus one period, however long the step's work took;
// after a stall the schedule restarts from now.
TEST(AnimationPlayerTest, DeadlinesAdvanceByOnePeriodAndRestartAfterAStall) {
  FakePacing time;
  constexpr std::int64_t kPeriod = 33'333'333;
  AnimationPlayer player(std::make_unique<CountingSource>(100, 30.0), nullptr, time.Pacing());
  player.Step();
  const std::int64_t first = player.deadline_ns();

  time.now_ns += 7 * kMs;  // the tick's work
  player.Step();
  EXPECT_EQ(player.deadline_ns(), first + kPeriod);
  EXPECT_GE(time.now_ns, first + kPeriod);

  time.now_ns += 30 * kMs;  // work that nearly fills the period still keeps the schedule
  player.Step();
  EXPECT_EQ(player.deadline_ns(), first + 2 * kPeriod);

  time.now_ns += 200 * kMs;  // a stall: frames are not caught up
  const std::int64_t resumed = time.now_ns;
  const PostProcessState state = player.Step();
  EXPECT_EQ(player.deadline_ns(), resumed + kPeriod);
  EXPECT_EQ(state.frame, 4u);
}

// The wait ends at the first check after the stop request, whatever the rate.
TEST(AnimationPlayerTest, AStopRequestEndsTheWaitWithinOneSlice) {
  for (const double fps : {1e-6, 1e-12, std::numeric_limits<double>::infinity(), 30.0}) {
    SCOPED_TRACE(fps);
    FakePacing time;
    time.stop_after_sleeps = 2;
    AnimationPlayer player(std::make_unique<CountingSource>(100, fps), nullptr, time.Pacing());
    const std::int64_t start = time.now_ns;
    player.Step();
    EXPECT_EQ(time.sleeps_ns.size(), 2u);
    EXPECT_LE(time.now_ns - start, 20 * kMs);
  }
}

// The same on the real clock and its own sleep: a thread asked to stop gets its step back at
// once, at the wait's first look at the request, without sleeping a slice of its period.
TEST(AnimationPlayerTest, AStopRequestReturnsAtOnceOnTheRealClock) {
  for (const double fps : {1e-6, 1e-12, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(fps);
    int looks = 0;
    PlaybackPacing pacing;
    pacing.stop_requested = [&looks] {
      ++looks;
      return true;
    };
    AnimationPlayer player(std::make_unique<CountingSource>(100, fps), nullptr, pacing);
    player.Step();
    EXPECT_EQ(looks, 1) << "the wait looked at the stop request more than once: it slept";
  }
}

// While paused, a step does not advance but still waits its period and brings the linked
// actors to the primary, so that a seek of the primary moves them at once.
TEST(AnimationPlayerTest, PausedStepsWaitAndKeepTheActorsInStep) {
  FakePacing time;
  AnimationPlayer player(TakeSource(Take().take), nullptr, time.Pacing());
  ASSERT_TRUE(player.LinkSource(TakeSource(Take().actor_2), nullptr));
  player.paused = true;
  player.Step();
  const std::int64_t first = player.deadline_ns();
  player.primary().Seek(60);  // 1000 ms: the second actor's frame 30
  const PostProcessState state = player.Step();
  EXPECT_FALSE(state.playing);
  EXPECT_EQ(state.frame, 60u);
  EXPECT_EQ(player.deadline_ns(), first + 16'666'666);
  EXPECT_EQ(player.linked()[0].source->CurrentFrame(), 30u);
}

// ---- further actors and live companions -----------------------------------------------------

struct LinkCase {
  std::string label;
  std::uint64_t primary_frame;
  std::uint64_t actor_frame;  // the second actor, which starts 500 ms later
  std::uint64_t live_frame;   // its live result at 30 fps
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class PlayerLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlayerLinkTest, ALaterActorFollowsByTime) {
  const LinkCase& c = GetParam();
  FakePacing time;
  AnimationPlayer player(TakeSource(Take().take), LiveSource(Take().live_1), time.Pacing());
  ASSERT_TRUE(player.LinkSource(TakeSource(Take().actor_2), LiveSource(Take().live_2)));
  player.SetFrame(c.primary_frame);
  const LinkedSource& linked = player.linked()[0];
  EXPECT_EQ(linked.source->CurrentFrame(), c.actor_frame);
  ASSERT_NE(linked.second, nullptr);
  EXPECT_EQ(linked.second->CurrentFrame(), c.live_frame);
}

// The primary runs at 60 fps from 0 ms; the second actor's 40 frames at 60 fps from 500 ms;
// its live result holds 20 keys at 30 fps (19 frames of span: its last frame is 18).
INSTANTIATE_TEST_SUITE_P(Frames,
                         PlayerLinkTest,
                         ::testing::Values(LinkCase{"BeforeItStartsItHoldsFrameZero", 10, 0, 5},
                                           LinkCase{"JustBeforeItStarts", 29, 0, 15},
                                           LinkCase{"WhenItStarts", 30, 0, 15},
                                           LinkCase{"OneFrameIn", 31, 1, 16},
                                           LinkCase{"ItsLastFrame", 69, 39, 18},
                                           LinkCase{"PastItsEndItHoldsItsLastFrame", 89, 39, 18}),
                         testing::CaseLabel());

// A 30 fps primary shows its 60 fps live companion's frame 20 at its frame 10, never past the
// companion's last frame.
TEST(AnimationPlayerTest, ALiveCompanionFollowsByTheRatioOfRates) {
  FakePacing time;
  auto second = std::make_unique<CountingSource>(150, 60.0);
  const CountingSource* companion = second.get();
  AnimationPlayer player(
      std::make_unique<CountingSource>(100, 30.0), std::move(second), time.Pacing());
  player.SetFrame(10);
  EXPECT_EQ(companion->CurrentFrame(), 20u);
  player.SetFrame(99);
  EXPECT_EQ(companion->CurrentFrame(), 149u);
  EXPECT_TRUE(player.Step().has_live);
}

TEST(AnimationPlayerTest, AnFbxPrimaryLeadsNoOtherActor) {
  FakePacing time;
  AnimationPlayer player(LiveSource(Take().live_1), nullptr, time.Pacing());
  EXPECT_FALSE(player.LinkSource(TakeSource(Take().actor_2), LiveSource(Take().live_2)));
  EXPECT_TRUE(player.linked().empty());
  const PostProcessState state = player.Step();
  EXPECT_EQ(state.kind, 1);
  EXPECT_EQ(state.path, Take().live_1.string());
}

TEST(AnimationPlayerTest, ActorsAndCompanionsWithoutFramesAreLeftOut) {
  FakePacing time;
  AnimationPlayer player(TakeSource(Take().take), nullptr, time.Pacing());
  EXPECT_FALSE(player.LinkSource(nullptr, nullptr));
  CharacterPerformance empty;
  empty.joints = TakeSource(Take().take)->performance().joints;
  EXPECT_FALSE(player.LinkSource(
      std::make_unique<TakeAnimationSource>(Take().actor_2.string(), empty, Take().skeleton),
      nullptr));
  EXPECT_TRUE(
      player.LinkSource(TakeSource(Take().actor_2), std::make_unique<CountingSource>(0, 30.0)));
  ASSERT_EQ(player.linked().size(), 1u);
  EXPECT_EQ(player.linked()[0].second, nullptr);
}

}  // namespace
}  // namespace quorvel
