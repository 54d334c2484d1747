/*
 * Picks a goal rotation for each joint of a valid rig, eases toward it and writes the result into
 * the pose. Start rotations, last result and elapsed time carry over between calls, so calls must
 * come in time order. The pose needs fresh tracked rotations each time, or a null shape would aim
 * at its own earlier output.
 */
#include "pipeline/solve/HandRigPair.h"

#include "pipeline/solve/PoseHandShape.h"

#include <algorithm>

namespace quorvel {

HandRigPair::HandRigPair(const Skeleton& skeleton, double transition) : transition_s(transition) {
  hands[0].rig = BuildHandRig(skeleton, 0);
  hands[1].rig = BuildHandRig(skeleton, 1);
}

void ApplyHandShapes(HandRigPair& pair,
                     const std::array<const HandShape*, 2>& shapes,
                     double dt_s,
                     SkeletonPose& pose) {
  const double dt = std::max(0.0, dt_s);
  for (std::size_t side = 0; side < 2; ++side) {
    HandRigState& hand = pair.hands[side];
    if (!hand.rig.valid) continue;
    const HandShape* shape = shapes[side];
    const std::vector<int>& joints = hand.rig.joints;
    std::vector<Eigen::Quaterniond> target;
    if (shape) {
      target = PoseHandShape(hand.rig, *shape);
    } else {
      target.reserve(joints.size());
      for (const int joint : joints) target.push_back(pose.LocalRotation(joint));
    }
    // The first call sets the clock to the full duration, so the goal shows at once.
    if (!hand.started) {
      hand.started = true;
      hand.last_shape = shape;
      hand.elapsed_s = pair.transition_s;
      hand.from = target;
    } else if (shape != hand.last_shape) {
      hand.last_shape = shape;
      hand.from = hand.current;
      hand.elapsed_s = 0.0;
    }
    // Time is added even right after a reset, so a switch already moves in its first frame: 0.05 s
    // of 0.2 s gives t = 0.25 and s = 0.156.
    hand.elapsed_s += dt;
    double t = 1.0;
    if (pair.transition_s > 0.0) {
      const double x = hand.elapsed_s / pair.transition_s;
      t = x > 1.0 ? 1.0 : std::max(0.0, x);
    }
    hand.current.resize(joints.size());
    const double s = t * t * (3.0 - 2.0 * t);
    for (std::size_t k = 0; k < joints.size(); ++k) {
      // Copying the goal keeps a finished blend free of slerp rounding.
      if (s >= 1.0) {
        hand.current[k] = target[k];
      } else {
        // Eigen's slerp takes the shorter arc; the result is normalised.
        hand.current[k] = hand.from[k].slerp(s, target[k]).normalized();
      }
    }
    for (std::size_t k = 0; k < joints.size(); ++k) {
      pose.SetLocal(joints[k], hand.current[k], pose.LocalTranslation(joints[k]));
    }
  }
}

}  // namespace quorvel
