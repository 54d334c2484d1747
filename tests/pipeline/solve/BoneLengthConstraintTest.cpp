/*
 * Exercises BoneLengthConstraint::Apply on random bodies: the modes that only copy, the one that
 * re-places children along the observed directions, and the one that moves bone ends iteratively.
 * A test draws a body with RandomBody, builds a constraint with WithTargets, and compares the
 * output frame with the untouched input. Bones are addressed by their row in BonePairTable, so the
 * literal rows 11 and 17 used below depend on that table's order.
 */
#include "pipeline/records/Keypoints.h"
#include "pipeline/solve/BoneLengthConstraint.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// A random body: every keypoint placed from its table parent by a random bone.
BodyKeypointFrame RandomBody(std::mt19937& rng) {
  std::normal_distribution<double> normal(0.0, 0.2);
  BodyKeypointFrame frame;
  frame.keypoints[kHipCentre] = {0.0, 0.0, 1.0, true};
  // A child is placed from its parent's coordinates, so this relies on the table listing the bone
  // that places a joint before the bones that start from it. Only the hip centre is set
  // beforehand.
  for (const BonePair& bone : BonePairTable()) {
    const Keypoint3D& p = frame.keypoints[bone.parent];
    frame.keypoints[bone.child] = {p.x + normal(rng), p.y + normal(rng), p.z + normal(rng), true};
  }
  // Weights differ from slot to slot (slot 3 gets 0.03), so a weight copied to the wrong slot
  // shows up in the comparison.
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) frame.weights[k] = 0.01 * k;
  return frame;
}

BoneLengthConstraint WithTargets(BoneLengthMode mode, double length = 0.25) {
  BoneLengthConstraint c;
  c.mode = mode;
  c.target_lengths.fill(length);
  return c;
}

// Reads coordinates without looking at the valid flags, so the result means something only when
// both ends are valid.
double BoneLength(const BodyKeypointFrame& f, std::size_t j) {
  const BonePair& b = BonePairTable()[j];
  return (At(f.keypoints[b.child]) - At(f.keypoints[b.parent])).norm();
}

TEST(BoneLengthConstraintTest, NoneAndUnknownModesCopyExactly) {
  std::mt19937 rng(1);
  BodyKeypointFrame in = RandomBody(rng);
  in.keypoints[4] = {7.0, 7.0, 7.0, false};
  for (const auto mode : {BoneLengthMode::none, static_cast<BoneLengthMode>(5)}) {
    BodyKeypointFrame out;
    // Starts out valid so that the false flag expected below can only come from Apply writing it.
    out.keypoints[4] = {1.0, 1.0, 1.0, true};
    WithTargets(mode).Apply(out, in);
    EXPECT_FALSE(out.keypoints[4].valid);
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      if (k == 4) continue;
      EXPECT_EQ(At(out.keypoints[k]), At(in.keypoints[k]));
    }
    EXPECT_EQ(out.weights, in.weights);
  }
}

TEST(BoneLengthConstraintTest, PreserveDirectionGivesEveryBoneItsLength) {
  std::mt19937 rng(2);
  const BodyKeypointFrame in = RandomBody(rng);
  BoneLengthConstraint c = WithTargets(BoneLengthMode::preserve_direction);
  // Row 0 gets 0.10 and row 17 gets 0.27, so a length taken from another row fails.
  for (std::size_t j = 0; j < kBonePairCount; ++j) c.target_lengths[j] = 0.1 + 0.01 * j;
  BodyKeypointFrame out;
  c.Apply(out, in);
  EXPECT_EQ(At(out.keypoints[kHipCentre]), At(in.keypoints[kHipCentre]));
  for (std::size_t j = 0; j < kBonePairCount; ++j) {
    const BonePair& b = BonePairTable()[j];
    EXPECT_NEAR(BoneLength(out, j), c.target_lengths[j], 1e-12) << j;
    const Eigen::Vector3d d_in = At(in.keypoints[b.child]) - At(in.keypoints[b.parent]);
    const Eigen::Vector3d d_out = At(out.keypoints[b.child]) - At(out.keypoints[b.parent]);
    EXPECT_NEAR(d_in.normalized().dot(d_out.normalized()), 1.0, 1e-12) << j;
  }
}

TEST(BoneLengthConstraintTest, PreserveDirectionPlacesTheFootFromTheObservedAnkleWithoutAKnee) {
  std::mt19937 rng(3);
  BodyKeypointFrame in = RandomBody(rng);
  // Without the knee the ankle has no parent to be placed from. It must keep its observed position
  // and still serve as the start of the heel bone.
  in.keypoints[kLeftKnee].valid = false;
  BodyKeypointFrame out;
  WithTargets(BoneLengthMode::preserve_direction).Apply(out, in);
  EXPECT_FALSE(out.keypoints[kLeftKnee].valid);
  EXPECT_EQ(At(out.keypoints[kLeftAnkle]), At(in.keypoints[kLeftAnkle]));
  EXPECT_NEAR(BoneLength(out, 17), 0.25, 1e-12);  // ankle to heel, placed from the ankle
}

// With stiffness 1 every bone has its target length right after its visit; the bones from the
// hip centre move their child only.
TEST(BoneLengthConstraintTest, PositionBasedAtFullStiffnessClosesEachBoneOnItsVisit) {
  std::mt19937 rng(4);
  const BodyKeypointFrame in = RandomBody(rng);
  for (std::size_t visit = 0; visit < kBonePairCount; ++visit) {
    // A zero target leaves a bone alone, which isolates the visited one.
    BoneLengthConstraint c = WithTargets(BoneLengthMode::position_based, 0.0);
    c.iterations = 1;
    c.stiffness = 1.0;
    c.target_lengths[visit] = 0.3;  // only this bone is constrained
    BodyKeypointFrame out;
    c.Apply(out, in);
    EXPECT_NEAR(BoneLength(out, visit), 0.3, 1e-12) << visit;
    const BonePair& b = BonePairTable()[visit];
    const Eigen::Vector3d parent_move = At(out.keypoints[b.parent]) - At(in.keypoints[b.parent]);
    const Eigen::Vector3d child_move = At(out.keypoints[b.child]) - At(in.keypoints[b.child]);
    if (b.parent == kHipCentre) {
      EXPECT_EQ(parent_move.norm(), 0.0);
    } else {
      // Equal and opposite moves sum to zero: a 0.5 bone with target 0.3 moves both ends by 0.1.
      // From the hip centre the child would take the whole 0.2.
      EXPECT_NEAR((parent_move + child_move).norm(), 0.0, 1e-12) << visit;
    }
  }
}

TEST(BoneLengthConstraintTest, PositionBasedConvergesTowardTheTargets) {
  std::mt19937 rng(5);
  const BodyKeypointFrame in = RandomBody(rng);
  BoneLengthConstraint c = WithTargets(BoneLengthMode::position_based);
  double before = 0.0;
  for (std::size_t j = 0; j < kBonePairCount; ++j) before += std::abs(BoneLength(in, j) - 0.25);
  BodyKeypointFrame out;
  c.Apply(out, in);
  double after = 0.0;
  for (std::size_t j = 0; j < kBonePairCount; ++j) after += std::abs(BoneLength(out, j) - 0.25);
  // The summed length error must drop by more than a quarter, for example from 2.0 to below 1.5.
  EXPECT_LT(after, 0.75 * before);
  c.iterations = 0;
  // The frame still holds the previous result, so zero iterations must overwrite it with the
  // input.
  c.Apply(out, in);
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    EXPECT_EQ(At(out.keypoints[k]), At(in.keypoints[k]));
  }
}

TEST(BoneLengthConstraintTest, CoincidentKeypointsStayInBothModes) {
  std::mt19937 rng(6);
  BodyKeypointFrame in = RandomBody(rng);
  // A bone of zero length has no direction to stretch along, and dividing by its length would give
  // NaN, which the exact comparison would reject.
  in.keypoints[kLeftElbow] = in.keypoints[kLeftShoulder];
  for (const auto mode : {BoneLengthMode::preserve_direction, BoneLengthMode::position_based}) {
    BoneLengthConstraint c = WithTargets(mode, 0.0);
    c.target_lengths[11] = 0.3;  // left shoulder to left elbow only
    BodyKeypointFrame out;
    c.Apply(out, in);
    EXPECT_EQ(At(out.keypoints[kLeftElbow]), At(in.keypoints[kLeftElbow]));
  }
}

}  // namespace
}  // namespace quorvel
