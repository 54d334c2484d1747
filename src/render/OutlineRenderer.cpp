/*
 * Paints a coloured band around silhouettes by searching a mask texture for the nearest silhouette
 * pixel. BeginMask redirects drawing into the mask, EndMask returns to the caller's framebuffer,
 * and Draw runs the search in the fragment shader for every pixel of one big triangle. Init has to
 * succeed first, since Draw needs its program and vertex array. The mask stays valid between
 * frames and is remade only when its size changes.
 */
#include "render/OutlineRenderer.h"

#include "render/ScopedGlCapability.h"

#include <GL/glew.h>

namespace quorvel {
namespace {

// One triangle over the whole viewport, with no vertex attributes.
constexpr const char* kFullScreenVertex = R"(#version 330 core
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The band: alpha falls from 1 to 0 over the half pixel around `u_width` from the nearest
// silhouette pixel. Fetches beyond the mask clamp to its border, so a silhouette that touches
// the border is outlined along it.
constexpr const char* kOutlineFragment = R"(#version 330 core
uniform sampler2D u_mask;
uniform vec3 u_color;
uniform float u_width;
out vec4 fragColor;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  ivec2 last = textureSize(u_mask, 0) - ivec2(1);
  if (texelFetch(u_mask, at, 0).r > 0.5) discard;
  int reach = int(ceil(u_width));
  float nearest = 1e6;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      ivec2 q = clamp(at + ivec2(dx, dy), ivec2(0), last);
      if (texelFetch(u_mask, q, 0).r > 0.5) nearest = min(nearest, length(vec2(dx, dy)));
    }
  }
  float alpha = clamp(u_width + 0.5 - nearest, 0.0, 1.0);
  if (alpha <= 0.0) discard;
  fragColor = vec4(u_color, alpha);
}
)";

}  // namespace

bool OutlineRenderer::Init() {
  if (!BuildProgramOrLog(program_,
                         kFullScreenVertex,
                         kOutlineFragment,
                         "Failed to compile OutlineRenderer shader: ")) {
    return false;
  }
  // The core profile draws nothing without a bound vertex array, even when the shader reads no
  // attributes. The test keeps a repeated Init from leaking the first one.
  if (empty_vertex_array_ == 0) glGenVertexArrays(1, &empty_vertex_array_);
  return true;
}

void OutlineRenderer::BeginMask(int width, int height) {
  // There is room for one saved state only, so calls must pair up with EndMask; a second BeginMask
  // before it would save the mask itself as the framebuffer to return to.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer_);
  glGetIntegerv(GL_VIEWPORT, saved_viewport_.data());
  saved_depth_test_ = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;

  if (mask_framebuffer_ == 0 || width != mask_width_ || height != mask_height_) {
    // On the first call both names are 0, which the delete functions ignore.
    glDeleteFramebuffers(1, &mask_framebuffer_);
    glDeleteTextures(1, &mask_texture_);
    mask_width_ = width;
    mask_height_ = height;
    glGenTextures(1, &mask_texture_);
    glBindTexture(GL_TEXTURE_2D, mask_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    // No mipmaps are defined, so the default minifying filter would leave the texture incomplete
    // and the shader's texelFetch without defined results.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &mask_framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, mask_framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mask_texture_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  glBindFramebuffer(GL_FRAMEBUFFER, mask_framebuffer_);
  glViewport(0, 0, width, height);
  // The caller's clear colour is its own.
  std::array<float, 4> clear_colour{};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour.data());
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
  glDisable(GL_DEPTH_TEST);
}

void OutlineRenderer::EndMask() {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved_framebuffer_));
  glViewport(saved_viewport_[0], saved_viewport_[1], saved_viewport_[2], saved_viewport_[3]);
  // BeginMask left the test disabled, so only a test that was on needs action.
  if (saved_depth_test_) glEnable(GL_DEPTH_TEST);
}

// The shader looks up the mask at gl_FragCoord, so the band lines up only if the current viewport
// starts at the framebuffer's origin and has the size given to BeginMask.
void OutlineRenderer::Draw(const std::array<float, 3>& colour, float width_px) {
  if (mask_texture_ == 0 || program_.program() == 0) return;
  {
    // Over everything, hidden characters included; blending as found afterwards, since the
    // bones drawn later rely on it staying on.
    const ScopedGlCapability depth_test(GL_DEPTH_TEST, false);
    const ScopedGlCapability blend(GL_BLEND, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_.program());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mask_texture_);
    program_.SetUniform("u_mask", 0);
    program_.SetUniform("u_color", colour);
    // With a width of 2, a pixel 1 away from the silhouette gets alpha 1, one 2 away gets 0.5, and
    // one at offset (2, 1), about 2.24 away, gets 0.26. Each pixel outside the silhouettes costs 5
    // x 5 fetches at this width, so the cost grows with its square.
    program_.SetUniform("u_width", width_px);
    glBindVertexArray(empty_vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

void OutlineRenderer::Shutdown() {
  glDeleteFramebuffers(1, &mask_framebuffer_);
  glDeleteTextures(1, &mask_texture_);
  glDeleteVertexArrays(1, &empty_vertex_array_);
  // The zeroed names make Draw return early and the next BeginMask build a new mask; the vertex
  // array comes back only through Init.
  mask_framebuffer_ = 0;
  mask_texture_ = 0;
  empty_vertex_array_ = 0;
  mask_width_ = 0;
  mask_height_ = 0;
}

}  // namespace quorvel
