/*
 * Blends nearby directions into the held unit vector, while farther ones must agree over
 * consecutive updates before they replace it.
 */
#include "pipeline/solve/DirectionFilter.h"

#include "pipeline/solve/RotationHelpers.h"

namespace velkorn {
namespace {

// cos 60 degrees, one ulp above 0.5 so that exactly 60 degrees counts as outside.
constexpr double kCos60 = 0.5000000000000001;

}  // namespace

void DirectionFilter::Update(const Eigen::Vector3d& v, double weight) {
  if (!(weight > 0.0)) return;
  const Eigen::Vector3d u = quorvel::NormalisedOrZero(v);
  if (!has_value_) {
    value_ = u;
    has_value_ = true;
    return;
  }
  if (value_.dot(u) >= kCos60) {
    pending_ = 0;
    const double a = 0.85 * weight;
    value_ = quorvel::NormalisedOrZero(a * u + (1.0 - a) * value_);
    return;
  }
  if (pending_ <= 0 || candidate_.dot(u) < kCos60) {
    candidate_ = u;
    pending_ = 1;
    return;
  }
  // The candidate follows the latest outlier, so each sighting is compared with its predecessor
  // and a steadily turning direction can still win.
  candidate_ = u;
  if (pending_ == 2) {
    value_ = u;
    pending_ = 0;
  } else {
    ++pending_;
  }
}

}  // namespace velkorn
