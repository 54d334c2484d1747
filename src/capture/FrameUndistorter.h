// Removes lens distortion from one camera's frames with maps built once per frame size from
// the camera's K and D (fixed-point maps, linear interpolation, black border).
//
// A camera that is not lens-calibrated yet holds K = 3x3 zeros; maps built from it would turn
// every frame black. So maps are built only from a usable K (3x3, finite, fx and fy above 0)
// and a finite D; otherwise frames pass through unchanged, with one warning naming the camera.
//
// Thread safety: one object per camera, used only by that camera's capture thread.
#pragma once

#include "core/CameraData.h"

#include <opencv2/core/mat.hpp>

namespace quorvel {

class FrameUndistorter {
 public:
  // Undistorts `frame` in place (or leaves it, see above).
  void Apply(const CameraData& camera, cv::Mat& frame);

 private:
  cv::Mat map1_;
  cv::Mat map2_;
  bool warned_ = false;
};

// Whether K and D can build undistortion maps.
bool HasUsableLens(const CameraIntrinsics& intrinsics);

}  // namespace quorvel
