// Joint refinement of camera poses and sheet placements on one floor plane: perfect sheets lying
// flat on the plane z = 0 of sheet 0's frame, projected through every camera, are pulled onto
// the corners the cameras saw (plain sum of squared pixel errors, Levenberg-Marquardt with
// Marquardt's diagonal scaling, forward-difference Jacobian).
//
// World frame of the adjustment: sheet 0's frame (origin at its centre, x along its long side,
// z along its normal); every other sheet moves in that plane and turns about its normal.
// Rotations are Rodrigues vectors (cv::Rodrigues).
//
// Thread safety: pure functions; the views and matrices are only read.
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <vector>

namespace quorvel::floor_sheets {

// One single-sheet pose candidate of one quad in one camera.
struct SheetView {
  cv::Matx33d R = cv::Matx33d::eye();  // sheet to camera: X_cam = R X_sheet + t
  cv::Vec3d t{0.0, 0.0, 0.0};          // metres
  double error_px = 0.0;               // RMS corner error reported by the pose solver
  std::array<cv::Point2d, 4> corners;  // corners[k] is the image of template corner k
};

// Per camera (camera order), per reference sheet, that camera's view of the sheet.
using CameraViews = std::vector<std::vector<const SheetView*>>;

// Parameters, per camera c: rotation vector at 6c, translation at 6c + 3 (world to camera);
// per sheet j >= 1: x, y (metres) and heading theta (radians) at 6C + 3(j - 1); with a free
// focal, per camera the log of its focal scale at 6C + 3(S - 1) + c.
struct BundleAdjustment {
  Eigen::VectorXd parameters;
  // Projected template corner minus observed corner, pixels: by camera, sheet, corner, u then v.
  Eigen::VectorXd residuals;
};

// What the residual function needs, built once per adjustment. It refers to the views and the
// intrinsics, which must outlive it.
struct BundleContext {
  int cameras = 0;
  int sheets = 0;
  std::array<cv::Point2d, 4> template_corners;  // (-a/2,-b/2), (a/2,-b/2), (a/2,b/2), (-a/2,b/2)
  const std::vector<cv::Matx33d>* intrinsics = nullptr;
  const CameraViews* views = nullptr;
  bool free_focal = false;
  int focal_offset = 0;  // 6C + 3(S - 1)
};

// The context of an adjustment of `views` (every camera holding the same number of views).
BundleContext MakeBundleContext(const CameraViews& views,
                                const std::vector<cv::Matx33d>& intrinsics,
                                double a_m,
                                double b_m,
                                bool free_focal);

// The starting parameters: camera poses from each camera's view of sheet 0, sheets from camera
// 0's views put onto sheet 0's plane, focal scales 1.
Eigen::VectorXd InitialBundleParameters(const BundleContext& context);

// The residual vector (8 C S numbers) at `x`.
Eigen::VectorXd BundleResiduals(const Eigen::VectorXd& x, const BundleContext& context);

using ResidualFunction = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

// The minimiser of BundleAdjust for any residual function: at most 100 iterations, each with a
// forward-difference Jacobian (step 1e-7) rebuilt from scratch, normal equations whose diagonal
// is scaled by (1 + lambda), and an LDLT solve; lambda starts at 0.001, shrinks by 0.3 after a
// step that strictly lowers the sum of squares and grows tenfold otherwise. Stops after a taken
// step shorter than 1e-12 or when lambda exceeds 1e12 (the 16th rejection in a row). A step
// whose cost is not a number is rejected. Returns the last accepted parameters and residuals.
BundleAdjustment LevenbergMarquardt(const ResidualFunction& residuals, Eigen::VectorXd start);

// Refines the poses with LevenbergMarquardt from InitialBundleParameters: at most 100 iterations,
// lambda from 0.001 (times 0.3 after a step that lowers the cost, times 10 otherwise); stops when a
// step is shorter than 1e-12 or lambda exceeds 1e12. Returns the last accepted parameters and their
// residuals (the start when no step was taken). Judges nothing and throws nothing but
// std::bad_alloc.
BundleAdjustment BundleAdjust(const CameraViews& views,
                              const std::vector<cv::Matx33d>& intrinsics,
                              double a_m,
                              double b_m,
                              bool free_focal);

}  // namespace quorvel::floor_sheets
