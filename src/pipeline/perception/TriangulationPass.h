// The first pass of the offline keypoint fit: reads a take's 2D keypoint cache frame by frame,
// keeps the detections recorded for one actor, triangulates them with a two-view triangulator,
// records the 2D observations that the trajectory fits will use, drops keypoints at the image
// border, re-triangulates body keypoints from every camera with outlier-camera rejection when
// the take has three or more cameras, and bridges short gaps.
//
// Thread safety: a pass runs on one thread (the offline worker's) and shares nothing; the
// progress function is called on that thread.
#pragma once

#include "core/CameraData.h"
#include "core/PipelineConfig.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvel {

// What the pass gives the fits, one entry per cache line in every per-frame list.
struct KeypointFitInput {
  // The caller's body template with per frame one observations entry (C cameras x 26) and one
  // positions entry (26 slots) appended.
  TrajectoryFitter::Problem body;
  std::vector<std::uint64_t> frames;   // the frame number of each cache line
  std::vector<std::int64_t> times_ms;  // the time of each cache line
  // Per frame the triangulated hand records (both hands per record), after the border mask.
  std::vector<std::vector<ReconstructedHands>> hands;
  // Only their observations are filled: per frame C cameras x 21 slots.
  TrajectoryFitter::Problem left_hand;
  TrajectoryFitter::Problem right_hand;
  // 2D keypoints (body and hands, all cameras and frames) whose score the border test zeroed.
  std::uint64_t border_dropped = 0;
};

// The size of a camera's image in pixels, after its rotation.
struct ImageSizePx {
  double width = 0.0;
  double height = 0.0;
};

// Reads `border_margin_px`, `fitter.min_score`, `max_reprojection_error_mrad` and
// `max_gap_frames` of the options. Reports the stage "triangulate" at every hundredth line
// with the fraction of `total_frames` (at least 1) read; a false answer throws
// OfflineCancelled. Passes on the errors of the cache reader and of the triangulator.
KeypointFitInput TriangulateActor(const std::filesystem::path& cache_folder,
                                  const TrajectoryFitter::Problem& body_template,
                                  const ReconstructionConfig& settings,
                                  const KeypointFitProgress& progress,
                                  double total_frames,
                                  const std::vector<CameraData>& cameras,
                                  const std::vector<ImageSizePx>& image_sizes,
                                  const KeypointFitOptions& options,
                                  std::int32_t actor);

// One camera's sighting of a keypoint.
struct CameraSighting {
  std::size_t camera = 0;  // index into the projections
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
};

// The multi-view solution of one keypoint: a linear (DLT) solution from all sightings, then,
// while the worst camera's error exceeds `limit_mrad` and more than two cameras remain, the
// same without the worst one. Nothing with fewer than two sightings, or when the solution is
// degenerate, lies behind a camera or stays above the limit.
std::optional<Eigen::Vector3d> TriangulateRejectingOutliers(
    const std::vector<Eigen::Matrix<double, 3, 4>>& projections,
    const std::vector<double>& focal_lengths_px,
    std::vector<CameraSighting> sightings,
    double limit_mrad);

}  // namespace quorvel
