/*
 * Picks a camera's label, by list position if unnamed.
 */
#include "app/toolkit/CameraDisplayName.h"

namespace quorvel {

std::string CameraDisplayName(const CameraData& camera, std::size_t index) {
  if (!camera.name.empty()) return camera.name;
  // Counts from one: index 0 gives "Camera 1".
  return "Camera " + std::to_string(index + 1);
}

}  // namespace quorvel
