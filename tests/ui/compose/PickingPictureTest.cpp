// Picking agrees with the picture: 8 posed characters of the built-in rig, a project prop and
// every primitive shape (one turned and scaled) are each rendered alone by the scene renderer,
// as the composition's render views hand them to it, at 320 x 180 with the depth read back. At
// every 4th pixel away from the edges of what shows, the ray through the pixel's centre names
// the entity whose depth is nearest there, or none where only floor and sky show.
#include "compose/document/PrimitiveMesh.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/CompositionController.h"
#include "pipeline/records/FrameSnapshot.h"
#include "render/OffscreenTarget.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/PropImport.h"
#include "support/ComposeEntities.h"
#include "support/FbxTestSupport.h"
#include "support/GlTestContext.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/PickingScenes.h"
#include "ui/compose/RayPicking.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::CharacterRecord;
using testing::MakeEntity;
using testing::PrimitiveRecord;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

class PickingPictureTest : public testing::GlTest {};

// The document the records stand for, so that the render views are built as the controller
// builds them: characters with a character part, props and primitives with their prop part.
CompositionDocument DocumentOf(const ScenePose& scene) {
  CompositionDocument d;
  d.id = "c1";
  for (const EntityPose& record : scene.entities) {
    Entity e = MakeEntity(record.id);
    if (record.skeleton == DefaultSkeleton()) {
      e.prop = PropComponent();
    } else {
      e.character = CharacterComponent();
    }
    d.entities.push_back(e);
  }
  return d;
}

TEST_F(PickingPictureTest, TheRayNamesTheEntityNearestInThePicture) {
  const LoadedRig rig = LoadCharacterRig(QUORVEL_TEMPLATE_RIG);
  ScenePose scene;
  for (int i = 0; i < 8; ++i) {
    // Two staggered rows, each character turned its own way.
    const Eigen::Vector3d place(-1.6 + 0.95 * (i % 4) + 0.45 * (i / 4), 1.2 * (i / 4), 0.0);
    scene.entities.push_back(CharacterRecord(
        "hero" + std::to_string(i), rig.SharedSkeleton(), rig.SharedMesh(), place, 0.6 * i));
  }
  const auto crate =
      std::make_shared<const SkinMesh>(ImportPropMesh(fbx::testing::FixturePath("prop_crate.fbx")));
  {
    EntityPose prop = PrimitiveRecord("crate", PrimitiveShape::kBox, Eigen::Vector3d::Ones(), {});
    prop.mesh = crate;
    // The crate's middle 2.3 m to the left, on the floor.
    Eigen::Vector3d low = Eigen::Vector3d::Constant(1e9);
    Eigen::Vector3d high = -low;
    for (const SkinVertex& v : crate->vertices) {
      low = low.cwiseMin(v.position.cast<double>());
      high = high.cwiseMax(v.position.cast<double>());
    }
    Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
    world.topRightCorner<3, 1>() =
        Eigen::Vector3d(-2.3, -0.9, 0.0) -
        Eigen::Vector3d(0.5 * (low.x() + high.x()), 0.5 * (low.y() + high.y()), low.z());
    testing::PlaceRecord(prop, world);
    scene.entities.push_back(prop);
  }
  const PrimitiveShape shapes[] = {PrimitiveShape::kBox,
                                   PrimitiveShape::kCylinder,
                                   PrimitiveShape::kSphere,
                                   PrimitiveShape::kPlane,
                                   PrimitiveShape::kWedge};
  for (int i = 0; i < 5; ++i) {
    Transform transform;
    transform.t = Eigen::Vector3d(-1.3 + 0.9 * i, -1.2, i == 3 ? 0.4 : 0.0);
    const Eigen::Vector3d size = shapes[i] == PrimitiveShape::kPlane
                                     ? Eigen::Vector3d(0.8, 0.8, 0.0)
                                     : Eigen::Vector3d::Constant(0.6);
    scene.entities.push_back(
        PrimitiveRecord(std::string(PrimitiveShapeName(shapes[i])), shapes[i], size, transform));
  }
  // The box turned about a slanted axis and scaled unevenly.
  Eigen::Matrix4d turned = scene.entities[9].world;
  turned.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 0.5, 0.3).normalized()).toRotationMatrix() *
      Eigen::Vector3d(1.4, 0.7, 1.1).asDiagonal();
  turned(2, 3) = 0.3;
  testing::PlaceRecord(scene.entities[9], turned);
  // The plane tilted, so that it does not lie in the floor.
  Eigen::Matrix4d tilted = scene.entities[12].world;
  tilted.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.35, Eigen::Vector3d::UnitX()).toRotationMatrix();
  testing::PlaceRecord(scene.entities[12], tilted);

  // A camera 4.5 m back and 1.8 m up, looking a little down.
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  pose.topRightCorner<3, 1>() = Eigen::Vector3d(0.0, -4.5, 1.8);
  CameraComponent lens;
  lens.focal_mm = 30.0;
  const double aspect = static_cast<double>(kWidth) / kHeight;
  const ViewpointCamera camera = CameraSceneView(pose, lens, aspect, aspect);
  const SceneView view{ImVec2(0, 0), ImVec2(kWidth, kHeight), camera.view, camera.projection};

  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  OffscreenTarget target;
  SceneRenderOptions options;
  for (std::size_t t = 0; t < SceneRenderOptions::kCount; ++t) options[t] = false;
  options[SceneRenderOptions::kMesh] = true;
  const auto snapshot = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  const auto render = [&](const std::vector<ActorRenderView>& actors) {
    target.Bind(kWidth, kHeight);
    renderer.SetViewport(kWidth, kHeight);
    renderer.camera.view = camera.view;
    renderer.camera.projection = camera.projection;
    renderer.camera.eye = camera.eye;
    renderer.Render(actors, {}, *snapshot, &options, "", nullptr, nullptr, nullptr);
    return target.ReadDepth();
  };
  const std::vector<float> background = render({});
  const CompositionDocument document = DocumentOf(scene);
  const std::shared_ptr<const std::vector<ActorRenderView>> actors =
      CompositionController::BuildRenderViews(document, scene).actors;
  ASSERT_EQ(actors->size(), scene.entities.size());
  std::vector<std::vector<float>> depths;
  for (const ActorRenderView& actor : *actors) depths.push_back(render({actor}));
  target.Release();
  renderer.Shutdown();

  // Per pixel, the entity nearest in the picture (-1: none), and whether a second one lies
  // within 1e-4 of its depth there.
  const auto at = [](int x, int y) { return static_cast<std::size_t>(y * kWidth + x); };
  std::vector<int> nearest(static_cast<std::size_t>(kWidth * kHeight), -1);
  std::vector<bool> close(nearest.size(), false);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float best = background[at(x, y)] - 1e-5f;
      float second = 2.0f;
      for (std::size_t e = 0; e < depths.size(); ++e) {
        const float d = depths[e][at(x, y)];
        if (d < best) {
          second = best;
          best = d;
          nearest[at(x, y)] = static_cast<int>(e);
        } else if (d < second) {
          second = d;
        }
      }
      close[at(x, y)] = nearest[at(x, y)] >= 0 && second - best < 1e-4f;
    }
  }
  std::vector<int> shown(scene.entities.size(), 0);
  int checked = 0;
  int hits = 0;
  for (int y = 4; y < kHeight - 4; y += 4) {
    for (int x = 4; x < kWidth - 4; x += 4) {
      // Away from edges: the same answer over the 3 x 3 pixels around.
      bool steady = !close[at(x, y)];
      for (int dy = -1; dy <= 1 && steady; ++dy) {
        for (int dx = -1; dx <= 1 && steady; ++dx) {
          steady = nearest[at(x + dx, y + dy)] == nearest[at(x, y)];
        }
      }
      if (!steady) continue;
      ++checked;
      const WorldRay ray = MouseRay(view, ImVec2(x + 0.5f, y + 0.5f));
      const std::optional<EntityHit> hit = RayPickEntity(scene, ray.origin, ray.direction);
      const int expected = nearest[at(x, y)];
      if (expected < 0) {
        EXPECT_FALSE(hit) << "pixel " << x << ", " << y << " hit " << hit->id;
        continue;
      }
      ++hits;
      ++shown[static_cast<std::size_t>(expected)];
      ASSERT_TRUE(hit) << "pixel " << x << ", " << y;
      EXPECT_EQ(hit->id, scene.entities[static_cast<std::size_t>(expected)].id)
          << "pixel " << x << ", " << y;
    }
  }
  EXPECT_GT(checked, 2500);
  EXPECT_GT(hits, 600);
  std::cout << checked << " pixels checked, " << hits << " of them on an entity\n";
  // Every entity shows somewhere away from its edges.
  for (std::size_t e = 0; e < shown.size(); ++e) {
    EXPECT_GT(shown[e], 0) << scene.entities[e].id;
  }
}

}  // namespace
}  // namespace quorvel
