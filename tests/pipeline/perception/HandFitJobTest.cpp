/*
 * Tests the two ends of fitting hands to a take. HandFitJob turns triangulated hands, 2D
 * observations and the body's wrists into a trajectory problem, cleans it and runs the fitter on
 * it; MergeFittedHand writes fitted slots back into the per-frame records. The job tests share
 * HandTake, which builds input with known true positions: a test damages part of it, calls Run,
 * then reads the starting positions, observation scores and report that the job left behind. The
 * merge tests skip the job and feed in a hand built to a chosen chirality. Job 0 is the left hand
 * and job 1 the right.
 */
#include "pipeline/perception/FitKeypoints.h"
#include "pipeline/perception/HandChecks.h"
#include "pipeline/perception/HandFitJob.h"
#include "support/CaseLabel.h"
#include "support/StudioCamera.h"
#include "support/StudioHands.h"
#include "support/Thrown.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace quorvel {
namespace {

using Slots = std::vector<Keypoint3D>;

Keypoint3D At(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z(), true}; }
// Drops the valid flag, so a test that cares about validity has to check the slot separately.
Eigen::Vector3d Position(const Keypoint3D& slot) { return {slot.x, slot.y, slot.z}; }

// A posed hand with its wrist at `wrist`, in the world (the hand frame turned so that the
// fingers point down and forward, as a hanging arm holds them).
std::array<Eigen::Vector3d, kHandKeypointCount> WorldHand(bool left,
                                                          const testing::HandPose& pose,
                                                          const Eigen::Vector3d& wrist,
                                                          bool mirrored = false) {
  // A quarter turn about Y that takes the hand frame's X to world Z. Being a pure rotation it
  // keeps handedness, so a hand asked for as `mirrored` is still mirrored in the world.
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(-EIGEN_PI / 2.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  std::array<Eigen::Vector3d, kHandKeypointCount> hand =
      testing::HandKeypoints(left, pose, 1.0, mirrored);
  // Turned first and shifted afterwards, so that the hand frame's origin lands exactly on `wrist`.
  for (Eigen::Vector3d& p : hand) p = wrist + turn * p;
  return hand;
}

// The wrist moves in a straight line at constant speed: z is 1.0 in frame 0 and 1.008 in frame 4.
// The midpoint of two neighbouring frames is therefore the true position of the frame between
// them.
Eigen::Vector3d Wrist(bool left, std::size_t frame) {
  return Eigen::Vector3d(left ? 0.25 : -0.25, 0.0, 1.0 + 0.002 * static_cast<double>(frame));
}

// A take of `frames` frames seen by three studio cameras: a triangulated record of both hands
// (a relaxed curl) in every frame, no 2D observations, and a fitted body whose wrists hold the
// hands' wrists.
struct HandTake {
  std::vector<testing::StudioCamera> cameras = testing::StudioCameras(3);
  // The job writes into this: afterwards the tests find its starting positions, zeroed scores and
  // anchors in `left_hand` and `right_hand`.
  KeypointFitInput input;
  std::vector<Slots> body;
  KeypointFitOptions options;
  ReconstructionConfig settings;
  // Results and reports are indexed by job, so 0 belongs to the left hand and 1 to the right.
  std::array<TrajectoryFitter::Result, 2> results;
  std::array<nlohmann::json, 2> reports;

  explicit HandTake(std::size_t frames) {
    options.hand_iterations = 0;  // the fit returns the starting positions the job built
    // Derived from the options once, here. A test that later changes `options` does not change
    // these settings, but Run does see the new options.
    settings = OfflineReconstructionSettings(options);
    for (const testing::StudioCamera& camera : cameras) {
      // Only the body problem is given cameras. The hand problems start without them, and the
      // first test expects the job to have put three there.
      input.body.cameras.push_back(CameraProjection(camera.ToCameraData()));
    }
    for (std::size_t f = 0; f < frames; ++f) {
      ReconstructedHands record;
      for (bool left : {true, false})
        SetHand(record, left, Hand(left, f, testing::CurledHand(0.3)));
      // One record per frame, holding both hands; a test clears the frame's list to take the
      // triangulation away.
      input.hands.push_back({record});
      for (TrajectoryFitter::Problem* hand : {&input.left_hand, &input.right_hand}) {
        // Sized in full as observations[frame][camera][keypoint], so that Observe can assign in
        // place without growing anything.
        hand->observations.emplace_back(
            cameras.size(), std::vector<TrajectoryFitter::Observation>(kHandKeypointCount));
      }
      // The body slots other than the two wrists stay at their default, which is not valid.
      Slots& slots = body.emplace_back(kBodyKeypointCount);
      slots[kLeftWrist] = At(Wrist(true, f));
      slots[kRightWrist] = At(Wrist(false, f));
    }
  }

  // Gives the same points the constructor put into the records, which makes it the truth to
  // compare a result with.
  static std::array<Eigen::Vector3d, kHandKeypointCount> Hand(bool left,
                                                              std::size_t frame,
                                                              const testing::HandPose& pose,
                                                              bool mirrored = false) {
    return WorldHand(left, pose, Wrist(left, frame), mirrored);
  }

  static void SetHand(ReconstructedHands& record,
                      bool left,
                      const std::array<Eigen::Vector3d, kHandKeypointCount>& hand) {
    for (std::size_t i = 0; i < kHandKeypointCount; ++i) record.Side(left)[i] = At(hand[i]);
  }

  // Every camera sees the left hand's slots of a frame exactly, scoring 0.9.
  void Observe(std::size_t frame, const std::array<Eigen::Vector3d, kHandKeypointCount>& hand) {
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
        // The projection is dereferenced directly, so each keypoint must have a pixel in each
        // camera.
        const Eigen::Vector2d pixel = *cameras[c].Project(hand[k]);
        input.left_hand.observations[frame][c][k] = {pixel.x(), pixel.y(), 0.9};
      }
    }
  }

  // Builds the fitter and the job from the current members, so options, records and wrists have to
  // be changed before this call. `acceleration_factor` scales the acceleration sigmas: a wrist
  // sigma of 0.02 with factor 0.25 becomes 0.005.
  void Run(std::size_t job, double acceleration_factor = 1.0) {
    const TrajectoryFitter fitter(HandFitterOptions(options));
    HandFitJob(input, body, options, settings, acceleration_factor, fitter, results, reports)(job);
  }

  // Meaningful only after Run for that hand, since the constructor leaves the starting positions
  // unset.
  const std::vector<Slots>& Start(bool left) const {
    return (left ? input.left_hand : input.right_hand).initial_positions;
  }
};

TEST(HandFitJobTest, CompletesTheHandProblemAndFitsIt) {
  HandTake take(6);
  take.Run(1, 0.25);
  const TrajectoryFitter::Problem& hand = take.input.right_hand;
  EXPECT_EQ(hand.keypoint_count, kHandKeypointCount);
  EXPECT_EQ(hand.cameras.size(), 3u);
  EXPECT_EQ(hand.bones, HandFitJob::HandBones());
  ASSERT_EQ(hand.bones.size(), 23u);
  // Slots 5 and 9 are the knuckles of two neighbouring fingers, so this bone runs across the palm
  // and not along a finger.
  EXPECT_EQ(hand.bones[20], (std::pair<std::size_t, std::size_t>(5, 9)));
  ASSERT_EQ(hand.acc_sigma.size(), kHandKeypointCount);
  EXPECT_DOUBLE_EQ(hand.acc_sigma[0], 0.02 * 0.25);
  // With the factor 0.25 the tips get 0.01, the wrist 0.005 and a middle joint such as slot 6 gets
  // 0.0075.
  for (std::size_t tip : {4, 8, 12, 16, 20}) EXPECT_DOUBLE_EQ(hand.acc_sigma[tip], 0.04 * 0.25);
  EXPECT_DOUBLE_EQ(hand.acc_sigma[6], 0.03 * 0.25);
  EXPECT_EQ(hand.pixel_sigma_scale, std::vector<double>(kHandKeypointCount, 1.0));
  ASSERT_EQ(hand.anchors.size(), 1u);
  EXPECT_EQ(hand.anchors[0].keypoint, 0u);
  EXPECT_EQ(hand.anchors[0].sigma, 0.1);
  ASSERT_EQ(hand.anchors[0].targets.size(), 6u);
  // The anchor follows the fitted body's wrist frame by frame; for frame 4 the target's z is
  // 1.008.
  EXPECT_EQ(hand.anchors[0].targets[4].z, take.body[4][kRightWrist].z);
  EXPECT_EQ(take.reports[1], nlohmann::json({{"mirrored_frames", 0u}, {"fingers_dropped", 0u}}));
  EXPECT_TRUE(take.reports[0].is_null()) << "each job writes its own report only";
  ASSERT_EQ(take.results[1].positions.size(), 6u);
  for (std::size_t f = 0; f < 6; ++f) {
    const std::array<Eigen::Vector3d, 21> truth =
        HandTake::Hand(false, f, testing::CurledHand(0.3));
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      ASSERT_TRUE(take.results[1].positions[f][k].valid);
      // With zero iterations the result is the starting position, so complete triangulated hands
      // must come through practically unchanged.
      EXPECT_LT((Position(take.results[1].positions[f][k]) - truth[k]).norm(), 1e-9);
    }
  }
}

TEST(HandFitJobTest, CamerasFillWhatTheTriangulationLacks) {
  HandTake take(1);
  take.input.hands[0].clear();
  take.body[0][kLeftWrist].valid = false;  // no wrist fill either
  const auto truth = HandTake::Hand(true, 0, testing::CurledHand(0.3));
  // With the records gone and the wrist invalid, these pixels are the one source left for the
  // hand's positions.
  take.Observe(0, truth);
  // Cameras 1 and 2 now score the index tip 0.3, too low to count, which leaves camera 0 with its
  // 0.9. A single view fixes a ray but no depth, so the tip must stay invalid.
  for (std::size_t c = 1; c < 3; ++c)
    take.input.left_hand.observations[0][c][kIndexTip].score = 0.3;
  take.Run(0);
  const Slots& start = take.Start(true)[0];
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    if (k == kIndexTip) {
      EXPECT_FALSE(start[k].valid) << "one camera alone cannot place it";
    } else {
      ASSERT_TRUE(start[k].valid) << k;
      // Looser than the 1e-9 used elsewhere because these points went through projection and
      // triangulation.
      EXPECT_LT((Position(start[k]) - truth[k]).norm(), 1e-6) << k;
    }
  }
}

TEST(HandFitJobTest, AMirroredHandLeavesTheFitWithItsObservations) {
  HandTake take(8);
  HandTake::SetHand(
      take.input.hands[3][0], true, HandTake::Hand(true, 3, testing::CurledHand(0.3), true));
  // The 2D points are mirrored too. Were just the 3D slots cleared, the cameras could place the
  // same wrong hand again, as the previous test shows they do for missing slots. Hence the job has
  // to zero all 63 scores of the frame.
  take.Observe(3, HandTake::Hand(true, 3, testing::CurledHand(0.3), true));
  take.Run(0);
  EXPECT_EQ(take.reports[0], nlohmann::json({{"mirrored_frames", 1u}, {"fingers_dropped", 0u}}));
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      EXPECT_EQ(take.input.left_hand.observations[3][c][k].score, 0.0);
    }
  }
  // The gap fill bridges the frame from its neighbours.
  const Eigen::Vector3d expected = 0.5 * (Position(take.input.hands[2][0].Side(true)[8]) +
                                          Position(take.input.hands[4][0].Side(true)[8]));
  // Frames 2 and 4 are intact, so the one-frame gap at 3 is filled halfway between them.
  EXPECT_LT((Position(take.Start(true)[3][8]) - expected).norm(), 1e-9);
}

TEST(HandFitJobTest, FingersBentTooFarAreDroppedWithTheirObservations) {
  HandTake take(12);
  testing::HandPose bent = testing::CurledHand(0.3);
  bent.fingers[0].middle_deg = 160.0;  // the index finger, past the 150 degree limit
  for (std::size_t f = 0; f < 10; ++f) {
    HandTake::SetHand(take.input.hands[f][0], true, HandTake::Hand(true, f, bent));
    take.Observe(f, HandTake::Hand(true, f, bent));
  }
  take.Run(0);
  // The count is of slots, not fingers: the end joint and tip of one finger over 10 frames make
  // 20.
  EXPECT_EQ(take.reports[0], nlohmann::json({{"mirrored_frames", 0u}, {"fingers_dropped", 20u}}));
  for (std::size_t f = 0; f < 10; ++f) {
    EXPECT_EQ(take.input.left_hand.observations[f][1][kIndexTip].score, 0.0);
    EXPECT_EQ(take.input.left_hand.observations[f][1][7].score, 0.0);
    // Slot 6 is the joint where the bend is measured. It keeps its score; what lies beyond it,
    // slots 7 and 8, is dropped.
    EXPECT_EQ(take.input.left_hand.observations[f][1][6].score, 0.9);
  }
}

TEST(HandFitJobTest, TheNearestCompleteHandFillsTheRestOnTheBodysWrist) {
  HandTake take(30);
  take.options.max_gap_frames = 0;  // no bridging between the complete frames
  for (std::size_t f = 0; f < 30; ++f) {
    // Clearing the list removes the record itself, so 28 of the 30 frames have no triangulated
    // hand at all.
    if (f != 10 && f != 20) take.input.hands[f].clear();
  }
  // The two remaining hands get very different curls, 0.1 and 0.9, so that a filled frame shows
  // which of them it was copied from.
  HandTake::SetHand(
      take.input.hands[10][0], true, HandTake::Hand(true, 10, testing::CurledHand(0.1)));
  HandTake::SetHand(
      take.input.hands[20][0], true, HandTake::Hand(true, 20, testing::CurledHand(0.9)));
  take.body[17][kLeftWrist].valid = false;
  take.Run(0);
  const std::vector<Slots>& start = take.Start(true);
  // Tells whether `frame` holds the hand of `from` moved, without turning, so that its wrist sits
  // on the body's wrist in `frame`. It reads the source from the starting positions, which works
  // because frames 10 and 20 keep their own hands.
  auto shape_of = [&](std::size_t frame, std::size_t from) {
    const Slots& source = start[from];
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      const Eigen::Vector3d expected =
          Position(take.body[frame][kLeftWrist]) + Position(source[k]) - Position(source[0]);
      if ((Position(start[frame][k]) - expected).norm() > 1e-9) return false;
    }
    return true;
  };
  // Frame 15 is 5 frames from both 10 and 20 and takes 20. Frame 14 is 4 from one and 6 from the
  // other, so it takes 10. Frames 29 and 0 lie outside the pair and take the nearer end.
  EXPECT_TRUE(shape_of(15, 20)) << "a tie keeps the later hand";
  EXPECT_TRUE(shape_of(14, 10));
  EXPECT_TRUE(shape_of(29, 20));
  EXPECT_TRUE(shape_of(0, 10));
  for (const Keypoint3D& slot : start[17]) EXPECT_FALSE(slot.valid) << "no wrist, no fill";
  // The same missing body wrist also leaves the anchor without a target in that frame, so nothing
  // ties the hand's wrist there.
  EXPECT_FALSE(take.input.left_hand.anchors[0].targets[17].valid);
}

TEST(HandFitJobTest, WithoutACompleteHandNothingIsFilledFromTheWrist) {
  HandTake take(10);
  take.options.max_gap_frames = 0;
  for (std::size_t f = 0; f < 10; ++f) {
    if (f == 4) {
      // One missing tip is enough to make the sole remaining hand incomplete, and so unfit as a
      // source for the other frames.
      take.input.hands[f][0].Side(true)[kLittleTip].valid = false;
    } else {
      take.input.hands[f].clear();
    }
  }
  take.Run(0);
  // Frame 0 does have a valid body wrist, yet not even the wrist slot is taken from it without a
  // complete hand to place. Frame 4 keeps the slots it had.
  EXPECT_FALSE(take.Start(true)[0][kHandWrist].valid);
  EXPECT_TRUE(take.Start(true)[4][kHandWrist].valid);
}

TEST(HandFitJobTest, ListsMustCoverEveryFrame) {
  HandTake take(4);
  // Leaves 3 body frames against 4 frames of records and observations; the job must refuse rather
  // than read past the shorter list.
  take.body.pop_back();
  EXPECT_EQ(testing::Thrown([&] { take.Run(0); }),
            "hand fit: 4 observation frames and 3 body frames for 4 frames");
}

// A hand of the wanted chirality: wrist at the origin, index and little knuckles along X and
// Y, the thumb knuckle where the normalised triple product comes out at `chirality`; straight
// fingers, the index bent by `index_bend_deg` at its middle joint.
Slots HandWithChirality(double chirality, double index_bend_deg = 0.0) {
  Slots hand(kHandKeypointCount);
  const Eigen::Vector3d index(0.09, 0.0, 0.0);
  const Eigen::Vector3d little(0.0, 0.09, 0.0);
  // Index and little knuckles lie along X and Y, so their cross product is Z and the triple
  // product is the Z part of the thumb's unit vector. For -0.3 that vector is about (0.954, 0,
  // -0.3). `chirality` must lie within -1 to 1, or the square root is not a number.
  const Eigen::Vector3d thumb =
      0.05 * Eigen::Vector3d(std::sqrt(1.0 - chirality * chirality), 0.0, chirality);
  hand[0] = At(Eigen::Vector3d::Zero());
  // The four thumb slots lie on one ray from the wrist at 0.5, 1, 1.5 and 2 times `thumb`, so each
  // gives the same direction and the thumb is straight.
  for (int i = 1; i <= 4; ++i) hand[i] = At(thumb * (0.5 * i));
  const Eigen::Vector3d knuckles[] = {
      index, (2 * index + little) / 3, (index + 2 * little) / 3, little};
  for (int finger = 0; finger < 4; ++finger) {
    const Eigen::Vector3d direction = knuckles[finger].normalized();
    for (int j = 0; j < 4; ++j)
      hand[5 + 4 * finger + j] = At(knuckles[finger] + 0.03 * j * direction);
  }
  const double bend = index_bend_deg * EIGEN_PI / 180.0;
  const Eigen::Vector3d middle = Position(hand[6]);
  // At 0 degrees this is the X axis, and slots 7 and 8 land at 0.15 and 0.18, where the loop had
  // put them. A bend moves just those two, so the knuckles that set the chirality are untouched.
  const Eigen::Vector3d beyond(std::cos(bend), 0.0, -std::sin(bend));
  hand[7] = At(middle + 0.03 * beyond);
  hand[8] = At(middle + 0.06 * beyond);
  return hand;
}

std::vector<Slots> Fitted(std::size_t frames, const Slots& hand) {
  return std::vector<Slots>(frames, hand);
}

TEST(MergeFittedHandTest, AFrameWithoutRecordGainsOne) {
  std::vector<std::vector<ReconstructedHands>> hands(2);
  const ReconstructionConfig settings;
  // Stands for the report the job already made; merging has to add its own counts and leave this
  // entry alone.
  nlohmann::json gate = {{"mirrored_frames", 0u}};
  MergeFittedHand(true, Fitted(2, HandWithChirality(-0.3)), settings, hands, gate);
  ASSERT_EQ(hands[0].size(), 1u);
  EXPECT_TRUE(hands[0][0].slots[3].valid);
  // A record holds the left hand's 21 slots first and the right hand's after them, so this is slot
  // 3 of the right hand, still unset.
  EXPECT_FALSE(hands[0][0].slots[kHandKeypointCount + 3].valid);
  EXPECT_EQ(hands[0][0].confidences[0], 1.0f);
  MergeFittedHand(false, Fitted(2, HandWithChirality(0.3)), settings, hands, gate);
  ASSERT_EQ(hands[0].size(), 1u) << "the right hand joins the same record";
  EXPECT_TRUE(hands[0][0].slots[3].valid);
  EXPECT_TRUE(hands[0][0].slots[kHandKeypointCount + 3].valid);
  EXPECT_EQ(gate,
            nlohmann::json(
                {{"mirrored_frames", 0u}, {"mirrored_after_fit", 0u}, {"fingers_after_fit", 0u}}));
}

TEST(MergeFittedHandTest, AHandWithoutPointsClearsButCreatesNothing) {
  std::vector<std::vector<ReconstructedHands>> hands(2);
  hands[0].push_back(ReconstructedHands{});
  // Both hands start valid, so the test can tell that merging the left one leaves the right one as
  // it was.
  for (Keypoint3D& slot : hands[0][0].slots) slot = {1.0, 2.0, 3.0, true};
  nlohmann::json gate;
  MergeFittedHand(true, Fitted(2, Slots(kHandKeypointCount)), ReconstructionConfig{}, hands, gate);
  EXPECT_FALSE(hands[0][0].slots[0].valid);
  EXPECT_EQ(hands[0][0].slots[0].x, 1.0) << "an invalid fitted slot keeps the old coordinates";
  EXPECT_TRUE(hands[0][0].slots[kHandKeypointCount].valid);
  EXPECT_TRUE(hands[1].empty());
}

struct MirrorCase {
  std::string label;
  bool left;
  double chirality;
  bool kept;
};

// GoogleTest calls this to show the parameter; without it a failure would print the struct as raw
// bytes.
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.label; }

class MergeMirrorTest : public ::testing::TestWithParam<MirrorCase> {};

// Each hand has its index finger bent 160 degrees: a kept hand loses that finger's end joint
// and tip, a dropped one is never finger-checked.
TEST_P(MergeMirrorTest, DropsClearlyMirroredHandsWhole) {
  const MirrorCase& c = GetParam();
  std::vector<std::vector<ReconstructedHands>> hands(1);
  nlohmann::json gate;
  const Slots hand = HandWithChirality(c.chirality, 160.0);
  // Checks the builder itself first: if its chirality were off, the expectations below would be
  // testing the wrong hand.
  ASSERT_NEAR(*HandChirality(std::span<const Keypoint3D, 21>(hand.data(), 21)), c.chirality, 1e-12);
  MergeFittedHand(c.left, Fitted(1, hand), ReconstructionConfig{}, hands, gate);
  EXPECT_EQ(gate["mirrored_after_fit"], c.kept ? 0u : 1u);
  EXPECT_EQ(gate["fingers_after_fit"], c.kept ? 2u : 0u);
  // The frame had no record to begin with, and a hand dropped as mirrored must not create one.
  EXPECT_EQ(hands[0].size(), c.kept ? 1u : 0u);
}

// A proper left hand is negative and a proper right hand positive. A weakly wrong sign, 0.03 on a
// left hand, is still kept, while 0.2 is dropped.
INSTANTIATE_TEST_SUITE_P(Hands,
                         MergeMirrorTest,
                         ::testing::Values(MirrorCase{"LeftPositive", true, 0.2, false},
                                           MirrorCase{"RightNegative", false, -0.2, false},
                                           MirrorCase{"LeftBelowTheLimit", true, 0.03, true},
                                           MirrorCase{"LeftAtMinusTheLimit", true, -0.05, true},
                                           MirrorCase{"RightPositive", false, 0.4, true}),
                         testing::CaseLabel());

TEST(MergeFittedHandTest, OnlyTheFirstRecordIsMerged) {
  std::vector<std::vector<ReconstructedHands>> hands(1);
  // Both records start empty, so a valid slot can only have come from the merge.
  hands[0].resize(2);
  nlohmann::json gate;
  MergeFittedHand(true, Fitted(1, HandWithChirality(-0.3)), ReconstructionConfig{}, hands, gate);
  EXPECT_TRUE(hands[0][0].slots[0].valid);
  EXPECT_FALSE(hands[0][1].slots[0].valid);
}

TEST(MergeFittedHandTest, TheFitMustCoverEveryFrame) {
  std::vector<std::vector<ReconstructedHands>> hands(3);
  nlohmann::json gate;
  EXPECT_EQ(testing::Thrown([&] {
              MergeFittedHand(true, Fitted(2, Slots(21)), ReconstructionConfig{}, hands, gate);
            }),
            "hand merge: 2 fitted frames for 3 frames");
}

}  // namespace
}  // namespace quorvel
