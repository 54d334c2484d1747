/*
 * Draws into multisampled buffers, resolves them into single-sample ones and reads those back to
 * memory. Bind builds the buffers through Create on first use or when the size changes; the caller
 * then draws, calls Resolve, and can show the texture or call ReadRgb. ReadDepth takes its own
 * path, resolving the multisampled depth into a buffer made on demand. A GL name of 0 stands for
 * an object that does not exist, and the tests in Bind, Resolve and ReadDepth rest on that.
 */
#include "render/OffscreenTarget.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

namespace quorvel {
namespace {

// The name goes back to 0 after the deletion because Bind and ReadDepth decide by a 0 name whether
// they have to build; a stale name would make them use a deleted object.
void DeleteFramebuffer(unsigned int& name) {
  if (name != 0) glDeleteFramebuffers(1, &name);
  name = 0;
}

void DeleteRenderbuffer(unsigned int& name) {
  if (name != 0) glDeleteRenderbuffers(1, &name);
  name = 0;
}

void DeleteTexture(unsigned int& name) {
  if (name != 0) glDeleteTextures(1, &name);
  name = 0;
}

// Falls back to 4, OpenGL's initial pack alignment, if the query leaves the 0 in place:
// glPixelStorei accepts only 1, 2, 4 and 8, so a 0 could not be restored.
GLint PackAlignment() {
  GLint alignment = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  return alignment != 0 ? alignment : 4;
}

// OpenGL's rows run bottom up; callers want the top row first. Swaps row i with row
// rows - 1 - i for i < rows / 2, so an odd middle row stays.
template <typename T>
void FlipRows(std::vector<T>& pixels, std::size_t rows, std::size_t row_length) {
  std::vector<T> temporary(row_length);
  for (std::size_t i = 0; i < rows / 2; ++i) {
    const auto top = pixels.begin() + static_cast<std::ptrdiff_t>(i * row_length);
    const auto bottom = pixels.begin() + static_cast<std::ptrdiff_t>((rows - 1 - i) * row_length);
    std::copy(top, top + static_cast<std::ptrdiff_t>(row_length), temporary.begin());
    std::copy(bottom, bottom + static_cast<std::ptrdiff_t>(row_length), top);
    std::copy(temporary.begin(), temporary.end(), bottom);
  }
}

// Reads the whole image of `framebuffer` into `pixels` (already sized) with the pack alignment
// `alignment`, restores the caller's alignment and read binding (0), and turns the rows top
// first.
template <typename T>
void ReadTopFirst(GLuint framebuffer,
                  GLint alignment,
                  GLenum format,
                  GLenum type,
                  int width,
                  int height,
                  std::vector<T>& pixels) {
  const GLint saved = PackAlignment();
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glReadPixels(0, 0, width, height, format, type, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, saved);
  const std::size_t rows = static_cast<std::size_t>(height);
  // The row length counts elements of T, not pixels: 3 x width for RGB bytes, width for depths.
  // Both callers return early on an empty vector, so `rows` is not 0 here.
  FlipRows(pixels, rows, pixels.size() / rows);
}

}  // namespace

// A driver maximum of 8 gives 4, 2 gives 2, and a 0 left by a failed query gives 1.
int OffscreenSampleCount(int max_samples) { return std::min(std::max(max_samples, 1), 4); }

void OffscreenTarget::Bind(int width, int height) {
  if (width != width_ || height != height_ || multisample_framebuffer_ == 0) {
    Create(width, height);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, multisample_framebuffer_);
  glViewport(0, 0, width_, height_);
}

// The depth read pair goes too, although Create does not rebuild it: ReadDepth tests only whether
// that framebuffer exists, so one kept across a change of size would still have the old
// dimensions.
void OffscreenTarget::DeleteObjects() {
  DeleteFramebuffer(multisample_framebuffer_);
  DeleteFramebuffer(resolve_framebuffer_);
  DeleteFramebuffer(depth_read_framebuffer_);
  DeleteRenderbuffer(colour_renderbuffer_);
  DeleteRenderbuffer(depth_renderbuffer_);
  DeleteRenderbuffer(depth_read_renderbuffer_);
  DeleteTexture(resolve_texture_);
}

void OffscreenTarget::Create(int width, int height) {
  DeleteObjects();
  width_ = width;
  height_ = height;

  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  const int samples = OffscreenSampleCount(max_samples);

  glGenRenderbuffers(1, &colour_renderbuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_renderbuffer_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &depth_renderbuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_renderbuffer_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);

  glGenFramebuffers(1, &multisample_framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, multisample_framebuffer_);
  glFramebufferRenderbuffer(
      GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_renderbuffer_);
  glFramebufferRenderbuffer(
      GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_renderbuffer_);

  glGenTextures(1, &resolve_texture_);
  glBindTexture(GL_TEXTURE_2D, resolve_texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter expects mipmaps; with only level 0 defined, the texture would be
  // incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenFramebuffers(1, &resolve_framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, resolve_framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolve_texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OffscreenTarget::Resolve() {
  // An empty target has nothing to resolve; blitting framebuffer 0 onto itself is undefined.
  if (multisample_framebuffer_ == 0) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, multisample_framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_framebuffer_);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<std::uint8_t> OffscreenTarget::ReadRgb() const {
  const std::size_t row_bytes = static_cast<std::size_t>(std::max(width_, 0)) * 3;
  const std::size_t rows = static_cast<std::size_t>(std::max(height_, 0));
  // At width 5 and height 2 this is 30 bytes. With a pack alignment of 4 the second row would
  // start at byte 16 instead of 15 and run past the end.
  std::vector<std::uint8_t> pixels(row_bytes * rows, 0);
  if (pixels.empty()) return pixels;
  // Rows of 3-byte pixels are not padded to 4 bytes.
  ReadTopFirst(resolve_framebuffer_, 1, GL_RGB, GL_UNSIGNED_BYTE, width_, height_, pixels);
  return pixels;
}

std::vector<float> OffscreenTarget::ReadDepth() {
  const std::size_t row_length = static_cast<std::size_t>(std::max(width_, 0));
  const std::size_t rows = static_cast<std::size_t>(std::max(height_, 0));
  std::vector<float> depths(row_length * rows, 1.0f);
  if (depths.empty()) return depths;
  if (depth_read_framebuffer_ == 0) {
    // A multisampled depth buffer cannot be read directly: it is first resolved into this
    // single-sample one.
    glGenRenderbuffers(1, &depth_read_renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_read_renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &depth_read_framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, depth_read_framebuffer_);
    glFramebufferRenderbuffer(
        GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_read_renderbuffer_);
    // There is no colour attachment, and OpenGL 3.3 counts a framebuffer as incomplete when its
    // draw or read buffer names a missing one. The setting belongs to the framebuffer object, so
    // making it once is enough.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, multisample_framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, depth_read_framebuffer_);
  // Depth and stencil can be blitted only with GL_NEAREST and between equal formats, which is why
  // the read buffer is GL_DEPTH24_STENCIL8 like the multisampled one.
  glBlitFramebuffer(0,
                    0,
                    width_,
                    height_,
                    0,
                    0,
                    width_,
                    height_,
                    GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                    GL_NEAREST);
  ReadTopFirst(depth_read_framebuffer_, 4, GL_DEPTH_COMPONENT, GL_FLOAT, width_, height_, depths);
  // ReadTopFirst resets only the read binding; until here the draw binding still names the depth
  // read framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return depths;
}

// With the size at 0 both read-backs return an empty vector, and the next Bind builds the buffers
// anew.
void OffscreenTarget::Release() {
  DeleteObjects();
  width_ = 0;
  height_ = 0;
}

}  // namespace quorvel
