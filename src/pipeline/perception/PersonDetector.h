// The person detector: the images of one frame set go through a detection network in one
// batch and each image gets its boxes in image pixels. PersonDetector is the interface;
// MakeOrtPersonDetector builds the ONNX Runtime one from a model folder.
//
// Thread safety: a detector belongs to one pipeline node and is used by that node's thread.
#pragma once

#include "pipeline/records/PersonBox.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// A detection: corners in pixels of the full camera image (clamped to the image), its class
// (0 is a person) and score.
struct DetectedBox {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  int32_t label = 0;
  float score = 0.0f;
};

// The boxes of one frame set: those of camera 0, then camera 1, ...; counts[i] of them belong
// to camera i.
struct PersonDetections {
  std::vector<PersonBox> boxes;
  std::vector<int> counts;
};

class PersonDetector {
 public:
  virtual ~PersonDetector() = default;
  // One list per image (8-bit, three-channel, blue-green-red, any size), in image order, each
  // in the network's detection order.
  virtual std::vector<std::vector<DetectedBox>> Detect(const std::vector<cv::Mat>& images) = 0;
};

// The ONNX Runtime detector of the model folder (UTF-8 path) on `device`. Throws the errors of
// the model set-up and of pipeline.json ("pipeline.json has no Resize transform", ...), and an
// error naming end2end.onnx when its outputs do not fit the decoder.
std::unique_ptr<PersonDetector> MakeOrtPersonDetector(const std::string& model_folder,
                                                      const std::string& device);

}  // namespace quorvel
