// The camera picked in the calibration workspace, shared by the windows that show or set it.
//
// Thread safety: GUI thread only.
#pragma once

#include <string>

namespace quorvel {

struct CameraSelection {
  std::string camera;  // the camera's id path; empty for none
};

}  // namespace quorvel
