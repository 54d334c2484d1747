#include "skeleton/LoadedRig.h"

#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMapFile.h"

namespace quorvel {

LoadedRig LoadCharacterRig(const std::string& rig_path) {
  LoadedRig loaded;
  {
    // The scene (and its FBX objects) goes at the end of this block, under the FBX lock, before
    // the mesh is bound: only the skeleton and the mesh are kept.
    const ImportedFbxScene scene = ImportFbxScene(rig_path);
    loaded.imported_mesh = std::make_shared<const SkinMesh>(scene.mesh);
    const ResolvedJointMap joint_map = LoadJointMap(rig_path, scene.skeleton);
    loaded.mapping = std::make_shared<const RigMapping>(
        BuildRigMapping(scene.skeleton, joint_map, loaded.imported_mesh.get()));
  }
  // Aliasing: the skeleton pointer owns the whole mapping.
  loaded.skeleton = std::shared_ptr<const Skeleton>(loaded.mapping, &loaded.mapping->standard);
  loaded.mesh =
      loaded.mapping->identity
          ? loaded.imported_mesh
          : std::make_shared<const SkinMesh>(loaded.mapping->BindMesh(*loaded.imported_mesh));
  return loaded;
}

}  // namespace quorvel
