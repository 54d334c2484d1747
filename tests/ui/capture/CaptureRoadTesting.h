// What the two capture-road tests (the windows alone, and the GUI application's own window)
// share: the studio person of their takes and the share of black in the Camera View's pictures.
#pragma once

#include "app/toolkit/ImageView.h"
#include "support/GoldenImage.h"
#include "support/SyntheticStudio.h"

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quorvel::testing {

// Stands at (-0.4, -0.2) while the cameras hold the first frame, and once the test lets the
// person walk, walks across the room to (0.4, 0.2).
inline const StudioPerson kCaptureRoadPerson{
    .start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 30};

// Of the pixels of `shot` inside the pictures `views` (in screen coordinates, `scale` framebuffer
// pixels to one), the share that is black; -1 when there is no such pixel (no picture shown).
inline double BlackShare(const RgbImage& shot,
                         const std::map<std::string, ImageView>& views,
                         ImVec2 scale) {
  std::size_t black = 0;
  std::size_t total = 0;
  for (const auto& [camera, view] : views) {
    const int x0 = static_cast<int>(view.min.x * scale.x) + 1;
    const int x1 = std::min(static_cast<int>(view.max.x * scale.x) - 1, shot.width);
    const int y0 = static_cast<int>(view.min.y * scale.y) + 1;
    const int y1 = std::min(static_cast<int>(view.max.y * scale.y) - 1, shot.height);
    for (int y = std::max(y0, 0); y < y1; ++y) {
      for (int x = std::max(x0, 0); x < x1; ++x) {
        const std::uint8_t* p =
            &shot.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) +
                          static_cast<std::size_t>(x)) *
                         3];
        ++total;
        if (std::max({p[0], p[1], p[2]}) < 12) ++black;
      }
    }
  }
  return total > 0 ? static_cast<double>(black) / static_cast<double>(total) : -1.0;
}

}  // namespace quorvel::testing
