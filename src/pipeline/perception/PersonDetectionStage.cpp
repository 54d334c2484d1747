/*
 * Turns the detector's raw lists into one flat box list with a count per camera. Boxes are
 * appended camera by camera, so the counts alone tell which box belongs to which image. The two
 * history vectors are indexed by image position, so callers must pass the cameras in the same
 * order on every call.
 */
#include "pipeline/perception/PersonDetectionStage.h"

#include "core/Paths.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Room reserved for the boxes of one frame set.
constexpr size_t kReservedBoxes = 30;

}  // namespace

PersonDetectionStage::PersonDetectionStage(const std::string& model_folder,
                                           const std::string& device)
    : detector_(MakeOrtPersonDetector(model_folder, device)) {}

PersonDetectionStage::PersonDetectionStage(std::unique_ptr<PersonDetector> detector)
    : detector_(std::move(detector)) {}

PersonDetections PersonDetectionStage::Detect(const std::vector<cv::Mat>& images) {
  const std::vector<std::vector<DetectedBox>> dets = detector_->Detect(images);
  const size_t n = images.size();
  if (dets.size() != n) {
    throw std::runtime_error("the person detector gave " + std::to_string(dets.size()) +
                             " lists for " + std::to_string(n) + " images");
  }
  // True on the first call too, when both vectors are still empty.
  if (last_boxes_.size() != n || missed_frames_.size() != n) {
    last_boxes_.assign(n, {});
    missed_frames_.assign(n, 0);
  }

  PersonDetections result;
  result.boxes.reserve(kReservedBoxes);
  result.counts.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const size_t first = result.boxes.size();
    for (const DetectedBox& det : dets[i]) {
      const float area = (det.x2 - det.x1) * (det.y2 - det.y1);
      // The negated comparisons also reject a NaN score or area. An 80 by 50 box has area 4000 and
      // just passes.
      if (det.label != 0 || !(det.score >= kMinScore) || !(area >= kMinArea)) continue;
      ++result.counts[i];
      result.boxes.push_back({det.x1, det.y1, det.x2, det.y2});
    }
    if (result.counts[i] > 0) {
      missed_frames_[i] = 0;
      last_boxes_[i].assign(result.boxes.begin() + static_cast<std::ptrdiff_t>(first),
                            result.boxes.end());
    } else if (!last_boxes_[i].empty() && missed_frames_[i] < kMaxRepeatedFrames) {
      // The counter returns to 0 only when a box passes, so misses 1 to 5 repeat the old boxes and
      // miss 6 falls through to the zero box.
      ++missed_frames_[i];
      result.counts[i] = static_cast<int>(last_boxes_[i].size());
      result.boxes.insert(result.boxes.end(), last_boxes_[i].begin(), last_boxes_[i].end());
    } else {
      // The zero box is not stored in last_boxes_, so it is never repeated as a detection.
      result.counts[i] = 1;
      result.boxes.push_back({0.0f, 0.0f, 0.0f, 0.0f});
    }
  }
  result.boxes.shrink_to_fit();
  return result;
}

PersonDetectionStage MakePersonDetectionStage(const PipelineConfig& config) {
  return PersonDetectionStage(ResolveResourcePath(config.rtm_det_path).string(),
                              config.inference_device);
}

void WarmUpPersonDetector(PersonDetectionStage& stage, const std::vector<cv::Mat>& images) {
  if (images.empty()) return;
  stage.Detector().Detect(images);
}

}  // namespace quorvel
