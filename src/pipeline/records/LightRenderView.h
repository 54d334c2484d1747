// One light of a composition as its controller evaluated it for one time. Published as a
// shared pointer to a constant vector in the order of the composition's entities.
#pragma once

#include <array>

namespace quorvel {

struct LightRenderView {
  // True: a sun-like light without position; false: a point light.
  bool directional = true;
  // World direction a directional light shines in (from the light toward the scene); need not
  // be unit length; ignored for point lights.
  std::array<float, 3> direction = {0.0f, 0.0f, -1.0f};
  // World position of a point light, metres; ignored for directional lights.
  std::array<float, 3> position = {0.0f, 0.0f, 0.0f};
  // Display colour, RGB 0 to 1; the renderer linearises it.
  std::array<float, 3> colour = {1.0f, 1.0f, 1.0f};
  // Multiplier of the colour; values below 0 count as 0.
  float intensity = 1.0f;
  // Distance in metres at which a point light's contribution reaches zero.
  float range = 10.0f;
};

}  // namespace quorvel
