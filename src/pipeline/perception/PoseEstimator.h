// The whole-body pose estimator: every person box of a frame set is cropped out of its image,
// all crops run through a top-down keypoint network in one batch, and each keypoint is decoded
// from the network's x and y classification vectors. PoseEstimator is the interface;
// MakeOrtPoseEstimator builds the ONNX Runtime one from a model folder.
//
// Thread safety: an estimator belongs to one pipeline node and is used by that node's thread,
// warm-up included.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/perception/PersonDetector.h"
#include "pipeline/records/EstimatedPose.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// The batch sizes a pose network runs: a few buckets keep the number of sessions small.
inline constexpr int64_t kBatchBuckets[] = {2, 4, 6, 8, 12, 16};
inline constexpr int64_t kLargestBatchBucket = 16;

// The smallest bucket not below n; n itself above the largest bucket.
int64_t BatchBucket(int64_t n);

class PoseEstimator {
 public:
  virtual ~PoseEstimator() = default;

  // images: 8-bit, three-channel, blue-green-red, any size. boxes: those of image 0 first;
  // counts: one per image, the number of its boxes (a count of 0 or less means none). Returns,
  // per image, one pose per box in box order.
  virtual std::vector<std::vector<EstimatedPose>> Estimate(const std::vector<cv::Mat>& images,
                                                           const std::vector<PersonBox>& boxes,
                                                           const std::vector<int>& counts) = 0;

  // Runs the batch sizes that one or two persons per camera make likely for these images (one
  // per camera), then lets the model log batch sizes it has not met yet.
  virtual void WarmUp(const std::vector<cv::Mat>& images) = 0;
};

// The ONNX Runtime estimator of the model folder (UTF-8 path) on `device`. Throws the errors
// of the model set-up and of pipeline.json ("pipeline.json has no TopDownAffine transform",
// ...), and an error naming end2end.onnx when its outputs do not fit the decoder.
std::unique_ptr<PoseEstimator> MakeOrtPoseEstimator(const std::string& model_folder,
                                                    const std::string& device);

// The estimator of a pipeline configuration: the pose folder rtm_pose_path (relative to the
// executable's folder unless absolute) on inference_device.
std::unique_ptr<PoseEstimator> MakeOrtPoseEstimator(const PipelineConfig& config);

}  // namespace quorvel
