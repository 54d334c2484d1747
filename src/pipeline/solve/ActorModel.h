// One captured actor as the live pipeline sees it: the measured profile and the character's
// standard skeleton and skin mesh. The capture controller makes one per capture actor and hands
// the pipeline constant pointers to them, one per lane; the standing calibration reads the
// skeleton and the profile, the tracker's expected bone lengths come from the profile, and the
// solve takes the skeleton.
//
// Thread safety: the fields are set once, before the model is shared, and never change after;
// readers on any thread hold it through a shared pointer to a constant model.
#pragma once

#include "core/ActorProfile.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"

#include <memory>
#include <string>

namespace quorvel {

class ActorModel {
 public:
  // The mesh and the profile are filled by the maker right after, before publication.
  ActorModel(std::string id, std::string name, std::shared_ptr<const Skeleton> skeleton);

  std::string id;    // the actor profile's id
  std::string name;  // the actor profile's display name
  // The standard skeleton of the character rig.
  std::shared_ptr<const Skeleton> skeleton;
  // The rig's skin mesh bound to that skeleton.
  std::shared_ptr<const SkinMesh> mesh;
  std::shared_ptr<const ActorProfile> profile;
};

}  // namespace quorvel
