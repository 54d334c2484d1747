/*
 * Draws a floor solve over one camera's undistorted image in layers: every quad in grey, then the
 * matched sheets in colour, then the floor axes. Each layer needs more of the result than the one
 * before it, so an early return hands back the picture as far as it could be drawn.
 */
#include "ui/capture/FloorThumbnail.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace quorvel {
namespace {

std::vector<cv::Point> Rounded(const floor_sheets::Quad& quad) {
  std::vector<cv::Point> points;
  for (const cv::Point2d& c : quad.corners) {
    points.emplace_back(cvRound(c.x), cvRound(c.y));
  }
  return points;
}

cv::Scalar Colour(const std::array<unsigned char, 3>& c) { return cv::Scalar(c[0], c[1], c[2]); }

}  // namespace

std::optional<cv::Point> ProjectFloorPoint(const cv::Matx33d& K,
                                           const floor_sheets::CameraPose& pose,
                                           const cv::Vec3d& point) {
  // The pose maps camera to floor, so its inverse is applied: subtract the centre, then turn by
  // the transposed rotation. With R the identity, the centre at (0, 0, -2) and the point at the
  // origin, p is (0, 0, 2), which lands on the principal point.
  const cv::Vec3d p = pose.R.t() * (point - pose.center);
  // Written as a negated comparison so that a NaN depth is refused too, before the division by
  // depth.
  if (!(p[2] > 1e-6)) return std::nullopt;
  const cv::Vec3d q = K * p;
  return cv::Point(cvRound(q[0] / q[2]), cvRound(q[1] / q[2]));
}

cv::Mat DrawFloorThumbnail(const cv::Mat& undistorted,
                           const std::vector<floor_sheets::Quad>& quads,
                           const floor_sheets::Result& result,
                           std::size_t camera,
                           const cv::Matx33d& K) {
  if (undistorted.empty()) return cv::Mat();
  cv::Mat image;
  cv::cvtColor(undistorted, image, cv::COLOR_GRAY2BGR);
  for (const floor_sheets::Quad& quad : quads) {
    cv::polylines(image, Rounded(quad), true, cv::Scalar(128, 128, 128), 1, cv::LINE_AA);
  }
  if (!result.ok || camera >= result.sheet_quads.size()) return image;

  const std::vector<int>& matched = result.sheet_quads[camera];
  // k is the sheet's number and matched[k] its quad. A skipped sheet leaves the others' numbers
  // and colours unchanged; k = 6 reuses colour 0 but is labelled 7.
  for (std::size_t k = 0; k < matched.size(); ++k) {
    const int index = matched[k];
    if (index < 0 || static_cast<std::size_t>(index) >= quads.size()) continue;
    const floor_sheets::Quad& quad = quads[static_cast<std::size_t>(index)];
    const cv::Scalar colour = Colour(kFloorSheetColours[k % kFloorSheetColours.size()]);
    cv::polylines(image, Rounded(quad), true, colour, 2, cv::LINE_AA);
    cv::Point2d centre(0.0, 0.0);
    for (const cv::Point2d& c : quad.corners) centre += c * 0.25;
    // putText takes the text's bottom left corner, so this shift roughly centres a single digit.
    const cv::Point origin(cvRound(centre.x) - 6, cvRound(centre.y) + 6);
    cv::putText(image,
                std::to_string(k + 1),
                origin,
                cv::FONT_HERSHEY_SIMPLEX,
                0.6,
                colour,
                2,
                cv::LINE_AA);
  }

  if (camera >= result.poses.size()) return image;
  const floor_sheets::CameraPose& pose = result.poses[camera];
  const std::optional<cv::Point> origin = ProjectFloorPoint(K, pose, cv::Vec3d(0, 0, 0));
  if (!origin) return image;
  const cv::Vec3d ends[3] = {cv::Vec3d(kFloorAxisLengthM, 0, 0),
                             cv::Vec3d(0, kFloorAxisLengthM, 0),
                             cv::Vec3d(0, 0, kFloorAxisLengthM)};
  const cv::Scalar colours[3] = {
      cv::Scalar(0, 0, 255), cv::Scalar(0, 255, 0), cv::Scalar(255, 0, 0)};
  for (int axis = 0; axis < 3; ++axis) {
    if (const std::optional<cv::Point> end = ProjectFloorPoint(K, pose, ends[axis])) {
      cv::line(image, *origin, *end, colours[axis], 2, cv::LINE_AA);
    }
  }
  return image;
}

}  // namespace quorvel
