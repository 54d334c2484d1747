// An OpenGL 2D texture (8-bit RGB, linear filtering, clamped edges) made from an OpenCV image of
// 1, 3 or 4 channels, for showing camera frames and still pictures as ImGui images. It owns its
// GL name: movable (the source is left empty), not copyable. Its owner calls Release while the
// context still exists; the destructor makes no GL call.
//
// GUI thread only, with the application's OpenGL context current.
#pragma once

#include <opencv2/core/mat.hpp>

namespace quorvel {

// Converts `source` to 3-channel 8-bit RGB in `output`: grey, BGR and BGRA 8-bit images are
// converted; other channel counts and images that are not 8-bit unsigned are refused with a
// warning naming the channel count or the type, and false.
bool ConvertForTexture(const cv::Mat& source, cv::Mat& output);

class Texture {
 public:
  Texture() = default;
  ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;

  // Deletes the GL texture (when there is one) and zeroes the fields.
  void Release();

  // Shows `image`: updates the texture when it has the image's size, else recreates it. False
  // (and a warning) for an empty image.
  bool SetImage(const cv::Mat& image);

  // (Re)creates the texture at the image's size and uploads it; on failure the texture is
  // left empty.
  bool Create(const cv::Mat& image);

  // Uploads an image of the texture's size into it; on failure the texture keeps what it
  // showed. Leaves the texture bound.
  bool Update(const cv::Mat& image);

  unsigned int id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  unsigned int id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace quorvel
