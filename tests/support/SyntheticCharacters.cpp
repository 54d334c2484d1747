/*
 * Builds one synthetic skeleton and skin, then makes views that share both and differ only in id
 * and in the position of their root joint.
 */
#include "support/SyntheticCharacters.h"

#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"

#include <memory>
#include <string>

namespace quorvel::testing {

std::vector<ActorRenderView> SyntheticCharacters(int count, int vertices_per_joint) {
  auto skeleton = std::make_shared<const Skeleton>(SyntheticRig().Build());
  auto mesh =
      std::make_shared<const SkinMesh>(SyntheticSkin(*skeleton, 11, {}, vertices_per_joint));
  std::vector<ActorRenderView> actors;
  for (int i = 0; i < count; ++i) {
    ActorRenderView view;
    view.id = "character" + std::to_string(i);
    view.skeleton = skeleton;
    view.mesh = mesh;
    view.pose = SkeletonPose(*skeleton);
    // Joint 0 is the rig's root, so moving it carries the whole body: view 0 stands at x = -1,
    // view 2 at x = 1, y = 0.6.
    view.pose.SetLocal(0,
                       view.pose.LocalRotation(0),
                       view.pose.LocalTranslation(0) + Eigen::Vector3d(i - 1.0, 0.3 * i, 0.0));
    actors.push_back(view);
  }
  return actors;
}

}  // namespace quorvel::testing
