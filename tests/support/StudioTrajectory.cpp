/*
 * MakeStudioTrajectoryTake builds a fitting problem in two stages: first the parts that hold for
 * the whole take (cameras, bones, sigmas, floor keypoints), then one entry per frame of truth,
 * observations and starting positions. These per-frame lists must stay the same length and share
 * slot numbering, so gaps in detection or triangulation leave default entries and are not skipped.
 * MeanErrorM and BoneLengthSpreadM measure positions of the same frame-by-slot layout, one against
 * the truth and the other for rigidity.
 */
#include "support/StudioTrajectory.h"

#include "pipeline/perception/TwoViewTriangulator.h"
#include "skeleton/BonePairTable.h"

#include <cmath>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// The live stream's per-keypoint acceleration sigma at 30 fps (metres per frame squared) and
// pixel-sigma factor.
double BodyAccelerationSigma(size_t k) {
  // The sigma says how much a keypoint's speed may change from frame to frame. Slots that no test
  // names, which are 5, 6, 11, 12, 18 and 19, get the tightest value at the end.
  if (k <= 4 || k == 17) return 0.015;
  if (k == 7 || k == 8 || k == 13 || k == 14) return 0.02;
  if (k == 9 || k == 10 || k == 15 || k == 16 || k >= 20) return 0.035;
  return 0.01;
}

double BodyPixelFactor(size_t k) {
  // Slots 20 and up are the feet.
  if (k >= 20) return 2.0;
  if (k <= 4) return 1.5;
  return 1.0;
}

// Hand: the wrist, the finger joints and the five tips.
double HandAccelerationSigma(size_t k) {
  // The wrist must be tested first, because 0 is also a multiple of 4. The tips are then slots 4,
  // 8, 12, 16 and 20.
  if (k == 0) return 0.02;
  if (k % 4 == 0) return 0.04;
  return 0.03;
}

// Each finger is a chain of four bones starting at the wrist, slot 0. Finger 1 gives 0-5, 5-6, 6-7
// and 7-8, and the five fingers together give 20 bones.
std::vector<std::pair<size_t, size_t>> HandBones() {
  std::vector<std::pair<size_t, size_t>> bones;
  for (size_t finger = 0; finger < 5; ++finger) {
    size_t parent = 0;
    for (size_t j = 1; j <= 4; ++j) {
      const size_t k = 4 * finger + j;
      bones.emplace_back(parent, k);
      parent = k;
    }
  }
  return bones;
}

// Returns null when this camera did not detect the person. The pointer leads into the frame and is
// valid only as long as the frame is.
const StudioDetection* DetectionOf(const StudioFrame& frame, size_t camera, int person) {
  for (const auto& detection : frame.cameras[camera]) {
    if (detection.person == person) return &detection;
  }
  return nullptr;
}

}  // namespace

Eigen::Matrix<double, 3, 4> ProjectionOf(const StudioCamera& camera) {
  // r and t lead from the camera to the world, so a world point X reaches the camera as R^T (X -
  // t). Multiplying that out gives the two blocks of the matrix.
  Eigen::Matrix<double, 3, 4> P;
  P.leftCols<3>() = camera.k * camera.r.transpose();
  P.col(3) = -camera.k * camera.r.transpose() * camera.t;
  return P;
}

std::vector<std::pair<size_t, size_t>> StudioBodyBones() {
  std::vector<std::pair<size_t, size_t>> bones;
  for (const auto& pair : BonePairTable()) {
    bones.emplace_back(static_cast<size_t>(pair.parent), static_cast<size_t>(pair.child));
  }
  bones.emplace_back(5, 6);
  bones.emplace_back(11, 12);
  return bones;
}

StudioTrajectoryTake MakeStudioTrajectoryTake(const SyntheticStudio& studio,
                                              int person,
                                              StudioPart part) {
  const bool body = part == StudioPart::kBody;
  const bool left = part == StudioPart::kLeftHand;
  const size_t K = body ? kBodyKeypointCount : kHandKeypointCount;
  const size_t C = studio.Cameras().size();
  StudioTrajectoryTake take;
  auto& problem = take.problem;
  problem.keypoint_count = K;
  for (const auto& camera : studio.Cameras()) problem.cameras.push_back(ProjectionOf(camera));
  problem.bones = body ? StudioBodyBones() : HandBones();
  // Both lists need one entry per slot, in slot order. The hand's pixel factor is 1 throughout.
  for (size_t k = 0; k < K; ++k) {
    problem.acc_sigma.push_back(body ? BodyAccelerationSigma(k) : HandAccelerationSigma(k));
    problem.pixel_sigma_scale.push_back(body ? BodyPixelFactor(k) : 1.0);
  }
  if (body) problem.floor_keypoints = {20, 21, 22, 23, 24, 25};

  const std::vector<CameraData> cameras = ToCameraData(studio.Cameras());
  // One triangulator serves all frames, while each frame gets a new lane below, so nothing stored
  // in a lane carries over to the next frame.
  TwoViewTriangulator triangulator{ReconstructionSettings{}};
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    const PersonTruth* truth = frame.Truth(person);
    if (!truth) throw std::invalid_argument("the studio person leaves the room");
    std::vector<Eigen::Vector3d> truth_slots;
    for (size_t k = 0; k < K; ++k) {
      truth_slots.push_back(body ? truth->body[k]
                                 : (left ? truth->left_hand[k] : truth->right_hand[k]));
    }
    take.truth.push_back(std::move(truth_slots));

    // The person's detections, camera by camera, for the triangulation and the fit.
    std::vector<std::vector<std::vector<Keypoint2D>>> body_lists(C);
    std::vector<std::vector<HandKeypoints2D>> hand_lists(C);
    // Sized for all cameras and slots up front. Where a camera misses the person or a keypoint,
    // the default observation stays in place and the indices remain aligned.
    std::vector<std::vector<TrajectoryFitter::Observation>> observations(
        C, std::vector<TrajectoryFitter::Observation>(K));
    for (size_t c = 0; c < C; ++c) {
      const StudioDetection* detection = DetectionOf(frame, c, person);
      if (!detection) continue;
      // A camera's list holds at most this one person, so the first record of the lane is the
      // person asked for. A camera that missed them keeps an empty list, so that c still matches
      // cameras[c].
      body_lists[c].push_back(detection->body);
      hand_lists[c].push_back(detection->hands);
      const auto& points =
          body ? detection->body : (left ? detection->hands.left : detection->hands.right);
      // The second bound covers lists shorter than K, such as a hand without keypoints.
      for (size_t k = 0; k < K && k < points.size(); ++k) {
        observations[c][k] = {points[k].x, points[k].y, points[k].score};
      }
    }
    ActorLane lane;
    triangulator.Reconstruct(lane, body_lists, cameras, hand_lists, nullptr);
    // A frame without a reconstruction still contributes K default positions, which keeps the
    // starting positions in step with truth and observations.
    std::vector<Keypoint3D> start(K);
    if (body && !lane.body.empty()) {
      start.assign(lane.body[0].slots.begin(), lane.body[0].slots.end());
    } else if (!body && !lane.hands.empty()) {
      const auto side = lane.hands[0].Side(left);
      start.assign(side.begin(), side.end());
    }
    problem.observations.push_back(std::move(observations));
    problem.initial_positions.push_back(std::move(start));
  }
  return take;
}

// Averages over all valid slots of all frames together, so frames with more valid slots weigh
// more. The truth must cover every frame and slot of the positions. Without valid slots the result
// is 0, which only the count tells apart from a perfect fit.
double MeanErrorM(const std::vector<std::vector<Keypoint3D>>& positions,
                  const std::vector<std::vector<Eigen::Vector3d>>& truth,
                  size_t* counted) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t t = 0; t < positions.size(); ++t) {
    for (size_t k = 0; k < positions[t].size(); ++k) {
      const Keypoint3D& p = positions[t][k];
      if (!p.valid) continue;
      sum += (Eigen::Vector3d(p.x, p.y, p.z) - truth[t][k]).norm();
      ++n;
    }
  }
  if (counted) *counted = n;
  return n ? sum / static_cast<double>(n) : 0.0;
}

// Returns one value per bone, in the order given, computed as the root of the mean square minus
// the squared mean. Lengths of 0.30 and 0.32 have mean 0.31 and mean square 0.0962, so the spread
// is the root of 0.0001, or 0.01. A bone without usable frames gets 0.
std::vector<double> BoneLengthSpreadM(const std::vector<std::vector<Keypoint3D>>& positions,
                                      const std::vector<std::pair<size_t, size_t>>& bones) {
  std::vector<double> spread;
  for (const auto& [a, b] : bones) {
    double sum = 0.0, sum2 = 0.0;
    size_t n = 0;
    for (const auto& frame : positions) {
      if (!frame[a].valid || !frame[b].valid) continue;
      const double l =
          std::hypot(frame[a].x - frame[b].x, frame[a].y - frame[b].y, frame[a].z - frame[b].z);
      sum += l;
      sum2 += l * l;
      ++n;
    }
    const double mean = n ? sum / static_cast<double>(n) : 0.0;
    // For a nearly constant length, rounding can push the difference slightly below zero, and the
    // root would then be NaN.
    spread.push_back(n ? std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean))
                       : 0.0);
  }
  return spread;
}

}  // namespace quorvel::testing
