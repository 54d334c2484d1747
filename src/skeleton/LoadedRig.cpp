#include "skeleton/LoadedRig.h"

#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigFloor.h"

namespace quorvel {

LoadedRig LoadCharacterRig(const std::string& rig_path) {
  LoadedRig loaded;
  {
    // The scene (and its FBX objects) goes at the end of this block, under the FBX lock, before
    // the mesh is bound: only the skeleton and the mesh are kept.
    const ImportedFbxScene scene = ImportFbxScene(rig_path);
    loaded.imported_mesh = std::make_shared<const SkinMesh>(scene.mesh);
    const ResolvedJointMap joint_map = LoadJointMap(rig_path, scene.skeleton);
    RigMapping mapping = BuildRigMapping(scene.skeleton, joint_map, loaded.imported_mesh.get());
    // The skin, not the joints, shows where the character's soles are: its floor is found
    // from it.
    const std::optional<double> skin_lowest = LowestSkinHeight(scene.mesh);
    mapping.rig.SetRestSkinLowest(skin_lowest);
    mapping.standard.SetRestSkinLowest(skin_lowest);
    loaded.mapping = std::make_shared<const RigMapping>(std::move(mapping));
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
