// Trajectory problems of one person of the synthetic studio, set up as the pipeline sets them
// up: the body with the live stream's bones, acceleration sigmas, pixel factors and floor
// keypoints; a hand with its finger chains. The starting positions are the live two-view
// triangulation of every frame (with its reprojection rejection and hand checks), the
// observations every camera's detections of that person, and the truth comes along.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/SyntheticStudio.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace quorvel::testing {

enum class StudioPart { kBody, kLeftHand, kRightHand };

// The projection matrix K [R^T | -R^T t] of a studio camera, as the fitter takes cameras.
Eigen::Matrix<double, 3, 4> ProjectionOf(const StudioCamera& camera);

struct StudioTrajectoryTake {
  TrajectoryFitter::Problem problem;
  std::vector<std::vector<Eigen::Vector3d>> truth;  // per frame, per slot
};

// Every frame of the studio for `person`, who must stay in the room throughout.
StudioTrajectoryTake MakeStudioTrajectoryTake(const SyntheticStudio& studio,
                                              int person,
                                              StudioPart part);

// The 25 body bones of the bone-pair table, then shoulders and hips, as the live stream uses.
std::vector<std::pair<size_t, size_t>> StudioBodyBones();

// Mean distance in metres of the valid positions from the truth; `counted` (may be null)
// receives how many there were.
double MeanErrorM(const std::vector<std::vector<Keypoint3D>>& positions,
                  const std::vector<std::vector<Eigen::Vector3d>>& truth,
                  size_t* counted = nullptr);

// Over the frames where both slots are valid, the standard deviation of each bone's length.
std::vector<double> BoneLengthSpreadM(const std::vector<std::vector<Keypoint3D>>& positions,
                                      const std::vector<std::pair<size_t, size_t>>& bones);

}  // namespace quorvel::testing
