/*
 * Runs TwoViewTriangulator::Reconstruct on synthetic studio frames and compares the body and hand
 * points it writes to an ActorLane with the studio's truth. Single-frame tests cover the choice of
 * cameras and views, malformed matrices, and the checks that drop a whole hand or the points of a
 * finger, whose counts come back in ReconstructionStats. A triangulator keeps its camera geometry
 * between calls, so tests that need a clean start build their own. The last two tests run whole
 * noisy clips and compare mean errors with a plain linear solution and between different settings.
 */
#include "pipeline/perception/TwoViewTriangulator.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticStudio.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <spdlog/spdlog.h>

#include <functional>
#include <iostream>
#include <limits>
#include <string>

namespace quorvel {
namespace {

using testing::StudioBuilder;
using testing::StudioFrame;
using testing::SyntheticStudio;

using BodyLists = std::vector<std::vector<std::vector<Keypoint2D>>>;
using HandLists = std::vector<std::vector<HandKeypoints2D>>;

// Start, end and clip frame are overwritten here, so a caller's person only brings its other
// fields, such as hand poses and mirror flags.
SyntheticStudio OnePerson(testing::StudioPerson person = {}, int cameras = 2, int frames = 30) {
  person.start_m = {-0.3, 0.0};
  person.end_m = {0.3, 0.1};
  person.clip_frame = 300;
  return StudioBuilder().Cameras(cameras).Frames(frames).AddPerson(person).Build();
}

double ErrorM(const Keypoint3D& slot, const Eigen::Vector3d& truth) {
  return (Eigen::Vector3d(slot.x, slot.y, slot.z) - truth).norm();
}

// Not the opposite of NoneValid: a hand with some valid and some invalid points fails both, so a
// partly dropped hand cannot pass for a kept or a removed one.
bool AllValid(std::span<const Keypoint3D, kHandKeypointCount> side) {
  return std::all_of(side.begin(), side.end(), [](const Keypoint3D& k) { return k.valid; });
}

bool NoneValid(std::span<const Keypoint3D, kHandKeypointCount> side) {
  return std::none_of(side.begin(), side.end(), [](const Keypoint3D& k) { return k.valid; });
}

// Takes one frame without added noise through the default settings. All points have to be within 1
// mm of the truth, which also shows that none of the hand checks touches a plausible hand.
TEST(TwoViewTriangulator, NoiseFreeBodyAndHandsComeOutTrue) {
  const SyntheticStudio studio = OnePerson();
  const StudioFrame frame = studio.Frame(10);
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  ActorLane lane;
  ReconstructionStats stats;
  triangulator.Reconstruct(
      lane, frame.BodyLists(), testing::ToCameraData(studio.Cameras()), frame.HandLists(), &stats);
  ASSERT_EQ(lane.body.size(), 1u);
  ASSERT_EQ(lane.hands.size(), 1u);
  for (int k = 0; k < 26; ++k) {
    EXPECT_LT(ErrorM(lane.body[0].slots[k], frame.truth[0].body[k]), 1e-3) << k;
  }
  for (int k = 0; k < 21; ++k) {
    EXPECT_LT(ErrorM(lane.hands[0].slots[k], frame.truth[0].left_hand[k]), 1e-3) << k;
    // One record holds both hands: slots 0 to 20 are the left hand and 21 to 41 the right.
    EXPECT_LT(ErrorM(lane.hands[0].slots[21 + k], frame.truth[0].right_hand[k]), 1e-3) << k;
  }
  EXPECT_EQ(stats.body_reprojection_px.size(), 26u);
  EXPECT_EQ(stats.left_hand_reprojection_px.size(), 21u);
  EXPECT_TRUE(stats.rejected_keypoints.empty());
  EXPECT_EQ(stats.left_finger_points_dropped + stats.right_finger_points_dropped, 0);
}

// Hands have no reprojection limit, but a hand point whose error is no number (coordinates
// that are not numbers, with a high score) is still rejected; the rest of the hand stays.
TEST(TwoViewTriangulator, HandPointsWithAnErrorThatIsNoNumberAreRejected) {
  const SyntheticStudio studio = OnePerson();
  const StudioFrame frame = studio.Frame(10);
  HandLists hands = frame.HandLists();
  // The left hand is spoiled in x in the first view and the right hand in y in the second, so one
  // bad coordinate in either view has to be enough.
  hands[0][0].left[kIndexTip].x = std::numeric_limits<float>::quiet_NaN();
  hands[1][0].right[kThumbTip].y = std::numeric_limits<float>::quiet_NaN();
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  ActorLane lane;
  triangulator.Reconstruct(
      lane, frame.BodyLists(), testing::ToCameraData(studio.Cameras()), hands, nullptr);
  ASSERT_EQ(lane.hands.size(), 1u);
  const ReconstructedHands& record = lane.hands[0];
  // Side(true) is the left hand and Side(false) the right.
  EXPECT_FALSE(record.Side(true)[kIndexTip].valid);
  EXPECT_FALSE(record.Side(false)[kThumbTip].valid);
  EXPECT_TRUE(record.Side(true)[kIndexKnuckle].valid);
  EXPECT_TRUE(record.Side(false)[kHandWrist].valid);
  EXPECT_LT(ErrorM(record.Side(true)[kIndexKnuckle], frame.truth[0].left_hand[kIndexKnuckle]),
            1e-3);
}

TEST(TwoViewTriangulator, KeepsTheFirstGeometryAndForgetsItWithOneCamera) {
  const SyntheticStudio studio = OnePerson({}, 3);
  const StudioFrame frame = studio.Frame(0);
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  testing::LogCapture log;
  // spdlog's default level is info, which would drop the debug message counted below.
  spdlog::default_logger()->set_level(spdlog::level::debug);
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  ActorLane lane;
  // One camera cannot triangulate: the call writes nothing to the lane and leaves no geometry
  // behind.
  triangulator.Reconstruct(lane, frame.BodyLists(), {cameras[0]}, frame.HandLists(), nullptr);
  EXPECT_EQ(log.Count("debug|Not enough cameras for 3D reconstruction."), 1);
  EXPECT_TRUE(lane.body.empty());
  EXPECT_TRUE(lane.hands.empty());
  EXPECT_EQ(triangulator.Cameras().Count(), 0u);

  triangulator.Reconstruct(lane, frame.BodyLists(), cameras, frame.HandLists(), nullptr);
  // All three cameras are stored, although only the first two take part in triangulation.
  ASSERT_EQ(triangulator.Cameras().Count(), 3u);
  const cv::Matx34d first = triangulator.Cameras().projections[0];
  // Other cameras later change nothing: the geometry is the first call's.
  ActorLane second;
  // The body lists still belong to cameras 0 and 1, which matches the stored geometry and not the
  // cameras passed here.
  triangulator.Reconstruct(second, frame.BodyLists(), {cameras[2], cameras[1]}, {}, nullptr);
  EXPECT_EQ(cv::norm(triangulator.Cameras().projections[0] - first), 0.0);
  ASSERT_EQ(second.body.size(), 1u);

  ActorLane forgotten;
  // Falling below two cameras clears the stored geometry, unlike a mere change of cameras, which
  // is ignored.
  triangulator.Reconstruct(forgotten, frame.BodyLists(), {cameras[1]}, {}, nullptr);
  EXPECT_EQ(triangulator.Cameras().Count(), 0u);
}

TEST(TwoViewTriangulator, UsesOnlyTheFirstTwoCameras) {
  const SyntheticStudio studio = OnePerson({}, 3);
  const StudioFrame frame = studio.Frame(0);
  BodyLists body = frame.BodyLists();
  HandLists hands = frame.HandLists();
  // Only camera 0 loses its detections. Cameras 1 and 2 still see the person, so a triangulator
  // that looked for any usable pair would produce a result here.
  body[0].clear();
  hands[0].clear();
  testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  ActorLane lane;
  triangulator.Reconstruct(lane, body, testing::ToCameraData(studio.Cameras()), hands, nullptr);
  EXPECT_EQ(log.Count("debug|Not enough pose detection results for 3D reconstruction."), 1);
  EXPECT_TRUE(lane.body.empty());
  EXPECT_TRUE(lane.hands.empty());
}

TEST(TwoViewTriangulator, RefusesCameraMatricesOfAnotherShape) {
  const SyntheticStudio studio = OnePerson();
  const StudioFrame frame = studio.Frame(0);
  std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  // K has to be 3 by 3. The bad matrix is in the second camera, so checking the first one alone
  // would not be enough.
  cameras[1].intrinsics.K = cv::Mat::eye(2, 2, CV_64F);
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  ActorLane lane;
  EXPECT_THROW(triangulator.Reconstruct(lane, frame.BodyLists(), cameras, {}, nullptr),
               cv::Exception);
  // The cameras are built anew so that the translation is the only thing wrong; the 2 by 2 matrix
  // from above would otherwise throw first.
  cameras = testing::ToCameraData(studio.Cameras());
  cameras[0].extrinsics.t = cv::Mat::zeros(1, 2, CV_64F);
  EXPECT_THROW(triangulator.Reconstruct(lane, frame.BodyLists(), cameras, {}, nullptr),
               cv::Exception);
}

// Views in which the person's left hand is 0.2 m above where the arm ends.
void RaiseLeftHand(const SyntheticStudio& studio,
                   const StudioFrame& frame,
                   BodyLists&,
                   HandLists& hands) {
  // All 21 points move by the same offset and both views see the same moved points. The hand keeps
  // its shape and size and still triangulates well, so only its distance from the body's wrist can
  // give it away.
  const Eigen::Vector3d offset(0.0, 0.0, 0.2);
  for (std::size_t c = 0; c < hands.size(); ++c) {
    for (int k = 0; k < 21; ++k) {
      // Project returns an optional that is used unchecked, so the raised hand has to stay where
      // each camera can project it.
      const Eigen::Vector2d pixel =
          *studio.Cameras()[c].Project(frame.truth[0].left_hand[k] + offset);
      hands[c][0].left[k].x = static_cast<float>(pixel.x());
      hands[c][0].left[k].y = static_cast<float>(pixel.y());
    }
  }
}

// The defaults describe two plausible hands that are both kept, so a case names only what differs.
// Designated initializers have to follow the order of declaration, so moving a field here means
// reordering the cases too.
struct HandCase {
  std::string label{};
  testing::StudioPerson person{};
  std::function<void(ReconstructionSettings&)> settings{};
  // Changes the views; may use the studio and the frame.
  std::function<void(const SyntheticStudio&, const StudioFrame&, BodyLists&, HandLists&)> views{};
  // Whether the lane gets a hands record at all. In the cases below it is missing when neither
  // hand survives, while one surviving hand is enough to keep it.
  bool record = true;
  bool left_valid = true;
  bool right_valid = true;
  // Only the six hand counters are compared, so a case that sets other fields here would not test
  // them.
  ReconstructionStats expected{};
  std::vector<int> right_invalid{};  // slots of the right hand invalidated by the finger check
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.label; }

class HandCases : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandCases, AreJudgedAsTheSettingsSay) {
  const HandCase& c = GetParam();
  const SyntheticStudio studio = OnePerson(c.person);
  const StudioFrame frame = studio.Frame(8);
  BodyLists body = frame.BodyLists();
  HandLists hands = frame.HandLists();
  // An empty std::function means the views stay as they are; calling it would throw
  // std::bad_function_call.
  if (c.views) c.views(studio, frame, body, hands);
  ReconstructionSettings settings;
  if (c.settings) c.settings(settings);
  TwoViewTriangulator triangulator(settings);
  ActorLane lane;
  ReconstructionStats stats;
  triangulator.Reconstruct(lane, body, testing::ToCameraData(studio.Cameras()), hands, &stats);

  EXPECT_EQ(stats.left_hands_out_of_reach, c.expected.left_hands_out_of_reach);
  EXPECT_EQ(stats.right_hands_out_of_reach, c.expected.right_hands_out_of_reach);
  EXPECT_EQ(stats.left_hands_mirrored, c.expected.left_hands_mirrored);
  EXPECT_EQ(stats.right_hands_mirrored, c.expected.right_hands_mirrored);
  EXPECT_EQ(stats.left_finger_points_dropped, c.expected.left_finger_points_dropped);
  EXPECT_EQ(stats.right_finger_points_dropped, c.expected.right_finger_points_dropped);
  ASSERT_EQ(lane.hands.size(), c.record ? 1u : 0u);
  // Without a record there is nothing to index below, and the counters have already been checked.
  if (!c.record) return;
  const ReconstructedHands& record = lane.hands[0];
  EXPECT_TRUE(c.left_valid ? AllValid(record.Side(true)) : NoneValid(record.Side(true)));
  for (int k = 0; k < 21; ++k) {
    const bool dropped =
        std::find(c.right_invalid.begin(), c.right_invalid.end(), k) != c.right_invalid.end();
    // A slot is expected to be valid only if its hand is kept and the finger check did not name
    // it. Slots not listed in a case are checked too, so dropping too many points fails as well.
    EXPECT_EQ(record.Side(false)[k].valid, c.right_valid && !dropped) << "right slot " << k;
  }
  if (!c.left_valid) {
    EXPECT_EQ(record.Side(true)[0].x, 0.0) << "a dropped hand is zeroed";
    EXPECT_GT(record.confidences[0], 0.0f) << "its confidences stay";
  }
}

// Starts from a slightly curled hand and bends one finger's middle joint to 160 degrees, beyond
// what the default settings allow. The case that uses it expects slots 7 and 8 to go and the rest
// of the hand to stay.
testing::HandPose OverBentIndex() {
  testing::HandPose pose = testing::CurledHand(0.2);
  pose.fingers[0].middle_deg = 160.0;
  return pose;
}

// Most checks appear twice, once where they drop something and once with their setting at 0.0,
// which turns them off: chirality, finger flexion and wrist gap. A hand that is too large and a
// hand too far from the wrist share one counter, out of reach. A mirrored hand has its own.
INSTANTIATE_TEST_SUITE_P(
    Hands,
    HandCases,
    ::testing::Values(
        HandCase{.label = "Plausible"},
        HandCase{.label = "LeftMirrored",
                 .person = {.mirror_left_hand = true},
                 .left_valid = false,
                 .expected = {.left_hands_mirrored = 1}},
        HandCase{.label = "BothMirrored",
                 .person = {.mirror_left_hand = true, .mirror_right_hand = true},
                 .record = false,
                 .expected = {.left_hands_mirrored = 1, .right_hands_mirrored = 1}},
        HandCase{.label = "MirroredPassWithoutChiralityTest",
                 .person = {.left_hand_pose = testing::HandPose{},
                            .right_hand_pose = testing::HandPose{},
                            .mirror_left_hand = true,
                            .mirror_right_hand = true},
                 .settings = [](ReconstructionSettings& s) { s.min_hand_chirality = 0.0; }},
        HandCase{.label = "RightIndexOverBent",
                 .person = {.right_hand_pose = OverBentIndex()},
                 .expected = {.right_finger_points_dropped = 2},
                 .right_invalid = {7, 8}},
        HandCase{.label = "OverBentPassesWithoutLimits",
                 .person = {.right_hand_pose = OverBentIndex()},
                 .settings = [](ReconstructionSettings& s) { s.max_finger_flexion_pip_deg = 0.0; }},
        HandCase{.label = "SpanAboveLimit",
                 .settings = [](ReconstructionSettings& s) { s.max_hand_span_m = 0.05; },
                 .record = false,
                 .expected = {.left_hands_out_of_reach = 1, .right_hands_out_of_reach = 1}},
        HandCase{.label = "LeftFarFromTheBodysWrist",
                 .views = RaiseLeftHand,
                 .left_valid = false,
                 .expected = {.left_hands_out_of_reach = 1}},
        HandCase{.label = "WithoutBodyNoWristGapTest",
                 .views =
                     [](const SyntheticStudio& studio,
                        const StudioFrame& frame,
                        BodyLists& body,
                        HandLists& hands) {
                       RaiseLeftHand(studio, frame, body, hands);
                       // With no person in camera 1 there is no body to triangulate, hence no body
                       // wrist to measure the gap from, and the raised hand is kept.
                       body[1].clear();
                     }},
        HandCase{.label = "WristGapTestOff",
                 .settings = [](ReconstructionSettings& s) { s.max_hand_wrist_gap_m = 0.0; },
                 .views = RaiseLeftHand},
        HandCase{.label = "NoHandsInCamera1",
                 .views =
                     [](const SyntheticStudio&, const StudioFrame&, BodyLists&, HandLists& hands) {
                       // Leaves hand lists for one view only. No hand is triangulated, so no
                       // counter goes up either.
                       hands.resize(1);
                     },
                 .record = false}),
    testing::CaseLabel());

// The baseline: the plain linear solution, every view weighted alike.
std::optional<Eigen::Vector3d> UnweightedDlt(const std::vector<CameraData>& cameras,
                                             const Keypoint2D& a,
                                             const Keypoint2D& b) {
  Eigen::Matrix4d system;
  const Keypoint2D* points[2] = {&a, &b};
  for (int view = 0; view < 2; ++view) {
    Eigen::Matrix3d k, r;
    Eigen::Vector3d t;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // at<double> does not convert, so the matrices have to be stored as CV_64F.
        k(i, j) = cameras[view].intrinsics.K.at<double>(i, j);
        r(i, j) = cameras[view].extrinsics.R.at<double>(i, j);
      }
      t(i) = cameras[view].extrinsics.t.at<double>(i);
    }
    Eigen::Matrix<double, 3, 4> p;
    // R turns camera axes into world axes and t is the camera's position, so the projection is K *
    // R^T * [I | -t].
    p.leftCols<3>() = k * r.transpose();
    p.col(3) = -k * r.transpose() * t;
    // For the true point X, x * (p.row(2) * X) equals p.row(0) * X, so this row times X is 0. With
    // an identity camera and X = (1, 2, 4), x is 0.25 and 0.25 * 4 - 1 = 0. Two views give four
    // such rows.
    system.row(2 * view) = points[view]->x * p.row(2) - p.row(0);
    system.row(2 * view + 1) = points[view]->y * p.row(2) - p.row(1);
  }
  // Eigen sorts singular values in decreasing order, so the last column of V is the unit vector
  // that comes closest to solving all four equations.
  const Eigen::Vector4d x =
      Eigen::JacobiSVD<Eigen::Matrix4d>(system, Eigen::ComputeFullV).matrixV().col(3);
  // A fourth coordinate near zero means a point at infinity, which has no finite position to
  // compare.
  if (std::abs(x(3)) < 1e-15) return std::nullopt;
  return x.head<3>() / x(3);
}

TEST(TwoViewTriangulator, IsAsAccurateAsAPlainDltUnderPixelNoise) {
  const SyntheticStudio studio =
      StudioBuilder()
          .Cameras(2)
          .Frames(90)
          .AddPerson({.start_m = {-0.5, -0.2}, .end_m = {0.5, 0.2}, .clip_frame = 100})
          .Noise({.pixel_sigma_px = 3.0})
          .Seed(3)
          .Build();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  // One triangulator serves the whole clip, as in real use, so what it keeps from earlier frames
  // is part of the measurement.
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  double weighted_sum_m = 0.0;
  double plain_sum_m = 0.0;
  int count = 0;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    const BodyLists body = frame.BodyLists();
    // A new lane for each frame, so body[0] is this frame's record.
    ActorLane lane;
    triangulator.Reconstruct(lane, body, cameras, {}, nullptr);
    ASSERT_EQ(lane.body.size(), 1u);
    for (int k = 0; k < 26; ++k) {
      const std::optional<Eigen::Vector3d> plain =
          UnweightedDlt(cameras, body[0][0][k], body[1][0][k]);
      // A point counts only if both methods have a result, so both means cover the same points.
      if (!lane.body[0].slots[k].valid || !plain) continue;
      weighted_sum_m += ErrorM(lane.body[0].slots[k], frame.truth[0].body[k]);
      plain_sum_m += (*plain - frame.truth[0].body[k]).norm();
      ++count;
    }
  }
  // The clip has 90 * 26 = 2340 points and more than 2210 have to count, so the triangulator
  // cannot win by leaving out many hard points.
  ASSERT_GT(count, 26 * 85);
  const double weighted_mm = 1000.0 * weighted_sum_m / count;
  const double plain_mm = 1000.0 * plain_sum_m / count;
  std::cout << "mean body keypoint error, 2 cameras, 3 px noise: triangulator " << weighted_mm
            << " mm, plain DLT " << plain_mm << " mm\n";
  RecordProperty("triangulator_mean_error_mm", std::to_string(weighted_mm));
  RecordProperty("plain_dlt_mean_error_mm", std::to_string(plain_mm));
  // Allows 10 percent: if the plain solution is off by 10 mm on average, the triangulator may be
  // off by up to 11 mm.
  EXPECT_LE(weighted_mm, 1.1 * plain_mm);
}

TEST(TwoViewTriangulator, RejectionAndRecoveryBeatOutliers) {
  const SyntheticStudio studio =
      StudioBuilder()
          .Cameras(2)
          .Frames(120)
          .AddPerson({.start_m = {-0.5, -0.2}, .end_m = {0.5, 0.2}, .clip_frame = 100})
          .Noise({.pixel_sigma_px = 1.0, .outlier_probability = 0.04, .outlier_min_px = 60.0})
          .Seed(21)
          .Build();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  ReconstructionSettings unchecked_settings;
  // A limit of 0 turns the reprojection test off, which gives the baseline that keeps the
  // outliers.
  unchecked_settings.max_reprojection_error_mrad = 0.0;
  ReconstructionSettings rejecting_settings;
  rejecting_settings.recover_from_single_view = false;
  TwoViewTriangulator unchecked(unchecked_settings);
  TwoViewTriangulator rejecting(rejecting_settings);
  TwoViewTriangulator recovering{ReconstructionSettings{}};

  double unchecked_sum_m = 0.0, rejecting_sum_m = 0.0;
  int unchecked_count = 0, rejecting_count = 0, rejected = 0;
  // Points the recovery restored, and the same points triangulated without any check.
  double recovered_sum_m = 0.0, raw_sum_m = 0.0;
  int recovered = 0;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    const BodyLists body = frame.BodyLists();
    // The three triangulators see the same body lists in each frame but write to separate lanes,
    // so differences come from their settings alone.
    ActorLane plain, checked, restored;
    ReconstructionStats unchecked_stats, rejecting_stats, recovering_stats;
    unchecked.Reconstruct(plain, body, cameras, {}, &unchecked_stats);
    rejecting.Reconstruct(checked, body, cameras, {}, &rejecting_stats);
    recovering.Reconstruct(restored, body, cameras, {}, &recovering_stats);
    // Confirms that the two settings really disable rejection and recovery; the comparison below
    // would mean nothing otherwise.
    ASSERT_TRUE(unchecked_stats.rejected_keypoints.empty());
    ASSERT_TRUE(rejecting_stats.recovered_keypoints.empty());
    rejected += static_cast<int>(rejecting_stats.rejected_keypoints.size());
    for (int k = 0; k < 26; ++k) {
      const Eigen::Vector3d& truth = frame.truth[0].body[k];
      ASSERT_TRUE(plain.body[0].slots[k].valid);
      unchecked_sum_m += ErrorM(plain.body[0].slots[k], truth);
      ++unchecked_count;
      // Rejected points are left out, so this mean covers fewer points than the unchecked one,
      // which counts all 26 in each frame.
      if (checked.body[0].slots[k].valid) {
        rejecting_sum_m += ErrorM(checked.body[0].slots[k], truth);
        ++rejecting_count;
      }
    }
    for (int32_t k : recovering_stats.recovered_keypoints) {
      EXPECT_EQ(restored.body[0].confidences[k], 0.25f);
      recovered_sum_m += ErrorM(restored.body[0].slots[k], frame.truth[0].body[k]);
      // The unchecked error is summed over the recovered slots only, so the two means compare the
      // same points before and after recovery.
      raw_sum_m += ErrorM(plain.body[0].slots[k], frame.truth[0].body[k]);
      ++recovered;
    }
  }
  const double unchecked_mm = 1000.0 * unchecked_sum_m / unchecked_count;
  const double rejecting_mm = 1000.0 * rejecting_sum_m / rejecting_count;
  // Keeps the two divisions below from dividing by zero.
  ASSERT_GT(recovered, 0);
  const double recovered_mm = 1000.0 * recovered_sum_m / recovered;
  const double raw_mm = 1000.0 * raw_sum_m / recovered;
  std::cout << "outliers: mean error unchecked " << unchecked_mm << " mm, kept after rejection "
            << rejecting_mm << " mm (" << rejected << " rejected); " << recovered
            << " recovered points " << recovered_mm << " mm, unchecked there " << raw_mm << " mm\n";
  // Outliers that slide along an epipolar line only change the depth and cannot be seen from
  // two views; the others are rejected.
  EXPECT_GT(rejected, 80);
  EXPECT_LT(rejecting_mm, 0.8 * unchecked_mm);
  // This is an integer division: with 100 rejected points at least 34 have to be recovered. The
  // rejections are counted in the triangulator without recovery, the recoveries in the one with
  // it.
  EXPECT_GT(recovered, rejected / 3);
  EXPECT_LT(recovered_mm, 0.5 * raw_mm);
}

}  // namespace
}  // namespace quorvel
