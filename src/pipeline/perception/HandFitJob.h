// The hand stage of an offline keypoint fit, one job per hand (0 left, 1 right), run side by
// side on two threads once the body is fitted. A job completes its hand's trajectory problem,
// which holds only the 2D observations when it starts: starting positions from the
// triangulated hands and a multi-view solution of the missing points, removal of mirrored
// hands and impossible finger points (their observations zeroed too), gap filling, a fill of
// what stays missing from the nearest complete hand moved onto the fitted body's wrist, the hand
// bones, acceleration sigmas and a wrist anchor; then it fits the hand and reports what it
// discarded.
//
// Thread safety: the two jobs run at once. Each writes only its own hand problem, result and
// report; everything else is shared and only read.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/perception/TriangulationPass.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <vector>

namespace quorvel {

// The body fit's options with the hand block's iterations, bone sigma and Cauchy scale (the
// body's when the hand value is not above 0).
TrajectoryFitter::Options HandFitterOptions(const KeypointFitOptions& options);

class HandFitJob {
 public:
  // Keeps references to everything; all must outlive the job. `fitted_body` holds per frame
  // the fitted 26 body slots; `acceleration_factor` scales the acceleration sigmas.
  HandFitJob(KeypointFitInput& input,
             const std::vector<std::vector<Keypoint3D>>& fitted_body,
             const KeypointFitOptions& options,
             const ReconstructionConfig& settings,
             double acceleration_factor,
             const TrajectoryFitter& hand_fitter,
             std::array<TrajectoryFitter::Result, 2>& results,
             std::array<nlohmann::json, 2>& reports);

  // Fits hand `job` (0 left, 1 right) and writes its result and its report
  // {"mirrored_frames", "fingers_dropped"}.
  void operator()(std::size_t job) const;

  // The 23 hand bones: the thumb and finger chains from the wrist, then the links between
  // neighbouring knuckles.
  static const std::vector<std::pair<std::size_t, std::size_t>>& HandBones();

 private:
  KeypointFitInput& input_;
  const std::vector<std::vector<Keypoint3D>>& fitted_body_;
  const KeypointFitOptions& options_;
  const ReconstructionConfig& settings_;
  double acceleration_factor_;
  const TrajectoryFitter& hand_fitter_;
  std::array<TrajectoryFitter::Result, 2>& results_;
  std::array<nlohmann::json, 2>& reports_;
};

}  // namespace quorvel
