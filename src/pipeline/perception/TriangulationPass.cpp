/*
 * Turns one actor's cached 2D keypoints into the input of a trajectory fit: observations per
 * camera, starting 3D positions and hand records. For each cached line, the detections are
 * filtered to the actor, triangulated, and copied into observation slots with those near the image
 * border disabled. What the border test removed is then taken out of the triangulated result as
 * well. With three or more cameras, a second triangulation that discards outlying views replaces
 * body positions where it succeeds. Gaps are filled last, once all lines are read.
 */
#include "pipeline/perception/TriangulationPass.h"

#include "core/OfflineCancelled.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/KeypointGapFill.h"
#include "pipeline/perception/KeypointGeometry.h"
#include "pipeline/perception/TwoViewTriangulator.h"
#include "takes/Keypoints2DCacheReader.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

using Observation = TrajectoryFitter::Observation;
using ObservationFrame = std::vector<std::vector<Observation>>;  // per camera, per slot

constexpr std::uint64_t kProgressEveryLines = 100;
constexpr std::size_t kBodyLowScoreBound = 10;

// Keeps only the detections labelled with `actor`; a line without any actor list keeps all.
void KeepActor(Keypoints2DFrame& keypoints, std::int32_t actor) {
  // Without this return, an unlabelled line would lose all its detections, since a missing label
  // counts as another actor below.
  if (keypoints.actors.empty()) return;
  for (std::size_t j = 0; j < keypoints.body.size(); ++j) {
    const bool has_hands = j < keypoints.hands.size();
    std::vector<std::vector<Keypoint2D>> kept_body;
    std::vector<HandKeypoints2D> kept_hands;
    for (std::size_t k = 0; k < keypoints.body[j].size(); ++k) {
      const bool ours = j < keypoints.actors.size() && k < keypoints.actors[j].size() &&
                        keypoints.actors[j][k] == actor;
      if (!ours) continue;
      kept_body.push_back(std::move(keypoints.body[j][k]));
      // Hands are kept in step with the bodies, so an index still names the same person in both
      // lists after filtering.
      if (has_hands && k < keypoints.hands[j].size()) {
        kept_hands.push_back(std::move(keypoints.hands[j][k]));
      }
    }
    keypoints.body[j] = std::move(kept_body);
    if (has_hands) keypoints.hands[j] = std::move(kept_hands);
  }
}

// Copies up to `count` keypoints into the observation slots of one camera, zeroing the score
// of those within the margin of the image border; their slots are marked in `dropped`.
template <std::size_t N>
void Observe(const std::vector<Keypoint2D>& keypoints,
             const ImageSizePx& size,
             double margin_px,
             std::vector<Observation>& slots,
             std::bitset<N>& dropped,
             std::uint64_t& border_dropped) {
  // Surplus keypoints are ignored, and slots beyond a short list keep the values they had.
  const std::size_t count = std::min(N, keypoints.size());
  for (std::size_t k = 0; k < count; ++k) {
    Observation& slot = slots[k];
    slot = {keypoints[k].x, keypoints[k].y, keypoints[k].score};
    // A keypoint without a positive score is already unused, so it is neither marked as dropped
    // nor counted.
    if (!(slot.score > 0.0)) continue;
    // Written so that a NaN coordinate counts as outside.
    const bool inside = margin_px <= slot.x && slot.x <= size.width - margin_px &&
                        margin_px <= slot.y && slot.y <= size.height - margin_px;
    if (inside) continue;
    // Only the score is cleared; the coordinates stay. With a width of 1920 and a margin of 10, x
    // from 10 to 1910 is kept.
    slot.score = 0.0;
    dropped.set(k);
    ++border_dropped;
  }
}

}  // namespace

// Solves for the point from all sightings, then removes the worst one and solves again until the
// rest agree within the limit. The sightings are taken by value because the loop erases from them.
// Each sighting's camera indexes both projections and focal_lengths_px, so the two must share one
// camera order.
std::optional<Eigen::Vector3d> TriangulateRejectingOutliers(
    const std::vector<Eigen::Matrix<double, 3, 4>>& projections,
    const std::vector<double>& focal_lengths_px,
    std::vector<CameraSighting> sightings,
    double limit_mrad) {
  while (sightings.size() >= 2) {
    Eigen::MatrixXd a(2 * sightings.size(), 4);
    for (std::size_t i = 0; i < sightings.size(); ++i) {
      const Eigen::Matrix<double, 3, 4>& p = projections[sightings[i].camera];
      // Each sighting gives two linear equations in the homogeneous point X: u times (row 2 of P ·
      // X) equals row 0 · X, and likewise v with row 1.
      a.row(2 * i) = sightings[i].pixel.x() * p.row(2) - p.row(0);
      a.row(2 * i + 1) = sightings[i].pixel.y() * p.row(2) - p.row(1);
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
    // Eigen sorts singular values in decreasing order, so the last column of V is the unit vector
    // that makes a · X smallest.
    const Eigen::Vector4d homogeneous = svd.matrixV().col(3);
    // A fourth component near zero means a point at infinity, as from parallel rays, and the
    // division below would blow up.
    if (std::abs(homogeneous[3]) < 1e-12) return std::nullopt;
    const Eigen::Vector3d x = homogeneous.head<3>() / homogeneous[3];

    double worst_mrad = -1.0;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < sightings.size(); ++i) {
      const Eigen::Matrix<double, 3, 4>& p = projections[sightings[i].camera];
      const Eigen::Vector3d h = p * x.homogeneous();
      // A point on or behind the plane of one camera ends the attempt at once; that sighting is
      // not dropped for another try.
      if (h.z() <= 0.0) return std::nullopt;
      const double error_mrad = (h.head<2>() / h.z() - sightings[i].pixel).norm() /
                                focal_lengths_px[sightings[i].camera] * 1000.0;
      if (error_mrad > worst_mrad) {
        worst_mrad = error_mrad;
        worst = i;
      }
    }
    // Two sightings are the minimum for a solution, so none can be removed and the limit decides.
    // With a limit of 8, three sightings whose worst error is 12 lose that one; if the remaining
    // pair still reaches 9, there is no result.
    if (sightings.size() == 2 || worst_mrad <= limit_mrad) {
      if (worst_mrad <= limit_mrad) return x;
      return std::nullopt;
    }
    sightings.erase(sightings.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return std::nullopt;
}

// Each cached line adds one entry to frames, times_ms, hands, the initial positions and the three
// observation lists, so one index means the same line in all of them.
KeypointFitInput TriangulateActor(const std::filesystem::path& cache_folder,
                                  const TrajectoryFitter::Problem& body_template,
                                  const ReconstructionConfig& settings,
                                  const KeypointFitProgress& progress,
                                  double total_frames,
                                  const std::vector<CameraData>& cameras,
                                  const std::vector<ImageSizePx>& image_sizes,
                                  const KeypointFitOptions& options,
                                  std::int32_t actor) {
  KeypointFitInput input;
  input.body = body_template;
  Keypoints2DCacheReader reader(cache_folder);
  TwoViewTriangulator triangulator(settings);

  const std::size_t camera_count = cameras.size();
  std::vector<double> focal_lengths_px;
  // Filled in the order of cameras, the same order that the sightings' camera index uses below.
  for (const CameraData& camera : cameras)
    focal_lengths_px.push_back(ReadCameraPose(camera).k(0, 0));
  const double min_score = options.fitter.min_score;

  while (std::optional<Keypoints2DCacheFrame> line = reader.Next()) {
    const std::uint64_t read = input.frames.size();
    if (read % kProgressEveryLines == 0 && progress &&
        !progress("triangulate", std::min(1.0, static_cast<double>(read) / total_frames))) {
      throw OfflineCancelled();
    }
    input.frames.push_back(line->frame);
    input.times_ms.push_back(line->ts_ms);

    Keypoints2DFrame& keypoints = line->keypoints;
    // Must come before the triangulation and the choice of detections, which would otherwise see
    // other actors.
    KeepActor(keypoints, actor);
    ActorLane lane;
    // The border test works on copies made later, so this result may still rest on border
    // keypoints; the dropped sets correct that below.
    triangulator.Reconstruct(lane, keypoints.body, cameras, keypoints.hands, nullptr);

    ObservationFrame& body = input.body.observations.emplace_back(
        camera_count, std::vector<Observation>(kBodyKeypointCount));
    ObservationFrame& left = input.left_hand.observations.emplace_back(
        camera_count, std::vector<Observation>(kHandKeypointCount));
    ObservationFrame& right = input.right_hand.observations.emplace_back(
        camera_count, std::vector<Observation>(kHandKeypointCount));
    // The sets are shared by all cameras of the line: a keypoint at the border in one view is
    // marked, whichever views the triangulation used.
    std::bitset<kBodyKeypointCount> body_dropped;
    std::bitset<kHandKeypointCount> left_dropped;
    std::bitset<kHandKeypointCount> right_dropped;

    const std::size_t usable_cameras = std::min(camera_count, keypoints.body.size());
    for (std::size_t j = 0; j < usable_cameras; ++j) {
      const std::vector<std::vector<Keypoint2D>>& detections = keypoints.body[j];
      // Takes the first usable detection, not the best scoring one. Without one, the camera's
      // slots keep their default values.
      const auto chosen = std::find_if(detections.begin(), detections.end(), [](const auto& d) {
        return IsUsableDetection(d, kBodyKeypointCount, kBodyLowScoreBound);
      });
      if (chosen == detections.end()) continue;
      const std::size_t index = static_cast<std::size_t>(chosen - detections.begin());
      const ImageSizePx& size = image_sizes[j];
      Observe(*chosen, size, options.border_margin_px, body[j], body_dropped, input.border_dropped);
      // The body's index selects the hands, as both lists describe the same detections in the same
      // order.
      if (j < keypoints.hands.size() && index < keypoints.hands[j].size()) {
        const HandKeypoints2D& hands = keypoints.hands[j][index];
        Observe(hands.left,
                size,
                options.border_margin_px,
                left[j],
                left_dropped,
                input.border_dropped);
        Observe(hands.right,
                size,
                options.border_margin_px,
                right[j],
                right_dropped,
                input.border_dropped);
      }
    }

    std::vector<Keypoint3D>& positions =
        input.body.initial_positions.emplace_back(kBodyKeypointCount);
    if (!lane.body.empty()) {
      const ReconstructedBody& triangulated = lane.body.front();
      for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
        // A marked keypoint gets no starting position here, but the pass for three or more cameras
        // may still supply one from the other views.
        if (triangulated.slots[k].valid && !body_dropped.test(k))
          positions[k] = triangulated.slots[k];
      }
    }
    for (ReconstructedHands& record : lane.hands) {
      for (std::size_t i = 0; i < kHandKeypointCount; ++i) {
        if (left_dropped.test(i)) record.slots[i].valid = false;
        // A record holds the left hand's slots first and the right hand's after them, hence the
        // offset.
        if (right_dropped.test(i)) record.slots[kHandKeypointCount + i].valid = false;
      }
    }
    input.hands.push_back(std::move(lane.hands));

    if (camera_count >= 3) {
      const std::vector<Eigen::Matrix<double, 3, 4>>& projections = input.body.cameras;
      for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
        std::vector<CameraSighting> sightings;
        for (std::size_t c = 0; c < projections.size() && c < camera_count; ++c) {
          const Observation& o = body[c][k];
          // Border keypoints had their score set to 0, so any min_score above 0 leaves them out.
          if (o.score >= min_score) sightings.push_back({c, Eigen::Vector2d(o.x, o.y)});
        }
        const std::optional<Eigen::Vector3d> x =
            TriangulateRejectingOutliers(projections,
                                         focal_lengths_px,
                                         std::move(sightings),
                                         options.max_reprojection_error_mrad);
        // On failure the position from the first triangulation, if there was one, stays in place.
        if (x) positions[k] = {x->x(), x->y(), x->z(), true};
      }
    }
  }

  // Runs after the loop because a gap's far end is known only once later frames are read. Only the
  // body is passed; the hand data is left as it is.
  FillKeypointGaps(input.body, options.max_gap_frames, min_score);
  return input;
}

}  // namespace quorvel
