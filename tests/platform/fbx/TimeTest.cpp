#include "platform/fbx/Time.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace quorvel::fbx {
namespace {

struct ModeCase {
  std::string label;
  std::uint32_t mode;
  double fps;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class TimeModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TimeModeTest, RateAndFrameArithmetic) {
  const ModeCase& c = GetParam();
  EXPECT_DOUBLE_EQ(Time::GetFrameRate(c.mode), c.fps);
  if (c.fps <= 0) {
    EXPECT_EQ(Time::TicksPerFrame(c.mode), 0);
    Time t(12345);
    t.SetFrame(10, c.mode);
    EXPECT_EQ(t.Get(), 0);
    EXPECT_EQ(Time(123456789).GetFrameCount(c.mode), 0);
    return;
  }
  // Frame k lies k frame lengths from 0, and counting frames gives k back, for positive and
  // negative k.
  for (const std::int64_t k : {0, 1, 7, 100, 12345, -1, -30}) {
    Time t;
    t.SetFrame(k, c.mode);
    // Frame lengths are whole ticks, so long times drift by up to half a tick per frame.
    EXPECT_NEAR(t.GetSecondDouble(), static_cast<double>(k) / c.fps, 1e-6) << k;
    EXPECT_EQ(t.GetFrameCount(c.mode), k) << k;
    // One tick short of a frame still counts as that frame (key times rounded to ticks);
    // half a frame short does not.
    EXPECT_EQ(Time(t.Get() - 1).GetFrameCount(c.mode), k) << k;
    if (k > 0) {
      EXPECT_EQ(Time(t.Get() - Time::TicksPerFrame(c.mode) / 2).GetFrameCount(c.mode), k - 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         TimeModeTest,
                         ::testing::Values(ModeCase{"Default", 0, 0.0},
                                           ModeCase{"Frames120", 1, 120.0},
                                           ModeCase{"Frames100", 2, 100.0},
                                           ModeCase{"Frames60", 3, 60.0},
                                           ModeCase{"Frames50", 4, 50.0},
                                           ModeCase{"Frames48", 5, 48.0},
                                           ModeCase{"Frames30", 6, 30.0},
                                           ModeCase{"Frames30Drop", 7, 30.0},
                                           ModeCase{"NtscDrop", 8, 29.9700262},
                                           ModeCase{"NtscFull", 9, 29.9700262},
                                           ModeCase{"Pal", 10, 25.0},
                                           ModeCase{"Frames24", 11, 24.0},
                                           ModeCase{"Frames1000", 12, 1000.0},
                                           ModeCase{"Film", 13, 23.976},
                                           ModeCase{"Custom", 14, 0.0},
                                           ModeCase{"Frames96", 15, 96.0},
                                           ModeCase{"Frames72", 16, 72.0},
                                           ModeCase{"Frames59dot94", 17, 59.94},
                                           ModeCase{"Frames119dot88", 18, 119.88},
                                           ModeCase{"Unknown", 99, 0.0}),
                         quorvel::testing::CaseLabel());

TEST(TimeTest, ExactTicksOfCommonRates) {
  EXPECT_EQ(Time::TicksPerFrame(6), 1539538600);   // 30 fps
  EXPECT_EQ(Time::TicksPerFrame(11), 1924423250);  // 24 fps
  EXPECT_EQ(Time::TicksPerFrame(10), 1847446320);  // 25 fps
  Time second;
  second.SetSecondDouble(1.0);
  EXPECT_EQ(second.Get(), Time::kTicksPerSecond);
}

TEST(TimeTest, ArithmeticSaturatesInsteadOfOverflowing) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ((Time::Infinite() + Time(1)).Get(), kMax);
  EXPECT_EQ((Time(kMin) - Time(1)).Get(), kMin);
  Time t;
  t.SetFrame(kMax / 2, 6);
  EXPECT_EQ(t.Get(), kMax);
  t.SetFrame(kMin / 2, 6);
  EXPECT_EQ(t.Get(), kMin);
  EXPECT_GT(Time(kMax).GetFrameCount(6), 0);
  EXPECT_LT(Time(kMin).GetFrameCount(6), 0);
  t.SetSecondDouble(1e30);
  EXPECT_EQ(t.Get(), kMax);
  t.SetSecondDouble(-1e30);
  EXPECT_EQ(t.Get(), kMin);
  EXPECT_TRUE(Time::Infinite().IsInfinite());
}

}  // namespace
}  // namespace quorvel::fbx
