// The ONNX Runtime whole-body pose estimator: crops every box with an affine warp, runs the
// crops in batches rounded up to a few bucket sizes, and decodes each keypoint from the
// strongest bin of its x and y classification rows ("simcc_x" [N, K, Wx], "simcc_y"
// [N, K, Hy]; bin b stands for input pixel b / split ratio).
//
// Thread safety: none; used by the thread of the pipeline node that owns it.
#pragma once

#include "pipeline/perception/ImagePrep.h"
#include "pipeline/perception/OrtModel.h"
#include "pipeline/perception/PoseEstimator.h"

namespace quorvel {

class OrtPoseEstimator : public PoseEstimator {
 public:
  // More boxes than the largest bucket run as several batches of at most that many, so a
  // crowd never loads another copy of the network for a batch size of its own.
  std::vector<std::vector<EstimatedPose>> Estimate(const std::vector<cv::Mat>& images,
                                                   const std::vector<PersonBox>& boxes,
                                                   const std::vector<int>& counts) override;
  void WarmUp(const std::vector<cv::Mat>& images) override;

  // One box of an Estimate call: its image and crop region.
  struct CropJob {
    size_t image = 0;
    CropBox crop;
  };
  // The steps of Estimate, apart so that each can be timed. PlanCrops checks the counts and
  // places every box's crop; PrepareBatch warps and normalises jobs [first, first + count)
  // into the network input and returns the bucketed batch size; RunBatch runs it and checks
  // the outputs' shapes; DecodeBatch appends the jobs' poses to `result`.
  std::vector<CropJob> PlanCrops(const std::vector<cv::Mat>& images,
                                 const std::vector<PersonBox>& boxes,
                                 const std::vector<int>& counts) const;
  int64_t PrepareBatch(const std::vector<cv::Mat>& images,
                       const std::vector<CropJob>& jobs,
                       size_t first,
                       size_t count);
  std::vector<TensorOutput> RunBatch(int64_t batch);
  void DecodeBatch(const std::vector<TensorOutput>& outputs,
                   const std::vector<CropJob>& jobs,
                   size_t first,
                   size_t count,
                   std::vector<std::vector<EstimatedPose>>& result) const;

  OrtModel& Model() { return model_; }
  int InputWidth() const { return input_width_; }
  int InputHeight() const { return input_height_; }
  float Padding() const { return padding_; }
  const NormalizeParams& Normalization() const { return normalization_; }
  float SplitRatio() const { return split_ratio_; }

 private:
  friend std::unique_ptr<PoseEstimator> MakeOrtPoseEstimator(const std::string&,
                                                             const std::string&);
  OrtPoseEstimator(const std::filesystem::path& folder, const std::string& device);

  // Throws naming end2end.onnx unless the outputs' bins fit the input size and split ratio.
  void CheckBins(int64_t bins_x, int64_t bins_y) const;

  OrtModel model_;
  int input_width_ = 0;
  int input_height_ = 0;
  float padding_ = 1.25f;
  NormalizeParams normalization_;
  float split_ratio_ = 2.0f;
  NormalizeTable table_;
  CropScratch crop_scratch_;  // reused work buffers of the crops
  cv::Mat input_;             // reused network input
};

}  // namespace quorvel
