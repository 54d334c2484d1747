#include "pipeline/perception/CameraPose.h"

#include "core/CameraData.h"

#include <opencv2/core.hpp>

namespace quorvel {

CameraPose ReadCameraPose(const CameraData& camera) {
  // The cv::Mat to cv::Matx conversion checks the shape and converts the element type.
  return {cv::Matx33d(camera.intrinsics.K),
          cv::Matx33d(camera.extrinsics.R),
          cv::Vec3d(camera.extrinsics.t)};
}

}  // namespace quorvel
