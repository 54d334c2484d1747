/*
 * Puts OpenCV images into an OpenGL texture for display. SetImage chooses the path: Update when a
 * texture of the same size exists, otherwise Create, which allocates storage and then calls Update
 * for the pixels. Update passes 8-bit BGR straight to OpenGL and sends other layouts through
 * ConvertForTexture first. An id_ of 0 means there is no texture, and the sizes are then 0 too.
 */
#include "render/Texture.h"

#include "core/Log.h"

#include <GL/glew.h>
#include <opencv2/imgproc.hpp>

#include <utility>

namespace quorvel {

bool ConvertForTexture(const cv::Mat& source, cv::Mat& output) {
  // A 16-bit or float image converted by cvtColor keeps its depth, and uploading it as bytes
  // would show garbage.
  if (source.depth() != CV_8U) {
    LogLine(kLogWarning) << "[Texture] Unsupported image type: " << cv::typeToString(source.type());
    return false;
  }
  switch (source.channels()) {
    case 1:
      cv::cvtColor(source, output, cv::COLOR_GRAY2RGB);
      return true;
    case 3:
      cv::cvtColor(source, output, cv::COLOR_BGR2RGB);
      return true;
    case 4:
      cv::cvtColor(source, output, cv::COLOR_BGRA2RGB);
      return true;
    default:
      LogLine(kLogWarning) << "[Texture] Unsupported channel count: " << source.channels();
      return false;
  }
}

Texture::Texture(Texture&& other) noexcept
    : id_(std::exchange(other.id_, 0u)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  // Moving a texture onto itself must do nothing, since Release would delete the very texture
  // being kept.
  if (this != &other) {
    Release();
    id_ = std::exchange(other.id_, 0u);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

void Texture::Release() {
  if (id_ != 0) glDeleteTextures(1, &id_);
  id_ = 0;
  width_ = 0;
  height_ = 0;
}

bool Texture::SetImage(const cv::Mat& image) {
  if (image.empty() || image.data == nullptr) {
    LogLine(kLogWarning) << "[Texture] Invalid cv::Mat provided";
    return false;
  }
  if (id_ != 0 && width_ == image.cols && height_ == image.rows) return Update(image);
  return Create(image);
}

bool Texture::Create(const cv::Mat& image) {
  Release();
  glGenTextures(1, &id_);
  if (id_ == 0) {
    LogLine(kLogError) << "[Texture] Failed to generate OpenGL texture";
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, id_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The null pointer only reserves storage, whose content is undefined until Update fills it. That
  // is why a failed Update below releases the texture again.
  glTexImage2D(
      GL_TEXTURE_2D, 0, GL_RGB, image.cols, image.rows, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  width_ = image.cols;
  height_ = image.rows;
  if (!Update(image)) {
    Release();
    return false;
  }
  return true;
}

bool Texture::Update(const cv::Mat& image) {
  if (id_ == 0) {
    LogLine(kLogWarning) << "[Texture] No valid texture to update";
    return false;
  }
  // Copies only the header, so the pixels stay shared with the caller's image. A conversion gives
  // `working` a new buffer, because its type differs from the source.
  cv::Mat working = image;
  GLenum format = GL_BGR;
  // 8-bit BGR camera frames go up as they are; the driver swaps the channels.
  if (image.type() != CV_8UC3) {
    if (!ConvertForTexture(image, working)) {
      LogLine(kLogError) << "[Texture] Failed to convert image to RGB format";
      return false;
    }
    format = GL_RGB;
  }
  // A cropped cv::Mat has gaps between its rows, while the upload reads rows back to back.
  if (!working.isContinuous()) working = working.clone();
  glBindTexture(GL_TEXTURE_2D, id_);
  // Rows of odd-width images are not 4-byte aligned.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // With 5 pixels a row is 15 bytes; the default alignment of 4 would step 16 and skew the
  // picture.
  glTexSubImage2D(
      GL_TEXTURE_2D, 0, 0, 0, working.cols, working.rows, format, GL_UNSIGNED_BYTE, working.data);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    LogLine(kLogError) << "[Texture] OpenGL update error: " << error;
    return false;
  }
  return true;
}

}  // namespace quorvel
