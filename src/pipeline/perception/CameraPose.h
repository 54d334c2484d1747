// The three matrices of a project camera that perception uses, read once into fixed-size
// doubles: the intrinsic matrix K, the rotation R (camera directions to world directions) and
// the camera centre t in the world. The distortion coefficients are not used: keypoints are
// taken as they come.
#pragma once

#include <opencv2/core/matx.hpp>

namespace quorvel {

struct CameraData;

struct CameraPose {
  cv::Matx33d k;
  cv::Matx33d r;
  cv::Vec3d t;
};

// Throws cv::Exception when K or R is not 3x3 or t is not 3x1.
CameraPose ReadCameraPose(const CameraData& camera);

}  // namespace quorvel
