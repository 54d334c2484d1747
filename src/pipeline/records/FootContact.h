// One foot's ground contact as the live solver detected it: whether the foot is planted, and
// how firmly (0 to 1). Lanes carry two, left foot then right foot, and so do render views.
#pragma once

namespace quorvel {

struct FootContact {
  bool contact = false;
  float weight = 0.0f;
};

}  // namespace quorvel
