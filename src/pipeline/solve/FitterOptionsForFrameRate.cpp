/*
 * Works out a take's real frame rate, preferring its frame times to the stated rate, and rescales
 * a copy of the fitter's sigmas to it.
 */
#include "pipeline/solve/FitterOptionsForFrameRate.h"

namespace quorvel {
namespace {

constexpr double kReferenceRate = 30.0;

}  // namespace

double KeypointFrameRate(double frame_rate, const std::vector<std::int64_t>& ts_ms) {
  if (ts_ms.size() >= 2 && ts_ms.back() > ts_ms.front()) {
    // The count of intervals is used, not of frames: 61 times spanning 1000 ms give 60 frames per
    // second.
    return static_cast<double>(ts_ms.size() - 1) * 1000.0 /
           static_cast<double>(ts_ms.back() - ts_ms.front());
  }
  return frame_rate;
}

SkeletonFitter::Options FitterOptionsForFrameRate(const SkeletonFitter::Options& options,
                                                  double frame_rate,
                                                  const std::vector<std::int64_t>& ts_ms) {
  SkeletonFitter::Options scaled = options;
  const double rate = KeypointFrameRate(frame_rate, ts_ms);
  if (!(rate > 0.0)) return scaled;
  // At 60 frames per second s is 0.5, so acceleration sigmas shrink to a quarter and the step
  // sigma to half, as second and first differences do.
  const double s = kReferenceRate / rate;
  scaled.sigma_axis_acc_deg *= s * s;
  scaled.sigma_rot_acc_deg *= s * s;
  scaled.sigma_root_acc_m *= s * s;
  scaled.sigma_contact_step_m *= s;
  return scaled;
}

SkeletonFitter::Options FitterOptionsForFrameRate(const SkeletonFitter::Options& options,
                                                  const Keypoints3D& keypoints) {
  return FitterOptionsForFrameRate(options, keypoints.fps, keypoints.ts_ms);
}

}  // namespace quorvel
