// The ONNX Runtime person detector: letterboxes every image into the network input, runs the
// batch once and turns the network's boxes back into image pixels. The network gives
// "dets" [N, K, 5] (x1, y1, x2, y2, score in input pixels) and integer "labels" [N, K].
//
// Thread safety: none; used by the thread of the pipeline node that owns it.
#pragma once

#include "pipeline/perception/ImagePrep.h"
#include "pipeline/perception/OrtModel.h"
#include "pipeline/perception/PersonDetector.h"

#include <opencv2/core/mat.hpp>

namespace quorvel {

class OrtPersonDetector : public PersonDetector {
 public:
  std::vector<std::vector<DetectedBox>> Detect(const std::vector<cv::Mat>& images) override;

  // The steps of Detect, apart so that each can be timed. PrepareInput letterboxes and
  // normalises the images into the network input; RunInput runs it as a batch of that many
  // images and checks the outputs' shapes; Decode turns the outputs into image boxes.
  std::vector<LetterboxPlacement> PrepareInput(const std::vector<cv::Mat>& images);
  std::vector<TensorOutput> RunInput(int64_t batch);
  std::vector<std::vector<DetectedBox>> Decode(const std::vector<cv::Mat>& images,
                                               const std::vector<LetterboxPlacement>& placements,
                                               const std::vector<TensorOutput>& outputs) const;

  OrtModel& Model() { return model_; }
  int InputWidth() const { return input_width_; }
  int InputHeight() const { return input_height_; }
  const cv::Scalar& PadValue() const { return pad_value_; }
  const NormalizeParams& Normalization() const { return normalization_; }
  float ScoreThreshold() const { return score_threshold_; }

 private:
  friend std::unique_ptr<PersonDetector> MakeOrtPersonDetector(const std::string&,
                                                               const std::string&);
  OrtPersonDetector(const std::filesystem::path& folder, const std::string& device);

  OrtModel model_;
  int input_width_ = 0;
  int input_height_ = 0;
  cv::Scalar pad_value_;  // three pad bytes in the images' channel order, then 0
  NormalizeParams normalization_;
  float score_threshold_ = 0.05f;
  NormalizeTable table_;
  cv::Mat canvas_;  // reused letterbox canvas
  cv::Mat input_;   // reused network input
};

}  // namespace quorvel
