/*
 * Checks two steps that apply a take's edits to its animation: ApplyTakeEdits, which poses the
 * fingers inside the edit sections, and CropToEditRange, which cuts the animation to the used
 * range. Both run on animations that AnimationOf makes up for a synthetic rig, with values that
 * differ from frame to frame. The expected finger poses are computed with BuildHandRig and
 * PoseHandShape, so the first test checks where and when a shape is applied, not the shape itself.
 */
#include "EditTesting.h"
#include "pipeline/solve/HandShape.h"
#include "pipeline/solve/PoseHandShape.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "takes/BakedEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;

// An animation of the rig with slightly unnormalised rotations on every joint.
CharacterPerformance AnimationOf(const Skeleton& skeleton, int frames) {
  CharacterPerformance a;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    a.joints.push_back(skeleton.JointAt(j).name);
  }
  for (int i = 0; i < frames; ++i) {
    a.frame.push_back(static_cast<std::uint64_t>(100 + i));
    a.ts_ms.push_back(i * 33);
    // Frames 0, 3, 6 and so on are unobserved, so the list has both values in a pattern that a
    // shift would break.
    a.observed.push_back(i % 3 != 0);
    a.root.emplace_back(0.01 * i, 0.0, 0.9);
    std::vector<Eigen::Quaterniond> rotations;
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      // The angle grows with both frame and joint, so a rotation taken from a neighbouring frame
      // or joint does not match.
      Eigen::Quaterniond q(Eigen::AngleAxisd(0.01 * i + 0.02 * j, Eigen::Vector3d::UnitX()));
      // A length of 1.001 shows whether a rotation was touched: a normalised copy no longer has
      // the same coefficients.
      q.coeffs() *= 1.001;
      rotations.push_back(q);
    }
    a.rot.push_back(rotations);
  }
  return a;
}

// Makes one track for each hand, with a single "fist" section from `start` up to but not including
// `end`.
EditDocument LeftAndRightFist(std::int32_t start, std::int32_t end) {
  EditDocument document;
  for (const char* target : {"left", "right"}) {
    EditTrack track;
    track.target = target;
    track.sections.push_back(testing::MakeSection(start, end, "fist"));
    document.tracks.push_back(track);
  }
  return document;
}

// The parameter says whether the left hand of the rig has fingers.
class ApplyTakeEditsTest : public ::testing::TestWithParam<bool> {};

// On the synthetic rig, and on a variant whose left hand has no fingers (that hand skipped).
TEST_P(ApplyTakeEditsTest, BakesTheSectionsIntoTheFingersOnly) {
  const bool left_fingers = GetParam();
  SyntheticRig builder;
  if (!left_fingers) builder.WithoutFingers(RigSide::Left);
  const Skeleton skeleton = builder.Build();
  const CharacterPerformance animation = AnimationOf(skeleton, 30);
  const CharacterPerformance baked = ApplyTakeEdits(animation, LeftAndRightFist(10, 20), skeleton);

  EXPECT_EQ(baked.frame, animation.frame);
  EXPECT_EQ(baked.ts_ms, animation.ts_ms);
  EXPECT_EQ(baked.observed, animation.observed);
  EXPECT_EQ(baked.root, animation.root);
  EXPECT_EQ(baked.joints, animation.joints);

  std::vector<bool> is_finger(skeleton.JointCount(), false);
  for (std::uint8_t side : {0, 1}) {
    const HandRig rig = BuildHandRig(skeleton, side);
    // Side 0 is the left hand and side 1 the right. The right hand stays valid in both variants,
    // so its fingers must still be posed when the left hand is skipped.
    EXPECT_EQ(rig.valid, side == 1 || left_fingers);
    // The rotations come in the order of rig.joints, so index k below means the same finger joint
    // in both lists.
    const std::vector<Eigen::Quaterniond> fist = PoseHandShape(rig, *FindHandShape("fist"));
    for (std::size_t k = 0; k < rig.joints.size(); ++k) {
      const auto joint = static_cast<std::size_t>(rig.joints[k]);
      is_finger[joint] = true;
      for (std::size_t i = 0; i < 30; ++i) {
        // The section covers frames 10 to 19; frame 20 is back to the animation. Outside the
        // section a finger keeps its rotation but comes out normalised.
        const Eigen::Quaterniond expected =
            i >= 10 && i < 20 ? fist[k] : animation.rot[i][joint].normalized();
        // q and -q are the same rotation, so the sign of the dot product is dropped. The result
        // must have unit length as well: a left-over factor of 1.001 would miss 1 by far more than
        // the tolerance.
        EXPECT_NEAR(std::abs(baked.rot[i][joint].coeffs().dot(expected.coeffs())), 1.0, 1e-12)
            << "frame " << i << " joint " << skeleton.JointAt(joint).name;
      }
    }
  }
  for (std::size_t i = 0; i < 30; ++i) {
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      if (!is_finger[j]) {
        // Exact equality, with the odd length of 1.001 still in place, shows that joints outside
        // the hands are copied and not normalised.
        EXPECT_EQ(baked.rot[i][j].coeffs(), animation.rot[i][j].coeffs());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, ApplyTakeEditsTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("WithFingers") : std::string("WithoutLeftFingers");
});

TEST(ApplyTakeEditsTest, ASkeletonWithoutHandsThrows) {
  Skeleton skeleton = SyntheticRig().Build();
  const CharacterPerformance animation = AnimationOf(skeleton, 2);
  // The animation is made first and only the standard names are cleared. The document has no
  // tracks, so the error comes from the skeleton alone and not from a section to bake.
  skeleton.SetStandardJointNames({});
  EXPECT_THROW(ApplyTakeEdits(animation, EditDocument(), skeleton), std::out_of_range);
}

// A used range and the frames expected from it: `first` is an index into the uncut animation and
// `count` the number of frames kept.
struct CropCase {
  std::string label;
  std::optional<EditRange> range;
  std::size_t first;
  std::size_t count;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.label; }

class CropToEditRangeTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropToEditRangeTest, KeepsTheUsedFramesWithTheirTimes) {
  CharacterPerformance animation = AnimationOf(SyntheticRig().Build(), 100);
  animation.observed.resize(50);  // a list of another length stays whole
  EditDocument document;
  document.used_range = GetParam().range;
  const CharacterPerformance cut = CropToEditRange(animation, document);
  // The sizes are asserted, because front() and back() below need lists that are not empty.
  ASSERT_EQ(cut.FrameCount(), GetParam().count);
  ASSERT_EQ(cut.rot.size(), GetParam().count);
  ASSERT_EQ(cut.frame.size(), GetParam().count);
  EXPECT_EQ(cut.ts_ms.front(), animation.ts_ms[GetParam().first]) << "times are not shifted";
  // The last kept frame sits at first + count - 1, which for the row "Inside" is 10 + 10 - 1 = 19.
  EXPECT_EQ(cut.frame.back(), animation.frame[GetParam().first + GetParam().count - 1]);
  EXPECT_EQ(cut.root.front(), animation.root[GetParam().first]);
  EXPECT_EQ(cut.observed.size(), 50u);
  EXPECT_EQ(cut.joints, animation.joints);
}

// Ranges leave out their end, so 10 to 20 keeps 10 frames. The ends are held within the 100
// frames: -5 to 30 becomes 0 to 30, and 150 to 200 keeps the last frame, index 99, instead of an
// empty animation.
const CropCase kCropCases[] = {
    {"NoRange", std::nullopt, 0, 100},
    {"Inside", EditRange{10, 20}, 10, 10},
    {"PastTheEnd", EditRange{150, 200}, 99, 1},
    {"BeforeTheStart", EditRange{-5, 30}, 0, 30},
    {"Whole", EditRange{0, 100}, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(Ranges,
                         CropToEditRangeTest,
                         ::testing::ValuesIn(kCropCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
