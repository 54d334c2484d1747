// Options of the streaming mode of the fitters: frames are solved in short windows that end
// `lag` frames after the frames they return and start `history` frames before them.
#pragma once

#include <cstddef>

namespace quorvel {

// Shared by the trajectory and the skeleton fitter options.
struct StreamingOptions {
  bool enabled = false;  // the fit runs as a stream instead of parallel batch windows
  size_t lag = 0;        // frames that must follow a frame before it is solved
  size_t history = 60;   // frames already returned that stay at the start of each window
  size_t stride = 1;     // frames returned per streaming window; 0 counts as 1
  int iterations = 0;    // outer iterations of the streaming window solves; <= 0 keeps the fit's
};

}  // namespace quorvel
