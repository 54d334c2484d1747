// The image geometry and sample writing shared by the detector and the pose estimator: the
// normalisation of an 8-bit image into one sample of a network input, the letterbox that fits
// a camera image into the detector's input, and the box crop that centres a person in the
// pose estimator's input.
//
// Thread safety: no shared state; a NormalizeTable is read-only once made.
#pragma once

#include "pipeline/perception/PipelineJson.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvel {

// NormalizeParams as per-byte tables: plane k of a sample at pixel p is
// plane[k][p[source[k]]] = (p[source[k]] - mean[k]) / std[k], computed in float.
struct NormalizeTable {
  std::array<std::array<float, 256>, 3> plane{};
  std::array<int, 3> source{};  // which byte of a blue-green-red pixel feeds plane k
};

NormalizeTable MakeNormalizeTable(const NormalizeParams& params);

// Writes an 8-bit, three-channel, blue-green-red image into sample `slot` of a network input
// laid out [N, 3, H, W] (H = image rows, W = image columns): plane k of the slot starts at
// (slot * 3 + k) * H * W floats from `input`.
void WriteNormalizedSample(const cv::Mat& image,
                           const NormalizeTable& table,
                           float* input,
                           int slot);

// How the letterbox placed an image in the canvas: the resized size and the factors that turn
// image pixels into canvas pixels (canvas = image * factor).
struct LetterboxPlacement {
  int columns = 0;
  int rows = 0;
  float sx = 1.0f;
  float sy = 1.0f;
};

// Fits `image` (8-bit, three channels) into `canvas` (width x height, made or reused, filled
// with `pad` channel by channel): scale min(height / rows, width / columns), resized bilinearly
// into the top-left corner keeping its aspect ratio.
LetterboxPlacement Letterbox(
    const cv::Mat& image, int width, int height, const cv::Scalar& pad, cv::Mat& canvas);

// The region of an image that one pose crop shows: centre and size in image pixels.
struct CropBox {
  float cx = 0.0f;
  float cy = 0.0f;
  float sw = 0.0f;
  float sh = 0.0f;
};

// The crop region of box (x1, y1, x2, y2) for an input of width x height: the box (corners
// inclusive, so w = x2 - x1 + 1) widened or heightened to the input's aspect ratio, then
// scaled by `padding`.
CropBox MakeCropBox(float x1, float y1, float x2, float y2, int width, int height, float padding);

// Work buffers of WriteCropSample, kept between crops so that a frame set allocates nothing.
struct CropScratch {
  std::vector<int32_t> offsets;   // per crop column, its first source value in `span`
  std::vector<uint16_t> weights;  // per crop column, the weight of the second source pixel
  std::vector<uint16_t> span;     // one row of source pixels blended vertically
  std::vector<uint8_t> zeros;     // a source row outside the image
};

// Warps the crop region of `image` (8-bit, three channels) into sample `slot` of a network
// input laid out [N, 3, height, width], normalised as WriteNormalizedSample writes: crop pixel
// (u, v) shows image point ((u - width / 2) / f + cx, (v - height / 2) / f + cy) with
// f = width / sw (1 when sw is not positive), so the region's centre lands on the crop's centre,
// uniformly scaled. Bilinear, black outside the image, with the weights in 1/256 of a pixel;
// each value is rounded to a byte before the normalisation, as a crop image would be. One pass
// without a crop image, since the pose estimator's share of a frame set is mostly this.
void WriteCropSample(const cv::Mat& image,
                     const CropBox& box,
                     int width,
                     int height,
                     const NormalizeTable& table,
                     float* input,
                     int slot,
                     CropScratch& scratch);

// WriteNormalizedSample of a canvas that Letterbox filled: only the placed image is read; the
// rest of every plane is the pad's value, taken from the canvas's last pixel.
void WriteLetterboxSample(const cv::Mat& canvas,
                          const LetterboxPlacement& placement,
                          const NormalizeTable& table,
                          float* input,
                          int slot);

}  // namespace quorvel
