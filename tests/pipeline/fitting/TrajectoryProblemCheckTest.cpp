/*
 * Checks that badly shaped input is refused with std::invalid_argument and a message that names
 * the offending list. Each case starts from a fresh valid problem, spoils one list, and hands the
 * result to the checks in Fit, with streaming off and on, and in SolveWindow. A stream gets the
 * same treatment frame by frame, with the added rule that a refused frame must not change its
 * state. The last test covers values instead of shapes: starting positions that are not finite
 * must stay out of the fitted bone lengths.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

using Problem = TrajectoryFitter::Problem;

// The valid baseline has 4 frames, 2 cameras, 8 slots and 7 bones. The counts in the expected
// messages below come from these sizes, so a change here means changing those texts too.
Problem GoodProblem() {
  const testing::StickFigure figure;
  return testing::MakeFigureProblem(
      figure, testing::FigureMotion(figure, 4), testing::StudioProjections(2), {});
}

struct MalformedCase {
  std::string label;
  // Edits the problem in place. It should break one rule only, because the test compares the full
  // text of a single message.
  std::function<void(Problem&)> spoil;
  // The text after the common "trajectory problem: " prefix, which the test puts in front.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class MalformedProblemTest : public ::testing::TestWithParam<MalformedCase> {};

// A malformed problem is refused with a message naming the list, by every entry point, before
// anything is read out of bounds.
TEST_P(MalformedProblemTest, IsRefusedWithAClearMessage) {
  Problem problem = GoodProblem();
  // Shows that the baseline passes, so a later refusal can only come from the spoiled list.
  EXPECT_NO_THROW(TrajectoryFitter::CheckProblem(problem));
  GetParam().spoil(problem);
  const std::string expected = "trajectory problem: " + GetParam().message;
  for (bool streaming : {false, true}) {
    TrajectoryFitter::Options options;
    options.streaming.enabled = streaming;
    try {
      // Returning from Fit is the failure. ADD_FAILURE does not end the test, so the other
      // streaming mode is still tried.
      TrajectoryFitter(options).Fit(problem, {});
      ADD_FAILURE() << "no error, streaming " << streaming;
    } catch (const std::invalid_argument& e) {
      // The right side is a std::string, so this compares the characters and not two pointers.
      EXPECT_EQ(e.what(), expected);
    }
  }
  // Only the exception type is checked for this entry point, not its message.
  EXPECT_THROW(TrajectoryFitter::SolveWindow(problem, {}, {}), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Lists,
    MalformedProblemTest,
    ::testing::Values(MalformedCase{"ShortAccSigma",
                                    [](Problem& p) { p.acc_sigma.pop_back(); },
                                    "acc_sigma has 7 entries, expected 8"},
                      MalformedCase{"ShortPixelScale",
                                    [](Problem& p) { p.pixel_sigma_scale.clear(); },
                                    "pixel_sigma_scale has 0 entries, expected 8"},
                      MalformedCase{"BoneSlot",
                                    [](Problem& p) { p.bones[2].second = 8; },
                                    "bone 2 names slot 8 of 8"},
                      MalformedCase{"SymmetricBone",
                                    [](Problem& p) {
                                      // With 7 bones the valid indices are 0 to 6, so 7 is the
                                      // first one out of range, while 1 is a good partner.
                                      p.symmetric_bones.push_back({1, 7});
                                    },
                                    "symmetric_bones names bone 7 of 7"},
                      MalformedCase{"BoneLengths",
                                    [](Problem& p) { p.bone_lengths = {0.3}; },
                                    "bone_lengths has 1 entries, expected 7"},
                      MalformedCase{"FloorSlot",
                                    [](Problem& p) { p.floor_keypoints.push_back(40); },
                                    "floor_keypoints names slot 40 of 8"},
                      MalformedCase{"ContactWeights",
                                    [](Problem& p) {
                                      // Slot 5 exists, which leaves the weight count, 2 for 4
                                      // frames, as the only thing wrong.
                                      p.contacts.push_back({5, {1.0, 1.0}});
                                    },
                                    "a contact's weights has 2 entries, expected 4"},
                      MalformedCase{"AnchorSlot",
                                    [](Problem& p) {
                                      // The targets have the right length of 4, so that the slot
                                      // number is what gets reported.
                                      p.anchors.push_back({9, std::vector<Keypoint3D>(4), 0.01});
                                    },
                                    "an anchor names slot 9 of 8"},
                      MalformedCase{"MissingCameraRow",
                                    [](Problem& p) { p.observations[2].pop_back(); },
                                    "a frame of observations has 1 entries, expected 2"},
                      MalformedCase{"ShortCameraRow",
                                    [](Problem& p) { p.observations[1][0].pop_back(); },
                                    "a camera's observations has 7 entries, expected 8"},
                      MalformedCase{"ShortFrame",
                                    [](Problem& p) { p.initial_positions[3].pop_back(); },
                                    "a frame of initial_positions has 7 entries, expected 8"},
                      MalformedCase{"MissingObservations",
                                    [](Problem& p) { p.observations.pop_back(); },
                                    "observations has 3 entries, expected 4"}),
    testing::CaseLabel());

TEST(StreamFrameCheckTest, AFrameOfTheWrongShapeIsRefused) {
  const Problem problem = GoodProblem();
  TrajectoryFitter::Options options;
  options.streaming.lag = 1;
  TrajectoryFitter::Stream stream(problem, options);
  // The two empty braces leave out per-frame lists, which the first push accepts. The copies made
  // below each spoil one list of this good frame.
  TrajectoryFitter::FrameInput frame{problem.observations[0], problem.initial_positions[0], {}, {}};
  // With a lag of 1 the first frame has to wait for a second one, so nothing comes back yet.
  EXPECT_TRUE(stream.Push(frame).empty());
  auto missing_camera = frame;
  missing_camera.observations.pop_back();
  try {
    stream.Push(missing_camera);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "trajectory stream frame: observations has 1 entries, expected 2");
  }
  auto short_weights = frame;
  // An empty list passes, as the first push showed, but one weight for 8 slots does not.
  short_weights.contact_weights = {1.0};
  EXPECT_THROW(stream.Push(short_weights), std::invalid_argument);
  auto short_positions = frame;
  short_positions.positions.pop_back();
  EXPECT_THROW(stream.Push(short_positions), std::invalid_argument);
  // The refused frames left the stream as it was.
  EXPECT_EQ(stream.Pushed(), 1u);
  // This is the second accepted frame, so the first one is now due.
  EXPECT_EQ(stream.Push(frame).size(), 1u);
}

TEST(MedianBoneLengthsTest, PositionsThatAreNotNumbersGiveNoSample) {
  Problem problem = GoodProblem();
  // NaN compares false with every number and has no place in a sorted order, so it must be dropped
  // before a median is taken.
  problem.initial_positions[1][3].x = std::nan("");
  problem.initial_positions[2][3].y = std::numeric_limits<double>::infinity();
  TrajectoryFitter::Options options;
  // Without iterations the positions stay at their starting values, and the bone lengths come
  // straight from those.
  options.iterations = 0;
  const auto result = TrajectoryFitter::SolveWindow(problem, options, {});
  // Bone 2 joins slots 1 and 3: two finite samples remain.
  EXPECT_TRUE(std::isfinite(result.bone_lengths[2]));
  // A bone without samples gets length 0, so a positive value shows that frames 0 and 3 were used.
  EXPECT_GT(result.bone_lengths[2], 0.0);
}

}  // namespace
}  // namespace quorvel
