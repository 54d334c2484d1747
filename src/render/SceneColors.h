// The renderer's colour table: eleven display colours (RGB 0 to 1, not linear), overwritten
// from the theme's palette whenever a theme is applied; a composition's backdrop replaces the
// first four for one render. The values here are the renderer's own defaults.
#pragma once

#include <array>

namespace quorvel {

struct SceneColors {
  // Sky at the zenith.
  std::array<float, 3> sky = {0.055f, 0.059f, 0.071f};
  // Sky at and below the horizon, the floor's fog, and the colour the frame is cleared with.
  std::array<float, 3> horizon = {0.141f, 0.149f, 0.169f};
  // Light checker squares of the floor.
  std::array<float, 3> floor_light = {0.204f, 0.212f, 0.231f};
  // Dark checker squares of the floor.
  std::array<float, 3> floor_dark = {0.169f, 0.176f, 0.192f};
  // Frustums of the cameras other than the selected one.
  std::array<float, 3> camera = {0.7f, 0.7f, 0.76f};
  // The selected camera's frustum.
  std::array<float, 3> selected_camera = {0.482f, 0.549f, 1.0f};
  // Bone fill (at alpha 0.7) and, at 30 %, bone edges.
  std::array<float, 3> skeleton = {1.0f, 0.4f, 0.2f};
  // Ground contact markers of the left foot.
  std::array<float, 3> left_contact = {1.0f, 0.69f, 0.125f};
  // Ground contact markers of the right foot.
  std::array<float, 3> right_contact = {0.133f, 0.78f, 0.722f};
  // Twist colouring of skinned meshes in twist view.
  std::array<float, 3> twist = {1.0f, 0.69f, 0.125f};
  // The colour of every skinned mesh in twist view.
  std::array<float, 3> twist_mesh = {0.482f, 0.549f, 1.0f};
};

// The mesh colour of an actor view without a colour of its own: (245, 242, 235) / 255.
inline constexpr std::array<float, 3> kDefaultMeshColour = {
    245.0f / 255.0f, 242.0f / 255.0f, 235.0f / 255.0f};

}  // namespace quorvel
