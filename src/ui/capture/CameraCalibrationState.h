// Whether a project camera has its lens and its position: what the calibration windows count,
// badge and require before the floor.
//
// Thread safety: pure functions of constant data.
#pragma once

#include "core/CameraData.h"

namespace quorvel {

// K is set and its focal length fx is above 0 (a new camera's K is all zeros).
bool LensCalibrated(const CameraData& camera);
// t is set and the camera stands away from the origin (a new camera's t is all zeros).
bool HasPosition(const CameraData& camera);

}  // namespace quorvel
