// Selection outlines: a band of a given width in pixels, with a soft half-pixel edge, around
// the silhouettes of the chosen characters, also where other things hide them. Two passes:
// the silhouettes are drawn in white into a one-channel mask of the viewport's size (between
// BeginMask and EndMask, by the skinned mesh renderer's flat draw), then one full-screen
// triangle paints the band over the scene, leaving the silhouettes themselves untouched.
//
//   outlines.BeginMask(width, height);
//   meshes.DrawFlat(...);           // every chosen character
//   outlines.EndMask();
//   outlines.Draw(colour, width_px);
//
// GUI thread only, with the context current; Shutdown runs before the context goes, the
// program goes with the object. GL errors are not queried.
#pragma once

#include "render/ShaderProgram.h"

#include <array>

namespace quorvel {

class OutlineRenderer {
 public:
  // Builds the program and the empty vertex array of the full-screen draw. False after
  // logging "Failed to compile OutlineRenderer shader: " with the stage and the driver's log.
  bool Init();
  // Saves the framebuffer binding, the viewport and the depth test, (re)makes the mask when
  // there is none or its size differs, binds it with the viewport over all of it, clears it
  // and turns the depth test off, so every silhouette reaches it whatever lies in front.
  void BeginMask(int width, int height);
  // Puts back what BeginMask saved.
  void EndMask();
  // Paints the band, `width_px` wide in `colour` (RGB 0 to 1), into the current framebuffer
  // over the whole viewport, with no depth test; depth test and blending are as found
  // afterwards. Does nothing before the first BeginMask.
  void Draw(const std::array<float, 3>& colour, float width_px);
  // Deletes the mask framebuffer and texture and the vertex array; the mask size is 0 after.
  void Shutdown();

  int mask_width() const { return mask_width_; }
  int mask_height() const { return mask_height_; }
  // The R8 mask texture; 0 before the first BeginMask and after Shutdown.
  unsigned int mask_texture() const { return mask_texture_; }

 private:
  ShaderProgram program_;
  unsigned int empty_vertex_array_ = 0;
  unsigned int mask_framebuffer_ = 0;
  unsigned int mask_texture_ = 0;
  int mask_width_ = 0;
  int mask_height_ = 0;
  // What BeginMask found, for EndMask.
  int saved_framebuffer_ = 0;
  std::array<int, 4> saved_viewport_ = {0, 0, 0, 0};
  bool saved_depth_test_ = false;
};

}  // namespace quorvel
