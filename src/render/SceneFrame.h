// The shading state of one render that the sub-renderers read: the camera's view-projection
// and position, the lights, and the key light's shadow camera with its depth texture. Rebuilt
// by every scene render; holds no GPU objects of its own. A plain record.
#pragma once

#include "render/Mat4.h"
#include "render/SceneLighting.h"

#include <array>

namespace quorvel {

struct SceneFrame {
  // Camera projection x camera view.
  Mat4f view_proj = IdentityMat4();
  // Camera position in the world, metres.
  std::array<float, 3> eye = {0.0f, 0.0f, 0.0f};
  SceneLighting lighting;
  // The key light's shadow camera; meaningful only while `shadow_texture` is set.
  Mat4f light_view_proj = IdentityMat4();
  // The shadow map's depth texture; 0 when this render has no shadows.
  unsigned int shadow_texture = 0;
};

}  // namespace quorvel
