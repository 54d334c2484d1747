/*
 * Compares a rendered RGB image with a stored PNG and turns the outcome into a gtest result.
 * MatchesGolden drives it: in approval mode it overwrites the golden and succeeds, otherwise it
 * reads the golden, runs CompareRgb and on a mismatch writes the render, and a difference picture
 * where the sizes agree. Images are tightly packed, top row first, three bytes per pixel; ReadPng,
 * WritePng and ReadBackBuffer convert to and from that layout.
 */
#include "support/GoldenImage.h"

#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>

namespace quorvel::testing {
namespace {

constexpr const char* kApproveVariable = "QUORVEL_APPROVE_GOLDEN";

// Unset, empty or other values such as "true" leave the goldens untouched.
bool Approving() {
  const char* value = std::getenv(kApproveVariable);
  return value != nullptr && std::string_view(value) == "1";
}

// Differences times 16, so that an off-by-a-few pixel shows.
RgbImage AmplifiedDifference(const RgbImage& golden, const RgbImage& actual) {
  // Indexes both images by the render's size, so the sizes must agree; MatchesGolden checks that
  // first. A difference of 3 shows as 48, and from 16 on the value is held at 255 instead of
  // wrapping.
  RgbImage diff{actual.width, actual.height, std::vector<std::uint8_t>(actual.pixels.size(), 0)};
  for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
    const int delta = std::abs(int{golden.pixels[i]} - int{actual.pixels[i]});
    diff.pixels[i] = static_cast<std::uint8_t>(std::min(255, delta * 16));
  }
  return diff;
}

}  // namespace

ImageComparison CompareRgb(const RgbImage& golden, const RgbImage& actual) {
  ImageComparison result;
  // The byte count is checked against width x height x 3 as well, because the loop below reads
  // three bytes at a time from both images.
  result.same_size =
      golden.width == actual.width && golden.height == actual.height &&
      golden.pixels.size() == actual.pixels.size() &&
      golden.pixels.size() == static_cast<std::size_t>(golden.width) * golden.height * 3;
  if (!result.same_size) return result;
  for (std::size_t pixel = 0; pixel < golden.pixels.size(); pixel += 3) {
    int worst = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      worst = std::max(
          worst,
          std::abs(int{golden.pixels[pixel + channel]} - int{actual.pixels[pixel + channel]}));
    }
    // A pixel counts once, by its worst channel: differences of 0, 5 and 2 count as 5.
    result.max_difference = std::max(result.max_difference, worst);
    if (worst > kGoldenChannelTolerance) ++result.pixels_over_tolerance;
  }
  const double pixels = static_cast<double>(golden.width) * golden.height;
  const double allowed = kGoldenPixelFraction * pixels;
  // Compared as doubles, so the allowance is not rounded: if it comes to less than one pixel, a
  // single pixel over the tolerance fails the image.
  result.matches = static_cast<double>(result.pixels_over_tolerance) <= allowed;
  return result;
}

// The environment variable wins over the folder compiled in. Approval writes to this same path.
std::filesystem::path GoldenPath(const std::string& name) {
  const char* root = std::getenv("QUORVEL_TEST_DATA");
  return std::filesystem::path(root != nullptr ? root : QUORVEL_TEST_DATA_DIR) / "render" /
         (name + ".png");
}

std::filesystem::path GoldenOutputDir() {
  // A test that checks which files a comparison writes points this at a folder of its own, so
  // tests running in parallel processes never see each other's files.
  if (const char* dir = std::getenv("QUORVEL_GOLDEN_OUTPUT_DIR"); dir != nullptr && *dir != 0) {
    return dir;
  }
  return QUORVEL_TEST_OUTPUT_DIR;
}

// Returns an empty image when the file is missing or cannot be decoded, which MatchesGolden
// reports as a missing golden. IMREAD_COLOR gives three 8-bit channels for grey PNGs too.
RgbImage ReadPng(const std::filesystem::path& path) {
  const cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (bgr.empty()) return {};
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  RgbImage image{rgb.cols, rgb.rows, {}};
  // cvtColor has just allocated this matrix, so its rows follow each other without gaps and one
  // range copies them.
  image.pixels.assign(rgb.data, rgb.data + rgb.total() * 3);
  return image;
}

void WritePng(const std::filesystem::path& path, const RgbImage& image) {
  // Wraps the caller's pixels without copying; the const_cast holds because cvtColor only reads
  // them. The vector must hold width x height x 3 bytes.
  const cv::Mat rgb(
      image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  // An error in making the folder is not reported here; it shows when the write below fails and
  // throws.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!cv::imwrite(path.string(), bgr)) throw std::runtime_error("cannot write " + path.string());
}

// Needs a current GL context and must run before the buffers are swapped, since a swap leaves the
// back buffer's content undefined.
RgbImage ReadBackBuffer(int width, int height) {
  RgbImage image{width, height, {}};
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height));
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glReadBuffer(GL_BACK);
  // With the default alignment of 4, GL pads rows: a width of 5 takes 16 bytes instead of 15,
  // which would overrun the buffer and skew the picture. The previous value is put back
  // afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  // OpenGL's rows run bottom up.
  image.pixels.resize(bottom_up.size());
  for (int y = 0; y < height; ++y) {
    // With a height of 4, output row 0 comes from row 3 of the buffer and row 3 from row 0.
    std::copy_n(&bottom_up[static_cast<std::size_t>(height - 1 - y) * row],
                row,
                &image.pixels[static_cast<std::size_t>(y) * row]);
  }
  return image;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const RgbImage& actual) {
  const std::filesystem::path golden_path = GoldenPath(name);
  // No comparison takes place in this mode, so the test passes whatever was drawn.
  if (Approving()) {
    WritePng(golden_path, actual);
    std::cout << "[golden] approved " << golden_path.string() << ": look at it before committing"
              << std::endl;
    return ::testing::AssertionSuccess();
  }
  const RgbImage golden = ReadPng(golden_path);
  const ImageComparison comparison = CompareRgb(golden, actual);
  if (comparison.matches) return ::testing::AssertionSuccess();

  const std::filesystem::path actual_path = GoldenOutputDir() / (name + ".actual.png");
  WritePng(actual_path, actual);
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  // This case must come before the size check, because a missing golden also fails that one. The
  // difference picture is left to the last case, where both images have the same size.
  if (golden.pixels.empty()) {
    failure << "no golden image " << golden_path.string();
  } else if (!comparison.same_size) {
    failure << "golden " << golden_path.string() << " is " << golden.width << " x " << golden.height
            << ", the render " << actual.width << " x " << actual.height;
  } else {
    const std::filesystem::path diff_path = GoldenOutputDir() / (name + ".diff.png");
    WritePng(diff_path, AmplifiedDifference(golden, actual));
    failure << comparison.pixels_over_tolerance << " pixels differ from " << golden_path.string()
            << " by more than " << kGoldenChannelTolerance << " (largest "
            << comparison.max_difference << "); diff " << diff_path.string();
  }
  // GlDescription queries the driver, so the context that drew the image must still be current
  // here.
  failure << "; render " << actual_path.string() << "; " << GlDescription() << "; "
          << kApproveVariable << "=1 approves the render as the new golden";
  return failure;
}

}  // namespace quorvel::testing
