// The offline keypoint fit of a take: from the take's 2D keypoint cache to the fitted 3D
// keypoints of one actor. It triangulates the actor frame by frame, fits the floor under the
// actor's feet and levels, places and scales the world, fits the body trajectories with foot
// contact refits and then both hands in parallel, and returns Keypoints3D with its fit report,
// which the offline job writes as the take's 3D keypoint cache.
//
// Thread safety: a run belongs to the calling thread (the offline worker), which also receives
// every progress call but those of the body fits, which may come from the fitter's window
// workers one at a time. Only the hand stage and the body fits start threads; all have ended
// when the run returns or throws.
#pragma once

#include "core/CameraData.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/perception/TriangulationPass.h"
#include "pipeline/records/Keypoints3D.h"

#include <Eigen/Core>

#include <filesystem>

namespace quorvel {

// Stages reported, in order: "triangulate" (again from 0 for a second actor's pass), "fit"
// over all body passes, then "hands" at 0 and 1 when hands are fitted. Throws
// std::runtime_error "need at least 2 cameras" before reading a frame, "<cache
// folder>/frames.jsonl holds no keypoints" when the cache holds no frame, OfflineCancelled when
// the progress function answers false, and passes on the errors of the cache reader, the file
// system and the JSON library. Writes nothing.
Keypoints3D FitKeypoints(const std::filesystem::path& cache_folder,
                         const KeypointFitOptions& options,
                         const KeypointFitProgress& progress);

// P = K R^T [I | -t]: world points to homogeneous pixels.
Eigen::Matrix<double, 3, 4> CameraProjection(const CameraData& camera);

// By resolution 640 x 360, 320 x 180 or otherwise 1280 x 720, exchanged for a quarter turn.
ImageSizePx CameraImageSize(const CameraData& camera);

// Applies p' = scale * (rotation * p + translation) to a camera's pose: its rotation becomes
// rotation * R and its position the corrected position, in matrices of its own.
void CorrectCamera(const WorldCorrection& correction, CameraData& camera);

// The body terms of the trajectory fit: the 25 body bones then the shoulder and hip widths,
// the pairs of mirrored bones, per keypoint its group's acceleration sigma times
// `acceleration_scale` and its pixel-sigma factor, and the six foot keypoints kept above the
// floor.
void AddBodyFitTerms(const KeypointFitOptions& options,
                     double acceleration_scale,
                     TrajectoryFitter::Problem& body);

// Merges one side's fitted hand (per frame 21 slots) into each frame's first hand record,
// making a record (other side invalid) when a frame has none and the fitted hand has a valid
// point. A merged hand that came out mirrored is dropped whole, otherwise its finger points
// bent beyond the limits are; `gate` receives "mirrored_after_fit" and "fingers_after_fit".
void MergeFittedHand(bool left,
                     const std::vector<std::vector<Keypoint3D>>& fitted,
                     const ReconstructionConfig& settings,
                     std::vector<std::vector<ReconstructedHands>>& hands,
                     nlohmann::json& gate);

// The triangulation settings of an offline fit: the live defaults but for the reprojection
// limit of the options.
ReconstructionConfig OfflineReconstructionSettings(const KeypointFitOptions& options);

}  // namespace quorvel
