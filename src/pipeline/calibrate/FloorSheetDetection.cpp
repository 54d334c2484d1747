/*
 * Finds bright four-sided sheets in a grey image and measures their corners to a fraction of a
 * pixel. DetectSheets thresholds the image against a blurred background, keeps components of
 * plausible size and shape, and passes each rough polygon to RefineCorners. That enlarges the
 * surroundings, traces the edge at the level halfway between sheet and floor, fits a line to each
 * side and intersects neighbouring lines. OrderCorners then gives the corners a repeatable order.
 * MedianImage is a separate helper that merges several frames into one.
 */
#include "pipeline/calibrate/FloorSheetDetection.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvel::floor_sheets {
namespace {

// The enlarged patch in which corners are refined is this many times the image's resolution.
constexpr double kZoom = 4.0;

// cv::resize puts the centre of enlarged pixel P at image position (P + 0.5) / zoom - 0.5 of the
// patch, so points are mapped through pixel centres both ways; mapping by the bare factor would
// shift every corner by 1.5 / zoom image pixels.
cv::Point2d ToPatch(const cv::Point2d& image_point, const cv::Point2d& origin) {
  return kZoom * (image_point - origin) + cv::Point2d(0.5 * (kZoom - 1.0), 0.5 * (kZoom - 1.0));
}

// Inverse of ToPatch: image position 0 at the patch origin maps to 1.5, the middle of enlarged
// pixels 0 to 3, and (1.5 + 0.5) / 4 - 0.5 gives 0 again.
cv::Point2d FromPatch(const cv::Point2d& patch_point, const cv::Point2d& origin) {
  return (patch_point + cv::Point2d(0.5, 0.5)) * (1.0 / kZoom) - cv::Point2d(0.5, 0.5) + origin;
}

// Index of the contour of largest unsigned area, the first of equal areas; -1 for none.
int LargestContour(const std::vector<std::vector<cv::Point>>& contours) {
  int best = -1;
  // Starting below zero lets a contour of zero area win, so -1 is returned only for an empty list.
  double best_area = -1.0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// An infinite line; how far `point` lies along it carries no meaning, so only intersections and
// distances should be taken from it.
struct Line {
  cv::Point2d point;
  cv::Point2d direction;
};

double Cross(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.y - a.y * b.x; }

// The line through the edge points along the middle 70 % of the side from `from` to `to`; none
// when the side is degenerate or too few edge points lie near it.
std::optional<Line> FitSide(const std::vector<cv::Point>& edge,
                            const cv::Point2d& from,
                            const cv::Point2d& to) {
  const cv::Point2d along = to - from;
  const double length = std::hypot(along.x, along.y);
  if (length < 1e-6) return std::nullopt;
  const cv::Point2d u = along * (1.0 / length);
  std::vector<cv::Point2f> near;
  for (const cv::Point& c : edge) {
    const cv::Point2d offset = cv::Point2d(c) - from;
    const double position = offset.dot(u) / length;
    // Because u has unit length, the cross product is the perpendicular distance in patch pixels;
    // the limit of 10 equals 2.5 image pixels. The position limits keep out points near the
    // corners, where the neighbouring side would bend the fit.
    const double distance = std::abs(Cross(u, offset));
    if (position > 0.15 && position < 0.85 && distance < 10.0) {
      near.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
    }
  }
  if (near.size() < 6) return std::nullopt;
  cv::Vec4f fitted;
  // The Huber distance limits the pull of stray edge points. The result holds the direction first
  // and the point second, hence the swapped indices below.
  cv::fitLine(near, fitted, cv::DIST_HUBER, 0, 0.01, 0.01);
  return Line{{fitted[2], fitted[3]}, {fitted[0], fitted[1]}};
}

// Sub-pixel corners of one candidate whose polygon has the vertices `vertices`, in image
// pixels; none when any refinement test fails.
std::optional<std::array<cv::Point2d, 4>> RefineCorners(const cv::Mat& gray,
                                                        const std::vector<cv::Point>& vertices,
                                                        double max_move_px) {
  int min_x = vertices[0].x, max_x = vertices[0].x, min_y = vertices[0].y, max_y = vertices[0].y;
  for (const cv::Point& p : vertices) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  // The margin of 8 image pixels leaves room for the ring of floor sampled around the sheet; at
  // the image border it is cut short.
  const int x0 = std::max(min_x - 8, 0);
  const int y0 = std::max(min_y - 8, 0);
  const int x1 = std::min(max_x + 8, gray.cols);
  const int y1 = std::min(max_y + 8, gray.rows);
  if (x1 - x0 < 4 || y1 - y0 < 4) return std::nullopt;
  const cv::Point2d origin(x0, y0);

  cv::Mat patch;
  // Floating point keeps the fractions and overshoots of the cubic interpolation, which 8-bit
  // pixels would round or clip.
  gray(cv::Rect(x0, y0, x1 - x0, y1 - y0)).convertTo(patch, CV_32F);
  cv::Mat enlarged;
  cv::resize(patch, enlarged, cv::Size(), kZoom, kZoom, cv::INTER_CUBIC);

  std::array<cv::Point2d, 4> q;
  std::array<cv::Point, 4> q_int;
  for (int k = 0; k < 4; ++k) {
    q[k] = ToPatch(cv::Point2d(vertices[k]), origin);
    q_int[k] = cv::Point(static_cast<int>(q[k].x), static_cast<int>(q[k].y));
  }

  cv::Mat quad = cv::Mat::zeros(enlarged.size(), CV_8U);
  cv::fillConvexPoly(quad, q_int.data(), 4, cv::Scalar(1), cv::LINE_8, 0);
  cv::Mat inner, dilated_small, dilated_large;
  // A 9 x 9 kernel moves the outline by 4 patch pixels and a 17 x 17 one by 8. The inner area thus
  // starts about 1 image pixel inside the polygon and the ring covers about 1 to 2 pixels outside,
  // so the blurred edge itself enters neither mean.
  cv::erode(quad, inner, cv::Mat::ones(9, 9, CV_8U));
  cv::dilate(quad, dilated_small, cv::Mat::ones(9, 9, CV_8U));
  cv::dilate(quad, dilated_large, cv::Mat::ones(17, 17, CV_8U));
  const cv::Mat ring = dilated_large - dilated_small;
  if (cv::countNonZero(inner) == 0 || cv::countNonZero(ring) == 0) return std::nullopt;

  // A sheet of mean 200 on a floor of mean 80 gives a level of 140, where a symmetrically blurred
  // edge has its true position.
  const double level = 0.5 * (cv::mean(enlarged, inner)[0] + cv::mean(enlarged, ring)[0]);
  const cv::Mat edge_mask = enlarged > level;
  std::vector<std::vector<cv::Point>> edges;
  // Every contour pixel is kept, since FitSide needs many points per side and not just the end
  // points of straight runs.
  cv::findContours(edge_mask, edges, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  const int edge = LargestContour(edges);
  if (edge < 0) return std::nullopt;

  std::array<Line, 4> lines;
  for (int k = 0; k < 4; ++k) {
    const std::optional<Line> line = FitSide(edges[edge], q[k], q[(k + 1) % 4]);
    if (!line) return std::nullopt;
    lines[k] = *line;
  }

  std::array<cv::Point2d, 4> corners;
  for (int k = 0; k < 4; ++k) {
    const Line& a = lines[(k + 3) % 4];
    const Line& b = lines[k];
    const double denominator = Cross(a.direction, b.direction);
    // The cross product of two unit directions is the sine of the angle between them, so nearly
    // parallel sides are refused before the division.
    if (std::abs(denominator) < 1e-9) return std::nullopt;
    const double along_a = Cross(b.point - a.point, b.direction) / denominator;
    corners[k] = FromPatch(a.point + along_a * a.direction, origin);
    const cv::Point2d moved = corners[k] - cv::Point2d(vertices[k]);
    // A corner far from its polygon vertex suggests that the fit followed some other edge, so the
    // whole candidate is dropped.
    if (std::hypot(moved.x, moved.y) > max_move_px) return std::nullopt;
  }
  return corners;
}

}  // namespace

cv::Mat MedianImage(const std::vector<cv::Mat>& frames) {
  CV_Assert(!frames.empty());
  const cv::Mat& first = frames.front();
  CV_Assert(first.type() == CV_8UC1);
  for (const cv::Mat& frame : frames)
    CV_Assert(frame.type() == CV_8UC1 && frame.size == first.size);
  const std::size_t n = frames.size();
  cv::Mat median(first.size(), CV_8UC1);
  std::vector<unsigned char> values(n);
  for (int y = 0; y < first.rows; ++y) {
    unsigned char* out = median.ptr<unsigned char>(y);
    for (int x = 0; x < first.cols; ++x) {
      for (std::size_t i = 0; i < n; ++i) values[i] = frames[i].ptr<unsigned char>(y)[x];
      // Places the middle value without a full sort. For an even count this is the upper of the
      // two middle values: 10, 20, 30, 40 gives 30. The buffer is reordered here, so it is
      // refilled for each pixel.
      std::nth_element(values.begin(), values.begin() + n / 2, values.end());
      out[x] = values[n / 2];
    }
  }
  return median;
}

Quad OrderCorners(const std::array<cv::Point2d, 4>& corners) {
  cv::Point2d mean(0.0, 0.0);
  for (const cv::Point2d& c : corners) mean += c * 0.25;
  std::array<cv::Point2d, 4> sorted = corners;
  std::sort(sorted.begin(), sorted.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
    // Image y points down, so rising angles about the mean run clockwise on screen. The rotation
    // below then starts at the topmost corner; for an upright square with two equal tops that is
    // the left one.
    return std::atan2(a.y - mean.y, a.x - mean.x) < std::atan2(b.y - mean.y, b.x - mean.x);
  });
  const auto top = std::min_element(
      sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  std::rotate(sorted.begin(), top, sorted.end());
  return Quad{sorted};
}

std::vector<Quad> DetectSheets(const cv::Mat& gray) {
  CV_Assert(gray.type() == CV_8UC1);
  // Scales the area limits to the image width: at 1280 pixels s is 2, so components from 1600 to
  // 20000 pixels are accepted.
  const double s = gray.cols / 640.0;

  // The background is a wide median, taken at 640 pixels wide so its cost does not grow with
  // the resolution; only what is clearly brighter than it can be a sheet.
  cv::Mat small, small_background, background;
  cv::resize(gray, small, cv::Size(), 1.0 / s, 1.0 / s, cv::INTER_AREA);
  cv::medianBlur(small, small_background, 151);
  cv::resize(small_background, background, gray.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat difference, mask;
  // The subtraction saturates at zero, so anything darker than the background disappears instead
  // of wrapping to a bright value.
  cv::subtract(gray, background, difference);
  cv::threshold(difference, mask, 25, 255, cv::THRESH_BINARY);
  // Opening removes specks and threads one pixel wide, which could otherwise join separate
  // components.
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::Mat::ones(2, 2, CV_8U));

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  const double min_area = 400.0 * s * s;
  const double max_area = 5000.0 * s * s;
  const double max_move_px = 4.0;

  struct Kept {
    int area;
    Quad quad;
  };
  std::vector<Kept> kept;
  // Label 0 is the background.
  for (int label = 1; label < count; ++label) {
    const int area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < min_area || area > max_area) continue;

    const cv::Rect box(stats.at<int>(label, cv::CC_STAT_LEFT),
                       stats.at<int>(label, cv::CC_STAT_TOP),
                       stats.at<int>(label, cv::CC_STAT_WIDTH),
                       stats.at<int>(label, cv::CC_STAT_HEIGHT));
    // Selecting by label excludes other components that reach into the same box. Passing the box
    // corner as offset below returns the contour in image coordinates.
    const cv::Mat component = labels(box) == label;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(component, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, box.tl());
    const int outline = LargestContour(contours);
    if (outline < 0) continue;
    const std::vector<cv::Point>& contour = contours[outline];

    std::vector<cv::Point> polygon, hull;
    cv::approxPolyDP(contour, polygon, 0.05 * cv::arcLength(contour, true), true);
    cv::convexHull(contour, hull, false, true);
    // Compares the outline with its convex hull: a notched or ragged shape scores low, a full quad
    // close to 1. The lower bound of 1 avoids dividing by an empty hull.
    const double solidity = cv::contourArea(contour) / std::max(1.0, cv::contourArea(hull));
    if (!(solidity > 0.85) || polygon.size() != 4) continue;

    const std::optional<std::array<cv::Point2d, 4>> corners =
        RefineCorners(gray, polygon, max_move_px);
    if (!corners) continue;
    kept.push_back({area, OrderCorners(*corners)});
  }
  // Largest first, because Calibrate uses only the leading quads of each camera; equal areas keep
  // their label order.
  std::stable_sort(
      kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.area > b.area; });
  std::vector<Quad> quads;
  quads.reserve(kept.size());
  for (const Kept& k : kept) quads.push_back(k.quad);
  return quads;
}

}  // namespace quorvel::floor_sheets
