// Root scale and ground offset: the root path sized by the hip heights about where the actor
// first stood, and one vertical offset that puts the feet in contact on the floor.
#include "pipeline/solve/FitBodyShape.h"
#include "pipeline/solve/PlaceRoot.h"
#include "pipeline/solve/RetargetToRig.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"
#include "support/ActorTakes.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::Motion;
using testing::SkeletonFitScene;
using testing::SyntheticRig;

// Stands for a missing contact probability in the cases below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Built on the first call and then shared by reference.
const SkeletonFitScene& ActorScene() {
  static const SkeletonFitScene scene;
  return scene;
}

// The rig at rest on every frame, its Hips raised by the given heights.
RigMotion RaisedRest(const Skeleton& rig, const std::vector<double>& raises) {
  RigMotion motion;
  SkeletonPose rest(rig);
  const std::int32_t hips = FindJoint(rig, "Hips");
  std::vector<Eigen::Quaterniond> rotations;
  // The rest rotations are the same on each frame, so they are gathered once and copied into the
  // motion.
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    rotations.push_back(rest.LocalRotation(static_cast<std::int32_t>(j)));
  }
  for (const double raise : raises) {
    // The fixed shift of (0.3, -0.2) keeps the anchor away from zero, so a forgotten anchor shows
    // up in the tests. Height alone varies between frames.
    motion.root.push_back(rest.LocalTranslation(hips) + Eigen::Vector3d(0.3, -0.2, raise));
    motion.rotations.push_back(rotations);
  }
  return motion;
}

// One grounding scenario. The vectors `raises`, `observed` and each row of `contacts` have one
// entry per frame, and `contacts` has one row per entry of `sites`, in the same order.
struct GroundCase {
  std::string label;
  std::vector<double> raises;                 // per frame
  std::vector<bool> observed;                 // per frame
  std::vector<std::string> sites;             // names of the contact sites
  std::vector<std::vector<double>> contacts;  // per site, per frame
  // Expected offset: minus the raise of the sample that decides, or 0 when no sample exists.
  double offset_m;
};

void PrintTo(const GroundCase& c, std::ostream* os) { *os << c.label; }

// A sample is one side on one observed frame whose largest site probability is high enough. With
// an even count the upper middle sample wins: 0.01, 0.02, 0.03, 0.05 gives index 4 / 2 = 2, so
// -0.03. In BothFeetGiveTwoSamples the samples are 0.01 (left), 0.01 and 0.05 (right), whose
// median is 0.01; counting frame 0 once would give 0.05 instead.
const GroundCase kGroundCases[] = {
    {"MedianOfFourSamples",
     {0.01, 0.02, 0.03, 0.05},
     {true, true, true, true},
     {"left_heel", "right_heel"},
     {{0.9, 0.9, 0.9, 0.9}, {0.1, 0.1, 0.1, 0.1}},
     -0.03},
    {"BothFeetGiveTwoSamples",
     {0.01, 0.04, 0.05},
     {true, true, true},
     {"left_heel", "right_toe"},
     {{0.9, 0.0, 0.0}, {0.9, 0.0, 0.7}},
     -0.01},
    {"LargestSiteOfASideDecides",
     {0.02, 0.04},
     {true, true},
     {"left_heel", "left_toe"},
     {{0.2, 0.3}, {0.6, 0.1}},
     -0.02},
    {"NoObservedFrame", {0.02, 0.04}, {false, false}, {"left_heel"}, {{1.0, 1.0}}, 0.0},
    {"UnobservedFramesGiveNoSample",
     {0.02, 0.04},
     {false, true},
     {"left_heel"},
     {{1.0, 1.0}},
     -0.04},
    {"NoSidedSites",
     {0.02, 0.04},
     {true, true},
     {"heel", "toe_left"},
     {{1.0, 1.0}, {1.0, 1.0}},
     0.0},
    {"NoContactSites", {0.02, 0.04}, {true, true}, {}, {}, 0.0},
    {"NaNContactsGiveNoSample",
     {0.02, 0.04, 0.07},
     {true, true, true},
     {"left_heel", "right_heel"},
     {{kNaN, 0.8, kNaN}, {kNaN, kNaN, kNaN}},
     -0.04},
};

class PlaceRootGround : public ::testing::TestWithParam<GroundCase> {};

// The same rig serves as target and performance skeleton, so the scale is exactly 1 and the offset
// is the sole change to the root.
TEST_P(PlaceRootGround, TakesTheUpperMedianOfTheContactSamples) {
  const GroundCase& c = GetParam();
  const Skeleton rig = SyntheticRig().Build();
  const RigMotion motion = RaisedRest(rig, c.raises);
  Keypoints3D keypoints;
  for (std::size_t s = 0; s < c.sites.size(); ++s) {
    // The sites differ by name alone, so the side has to come from the name's prefix; "heel" and
    // "toe_left" therefore belong to no side.
    keypoints.contact_sites.push_back({c.sites[s], {24}, std::nullopt});
    ContactTrack track;
    track.name = c.sites[s];
    track.probabilities = c.contacts[s];
    keypoints.contacts.push_back(track);
  }
  const PlacedRoot placed = PlaceRoot(rig, rig, motion, c.observed, keypoints);
  EXPECT_DOUBLE_EQ(placed.root_scale, 1.0);
  EXPECT_NEAR(placed.ground_offset_m, c.offset_m, 1e-12);
  const bool any_observed =
      std::find(c.observed.begin(), c.observed.end(), true) != c.observed.end();
  // Frame 0 may stand in for the first observed frame here because RaisedRest gives all frames the
  // same x and y.
  EXPECT_EQ(placed.anchor,
            any_observed ? Eigen::Vector2d(motion.root[0].head<2>()) : Eigen::Vector2d::Zero());
  // Unobserved frames are checked too: the one offset applies to the whole path.
  for (std::size_t f = 0; f < c.raises.size(); ++f) {
    EXPECT_LT((placed.root[f] - motion.root[f] - Eigen::Vector3d(0, 0, c.offset_m)).norm(), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         PlaceRootGround,
                         ::testing::ValuesIn(kGroundCases),
                         testing::CaseLabel());

// Horizontally the root becomes anchor + 2 * (root - anchor), so a point 0.5 m from the anchor
// lands 1 m from it. Height is scaled from zero, not from the anchor.
TEST(PlaceRoot, TwiceTheHipHeightDoublesMovesFromTheAnchor) {
  const SkeletonFitScene& scene = ActorScene();
  const ActorPerformance performance =
      testing::TruthPerformance(scene, scene.MakeMotion(Motion::kWalk, 30));
  const Skeleton rig = SyntheticRig().Proportions(2.0).Build();
  const RigMotion motion = RetargetToRig(performance, rig);
  std::vector<bool> observed(30, true);
  observed[0] = false;  // the anchor is the first observed frame's root
  // Empty keypoints give no contact samples, so the offset is 0 and the heights below show pure
  // scaling.
  const PlacedRoot placed = PlaceRoot(rig, performance.skeleton, motion, observed, Keypoints3D{});
  EXPECT_NEAR(placed.root_scale, 2.0, 1e-9);
  EXPECT_EQ(placed.anchor, Eigen::Vector2d(motion.root[1].head<2>()));
  for (std::size_t f = 0; f < 30; ++f) {
    const Eigen::Vector2d moved = motion.root[f].head<2>() - placed.anchor;
    EXPECT_LT((placed.root[f].head<2>() - placed.anchor - 2.0 * moved).norm(), 1e-9);
    EXPECT_NEAR(placed.root[f].z(), 2.0 * motion.root[f].z(), 1e-9);
  }
}

// The feet of a taller rig, with the actor's whole path lifted 12 cm, are put back on the
// floor on the frames whose contacts the keypoints of the recorded clip show.
TEST(PlaceRoot, FeetInContactMeetTheFloor) {
  const testing::CmuScene cmu = testing::LoadCmuClip(150);
  const SkeletonFitScene& scene = *cmu.scene;
  const std::vector<State>& walk = cmu.motion;
  // The contacts come from the walk before it is lifted, so they still mark the frames where the
  // feet were on the floor.
  const testing::ActorTake take = testing::MakeActorTake(scene, walk, 0.0, 0.0, 1);
  ActorPerformance performance = testing::TruthPerformance(scene, walk);
  // Lifted before retargeting, so the rig's motion carries the error that the ground offset has to
  // remove.
  for (Eigen::Vector3d& root : performance.root) root.z() += 0.12;
  const Skeleton rig = SyntheticRig().Prefix("").Proportions(1.15, 1.0, 1.1).Build();
  const RigMotion motion = RetargetToRig(performance, rig);
  const PlacedRoot placed =
      PlaceRoot(rig, performance.skeleton, motion, performance.observed, take.keypoints);

  // Foot joints need not lie at height zero even when the sole is on the floor, so lifts are
  // measured against their rest heights.
  SkeletonPose rest(rig);
  std::vector<double> lifts;
  for (std::size_t f = 0; f < walk.size(); ++f) {
    SkeletonPose pose = PoseFromRotations(rig, placed.root[f], motion.rotations[f]);
    for (const std::string side : {"left_", "right_"}) {
      // Largest probability among this side's sites. Starting at 0 and skipping NaN makes a side
      // without any values count as not in contact.
      double contact = 0.0;
      for (std::size_t s = 0; s < take.keypoints.contact_sites.size(); ++s) {
        const double value = take.keypoints.contacts[s].probabilities[f];
        // `rfind` with position 0 matches at the start of the name only, which makes it a prefix
        // test.
        if (take.keypoints.contact_sites[s].name.rfind(side, 0) == 0 && !std::isnan(value)) {
          contact = std::max(contact, value);
        }
      }
      if (contact < 0.5) continue;
      const std::string joint_side = side == "left_" ? "Left" : "Right";
      // The two minima are taken separately, since the lowest joint can change: with the heel
      // raised it may be the toe end, whatever it is at rest.
      double lowest = 1e9;
      double rest_lowest = 1e9;
      for (const std::string joint : {"Foot", "ToeBase", "Toe_End"}) {
        const std::int32_t j = FindJoint(rig, joint_side + joint);
        lowest = std::min(lowest, pose.GlobalPosition(j).z());
        rest_lowest = std::min(rest_lowest, rest.GlobalPosition(j).z());
      }
      lifts.push_back(lowest - rest_lowest);
    }
  }
  // Guards the median against being taken from too few samples, or from an empty vector.
  ASSERT_GT(lifts.size(), 20u);
  // Puts the upper median at index size / 2, for example element 20 of 40, without a full sort. A
  // median tolerates some frames where the foot is rolling or skating.
  std::nth_element(lifts.begin(), lifts.begin() + lifts.size() / 2, lifts.end());
  RecordProperty("median_sole_lift_mm", std::to_string(1000.0 * lifts[lifts.size() / 2]));
  EXPECT_NEAR(lifts[lifts.size() / 2], 0.0, 0.005);
  // Most of the 12 cm lift must show up as a downward offset.
  EXPECT_LT(placed.ground_offset_m, -0.1);
}

TEST(PlaceRoot, LeftContactOnARigWithoutToeEndsFails) {
  const Skeleton rig = SyntheticRig().WithoutEndJoints().Build();
  const RigMotion motion = RaisedRest(rig, {0.0, 0.0});
  Keypoints3D keypoints;
  keypoints.contact_sites.push_back({"left_heel", {24}, std::nullopt});
  keypoints.contacts.push_back({"left_heel", 0.0, {}, {0.0, 0.0}});
  // With zero probabilities no foot is in contact, so the absent toe end is never needed and the
  // rig is accepted.
  EXPECT_NO_THROW(PlaceRoot(rig, rig, motion, {true, true}, keypoints));
  // One frame of contact is enough to need the left foot's joints, and the missing one is then
  // reported by its full name.
  keypoints.contacts[0].probabilities[1] = 1.0;
  EXPECT_EQ(testing::Thrown([&] {
              PlaceRoot(rig, rig, motion, {true, true}, keypoints);
            }),
            "joint not found: mixamorig:LeftToe_End");
}

// A performance skeleton whose hips are no higher than its left toes would scale every root
// by an infinite or negative factor.
TEST(PlaceRoot, RefusesHipHeightsThatGiveNoScale) {
  const Skeleton rig = SyntheticRig().Build();
  // One factor per joint, where 1 keeps the joint's offset from its parent and 0 puts it on top of
  // its parent.
  std::vector<double> factors(rig.JointCount(), 1.0);
  // Collapsing this chain brings the left toe base up to the hips, which makes the hip height 0.
  for (const char* joint : {"LeftUpLeg", "LeftLeg", "LeftFoot", "LeftToeBase"}) {
    factors[static_cast<std::size_t>(FindJoint(rig, joint))] = 0.0;
  }
  Skeleton flat = ScaleSkeleton(rig, factors);
  const RigMotion motion = RaisedRest(rig, {0.0});
  EXPECT_THROW(PlaceRoot(rig, flat, motion, {true}, Keypoints3D{}), std::invalid_argument);
  // The call is repeated to read its message, which must give both heights so that the faulty
  // skeleton can be told apart.
  const std::string message =
      testing::Thrown([&] { PlaceRoot(rig, flat, motion, {true}, Keypoints3D{}); });
  EXPECT_NE(message.find("rest hip heights of the rig ("), std::string::npos) << message;
  EXPECT_NE(message.find("and the performance (0 m)"), std::string::npos) << message;
}

}  // namespace
}  // namespace quorvel
