// Where a camera image lies on screen: the displayed rectangle, the image's stored size and its
// turn in quarter turns clockwise (cameras are often mounted on their side or upside down).
// Everything drawn over a camera image (detections, the lens coverage, the floor sheets) maps its
// pixels through here. The texture is handed over as ImGui's id of it, so that the toolkit stays
// below the renderer that owns the textures.
//
// Thread safety: a plain value; DrawImage runs on the GUI thread while an ImGui frame is built.
#pragma once

#include <imgui.h>

namespace quorvel {

struct ImageView {
  ImVec2 min{0.0f, 0.0f};  // screen position of the displayed top-left corner
  ImVec2 max{0.0f, 0.0f};  // screen position of the displayed bottom-right corner
  int width = 0;           // stored image size in pixels, before the turn
  int height = 0;
  int rotation = 0;  // quarter turns clockwise, 0 to 3

  // The screen point of an image pixel position.
  ImVec2 ToScreen(ImVec2 image_point) const;

  // Screen length of one image pixel; 1 when the image has no size along the displayed width.
  float PixelScale() const;

  // One untinted textured quad over the view whose corners follow the turn: the displayed
  // top-left corner takes the texture coordinate of the stored corner that the turn brings
  // there.
  void DrawImage(ImDrawList* draw_list, ImTextureID texture) const;
};

// The displayed aspect width / height, inverted for a quarter turn either way; 16 / 9 when the
// image has no size.
float ImageAspect(int width, int height, int rotation);

// The largest rectangle of the displayed aspect centred in the given one (letterboxed).
ImageView FitImageView(ImVec2 rect_min, ImVec2 rect_size, int width, int height, int rotation);

}  // namespace quorvel
