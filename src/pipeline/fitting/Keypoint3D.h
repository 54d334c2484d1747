// A 3-D keypoint slot: a position in metres in the world frame and whether it holds one.
#pragma once

namespace quorvel {

struct Keypoint3D {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool valid = false;
};

}  // namespace quorvel
