// The detection stage of the live pipeline: runs the detector over the images of a frame set,
// keeps confident person boxes that are large enough, and makes sure every camera contributes
// at least one box. A camera that loses its person repeats its last kept boxes for a few
// frames, then stands in the zero box (0, 0, 0, 0) until a box passes again.
//
// Thread safety: none; owned and used by the detection node's thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/perception/PersonDetector.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class PersonDetectionStage {
 public:
  // Frames in a row in which a camera's last boxes stand in for missing ones.
  static constexpr int kMaxRepeatedFrames = 5;
  // What a box needs to pass: the person class, this score and this area (square pixels).
  static constexpr float kMinScore = 0.5f;
  static constexpr float kMinArea = 4000.0f;

  // Makes the ONNX Runtime detector of the model folder (UTF-8 path) on `device`.
  PersonDetectionStage(const std::string& model_folder, const std::string& device);
  // Takes any detector (a test's, or one already made).
  explicit PersonDetectionStage(std::unique_ptr<PersonDetector> detector);

  // One image per camera. A change in the number of cameras resets every camera's history.
  PersonDetections Detect(const std::vector<cv::Mat>& images);

  PersonDetector& Detector() { return *detector_; }

 private:
  std::unique_ptr<PersonDetector> detector_;
  std::vector<std::vector<PersonBox>> last_boxes_;
  std::vector<int> missed_frames_;
};

// The stage of a pipeline configuration: the detector folder rtm_det_path (relative to the
// executable's folder unless absolute) on inference_device.
PersonDetectionStage MakePersonDetectionStage(const PipelineConfig& config);

// Runs the stage's detector once on the images and drops the result (the first run of a batch
// size is the slow one); the stage's per-camera history is not touched. No images: nothing.
void WarmUpPersonDetector(PersonDetectionStage& stage, const std::vector<cv::Mat>& images);

}  // namespace quorvel
