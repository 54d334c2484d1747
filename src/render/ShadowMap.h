// The key light's shadow map: a square depth texture that the shadow pass renders the casters
// into and that lit programs sample with filtered depth comparisons (GL_LINEAR with
// GL_COMPARE_REF_TO_TEXTURE, so each lookup already blends four comparisons). Outside the
// texture the border depth 1 compares as lit.
//
// Bindings left behind: Begin leaves the shadow framebuffer bound with the viewport at the map's
// size and polygon offset on; End turns the offset off and binds framebuffer 0, and the caller
// rebinds the framebuffer and viewport it saved.
//
// GUI thread only, with the context current; the owner calls Release before the context goes.
#pragma once

namespace quorvel {

// The side of the shadow map the renderer asks for, in texels.
inline constexpr int kShadowMapSize = 2048;

class ShadowMap {
 public:
  ShadowMap() = default;
  // Does not release: GL objects must go while the context exists.
  ~ShadowMap() = default;
  ShadowMap(const ShadowMap&) = delete;
  ShadowMap& operator=(const ShadowMap&) = delete;

  // Deletes any old framebuffer and texture, then makes a size x size GL_DEPTH_COMPONENT24
  // texture (linear filtering, clamped to a border of depth 1, compared with GL_LEQUAL) and a
  // framebuffer with it as the depth attachment and no colour buffer. No completeness check.
  void Create(int size);
  // Creates the map when there is none or the size differs, binds its framebuffer, sets the
  // viewport to the whole map, clears the depth and enables polygon offset (2, 4) against
  // shadow acne.
  void Begin(int size);
  // Disables the polygon offset and binds framebuffer 0.
  void End();
  // Deletes the framebuffer and texture when they exist; all three fields 0 afterwards.
  void Release();

  // Texels per side; 0 until created.
  int size() const { return size_; }
  unsigned int framebuffer() const { return framebuffer_; }
  // The depth texture that lit programs sample; 0 until created.
  unsigned int texture() const { return texture_; }

 private:
  int size_ = 0;
  unsigned int framebuffer_ = 0;
  unsigned int texture_ = 0;
};

}  // namespace quorvel
