// Where an actor's feet touch the floor: under each foot whose contact weight is above 0.01, a
// flat translucent disc of radius 0.15 m on the floor (2 mm up), centred below the foot joint
// whatever its height, its opacity 0.45 x the weight. Discs blend over what is drawn and write
// no depth, so overlapping discs both show.
//
// GUI thread only, with the context current; the program goes with the object. No GL buffer
// outlives its draw.
#pragma once

#include "pipeline/records/FootContact.h"
#include "render/SceneCamera.h"
#include "render/ShaderProgram.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <array>

namespace quorvel {

class GroundContactRenderer {
 public:
  // Builds the program. False after logging "Failed to compile GroundContactRenderer shader: "
  // with the stage and the driver's log.
  bool Init();
  // Starts a pass looking through `camera`, which must outlive End.
  void Begin(const SceneCamera& camera);
  void End();
  // The discs of one actor: `contacts` holds the left foot, then the right foot; the feet are
  // the skeleton's standard joints LeftFoot (16) and RightFoot (20). A foot at or below weight
  // 0.01, or one the skeleton (or the pose) lacks, gets none. Outside Begin/End (or before
  // Init) nothing is drawn, silently.
  void Draw(const Skeleton& skeleton,
            const SkeletonPose& pose,
            const std::array<FootContact, 2>& contacts,
            const std::array<float, 3>& left_colour,
            const std::array<float, 3>& right_colour);
  // One disc of 48 triangles on the floor around (centre_x, centre_y), in `colour` (RGB 0 to
  // 1) at opacity `alpha`. Blending is on for the draw and then as it was found. Outside
  // Begin/End (or before Init) nothing is drawn.
  void DrawContactDisc(float centre_x,
                       float centre_y,
                       float radius,
                       const std::array<float, 3>& colour,
                       float alpha);

 private:
  ShaderProgram program_;
  // The current pass's camera; null outside Begin/End.
  const SceneCamera* camera_ = nullptr;
};

}  // namespace quorvel
