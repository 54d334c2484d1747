// The label of a camera in the capture windows: its name when set, else "Camera " and its
// one-based place in the project's camera list.
//
// Thread safety: a pure function.
#pragma once

#include "core/CameraData.h"

#include <cstddef>
#include <string>

namespace quorvel {

std::string CameraDisplayName(const CameraData& camera, std::size_t index);

}  // namespace quorvel
