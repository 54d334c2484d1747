// A character's rig file loaded for the application: the mapping between the rig and the
// standard skeleton, the standard skeleton itself and the skin mesh bound to it (with the mesh
// as imported), each shared and constant, so that controllers, the task worker and the
// renderer keep them and hand them between threads without copying.
//
// Thread safety: LoadCharacterRig may run on any thread; its FBX work takes the process-wide
// FBX lock. A LoadedRig is immutable once returned: any number of threads may read it and
// copy or release its pointers at once.
#pragma once

#include "skeleton/RigMapping.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"

#include <memory>
#include <string>

namespace quorvel {

struct LoadedRig {
  std::shared_ptr<const Skeleton> SharedSkeleton() const { return skeleton; }
  std::shared_ptr<const SkinMesh> SharedMesh() const { return mesh; }

  // The rig's mapping onto the standard skeleton.
  std::shared_ptr<const RigMapping> mapping;
  // The mapping's `standard` skeleton, sharing the mapping's ownership: holding it keeps the
  // whole mapping alive.
  std::shared_ptr<const Skeleton> skeleton;
  // The skin mesh bound to the standard skeleton; the imported mesh itself when the mapping is
  // the identity.
  std::shared_ptr<const SkinMesh> mesh;
  // The skin mesh as imported, bound to the rig's own joints.
  std::shared_ptr<const SkinMesh> imported_mesh;
};

// Imports the FBX rig file at the UTF-8 path, lays its joint-map file (if any) over the
// automatic guess, maps the rig onto the standard skeleton (tips sized by the imported mesh)
// and binds the mesh to it. A joint map that does not fit is no error: the rig then loads as
// its own standard skeleton and `mapping->note` says why. Errors of the import ("Failed to
// initialize FBX importer: ...", "Joint already exists: ...") and of the joint-map file
// ("cannot read ...", "not a joint map: ...") pass to the caller; nothing of the load survives
// them and the imported scene is released.
LoadedRig LoadCharacterRig(const std::string& rig_path);

}  // namespace quorvel
