// The label of a camera in every window: its name, or "Camera <n>" (never translated) for a
// camera without one.
//
// Thread safety: a pure function.
#pragma once

#include "core/CameraData.h"

#include <cstddef>
#include <string>

namespace quorvel {

// `index` is the camera's position in the project's camera list.
std::string CameraDisplayName(const CameraData& camera, std::size_t index);

}  // namespace quorvel
