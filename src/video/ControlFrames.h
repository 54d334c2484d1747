// Control pictures of a render for generative video models, frame for frame beside the video:
// depth (near white to far black over the frame's own depth range) and pose (the characters'
// skeletons in OpenPose's 18-keypoint body layout, coloured keypoints and limbs on black). The
// face points (nose, eyes, ears), which no skeleton joint carries, are placed from a head frame
// taken from the rest pose, and those the camera cannot see are left out.
//
// Keypoint order: 0 nose, 1 neck, 2-4 right shoulder, elbow, wrist, 5-7 left shoulder, elbow,
// wrist, 8-10 right hip, knee, ankle, 11-13 left hip, knee, ankle, 14 right eye, 15 left eye,
// 16 right ear, 17 left ear. World points in metres; pixel points x to the right and y down
// from the picture's top-left corner. Pictures are packed 8-bit RGB, top row first.
//
// Thread safety: pure functions; the render calls the first two on the GUI thread and the
// drawing on its encoding worker.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

inline constexpr int kPoseKeypointCount = 18;

using WorldKeypoints = std::array<std::optional<Eigen::Vector3d>, kPoseKeypointCount>;
using PixelKeypoints = std::array<std::optional<Eigen::Vector2d>, kPoseKeypointCount>;

// What the face points are placed from: the head's pose and three unit axes of the rest pose
// (side points to the character's right).
struct HeadFrame {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();  // rest to pose
  double size_m = 0;
  Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d forward = Eigen::Vector3d::UnitY();
  Eigen::Vector3d side = Eigen::Vector3d::UnitX();
};

// The 18 keypoints of a posed skeleton, seen from a camera at `camera_position`.
WorldKeypoints PoseKeypoints(const Skeleton& skeleton,
                             const SkeletonPose& pose,
                             const Eigen::Vector3d& camera_position);

// Projects through the view-projection matrix the frame was rendered with; a point behind the
// camera or outside the picture is left unset.
PixelKeypoints ProjectPoseKeypoints(const WorldKeypoints& points,
                                    const Eigen::Matrix4d& view_projection,
                                    int width,
                                    int height);

// All limbs of every set first, then all keypoints, so that keypoints lie over every limb.
// Empty when width × height is 0.
std::vector<std::uint8_t> DrawPoseFrame(const std::vector<PixelKeypoints>& sets,
                                        int width,
                                        int height);

// Depth values as read back (0 at the near plane, 1 where nothing was drawn). Empty when
// width × height is 0; black when fewer values are given or nothing was drawn.
std::vector<std::uint8_t> DrawDepthFrame(const std::vector<float>& depth, int width, int height);

}  // namespace quorvel
