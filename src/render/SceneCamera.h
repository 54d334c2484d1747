// The renderer's camera: what one render looks through. A plain record that its users write
// directly: the renderer's viewport sets the projection, the orbit camera the view and eye, and
// whoever looks through a composition camera overwrites all three. World units are metres, z up.
#pragma once

#include "render/Mat4.h"

#include <array>

namespace quorvel {

struct SceneCamera {
  // Eye to clip space.
  Mat4f projection = IdentityMat4();
  // World to eye.
  Mat4f view = IdentityMat4();
  // World position of the viewer, metres.
  std::array<float, 3> eye = {0.0f, 0.0f, 0.0f};
};

}  // namespace quorvel
