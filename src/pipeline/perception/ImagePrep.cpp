#include "pipeline/perception/ImagePrep.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel {

NormalizeTable MakeNormalizeTable(const NormalizeParams& params) {
  NormalizeTable table;
  // Blue-green-red bytes; to_rgb swaps which byte feeds the first and the last plane.
  table.source = params.to_rgb ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{0, 1, 2};
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 256; ++v) {
      table.plane[k][v] = (static_cast<float>(v) - params.mean[k]) / params.std[k];
    }
  }
  return table;
}

void WriteNormalizedSample(const cv::Mat& image,
                           const NormalizeTable& table,
                           float* input,
                           int slot) {
  if (image.type() != CV_8UC3)
    throw std::invalid_argument("a network sample needs an 8-bit, three-channel image");
  const int rows = image.rows;
  const int columns = image.cols;
  const size_t plane_size = static_cast<size_t>(rows) * columns;
  float* planes[3];
  for (int k = 0; k < 3; ++k) planes[k] = input + (static_cast<size_t>(slot) * 3 + k) * plane_size;
  const float* t0 = table.plane[0].data();
  const float* t1 = table.plane[1].data();
  const float* t2 = table.plane[2].data();
  const int s0 = table.source[0];
  const int s1 = table.source[1];
  const int s2 = table.source[2];
  for (int y = 0; y < rows; ++y) {
    const uint8_t* p = image.ptr<uint8_t>(y);
    const size_t row = static_cast<size_t>(y) * columns;
    float* out0 = planes[0] + row;
    float* out1 = planes[1] + row;
    float* out2 = planes[2] + row;
    for (int x = 0; x < columns; ++x, p += 3) {
      out0[x] = t0[p[s0]];
      out1[x] = t1[p[s1]];
      out2[x] = t2[p[s2]];
    }
  }
}

LetterboxPlacement Letterbox(
    const cv::Mat& image, int width, int height, const cv::Scalar& pad, cv::Mat& canvas) {
  if (image.type() != CV_8UC3 || image.empty()) {
    throw std::invalid_argument("person detection needs 8-bit, three-channel images");
  }
  const int rows = image.rows;
  const int columns = image.cols;
  const double scale =
      std::min(static_cast<double>(height) / rows, static_cast<double>(width) / columns);
  LetterboxPlacement placement;
  // At least one pixel each way, so that a very thin image still has a place.
  placement.rows = std::clamp(static_cast<int>(scale * rows + 0.5), 1, height);
  placement.columns = std::clamp(static_cast<int>(scale * columns + 0.5), 1, width);
  placement.sx = static_cast<float>(placement.columns) / static_cast<float>(columns);
  placement.sy = static_cast<float>(placement.rows) / static_cast<float>(rows);
  canvas.create(height, width, CV_8UC3);
  canvas.setTo(pad);
  cv::Mat region = canvas(cv::Rect(0, 0, placement.columns, placement.rows));
  if (placement.columns == columns && placement.rows == rows) {
    image.copyTo(region);
  } else {
    cv::resize(image, region, region.size(), 0, 0, cv::INTER_LINEAR);
  }
  return placement;
}

CropBox MakeCropBox(float x1, float y1, float x2, float y2, int width, int height, float padding) {
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float w = x2 - x1 + 1.0f;
  const float h = y2 - y1 + 1.0f;
  CropBox box;
  box.cx = x1 + w / 2.0f;
  box.cy = y1 + h / 2.0f;
  if (aspect * h < w) {
    box.sw = w;
    box.sh = w / aspect;
  } else {
    box.sw = aspect * h;
    box.sh = h;
  }
  box.sw *= padding;
  box.sh *= padding;
  return box;
}

void WarpCrop(const cv::Mat& image, const CropBox& box, int width, int height, cv::Mat& crop) {
  const float f = box.sw > 0.0f ? static_cast<float>(width) / box.sw : 1.0f;
  const cv::Matx23d warp(f, 0.0, width / 2.0 - f * box.cx, 0.0, f, height / 2.0 - f * box.cy);
  cv::warpAffine(image,
                 crop,
                 warp,
                 cv::Size(width, height),
                 cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
}

}  // namespace quorvel
