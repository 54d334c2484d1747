/*
 * Turns 8-bit colour images into normalised float samples for a network, stored plane by plane in
 * slots of one batch buffer. A table built once per set of parameters holds the normalised value
 * of each byte, so the writers only look values up. Whole images are first placed on a padded
 * canvas, and the placement returned with it lets the sample writer skip the padding. Crops take
 * the other path: a box is widened to the shape of the network input and then sampled bilinearly
 * straight into the planes, using scratch buffers that the caller keeps between calls.
 */
#include "pipeline/perception/ImagePrep.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorvel {

NormalizeTable MakeNormalizeTable(const NormalizeParams& params) {
  NormalizeTable table;
  // Blue-green-red bytes; to_rgb swaps which byte feeds the first and the last plane.
  table.source = params.to_rgb ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{0, 1, 2};
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 256; ++v) {
      // Mean and deviation belong to the output plane k, whichever image byte feeds it, so they
      // have to be given in the plane order. The deviations must not be 0.
      table.plane[k][v] = (static_cast<float>(v) - params.mean[k]) / params.std[k];
    }
  }
  return table;
}

// The caller's buffer must hold at least (slot + 1) * 3 * rows * columns floats, and all samples
// of a batch need the same size, since the slot offset is computed from this image.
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
  // Samples lie one after another, each as three whole planes: plane 2 of slot 1 starts at 5 *
  // plane_size.
  for (int k = 0; k < 3; ++k) planes[k] = input + (static_cast<size_t>(slot) * 3 + k) * plane_size;
  const float* t0 = table.plane[0].data();
  const float* t1 = table.plane[1].data();
  const float* t2 = table.plane[2].data();
  const int s0 = table.source[0];
  const int s1 = table.source[1];
  const int s2 = table.source[2];
  for (int y = 0; y < rows; ++y) {
    // The pointer is fetched anew for each row because the rows of a cv::Mat may have unused bytes
    // between them.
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

// The image keeps its proportions and sits at the top left. A 1280 x 720 image on a 640 x 640
// canvas gets the scale min(0.889, 0.5) = 0.5 and covers 640 x 360, with padding in the 280 rows
// below.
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
  // The factors come from the rounded size, not from `scale`, so they match the pixels really
  // drawn: 333 rows at 0.64 become 213, which makes sy 0.6396.
  placement.sx = static_cast<float>(placement.columns) / static_cast<float>(columns);
  placement.sy = static_cast<float>(placement.rows) / static_cast<float>(rows);
  // An existing canvas of the same size and type is reused by create, so the fill is also what
  // removes the previous image.
  canvas.create(height, width, CV_8UC3);
  canvas.setTo(pad);
  // This is a view into the canvas. It already has the size and type of the output, so the copy or
  // resize below writes into the canvas and allocates nothing.
  cv::Mat region = canvas(cv::Rect(0, 0, placement.columns, placement.rows));
  if (placement.columns == columns && placement.rows == rows) {
    image.copyTo(region);
  } else {
    cv::resize(image, region, region.size(), 0, 0, cv::INTER_LINEAR);
  }
  return placement;
}

// The corners are inclusive, hence the + 1. For x 10 to 109 and y 0 to 199 with a 192 x 256 input,
// the box is 100 x 200 around (60, 100); the aspect 0.75 widens it to 150 x 200, and a padding of
// 1.25 makes it 187.5 x 250. The shorter side grows, so nothing of the given box is cut off.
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

namespace {

// Bilinear weights and sub-pixel positions in 1/256 of a pixel.
constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;

// The source pixel at or left of (above) `position` and the weight of the next one; a weight
// that rounds to a whole pixel moves to that pixel.
std::pair<int, int> SourceTap(double position) {
  // Rounding down rather than towards 0 keeps the weight positive left of the image: -33.75 gives
  // pixel -34 with weight 64. A position of 4.999 rounds to weight 256 and so becomes pixel 5 with
  // weight 0.
  const double whole = std::floor(position);
  int weight = static_cast<int>(std::lround((position - whole) * kWeightOne));
  int first = static_cast<int>(whole);
  if (weight == kWeightOne) {
    weight = 0;
    ++first;
  }
  return {first, weight};
}

// The horizontal pass of one crop row: the two vertically blended source pixels of each crop
// column, weighted, rounded to a byte and normalised into the three planes. Specialised on the
// byte order so that the inner loop has no indexing by variables.
template <bool kSwap>
void BlendRow(const uint16_t* span,
              const CropScratch& scratch,
              int width,
              const NormalizeTable& table,
              float* out0,
              float* out1,
              float* out2) {
  const float* t0 = table.plane[0].data();
  const float* t1 = table.plane[1].data();
  const float* t2 = table.plane[2].data();
  // Both passes together scale by 2^16; adding half of that rounds to nearest. The largest sum,
  // 255 * 65536 + 32768, still shifts down to 255, so the table index stays in range.
  constexpr uint32_t kHalf = 1u << (2 * kWeightBits - 1);
  for (int u = 0; u < width; ++u) {
    // Values 0 to 2 are the left pixel and 3 to 5 its right neighbour, so the span must reach one
    // pixel beyond the last offset.
    const uint16_t* p = span + scratch.offsets[u];
    const uint32_t w1 = scratch.weights[u];
    const uint32_t w0 = kWeightOne - w1;
    const uint32_t blue = (p[0] * w0 + p[3] * w1 + kHalf) >> (2 * kWeightBits);
    const uint32_t green = (p[1] * w0 + p[4] * w1 + kHalf) >> (2 * kWeightBits);
    const uint32_t red = (p[2] * w0 + p[5] * w1 + kHalf) >> (2 * kWeightBits);
    out0[u] = t0[kSwap ? red : blue];
    out1[u] = t1[green];
    out2[u] = t2[kSwap ? blue : red];
  }
}

}  // namespace

// Rows are blended first, into the span, and columns second, in BlendRow. Column positions and
// weights are the same for each row and are therefore computed once, ahead of the row loop.
void WriteCropSample(const cv::Mat& image,
                     const CropBox& box,
                     int width,
                     int height,
                     const NormalizeTable& table,
                     float* input,
                     int slot,
                     CropScratch& scratch) {
  if (image.type() != CV_8UC3 || image.empty()) {
    throw std::invalid_argument("pose estimation needs 8-bit, three-channel images");
  }
  // Crop pixel u shows image point (u - width / 2) / f + cx.
  const double f = box.sw > 0.0f ? static_cast<double>(width) / box.sw : 1.0;
  // One factor serves both axes, which relies on the box having the proportions of the crop, as
  // MakeCropBox gives it. A box 187.5 wide around 60 and a crop 192 wide give f = 1.024 and an
  // origin of 60 - 93.75 = -33.75.
  const double x_origin = static_cast<double>(box.cx) - width / 2.0 / f;
  const double y_origin = static_cast<double>(box.cy) - height / 2.0 / f;
  scratch.offsets.resize(static_cast<size_t>(width));
  scratch.weights.resize(static_cast<size_t>(width));
  for (int u = 0; u < width; ++u) {
    const auto [x, weight] = SourceTap(x_origin + u / f);
    scratch.offsets[u] = x;
    scratch.weights[u] = static_cast<uint16_t>(weight);
  }
  // The source columns the crop reads, pixels outside the image being zero.
  const int first = scratch.offsets.front();
  const int last = scratch.offsets.back() + 1;
  // The buffer is reused, so it is zeroed here; columns outside the image are not written again
  // and stay black.
  scratch.span.assign(static_cast<size_t>(3) * (last - first + 1), 0);
  // From here on the offsets count values within the span instead of image pixels: with first =
  // -34, pixel 0 is found at 102.
  for (int32_t& offset : scratch.offsets) offset = 3 * (offset - first);
  const int inside_first = std::max(first, 0);
  const int inside_last = std::min(last, image.cols - 1);
  const int inside_values = inside_last >= inside_first ? 3 * (inside_last - inside_first + 1) : 0;
  uint16_t* inside = scratch.span.data() + 3 * (inside_first - first);
  scratch.zeros.assign(static_cast<size_t>(inside_values), 0);

  const size_t plane_size = static_cast<size_t>(width) * height;
  float* planes = input + static_cast<size_t>(slot) * 3 * plane_size;
  const bool swap = table.source[0] == 2;
  for (int v = 0; v < height; ++v) {
    const auto [y, weight] = SourceTap(y_origin + v / f);
    const auto row = [&](int r) {
      // A row above or below the image is replaced by zeros, so the crop fades to black across the
      // image border instead of reading outside it.
      return r >= 0 && r < image.rows ? image.ptr<uint8_t>(r) + 3 * inside_first
                                      : scratch.zeros.data();
    };
    const uint8_t* row0 = row(y);
    const uint8_t* row1 = row(y + 1);
    const auto w1 = static_cast<uint16_t>(weight);
    const auto w0 = static_cast<uint16_t>(kWeightOne - weight);
    // Contiguous and branch-free, so the compiler vectorises it.
    for (int i = 0; i < inside_values; ++i) {
      // The weights add up to 256, so the sum is at most 255 * 256 = 65280 and fits 16 bits. The
      // division is left to BlendRow, which then rounds only once.
      inside[i] = static_cast<uint16_t>(row0[i] * w0 + row1[i] * w1);
    }
    float* out0 = planes + static_cast<size_t>(v) * width;
    float* out1 = out0 + plane_size;
    float* out2 = out1 + plane_size;
    if (swap) {
      BlendRow<true>(scratch.span.data(), scratch, width, table, out0, out1, out2);
    } else {
      BlendRow<false>(scratch.span.data(), scratch, width, table, out0, out1, out2);
    }
  }
}

void WriteLetterboxSample(const cv::Mat& canvas,
                          const LetterboxPlacement& placement,
                          const NormalizeTable& table,
                          float* input,
                          int slot) {
  // An image that fills the canvas leaves no padding, so the last pixel could not serve as the pad
  // colour below.
  if (placement.columns == canvas.cols && placement.rows == canvas.rows) {
    WriteNormalizedSample(canvas, table, input, slot);
    return;
  }
  const size_t plane_size = static_cast<size_t>(canvas.rows) * canvas.cols;
  float* planes[3];
  float pad_values[3];
  // The image sits at the top left and falls short of the canvas in at least one direction, so the
  // bottom right pixel is always padding.
  const uint8_t* pad = canvas.ptr<uint8_t>(canvas.rows - 1) + 3 * (canvas.cols - 1);
  for (int k = 0; k < 3; ++k) {
    planes[k] = input + (static_cast<size_t>(slot) * 3 + k) * plane_size;
    pad_values[k] = table.plane[k][pad[table.source[k]]];
  }
  const float* t0 = table.plane[0].data();
  const float* t1 = table.plane[1].data();
  const float* t2 = table.plane[2].data();
  const int s0 = table.source[0];
  const int s1 = table.source[1];
  const int s2 = table.source[2];
  for (int y = 0; y < canvas.rows; ++y) {
    const size_t row = static_cast<size_t>(y) * canvas.cols;
    float* out0 = planes[0] + row;
    float* out1 = planes[1] + row;
    float* out2 = planes[2] + row;
    int x = 0;
    if (y < placement.rows) {
      const uint8_t* p = canvas.ptr<uint8_t>(y);
      for (; x < placement.columns; ++x, p += 3) {
        out0[x] = t0[p[s0]];
        out1[x] = t1[p[s1]];
        out2[x] = t2[p[s2]];
      }
    }
    // In rows of the image x has stopped at its right edge, and below the image it is still 0, so
    // the same fills cover the remainder or the whole row.
    std::fill(out0 + x, out0 + canvas.cols, pad_values[0]);
    std::fill(out1 + x, out1 + canvas.cols, pad_values[1]);
    std::fill(out2 + x, out2 + canvas.cols, pad_values[2]);
  }
}

}  // namespace quorvel
