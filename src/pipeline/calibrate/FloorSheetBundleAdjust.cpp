/*
 * Fits camera poses and sheet placements together by least squares on corner pixel errors.
 * BundleAdjust packs the inputs into a BundleContext, turns the chosen single-sheet views into a
 * starting vector and hands both to LevenbergMarquardt, which sees the problem only as a function
 * from parameters to residuals. InitialBundleParameters and BundleResiduals must agree on the
 * vector's layout: six numbers per camera, three per sheet after the first, then the optional log
 * focal scales. The context holds pointers to the caller's views and intrinsics, so it stays
 * inside one call.
 */
#include "pipeline/calibrate/FloorSheetBundleAdjust.h"

#include "pipeline/fitting/FiniteDifferenceColumn.h"

#include <Eigen/Cholesky>
#include <opencv2/calib3d.hpp>

#include <cmath>

namespace quorvel::floor_sheets {
namespace {

constexpr double kJacobianStep = 1e-7;
constexpr int kMaxIterations = 100;

cv::Matx33d RotationOf(const Eigen::VectorXd& x, int offset) {
  cv::Matx33d rotation;
  cv::Rodrigues(cv::Vec3d(x[offset], x[offset + 1], x[offset + 2]), rotation);
  return rotation;
}

}  // namespace

BundleContext MakeBundleContext(const CameraViews& views,
                                const std::vector<cv::Matx33d>& intrinsics,
                                double a_m,
                                double b_m,
                                bool free_focal) {
  BundleContext context;
  context.cameras = static_cast<int>(views.size());
  context.sheets = views.empty() ? 0 : static_cast<int>(views.front().size());
  context.template_corners = {cv::Point2d(-a_m / 2, -b_m / 2),
                              cv::Point2d(a_m / 2, -b_m / 2),
                              cv::Point2d(a_m / 2, b_m / 2),
                              cv::Point2d(-a_m / 2, b_m / 2)};
  context.intrinsics = &intrinsics;
  context.views = &views;
  context.free_focal = free_focal;
  // The max keeps the offset from going negative when there are no sheets. With 4 cameras and 3
  // sheets it is 6 * 4 + 3 * 2 = 30, so the log focal scales, if present, fill entries 30 to 33.
  context.focal_offset = 6 * context.cameras + 3 * std::max(context.sheets - 1, 0);
  return context;
}

Eigen::VectorXd InitialBundleParameters(const BundleContext& context) {
  const CameraViews& views = *context.views;
  const int cameras = context.cameras;
  const int sheets = context.sheets;
  // Zero is already the right start for the focal entries: they are logarithms, and exp(0) leaves
  // the focal lengths unchanged.
  Eigen::VectorXd x =
      Eigen::VectorXd::Zero(context.focal_offset + (context.free_focal ? cameras : 0));
  for (int c = 0; c < cameras; ++c) {
    // The world is sheet 0's frame, so a camera's sheet-to-camera pose for sheet 0 is its
    // world-to-camera pose without conversion.
    const SheetView& view = *views[c][0];
    cv::Vec3d rotation;
    cv::Rodrigues(view.R, rotation);
    for (int i = 0; i < 3; ++i) {
      x[6 * c + i] = rotation[i];
      x[6 * c + 3 + i] = view.t[i];
    }
  }
  // Sheets start where camera 0 sees them, dropped onto sheet 0's plane.
  const SheetView& reference = *views[0][0];
  const cv::Matx33d reference_inverse = reference.R.t();
  for (int j = 1; j < sheets; ++j) {
    const SheetView& view = *views[0][j];
    // Equating camera 0's two views gives X_0 = R_0^T (R_j X_j + t_j - t_0): d is sheet j's centre
    // and m its rotation, both in sheet 0's frame. The height d[2] and the tilt in m are discarded
    // because the model has no parameters for them.
    const cv::Vec3d d = reference_inverse * (view.t - reference.t);
    const cv::Matx33d m = reference_inverse * view.R;
    const int offset = 6 * cameras + 3 * (j - 1);
    x[offset] = d[0];
    x[offset + 1] = d[1];
    // The first column of m is sheet j's x axis seen from sheet 0, so its angle in the plane is
    // the heading.
    x[offset + 2] = std::atan2(m(1, 0), m(0, 0));
  }
  return x;
}

Eigen::VectorXd BundleResiduals(const Eigen::VectorXd& x, const BundleContext& context) {
  const CameraViews& views = *context.views;
  const int cameras = context.cameras;
  const int sheets = context.sheets;
  Eigen::VectorXd r(8 * cameras * sheets);
  int row = 0;
  for (int c = 0; c < cameras; ++c) {
    const cv::Matx33d rotation = RotationOf(x, 6 * c);
    const cv::Vec3d translation(x[6 * c + 3], x[6 * c + 4], x[6 * c + 5]);
    cv::Matx33d k = (*context.intrinsics)[c];
    if (context.free_focal) {
      // Optimising the logarithm keeps the scale positive whatever step the solver tries. Both
      // focal lengths share one factor, so their ratio is kept, and the principal point does not
      // move.
      const double scale = std::exp(x[context.focal_offset + c]);
      k(0, 0) *= scale;
      k(1, 1) *= scale;
    }
    for (int j = 0; j < sheets; ++j) {
      // Sheet 0 stays at the origin with no parameters. If it could move too, shifting all sheets
      // and cameras together would leave the residuals unchanged and the solution would not be
      // unique.
      double sheet_x = 0.0, sheet_y = 0.0, theta = 0.0;
      if (j > 0) {
        const int offset = 6 * cameras + 3 * (j - 1);
        sheet_x = x[offset];
        sheet_y = x[offset + 1];
        theta = x[offset + 2];
      }
      const double cos_theta = std::cos(theta);
      const double sin_theta = std::sin(theta);
      const SheetView& view = *views[c][j];
      for (int corner = 0; corner < 4; ++corner) {
        const cv::Point2d& t = context.template_corners[corner];
        const cv::Vec3d floor(cos_theta * t.x - sin_theta * t.y + sheet_x,
                              sin_theta * t.x + cos_theta * t.y + sheet_y,
                              0.0);
        const cv::Vec3d p = rotation * floor + translation;
        const cv::Vec3d image = k * p;
        r[row++] = image[0] / image[2] - view.corners[corner].x;
        r[row++] = image[1] / image[2] - view.corners[corner].y;
      }
    }
  }
  return r;
}

BundleAdjustment LevenbergMarquardt(const ResidualFunction& residuals, Eigen::VectorXd start) {
  BundleAdjustment best{std::move(start), {}};
  Eigen::VectorXd& x = best.parameters;
  Eigen::VectorXd& r = best.residuals;
  r = residuals(x);
  double cost = r.squaredNorm();
  const Eigen::Index n = x.size();
  Eigen::MatrixXd jacobian(r.size(), n);
  double lambda = 1e-3;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (Eigen::Index i = 0; i < n; ++i) {
      Eigen::VectorXd shifted = x;
      shifted[i] += kJacobianStep;
      // One evaluation per parameter, plus one for the trial step: 30 parameters cost 31
      // evaluations per iteration. The residuals r must belong to the current x, which is why the
      // two are replaced together below.
      const Eigen::VectorXd perturbed = residuals(shifted);
      FiniteDifferenceColumn({perturbed.data(), static_cast<std::size_t>(perturbed.size())},
                             {r.data(), static_cast<std::size_t>(r.size())},
                             kJacobianStep,
                             {jacobian.col(i).data(), static_cast<std::size_t>(r.size())});
    }
    Eigen::MatrixXd a = jacobian.transpose() * jacobian;
    const Eigen::VectorXd g = jacobian.transpose() * r;
    // Marquardt's scaling of the diagonal keeps the damping invariant to parameter units
    // (radians, metres and log focal scales share one vector).
    a.diagonal() *= 1.0 + lambda;
    // Solves the damped normal equations for the step. A small lambda gives nearly a Gauss-Newton
    // step; a large one gives a short step down the scaled gradient.
    const Eigen::VectorXd delta = a.ldlt().solve(-g);
    const Eigen::VectorXd trial_x = x + delta;
    Eigen::VectorXd trial_r = residuals(trial_x);
    const double trial_cost = trial_r.squaredNorm();
    if (trial_cost < cost) {  // false for a cost that is not a number
      x = trial_x;
      r = std::move(trial_r);
      cost = trial_cost;
      lambda *= 0.3;
      if (delta.norm() < 1e-12) break;
    } else {
      // x and r are untouched here, so the next iteration tries a shorter step from the same
      // point.
      lambda *= 10.0;
      if (lambda > 1e12) break;
    }
  }
  return best;
}

BundleAdjustment BundleAdjust(const CameraViews& views,
                              const std::vector<cv::Matx33d>& intrinsics,
                              double a_m,
                              double b_m,
                              bool free_focal) {
  const BundleContext context = MakeBundleContext(views, intrinsics, a_m, b_m, free_focal);
  return LevenbergMarquardt(
      [&context](const Eigen::VectorXd& x) { return BundleResiduals(x, context); },
      InitialBundleParameters(context));
}

}  // namespace quorvel::floor_sheets
