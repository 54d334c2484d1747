/*
 * Linear look-up of an evaluated entity by id.
 */
#include "compose/evaluation/ScenePose.h"

namespace quorvel {

const EntityPose* ScenePose::Find(const std::string& id) const {
  for (const EntityPose& entity : entities) {
    if (entity.id == id) return &entity;
  }
  return nullptr;
}

EntityPose* ScenePose::Find(const std::string& id) {
  // The cast removes only the const added here to reach the other overload.
  return const_cast<EntityPose*>(static_cast<const ScenePose&>(*this).Find(id));
}

}  // namespace quorvel
