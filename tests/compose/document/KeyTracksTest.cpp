/*
 * Exercises the key tracks of an entity: finding, setting and removing keys, evaluating scalar
 * curves and channels, blending aims, sampling motion paths, shaping their handles, and fitting or
 * replacing whole runs of keys. Small builders make the tracks, and the results are compared with
 * values worked out by hand, with finite differences of the sampled curve, or with a plain
 * reimplementation of the fit. The random tests use fixed seeds, so each run sees the same data.
 */
#include "compose/document/KeyTracks.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Used as a sample time and as a key time. Sampling must treat it like a time before the first
// key, while looking for a key must find nothing at it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Interpolation defaults to smooth, so tests name it just where another kind matters.
ScalarKey Key(double t, double v, KeyInterpolation i = KeyInterpolation::kSmooth) {
  ScalarKey key;
  key.t = t;
  key.v = v;
  key.i = i;
  return key;
}

// Keeps the points in the order given and does not sort them; the replacing test relies on this to
// hand over keys out of order.
std::vector<ScalarKey> Keys(const std::vector<std::pair<double, double>>& points,
                            KeyInterpolation i = KeyInterpolation::kSmooth) {
  std::vector<ScalarKey> keys;
  for (const auto& [t, v] : points) keys.push_back(Key(t, v, i));
  return keys;
}

TransformKey PathKey(double t,
                     const Eigen::Vector3d& position,
                     KeyInterpolation i = KeyInterpolation::kSmooth) {
  // Rotation, scale and both handles keep their defaults, so a test that needs them sets them
  // afterwards.
  TransformKey key;
  key.t = t;
  key.v.t = position;
  key.i = i;
  return key;
}

// Central difference of the curve.
double Slope(const std::vector<ScalarKey>& keys, double t, double h = 1e-6) {
  // At an interior key the two samples fall in different segments, so the result is the mean of
  // the slopes on either side.
  return (EvaluateCurve(keys, t + h) - EvaluateCurve(keys, t - h)) / (2.0 * h);
}

// ---- Finding the key at a time -----------------------------------------------------------

struct FindCase {
  const char* label;
  std::vector<double> key_times;
  double t;
  double fps;
  // Index of the key to be found, or nullopt when no key lies strictly within half a frame.
  std::optional<std::size_t> expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class FindKeyTest : public ::testing::TestWithParam<FindCase> {};

// At 30 fps the reach is 1/60 s, about 0.0167: for keys at 1.0 and 1.02 and a time of 1.015 the
// distances are 0.015 and 0.005, so the later key wins. The boundary cases use 32 fps because half
// a frame is then 0.015625, which binary floating point holds exactly, so "exactly half a frame"
// is really exact.
TEST_P(FindKeyTest, FindsTheNearestKeyWithinHalfAFrame) {
  const FindCase& c = GetParam();
  std::vector<ScalarKey> scalars;
  std::vector<TransformKey> transforms;
  std::vector<AimKey> aims;
  // The same times go into a scalar, a transform and an aim track, so the three lookups must agree
  // on each case.
  for (const double t : c.key_times) {
    scalars.push_back(Key(t, 0.0));
    transforms.push_back(PathKey(t, Eigen::Vector3d::Zero()));
    AimKey aim;
    aim.t = t;
    aims.push_back(aim);
  }
  EXPECT_EQ(FindScalarKey(scalars, c.t, c.fps), c.expected);
  EXPECT_EQ(FindTransformKey(transforms, c.t, c.fps), c.expected);
  EXPECT_EQ(FindAimKey(aims, c.t, c.fps), c.expected);
}

// At 30 fps half a frame is 1/60 s.
const FindCase kFindCases[] = {
    {"Exact", {0.0, 1.0, 2.0}, 1.0, 30.0, 1},
    {"EqualDistanceFindsTheEarlier", {1.0, 1.02}, 1.01, 30.0, 0},
    {"NearerLaterKey", {1.0, 1.02}, 1.015, 30.0, 1},
    {"ExactlyHalfAFrameAwayIsNotFound", {0.0, 1.0}, 1.0 + 0.5 / 32.0, 32.0, std::nullopt},
    {"JustWithinHalfAFrame", {0.0, 1.0}, 1.0 + 0.5 / 32.0 - 1e-9, 32.0, 1},
    {"FrameRateZeroUsesOneSixtieth", {1.0}, 1.0 + 1.0 / 60.0 - 1e-9, 0.0, 0},
    {"FrameRateZeroBeyondOneSixtieth", {1.0}, 1.0 + 1.0 / 60.0 + 1e-9, 0.0, std::nullopt},
    {"NegativeFrameRateUsesOneSixtieth", {1.0}, 1.01, -5.0, 0},
    {"NaNTimeFindsNothing", {0.0, 1.0}, kNaN, 30.0, std::nullopt},
    {"NaNKeyTimeIsNeverFound", {kNaN, 1.0}, 1.0, 30.0, 1},
    {"EmptyList", {}, 0.0, 30.0, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Keys, FindKeyTest, ::testing::ValuesIn(kFindCases), testing::CaseLabel());

TEST(KeyEditTest, SettingNearAKeyChangesOnlyItsValue) {
  std::vector<TransformKey> keys = {
      PathKey(1.0, Eigen::Vector3d::Zero(), KeyInterpolation::kLinear)};
  // Set so the test can see that changing the value leaves the handle alone.
  keys[0].ho = Eigen::Vector3d(0.1, 0.0, 0.0);
  Transform moved;
  moved.t = Eigen::Vector3d(3.0, 0.0, 0.0);
  // 1.01 is 0.01 s from the key, less than half a frame at 30 fps, so the existing key takes the
  // value and keeps its own time of 1.0.
  SetTransformKey(keys, 1.01, moved, 30.0);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].t, 1.0);
  EXPECT_EQ(keys[0].i, KeyInterpolation::kLinear);
  EXPECT_EQ(keys[0].ho, Eigen::Vector3d(0.1, 0.0, 0.0));
  EXPECT_EQ(keys[0].v.t, moved.t);

  // A new key goes after every key of its time, smooth and without handles.
  std::vector<ScalarKey> scalars = Keys({{0.0, 1.0}, {1.0, 2.0}, {1.0, 3.0}, {2.0, 4.0}});
  // No key is within 1/60 s of 1.5, so one is inserted. Three keys are earlier, two of them at
  // 1.0, which gives index 3.
  EXPECT_EQ(SetScalarKey(scalars, 1.5, 9.0, 30.0), 3u);
  EXPECT_EQ(scalars[3].v, 9.0);
  EXPECT_EQ(SetScalarKey(scalars, 1.0, 5.0, 30.0), 1u);  // the earlier of two at one distance
  EXPECT_EQ(scalars[1].v, 5.0);
  EXPECT_EQ(scalars[2].v, 3.0);

  AimTarget target;
  target.entity = "e1";
  target.joint = "Head";
  std::vector<AimKey> aims;
  EXPECT_EQ(SetAimKey(aims, 2.0, target, 30.0), 0u);
  target.entity = "e2";
  // 0.001 s away from the first aim key: its target is replaced, the list does not grow and the
  // time stays 2.0.
  EXPECT_EQ(SetAimKey(aims, 2.001, target, 30.0), 0u);
  EXPECT_EQ(aims[0].v.entity, "e2");
  EXPECT_EQ(aims[0].t, 2.0);

  EXPECT_TRUE(RemoveScalarKey(scalars, 1.0, 30.0));
  // Five keys stood here after the insertion at 1.5; removing takes one key even though two share
  // the time 1.0.
  EXPECT_EQ(scalars.size(), 4u);
  EXPECT_EQ(scalars[1].v, 3.0);  // the earlier one went
  EXPECT_FALSE(RemoveScalarKey(scalars, 5.0, 30.0));
  // Removal uses the same reach as setting, so 0.99 still hits the key at 1.0.
  EXPECT_TRUE(RemoveTransformKey(keys, 0.99, 30.0));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(RemoveAimKey(aims, 2.0, 30.0));
}

TEST(KeyEditTest, NewVisibilityKeysHoldAndKeyedOnesKeepTheirInterpolation) {
  EntityKeys keys;
  // A new visibility key holds its value, unlike a new key of the pan channel below, which is
  // smooth.
  const std::size_t index = SetChannelKey(keys, KeyChannel::kVisibility, 1.0, 0.0, 30.0);
  EXPECT_EQ(keys.visible[index].i, KeyInterpolation::kConstant);
  keys.visible[index].i = KeyInterpolation::kLinear;
  // Setting at the same time again finds the existing key, so the linear interpolation given to it
  // by hand must survive and just the value changes.
  SetChannelKey(keys, KeyChannel::kVisibility, 1.0, 1.0, 30.0);
  EXPECT_EQ(keys.visible[index].i, KeyInterpolation::kLinear);
  EXPECT_EQ(keys.visible[index].v, 1.0);
  SetChannelKey(keys, KeyChannel::kPan, 1.0, 10.0, 30.0);
  EXPECT_EQ(keys.pan_deg[0].i, KeyInterpolation::kSmooth);
  // Comparing addresses shows that Track hands out the member itself, so edits through it reach
  // the entity's keys.
  EXPECT_EQ(&keys.Track(KeyChannel::kFocalLength), &keys.focal_mm);
  EXPECT_EQ(&keys.Track(KeyChannel::kTilt), &keys.tilt_deg);
  // A number cast to a channel still gets a real track rather than an invalid reference: 9 leads
  // to the intensity track.
  EXPECT_EQ(&keys.Track(static_cast<KeyChannel>(9)), &keys.intensity);
}

// ---- Scalar curves ---------------------------------------------------------------------

struct CurveCase {
  const char* label;
  std::vector<ScalarKey> keys;
  double t;
  double expected;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.label; }

class CurveTest : public ::testing::TestWithParam<CurveCase> {};

// Outside the keys the curve holds the nearest end value. With two smooth keys both tangents are
// 0, so halfway between 0 and 4 the curve is at 2. Where two keys share the time 1.0, the segment
// after them starts from the later one: with 2 and 6 there and 6 at 3 s, the curve is 6 at 2 s.
TEST_P(CurveTest, HandValues) {
  const CurveCase& c = GetParam();
  EXPECT_NEAR(EvaluateCurve(c.keys, c.t), c.expected, 1e-12);
}

// The smooth 0, 10, 20 curve has tangent 10 at 1 s and 0 at the ends: on [0, 1] it is
// h01 · 10 + h11 · 10, which is 10 (3f² − 2f³) + 10 (f³ − f²) = 5 − 1.25 = 3.75 at f = 0.5.
const CurveCase kCurveCases[] = {
    {"OneKeyBefore", {Key(1.0, 7.0)}, -5.0, 7.0},
    {"OneKeyAfter", {Key(1.0, 7.0)}, 50.0, 7.0},
    {"BeforeTheFirst", Keys({{1.0, 3.0}, {2.0, 5.0}}), 0.0, 3.0},
    {"AfterTheLast", Keys({{1.0, 3.0}, {2.0, 5.0}}), 9.0, 5.0},
    {"NaNSamplesLikeBeforeTheFirst", Keys({{1.0, 3.0}, {2.0, 5.0}}), kNaN, 3.0},
    {"SmoothMidSegment", Keys({{0.0, 0.0}, {1.0, 10.0}, {2.0, 20.0}}), 0.5, 3.75},
    {"SmoothAtTheMiddleKey", Keys({{0.0, 0.0}, {1.0, 10.0}, {2.0, 20.0}}), 1.0, 10.0},
    {"TwoSmoothKeysHalfway", Keys({{0.0, 0.0}, {2.0, 4.0}}), 1.0, 2.0},
    {"LinearIsStraight", Keys({{0.0, 0.0}, {4.0, 8.0}}, KeyInterpolation::kLinear), 1.0, 2.0},
    {"ConstantHolds", Keys({{0.0, 2.0}, {4.0, 8.0}}, KeyInterpolation::kConstant), 3.99, 2.0},
    {"ConstantReachesTheNextKey",
     Keys({{0.0, 2.0}, {4.0, 8.0}}, KeyInterpolation::kConstant),
     4.0,
     8.0},
    {"KeysAtOneTime", Keys({{1.0, 2.0}, {1.0, 6.0}, {3.0, 6.0}}), 2.0, 6.0},
};

INSTANTIATE_TEST_SUITE_P(Curves, CurveTest, ::testing::ValuesIn(kCurveCases), testing::CaseLabel());

TEST(CurveShapeTest, TangentsAtKeysByFiniteDifferences) {
  const std::vector<ScalarKey> rising = Keys({{0.0, 0.0}, {1.0, 10.0}, {2.0, 20.0}});
  // The neighbours rise by 20 over 2 s, which gives the tangent 10 at the middle key.
  EXPECT_NEAR(Slope(rising, 1.0), 10.0, 1e-4);
  // Centred one step inside the end, so the samples are at 0 and 2e-6 and neither falls outside
  // the keys, where the curve is constant.
  EXPECT_NEAR(Slope(rising, 1e-6), 0.0, 1e-3);
  EXPECT_NEAR(Slope(rising, 2.0 - 1e-6), 0.0, 1e-3);

  // The slopes on either side of the middle key are 10 and -10. A tangent other than 0 there would
  // carry the curve above 10 on one side, which the loop below looks for.
  const std::vector<ScalarKey> peak = Keys({{0.0, 0.0}, {1.0, 10.0}, {2.0, 0.0}});
  EXPECT_NEAR(Slope(peak, 1.0), 0.0, 1e-4);
  for (double t = 0.0; t <= 2.0; t += 0.01) EXPECT_LE(EvaluateCurve(peak, t), 10.0);
}

// Seeded random data: the automatic tangents never overshoot monotone data and the curve is
// C¹ at every interior key.
TEST(CurveShapeTest, MonotoneDataNeverOvershootsAndInteriorKeysAreSmooth) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> step(0.05, 2.0);
  std::uniform_real_distribution<double> rise(0.0, 5.0);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<ScalarKey> keys;
    double t = 0.0;
    double v = 0.0;
    for (int k = 0; k < 8; ++k) {
      keys.push_back(Key(t, v));
      t += step(random);
      // Adds nothing after keys 2 and 5, so keys 3 and 6 repeat the value before them. On such a
      // flat stretch any tangent other than 0 would show as an overshoot.
      v += (k % 3 == 2) ? 0.0 : rise(random);  // flat stretches too
    }
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
      for (int s = 0; s <= 50; ++s) {
        // Samples both ends of the segment and 49 points between them.
        const double at = keys[k].t + (keys[k + 1].t - keys[k].t) * s / 50.0;
        const double value = EvaluateCurve(keys, at);
        // The values never fall from key to key, so staying between the two keys of each segment
        // is what "no overshoot" means here. The 1e-12 allows for rounding.
        EXPECT_GE(value, keys[k].v - 1e-12) << "trial " << trial << " key " << k;
        EXPECT_LE(value, keys[k + 1].v + 1e-12) << "trial " << trial << " key " << k;
      }
    }
    // The first and last keys are left out because the curve has keys on just one side of them.
    for (std::size_t k = 1; k + 1 < keys.size(); ++k) {
      const double h = 1e-7;
      const double left = (EvaluateCurve(keys, keys[k].t) - EvaluateCurve(keys, keys[k].t - h)) / h;
      const double right =
          (EvaluateCurve(keys, keys[k].t + h) - EvaluateCurve(keys, keys[k].t)) / h;
      // The tolerance grows with the slope, since closely spaced keys can make the curve steep;
      // below a slope of 1 it is a fixed 1e-3.
      EXPECT_NEAR(left, right, 1e-3 * std::max(1.0, std::abs(left))) << "trial " << trial;
    }
  }
}

TEST(ChannelTest, VisibilitySteps) {
  Entity entity;
  // The keys are smooth on purpose: visibility must step all the same, so at 1.99 the value is
  // still exactly 1 and it drops at 2.0.
  entity.keys.visible = Keys({{1.0, 1.0}, {2.0, 0.0}}, KeyInterpolation::kSmooth);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kVisibility, 0.5), 1.0);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kVisibility, 1.0), 1.0);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kVisibility, 1.99), 1.0);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kVisibility, 2.0), 0.0);
  EXPECT_TRUE(entity.VisibleAt(1.5));
  EXPECT_FALSE(entity.VisibleAt(2.5));
  EXPECT_TRUE(entity.VisibleAt(kNaN));  // like a time before the first key

  Entity hidden;
  hidden.visible = false;
  // Without keys the static flag answers, as 0 or 1.
  EXPECT_EQ(hidden.ChannelValue(KeyChannel::kVisibility, 0.0), 0.0);
  EXPECT_FALSE(hidden.VisibleAt(0.0));
  // The static flag is a bool, so a value of 0.5 has to become one of two states, and it counts as
  // visible.
  hidden.SetChannelValue(KeyChannel::kVisibility, 0.5);
  EXPECT_TRUE(hidden.visible);
}

TEST(ChannelTest, StaticValuesAndParts) {
  Entity entity;
  EXPECT_FALSE(entity.HasChannel(KeyChannel::kFocalLength));
  EXPECT_TRUE(entity.HasChannel(KeyChannel::kVisibility));
  // A channel whose part is absent reads as 0 instead of failing, so callers that need to tell the
  // two apart ask HasChannel.
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kFocalLength, 0.0), 0.0);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kIntensity, 0.0), 0.0);
  entity.SetChannelValue(KeyChannel::kFocalLength, 50.0);  // no camera: nothing
  // Shows that setting the focal length above did not create a camera: sampling still gives
  // nothing.
  EXPECT_FALSE(SampleCamera(entity, 0.0));

  entity.camera = CameraComponent();
  entity.SetChannelValue(KeyChannel::kFocalLength, 50.0);
  EXPECT_TRUE(entity.HasChannel(KeyChannel::kPan));
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kFocalLength, 0.0), 50.0);
  EXPECT_EQ(entity.ChannelValue(KeyChannel::kPan, 0.0), 0.0);
  entity.keys.focal_mm = Keys({{0.0, 20.0}, {2.0, 40.0}}, KeyInterpolation::kLinear);
  // Halfway between 20 at 0 s and 40 at 2 s; the keys take over from the static 50.
  EXPECT_DOUBLE_EQ(SampleCamera(entity, 1.0)->focal_mm, 30.0);

  entity.light = LightComponent();
  entity.SetChannelValue(KeyChannel::kIntensity, 3.0);
  EXPECT_EQ(SampleLight(entity, 0.0)->intensity, 3.0);
  // Intensity keys dipping below 0 give 0 there.
  entity.keys.intensity = Keys({{0.0, 1.0}, {1.0, -2.0}, {2.0, 1.0}}, KeyInterpolation::kLinear);
  // The key itself is at -2, so the clamp applies to the sampled value even exactly at a key.
  EXPECT_EQ(SampleLight(entity, 1.0)->intensity, 0.0);
  // The line falls by 3 over the first second, so at 0.25 s it is 1 - 0.75 = 0.25, still above the
  // clamp.
  EXPECT_DOUBLE_EQ(SampleLight(entity, 0.25)->intensity, 0.25);
}

TEST(AimBlendTest, WeightsByInterpolation) {
  Entity entity;
  entity.aim = AimComponent();
  entity.aim->target.entity = "static";
  // Without aim keys the static target is the whole answer, and a weight of 0 leaves nothing to
  // blend towards.
  EXPECT_EQ(SampleAim(entity, 1.0).from.entity, "static");
  EXPECT_EQ(SampleAim(entity, 1.0).weight, 0.0);

  // The sample at 1.5 lies a quarter of the way from 1 to 3. Smooth gives 3 · 0.25² - 2 · 0.25³ =
  // 0.1875 - 0.03125 = 0.15625, linear gives the fraction itself, and constant stays on the first
  // target.
  for (const auto& [interpolation, expected] :
       std::vector<std::pair<KeyInterpolation, double>>{{KeyInterpolation::kSmooth, 0.15625},
                                                        {KeyInterpolation::kLinear, 0.25},
                                                        {KeyInterpolation::kConstant, 0.0}}) {
    entity.keys.aim.clear();
    AimKey a;
    a.t = 1.0;
    a.v.entity = "a";
    a.i = interpolation;
    AimKey b;
    b.t = 3.0;
    b.v.entity = "b";
    entity.keys.aim = {a, b};
    const AimBlend blend = SampleAim(entity, 1.5);
    EXPECT_EQ(blend.from.entity, "a");
    EXPECT_EQ(blend.to.entity, "b");
    EXPECT_DOUBLE_EQ(blend.weight, expected);
    // Before the first key both ends of the blend must already be usable, so the first key's
    // target is expected in "to" as well; after the last key its target is in "from".
    EXPECT_EQ(SampleAim(entity, 0.0).to.entity, "a");
    EXPECT_EQ(SampleAim(entity, kNaN).to.entity, "a");
    EXPECT_EQ(SampleAim(entity, 4.0).from.entity, "b");
  }
}

// ---- Motion paths ----------------------------------------------------------------------

TEST(PathTest, AsKeyedPassesEveryKeyAtItsTime) {
  std::vector<TransformKey> keys = {PathKey(0.0, {0, 0, 0}),
                                    PathKey(1.0, {1, 2, 0}),
                                    PathKey(3.0, {4, 0, 1}),
                                    PathKey(4.0, {5, 5, 5})};
  keys[1].v.r = Eigen::Quaterniond(Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()));
  // The axis is normalized because Eigen's AngleAxis expects a unit vector.
  keys[2].v.r = Eigen::Quaterniond(Eigen::AngleAxisd(2.5, Eigen::Vector3d(1, 1, 0).normalized()));
  keys[2].v.s = Eigen::Vector3d(2, 1, 1);
  const PathTiming timing;
  for (const TransformKey& key : keys) {
    const Transform at = SampleTransformKeys(keys, key.t, timing);
    // isApprox compares relative to the length of the vectors, which leaves no room for rounding
    // at the key placed at the origin; the absolute distance covers that key.
    EXPECT_TRUE(at.t.isApprox(key.v.t, 1e-12) || (at.t - key.v.t).norm() < 1e-12);
    // The absolute value is needed because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::abs(at.r.coeffs().dot(key.v.r.coeffs())), 1.0, 1e-12);
    EXPECT_LT((at.s - key.v.s).norm(), 1e-12);
  }
  // Just before a key the smooth rotation arrives at it continuously.
  const Transform before = SampleTransformKeys(keys, 3.0 - 1e-9, timing);
  EXPECT_NEAR(std::abs(before.r.coeffs().dot(keys[2].v.r.coeffs())), 1.0, 1e-9);
  // The segment after a constant key holds it; a linear one is straight.
  keys[1].i = KeyInterpolation::kConstant;
  // Key 1 is at 1 s and the next at 3 s, so 2.9 is still inside the held segment and must give its
  // position exactly.
  EXPECT_EQ(SampleTransformKeys(keys, 2.9, timing).t, keys[1].v.t);
  keys[1].i = KeyInterpolation::kLinear;
  // Halfway in time between (1, 2, 0) and (4, 0, 1), hence the plain midpoint.
  EXPECT_LT((SampleTransformKeys(keys, 2.0, timing).t - Eigen::Vector3d(2.5, 1, 0.5)).norm(),
            1e-12);
  EXPECT_EQ(SampleTransformKeys(keys, kNaN, timing).t, keys[0].v.t);
}

// With explicit handles a smooth segment is the cubic Bézier through P_a, P_a + ho, P_b + hi,
// P_b.
TEST(PathTest, HandlesAreBezierControlPoints) {
  std::vector<TransformKey> keys = {PathKey(0.0, {0, 0, 0}), PathKey(2.0, {4, 0, 0})};
  keys[0].ho = Eigen::Vector3d(1, 2, 0);
  keys[1].hi = Eigen::Vector3d(0, 1, -1);
  const Eigen::Vector3d p0 = keys[0].v.t;
  // Handles are stored as offsets from their key's position, so they are added to it to get
  // control points.
  const Eigen::Vector3d p1 = p0 + *keys[0].ho;
  const Eigen::Vector3d p3 = keys[1].v.t;
  const Eigen::Vector3d p2 = p3 + *keys[1].hi;
  // Steps of 1/8 are exact in binary, so the loop also reaches f = 1. The keys span 2 s, which is
  // why the sample time is 2f.
  for (double f = 0.0; f <= 1.0; f += 0.125) {
    const double g = 1.0 - f;
    const Eigen::Vector3d bezier =
        g * g * g * p0 + 3 * g * g * f * p1 + 3 * g * f * f * p2 + f * f * f * p3;
    EXPECT_LT((SampleTransformKeys(keys, 2.0 * f, PathTiming()).t - bezier).norm(), 1e-12) << f;
  }
}

TEST(PathTest, EvenTimingPassesTheMiddleKeyWhereArcLengthAndEasesPutIt) {
  // A straight line of length 2 over 4 s, the middle key 1 m along at 1 s. With eases of 1 s
  // the cruise speed is 2 / (4 − 1) and the middle key is reached when 2/3 (τ − 0.5) = 1.
  std::vector<TransformKey> keys = {PathKey(0.0, {0, 0, 0}, KeyInterpolation::kLinear),
                                    PathKey(1.0, {1, 0, 0}, KeyInterpolation::kLinear),
                                    PathKey(4.0, {2, 0, 0}, KeyInterpolation::kLinear)};
  PathTiming timing;
  // Even timing ignores the time of the middle key and places it by distance travelled. The eases
  // are left at their defaults, which the numbers below take as 1 s each.
  timing.even = true;
  // At the cruise speed of 2/3 the distance at 2 s is 2/3 · 1.5 = 1, so the key set at 1 s is
  // passed a second later.
  EXPECT_NEAR(SampleTransformKeys(keys, 2.0, timing).t.x(), 1.0, 1e-12);
  // At the end of the ease-in the distance is half of what a full second at cruise speed would
  // cover.
  EXPECT_NEAR(SampleTransformKeys(keys, 1.0, timing).t.x(), 2.0 / 3.0 * 0.5, 1e-12);

  // A run of 1 s with eases of 1 s each: both become 0.5 s, the cruise speed twice the length.
  std::vector<TransformKey> short_run = {PathKey(0.0, {0, 0, 0}, KeyInterpolation::kLinear),
                                         PathKey(1.0, {3, 0, 0}, KeyInterpolation::kLinear)};
  const double h = 1e-6;
  // The shortened eases meet at 0.5 s, so the cruise speed of 3 / (1 - 0.5) = 6 is reached just at
  // that moment and the difference has to be centred there.
  const double speed = (SampleTransformKeys(short_run, 0.5 + h, timing).t.x() -
                        SampleTransformKeys(short_run, 0.5 - h, timing).t.x()) /
                       (2 * h);
  EXPECT_NEAR(speed, 6.0, 1e-5);
  EXPECT_NEAR(SampleTransformKeys(short_run, 0.5, timing).t.x(), 1.5, 1e-12);
}

TEST(PathTest, EvenTimingHasMonotoneDistanceAndOneCruiseSpeed) {
  // A curved smooth path; its arc length is measured on a fine polyline of the path itself.
  // The timing's own table is a 32-chord polyline per segment with the parameter linear
  // between chords: where a segment's parameter speed varies, the speed ripples by a few
  // percent around the cruise speed.
  // Keys on a circle of radius 3 at uneven angles and times.
  std::vector<TransformKey> keys;
  // Both lists are uneven, so a sampler that went by key times would show clearly different speeds
  // from segment to segment.
  const double angles[] = {0.0, 0.5, 1.2, 1.6, 2.4};
  const double times[] = {0.0, 0.5, 3.0, 3.5, 8.0};
  for (int k = 0; k < 5; ++k) {
    keys.push_back(PathKey(times[k], {3 * std::cos(angles[k]), 3 * std::sin(angles[k]), 0.2 * k}));
  }
  PathTiming timing;
  timing.even = true;
  timing.ease_in = 1.0;
  timing.ease_out = 1.5;
  const double dt = 1e-3;
  std::vector<double> distance = {0.0};
  Eigen::Vector3d previous = SampleTransformKeys(keys, 0.0, timing).t;
  for (double t = dt; t <= 8.0 + 1e-12; t += dt) {
    const Eigen::Vector3d p = SampleTransformKeys(keys, t, timing).t;
    // The running sum makes distance[k] the length covered after k steps of 1 ms, which serves as
    // the measured arc length.
    distance.push_back(distance.back() + (p - previous).norm());
    previous = p;
  }
  for (std::size_t k = 1; k < distance.size(); ++k) EXPECT_GE(distance[k], distance[k - 1]);
  const double length = distance.back();
  // Each ease covers half the distance of the same time at full speed, so the run of 8 s counts as
  // 8 - 1.25 = 6.75 s of cruising.
  const double cruise = length / (8.0 - (1.0 + 1.5) / 2.0);
  // Cruising lasts from 1.0 to 6.5 s. These bounds keep each sample and its window of 10 ms on
  // either side clear of both eases.
  for (double t = 1.2; t < 6.3; t += 0.1) {
    const auto k = static_cast<std::size_t>(std::lround(t / dt));
    const double speed = (distance[k + 10] - distance[k - 10]) / (20 * dt);
    EXPECT_NEAR(speed, cruise, 0.04 * cruise) << t;
  }
  // The eases start and stop at rest.
  EXPECT_LT((distance[10] - distance[0]) / (10 * dt), 0.01 * cruise);
  // The last ten steps must cover less than 1 percent of the distance they would at cruise speed.
  EXPECT_NEAR(distance.back() - distance[distance.size() - 11], 0.0, 0.01 * cruise * 10 * dt);
}

TEST(PathTest, EvenTimingStopsAtAConstantKeyAndFallsBackWhenKeysShareAPlace) {
  std::vector<TransformKey> keys = {PathKey(0.0, {0, 0, 0}, KeyInterpolation::kLinear),
                                    PathKey(2.0, {2, 0, 0}, KeyInterpolation::kConstant),
                                    PathKey(3.0, {5, 0, 0}, KeyInterpolation::kLinear)};
  PathTiming timing;
  timing.even = true;
  // The even run ends at the constant key, so its position has to be reached at that key's own
  // time.
  EXPECT_NEAR(SampleTransformKeys(keys, 2.0 - 1e-9, timing).t.x(), 2.0, 1e-6);
  // During the hold the position stays at 2; the move to 5 happens at once when the last key's
  // time comes.
  EXPECT_EQ(SampleTransformKeys(keys, 2.5, timing).t.x(), 2.0);
  EXPECT_EQ(SampleTransformKeys(keys, 3.0, timing).t.x(), 5.0);

  // Keys at one place: the rotation goes by the key times.
  std::vector<TransformKey> spin = {PathKey(0.0, {1, 1, 1}, KeyInterpolation::kLinear),
                                    PathKey(2.0, {1, 1, 1}, KeyInterpolation::kLinear)};
  spin[1].v.r = Eigen::Quaterniond(Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()));
  // The path has no length to share out, so time has to drive the turn: 1 s of 2 s gives half of
  // the 1 radian.
  const Transform half = SampleTransformKeys(spin, 1.0, timing);
  EXPECT_NEAR(Eigen::AngleAxisd(half.r.normalized()).angle(), 0.5, 1e-12);
}

TEST(PathHandleTest, DraggedHandlesStayAntiparallel) {
  std::vector<TransformKey> keys = {
      PathKey(0.0, {0, 0, 0}), PathKey(1.0, {1, 1, 0}), PathKey(3.0, {3, 1, 0})};
  const PathTiming timing;
  // Automatic handles: a third of the tangent times the span on their side.
  const Eigen::Vector3d in_before = PathHandle(keys, 1, false, timing);
  // The first key has no segment before it and the last none after it, so those handles are zero
  // rather than an error.
  EXPECT_EQ(PathHandle(keys, 0, false, timing), Eigen::Vector3d::Zero());
  EXPECT_EQ(PathHandle(keys, 2, true, timing), Eigen::Vector3d::Zero());

  const Eigen::Vector3d dragged(0.0, 0.6, 0.8);
  SetPathHandle(keys, 1, true, dragged, timing);
  // Both are dereferenced below, so the test has to stop if dragging one handle did not store the
  // other one too.
  ASSERT_TRUE(keys[1].ho && keys[1].hi);
  EXPECT_EQ(*keys[1].ho, dragged);
  // The opposite handle turns to stay in line but keeps the length it had before the drag, here
  // that of the automatic handle.
  EXPECT_NEAR(keys[1].hi->norm(), in_before.norm(), 1e-12);
  EXPECT_NEAR(keys[1].hi->normalized().dot(dragged.normalized()), -1.0, 1e-12);

  // An in-handle of no length gets the new length times the backward over the forward span.
  std::vector<TransformKey> flat = {
      PathKey(0.0, {0, 0, 0}), PathKey(1.0, {1, 1, 1}), PathKey(3.0, {0, 0, 0})};
  ASSERT_LT(PathHandle(flat, 1, false, timing).norm(), 1e-9);  // an extreme on every axis
  // The length 1 is scaled by the spans, 1 s backward over 2 s forward, so the in-handle becomes
  // 0.5 long and points the other way.
  SetPathHandle(flat, 1, true, Eigen::Vector3d(1, 0, 0), timing);
  EXPECT_NEAR(flat[1].hi->norm(), 1.0 * 1.0 / 2.0, 1e-12);
  EXPECT_NEAR(flat[1].hi->x(), -0.5, 1e-12);

  // The first key's out-handle and the last key's in-handle change alone.
  SetPathHandle(keys, 0, true, Eigen::Vector3d(0, 0, 1), timing);
  EXPECT_FALSE(keys[0].hi.has_value());
  SetPathHandle(keys, 2, false, Eigen::Vector3d(0, 0, 1), timing);
  EXPECT_FALSE(keys[2].ho.has_value());
  // At the ends there is no opposite handle to adjust, so the dragged vector is stored as it is.
  EXPECT_EQ(*keys[2].hi, Eigen::Vector3d(0, 0, 1));
}

// ---- Fitting and replacing -------------------------------------------------------------

// FitScalarKeys written out as it reads: each round evaluates the curve at every sample.
std::vector<ScalarKey> PlainFit(const std::vector<std::pair<double, double>>& samples,
                                double tolerance) {
  if (samples.empty()) return {};
  std::vector<bool> chosen(samples.size(), false);
  // The ends are chosen from the start, so the keys span all the samples. With a single sample
  // both are the same element and one key results.
  chosen.front() = chosen.back() = true;
  // Each round adds one sample or returns, so the loop ends at the latest when all samples are
  // chosen.
  while (true) {
    std::vector<ScalarKey> keys;
    // Rebuilding in sample order keeps the keys in the order of the samples, which the curve
    // evaluation needs to be the order of time.
    for (std::size_t s = 0; s < samples.size(); ++s) {
      if (chosen[s]) keys.push_back(Key(samples[s].first, samples[s].second));
    }
    std::optional<std::size_t> worst;
    double worst_error = 0.0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
      if (chosen[s]) continue;
      const double error = std::abs(EvaluateCurve(keys, samples[s].first) - samples[s].second);
      // The strict comparison keeps the earliest of equally bad samples. FitScalarKeys has to
      // break ties the same way for the two fits to match key by key.
      if (error > tolerance && (!worst || error > worst_error)) {
        worst = s;
        worst_error = error;
      }
    }
    if (!worst) return keys;
    chosen[*worst] = true;
  }
}

TEST(FitKeysTest, EdgeCases) {
  EXPECT_TRUE(FitScalarKeys({}, 0.05).empty());
  EXPECT_EQ(FitScalarKeys({{2.0, 3.0}}, 0.05).size(), 1u);
  std::vector<std::pair<double, double>> flat;
  for (int k = 0; k < 100; ++k) flat.emplace_back(k / 60.0, 4.0);
  const std::vector<ScalarKey> flat_keys = FitScalarKeys(flat, 0.05);
  // A constant track needs its two ends and nothing between them.
  ASSERT_EQ(flat_keys.size(), 2u);
  EXPECT_EQ(flat_keys[1].t, flat.back().first);

  // Two flat-ended keys stray from a line by about a tenth of its rise: a rise of 0.4 stays
  // within 0.05, a rise of 10 needs keys between.
  std::vector<std::pair<double, double>> gentle;
  std::vector<std::pair<double, double>> steep;
  for (int k = 0; k <= 100; ++k) {
    gentle.emplace_back(k / 100.0, 0.4 * k / 100.0);
    steep.emplace_back(k / 100.0, 10.0 * k / 100.0);
  }
  // The curve 3f² - 2f³ strays from the line f by at most about 0.096. Times the rise of 0.4 that
  // is 0.038, within the tolerance; times 10 it is 0.96, far outside it.
  EXPECT_EQ(FitScalarKeys(gentle, 0.05).size(), 2u);
  const std::vector<ScalarKey> steep_keys = FitScalarKeys(steep, 0.05);
  EXPECT_GT(steep_keys.size(), 2u);
  for (const auto& [t, v] : steep) EXPECT_LE(std::abs(EvaluateCurve(steep_keys, t) - v), 0.05);
}

TEST(FitKeysTest, EqualsThePlainTranscription) {
  std::mt19937 random(62);
  std::normal_distribution<double> jitter(0.0, 0.2);
  std::vector<std::pair<double, double>> samples;
  double angle = 0.0;
  for (int k = 0; k < 300; ++k) {
    // A slow wave with noise on top, so many samples exceed the tolerance and the fit has to go
    // through many rounds.
    angle += 0.3 * std::sin(k / 20.0) + jitter(random);
    samples.emplace_back(k / 60.0, angle);
  }
  const std::vector<ScalarKey> fast = FitScalarKeys(samples, 0.05);
  const std::vector<ScalarKey> plain = PlainFit(samples, 0.05);
  ASSERT_EQ(fast.size(), plain.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    // Exact equality is right here: both fits take times and values straight from the samples, so
    // a difference means that another sample was chosen.
    EXPECT_EQ(fast[k].t, plain[k].t);
    EXPECT_EQ(fast[k].v, plain[k].v);
    EXPECT_EQ(fast[k].i, KeyInterpolation::kSmooth);
  }
  for (const auto& [t, v] : samples) EXPECT_LE(std::abs(EvaluateCurve(fast, t) - v), 0.05);
}

TEST(ReplaceKeysTest, RemovesWithinHalfAFrameOutsideTheRange) {
  std::vector<ScalarKey> keys =
      Keys({{0.9, 1.0}, {0.99, 2.0}, {1.5, 3.0}, {2.01, 4.0}, {2.2, 5.0}});
  // Half a frame widens the range from [1, 2] to about [0.983, 2.017], so the keys at 0.99, 1.5
  // and 2.01 go while 0.9 and 2.2 stay. The new keys are given out of order and must end up sorted
  // by time.
  ReplaceScalarKeys(keys, 1.0, 2.0, Keys({{1.2, 9.0}, {1.0, 8.0}}), 30.0);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].t, 0.9);
  EXPECT_EQ(keys[1].t, 1.0);
  EXPECT_EQ(keys[2].t, 1.2);
  EXPECT_EQ(keys[3].t, 2.2);

  // Without a frame rate half a frame is 1/60 s, not the whole track.
  std::vector<ScalarKey> zero_fps = Keys({{0.0, 1.0}, {0.99, 2.0}, {5.0, 3.0}});
  // With no new keys this is a plain removal. The key at 0.99 is within 1/60 s of the range and
  // goes; the other two are far outside it.
  ReplaceScalarKeys(zero_fps, 1.0, 2.0, {}, 0.0);
  ASSERT_EQ(zero_fps.size(), 2u);
  EXPECT_EQ(zero_fps[0].t, 0.0);
  EXPECT_EQ(zero_fps[1].t, 5.0);
}

}  // namespace
}  // namespace quorvel
