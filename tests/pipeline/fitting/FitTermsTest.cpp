/*
 * Checks the residual terms of a skeleton fit in two ways: analytic Jacobians and assembled normal
 * equations against independently computed matrices, and single terms against values worked out by
 * hand. A test fills the problem and options of a TermsFixture, calls Build, and then runs the
 * terms with a NormalAccumulator whose observer or sums it inspects. Several tests change the
 * problem or options after Build and expect the next call to follow, so the terms must keep
 * working on the fixture's own members. Random inputs come from fixed seeds, and the order of
 * draws is part of each test's data.
 */
#include "pipeline/fitting/FitParameters.h"
#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/RotationMath.h"
#include "support/CaseLabel.h"
#include "support/SkeletonFitScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace quorvel {
namespace {

using testing::FitParameters;
using testing::RecordedResiduals;
using testing::SkeletonFitScene;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Built on the first call and then shared by the tests, which is why it is handed out as const.
const SkeletonFitScene& Scene() {
  static const SkeletonFitScene scene;
  return scene;
}

// A problem of `frames` frames with noisy keypoints of random states around the rest pose.
SkeletonFitter::Problem RandomProblem(std::size_t frames, std::mt19937& rng) {
  std::vector<State> truth;
  for (std::size_t f = 0; f < frames; ++f) truth.push_back(Scene().RandomState(rng, 0.3));
  // The states are drawn before this last draw, so adding or moving a draw changes the problem
  // that a given seed yields.
  return Scene().MakeProblem(truth, 0.03, 0.1, rng());
}

// Everything a term check needs: the problem, the options and the model built from them.
struct TermsFixture {
  SkeletonFitter::Problem problem;
  SkeletonFitter::Options options;
  std::unique_ptr<SkeletonModel> model;
  std::unique_ptr<FitTerms> terms;

  // Order matters here: the terms take a reference to the model, so the model has to exist first.
  // Call it after the skeleton, slots and keypoints are in place. A built fixture should stay
  // where it is, because model and terms were constructed from its members.
  void Build() {
    model = std::make_unique<SkeletonModel>(problem, options);
    terms = std::make_unique<FitTerms>(problem, options, *model);
  }
};

// Draws states, then scales, then offsets around the given slots. Scales between 0.85 and 1.15 and
// offset shifts of up to 0.03 per axis keep the check away from the special point where scales are
// 1 and offset priors vanish.
FitParameters RandomParameters(std::size_t frames,
                               std::mt19937& rng,
                               double spread_rad,
                               const SlotTable& slots) {
  FitParameters p;
  for (std::size_t f = 0; f < frames; ++f) p.states.push_back(Scene().RandomState(rng, spread_rad));
  std::uniform_real_distribution<double> scale(0.85, 1.15);
  std::uniform_real_distribution<double> offset(-0.03, 0.03);
  for (std::size_t g = 0; g < SkeletonModel::kSegmentCount; ++g) p.scales.push_back(scale(rng));
  p.slots = slots;
  for (KeypointSlot& slot : p.slots)
    slot.offset += Eigen::Vector3d(offset(rng), offset(rng), offset(rng));
  return p;
}

// Compares unweighted residual Jacobians, so the weights that a robust loss gives are not covered
// here. Both sides have parameters.Count() columns.
void ExpectJacobiansMatch(const FitParameters& parameters,
                          const std::function<void(const FitParameters&, NormalAccumulator&)>& add,
                          const std::string& label) {
  const RecordedResiduals recorded = testing::Record(parameters, add);
  // Without this a term that adds nothing would have no rows to compare, and maxCoeff needs a
  // non-empty matrix.
  ASSERT_FALSE(recorded.residuals.empty()) << label;
  const Eigen::MatrixXd analytic = recorded.StackedJacobian();
  const Eigen::MatrixXd numeric = testing::NumericJacobian(parameters, add);
  // Eigen needs equal sizes for the subtraction below, so a mismatch has to end the function here.
  ASSERT_EQ(analytic.rows(), numeric.rows()) << label;
  // The bound grows with the largest numeric entry: an entry of 100 allows an error of 2e-6 * 101
  // = 2.02e-4. The added 1 keeps the bound above zero when the Jacobian is tiny.
  const double scale = 1.0 + numeric.cwiseAbs().maxCoeff();
  Eigen::Index row = 0;
  Eigen::Index col = 0;
  const double worst = (analytic - numeric).cwiseAbs().maxCoeff(&row, &col);
  EXPECT_LT(worst, 2e-6 * scale) << label << ": row " << row << " column " << col << " analytic "
                                 << analytic(row, col) << " numeric " << numeric(row, col);
}

enum class Terms { kFrame, kTemporal, kPriors };

// The suite below fills this by position, so inserting or reordering a field silently shifts the
// meaning of the values after it. New fields belong at the end with a default.
struct JacobianCase {
  std::string label;
  Terms terms;
  std::size_t frames;
  bool reference = false;
  bool pelvis_follow = false;  // with the pelvis only turned about the vertical
  bool spine_roll = false;
  bool contacts = false;
  // Passed on as rot_acc_cauchy_scale; 0 gives the arm accelerations the plain loss.
  double arm_cauchy = 2.0;
  std::uint32_t seed = 1;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const JacobianCase& c, std::ostream* os) { *os << c.label; }

class FitTermsJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(FitTermsJacobian, MatchesFiniteDifferences) {
  const JacobianCase& c = GetParam();
  for (std::uint32_t trial = 0; trial < 3; ++trial) {
    // Three trials per case give neighbouring seeds, for example 300, 301 and 302 for seed 3, so
    // cases with different seeds share no random stream.
    std::mt19937 rng(c.seed * 100 + trial);
    TermsFixture f;
    f.problem = RandomProblem(c.frames, rng);
    // Mode 3 gives an offset prior to each of the 26 slots, so the prior case covers the offset
    // columns in full.
    f.options.offset_mode = 3;
    f.options.sigma_pelvis_follow_deg = c.pelvis_follow ? 10.0 : 0.0;
    f.options.sigma_spine_roll_deg = c.spine_roll ? 5.0 : 0.0;
    f.options.rot_acc_cauchy_scale = c.arm_cauchy;
    // Per-frame sigmas for a few slots, and floor terms that are active.
    f.problem.keypoint_sigma_m.assign(c.frames, {});
    for (auto& sigmas : f.problem.keypoint_sigma_m) sigmas[7] = 0.05;
    f.problem.floor_terms = {{15, 2.5}, {24, 2.5}};
    // Rotations and roots both get one entry per frame, because the temporal terms ignore a
    // reference whose root list is shorter than the window.
    if (c.reference) {
      for (std::size_t t = 0; t < c.frames; ++t) {
        const State ref = Scene().RandomState(rng, 0.3);
        f.problem.reference_rotations.push_back(Scene().JointRotations(ref));
        f.problem.reference_roots.push_back(ref.root);
      }
    }
    if (c.contacts) {
      // A contact step is weighted by the product of its two frame weights. The smallest product
      // here is 0.2 * 0.2 = 0.04, well above the floor under which steps are skipped, so the
      // contact rows are present.
      std::uniform_real_distribution<double> weight(0.2, 1.0);
      for (const std::int64_t slot : {20, 24, 25}) {
        SkeletonFitter::ContactTerm contact{slot, {}};
        for (std::size_t t = 0; t < c.frames; ++t) contact.weights.push_back(weight(rng));
        f.problem.contacts.push_back(contact);
      }
    }
    f.Build();
    // Drawn separately from the states behind the keypoints and with a wider spread, so the
    // residuals are not close to zero at the point of comparison.
    FitParameters parameters = RandomParameters(c.frames, rng, 0.6, f.problem.slots);
    if (c.pelvis_follow) {
      // The pelvis term holds the flattened forward direction fixed; an upright pelvis turned
      // about the vertical makes that exact.
      for (State& s : parameters.states) {
        // The turn is multiplied on the left, which makes it a turn about the world's vertical; on
        // the right it would be about the pelvis's own z axis.
        s.rotations[0] =
            Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()) * Scene().RestState().rotations[0];
      }
    }
    SkeletonModel& model = *f.model;
    const FitTerms& terms = *f.terms;
    std::function<void(const FitParameters&, NormalAccumulator&)> add;
    switch (c.terms) {
      case Terms::kFrame:
        add = [&](const FitParameters& p, NormalAccumulator& acc) {
          // AddFrame takes no scales, so they have to reach it through the model. Without this
          // call the shifted scales would have no effect and the numeric scale columns would come
          // out zero.
          model.SetSegmentScales(p.scales);
          for (std::size_t t = 0; t < p.states.size(); ++t) {
            // The flag is true because scale and offset columns are compared as well. Where the
            // system has no shared columns, as in FrameOverridesTakeTheFrameContributions, it is
            // false.
            terms.AddFrame(t, static_cast<std::int64_t>(t), p.states[t], p.slots, true, acc);
          }
        };
        break;
      case Terms::kTemporal:
        add = [&](const FitParameters& p, NormalAccumulator& acc) {
          model.SetSegmentScales(p.scales);
          terms.AddTemporalTerms(p.states, p.slots, true, acc);
        };
        break;
      case Terms::kPriors:
        add = [&](const FitParameters& p, NormalAccumulator& acc) {
          // The priors take the scales directly, so the model is not touched. The 3.0 is a weight
          // and does not enter the recorded residuals or Jacobians.
          terms.AddPriorTerms(p.scales, p.slots, 3.0, acc);
        };
        break;
    }
    ExpectJacobiansMatch(parameters, add, c.label + " trial " + std::to_string(trial));
  }
}

// The values after the frame count are reference, pelvis_follow, spine_roll, contacts, arm_cauchy
// and seed. Temporal cases need at least three frames, since accelerations exist for interior
// frames only.
INSTANTIATE_TEST_SUITE_P(
    Terms,
    FitTermsJacobian,
    ::testing::Values(
        JacobianCase{"FrameTerms", Terms::kFrame, 1},
        JacobianCase{"FrameTermsTwoFrames", Terms::kFrame, 2, false, false, false, false, 2.0, 2},
        JacobianCase{"FrameTermsSpineRoll", Terms::kFrame, 1, false, false, true, false, 2.0, 3},
        JacobianCase{"FrameTermsPelvisFollow", Terms::kFrame, 1, false, true, false, false, 2.0, 4},
        JacobianCase{
            "FrameTermsWithReference", Terms::kFrame, 1, true, false, false, false, 2.0, 5},
        JacobianCase{"TemporalTerms", Terms::kTemporal, 5, false, false, false, true, 2.0, 6},
        JacobianCase{
            "TemporalTermsPlainArms", Terms::kTemporal, 4, false, false, false, false, 0.0, 7},
        JacobianCase{
            "TemporalTermsWithReference", Terms::kTemporal, 5, true, false, false, true, 2.0, 8},
        JacobianCase{"PriorTerms", Terms::kPriors, 1, false, false, false, false, 2.0, 9}),
    testing::CaseLabel());

// The normal equations that AddResidual assembles equal sum w J^T J and sum w J^T r of the
// recorded residuals, block by block, for a window with every kind of term.
TEST(AddResidual, AssemblesTheNormalEquationsOfAWindow) {
  std::mt19937 rng(21);
  TermsFixture f;
  // Five frames make t + 3 < frames hold for t = 0 and t = 1, so the check on uncoupled frames
  // really runs.
  const std::size_t frames = 5;
  f.problem = RandomProblem(frames, rng);
  f.options.offset_mode = 2;
  f.problem.floor_terms = {{16, 2.5}};
  f.problem.contacts = {{21, {1.0, 0.9, 0.8, 0.7, 0.6}}};
  f.Build();
  const FitParameters p = RandomParameters(frames, rng, 0.4, f.problem.slots);
  // One callback serves the recording, the block system and the cost-only run, so the three see
  // the same residuals at the same point.
  const auto add = [&](const FitParameters& q, NormalAccumulator& acc) {
    f.model->SetSegmentScales(q.scales);
    for (std::size_t t = 0; t < frames; ++t) {
      f.terms->AddFrame(t, static_cast<std::int64_t>(t), q.states[t], q.slots, true, acc);
    }
    f.terms->AddTemporalTerms(q.states, q.slots, true, acc);
    f.terms->AddPriorTerms(q.scales, q.slots, static_cast<double>(frames), acc);
  };
  const RecordedResiduals recorded = testing::Record(p, add);
  const auto count = static_cast<Eigen::Index>(p.Count());
  // Dense sums over the whole flat list, later cut into slices that line up with the fields of the
  // block system.
  Eigen::MatrixXd h = Eigen::MatrixXd::Zero(count, count);
  Eigen::VectorXd g = Eigen::VectorXd::Zero(count);
  for (std::size_t i = 0; i < recorded.residuals.size(); ++i) {
    h += recorded.weights[i] * recorded.jacobians[i].transpose() * recorded.jacobians[i];
    g += recorded.weights[i] * recorded.jacobians[i].transpose() * recorded.residuals[i];
  }

  const std::size_t n = p.FrameSize();
  // Must equal Count() minus SharedOffset(), or the shared slices taken below would not fit the
  // matrix.
  const std::size_t m = p.scales.size() + 3 * kBodyKeypointCount;
  BlockSystem system(frames, n, m);
  NormalAccumulator acc;
  acc.system = &system;
  add(p, acc);
  // With neither a system nor an observer attached, the accumulator still has to sum the same
  // cost.
  NormalAccumulator cost_only;
  add(p, cost_only);
  EXPECT_NEAR(acc.cost, cost_only.cost, 1e-9 * cost_only.cost);

  const auto nn = static_cast<Eigen::Index>(n);
  const auto mm = static_cast<Eigen::Index>(m);
  // First column of frame t; at(frames) is where the shared unknowns begin.
  const auto at = [&](std::size_t t) { return static_cast<Eigen::Index>(t) * nn; };
  // Relative to the largest entry of h, because rounding errors scale with the size of the summed
  // products.
  const double tolerance = 1e-9 * h.cwiseAbs().maxCoeff();
  for (std::size_t t = 0; t < frames; ++t) {
    EXPECT_LT((system.diagonal[t] - h.block(at(t), at(t), nn, nn)).cwiseAbs().maxCoeff(),
              tolerance);
    EXPECT_LT((system.gradient[t] - g.segment(at(t), nn)).cwiseAbs().maxCoeff(), tolerance);
    EXPECT_LT(
        (system.shared_coupling[t] - h.block(at(t), at(frames), nn, mm)).cwiseAbs().maxCoeff(),
        tolerance);
    // lower1[t] couples frame t + 1 (rows) to frame t (columns), and lower2[t] does the same for t
    // + 2. The last frames have no such partner, hence the guards.
    if (t + 1 < frames) {
      EXPECT_LT((system.lower1[t] - h.block(at(t + 1), at(t), nn, nn)).cwiseAbs().maxCoeff(),
                tolerance);
    }
    if (t + 2 < frames) {
      EXPECT_LT((system.lower2[t] - h.block(at(t + 2), at(t), nn, nn)).cwiseAbs().maxCoeff(),
                tolerance);
    }
    // Frames three apart are never coupled.
    if (t + 3 < frames) {
      // Checked on the dense matrix, because a term reaching three frames apart would have no
      // place in the two lower bands.
      EXPECT_TRUE(h.block(at(t + 3), at(t), nn, nn).isZero());
    }
  }
  EXPECT_LT(
      (system.shared_diagonal - h.block(at(frames), at(frames), mm, mm)).cwiseAbs().maxCoeff(),
      tolerance);
  EXPECT_LT((system.shared_gradient - g.segment(at(frames), mm)).cwiseAbs().maxCoeff(), tolerance);
}

// Runs one frame twice, first into a caller's own matrix and gradient and then into a block
// system, and expects the same sums. Both targets must be zeroed and sized to the frame's unknowns
// beforehand.
TEST(AddResidual, FrameOverridesTakeTheFrameContributions) {
  std::mt19937 rng(5);
  TermsFixture f;
  f.problem = RandomProblem(1, rng);
  f.Build();
  const State state = Scene().RandomState(rng, 0.3);
  const auto n = static_cast<Eigen::Index>(SkeletonModel::kFrameParameters);
  Eigen::MatrixXd h = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
  NormalAccumulator over;
  over.frame_matrix = &h;
  over.frame_gradient = &g;
  f.terms->AddFrame(0, 0, state, f.problem.slots, false, over);
  BlockSystem system(1, SkeletonModel::kFrameParameters, 0);
  NormalAccumulator in_system;
  in_system.system = &system;
  f.terms->AddFrame(0, 0, state, f.problem.slots, false, in_system);
  EXPECT_TRUE(h.isApprox(system.diagonal[0]));
  EXPECT_TRUE(g.isApprox(system.gradient[0]));
  EXPECT_DOUBLE_EQ(over.cost, in_system.cost);
}

// Records the residuals of one frame at `state`.
RecordedResiduals FrameResiduals(TermsFixture& f, const State& state) {
  // The scales of 1 only give the flat list its length here. The callback does not pass them to
  // the model, which keeps the scales it already has.
  FitParameters p;
  p.states = {state};
  p.scales.assign(SkeletonModel::kSegmentCount, 1.0);
  p.slots = f.problem.slots;
  return testing::Record(p, [&](const FitParameters& q, NormalAccumulator& acc) {
    f.terms->AddFrame(0, 0, q.states[0], q.slots, false, acc);
  });
}

// Residuals whose whole Jacobian lies in the columns of model joint m.
std::vector<Eigen::VectorXd> ResidualsOfJoint(const RecordedResiduals& r, std::size_t m) {
  std::vector<Eigen::VectorXd> out;
  for (std::size_t i = 0; i < r.residuals.size(); ++i) {
    const Eigen::MatrixXd& j = r.jacobians[i];
    const double total = j.cwiseAbs().sum();
    // Column 3 + 3m is where the rotation step of joint m starts in a one-frame list, for example
    // 45 for joint 14. The test on total drops residuals with a zero Jacobian, which would
    // otherwise count for any joint.
    const double own = j.middleCols(static_cast<Eigen::Index>(3 + 3 * m), 3).cwiseAbs().sum();
    if (total > 0.0 && own == total) out.push_back(r.residuals[i]);
  }
  return out;
}

// Returns one frame of default keypoints without calling Build, so a test can still change the
// problem first. The skeleton is held by pointer and is not copied.
TermsFixture RestFixture() {
  TermsFixture f;
  f.problem.skeleton = &Scene().skeleton();
  f.problem.slots = Scene().slots();
  f.problem.keypoints.assign(1, BodyKeypoints{});
  return f;
}

TEST(FitTermsAddFrame, KeypointResidualUnderTheCauchyLoss) {
  TermsFixture f = RestFixture();
  const State rest = Scene().RestState();
  BodyKeypoints keypoints = Scene().Keypoints(rest);
  for (Keypoint3D& k : keypoints) k.valid = false;
  keypoints[18].valid = true;  // the neck: sigma 0.01 m, so 0.03 m off is a residual of 3
  keypoints[18].z += 0.03;
  f.problem.keypoints = {keypoints};
  f.Build();
  double weight = 0.0;
  double cost = 0.0;
  const NormalAccumulator::Observer observer =
      [&](const Residual& r, const std::vector<JacobianBlock>& blocks, double w) {
        // Picks out the neck residual by its shape and length: three rows, more than one block,
        // norm 3.
        if (r.size() == 3 && blocks.size() > 1 && std::abs(r.norm() - 3.0) < 1e-9) weight = w;
      };
  NormalAccumulator acc;
  acc.observer = &observer;
  f.terms->AddFrame(0, 0, rest, f.problem.slots, false, acc);
  NormalAccumulator without;
  keypoints[18].valid = false;
  // Repeating the run with the neck switched off leaves the cost of the other terms, so the
  // difference below is the neck's cost alone.
  f.problem.keypoints = {keypoints};
  f.terms->AddFrame(0, 0, rest, f.problem.slots, false, without);
  cost = acc.cost - without.cost;
  // A Cauchy loss of scale c has weight 1 / (1 + r^2 / c^2) and cost c^2 / 2 * log(1 + r^2 / c^2).
  // With r = 3 and c = 3 that is 1/2 and 4.5 * log(2).
  EXPECT_NEAR(weight, 0.5, 1e-12);
  EXPECT_NEAR(cost, 4.5 * std::log(2.0), 1e-12);
}

TEST(FitTermsAddFrame, PerFrameSigmaAndSlotFactors) {
  TermsFixture f = RestFixture();
  const State rest = Scene().RestState();
  BodyKeypoints keypoints = Scene().Keypoints(rest);
  for (Keypoint3D& k : keypoints) k.valid = false;
  for (const std::size_t slot : {17, 18}) {
    keypoints[slot].valid = true;
    keypoints[slot].x += 0.12;
  }
  f.problem.keypoints = {keypoints};
  // The neck's entry starts at 0, which also falls back to the option sigma; the head tries the
  // same rule with a negative value.
  std::array<double, kBodyKeypointCount> sigmas{};
  sigmas[17] = -1.0;  // not above 0: the option sigma stays
  f.problem.keypoint_sigma_m = {sigmas};
  f.Build();
  std::vector<double> lengths;
  const NormalAccumulator::Observer observer =
      [&](const Residual& r, const std::vector<JacobianBlock>& blocks, double) {
        // The head's length of 1 and the neck's of 12 both pass this threshold. They arrive in
        // slot order, head first.
        if (r.size() == 3 && blocks.size() > 1 && r.norm() > 0.5) lengths.push_back(r.norm());
      };
  NormalAccumulator acc;
  acc.observer = &observer;
  f.terms->AddFrame(0, 0, rest, f.problem.slots, false, acc);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_NEAR(lengths[0], 1.0, 1e-9);   // head: 0.12 / (0.01 * 12)
  EXPECT_NEAR(lengths[1], 12.0, 1e-9);  // neck: 0.12 / 0.01

  sigmas[18] = 0.04;
  f.problem.keypoint_sigma_m = {sigmas};
  // The observer is still attached and appends to the same list, so the earlier lengths have to go
  // first.
  lengths.clear();
  f.terms->AddFrame(0, 0, rest, f.problem.slots, false, acc);
  ASSERT_EQ(lengths.size(), 2u);
  // The neck now has its own sigma: 0.12 / 0.04 = 3.
  EXPECT_NEAR(lengths[1], 3.0, 1e-9);
}

TEST(FitTermsAddFrame, FloorPenaltyOnlyBelowTheMinimumHeight) {
  TermsFixture f = RestFixture();
  const State rest = Scene().RestState();
  const double heel_z = Scene().Keypoints(rest)[24].z;
  f.Build();
  // Replaces the floor term after Build and reruns the frame, so one fixture serves several
  // heights.
  const auto floor_residuals = [&](double min_height) {
    f.problem.floor_terms = {{24, min_height}};
    std::vector<double> values;
    const NormalAccumulator::Observer observer =
        [&](const Residual& r, const std::vector<JacobianBlock>& blocks, double) {
          // The floor residual is the only one-row residual with a root translation block.
          if (r.size() == 1 && blocks.front().first_column == 0) values.push_back(r(0));
        };
    NormalAccumulator acc;
    acc.observer = &observer;
    f.terms->AddFrame(0, 0, rest, f.problem.slots, false, acc);
    return values;
  };
  // A heel exactly at the minimum height adds no residual.
  EXPECT_TRUE(floor_residuals(heel_z).empty());
  const std::vector<double> below = floor_residuals(heel_z + 0.01);
  ASSERT_EQ(below.size(), 1u);
  // The heel is 0.01 too low and the residual is -2, so it is the signed height difference divided
  // by 0.005.
  EXPECT_NEAR(below[0], -2.0, 1e-9);
}

TEST(FitTermsAddFrame, AngleLimitStartsAtTheMaximum) {
  TermsFixture f = RestFixture();
  f.Build();
  // Left thigh (kind thigh, largest angle 140 degrees) turned about its twist-free side axis.
  const std::size_t thigh = 12;
  // Turns the thigh away from rest by the given angle and returns its positive one-row residuals.
  // Filtering by joint and sign separates the limit from the other terms of that joint.
  const auto limit_residuals = [&](double angle_deg) {
    State state = Scene().RestState();
    state.rotations[thigh] =
        state.rotations[thigh] *
        Eigen::Quaterniond(Eigen::AngleAxisd(angle_deg * kDeg, Eigen::Vector3d::UnitX()));
    std::vector<double> values;
    for (const Eigen::VectorXd& r : ResidualsOfJoint(FrameResiduals(f, state), thigh)) {
      if (r.size() == 1 && r(0) > 0.0) values.push_back(r(0));
    }
    return values;
  };
  // Stays just under 140 degrees, because rounding at the exact limit could tip the result either
  // way.
  EXPECT_TRUE(limit_residuals(139.999).empty());
  const std::vector<double> over = limit_residuals(141.0);
  ASSERT_EQ(over.size(), 1u);
  // One degree over the limit gives 0.5, which corresponds to a sigma of 2 degrees.
  EXPECT_NEAR(over[0], 0.5, 1e-9);
}

TEST(FitTermsAddFrame, HyperextensionOnlyAgainstTheHingeSign) {
  TermsFixture f = RestFixture();
  f.Build();
  const std::size_t knee = 14;
  const ModelJoint& joint = f.model->Joints()[knee];
  // Counts the knee's one-row residuals that differ from zero. The 1e-12 cut-off ignores rows that
  // are present but zero up to rounding.
  const auto one_row = [&](double angle_deg) {
    State state = Scene().RestState();
    state.rotations[knee] = state.rotations[knee] * Eigen::Quaterniond(Eigen::AngleAxisd(
                                                        angle_deg * kDeg, joint.hinge_axis));
    std::size_t count = 0;
    for (const Eigen::VectorXd& r : ResidualsOfJoint(FrameResiduals(f, state), knee)) {
      if (r.size() == 1 && std::abs(r(0)) > 1e-12) ++count;
    }
    return count;
  };
  // About the hinge axis the knee's twist and side residuals stay zero.
  EXPECT_EQ(one_row(-30.0), 0u);  // the shin's allowed flexion is negative about the axis
  EXPECT_EQ(one_row(30.0), 1u);
}

TEST(FitTermsAddFrame, SpineExtensionOneSidedAndRollOffByDefault) {
  TermsFixture f = RestFixture();
  f.Build();
  const std::size_t spine = 2;
  const ModelJoint& joint = f.model->Joints()[spine];
  // The turn is applied on the right, so the axis is read in the joint's own frame. Changing the
  // axis and sign then selects bending, extension or roll.
  const auto one_row_count = [&](const Eigen::Vector3d& axis, double angle_deg) {
    State state = Scene().RestState();
    state.rotations[spine] =
        state.rotations[spine] * Eigen::Quaterniond(Eigen::AngleAxisd(angle_deg * kDeg, axis));
    std::size_t count = 0;
    for (const Eigen::VectorXd& r : ResidualsOfJoint(FrameResiduals(f, state), spine)) {
      if (r.size() == 1 && std::abs(r(0)) > 1e-12) ++count;
    }
    return count;
  };
  EXPECT_EQ(one_row_count(joint.side_axis, 10.0), 0u);     // bending forward
  EXPECT_EQ(one_row_count(joint.side_axis, -10.0), 1u);    // bending backward
  EXPECT_EQ(one_row_count(joint.forward_axis, 10.0), 0u);  // roll: off at sigma 0
  // Takes effect without another Build, since the options are read again when the frame is added.
  f.options.sigma_spine_roll_deg = 5.0;
  EXPECT_EQ(one_row_count(joint.forward_axis, 10.0), 1u);
}

TEST(FitTermsAddFrame, ReferenceReplacesTheRestBasedPriors) {
  TermsFixture f = RestFixture();
  f.Build();
  std::mt19937 rng(8);
  const State state = Scene().RandomState(rng, 0.3);
  const std::size_t without = FrameResiduals(f, state).residuals.size();
  // Rotations alone are enough for the frame terms; the roots, which the temporal terms also
  // require, stay empty.
  f.problem.reference_rotations = {Scene().JointRotations(Scene().RestState())};
  const RecordedResiduals with = FrameResiduals(f, state);
  // Per joint: the reference prior (and hyperextension and limits where they fire) instead of
  // rest, twist, roll, extension, hinge side, pelvis-follow, spine chain and neck-head terms.
  std::size_t three_row = 0;
  for (const Eigen::VectorXd& r : with.residuals) three_row += r.size() == 3 ? 1 : 0;
  // The match with the joint count also relies on the fixture's default keypoints adding no
  // three-row residuals.
  EXPECT_EQ(three_row, SkeletonModel::kModelJointCount);
  EXPECT_LT(with.residuals.size(), without);
}

TEST(FitTermsAddFrame, NegatedQuaternionsGiveTheSameCost) {
  TermsFixture f = RestFixture();
  std::mt19937 rng(9);
  f.problem = RandomProblem(1, rng);
  f.Build();
  const State state = Scene().RandomState(rng, 0.5);
  State negated = state;
  // q and -q describe the same rotation, so a cost that changes would mean some term reads the
  // quaternion's sign.
  for (Eigen::Quaterniond& q : negated.rotations) q.coeffs() = -q.coeffs();
  NormalAccumulator a;
  NormalAccumulator b;
  f.terms->AddFrame(0, 0, state, f.problem.slots, false, a);
  f.terms->AddFrame(0, 0, negated, f.problem.slots, false, b);
  EXPECT_NEAR(a.cost, b.cost, 1e-9 * a.cost);
}

TEST(RotationHelpers, LogTakesTheShortWayAndStepsAreCapped) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, 2, 3).normalized()));
  Eigen::Quaterniond negated = q;
  negated.coeffs() = -q.coeffs();
  // The half angle is 1 rad, so negating makes w equal to -cos(1). Taking 2 * acos(w) directly
  // would give 2 * pi - 2 about the opposite axis instead of 2.
  EXPECT_TRUE(RotationLog(q).isApprox(RotationLog(negated)));
  EXPECT_TRUE(RotationLog(q).isApprox(2.0 * Eigen::Vector3d(1, 2, 3).normalized()));
  // At the identity the vector part is zero and gives no axis to normalise, so this case must not
  // divide by its length.
  EXPECT_TRUE(RotationLog(Eigen::Quaterniond::Identity()).isZero());

  State state;
  state.rotations = {Eigen::Quaterniond::Identity()};
  Eigen::VectorXd step(6);
  // The first three entries move the root and the next three turn the joint. The root step of 1.0
  // is cut to 0.2 and the turn of 2.0 rad to 0.5 rad, with the directions kept.
  step << 1.0, 0.0, 0.0, 0.0, 2.0, 0.0;
  ApplyFrameStep(state, step);
  EXPECT_TRUE(state.root.isApprox(Eigen::Vector3d(0.2, 0.0, 0.0)));
  EXPECT_TRUE(RotationLog(state.rotations[0]).isApprox(Eigen::Vector3d(0.0, 0.5, 0.0)));
}

// Residuals of the temporal terms of `states`.
RecordedResiduals TemporalResiduals(TermsFixture& f, const std::vector<State>& states) {
  FitParameters p;
  p.states = states;
  p.scales.assign(SkeletonModel::kSegmentCount, 1.0);
  p.slots = f.problem.slots;
  return testing::Record(p, [&](const FitParameters& q, NormalAccumulator& acc) {
    f.terms->AddTemporalTerms(q.states, q.slots, false, acc);
  });
}

TEST(FitTermsAddTemporalTerms, CountsOfTermsByWindowLength) {
  TermsFixture f = RestFixture();
  f.problem.contacts = {{24, {1.0, 1.0, 1.0}}};
  f.Build();
  const State rest = Scene().RestState();
  // Per interior frame: root, 20 joints and the axis terms of pelvis and three spine joints.
  const std::size_t per_frame = 1 + 20 + 4;
  EXPECT_EQ(TemporalResiduals(f, {rest}).residuals.size(), 0u);
  EXPECT_EQ(TemporalResiduals(f, {rest, rest}).residuals.size(), 1u);  // one contact step
  EXPECT_EQ(TemporalResiduals(f, {rest, rest, rest}).residuals.size(), per_frame + 2);
  // A sigma of zero or below switches the four axis terms off instead of being divided by, leaving
  // 23 residuals.
  f.options.sigma_axis_acc_deg = 0.0;
  EXPECT_EQ(TemporalResiduals(f, {rest, rest, rest}).residuals.size(), per_frame - 4 + 2);
  f.options.sigma_axis_acc_deg = -1.0;
  EXPECT_EQ(TemporalResiduals(f, {rest, rest, rest}).residuals.size(), per_frame - 4 + 2);
}

TEST(FitTermsAddTemporalTerms, ConstantRatesAndReferenceOffsetsCostNothing) {
  std::mt19937 rng(12);
  TermsFixture f = RestFixture();
  f.Build();
  // Every joint turning by the same relative rotation each frame; the root moving steadily.
  const State start = Scene().RandomState(rng, 0.4);
  const State rate = Scene().RandomState(rng, 0.1);
  std::vector<State> states = {start};
  for (int t = 1; t < 5; ++t) {
    State next = states.back();
    next.root += Eigen::Vector3d(0.01, -0.02, 0.005);
    for (std::size_t k = 0; k < next.rotations.size(); ++k) {
      // The bracket is the small turn that takes rest to the rate state. Multiplying it on the
      // right each frame gives a constant relative rotation, hence zero angular acceleration.
      next.rotations[k] =
          next.rotations[k] * (Scene().RestState().rotations[k].conjugate() * rate.rotations[k]);
    }
    states.push_back(next);
  }
  for (const Eigen::VectorXd& r : TemporalResiduals(f, states).residuals) EXPECT_LT(r.norm(), 1e-9);

  // A reference equal to the motion up to a constant root shift and constant right-hand
  // rotations also gives zero accelerations.
  const Eigen::Quaterniond right(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 1, 0).normalized()));
  std::vector<State> wobbly;
  for (int t = 0; t < 5; ++t) wobbly.push_back(Scene().RandomState(rng, 0.4));
  for (const State& s : wobbly) {
    State ref = s;
    ref.root += Eigen::Vector3d(0.3, 0.1, -0.2);
    for (Eigen::Quaterniond& q : ref.rotations) q = q * right;
    f.problem.reference_rotations.push_back(Scene().JointRotations(ref));
    f.problem.reference_roots.push_back(ref.root);
  }
  const RecordedResiduals with_reference = TemporalResiduals(f, wobbly);
  // Three interior frames with one root and 20 joint terms each make 63 residuals.
  EXPECT_EQ(with_reference.residuals.size(), 3u * 21u);  // no axis terms with a reference
  for (const Eigen::VectorXd& r : with_reference.residuals) EXPECT_LT(r.norm(), 1e-9);

  // Without a full set of reference roots the reference is not in use.
  f.problem.reference_roots.pop_back();
  // Four roots for five frames are not a full set, so the axis terms return and the count is 3 *
  // 25 = 75.
  EXPECT_EQ(TemporalResiduals(f, wobbly).residuals.size(), 3u * 25u);
}

TEST(FitTermsAddTemporalTerms, ArmAccelerationUsesItsCauchyLoss) {
  std::mt19937 rng(13);
  TermsFixture f = RestFixture();
  f.Build();
  // Three frames have one interior frame, so each joint contributes a single acceleration and the
  // count below is a count of joints.
  const std::vector<State> states = {
      Scene().RandomState(rng, 0.4), Scene().RandomState(rng, 0.4), Scene().RandomState(rng, 0.4)};
  const RecordedResiduals robust = TemporalResiduals(f, states);
  f.options.rot_acc_cauchy_scale = 0.0;
  const RecordedResiduals plain = TemporalResiduals(f, states);
  // The weights are compared by index, so the two runs must have added the same residuals.
  ASSERT_EQ(robust.residuals.size(), plain.residuals.size());
  std::size_t down_weighted = 0;
  for (std::size_t i = 0; i < robust.weights.size(); ++i) {
    EXPECT_EQ(plain.weights[i], 1.0);
    // A Cauchy weight is below 1 for any nonzero residual, so the strict comparison marks the
    // joints that use that loss.
    if (robust.weights[i] < 1.0) ++down_weighted;
  }
  EXPECT_EQ(down_weighted, 4u);  // both upper arms and both forearms
}

TEST(FitTermsAddTemporalTerms, ContactStepsBelowTheWeightFloorAreSkipped) {
  TermsFixture f = RestFixture();
  f.Build();
  std::mt19937 rng(14);
  // Two frames have no interior frame, so the contact step is the one temporal term that can
  // appear.
  const std::vector<State> states = {Scene().RandomState(rng, 0.3), Scene().RandomState(rng, 0.3)};
  const auto contact_weights = [&](std::vector<double> weights) {
    f.problem.contacts = {{20, std::move(weights)}};
    std::vector<double> out;
    for (const double w : TemporalResiduals(f, states).weights) out.push_back(w);
    return out;
  };
  EXPECT_TRUE(contact_weights({0.03, 0.03}).empty());
  const std::vector<double> added = contact_weights({0.04, 0.03});
  ASSERT_EQ(added.size(), 1u);
  // The weight is the product of both frames, 0.04 * 0.03 = 0.0012. The earlier pair gives 0.0009
  // and is skipped, so the floor lies between the two.
  EXPECT_NEAR(added[0], 0.0012, 1e-15);
  // A weight list that does not reach the frame (cut from a shorter list) adds nothing.
  EXPECT_TRUE(contact_weights({1.0}).empty());
  EXPECT_TRUE(contact_weights({}).empty());
  // Nor does a weight that is no number (a frame where the contact site was not observed).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so a skip written as "product below the floor" would let it
  // through. Both positions are tried because either frame of the step may lack an observation.
  EXPECT_TRUE(contact_weights({nan, 1.0}).empty());
  EXPECT_TRUE(contact_weights({1.0, nan}).empty());
}

TEST(FitTermsAddPriorTerms, OffsetPriorsFollowTheOffsetMode) {
  TermsFixture f = RestFixture();
  f.Build();
  const std::vector<double> scales(SkeletonModel::kSegmentCount, 1.1);
  // Counts the three-row residuals in the given mode; the scale priors have one row and are left
  // out.
  const auto count = [&](int mode) {
    f.options.offset_mode = mode;
    std::size_t n = 0;
    const NormalAccumulator::Observer observer =
        [&](const Residual& r, const std::vector<JacobianBlock>&, double w) {
          EXPECT_EQ(w, 7.0);
          if (r.size() == 3) ++n;
        };
    NormalAccumulator acc;
    acc.observer = &observer;
    f.terms->AddPriorTerms(scales, f.problem.slots, 7.0, acc);
    // Nine scale priors of (1.1 - 1) / 0.1 = 1 each, with weight 7.
    EXPECT_NEAR(acc.cost, 9 * 0.5 * 7.0, 1e-9);
    return n;
  };
  // The mode selects how many slots get a prior, from none in mode 0 to the full 26 in mode 3.
  EXPECT_EQ(count(0), 0u);
  EXPECT_EQ(count(1), 6u);
  EXPECT_EQ(count(2), 8u);
  EXPECT_EQ(count(3), 26u);
}

}  // namespace
}  // namespace quorvel
