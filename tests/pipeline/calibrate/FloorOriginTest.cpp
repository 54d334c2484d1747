/*
 * Checks how a floor origin and heading are derived from captured frames of a standing person.
 * Standing builds one synthetic body with a known foot centre and facing, and the helpers repeat
 * or disturb it into frame lists. The table runs those lists through FloorOriginFromStandingPose
 * and compares either the origin and yaw or the exact refusal message. The separate tests then
 * check the rotation matrix, its use on a camera, and the reported sway and turn.
 */
#include "pipeline/calibrate/FloorOrigin.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Which slots of a standing body are filled.
struct BodyParts {
  bool heels = true;
  bool toes = true;
  bool ankles = true;
  bool hips = true;
  bool shoulders = true;
};

// The last field marks the slot as valid. Slots that are never set keep their default state, which
// is how the tests express a missing joint.
void Set(ReconstructedBody& body, std::size_t slot, double x, double y, double z) {
  body.slots[slot] = Keypoint3D{x, y, z, true};
}

// A body standing with its foot centre at (x, y), facing the horizontal direction at
// `facing_rad` from +x. Heels lie 5 cm behind and toes 5 cm before the foot centre, ankles 2 cm
// behind it, so that each choice of foot centre gives a different point.
ReconstructedBody Standing(double x, double y, double facing_rad, const BodyParts& parts = {}) {
  ReconstructedBody body;
  const double fx = std::cos(facing_rad);
  const double fy = std::sin(facing_rad);
  // The side direction (left to right) is the facing turned by -90 degrees.
  const double sx = fy;
  // Facing +x, forward is (1, 0) and side is (0, -1), so the left joint lands at +y and the right
  // one at -y.
  const double sy = -fx;
  // The two joints sit symmetrically about the facing line, so their midpoint depends on `along`
  // alone and the half width cancels out.
  const auto pair = [&](std::size_t left, std::size_t right, double along, double half, double z) {
    const double cx = x + along * fx;
    const double cy = y + along * fy;
    Set(body, left, cx - half * sx, cy - half * sy, z);
    Set(body, right, cx + half * sx, cy + half * sy, z);
  };
  // Heels and toes are offset by -5 cm and +5 cm, so the mean of all four is exactly (x, y).
  // Dropping one pair shifts the expected origin by a known amount.
  if (parts.heels) pair(24, 25, -0.05, 0.1, 0.02);
  if (parts.toes) pair(20, 21, 0.05, 0.1, 0.02);
  if (parts.ankles) pair(15, 16, -0.02, 0.1, 0.08);
  if (parts.hips) pair(11, 12, 0.0, 0.1, 0.9);
  if (parts.shoulders) pair(5, 6, 0.0, 0.18, 1.4);
  return body;
}

std::vector<ReconstructedBody> Repeat(const ReconstructedBody& body, std::size_t count) {
  return std::vector<ReconstructedBody>(count, body);
}

struct OriginCase {
  std::string label;
  // A function rather than a ready list, so the bodies are built when the case runs and not during
  // static initialisation.
  std::function<std::vector<ReconstructedBody>()> frames;
  bool ok = false;
  std::string message;
  std::array<double, 3> origin{};  // checked when ok
  double yaw_deg = 0.0;            // checked when ok
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.label; }

class FloorOriginTableTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(FloorOriginTableTest, GivesTheResultOrTheMessage) {
  const OriginCase& c = GetParam();
  const FloorOrigin origin = FloorOriginFromStandingPose(c.frames(), FloorOriginOptions{});
  EXPECT_EQ(origin.ok, c.ok);
  EXPECT_EQ(origin.message, c.message);
  if (c.ok) {
    EXPECT_NEAR(origin.o[0], c.origin[0], 1e-9);
    EXPECT_NEAR(origin.o[1], c.origin[1], 1e-9);
    // Compared exactly: the origin must lie on the floor plane, not at the 2 cm height of the
    // heels and toes.
    EXPECT_EQ(origin.o[2], 0.0);
    EXPECT_NEAR(origin.yaw_deg, c.yaw_deg, 1e-9);
    EXPECT_NEAR(origin.distance_m, std::hypot(c.origin[0], c.origin[1]), 1e-9);
  } else {
    // A refusal must carry the identity rotation and zeros throughout, even where sway or turn had
    // to be measured to refuse, so no half-computed values reach the caller.
    EXPECT_EQ(origin.F, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(origin.o, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(origin.yaw_deg, 0.0);
    EXPECT_EQ(origin.distance_m, 0.0);
    EXPECT_EQ(origin.moved_m, 0.0);
    EXPECT_EQ(origin.turned_deg, 0.0);
  }
}

std::string CountMessage(int kept, int total) {
  return "Only " + std::to_string(kept) + " of " + std::to_string(total) +
         " frames had both feet and hips; stand so both cameras see all of you.";
}

// Sixteen frames stand at (1, 2) and one is off along x. The passing case still expects exactly
// (1, 2), which a plain mean would miss: 59 mm / 17 is about 3.5 mm.
std::vector<ReconstructedBody> WithStray(double stray_m) {
  std::vector<ReconstructedBody> frames = Repeat(Standing(1.0, 2.0, -kPi / 2), 16);
  frames.push_back(Standing(1.0 + stray_m, 2.0, -kPi / 2));
  return frames;
}

// Half the frames turn one way and half the other, so the mean facing stays -y while each frame
// deviates by the full angle. Heels and toes balance about the foot centre, so the turn adds no
// movement.
std::vector<ReconstructedBody> WithTurn(double deviation_deg) {
  std::vector<ReconstructedBody> frames;
  for (int i = 0; i < 16; ++i) {
    const double turn = (i % 2 == 0 ? 1.0 : -1.0) * deviation_deg * kPi / 180.0;
    frames.push_back(Standing(0.0, 0.0, -kPi / 2 + turn));
  }
  return frames;
}

std::vector<ReconstructedBody> WithNanSlot(std::size_t slot) {
  ReconstructedBody body = Standing(0.5, 0.5, -kPi / 2);
  // Only the coordinate is spoiled; the valid flag stays true, so the code under test must look at
  // the number itself.
  body.slots[slot].x = kNan;
  return Repeat(body, 15);
}

const OriginCase kOriginCases[] = {
    {"NoFrames", [] { return std::vector<ReconstructedBody>{}; }, false, CountMessage(0, 0)},
    {"FourteenOfTwenty",
     [] {
       // Fourteen complete bodies are one short of the fifteen that ExactlyFifteen accepts. The
       // six others have feet but no facing source, so they count in the total only.
       std::vector<ReconstructedBody> frames = Repeat(Standing(0, 0, 0), 14);
       for (int i = 0; i < 6; ++i) {
         frames.push_back(Standing(0, 0, 0, {.hips = false, .shoulders = false}));
       }
       return frames;
     },
     false,
     CountMessage(14, 20)},
    {"ExactlyFifteen", [] { return Repeat(Standing(0, 0, -kPi / 2), 15); }, true, "", {0, 0}, 0.0},
    {"FacingPlusX", [] { return Repeat(Standing(0, 0, 0), 15); }, true, "", {0, 0}, -90.0},
    {"FacingMinusYElsewhere",
     [] { return Repeat(Standing(1.5, -0.5, -kPi / 2), 15); },
     true,
     "",
     {1.5, -0.5},
     0.0},
    {"AnklesBeforeHeelsWithoutToes",
     [] { return Repeat(Standing(0, 0, -kPi / 2, {.toes = false}), 15); },
     true,
     "",
     {0.0, 0.02},  // facing -y: the ankles lie 2 cm behind, at +y
     0.0},
    {"HeelsAlone",
     [] { return Repeat(Standing(0, 0, -kPi / 2, {.toes = false, .ankles = false}), 15); },
     true,
     "",
     {0.0, 0.05},
     0.0},
    {"ToesAlone",
     [] { return Repeat(Standing(0, 0, -kPi / 2, {.heels = false, .ankles = false}), 15); },
     true,
     "",
     {0.0, -0.05},
     0.0},
    {"ShouldersWithoutHips",
     [] { return Repeat(Standing(0, 0, -kPi / 2, {.hips = false}), 15); },
     true,
     "",
     {0, 0},
     0.0},
    {"NeitherHipsNorShoulders",
     [] { return Repeat(Standing(0, 0, -kPi / 2, {.hips = false, .shoulders = false}), 15); },
     false,
     CountMessage(0, 15)},
    {"StrayOf59mmPasses", [] { return WithStray(0.059); }, true, "", {1.0, 2.0}, 0.0},
    {"StrayOf69mmFails",
     [] { return WithStray(0.069); },
     false,
     "The actor moved 6 cm while capturing; stand still."},
    {"TurnOf25Point7Fails",
     [] { return WithTurn(25.7); },
     false,
     "The actor turned 25 deg while capturing; keep facing one way."},
    {"MovementBeforeTurn",
     [] {
       // Both limits are broken here, the turn by 25.7 degrees and the position by 20 cm, which
       // pins down that movement is reported first.
       std::vector<ReconstructedBody> frames = WithTurn(25.7);
       frames.push_back(Standing(0.2, 0.0, -kPi / 2));
       return frames;
     },
     false,
     "The actor moved 20 cm while capturing; stand still."},
    {"OppositeFacings",
     [] {
       // Eight facings along +x and eight along -x cancel to a sum of almost zero, so there is no
       // mean direction to measure a turn against. This needs its own message.
       std::vector<ReconstructedBody> frames = Repeat(Standing(0, 0, 0), 8);
       const std::vector<ReconstructedBody> back = Repeat(Standing(0, 0, kPi), 8);
       frames.insert(frames.end(), back.begin(), back.end());
       return frames;
     },
     false,
     "The actor's facing direction was inconsistent."},
    // A valid flag on a NaN coordinate: the slot counts as missing.
    {"NanFootSlotsDropTheFrames",
     [] {
       ReconstructedBody body = Standing(0, 0, 0, {.toes = false, .ankles = false});
       // One bad heel spoils the pair, and with toes and ankles absent there is no other foot pair
       // to fall back on, so all 15 frames drop.
       body.slots[24].y = kNan;
       return Repeat(body, 15);
     },
     false,
     CountMessage(0, 15)},
    {"NanToeFallsBackToAnkles", [] { return WithNanSlot(20); }, true, "", {0.5, 0.52}, 0.0},
    {"NanHipFallsBackToShoulders", [] { return WithNanSlot(11); }, true, "", {0.5, 0.5}, 0.0},
    // Finite slots whose foot centre overflows: the result is not finite and is refused.
    {"OverflowingFootCentresFail",
     [] {
       ReconstructedBody body = Standing(0, 0, -kPi / 2);
       // Each value is finite and passes a per-slot check, but the sum of two, 2e308, exceeds the
       // largest double (about 1.8e308) and becomes infinite. All 16 frames are therefore counted
       // as kept although the result is refused.
       for (std::size_t slot : {15, 16, 20, 21, 24, 25}) body.slots[slot].x = 1e308;
       return Repeat(body, 16);
     },
     false,
     CountMessage(16, 16)},
};

INSTANTIATE_TEST_SUITE_P(Frames,
                         FloorOriginTableTest,
                         ::testing::ValuesIn(kOriginCases),
                         testing::CaseLabel());

TEST(FloorOriginTest, FacingPlusXTurnsItToMinusY) {
  const FloorOrigin origin =
      FloorOriginFromStandingPose(Repeat(Standing(0, 0, 0), 15), FloorOriginOptions{});
  ASSERT_TRUE(origin.ok);
  // Row-major rotation by -90 degrees about z, which leaves the height untouched.
  const std::array<double, 9> expected{0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(origin.F[i], expected[i], 1e-12) << i;
  // The facing (1, 0, 0) maps to (0, -1, 0).
  EXPECT_NEAR(origin.F[0] * 1.0, 0.0, 1e-12);
  // Multiplying by (1, 0, 0) picks the first column of F, whose entries sit at indices 0, 3 and 6.
  EXPECT_NEAR(origin.F[3] * 1.0, -1.0, 1e-12);
}

TEST(FloorOriginTest, ApplyMovesACameraIntoTheNewFrame) {
  std::vector<ReconstructedBody> frames = Repeat(Standing(0.7, -0.3, 0), 15);
  const FloorOrigin origin = FloorOriginFromStandingPose(frames, FloorOriginOptions{});
  ASSERT_TRUE(origin.ok);
  ASSERT_NEAR(origin.yaw_deg, -90.0, 1e-9);
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The camera stands 1 m along the old +x from the new origin. Subtracting the origin leaves (1,
  // 0, 2), and the -90 degree turn makes it (0, -1, 2).
  std::array<double, 3> position{origin.o[0] + 1.0, origin.o[1], 2.0};
  origin.ApplyFloorOrigin(rotation, position);
  EXPECT_NEAR(position[0], 0.0, 1e-12);
  EXPECT_NEAR(position[1], -1.0, 1e-12);
  EXPECT_NEAR(position[2], 2.0, 1e-12);
  // The rotation started as identity, so it must now equal F. A transposed F would show up as
  // swapped signs.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(rotation[i], origin.F[i], 1e-12) << i;
}

TEST(FloorOriginTest, ReportsTheSwayAndTurn) {
  const FloorOrigin origin = FloorOriginFromStandingPose(WithTurn(10.0), FloorOriginOptions{});
  ASSERT_TRUE(origin.ok);
  // Turn is measured from the mean facing: frames at +10 and -10 degrees report 10, not the 20
  // between the extremes.
  EXPECT_NEAR(origin.turned_deg, 10.0, 1e-9);
  EXPECT_NEAR(origin.yaw_deg, 0.0, 1e-9);
  EXPECT_NEAR(origin.moved_m, 0.0, 1e-12);
}

}  // namespace
}  // namespace quorvel
