// The live pipeline's output for one frame: its time and phase, the cameras' images and 2D
// detections, one ActorLane per actor lane, and how long the step and its timed stages took.
// Built on the capture controller's thread during one step, then published whole as a
// constant object; copying it shares the images' pixel buffers.
#pragma once

#include "pipeline/records/ActorLane.h"
#include "pipeline/records/Keypoints2DFrame.h"
#include "pipeline/records/StageTiming.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct FrameContext {
  std::int64_t ts_ms = 0;
  // The pipeline phase when the step began, a view of static text: "preparation",
  // "calibration" or "capturing"; empty when the pipeline could not be built.
  std::string_view phase;
  // The id path of each camera of the frame set, in camera order.
  std::vector<std::string> camera_ids;
  // The frame set's images; for lane 0 those of the frame the streaming fit's output belongs
  // to.
  std::vector<cv::Mat> images;
  Keypoints2DFrame keypoints2d;
  // The detections of the frame lane 0's streaming-fit output belongs to, when it lags.
  std::optional<Keypoints2DFrame> delayed_keypoints2d;
  // One per actor lane, indexed like the lanes.
  std::vector<ActorLane> lanes;
  // Wall time of the whole step.
  float step_ms = 0.0f;
  // One entry per timed stage run in this step, in run order.
  std::vector<StageTiming> timings;
};

}  // namespace quorvel
