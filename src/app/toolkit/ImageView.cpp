/*
 * Fits a turned image into a rectangle and maps its pixels to the screen. FitImageView fills the
 * view from ImageAspect, and the methods then read it. ToScreen turns points while DrawImage turns
 * texture corners, so both must keep the same direction or overlays leave the picture.
 */
#include "app/toolkit/ImageView.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

bool QuarterTurn(int rotation) { return rotation == 1 || rotation == 3; }

}  // namespace

ImVec2 ImageView::ToScreen(ImVec2 image_point) const {
  // At least 1, so an image without a size does not divide by zero.
  const float u = image_point.x / static_cast<float>(std::max(width, 1));
  const float v = image_point.y / static_cast<float>(std::max(height, 1));
  ImVec2 shown{u, v};
  switch (rotation) {
    case 1:
      shown = {1.0f - v, u};
      break;
    case 2:
      shown = {1.0f - u, 1.0f - v};
      break;
    case 3:
      shown = {v, 1.0f - u};
      break;
    default:
      break;
  }
  return {min.x + (max.x - min.x) * shown.x, min.y + (max.y - min.y) * shown.y};
}

float ImageView::PixelScale() const {
  // A quarter turn lays the stored height across the screen: 1920x1080 turned once and shown 540
  // wide gives 540 / 1080 = 0.5.
  const int across = QuarterTurn(rotation) ? height : width;
  if (across <= 0) return 1.0f;
  return (max.x - min.x) / static_cast<float>(across);
}

void ImageView::DrawImage(ImDrawList* draw_list, ImTextureID texture) const {
  // Texture coordinates of the displayed corners top-left, top-right, bottom-right, bottom-left;
  // each turn starts one corner further round.
  static constexpr std::array<ImVec2, 4> kCorners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  // One turn gives start 3, so the displayed top-left takes {0, 1}, the stored bottom-left. The
  // inner + 4 keeps negative turns in range: -1 counts as 3.
  const int start = (4 - ((rotation % 4) + 4) % 4) % 4;
  const auto uv = [&](int corner) { return kCorners[(start + corner) % 4]; };
  draw_list->AddImageQuad(
      texture, min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y), uv(0), uv(1), uv(2), uv(3));
}

float ImageAspect(int width, int height, int rotation) {
  if (width <= 0 || height <= 0) return 16.0f / 9.0f;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  return QuarterTurn(rotation) ? 1.0f / aspect : aspect;
}

ImageView FitImageView(ImVec2 rect_min, ImVec2 rect_size, int width, int height, int rotation) {
  const float aspect = ImageAspect(width, height, rotation);
  ImVec2 size{rect_size.x, rect_size.x / aspect};
  // Full width is too tall here, so the height decides: 16:9 in 800x300 would need 450, and
  // becomes about 533x300.
  if (rect_size.x / aspect > rect_size.y) size = {aspect * rect_size.y, rect_size.y};
  ImageView view;
  view.min = {rect_min.x + (rect_size.x - size.x) / 2, rect_min.y + (rect_size.y - size.y) / 2};
  view.max = {view.min.x + size.x, view.min.y + size.y};
  view.width = width;
  view.height = height;
  view.rotation = rotation;
  return view;
}

}  // namespace quorvel
