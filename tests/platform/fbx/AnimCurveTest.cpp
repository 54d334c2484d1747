/*
 * Checks the evaluation of animation curves between, on and beyond their keys. A table covers
 * constant, linear and cubic segments with values worked out by hand, and separate tests cover
 * weighted tangents, automatic slopes and adding keys. Where no simple number exists, a curve is
 * compared with a second description of the same shape: another curve with explicit slopes, or a
 * Bezier curve sampled by the test.
 */
#include "platform/fbx/AnimCurve.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::fbx {
namespace {

using testing::Seconds;

// Both slopes of a segment are stored on the key that starts it: right is the slope leaving this
// key, and next_left the slope arriving at the following one. Slopes are in value per second.
AnimCurve::Key MakeKey(
    double seconds, float value, std::uint32_t flags, float right = 0, float next_left = 0) {
  AnimCurve::Key k;
  k.time = Seconds(seconds);
  k.value = value;
  k.flags = flags;
  k.right_slope = right;
  k.next_left_slope = next_left;
  return k;
}

constexpr std::uint32_t kConstant = 0x2;
constexpr std::uint32_t kLinear = 0x4;
constexpr std::uint32_t kCubic = 0x8;

// Lists the keys of one curve and the values expected at certain times, including times outside
// the keys.
struct CurveCase {
  std::string label;
  std::vector<AnimCurve::Key> keys;
  std::vector<std::pair<double, double>> expected;  // seconds, value
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.label; }

class CurveEvaluationTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveEvaluationTest, MatchesKnownValues) {
  AnimCurve curve(1, "c");
  curve.SetKeys(GetParam().keys);
  for (const auto& [seconds, value] : GetParam().expected) {
    // Key values and slopes are floats, so the results are compared with a tolerance.
    EXPECT_NEAR(curve.Evaluate(Seconds(seconds)), value, 1e-5) << "at " << seconds << " s";
  }
}

// Smoothstep: a cubic segment from 0 to 1 over one second with flat ends is 3u² - 2u³.
double Smoothstep(double u) { return 3 * u * u - 2 * u * u * u; }

// The key that starts a segment decides its interpolation, and times outside the keys give the
// first or last value. In MixedSegments, 0.5 s is halfway from 0 to 10 and gives 5, 1.5 s holds
// 10, 2.5 s is the middle of a flat cubic from 20 to 30 and gives 25, and 3.5 s stays at 30. With
// kConstantNext the next key's value applies right after the key, while the key's own time still
// gives its own value.
INSTANTIATE_TEST_SUITE_P(
    Interpolations,
    CurveEvaluationTest,
    ::testing::Values(
        CurveCase{"Constant",
                  {MakeKey(0, 1, kConstant), MakeKey(1, 5, kConstant)},
                  {{-1, 1}, {0, 1}, {0.5, 1}, {0.999, 1}, {1, 5}, {2, 5}}},
        CurveCase{"ConstantNext",
                  {MakeKey(0, 1, kConstant | AnimCurve::kConstantNext), MakeKey(1, 5, kConstant)},
                  {{0, 1}, {0.001, 5}, {0.5, 5}, {1, 5}}},
        CurveCase{"Linear",
                  {MakeKey(0, 1, kLinear), MakeKey(2, 5, kLinear), MakeKey(3, -1, kLinear)},
                  {{-5, 1}, {0, 1}, {0.5, 2}, {1, 3}, {2, 5}, {2.5, 2}, {3, -1}, {10, -1}}},
        CurveCase{"CubicFlat",
                  {MakeKey(0, 0, kCubic, 0, 0), MakeKey(1, 1, kCubic)},
                  {{0, 0}, {0.25, Smoothstep(0.25)}, {0.5, 0.5}, {0.8, Smoothstep(0.8)}, {1, 1}}},
        // Slopes equal to the chord make the cubic a straight line.
        CurveCase{"CubicStraight",
                  {MakeKey(0, 2, kCubic, 4, 4), MakeKey(0.5, 4, kCubic)},
                  {{0.1, 2.4}, {0.25, 3}, {0.4, 3.6}}},
        // Hermite with slopes s0 = 2, s1 = -1 over 2 s from 0 to 1:
        // h(u) = (2u³-3u²+1)·0 + (u³-2u²+u)·2·2 + (-2u³+3u²)·1 + (u³-u²)·(-1)·2.
        CurveCase{"CubicHermite",
                  {MakeKey(0, 0, kCubic, 2, -1), MakeKey(2, 1, kCubic)},
                  {{0.5,
                    [] {
                      // u is the fraction of the segment, 0.5 s of 2 s. The terms are 0.140625 * 4
                      // = 0.5625, then 0.15625, then 0.09375, which add up to 0.8125.
                      const double u = 0.25;
                      return (u * u * u - 2 * u * u + u) * 4 + (-2 * u * u * u + 3 * u * u) -
                             (u * u * u - u * u) * 2;
                    }()},
                   {1.5,
                    [] {
                      // Here the sum is 0.1875 + 0.84375 + 0.28125 = 1.3125. It exceeds the end
                      // value 1 because the curve arrives with a falling slope, so results must
                      // not be clamped to the key values.
                      const double u = 0.75;
                      return (u * u * u - 2 * u * u + u) * 4 + (-2 * u * u * u + 3 * u * u) -
                             (u * u * u - u * u) * 2;
                    }()}}},
        CurveCase{"MixedSegments",
                  {MakeKey(0, 0, kLinear),
                   MakeKey(1, 10, kConstant),
                   MakeKey(2, 20, kCubic, 0, 0),
                   MakeKey(3, 30, kLinear)},
                  {{0.5, 5}, {1.5, 10}, {2.5, 25}, {3.5, 30}}}),
    quorvel::testing::CaseLabel());

TEST(AnimCurveTest, WithoutKeysGivesTheDefault) {
  AnimCurve curve(1, "c");
  curve.SetDefaultValue(4.5);
  EXPECT_DOUBLE_EQ(curve.Evaluate(Seconds(3)), 4.5);
}

TEST(AnimCurveTest, WeightsOfOneThirdEqualUnweighted) {
  AnimCurve plain(1, "a");
  AnimCurve weighted(2, "b");
  std::vector<AnimCurve::Key> keys = {MakeKey(0, 0, kCubic, 3, -2), MakeKey(1.5, 2, kCubic)};
  plain.SetKeys(keys);
  keys[0].flags |= AnimCurve::kWeightedRight | AnimCurve::kWeightedNextLeft;
  // A weight is the handle's length as a fraction of the segment's duration. Thirds put the
  // handles at 0.5 s and 1 s of 1.5 s, which makes time run evenly with the curve parameter, and
  // the Bezier curve becomes the ordinary cubic.
  keys[0].right_weight = keys[0].next_left_weight = static_cast<float>(1.0 / 3.0);
  weighted.SetKeys(keys);
  for (double s = 0; s <= 1.5; s += 0.05) {
    EXPECT_NEAR(plain.Evaluate(Seconds(s)), weighted.Evaluate(Seconds(s)), 1e-5) << s;
  }
}

// A weighted segment is a Bezier curve in (time, value): checked against the curve itself,
// sampled densely and interpolated.
TEST(AnimCurveTest, WeightedCubicFollowsItsBezierCurve) {
  const double dt = 2.0, v0 = 1.0, v3 = 3.0, s0 = 4.0, s1 = -1.0, w0 = 0.6, w1 = 0.1;
  AnimCurve curve(1, "c");
  std::vector<AnimCurve::Key> keys = {MakeKey(0, v0, kCubic, s0, s1), MakeKey(dt, v3, kCubic)};
  keys[0].flags |= AnimCurve::kWeightedRight | AnimCurve::kWeightedNextLeft;
  keys[0].right_weight = static_cast<float>(w0);
  keys[0].next_left_weight = static_cast<float>(w1);
  curve.SetKeys(keys);
  // Handles lie along the slopes, at a distance of weight times duration. The first is at time 0.6
  // * 2 = 1.2 with value 1 + 4 * 1.2 = 5.8, and the second at time 2 - 0.2 = 1.8 with value 3 +
  // 0.2 = 3.2.
  const double x1 = w0 * dt, y1 = v0 + s0 * w0 * dt;
  const double x2 = dt - w1 * dt, y2 = v3 - s1 * w1 * dt;
  auto bezier = [](double a, double b, double c, double d, double u) {
    const double m = 1 - u;
    return m * m * m * a + 3 * m * m * u * b + 3 * m * u * u * c + u * u * u * d;
  };
  double previous_x = 0, previous_y = v0;
  for (int i = 1; i <= 20000; ++i) {
    const double u = i / 20000.0;
    const double x = bezier(0, x1, x2, dt, u);
    const double y = bezier(v0, y1, y2, v3, u);
    // Compares 20 of the 20000 samples. Evaluate receives the time x and not u, so it has to find
    // the parameter that belongs to that time.
    if (i % 997 == 0) {
      // The sample lies on the curve between its neighbours in time.
      EXPECT_NEAR(curve.Evaluate(Seconds(x)), y, 2e-4) << x;
    }
    // Time must not run backwards along the curve, or one time could have several values and the
    // comparison would mean nothing.
    EXPECT_GE(x, previous_x);
    previous_x = x;
    previous_y = y;
  }
  EXPECT_NEAR(previous_y, v3, 1e-12);
}

TEST(AnimCurveTest, TcbWithoutParametersUsesTheMeanSlope) {
  // Keys 0, 1, 4 at 0, 1, 2 s: the middle key's slope is the mean of 1 and 3, i.e. 2; the end
  // keys take their one segment's slope.
  constexpr std::uint32_t kTcb = kCubic | AnimCurve::kTangentTcb;
  AnimCurve tcb(1, "tcb");
  tcb.SetKeys({MakeKey(0, 0, kTcb), MakeKey(1, 1, kTcb), MakeKey(2, 4, kTcb)});
  AnimCurve same(2, "user");
  // The middle key's slope 2 appears twice, as the arriving slope stored on the first key and as
  // the leaving slope of the second.
  same.SetKeys({MakeKey(0, 0, kCubic, 1, 2), MakeKey(1, 1, kCubic, 2, 3), MakeKey(2, 4, kCubic)});
  for (double s = 0; s <= 2; s += 0.1) {
    EXPECT_NEAR(tcb.Evaluate(Seconds(s)), same.Evaluate(Seconds(s)), 1e-6) << s;
  }
}

TEST(AnimCurveTest, KeyAddKeepsTimeOrderAndReplacesEqualTimes) {
  AnimCurve curve(1, "c");
  // The later key goes in first, so the second call has to insert in front of it.
  curve.KeyAdd(Seconds(1), 10, AnimCurve::Interpolation::kLinear);
  curve.KeyAdd(Seconds(0), 0, AnimCurve::Interpolation::kLinear);
  // The time 1 s already has a key, so its value is replaced. The result is that key's index, and
  // the count stays at 2.
  EXPECT_EQ(curve.KeyAdd(Seconds(1), 20, AnimCurve::Interpolation::kLinear), 1);
  ASSERT_EQ(curve.KeyGetCount(), 2);
  EXPECT_FLOAT_EQ(curve.KeyAt(1).value, 20);
  // Halfway from 0 to 20 is 10, whereas the replaced value 10 would have given 5.
  EXPECT_NEAR(curve.Evaluate(Seconds(0.5)), 10, 1e-9);
}

}  // namespace
}  // namespace quorvel::fbx
