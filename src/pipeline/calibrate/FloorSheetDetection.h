// Blank A4 sheets on the floor found in a camera's grey images: the per-pixel median of a few
// seconds of frames (people walking through vanish) and the sheets in one image as
// quadrilaterals with sub-pixel corners in a fixed order.
//
// Pixel thresholds are stated for an image 640 pixels wide and scale with width / 640 (areas
// with its square). Nothing here checks the proportions of a sheet: any bright, nearly convex
// four-cornered blob of the right size is a sheet; the A4 shape enters only the camera solve.
//
// Thread safety: pure functions without state; any thread may call them at any time.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace quorvel::floor_sheets {

// The four corners of one detected sheet in pixels of the image given to DetectSheets (x right,
// y down, integer values at pixel centres). Corner 0 is the top-most corner (of two at the same
// height, the first in clockwise order); the others follow clockwise as the image is shown on
// screen, i.e. by increasing atan2(y - cy, x - cx) about the corners' mean.
struct Quad {
  std::array<cv::Point2d, 4> corners;

  cv::Point2d& operator[](std::size_t k) { return corners[k]; }
  const cv::Point2d& operator[](std::size_t k) const { return corners[k]; }
};

// The per-pixel median of 8-bit single-channel frames of one size: the element of rank n / 2
// (0-based) of each pixel's n values, so of two frames the brighter. Fails the OpenCV assertion
// "!frames.empty()" for no frames; a frame of another size or type fails an assertion too.
cv::Mat MedianImage(const std::vector<cv::Mat>& frames);

// Every sheet of an 8-bit single-channel image, largest component first. Any other image type
// fails the OpenCV assertion "gray.type() == CV_8UC1". A candidate that fails any test is
// dropped whole: unrefined corners are never returned.
std::vector<Quad> DetectSheets(const cv::Mat& gray);

// Puts four corners into the order described at Quad.
Quad OrderCorners(const std::array<cv::Point2d, 4>& corners);

}  // namespace quorvel::floor_sheets
