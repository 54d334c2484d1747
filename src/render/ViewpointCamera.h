// The camera a Scene window's viewpoint looks through instead of the orbit camera: what to
// render with, and the picture's aspect that the view letterboxes to.
#pragma once

#include "render/Mat4.h"

#include <array>

namespace quorvel {

struct ViewpointCamera {
  // World to eye, column-major.
  Mat4f view = IdentityMat4();
  // Eye to clip space for the view's size, column-major.
  Mat4f projection = IdentityMat4();
  // World position of the viewer, metres.
  std::array<float, 3> eye = {0.0f, 0.0f, 0.0f};
  // Width over height of the camera's picture; 0 or less means no letterbox.
  float aspect = 0.0f;
};

}  // namespace quorvel
