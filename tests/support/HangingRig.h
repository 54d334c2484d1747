// A rig as converted from motion capture often stands: the same rig with its Hips lowered to
// its origin, so that its whole rest pose hangs below it. Its character must still stand on the
// world floor, exactly where the rig standing on its origin would.
#pragma once

#include "skeleton/FindJoint.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

namespace quorvel::testing {

// `rig` moved down by its rest Hips height: every root joint (and a skin's lowest point) goes
// down by it.
inline Skeleton HangingBelowItsOrigin(const Skeleton& rig) {
  SkeletonPose rest(rig);
  const double drop = rest.GlobalPosition(FindJoint(rig, "Hips")).z();
  Skeleton hanging;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    SkeletonJoint joint = rig.JointAt(j);
    if (joint.parent < 0) joint.rest(2, 3) -= drop;
    hanging.AddJoint(joint.name, joint.parent, joint.rest);
  }
  hanging.SetStandardJointNames(rig.StandardNames());
  if (rig.RestSkinLowest()) hanging.SetRestSkinLowest(*rig.RestSkinLowest() - drop);
  return hanging;
}

}  // namespace quorvel::testing
