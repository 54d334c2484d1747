// How long one timed stage of a pipeline step took: what the capture windows show to tell where
// a frame's time goes.
#pragma once

#include <string_view>

namespace quorvel {

struct StageTiming {
  // A view of static text ("copy", "load", "detect", "pose", "reconstruct", "fit", "solve"):
  // frames outlive the nodes that name their stages.
  std::string_view stage;
  float ms = 0.0f;
};

}  // namespace quorvel
