/*
 * Checks how a skeleton is reduced to a smaller set of model joints, and how a state then becomes
 * joint transforms, keypoint predictions and Jacobian blocks. Each test builds a rig, wraps it in
 * a problem and constructs a SkeletonModel from it; a model that cannot be built throws from the
 * constructor. Numeric tests call Evaluate first, because PredictSlot works from the rotations and
 * positions it fills. Expected values come from outside the model: hand-worked axes, SkeletonPose,
 * the scene's own kinematics or finite differences. Two numberings are in play, skeleton joints
 * and model joints, and the literal indices below are model joints.
 */
#include "pipeline/fitting/FitParameters.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace quorvel {
namespace {

using testing::SkeletonFitScene;
using testing::SyntheticRig;

// The problem keeps only the address of the skeleton, so the skeleton has to outlive it. Pass a
// named object: a temporary from Build() would bind to the parameter and be gone by the next
// statement.
SkeletonFitter::Problem ProblemOf(const Skeleton& skeleton) {
  SkeletonFitter::Problem problem;
  problem.skeleton = &skeleton;
  return problem;
}

// Chains() is indexed by skeleton joint, but the entries of a chain are model joint indices, so
// the result must not be used to index the skeleton.
std::vector<std::int32_t> ChainOf(const SkeletonModel& model,
                                  const Skeleton& skeleton,
                                  const std::string& name) {
  return model.Chains()[static_cast<std::size_t>(FindJoint(skeleton, name))];
}

// The synthetic rig turned half a turn about Z: it faces +Y with its left side at -X, every
// rest rotation the identity.
Skeleton FacingPlusY() {
  Skeleton skeleton;
  const std::vector<testing::SyntheticJoint> joints = SyntheticRig().Joints();
  for (const testing::SyntheticJoint& joint : joints) {
    // The synthetic positions are global. With every rest rotation the identity, the difference to
    // the parent's position is already the local offset; a root has no parent and keeps its
    // position.
    Eigen::Vector3d offset = joint.position_m;
    if (joint.parent >= 0) offset -= joints[static_cast<std::size_t>(joint.parent)].position_m;
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    // Half a turn about Z negates x and y and leaves z alone, so an offset of (0.1, 0, -0.4)
    // becomes (-0.1, 0, -0.4).
    rest.topRightCorner<3, 1>() = Eigen::Vector3d(-offset.x(), -offset.y(), offset.z());
    // Joints are added in the order of the source list, which keeps the copied parent indices
    // valid.
    skeleton.AddJoint(joint.name, joint.parent, rest);
  }
  return skeleton;
}

TEST(SkeletonModel, ChainsRunFromTheJointToTheRoot) {
  const Skeleton skeleton = SyntheticRig().Build();
  const SkeletonFitter::Problem problem = ProblemOf(skeleton);
  const SkeletonFitter::Options options;
  const SkeletonModel model(problem, options);
  EXPECT_THAT(ChainOf(model, skeleton, "LeftToe_End"), ::testing::ElementsAre(18, 16, 14, 12, 0));
  EXPECT_THAT(ChainOf(model, skeleton, "LeftHand"), ::testing::ElementsAre(10, 8, 6, 3, 2, 1, 0));
  // A finger has no model joint of its own: its chain starts at the forearm.
  EXPECT_THAT(ChainOf(model, skeleton, "LeftHandIndex2"),
              ::testing::ElementsAre(10, 8, 6, 3, 2, 1, 0));
  // A skeleton joint without a model joint maps to -1, so an entry of this table has to be checked
  // before it is used as an index.
  EXPECT_EQ(model.JointToModel()[static_cast<std::size_t>(FindJoint(skeleton, "LeftHandIndex2"))],
            -1);
  // The arm chain above passes through 3, 2 and 1, so the arms hang off the last spine joint and
  // move with the whole spine. The neck and head are a separate group.
  EXPECT_THAT(model.SpineJoints(), ::testing::ElementsAre(1, 2, 3));
  EXPECT_THAT(model.NeckHeadJoints(), ::testing::ElementsAre(4, 5));
  // The order matters beyond the names: a segment's place here is its index in SetSegmentScales
  // and its Jacobian column. Shin is 1 in both uses further down.
  EXPECT_THAT(model.SegmentNames(),
              ::testing::ElementsAre("thigh",
                                     "shin",
                                     "upper_arm",
                                     "forearm",
                                     "hip_width",
                                     "shoulder_width",
                                     "torso",
                                     "head",
                                     "foot"));
}

TEST(SkeletonModel, ExtraJointsBetweenModelJointsAreSkippedInChains) {
  const Skeleton skeleton = SyntheticRig().ThighTwist(testing::RigSide::Left).Build();
  const SkeletonFitter::Problem problem = ProblemOf(skeleton);
  const SkeletonFitter::Options options;
  const SkeletonModel model(problem, options);
  // The chain must equal the plain rig's, knee 14, thigh 12, root 0, with no entry for the extra
  // joint. The numbering of the model joints must not shift either.
  EXPECT_THAT(ChainOf(model, skeleton, "LeftLeg"), ::testing::ElementsAre(14, 12, 0));
}

TEST(SkeletonModel, WorksUnderAnyNamePrefix) {
  for (const std::string prefix : {"", "mixamorig:", "Rig_"}) {
    const Skeleton skeleton = SyntheticRig().Prefix(prefix).Build();
    const SkeletonFitter::Problem problem = ProblemOf(skeleton);
    const SkeletonFitter::Options options;
    const SkeletonModel model(problem, options);
    // The expected index is looked up by the full prefixed name, so the model has to resolve the
    // prefix itself to agree. Joint 13 is the right-hand partner of the left thigh at 12.
    EXPECT_EQ(model.Joints()[13].joint, skeleton.JointIndex(prefix + "RightUpLeg")) << prefix;
  }
}

// What building a model of `skeleton` throws.
std::string ModelError(const Skeleton& skeleton) {
  const SkeletonFitter::Problem problem = ProblemOf(skeleton);
  const SkeletonFitter::Options options;
  // Construction alone performs the checks, so the model is built inside the lambda and dropped at
  // once.
  return testing::Thrown([&] { SkeletonModel model(problem, options); });
}

TEST(SkeletonModel, MissingToeEndIsReportedFirst) {
  EXPECT_EQ(ModelError(SyntheticRig().WithoutEndJoints().Build()),
            "joint not found: mixamorig:LeftToe_End");
}

TEST(SkeletonModel, HipsBelowAnotherRootIsRejected) {
  // This rig has two faults, an extra root and missing end joints. Expecting the message about
  // Hips fixes the order of the checks: the root is tested before the end joints are looked up.
  EXPECT_EQ(ModelError(SyntheticRig().ArmatureRoot().WithoutEndJoints().Build()),
            "SkeletonFitter: Hips must be the root joint");
}

TEST(SkeletonModel, AxesOfARigFacingPlusY) {
  const Skeleton skeleton = FacingPlusY();
  const SkeletonFitter::Problem problem = ProblemOf(skeleton);
  const SkeletonFitter::Options options;
  const SkeletonModel model(problem, options);
  // isApprox compares relative to the length of the vectors, which suits the unit axes used here;
  // it would be no use against an expected zero vector.
  const auto expect = [](const Eigen::Vector3d& got, const Eigen::Vector3d& want) {
    EXPECT_TRUE(got.isApprox(want, 1e-12)) << got.transpose() << " vs " << want.transpose();
  };
  // The shin points down. Here and for the spine, side_axis is the bone axis crossed with the
  // facing direction +Y: (0,0,-1) x (0,1,0) = (1,0,0) for the knee, and (0,0,1) x (0,1,0) =
  // (-1,0,0) for the spine.
  const ModelJoint& knee = model.Joints()[14];
  expect(knee.bone_axis, Eigen::Vector3d(0, 0, -1));
  expect(knee.hinge_axis, Eigen::Vector3d(1, 0, 0));
  expect(knee.hinge_side_axis, Eigen::Vector3d(0, 1, 0));
  expect(knee.forward_axis, Eigen::Vector3d(0, 1, 0));
  expect(knee.side_axis, Eigen::Vector3d(1, 0, 0));
  EXPECT_EQ(knee.hinge_sign, -1.0);

  // The left forearm points to -X, the rig's left. Its hinge is vertical, unlike the knee's, and
  // its sign is the opposite one.
  const ModelJoint& elbow = model.Joints()[10];
  expect(elbow.bone_axis, Eigen::Vector3d(-1, 0, 0));
  expect(elbow.hinge_axis, Eigen::Vector3d(0, 0, -1));
  EXPECT_EQ(elbow.hinge_sign, 1.0);

  const ModelJoint& spine = model.Joints()[1];
  expect(spine.bone_axis, Eigen::Vector3d(0, 0, 1));
  expect(spine.side_axis, Eigen::Vector3d(-1, 0, 0));
  expect(spine.hinge_axis, Eigen::Vector3d(1, 0, 0));
  expect(spine.hinge_side_axis, Eigen::Vector3d(0, 0, 1));

  // Swinging the foot forward about +X is hyperextension of the knee; swinging the hand
  // forward is flexion of the elbow; bending back is a negative turn about the spine's side.
  const double a = 0.3;
  // hinge_sign times the turn along hinge_axis is the flexion angle, positive when the joint bends
  // its natural way. For the knee, 0.3 about +X moves the foot to y = sin 0.3, about 0.296, and
  // gives -1 * 0.3 = -0.3, which is hyperextension. The elbow's turn gives +0.3.
  const Eigen::Vector3d knee_turn = a * Eigen::Vector3d::UnitX();
  EXPECT_GT((Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()) * knee.bone_axis).y(), 0.0);
  EXPECT_LT(knee.hinge_sign * knee_turn.dot(knee.hinge_axis), 0.0);
  const Eigen::Vector3d elbow_turn = a * elbow.hinge_axis;
  EXPECT_GT((Eigen::AngleAxisd(a, elbow.hinge_axis) * elbow.bone_axis).y(), 0.0);
  EXPECT_GT(elbow.hinge_sign * elbow_turn.dot(elbow.hinge_axis), 0.0);
  // The spine's side axis is -X, so a turn of -0.3 about it is +0.3 about +X, which tips the
  // upward bone towards -Y, away from the facing direction.
  const Eigen::Vector3d back = Eigen::AngleAxisd(-a, spine.side_axis) * spine.bone_axis;
  EXPECT_LT(back.y(), 0.0);
}

TEST(SkeletonModel, RestStateReproducesTheRestPose) {
  const Skeleton skeleton = SyntheticRig().APose().Build();
  const SkeletonFitter::Problem problem = ProblemOf(skeleton);
  const SkeletonFitter::Options options;
  const SkeletonModel model(problem, options);
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> positions;
  model.Evaluate(model.RestState(), rotations, positions);
  SkeletonPose rest(skeleton);
  // Evaluate fills one entry per skeleton joint, including those without a model joint. The size
  // is asserted because the loop indexes by skeleton joint.
  ASSERT_EQ(positions.size(), skeleton.JointCount());
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const auto joint = static_cast<std::int32_t>(i);
    EXPECT_LT((positions[i] - rest.GlobalPosition(joint)).norm(), 1e-12) << i;
    EXPECT_LT((rotations[i] - rest.GlobalRotation(joint).toRotationMatrix()).norm(), 1e-12) << i;
  }
}

TEST(SkeletonModel, PosedStatesMatchTheSkeletonPose) {
  for (const auto& [label, skeleton] :
       {std::pair<std::string, Skeleton>{"TPose", SyntheticRig().Build()},
        {"BonesAlongX", SyntheticRig().BonesAlongX().APose().Build()},
        {"MirroredAxes", SyntheticRig().MirroredAxes().Build()}}) {
    const SkeletonFitScene scene(skeleton);
    const SkeletonFitter::Problem problem = ProblemOf(scene.skeleton());
    const SkeletonFitter::Options options;
    const SkeletonModel model(problem, options);
    // The seed is fixed and the generator restarts for each rig, so the states drawn for one rig
    // do not depend on the rigs before it.
    std::mt19937 rng(3);
    std::vector<Eigen::Matrix3d> rotations;
    std::vector<Eigen::Vector3d> positions;
    std::vector<JacobianBlock> blocks;
    for (int trial = 0; trial < 5; ++trial) {
      const State state = scene.RandomState(rng, 0.8);
      model.Evaluate(state, rotations, positions);
      // The scene works out the joint positions separately from the model, so agreement to 1e-12
      // checks the model's kinematics and not just its consistency with itself.
      const std::vector<Eigen::Vector3d> truth = scene.JointPositions(state);
      for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_LT((positions[i] - truth[i]).norm(), 1e-12) << label << " joint " << i;
      }
      const BodyKeypoints keypoints = scene.Keypoints(state);
      for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
        // Only the predicted point matters here. The blocks are never read, so the vector is
        // passed along without being cleared.
        const Eigen::Vector3d p =
            model.PredictSlot(k, scene.slots()[k], rotations, positions, 0, blocks, false);
        EXPECT_LT((p - Eigen::Vector3d(keypoints[k].x, keypoints[k].y, keypoints[k].z)).norm(),
                  1e-12)
            << label << " slot " << k;
      }
    }
  }
}

TEST(SkeletonModel, SegmentScalesStretchTheirGroupsRestOffsets) {
  const SkeletonFitScene scene;
  const SkeletonFitter::Problem problem = ProblemOf(scene.skeleton());
  const SkeletonFitter::Options options;
  SkeletonModel model(problem, options);
  // One factor per segment group, where 1.0 keeps the rest length.
  std::vector<double> scales(SkeletonModel::kSegmentCount, 1.0);
  scales[1] = 1.2;  // shin
  // Scales are state of the model, so they must be set before Evaluate for the positions to
  // reflect them.
  model.SetSegmentScales(scales);
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> positions;
  model.Evaluate(model.RestState(), rotations, positions);
  const auto at = [&](const std::string& name) {
    return positions[static_cast<std::size_t>(FindJoint(scene.skeleton(), name))];
  };
  const SkeletonPose rest(scene.skeleton());
  const double rest_shin =
      (*SyntheticRig().RestPosition("LeftLeg") - *SyntheticRig().RestPosition("LeftFoot")).norm();
  // Distances are compared, not positions, because the foot also moves with whatever lies above
  // it. A rest shin of 0.4 would have to come out as 0.48.
  EXPECT_NEAR((at("LeftLeg") - at("LeftFoot")).norm(), 1.2 * rest_shin, 1e-12);
  // The thigh's factor is still 1.0, so its length must stay at rest; this catches a scale that
  // leaks into a neighbouring group.
  EXPECT_NEAR(
      (at("LeftUpLeg") - at("LeftLeg")).norm(),
      (*SyntheticRig().RestPosition("LeftUpLeg") - *SyntheticRig().RestPosition("LeftLeg")).norm(),
      1e-12);
}

// Shared columns start with the nine segment scales, 0 to 8, followed by three offset columns for
// each slot. The offset of slot k therefore begins at 9 + 3k, for example 48 for slot 13.
struct SharedBlocksCase {
  std::string label;
  int offset_mode;
  std::size_t slot;
  std::vector<std::int64_t> shared_columns;  // first columns of the shared blocks, in order
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the struct.
void PrintTo(const SharedBlocksCase& c, std::ostream* os) { *os << c.label; }

class PredictSlotSharedBlocks : public ::testing::TestWithParam<SharedBlocksCase> {};

TEST_P(PredictSlotSharedBlocks, ListsScaleThenOffsetBlocks) {
  const SharedBlocksCase& c = GetParam();
  const SkeletonFitScene scene;
  const SkeletonFitter::Problem problem = ProblemOf(scene.skeleton());
  SkeletonFitter::Options options;
  options.offset_mode = c.offset_mode;
  const SkeletonModel model(problem, options);
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> positions;
  model.Evaluate(model.RestState(), rotations, positions);
  std::vector<JacobianBlock> blocks;
  // The row label 4 is passed in so that the blocks belonging to the state can be recognised
  // below; shared blocks carry kSharedRow instead.
  model.PredictSlot(c.slot, scene.slots()[c.slot], rotations, positions, 4, blocks, true);
  std::vector<std::int64_t> shared;
  for (const JacobianBlock& block : blocks) {
    if (block.row_label == JacobianBlock::kSharedRow)
      shared.push_back(block.first_column);
    else
      EXPECT_EQ(block.row_label, 4);
  }
  // Comparing whole vectors checks the order as well as the content: scale columns ascending, then
  // the offset.
  EXPECT_EQ(shared, c.shared_columns);
}

// The offset mode decides which slots get an offset block. Slot 13 has none in mode 1 but gains
// column 48 in mode 2, while slot 19 already has column 66 in mode 1. Slot 0 has none in mode 2
// and starts at 9 in mode 5. Mode 0 gives slot 19 none, and since no segment scale moves that
// slot, its list is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PredictSlotSharedBlocks,
    ::testing::Values(
        // Left ankle: anchored on LeftFoot, moved by the thigh, shin and hip width groups.
        SharedBlocksCase{"AnkleScalesOnly", 1, 15, {0, 1, 4}},
        SharedBlocksCase{"KneeOffsetInMode2", 2, 13, {0, 4, 9 + 3 * 13}},
        SharedBlocksCase{"KneeNoOffsetInMode1", 1, 13, {0, 4}},
        SharedBlocksCase{"NoseNoOffsetInMode2", 2, 0, {6, 7}},
        SharedBlocksCase{"NoseOffsetInMode5", 5, 0, {6, 7, 9}},
        SharedBlocksCase{"HipCentreNoScales", 1, 19, {9 + 3 * 19}},
        SharedBlocksCase{"NoOffsetsInMode0", 0, 19, {}}),
    testing::CaseLabel());

TEST(SkeletonModel, PredictionJacobiansMatchFiniteDifferences) {
  const SkeletonFitScene scene;
  SkeletonFitter::Options options;
  options.offset_mode = 3;  // every offset is free
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3; ++trial) {
    SkeletonFitter::Problem problem = ProblemOf(scene.skeleton());
    problem.slots = scene.slots();
    testing::FitParameters parameters;
    parameters.states = {scene.RandomState(rng, 0.6)};
    // Scales are drawn away from 1 so that the derivatives are also checked on a stretched
    // skeleton.
    std::uniform_real_distribution<double> unit(0.8, 1.2);
    for (std::size_t g = 0; g < SkeletonModel::kSegmentCount; ++g)
      parameters.scales.push_back(unit(rng));
    parameters.slots = scene.slots();
    SkeletonModel model(problem, options);
    // Each slot's prediction is recorded as a residual of its own.
    const auto add = [&](const testing::FitParameters& p, NormalAccumulator& acc) {
      // The one model serves every evaluation, so the scales are written again on each call;
      // otherwise a changed scale in p would not reach the prediction.
      model.SetSegmentScales(p.scales);
      std::vector<Eigen::Matrix3d> rotations;
      std::vector<Eigen::Vector3d> positions;
      model.Evaluate(p.states[0], rotations, positions);
      std::vector<JacobianBlock> blocks;
      for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
        // Each residual must carry the blocks of its own slot only.
        blocks.clear();
        // The slot comes from p, not from the scene, because its offset is one of the parameters
        // being differentiated.
        const Eigen::Vector3d x =
            model.PredictSlot(k, p.slots[k], rotations, positions, 0, blocks, true);
        AddResidual(acc, x, blocks, 1.0, -1.0);
      }
    };
    // Both Jacobians are produced by the same callback, so they share the order of rows and
    // columns and can be subtracted entry by entry.
    const Eigen::MatrixXd analytic = testing::Record(parameters, add).StackedJacobian();
    const Eigen::MatrixXd numeric = testing::NumericJacobian(parameters, add);
    // The bound applies to the worst single entry. It is looser than the 1e-12 used elsewhere
    // because finite differences carry truncation and rounding error.
    EXPECT_LT((analytic - numeric).cwiseAbs().maxCoeff(), 1e-7) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quorvel
