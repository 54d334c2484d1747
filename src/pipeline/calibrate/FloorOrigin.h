// The floor origin from a standing actor: after the sheets have fixed the floor and the scale,
// an actor stands where the origin should be, facing the cameras. FloorOriginFromStandingPose
// turns a short run of the actor's triangulated body records into a new origin under the feet
// and a turn about z that makes the actor's facing minus y; ApplyFloorOrigin moves a camera's
// pose into that new frame. A point p of the old frame is F (p - o) in the new one.
//
// Thread safety: pure computations on their arguments; the floor panel calls them on the GUI
// thread.
#pragma once

#include "pipeline/records/ReconstructedRecords.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct FloorOriginOptions {
  double max_move_m = 0.06;       // the feet may stray at most this far from the origin
  double max_turn_deg = 20.0;     // a frame's facing may differ at most this much from the mean
  std::uint64_t min_frames = 15;  // at least 1: the origin is a median of the kept frames
};

struct FloorOrigin {
  bool ok = false;
  std::string message;  // empty when ok
  // Row-major turn about z; identity when not ok.
  std::array<double, 9> F{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  std::array<double, 3> o{0.0, 0.0, 0.0};  // the new origin in the old frame; zero when not ok
  double yaw_deg = 0.0;                    // the turn, in [-180, 180]
  double distance_m = 0.0;                 // horizontal distance of the new origin from the old one
  double moved_m = 0.0;     // largest horizontal distance of a foot centre from the origin
  double turned_deg = 0.0;  // largest deviation of a frame's facing from the mean

  // Moves a camera's pose (orientation and position in the old floor frame, camera to world)
  // into the new frame: rotation' = F rotation, position' = F (position - o).
  void ApplyFloorOrigin(std::array<double, 9>& rotation, std::array<double, 3>& position) const;
};

// The new origin and heading from the actor's records (26 body slots in the halpe26 order). Every
// outcome is a result with ok false and a message for the actor; nothing is thrown. A slot with
// a coordinate that is not finite counts as invalid.
FloorOrigin FloorOriginFromStandingPose(const std::vector<ReconstructedBody>& frames,
                                        const FloorOriginOptions& options);

}  // namespace quorvel
