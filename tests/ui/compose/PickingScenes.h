// Evaluated scenes for the picking tests and benchmarks, built record by record as the
// composition's evaluation leaves them: characters of the synthetic rig with a synthetic skin,
// posed (arms lowered, a knee bent) and turned where they stand, and primitives placed by a
// transform with the default skeleton's one joint at their world place.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/PrimitiveMesh.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ScenePose.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <string>

namespace quorvel::testing {

// Turns the local rotation of the joint named `name` (after any "prefix:") by `angle` about
// `axis`; no joint of that name, no turn.
inline void TurnJoint(SkeletonPose& pose,
                      const std::string& name,
                      double angle,
                      const Eigen::Vector3d& axis) {
  for (std::size_t i = 0; i < pose.skeleton().JointCount(); ++i) {
    const std::string& joint_name = pose.skeleton().JointAt(i).name;
    const std::size_t colon = joint_name.rfind(':');
    if ((colon == std::string::npos ? joint_name : joint_name.substr(colon + 1)) != name) continue;
    const auto joint = static_cast<std::int32_t>(i);
    pose.SetLocal(joint,
                  pose.LocalRotation(joint) * Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis)),
                  pose.LocalTranslation(joint));
  }
}

// A character standing at `place` (its rest root moved by it), turned `yaw` radians about z,
// its arms lowered and its left knee bent.
inline EntityPose CharacterRecord(const std::string& id,
                                  std::shared_ptr<const Skeleton> skeleton,
                                  std::shared_ptr<const SkinMesh> mesh,
                                  const Eigen::Vector3d& place,
                                  double yaw) {
  EntityPose record;
  record.id = id;
  record.skeleton = std::move(skeleton);
  record.mesh = std::move(mesh);
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
  record.world.topLeftCorner<3, 3>() = turn.toRotationMatrix();
  record.world.topRightCorner<3, 1>() = place;
  SkeletonPose pose(*record.skeleton);
  pose.SetLocal(0, turn * pose.LocalRotation(0), turn * pose.LocalTranslation(0) + place);
  TurnJoint(pose, "LeftArm", 0.9, Eigen::Vector3d::UnitX());
  TurnJoint(pose, "RightArm", -0.9, Eigen::Vector3d::UnitX());
  TurnJoint(pose, "LeftLeg", 0.7, Eigen::Vector3d::UnitX());
  pose.UpdateGlobals();
  record.pose = std::move(pose);
  return record;
}

// A primitive of `shape` and `size` placed by `transform`.
inline EntityPose PrimitiveRecord(const std::string& id,
                                  PrimitiveShape shape,
                                  const Eigen::Vector3d& size,
                                  const Transform& transform) {
  EntityPose record;
  record.id = id;
  record.local = transform;
  record.world = transform.ToMatrix();
  record.skeleton = DefaultSkeleton();
  record.mesh = std::make_shared<const SkinMesh>(BuildPrimitiveMesh(shape, size));
  SkeletonPose pose(*record.skeleton);
  pose.SetLocal(0, transform.r.normalized(), transform.t);
  pose.UpdateGlobals();
  record.pose = std::move(pose);
  return record;
}

// Moves a prop or primitive record to `world`, its pose's one joint with it (the proper rotation
// of the world matrix and its translation), as evaluation places them.
inline void PlaceRecord(EntityPose& record, const Eigen::Matrix4d& world) {
  record.world = world;
  Eigen::Matrix3d rotation;
  Eigen::Matrix3d scaling;
  Eigen::Affine3d(world).computeRotationScaling(&rotation, &scaling);
  record.pose->SetLocal(0, Eigen::Quaterniond(rotation), world.topRightCorner<3, 1>());
  record.pose->UpdateGlobals();
}

// `characters` characters of about 65 · `vertices_per_joint` vertices in a row along x at
// y = 0 (1 m apart, centred on x = 0, each turned a little), then `primitives` default-sized
// primitives of every shape in rows of 10 from y = 3 m, 1 m apart.
inline ScenePose Crowd(int characters, int vertices_per_joint, int primitives) {
  auto skeleton = std::make_shared<const Skeleton>(SyntheticRig().Build());
  auto mesh = std::make_shared<const SkinMesh>(SyntheticSkin(*skeleton, 7, {}, vertices_per_joint));
  ScenePose scene;
  for (int i = 0; i < characters; ++i) {
    const double x = i - 0.5 * (characters - 1);
    scene.entities.push_back(CharacterRecord("character" + std::to_string(i),
                                             skeleton,
                                             mesh,
                                             Eigen::Vector3d(x, 0.0, 0.0),
                                             0.3 * std::sin(i)));
  }
  for (int i = 0; i < primitives; ++i) {
    const auto shape = static_cast<PrimitiveShape>(1 + i % 5);
    Transform transform;
    transform.t = Eigen::Vector3d(i % 10 - 4.5, 3.0 + i / 10, 0.0);
    scene.entities.push_back(PrimitiveRecord(
        "primitive" + std::to_string(i), shape, PrimitiveDefaults(shape).size, transform));
  }
  return scene;
}

}  // namespace quorvel::testing
