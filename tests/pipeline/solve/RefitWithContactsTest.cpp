// The contact-pinned refit: contact segments, the fitter's problem, and the recorded clip
// carried onto a rig with longer legs, whose feet skate until the refit pins them.
#include "pipeline/solve/RefitWithContacts.h"
#include "pipeline/solve/SolveCharacter.h"
#include "skeleton/FindJoint.h"
#include "skeleton/StoredPose.h"
#include "support/ActorTakes.h"
#include "support/CaseLabel.h"
#include "support/HangingRig.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::SyntheticRig;

struct SegmentCase {
  std::string label;
  std::vector<double> contact;
  std::vector<bool> observed;
  double step_m;  // the keypoint's x creeps by this much a frame
  std::vector<std::pair<std::size_t, std::size_t>> segments;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.label; }

std::vector<bool> ObservedBut(std::size_t frames, std::vector<std::size_t> unobserved) {
  std::vector<bool> observed(frames, true);
  for (const std::size_t f : unobserved) observed[f] = false;
  return observed;
}

std::vector<double> ContactFrom(std::size_t frames, std::size_t first, std::size_t end) {
  std::vector<double> contact(frames, 0.1);
  for (std::size_t f = first; f < end; ++f) contact[f] = 0.9;
  return contact;
}

// Creeping 1 mm a frame, the j-th frame lies (j + 1) / 2 mm from the mean of the frames before
// it, so 40 frames fit within 2 cm.
const SegmentCase kSegmentCases[] = {
    {"CreepingContact",
     std::vector<double>(60, 1.0),
     ObservedBut(60, {}),
     0.001,
     {{0, 40}, {40, 60}}},
    {"UnobservedFrameEndsASegment",
     std::vector<double>(20, 1.0),
     ObservedBut(20, {10}),
     0.0,
     {{0, 10}, {11, 20}}},
    {"ContactGapEndsASegment", ContactFrom(20, 3, 8), ObservedBut(20, {}), 0.0, {{3, 8}}},
    {"HalfCountsAsContact", std::vector<double>(4, 0.5), ObservedBut(4, {}), 0.0, {{0, 4}}},
    {"NoContact", std::vector<double>(5, 0.49), ObservedBut(5, {}), 0.0, {}},
};

class ContactPinSegmentCases : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(ContactPinSegmentCases, SplitWhereTheKeypointDrifts) {
  const SegmentCase& c = GetParam();
  std::vector<Eigen::Vector2d> xy;
  for (std::size_t f = 0; f < c.contact.size(); ++f) {
    xy.emplace_back(c.step_m * static_cast<double>(f), 0.5);
  }
  std::vector<std::pair<std::size_t, std::size_t>> got;
  for (const ContactSegment& s : ContactPinSegments(c.contact, c.observed, xy, 0.02)) {
    got.emplace_back(s.first, s.end);
  }
  EXPECT_EQ(got, c.segments);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ContactPinSegmentCases,
                         ::testing::ValuesIn(kSegmentCases),
                         testing::CaseLabel());

// The recorded clip's truth as a performance, its keypoints and contacts, and a rig with 15%
// longer legs.
struct ClipOnLongLegs {
  testing::CmuScene cmu;
  ActorPerformance performance;
  testing::ActorTake take;
  Skeleton rig;
};

const ClipOnLongLegs& Clip() {
  static const ClipOnLongLegs clip = [] {
    ClipOnLongLegs c;
    c.cmu = testing::LoadCmuClip(150);
    c.performance = testing::TruthPerformance(*c.cmu.scene, c.cmu.motion);
    c.take = testing::MakeActorTake(*c.cmu.scene, c.cmu.motion, 0.0, 0.0, 1);
    c.rig = SyntheticRig().Prefix("").Proportions(1.0, 1.0, 1.15).Build();
    return c;
  }();
  return clip;
}

// The refit's own effect: the joint-limit passes that follow it are left out.
CharacterSolveOptions TestOptions() {
  CharacterSolveOptions options;
  options.fit.window = {40, 10};
  options.fit.threads = 2;
  options.joint_limits.enabled = false;
  return options;
}

// Horizontal travel of the rig's pinned keypoints between consecutive frames pinned to the
// same place, over every pinned frame.
double SkatePerPinnedFrameM(const RefitProblem& refit,
                            const Skeleton& rig,
                            const std::vector<Eigen::Vector3d>& root,
                            const std::vector<std::vector<Eigen::Quaterniond>>& rotations) {
  const SkeletonFitter::Problem& problem = refit.problem;
  std::vector<BodyKeypoints> placed;
  for (std::size_t f = 0; f < root.size(); ++f) {
    SkeletonPose pose = PoseFromRotations(rig, root[f], rotations[f]);
    placed.push_back(AttachedKeypoints(problem.slots, pose));
  }
  double travel = 0.0;
  std::size_t pinned = 0;
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    if (k == kHipCentre) continue;
    for (std::size_t f = 1; f < root.size(); ++f) {
      const Keypoint3D& target = problem.keypoints[f][k];
      const Keypoint3D& before = problem.keypoints[f - 1][k];
      if (!target.valid) continue;
      ++pinned;
      if (!before.valid || before.x != target.x || before.y != target.y) continue;
      travel +=
          Eigen::Vector2d(placed[f][k].x - placed[f - 1][k].x, placed[f][k].y - placed[f - 1][k].y)
              .norm();
    }
  }
  return pinned > 0 ? travel / static_cast<double>(pinned) : 0.0;
}

TEST(RefitWithContacts, PinsTheFeetOfALongerLeggedRig) {
  const ClipOnLongLegs& clip = Clip();
  CharacterSolveOptions options = TestOptions();
  options.refit = false;
  const CharacterSolveResult placed =
      SolveCharacter(clip.performance, clip.take.keypoints, clip.rig, options, nullptr);
  options.refit = true;
  const CharacterSolveResult refitted =
      SolveCharacter(clip.performance, clip.take.keypoints, clip.rig, options, nullptr);

  // The problem the refit solved, rebuilt from the placed motion.
  // Every frame is observed, so the anchor is the first retargeted root.
  PlacedRoot root;
  root.root_scale = placed.root_scale;
  root.anchor = RetargetToRig(clip.performance, clip.rig).root.front().head<2>();
  root.root = placed.root;
  const RigMotion motion{placed.root, placed.rotations};
  const RefitProblem refit = BuildRefitProblem(
      clip.rig, clip.performance, clip.take.keypoints, options, root, placed.observed, motion);
  ASSERT_GT(refit.contact_segments, 4u);
  EXPECT_EQ(refitted.retarget_report["contact_segments"], refit.contact_segments);
  EXPECT_EQ(refitted.retarget_report["pinned_keypoint_frames"], refit.pinned_keypoint_frames);

  const double before = SkatePerPinnedFrameM(refit, clip.rig, placed.root, placed.rotations);
  const double after = SkatePerPinnedFrameM(refit, clip.rig, refitted.root, refitted.rotations);
  RecordProperty("skate_before_mm_per_frame", std::to_string(1000.0 * before));
  RecordProperty("skate_after_mm_per_frame", std::to_string(1000.0 * after));
  EXPECT_GT(before, 0.001);
  EXPECT_LT(after, 0.3 * before);

  // The hip centre stays near its target.
  double worst = 0.0;
  for (std::size_t f = 0; f < refitted.root.size(); ++f) {
    SkeletonPose pose = PoseFromRotations(clip.rig, refitted.root[f], refitted.rotations[f]);
    const BodyKeypoints keypoints = AttachedKeypoints(refit.problem.slots, pose);
    const Keypoint3D& target = refit.problem.keypoints[f][kHipCentre];
    ASSERT_TRUE(target.valid);
    worst =
        std::max(worst,
                 (Eigen::Vector3d(
                      keypoints[kHipCentre].x, keypoints[kHipCentre].y, keypoints[kHipCentre].z) -
                  Eigen::Vector3d(target.x, target.y, target.z))
                     .norm());
  }
  RecordProperty("hip_centre_worst_mm", std::to_string(1000.0 * worst));
  EXPECT_LT(worst, 2.0 * options.root_sigma_m);
}

// A rig hanging below its origin (hips there, feet 0.9 m under) is grounded on its own
// floor: offline, placed and refitted, its hips follow the same path as those of the same rig
// standing on its origin, and not 0.9 m under the world floor.
TEST(RefitWithContacts, ARigHangingBelowItsOriginStandsOnTheWorldFloor) {
  const ClipOnLongLegs& clip = Clip();
  const Skeleton hanging = testing::HangingBelowItsOrigin(clip.rig);
  for (const bool refit : {false, true}) {
    SCOPED_TRACE(refit ? "refitted" : "placed");
    CharacterSolveOptions options = TestOptions();
    options.refit = refit;
    const CharacterSolveResult on_origin =
        SolveCharacter(clip.performance, clip.take.keypoints, clip.rig, options, nullptr);
    const CharacterSolveResult below =
        SolveCharacter(clip.performance, clip.take.keypoints, hanging, options, nullptr);
    ASSERT_EQ(below.root.size(), on_origin.root.size());
    double worst = 0.0;
    for (std::size_t f = 0; f < below.root.size(); ++f) {
      worst = std::max(worst, (below.root[f] - on_origin.root[f]).norm());
    }
    EXPECT_LT(worst, refit ? 1e-6 : 1e-9);
  }
}

TEST(RefitWithContacts, ContactsOffGiveNoPinsAndAFullReport) {
  const ClipOnLongLegs& clip = Clip();
  CharacterSolveOptions options = TestOptions();
  options.use_contacts = false;
  const CharacterSolveResult result =
      SolveCharacter(clip.performance, clip.take.keypoints, clip.rig, options, nullptr);
  const nlohmann::json& report = result.retarget_report;
  ASSERT_EQ(report.size(), 6u) << report.dump();
  EXPECT_EQ(report["contact_segments"], 0);
  EXPECT_EQ(report["pinned_keypoint_frames"], 0);
  EXPECT_EQ(report["contact_sigma_m"], 0.03);
  EXPECT_EQ(report["root_sigma_m"], 0.05);
  EXPECT_FALSE(report["cost_per_iteration"].empty());
  EXPECT_TRUE(report["seconds"].is_number());
}

// The fitter solves the body's 20 joints and answers the rest rotation for the others; a
// bent wrist of the performance must survive the refit.
TEST(RefitWithContacts, JointsOutsideTheFitKeepTheirRetargetedRotations) {
  const ClipOnLongLegs& clip = Clip();
  ActorPerformance performance = clip.performance;
  const std::int32_t hand = FindJoint(performance.skeleton, "LeftHand");
  const Eigen::Quaterniond bend(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitY()));
  for (auto& rotations : performance.rot) {
    rotations[static_cast<std::size_t>(hand)] = rotations[static_cast<std::size_t>(hand)] * bend;
  }
  CharacterSolveOptions options = TestOptions();
  options.refit = false;
  const CharacterSolveResult placed =
      SolveCharacter(performance, clip.take.keypoints, clip.rig, options, nullptr);
  options.refit = true;
  const CharacterSolveResult refitted =
      SolveCharacter(performance, clip.take.keypoints, clip.rig, options, nullptr);
  const auto rig_hand = static_cast<std::size_t>(FindJoint(clip.rig, "LeftHand"));
  const Eigen::Quaterniond rest =
      QuaternionFromRotationBlock(clip.rig.JointAt(rig_hand).rest.topLeftCorner<3, 3>());
  for (std::size_t f = 0; f < refitted.rotations.size(); ++f) {
    EXPECT_EQ(refitted.rotations[f][rig_hand].coeffs(), placed.rotations[f][rig_hand].coeffs());
    EXPECT_GT(refitted.rotations[f][rig_hand].angularDistance(rest), 0.5);
  }
}

TEST(RefitWithContacts, UnobservedFramesGetNoTargets) {
  const ClipOnLongLegs& clip = Clip();
  const CharacterSolveOptions options = TestOptions();
  const RigMotion motion = RetargetToRig(clip.performance, clip.rig);
  std::vector<bool> observed(motion.root.size(), true);
  PlacedRoot placed;
  placed.root = motion.root;
  const RefitProblem all = BuildRefitProblem(
      clip.rig, clip.performance, clip.take.keypoints, options, placed, observed, motion);
  // A frame in the middle of a contact of the left heel.
  std::size_t frame = 0;
  while (frame < observed.size() && !all.problem.keypoints[frame][24].valid) ++frame;
  ASSERT_LT(frame + 1, observed.size());
  observed[frame] = false;
  const RefitProblem some = BuildRefitProblem(
      clip.rig, clip.performance, clip.take.keypoints, options, placed, observed, motion);
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    EXPECT_FALSE(some.problem.keypoints[frame][k].valid) << k;
    EXPECT_EQ(some.problem.keypoint_sigma_m[frame][k], 0.0) << k;
  }
  EXPECT_TRUE(some.problem.keypoints[frame + 1][kHipCentre].valid);
  EXPECT_EQ(some.problem.keypoint_sigma_m[frame + 1][kHipCentre], options.root_sigma_m);
  EXPECT_EQ(some.problem.floor_terms.size(), some.problem.contacts.size());
  EXPECT_EQ(some.problem.initial_rotations.size(), motion.rotations.size());
  const SkeletonFitter::Options fit = RefitFitterOptions(options, clip.take.keypoints);
  EXPECT_EQ(fit.iterations, 15);
  EXPECT_EQ(fit.offset_mode, 0);
  EXPECT_FALSE(fit.fit_segment_scales);
}

}  // namespace
}  // namespace quorvel
