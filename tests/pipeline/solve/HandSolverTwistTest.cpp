/*
 * Checks how a hand solver spreads the twist of a wrist rotation along the arm, on synthetic rigs.
 * The first half drives ApplyWrist with a sequence of rotations on one solver, which remembers the
 * settled twist between calls, so the order of the calls decides the expected values. A rig
 * without left fingers covers the path where the wrist alone is written. The second half calls the
 * split directly: TwistRanges supplies ranges for a given straightness, SplitTwist divides a
 * target among them, and the shares are checked by their marginal costs and against a bisection
 * solver.
 */
#include "pipeline/solve/HandArmChain.h"
#include "pipeline/solve/HandSolver.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;

constexpr double kPi = 3.14159265358979323846;
// Multiply by this to turn degrees into radians, and divide to turn them back, as the settled
// twist check does.
constexpr double kDeg = kPi / 180.0;

// AngleAxisd expects a unit axis, so normalizing here lets callers pass something like (1, 2, 3).
// The axis must not be zero.
Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

// Takes the top three rows of the last column of the rest matrix, which hold the translation.
Eigen::Vector3d RestOffset(const Skeleton& skeleton, std::int32_t joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

Eigen::Quaterniond RestLocal(const Skeleton& skeleton, std::int32_t joint) {
  return QuaternionFromRotationBlock(
      skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 3>(0, 0));
}

// A wrist rotation whose raw twist is `twist_deg` (in the side's twist sign) on top of a
// sideways bend of the hand.
Eigen::Quaterniond WristWithTwist(const HandArmChain& chain, double twist_deg) {
  // Any axis perpendicular to the forearm will do: a bend about it adds no twist about the forearm
  // itself.
  const Eigen::Vector3d across = chain.forearm_axis.unitOrthogonal();
  // The rightmost factor acts first, so the twist is measured from wrist_rest and the 0.3 rad bend
  // comes last. The twist_sign factor lets a case state its degrees the same way whichever side
  // the chain belongs to.
  return About(across, 0.3) * About(chain.forearm_axis, chain.twist_sign * twist_deg * kDeg) *
         chain.wrist_rest;
}

// The solver's own pose of the right arm, straight or with the elbow bent 60 degrees.
SkeletonPose ArmPose(const HandSolver& solver, bool straight) {
  const Skeleton& skeleton = solver.axes().skeleton();
  SkeletonPose pose(skeleton);
  if (!straight) {
    const std::int32_t forearm = solver.arm_chain(1).forearm;
    // The solver's forearm axes put the elbow hinge on +Z.
    pose.SetLocal(forearm,
                  RestLocal(skeleton, forearm) * About(Eigen::Vector3d::UnitZ(), 60.0 * kDeg),
                  RestOffset(skeleton, forearm));
  }
  return pose;
}

struct TwistCase {
  std::string label;
  bool straight = false;
  std::vector<double> raw_deg;                     // raw twists, one call each
  // Must be as long as raw_deg, since both are indexed by the call number. An empty entry skips
  // the check for that call.
  std::vector<std::optional<double>> settled_deg;  // expected settled twist after each call
  // Whether ApplyWrist should change the local rotation of the upper arm, which holds here for the
  // straight-arm cases only.
  bool upper_arm_written = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TwistCase.
void PrintTo(const TwistCase& c, std::ostream* os) { *os << c.label; }

// Works on its own copy of the list: Repeat({170.0}, -100.0, 12) gives 13 entries, 170 followed by
// twelve times -100.
std::vector<double> Repeat(std::vector<double> first, double value, int times) {
  for (int i = 0; i < times; ++i) first.push_back(value);
  return first;
}

// Leaves every entry but the last empty, for cases where only the value finally reached matters.
// It needs at least one call, because back() on an empty vector is undefined.
std::vector<std::optional<double>> Last(std::size_t calls, double value) {
  std::vector<std::optional<double>> expected(calls);
  expected.back() = value;
  return expected;
}

// The first call settles at once, at the raw twist or at a limit: -110 becomes -50 with a bent
// elbow. Later calls take the raw twist at the turn nearest the previous one, so -170 after 170
// counts as 190. The expected values fit a move of 0.6 of the remaining difference, capped at 30
// degrees: from 170 towards 190 it is 12, giving 182, and towards 90 the moves are 30, 30 and 18.
// The long repeats give the twist time to arrive.
const std::vector<TwistCase>& TwistCases() {
  static const std::vector<TwistCase> kCases = {
      {"ContinuesThroughHalfTurn", false, {170.0, -170.0}, {170.0, 182.0}},
      {"JumpMovesThirtyDegreesACall", false, {0.0, 90.0, 90.0, 90.0}, {0.0, 30.0, 60.0, 78.0}},
      {"BentElbowLowEnd", false, {-110.0}, {-50.0}},
      {"BentElbowHighEnd", false, Repeat({170.0}, -100.0, 12), Last(13, 190.0)},
      {"StraightArmLowEnd", true, {-130.0}, {-120.0}, true},
      {"StraightArmHighEnd", true, Repeat({170.0}, -100.0, 40), Last(41, 260.0), true},
      {"StraightArmInside", true, {40.0}, {40.0}, true},
  };
  return kCases;
}

class ApplyWristTest : public ::testing::TestWithParam<TwistCase> {};

TEST_P(ApplyWristTest, SettlesLimitsAndSpreads) {
  const TwistCase& c = GetParam();
  HandSolver solver(SyntheticRig().Build());
  const HandArmChain& chain = solver.arm_chain(1);
  ASSERT_TRUE(chain.valid);
  const SkeletonPose input = ArmPose(solver, c.straight);
  for (std::size_t call = 0; call < c.raw_deg.size(); ++call) {
    // Each call starts from the same pose, so whatever carries over between calls comes from the
    // solver.
    SkeletonPose pose = input;
    const Eigen::Quaterniond t = WristWithTwist(chain, c.raw_deg[call]);
    // Read before ApplyWrist, because spreading the twist may turn the forearm, and t is expressed
    // relative to the forearm as it stood beforehand.
    const Eigen::Quaterniond forearm_before = pose.GlobalRotation(chain.forearm);
    solver.ApplyWrist(pose, 1, t);
    ASSERT_TRUE(solver.previous_twist(1).has_value());
    const double settled = *solver.previous_twist(1);
    if (c.settled_deg[call]) {
      EXPECT_NEAR(settled / kDeg, *c.settled_deg[call], 1e-6) << "call " << call;
    }
    // A tolerance of zero makes isApprox demand identical coefficients, so even a tiny write to
    // the upper arm counts as a change.
    EXPECT_EQ(
        pose.LocalRotation(chain.upper_arm).isApprox(input.LocalRotation(chain.upper_arm), 0.0),
        !c.upper_arm_written)
        << "call " << call;
    // The hand keeps the swing of its rotation: its middle-knuckle direction only turns about
    // the forearm axis.
    const Eigen::Vector3d axis = forearm_before * chain.forearm_axis;
    const Eigen::Vector3d wanted = forearm_before * t * Eigen::Vector3d::UnitY();
    const Eigen::Vector3d got = pose.GlobalRotation(chain.wrist) * Eigen::Vector3d::UnitY();
    // Settling and limiting may change the angle about the forearm axis, so the two directions can
    // differ. Turning about that axis leaves the component along it unchanged, so only that
    // component is compared.
    EXPECT_NEAR(axis.dot(wanted), axis.dot(got), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls,
                         ApplyWristTest,
                         ::testing::ValuesIn(TwistCases()),
                         testing::CaseLabel());

// Without fingers the chain is invalid: the wrist takes the rotation exactly and nothing else
// changes.
TEST(ApplyWristInvalidChainTest, WritesTheWristAlone) {
  HandSolver solver(SyntheticRig().WithoutFingers(RigSide::Left).Build());
  ASSERT_FALSE(solver.arm_chain(0).valid);
  const Skeleton& skeleton = solver.axes().skeleton();
  SkeletonPose pose(skeleton);
  const SkeletonPose input = pose;
  const Eigen::Quaterniond t = About(Eigen::Vector3d(1.0, 2.0, 3.0), 0.7);
  solver.ApplyWrist(pose, 0, t);
  const std::int32_t wrist = skeleton.JointIndex(solver.wrist_name(0));
  EXPECT_TRUE(pose.LocalRotation(wrist).isApprox(t, 1e-15));
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const auto index = static_cast<std::int32_t>(j);
    if (index == wrist) continue;
    // Comparing raw coefficients shows that the other joints are untouched, not merely close.
    EXPECT_EQ(pose.LocalRotation(index).coeffs(), input.LocalRotation(index).coeffs());
  }
  // No twist is remembered on this path, yet the rotation written to the wrist still is.
  EXPECT_FALSE(solver.previous_twist(0).has_value());
  ASSERT_TRUE(solver.last_wrist_local(0).has_value());
  EXPECT_EQ(solver.last_wrist_local(0)->coeffs(), t.coeffs());
}

// The split gives every joint the same marginal cost; the wrist, with the narrowest range,
// takes the smallest share.
TEST(SplitTwistTest, EqualMarginalCosts) {
  for (const double c : {0.0, 0.5, 1.0}) {
    std::array<TwistRange, 3> ranges;
    // TwistRanges returns how many entries take part, and only those may be summed or compared.
    const std::size_t count = TwistRanges(c, ranges);
    double lo = 0.0;
    double hi = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      lo += ranges[j].lo;
      hi += ranges[j].hi;
    }
    // The factor runs from 0.02 to 0.93, which keeps targets inside the summed ranges on both
    // sides of zero.
    for (double f = 0.02; f < 0.99; f += 0.07) {
      for (const double target : {f * lo, f * hi}) {
        const auto x = SplitTwist(target, ranges, count);
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) sum += x[j];
        EXPECT_NEAR(sum, target, 1e-9) << c << " " << target;
        const double cost = TwistMarginalCost(ranges[0], x[0]);
        for (std::size_t j = 1; j < count; ++j) {
          // The tolerance grows with the cost: 1e-7 near zero, but about 0.1 for a cost of 1e6.
          EXPECT_NEAR(TwistMarginalCost(ranges[j], x[j]), cost, 1e-7 * (1.0 + std::abs(cost)))
              << c << " " << target << " range " << j;
        }
        if (target > 0.0) {
          EXPECT_LT(x[1], x[0]) << target;
        }
        if (count == 2) {
          // A joint that takes no part must get exactly zero, so callers can read all three
          // shares.
          EXPECT_EQ(x[2], 0.0);
        }
      }
    }
  }
}

// Beyond the summed ranges each share stops short of its own range's end: where the common
// marginal cost reaches the search's bound of 1e9.
TEST(SplitTwistTest, TargetsBeyondTheRangesSaturate) {
  std::array<TwistRange, 3> ranges;
  const std::size_t count = TwistRanges(1.0, ranges);
  const auto high = SplitTwist(10.0, ranges, count);
  const auto low = SplitTwist(-10.0, ranges, count);
  for (std::size_t j = 0; j < count; ++j) {
    EXPECT_GT(high[j], 0.998 * ranges[j].hi);
    EXPECT_LE(high[j], 0.9999 * ranges[j].hi);
    // The lower ends are negative, so the comparisons flip: with an end of -2 the share must lie
    // from -1.9998 to just below -1.996.
    EXPECT_LT(low[j], 0.998 * ranges[j].lo);
    EXPECT_GE(low[j], 0.9999 * ranges[j].lo);
    EXPECT_NEAR(TwistMarginalCost(ranges[j], high[j]), 1e9, 1e3);
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The direct split against the nested bisections: targets across every range, at and beyond
// the limits, with and without the upper arm.
struct SplitCase {
  std::string label;
  // Passed to TwistRanges: 0 stands for the bent elbow and 1 for the straight arm.
  double straightness = 0.0;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitTwistEqualityTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTwistEqualityTest, DirectSolveMatchesBisection) {
  std::array<TwistRange, 3> ranges;
  const std::size_t count = TwistRanges(GetParam().straightness, ranges);
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    lo += ranges[j].lo;
    hi += ranges[j].hi;
  }
  // These cover zero and its close neighbours on both sides, the exact summed limits, and targets
  // past them. As lo is negative, 1.2 * lo lies outside the range.
  std::vector<double> targets = {0.0, lo, hi, 1.2 * lo, 1.2 * hi, -4.0, 7.0, 1e-12, -1e-12};
  for (std::size_t j = 0; j < count; ++j) {
    targets.push_back(0.9999 * ranges[j].hi);
    targets.push_back(0.9999 * ranges[j].lo);
  }
  // Sweeps the whole span in 400 equal steps, both ends included, which gives 401 targets.
  for (int i = 0; i <= 400; ++i) targets.push_back(lo + (hi - lo) * i / 400.0);
  double worst = 0.0;
  for (const double target : targets) {
    const auto direct = SplitTwist(target, ranges, count);
    const auto reference = SplitTwistByBisection(target, ranges, count);
    // Runs over all three shares rather than count, so the two solvers must also agree on a share
    // that is not in use.
    for (std::size_t j = 0; j < 3; ++j) {
      worst = std::max(worst, std::abs(direct[j] - reference[j]));
      EXPECT_NEAR(direct[j], reference[j], 1e-9) << "target " << target << " share " << j;
    }
  }
  RecordProperty("worst_rad", std::to_string(worst));
  // Exponent format keeps differences far below the 1e-9 tolerance readable in the log.
  std::printf("[%s] worst share difference %.2e rad\n", GetParam().label.c_str(), worst);
}

INSTANTIATE_TEST_SUITE_P(Ranges,
                         SplitTwistEqualityTest,
                         ::testing::Values(SplitCase{"BentElbow", 0.0},
                                           SplitCase{"UpperArmBarely", 0.06},
                                           SplitCase{"UpperArmHalf", 0.5},
                                           SplitCase{"StraightArm", 1.0}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
