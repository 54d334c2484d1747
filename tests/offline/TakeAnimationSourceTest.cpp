/*
 * Compares what a take's animation source shows with a pose worked out separately: the stored
 * frame, then the take's edits applied to it by a hand-shape applier. The take is written to a
 * temporary folder on first use and kept in function-local statics, so the source and the expected
 * poses draw on the same files, skeleton and edits. Poses are compared for exact equality, and a
 * second measure, the angle between right-hand finger rotations, shows that an edit really changed
 * something. Each test builds its own source, since seeking and setting edits change it.
 */
#include "offline/TakeAnimationSource.h"
#include "support/CaseLabel.h"
#include "support/PlaybackResults.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/EditTesting.h"
#include "takes/HandShapeApplier.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::PlaybackTake;

// One take written for the whole suite; every test reads it only.
const PlaybackTake& Take() {
  // The folder is built before the take and, as statics go in reverse order, destroyed after it,
  // so the files are there for as long as the take is.
  static const testing::TempDir dir;
  static const PlaybackTake take = testing::WritePlaybackTake(dir.path());
  return take;
}

// The first actor's animation as the files hold it (rounded as stored).
const CharacterPerformance& StoredAnimation() {
  // Calling Take() in the initialiser writes the files before they are read, whichever test runs
  // first.
  static const CharacterPerformance animation =
      *ReadCharacterPerformance(TakeCharacterResultsDir(Take().take, PlaybackTake::kCharacter));
  return animation;
}

std::unique_ptr<TakeAnimationSource> FirstActor() {
  return std::make_unique<TakeAnimationSource>(
      Take().take.string(), StoredAnimation(), Take().skeleton);
}

// The joint counts must agree before the loop, which indexes both poses by the count of the first.
// A failed ASSERT leaves this helper only; the calling test goes on. Comparing coefficients is
// stricter than comparing rotations: q and -q turn a joint alike but would fail here.
void ExpectSamePose(const SkeletonPose& actual, const SkeletonPose& expected) {
  ASSERT_EQ(actual.JointCount(), expected.JointCount());
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(actual.JointCount()); ++j) {
    EXPECT_TRUE(actual.LocalRotation(j).coeffs() == expected.LocalRotation(j).coeffs())
        << actual.skeleton().JointAt(static_cast<std::size_t>(j)).name;
    EXPECT_TRUE(actual.LocalTranslation(j) == expected.LocalTranslation(j))
        << actual.skeleton().JointAt(static_cast<std::size_t>(j)).name;
  }
}

// Largest angle between the right hand's finger rotations of two poses.
double RightFingerDifference(const SkeletonPose& a, const SkeletonPose& b) {
  // The joint indices come from the skeleton of the first pose, so both poses must share its joint
  // order. The angle is in radians and is the same for q and -q.
  const HandShapeApplier hands(a.skeleton());
  double largest = 0.0;
  for (const int joint : hands.Hand(1).joints) {
    largest = std::max(largest, a.LocalRotation(joint).angularDistance(b.LocalRotation(joint)));
  }
  return largest;
}

struct SeekCase {
  std::string label;
  std::uint64_t frame;  // asked for
  std::uint64_t shown;  // the frame the source settles on
  bool in_section;      // the edit section changes the fingers there
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a case
// instead of its raw bytes.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.label; }

class TakeSourceSeekTest : public ::testing::TestWithParam<SeekCase> {};

// Outside the section the pose is the stored frame; inside, its fingers are the hand-shape
// blend of that frame.
TEST_P(TakeSourceSeekTest, PosesTheStoredFrameWithTheEdits) {
  const SeekCase& c = GetParam();
  auto source = FirstActor();
  source->Seek(c.frame);
  EXPECT_EQ(source->CurrentFrame(), c.shown);

  const SkeletonPose stored = StoredAnimation().PoseAt(*Take().skeleton, c.shown);
  SkeletonPose expected = stored;
  HandShapeApplier hands(*Take().skeleton);
  // The edits are applied for every case, also outside the section, where they must leave the pose
  // as it was; the else branch below checks that.
  hands.Apply(Take().edits, static_cast<std::int32_t>(c.shown), expected);
  ExpectSamePose(source->Pose(), expected);
  if (c.in_section) {
    // The comparison above would also pass if the edits had no effect on either side. A finger
    // turned by more than 0.05 radians rules that out.
    EXPECT_GT(RightFingerDifference(source->Pose(), stored), 0.05);
  } else {
    ExpectSamePose(source->Pose(), stored);
  }
}

// The section's end is exclusive: two frames before kSectionEnd the fingers are still blended,
// while kSectionEnd itself shows the stored pose. A seek to 1000 settles on the last frame,
// kFrames - 1.
INSTANTIATE_TEST_SUITE_P(
    Frames,
    TakeSourceSeekTest,
    ::testing::Values(
        SeekCase{"First", 0, 0, false},
        SeekCase{"BeforeSection",
                 PlaybackTake::kSectionStart - 1,
                 PlaybackTake::kSectionStart - 1,
                 false},
        SeekCase{
            "EasingIn", PlaybackTake::kSectionStart + 2, PlaybackTake::kSectionStart + 2, true},
        SeekCase{"InsideSection", 35, 35, true},
        SeekCase{"EasingOut", PlaybackTake::kSectionEnd - 2, PlaybackTake::kSectionEnd - 2, true},
        SeekCase{"AfterSection", PlaybackTake::kSectionEnd, PlaybackTake::kSectionEnd, false},
        SeekCase{"Last", PlaybackTake::kFrames - 1, PlaybackTake::kFrames - 1, false},
        SeekCase{"PastTheEndClamps", 1000, PlaybackTake::kFrames - 1, false}),
    testing::CaseLabel());

TEST(TakeAnimationSourceTest, DescribesTheTakeAndStartsOnFrameZero) {
  auto source = FirstActor();
  EXPECT_EQ(source->Kind(), 2);
  EXPECT_EQ(source->Path(), Take().take.string());
  EXPECT_EQ(source->FrameRate(), PlaybackTake::kFps);
  EXPECT_EQ(source->FrameCount(), static_cast<std::uint64_t>(PlaybackTake::kFrames));
  EXPECT_EQ(source->CurrentFrame(), 0u);
  ExpectSamePose(source->Pose(), StoredAnimation().PoseAt(*Take().skeleton, 0));
  // The edits come from the actor's folder.
  ASSERT_EQ(source->edits().tracks.size(), 1u);
  EXPECT_EQ(source->edits().tracks[0].target, "right");
  ASSERT_EQ(source->edits().tracks[0].sections.size(), 1u);
  EXPECT_EQ(source->edits().tracks[0].sections[0].start, PlaybackTake::kSectionStart);
}

// New edits show at once, on the same frame: here the section moves from frame 35 to the
// left hand.
TEST(TakeAnimationSourceTest, NewEditsShowAtOnceOnTheSameFrame) {
  auto source = FirstActor();
  source->Seek(35);
  // A copy, because the source's pose changes once the new edits are set.
  const SkeletonPose before = source->Pose();
  EditDocument edits = Take().edits;
  edits.tracks[0].target = "left";
  // Hands over a copy, since the same edits are needed below to work out the expected pose.
  source->SetEdits(EditDocument(edits));

  EXPECT_EQ(source->CurrentFrame(), 35u);
  SkeletonPose expected = StoredAnimation().PoseAt(*Take().skeleton, 35);
  HandShapeApplier(*Take().skeleton).Apply(edits, 35, expected);
  ExpectSamePose(source->Pose(), expected);
  // With the section gone from the right hand, its fingers fall back to the stored ones, so they
  // must differ from the pose taken before the change.
  EXPECT_GT(RightFingerDifference(before, source->Pose()), 0.05);
}

TEST(TakeAnimationSourceTest, AnAnimationWithoutFramesIgnoresSeeks) {
  CharacterPerformance empty = StoredAnimation();
  // The per-frame arrays are emptied together so that they agree on a length of zero. There is
  // then no last frame to clamp to (an unsigned 0 - 1 would wrap round), so the seek to 5 must
  // leave the source on frame 0 with the skeleton's default pose.
  empty.frame.clear();
  empty.ts_ms.clear();
  empty.observed.clear();
  empty.root.clear();
  empty.rot.clear();
  TakeAnimationSource source(Take().take.string(), std::move(empty), Take().skeleton);
  source.Seek(5);
  EXPECT_EQ(source.FrameCount(), 0u);
  EXPECT_EQ(source.CurrentFrame(), 0u);
  ExpectSamePose(source.Pose(), SkeletonPose(*Take().skeleton));
}

// The refusal has to come from the constructor: the lambda calls nothing else on the source.
TEST(TakeAnimationSourceTest, RefusesANullSkeleton) {
  EXPECT_EQ(testing::Thrown(
                [] { TakeAnimationSource(Take().take.string(), StoredAnimation(), nullptr); }),
            "a take source needs a skeleton");
}

}  // namespace
}  // namespace quorvel
