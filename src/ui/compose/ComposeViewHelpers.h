// Helpers the composition view's tools and the Inspector share.
//
// Thread safety: pure functions; any thread.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <algorithm>

namespace quorvel {

// The tangent of half the horizontal field of view: the sensor's width over twice the focal
// length (at least 0.001 mm), both in millimetres.
inline double HalfFovTangent(const CameraComponent& camera) {
  return camera.sensor_mm.x() / (2.0 * std::max(0.001, camera.focal_mm));
}

}  // namespace quorvel
