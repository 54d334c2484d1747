// The solving node of an actor lane once it captures: each step it turns the lane's 3D body
// and hand keypoints into a pose of the actor's skeleton. It filters the keypoints, holds the
// bone lengths to the calibrated ones, detects foot contacts, poses the body, limits joint
// angles, locks planted feet, solves the fingers, blends in the chosen hand shapes and stores
// the pose in the lane.
//
// The solvers are built on the first step with body keypoints, from the lane's actor model and
// the calibration the lane's CalibrateNode stored in the session; a lane without an actor
// model gets no pose. Steps without body keypoints leave every filter and the previous time
// untouched, so the next time step spans the gap.
//
// Thread safety: none; one node per lane, run on the capture controller's thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/nodes/PipeNode.h"

#include <memory>

namespace quorvel {

// The pipeline settings the node copies.
struct AnimateSettings {
  BodySolverConfig body_solver;
  BoneLengthConstraintConfig bone_length_constraint;
  FootContactConfig foot_contact;
  LegIkConfig leg_ik;
  JointLimiterConfig joint_limiter;
  SmoothingConfig smoothing;
};

// The node's settings from the pipeline configuration.
AnimateSettings AnimateSettingsFrom(const PipelineConfig& config);

class AnimateNode : public PipeNode {
 public:
  explicit AnimateNode(const AnimateSettings& settings);
  ~AnimateNode() override;

  // Needs the context's session to be the lane's MocapSessionState holding retargeting data.
  void Process(PipelineContext& context) override;

  // Built on the first solving step; the arm filter only when the arm smoothing differs from
  // the body's; leg locking only when the leg settings enable it and both calibrated ankles
  // are below 0.12 m.
  bool Built() const;
  bool HasArmFilter() const;
  bool LegLockingEnabled() const;
  // The time step the last solve used, seconds.
  double LastDt() const;

 private:
  struct Solvers;
  AnimateSettings settings_;
  std::unique_ptr<Solvers> solvers_;
};

}  // namespace quorvel
