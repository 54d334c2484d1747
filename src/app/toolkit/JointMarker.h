// The joint the user points at in the rig bones window, marked on every actor in the scene.
//
// Thread safety: GUI thread only.
#pragma once

#include <string>

namespace quorvel {

struct JointMarker {
  std::string joint;  // a joint name; empty for none
};

}  // namespace quorvel
