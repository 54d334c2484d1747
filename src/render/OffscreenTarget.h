// A framebuffer that scenes render into instead of the window: 4x multisampled colour and
// depth-stencil, a single-sample texture that the colour resolves into (shown as an image),
// and read-back of the resolved colour as RGB bytes and of the depth as floats, both with the
// top row first.
//
// Bindings left behind: Bind leaves the multisample framebuffer bound and the viewport at the
// target's size; Resolve and ReadDepth leave framebuffer 0 bound; ReadRgb resets only the read
// binding. GL errors are not queried.
//
// GUI thread only, with the context current; the owner calls Release before the context goes.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// The sample count of a target on a driver reporting `max_samples` (GL_MAX_SAMPLES): four
// wherever the driver offers them, at least one.
int OffscreenSampleCount(int max_samples);

class OffscreenTarget {
 public:
  OffscreenTarget() = default;
  // Does not release: GL objects must go while the context exists, so the owner calls
  // Release.
  ~OffscreenTarget() = default;
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  // Builds the buffers when the size changed or nothing exists yet, binds the multisample
  // framebuffer and sets the viewport to the whole target. The caller keeps both sizes at
  // least 1.
  void Bind(int width, int height);
  // Resolves the multisampled colour into the texture; framebuffer 0 is bound afterwards.
  void Resolve();
  // The resolved colour (call Resolve first), width x height x 3 bytes, RGB, top row first.
  std::vector<std::uint8_t> ReadRgb() const;
  // The depth of the multisampled frame, width x height window depths in [0, 1] (1 where
  // nothing was drawn after the depth clear), top row first. Needs no Resolve.
  std::vector<float> ReadDepth();
  // Deletes every GL object and zeroes every field, the size included.
  void Release();

  int width() const { return width_; }
  int height() const { return height_; }
  // The resolved image, to be shown.
  unsigned int texture() const { return resolve_texture_; }
  unsigned int multisample_framebuffer() const { return multisample_framebuffer_; }
  unsigned int colour_renderbuffer() const { return colour_renderbuffer_; }
  unsigned int depth_renderbuffer() const { return depth_renderbuffer_; }
  unsigned int resolve_framebuffer() const { return resolve_framebuffer_; }
  unsigned int depth_read_framebuffer() const { return depth_read_framebuffer_; }
  unsigned int depth_read_renderbuffer() const { return depth_read_renderbuffer_; }

 private:
  // (Re)builds every buffer but the depth read ones for a size; those follow on the next
  // ReadDepth.
  void Create(int width, int height);
  void DeleteObjects();

  int width_ = 0;
  int height_ = 0;
  unsigned int multisample_framebuffer_ = 0;
  // GL_RGBA8, multisampled.
  unsigned int colour_renderbuffer_ = 0;
  // GL_DEPTH24_STENCIL8, multisampled.
  unsigned int depth_renderbuffer_ = 0;
  // Colour attachment 0 = the resolve texture.
  unsigned int resolve_framebuffer_ = 0;
  // GL_RGBA8, linear filtering, clamped to the edge.
  unsigned int resolve_texture_ = 0;
  // Made on the first depth read: the single-sample depth that ReadDepth resolves into.
  unsigned int depth_read_framebuffer_ = 0;
  unsigned int depth_read_renderbuffer_ = 0;
};

}  // namespace quorvel
