// The joint axes the live solvers pose in, for any rig. The solvers write several joints as
// frames with fixed local axes (the Hips as [left | up | forward], every aimed bone along its
// +Y, legs with +X to the actor's right, arms with +Z on the elbow hinge of a forward bend,
// spine, neck and head with +X to the left), while each rig keeps its own rest axes. This
// helper holds a copy of the skeleton whose joints have the solvers' axes at rest, and the
// constant change A_j per joint between the two: global_rig = global_solver * A_j, so
//   local_rig = conj(A_parent) * local_solver * A_j,  translation_rig = conj(A_parent) * t.
// Joints the solvers do not aim keep their own axes (A_j is the identity). On a rig that
// already has these axes every A_j is exactly the identity.
//
// The body frame is the rig's rest frame: up +Z, left from the right to the left upper arm
// (horizontal), forward = left x up.
//
// Thread safety: built once, then only read; const members are safe from any thread.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

class SolverAxes {
 public:
  // Which axis a joint's hint gives once made orthogonal to the bone (+Y).
  enum class HintAxis { kX, kZ };

  // Axes for the body joints of the live body solver: Hips, spine, neck, head, clavicles,
  // upper arms, forearms, thighs, shins and feet. Joints the skeleton lacks, bones of zero
  // length and hints parallel to their bone keep their own axes.
  explicit SolverAxes(const Skeleton& rig);

  // Gives `joint` (a rig joint index) the rest axes Y = towards `toward` (a joint index) and
  // the hint made orthogonal to Y as its X or Z axis; rebuilds the solver skeleton. Does
  // nothing when the bone or the orthogonal hint is shorter than 1e-9. The hand solver adds
  // its joints this way.
  void SetAxes(std::int32_t joint, std::int32_t toward, const Eigen::Vector3d& hint, HintAxis axis);

  // The copy of the rig with the solvers' axes: same joints, order, names, parents, rest
  // positions and standard names. SetAxes replaces it: poses of the old copy must be rebuilt.
  const Skeleton& skeleton() const { return *solver_skeleton_; }
  const Skeleton& rig() const { return rig_; }

  // A_j of a joint.
  const Eigen::Quaterniond& Change(std::int32_t joint) const {
    return change_[static_cast<std::size_t>(joint)];
  }

  // Body frame of the rig's rest pose, world coordinates.
  const Eigen::Vector3d& left() const { return left_; }
  const Eigen::Vector3d& forward() const { return forward_; }

  // Writes every joint of a rig pose into a pose of skeleton().
  void ToSolver(const SkeletonPose& rig_pose, SkeletonPose& solver_pose) const;
  // A joint's local rotation and translation of skeleton() given back in the rig's axes.
  Eigen::Quaterniond RigLocalRotation(std::int32_t joint, const Eigen::Quaterniond& local) const;
  Eigen::Vector3d RigLocalTranslation(std::int32_t joint, const Eigen::Vector3d& local) const;

 private:
  void AssignAxes(std::int32_t joint,
                  std::int32_t toward,
                  const Eigen::Vector3d& hint,
                  HintAxis axis);
  const Eigen::Quaterniond& ParentChange(std::int32_t joint) const;
  static bool IsIdentity(const Eigen::Quaterniond& q);
  void Rebuild();

  Skeleton rig_;
  std::shared_ptr<const Skeleton> solver_skeleton_;
  std::vector<Eigen::Quaterniond> change_;
  std::vector<Eigen::Quaterniond> rest_global_;
  std::vector<Eigen::Vector3d> rest_position_;
  Eigen::Vector3d left_ = Eigen::Vector3d::UnitX();
  Eigen::Vector3d forward_ = -Eigen::Vector3d::UnitY();
};

}  // namespace quorvel
