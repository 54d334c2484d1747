/*
 * Runs one actor's frame through the two-view step, body first and hands after, and appends the
 * results to the lane. Reconstruct caches the camera geometry, triangulates the body with its
 * reprojection limit and recovery settings, then calls ReconstructHand for each side. That method
 * judges a hand by its spread, its distance from the body wrist found earlier in the same call,
 * its handedness and its finger angles. Three holds keep the histories of body, left hand and
 * right hand apart between frames.
 */
#include "pipeline/perception/TwoViewTriangulator.h"

#include "core/CameraData.h"
#include "core/Log.h"
#include "pipeline/perception/CameraPose.h"

#include <cmath>

namespace quorvel {
namespace {

// Fewer than this many keypoints scored below 0.35 keep a detection usable.
constexpr std::size_t kBodyLowScoreBound = 10;
constexpr std::size_t kHandLowScoreBound = 8;

double Distance(const Keypoint3D& a, const Keypoint3D& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// The largest distance of a valid slot from the first valid slot.
double HandSpanM(std::span<const Keypoint3D, kHandKeypointCount> slots) {
  // Measured from one reference slot, so two other points may be up to twice this far apart. With
  // no or one valid slot the span is 0 and passes the limit.
  const Keypoint3D* reference = nullptr;
  double span_m = 0.0;
  for (const Keypoint3D& slot : slots) {
    if (!slot.valid) continue;
    if (reference == nullptr) {
      reference = &slot;
    } else {
      span_m = std::max(span_m, Distance(slot, *reference));
    }
  }
  return span_m;
}

}  // namespace

// Values are passed by position, so their order here must match what FingerLimits expects.
FingerLimits FingerLimitsOf(const ReconstructionSettings& settings) {
  return {settings.max_finger_flexion_pip_deg,
          settings.max_finger_flexion_dip_deg,
          settings.max_finger_hyperextension_deg,
          settings.max_thumb_bend_deg};
}

TwoViewTriangulator::TwoViewTriangulator(const ReconstructionSettings& settings)
    : settings_(settings) {}

void TwoViewTriangulator::Reconstruct(
    ActorLane& lane,
    const std::vector<std::vector<std::vector<Keypoint2D>>>& body_lists,
    const std::vector<CameraData>& cameras,
    const std::vector<std::vector<HandKeypoints2D>>& hand_lists,
    ReconstructionStats* stats) {
  // Forgetting the geometry makes the next call with enough cameras read the poses afresh; the
  // lane is left as it was.
  if (cameras.size() < 2) {
    cameras_.Clear();
    LogLine(kLogDebug) << "Not enough cameras for 3D reconstruction.";
    return;
  }
  // Poses are read once and reused, so `cameras` must keep its order and calibration between
  // calls; indices 0 and 1 pick the projections used below.
  if (cameras_.Count() < 2) {
    cameras_.Clear();
    for (const CameraData& camera : cameras) {
      const CameraPose pose = ReadCameraPose(camera);
      cameras_.Add(pose.k, pose.r, pose.t);
    }
  }

  // A missing body does not end the call: the hands are still tried, without the wrist comparison.
  if (body_lists.size() < 2 || body_lists[0].empty() || body_lists[1].empty()) {
    LogLine(kLogDebug) << "Not enough pose detection results for 3D reconstruction.";
  } else {
    std::vector<float> confidences;
    TriangulationContext context;
    context.cameras = &cameras_;
    context.reprojection_limit_mrad = settings_.max_reprojection_error_mrad;
    context.allow_recovery = settings_.recover_from_single_view;
    context.max_recovered_frames = settings_.max_recovered_frames;
    context.max_recovery_jump_m = settings_.max_recovery_jump_m;
    context.hold = &body_hold_;
    context.rejected = stats != nullptr ? &stats->rejected_keypoints : nullptr;
    context.recovered = stats != nullptr ? &stats->recovered_keypoints : nullptr;
    context.confidences = &confidences;
    const std::vector<KeypointList> persons0(body_lists[0].begin(), body_lists[0].end());
    const std::vector<KeypointList> persons1(body_lists[1].begin(), body_lists[1].end());
    const std::optional<std::vector<Keypoint3D>> slots =
        TriangulateTwoViews(persons0,
                            persons1,
                            cameras_.projections[0],
                            cameras_.projections[1],
                            kBodyKeypointCount,
                            kBodyLowScoreBound,
                            context,
                            stats != nullptr ? &stats->body_reprojection_px : nullptr);
    if (slots) {
      ReconstructedBody body;
      std::copy(slots->begin(), slots->end(), body.slots.begin());
      std::copy(confidences.begin(), confidences.end(), body.confidences.begin());
      lane.body.push_back(body);
    }
  }

  if (hand_lists.size() < 2) return;
  ReconstructedHands record;
  // Both sides run before the test below, so a passing left hand cannot short-circuit the right
  // one. One passing side is enough for a record to be appended.
  const bool left_passed = ReconstructHand(true, lane, hand_lists, record, stats);
  const bool right_passed = ReconstructHand(false, lane, hand_lists, record, stats);
  if (left_passed || right_passed) lane.hands.push_back(record);
}

bool TwoViewTriangulator::ReconstructHand(
    bool left,
    const ActorLane& lane,
    const std::vector<std::vector<HandKeypoints2D>>& hand_lists,
    ReconstructedHands& record,
    ReconstructionStats* stats) {
  auto side_of = [left](const HandKeypoints2D& hands) -> KeypointList {
    return left ? hands.left : hands.right;
  };
  std::vector<KeypointList> persons0;
  std::vector<KeypointList> persons1;
  for (const HandKeypoints2D& hands : hand_lists[0]) persons0.push_back(side_of(hands));
  for (const HandKeypoints2D& hands : hand_lists[1]) persons1.push_back(side_of(hands));

  // Hands have no reprojection test and no recovery: their points are judged as a whole.
  std::vector<float> confidences;
  TriangulationContext context;
  context.cameras = &cameras_;
  // Both hands have the same slot count, so a shared hold would mix their positions and ages
  // without ever being reset by Resize.
  context.hold = left ? &left_hand_hold_ : &right_hand_hold_;
  context.confidences = &confidences;
  std::vector<SlotReprojection>* errors = nullptr;
  if (stats != nullptr) {
    errors = left ? &stats->left_hand_reprojection_px : &stats->right_hand_reprojection_px;
  }
  const std::optional<std::vector<Keypoint3D>> slots = TriangulateTwoViews(persons0,
                                                                           persons1,
                                                                           cameras_.projections[0],
                                                                           cameras_.projections[1],
                                                                           kHandKeypointCount,
                                                                           kHandLowScoreBound,
                                                                           context,
                                                                           errors);
  if (!slots) return false;

  // `side` is a view into `record`, so the clearing and the finger check below change the record
  // itself.
  const std::span<Keypoint3D, kHandKeypointCount> side = record.Side(left);
  std::copy(slots->begin(), slots->end(), side.begin());
  std::copy(confidences.begin(), confidences.end(), record.SideConfidences(left).begin());

  bool out_of_reach =
      settings_.max_hand_span_m > 0.0 && HandSpanM(side) > settings_.max_hand_span_m;
  // A body found in this call is already in the lane, which is why the body must be triangulated
  // first. The gap is tested when both wrists are valid; a missing wrist lets the hand pass this
  // test.
  if (!out_of_reach && settings_.max_hand_wrist_gap_m > 0.0 && !lane.body.empty()) {
    const Keypoint3D& body_wrist = lane.body.front().slots[left ? kLeftWrist : kRightWrist];
    const Keypoint3D& hand_wrist = side[kHandWrist];
    out_of_reach = body_wrist.valid && hand_wrist.valid &&
                   Distance(body_wrist, hand_wrist) > settings_.max_hand_wrist_gap_m;
  }
  // Tested after reach, so a hand that would fail both adds to one counter.
  const bool mirrored =
      !out_of_reach &&
      !IsPlausibleChirality(HandChirality(side), left, settings_.min_hand_chirality);
  if (out_of_reach || mirrored) {
    // Clearing the slots matters because the record is still appended when the other hand passes.
    std::fill(side.begin(), side.end(), Keypoint3D{});
    if (stats != nullptr) {
      int32_t& counter =
          out_of_reach ? (left ? stats->left_hands_out_of_reach : stats->right_hands_out_of_reach)
                       : (left ? stats->left_hands_mirrored : stats->right_hands_mirrored);
      ++counter;
    }
    return false;
  }
  // Runs last, on a hand already accepted: single finger points may be dropped, but the side
  // counts as passed whatever their number.
  const int dropped = CheckFingerAngles(side, FingerLimitsOf(settings_), left);
  if (stats != nullptr) {
    (left ? stats->left_finger_points_dropped : stats->right_finger_points_dropped) += dropped;
  }
  return true;
}

}  // namespace quorvel
