// The view toggles of the Scene windows: one set per application, switched by the Scene
// windows' toggles and read by the scene renderer by position.
#pragma once

#include <array>
#include <cstddef>

namespace quorvel {

struct SceneRenderOptions {
  // Positions of the toggles.
  static constexpr std::size_t kKeyframes = 0;      // 3D keypoints of the current frame's lanes
  static constexpr std::size_t kMesh = 1;           // skinned meshes, and with them shadows
  static constexpr std::size_t kSkeleton = 2;       // bone skeletons
  static constexpr std::size_t kTwistView = 3;      // twist colouring of skinned meshes
  static constexpr std::size_t kGroundContact = 4;  // foot ground contact markers
  static constexpr std::size_t kCount = 5;

  // The toggles' labels, by position (translated where they are drawn).
  static constexpr std::array<const char*, kCount> kLabels = {
      "Keyframes", "Mesh", "Skeleton", "Twist View", "Ground Contact"};

  bool& operator[](std::size_t index) { return toggles[index]; }
  bool operator[](std::size_t index) const { return toggles[index]; }

  std::array<bool, kCount> toggles = {true, true, false, false, false};
};

}  // namespace quorvel
