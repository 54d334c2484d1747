// What a Scene window hands its scene hook after rendering: where the view image lies on screen
// and the camera it was rendered with. A world point p lies on screen at
//   origin + ((ndc.x + 1) / 2 * size.x, (1 - ndc.y) / 2 * size.y),
// ndc being projection * view * (p, 1) divided by its w.
#pragma once

#include "render/Mat4.h"

#include <imgui.h>

namespace quorvel {

struct SceneView {
  // Screen position of the view image's top-left corner.
  ImVec2 origin;
  // Size of the view image in screen units.
  ImVec2 size;
  // World to eye, as used for this render.
  Mat4f view = IdentityMat4();
  // Eye to clip space, as used for this render.
  Mat4f projection = IdentityMat4();
  // A left-button press on the view image began this frame.
  bool clicked = false;
};

}  // namespace quorvel
