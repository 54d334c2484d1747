/*
 * Turns a posed skeleton and a depth buffer into RGB pictures that go beside a rendered frame. For
 * pose, joints become optional world points, a projection turns these into optional pixels, and
 * the drawing paints one set of pixels per character. An unset point stays unset down this path,
 * and a limb is drawn only when both its ends are set. Depth takes one step, stretching the
 * frame's own range of drawn depths over the greys. No state is kept between calls.
 */
#include "video/ControlFrames.h"

#include "skeleton/RigCheck.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// Standard joint ids (the skeleton's standard-name table).
constexpr int kHips = 0;
constexpr int kNeck = 4;
constexpr int kHead = 5;
constexpr int kLeftArm = 7;
constexpr int kRightArm = 11;

// The standard joint of body keypoints 2 to 13.
constexpr std::array<int, 12> kBodyJoints = {11, 12, 13, 7, 8, 9, 18, 19, 20, 14, 15, 16};

// Pairs of keypoint numbers. The position in this list also picks the limb's colour from kColours
// and the order of painting, so reordering it changes the picture.
constexpr std::array<std::array<int, 2>, 17> kLimbs = {{{1, 2},
                                                        {1, 5},
                                                        {2, 3},
                                                        {3, 4},
                                                        {5, 6},
                                                        {6, 7},
                                                        {1, 8},
                                                        {8, 9},
                                                        {9, 10},
                                                        {1, 11},
                                                        {11, 12},
                                                        {12, 13},
                                                        {1, 0},
                                                        {0, 14},
                                                        {14, 16},
                                                        {0, 15},
                                                        {15, 17}}};

// Red, green, blue. Read both by limb number and by keypoint number; the 17 limbs leave the last
// entry to keypoint 17 alone.
constexpr std::array<std::array<int, 3>, kPoseKeypointCount> kColours = {{{255, 0, 0},
                                                                          {255, 85, 0},
                                                                          {255, 170, 0},
                                                                          {255, 255, 0},
                                                                          {170, 255, 0},
                                                                          {85, 255, 0},
                                                                          {0, 255, 0},
                                                                          {0, 255, 85},
                                                                          {0, 255, 170},
                                                                          {0, 255, 255},
                                                                          {0, 170, 255},
                                                                          {0, 85, 255},
                                                                          {0, 0, 255},
                                                                          {85, 0, 255},
                                                                          {170, 0, 255},
                                                                          {255, 0, 255},
                                                                          {255, 0, 170},
                                                                          {255, 0, 85}}};

// The joint index of a standard joint, or -1 when the name table or the skeleton lacks it.
int StandardJoint(const Skeleton& skeleton, int id) {
  // The id leads to a name and the name to an index, and either step can fail: the table may lack
  // the id, or the skeleton the named joint.
  const auto name = skeleton.StandardNames().find(id);
  if (name == skeleton.StandardNames().end() || !skeleton.HasJoint(name->second)) return -1;
  return skeleton.JointIndex(name->second);
}

// Unit length, or the vector as it is when its length is 0.
Eigen::Vector3d UnitOrAsIs(const Eigen::Vector3d& v) {
  // A NaN length fails this test as well, so the vector goes back unchanged and is left for the
  // caller's IsFinite check.
  const double length = v.norm();
  return length > 0 ? Eigen::Vector3d(v / length) : v;
}

bool IsFinite(const Eigen::Vector3d& v) { return v.allFinite(); }

// The head frame from the rest pose, or nothing when the face cannot be placed.
std::optional<HeadFrame> HeadFrameOf(const Skeleton& skeleton, SkeletonPose& pose) {
  const int head = StandardJoint(skeleton, kHead);
  const int hips = StandardJoint(skeleton, kHips);
  const int right_arm = StandardJoint(skeleton, kRightArm);
  const int left_arm = StandardJoint(skeleton, kLeftArm);
  if (head < 0 || hips < 0 || right_arm < 0 || left_arm < 0) return std::nullopt;
  // A pose built from the skeleton alone serves as the rest pose. The axes and the head size come
  // from it, so they do not change with the animation.
  SkeletonPose rest(skeleton);
  HeadFrame frame;
  frame.up = UnitOrAsIs(rest.GlobalPosition(head) - rest.GlobalPosition(hips));
  const Eigen::Vector3d across = rest.GlobalPosition(right_arm) - rest.GlobalPosition(left_arm);
  // Taking away the part along up makes side perpendicular to it. With up (0, 0, 1) and across
  // (0.4, 0, 0.1) this leaves (0.4, 0, 0), so side is (1, 0, 0) and the cross product below gives
  // forward (0, 1, 0).
  frame.side = UnitOrAsIs(across - across.dot(frame.up) * frame.up);
  frame.forward = frame.up.cross(frame.side);
  if (!IsFinite(frame.up) || !IsFinite(frame.side)) return std::nullopt;

  const std::optional<std::string> prefix = FindJointPrefix(skeleton);
  const std::string head_top = prefix ? *prefix + "HeadTop_End" : std::string();
  if (prefix && skeleton.HasJoint(head_top)) {
    frame.size_m =
        (rest.GlobalPosition(skeleton.JointIndex(head_top)) - rest.GlobalPosition(head)).norm();
  } else if (const int neck = StandardJoint(skeleton, kNeck); neck >= 0) {
    // Without a head-top joint the size is estimated from the neck: a neck 0.1 m from the head
    // gives 0.22 m.
    frame.size_m = 2.2 * (rest.GlobalPosition(neck) - rest.GlobalPosition(head)).norm();
  } else {
    return std::nullopt;
  }
  // Written as a negation so that NaN is refused along with sizes near zero.
  if (!(frame.size_m > 1e-6)) return std::nullopt;
  // The conjugate undoes the rest rotation, leaving the turn from rest to pose. It is the identity
  // while the head is as at rest, and it carries the rest-pose axes into the posed world.
  frame.rotation = pose.GlobalRotation(head) * rest.GlobalRotation(head).conjugate();
  frame.position = pose.GlobalPosition(head);
  return frame;
}

}  // namespace

WorldKeypoints PoseKeypoints(const Skeleton& skeleton,
                             const SkeletonPose& pose_in,
                             const Eigen::Vector3d& camera_position) {
  WorldKeypoints points;
  SkeletonPose pose = pose_in;  // its global caches are filled on demand
  for (std::size_t i = 0; i < kBodyJoints.size(); ++i) {
    const int joint = StandardJoint(skeleton, kBodyJoints[i]);
    // The table starts at keypoint 2: entry 0 (joint 11) fills point 2 and entry 3 (joint 7) fills
    // point 5. A missing joint leaves its point unset.
    if (joint >= 0) points[i + 2] = pose.GlobalPosition(joint);
  }
  // The neck point is the middle of the shoulders, not the skeleton's neck joint, and needs both
  // of them.
  if (points[2] && points[5]) points[1] = (*points[2] + *points[5]) / 2;

  const std::optional<HeadFrame> head = HeadFrameOf(skeleton, pose);
  // Without a head frame the body points still go out, only the face is missing.
  if (!head) return points;
  // Offsets are in head sizes along up, forward and side. For a 0.22 m head the nose (0.33, 0.58,
  // 0) lies about 0.073 m up and 0.128 m forward of the head joint.
  const auto face_point = [&](double a, double b, double c) -> Eigen::Vector3d {
    return head->position +
           head->rotation * (head->size_m * (a * head->up + b * head->forward + c * head->side));
  };
  const Eigen::Vector3d to_camera = UnitOrAsIs(camera_position - head->position);
  const double facing = (head->rotation * head->forward).dot(to_camera);
  const double sideways = (head->rotation * head->side).dot(to_camera);
  // These dot products are cosines, so -0.2 lets the nose and eyes stay until the camera is about
  // 102 degrees off the face's direction. A camera straight to the character's right (facing 0,
  // sideways 1) keeps the nose, right eye and right ear.
  if (facing > -0.2) {
    points[0] = face_point(0.33, 0.58, 0);
    if (sideways > -0.5) points[14] = face_point(0.48, 0.45, 0.16);
    if (sideways < 0.5) points[15] = face_point(0.48, 0.45, -0.16);
  }
  // The ears do not depend on facing: from straight behind, sideways is 0 and both are set while
  // the nose and eyes are not.
  if (sideways > -0.3) points[16] = face_point(0.42, 0, 0.4);
  if (sideways < 0.3) points[17] = face_point(0.42, 0, -0.4);
  return points;
}

PixelKeypoints ProjectPoseKeypoints(const WorldKeypoints& points,
                                    const Eigen::Matrix4d& view_projection,
                                    int width,
                                    int height) {
  PixelKeypoints pixels;
  for (int i = 0; i < kPoseKeypointCount; ++i) {
    if (!points[i]) continue;
    const Eigen::Vector4d clip = view_projection * points[i]->homogeneous();
    // Refuses points at or behind the camera, and NaN, before the division by w.
    if (!(clip.w() > 1e-9)) continue;
    // Maps -1..1 to the picture: 0.5 across a width of 640 gives 480. The y is negated because
    // clip space points up and rows run down, so 0.5 over a height of 480 gives 120.
    const double x = (clip.x() / clip.w() * 0.5 + 0.5) * width;
    const double y = (-clip.y() / clip.w() * 0.5 + 0.5) * height;
    if (x >= 0 && x < width && y >= 0 && y < height) pixels[i] = Eigen::Vector2d(x, y);
  }
  return pixels;
}

std::vector<std::uint8_t> DrawPoseFrame(const std::vector<PixelKeypoints>& sets,
                                        int width,
                                        int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0);
  // The matrix wraps the vector's memory without copying, so drawing fills the returned bytes
  // directly. The vector must not be resized while it is in use.
  cv::Mat picture(height, width, CV_8UC3, rgb.data());
  // Limb half-width and keypoint radius follow the shorter side: 512 gives 4, 720 gives 6 (5.625
  // rounded), and tiny pictures keep 1.
  const int r = std::max(1, static_cast<int>(std::lround(std::min(width, height) / 128.0)));
  std::vector<cv::Point> polygon;
  for (const PixelKeypoints& set : sets) {
    for (std::size_t i = 0; i < kLimbs.size(); ++i) {
      const auto& a = set[kLimbs[i][0]];
      const auto& b = set[kLimbs[i][1]];
      if (!a || !b) continue;
      const Eigen::Vector2d middle = (*a + *b) / 2;
      const double angle = std::atan2(a->y() - b->y(), a->x() - b->x()) * 180 / M_PI;
      // The limb is a full ellipse around the middle, half the limb's length one way and r the
      // other. Swapping its ends turns it by 180 degrees, which leaves the same shape.
      cv::ellipse2Poly(cv::Point(static_cast<int>(middle.x()), static_cast<int>(middle.y())),
                       cv::Size(static_cast<int>((*a - *b).norm() / 2), r),
                       static_cast<int>(angle),
                       0,
                       360,
                       1,
                       polygon);
      const auto& c = kColours[i];
      // Limbs take 60 percent of their colour, 255 becoming 153, so the full-colour keypoints
      // stand out on them. The fill is opaque: a later limb covers an earlier one.
      cv::fillConvexPoly(
          picture,
          polygon,
          cv::Scalar(std::lround(c[0] * 0.6), std::lround(c[1] * 0.6), std::lround(c[2] * 0.6)),
          cv::LINE_8);
    }
  }
  for (const PixelKeypoints& set : sets) {
    for (int i = 0; i < kPoseKeypointCount; ++i) {
      if (!set[i]) continue;
      const auto& c = kColours[i];
      cv::circle(picture,
                 cv::Point(static_cast<int>(set[i]->x()), static_cast<int>(set[i]->y())),
                 r,
                 cv::Scalar(c[0], c[1], c[2]),
                 cv::FILLED,
                 cv::LINE_8);
    }
  }
  return rgb;
}

std::vector<std::uint8_t> DrawDepthFrame(const std::vector<float>& depth, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> rgb(count * 3, 0);
  if (depth.size() < count) return rgb;
  // The bounds start the wrong way round so that the first drawn value pulls both into place.
  float nearest = 1, farthest = 0;
  bool drawn = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (depth[i] < 1) {
      nearest = std::min(nearest, depth[i]);
      farthest = std::max(farthest, depth[i]);
      drawn = true;
    }
  }
  if (!drawn) return rgb;
  // The floor avoids dividing by zero when all drawn depths are equal; such a frame comes out
  // black.
  const float range = std::max(1e-7f, farthest - nearest);
  for (std::size_t i = 0; i < count; ++i) {
    if (!(depth[i] < 1)) continue;
    // lroundf of a value in [0, 255]: adding 0.5 in double precision is exact for a float, so
    // the truncation rounds halves up as lroundf does, without its cost.
    const float scaled = std::clamp((farthest - depth[i]) / range, 0.0f, 1.0f) * 255.0f;
    // With nearest 0.25 and farthest 0.75, a depth of 0.25 gives 255, 0.75 gives 0 and 0.5 gives
    // 127.5, which becomes 128.
    const auto grey = static_cast<std::uint8_t>(static_cast<double>(scaled) + 0.5);
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey;
  }
  return rgb;
}

}  // namespace quorvel
