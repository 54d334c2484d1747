// Which actor views one render outlines, and how: the optional last argument of a scene render.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace quorvel {

struct OutlineRequest {
  // Ids of the actor views to outline (exact match).
  std::vector<std::string> ids;
  // RGB 0 to 1.
  std::array<float, 3> colour = {1.0f, 1.0f, 1.0f};
  // Line width in framebuffer pixels.
  float width = 1.0f;
};

}  // namespace quorvel
