// Cameras, frames and pixel look-ups for the render tests' scenes: perspective and orthographic
// cameras looking at a point, the orbit camera's start view, where a world point lands in an image,
// which floor point a pixel shows, and reading pixels of a rendered image.
#pragma once

#include "render/Mat4.h"
#include "render/OffscreenTarget.h"
#include "render/SceneCamera.h"
#include "render/SceneFrame.h"
#include "support/GoldenImage.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

namespace quorvel::testing {

using Vec3 = std::array<float, 3>;

// An OpenGL perspective with the vertical field of view `fov_deg`, near 0.1 m and far 100 m.
inline Mat4f Perspective(float fov_deg, int width, int height) {
  const float f = 1.0f / std::tan(fov_deg * std::numbers::pi_v<float> / 360.0f);
  const float near = 0.1f;
  const float far = 100.0f;
  Mat4f m{};
  m[0] = f * static_cast<float>(height) / static_cast<float>(width);
  m[5] = f;
  m[10] = -(far + near) / (far - near);
  m[11] = -1.0f;
  m[14] = -2.0f * far * near / (far - near);
  return m;
}

// An OpenGL orthographic projection of [-half_width, half_width] x [-half_height, half_height]
// across the view, near 0.1 m and far 100 m.
inline Mat4f Orthographic(float half_width, float half_height) {
  const float near = 0.1f;
  const float far = 100.0f;
  Mat4f m{};
  m[0] = 1.0f / half_width;
  m[5] = 1.0f / half_height;
  m[10] = -2.0f / (far - near);
  m[14] = -(far + near) / (far - near);
  m[15] = 1.0f;
  return m;
}

inline SceneCamera LookingAt(const Vec3& eye,
                             const Vec3& target,
                             int width,
                             int height,
                             float fov_deg = 45.0f,
                             const Vec3& up = {0.0f, 0.0f, 1.0f}) {
  SceneCamera camera;
  camera.projection = Perspective(fov_deg, width, height);
  camera.view = LookAtMat4(eye, target, up);
  camera.eye = eye;
  return camera;
}

// An orthographic camera from `eye` toward `target`, showing `half_width` x `half_height` metres
// either side of the line of sight.
inline SceneCamera OrthographicLookingAt(const Vec3& eye,
                                         const Vec3& target,
                                         float half_width,
                                         float half_height,
                                         const Vec3& up = {0.0f, 0.0f, 1.0f}) {
  SceneCamera camera;
  camera.projection = Orthographic(half_width, half_height);
  camera.view = LookAtMat4(eye, target, up);
  camera.eye = eye;
  return camera;
}

// The orbit camera's start view: target (0, 0, 0.5), 10 m away, yaw -90 and pitch 20 degrees.
inline SceneCamera OrbitStartCamera(int width, int height) {
  const float pitch = 20.0f * std::numbers::pi_v<float> / 180.0f;
  const Vec3 target = {0.0f, 0.0f, 0.5f};
  const Vec3 eye = {0.0f, -10.0f * std::cos(pitch), 0.5f + 10.0f * std::sin(pitch)};
  return LookingAt(eye, target, width, height);
}

// The frame of a camera with the default lighting and no shadows.
inline SceneFrame FrameOf(const SceneCamera& camera) {
  SceneFrame frame;
  MultiplyMat4(frame.view_proj, camera.projection, camera.view);
  frame.eye = camera.eye;
  return frame;
}

// Where `p` lands in a width x height image (x right, y down, pixel centres at +0.5).
inline std::array<float, 2> PixelOf(const Mat4f& view_proj, int width, int height, const Vec3& p) {
  std::array<float, 4> clip{};
  for (int row = 0; row < 4; ++row) {
    clip[row] = view_proj[row] * p[0] + view_proj[4 + row] * p[1] + view_proj[8 + row] * p[2] +
                view_proj[12 + row];
  }
  const float x = clip[0] / clip[3];
  const float y = clip[1] / clip[3];
  return {(x + 1.0f) / 2.0f * static_cast<float>(width),
          (1.0f - y) / 2.0f * static_cast<float>(height)};
}

// The point of the plane z = 0 that the centre of pixel (x, y) shows.
inline Vec3 FloorPointAt(const Mat4f& view_proj, int width, int height, int x, int y) {
  Mat4f inverse;
  InvertMat4(inverse, view_proj);
  const float ndc_x = (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f;
  const float ndc_y = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f;
  const auto unproject = [&inverse, ndc_x, ndc_y](float z) {
    std::array<float, 4> h{};
    for (int row = 0; row < 4; ++row) {
      h[row] = inverse[row] * ndc_x + inverse[4 + row] * ndc_y + inverse[8 + row] * z +
               inverse[12 + row];
    }
    return Vec3{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
  };
  const Vec3 a = unproject(-1.0f);
  const Vec3 b = unproject(1.0f);
  const float t = a[2] / (a[2] - b[2]);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, 0.0f};
}

using Rgb = std::array<int, 3>;

// A pixel outside the image fails the test and reads as (-1, -1, -1).
inline Rgb PixelAt(const RgbImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    ADD_FAILURE() << "pixel " << x << ", " << y << " lies outside the " << image.width << " x "
                  << image.height << " image";
    return {-1, -1, -1};
  }
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

inline Rgb PixelAt(const RgbImage& image, const std::array<float, 2>& pixel) {
  return PixelAt(image, static_cast<int>(pixel[0]), static_cast<int>(pixel[1]));
}

inline int Brightness(const Rgb& rgb) { return rgb[0] + rgb[1] + rgb[2]; }

// A display colour as the 8-bit value it is written as.
inline Rgb Bytes(const Vec3& colour) {
  Rgb rgb{};
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::lround(colour[i] * 255.0f));
  return rgb;
}

// Renders `draw` into a fresh width x height target cleared to `clear` and reads it back.
inline RgbImage RenderImage(int width,
                            int height,
                            const Vec3& clear,
                            const std::function<void()>& draw) {
  OffscreenTarget target;
  target.Bind(width, height);
  glClearColor(clear[0], clear[1], clear[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  draw();
  target.Resolve();
  RgbImage image{width, height, target.ReadRgb()};
  target.Release();
  return image;
}

}  // namespace quorvel::testing
