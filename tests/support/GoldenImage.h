// Comparison of offscreen renders with approved golden images: PNG files under
// tests/data/render, named after the test's scene.
//
// An image matches when no channel is off by more than 2, except on at most 0.1 % of the
// pixels. llvmpipe renders byte-identically run to run, so the tolerance only absorbs a Mesa
// update. On a mismatch "<name>.actual.png" and an amplified "<name>.diff.png" are written to
// GoldenOutputDir() and the message names the GL renderer and version.
//
// Approval: with QUORVEL_APPROVE_GOLDEN=1 in the environment the rendered image is written over
// the golden (or creates it) and the comparison passes; someone looks at every new or changed
// golden before it is committed.
//
// Thread safety: the test's main thread only (it reads the current GL context's strings).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// Rows top first, 3 bytes per pixel (R, G, B), no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ImageComparison {
  // Whether the sizes agree; nothing else is compared when they do not.
  bool same_size = false;
  // Pixels with a channel off by more than the tolerance.
  std::size_t pixels_over_tolerance = 0;
  // The largest difference of any channel.
  int max_difference = 0;
  bool matches = false;
};

inline constexpr int kGoldenChannelTolerance = 2;
inline constexpr double kGoldenPixelFraction = 0.001;

ImageComparison CompareRgb(const RgbImage& golden, const RgbImage& actual);

// Where a golden image lives: tests/data/render/<name>.png.
std::filesystem::path GoldenPath(const std::string& name);
// The build tree's folder for the actual and diff images of failed comparisons.
std::filesystem::path GoldenOutputDir();

// Reads a PNG as RGB; an empty image when it cannot be read.
RgbImage ReadPng(const std::filesystem::path& path);
// Throws std::runtime_error naming the file when it cannot be written.
void WritePng(const std::filesystem::path& path, const RgbImage& image);

// The back buffer of the current GL context, `width` x `height` pixels, read before the swap
// that would show it.
RgbImage ReadBackBuffer(int width, int height);

// Compares `actual` with the golden image `name` (or approves it, see above).
::testing::AssertionResult MatchesGolden(const std::string& name, const RgbImage& actual);

}  // namespace quorvel::testing
