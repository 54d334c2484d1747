// The ray maths of picking: skinned meshes against linear blend skinning, triangles, bones,
// which entity wins, the floor against surfaces, meshes that do not fit their pose, and the
// box shortcuts against testing every triangle.
#include "compose/evaluation/ResolveComposition.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "ui/compose/PickingScenes.h"
#include "ui/compose/RayPicking.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::CharacterRecord;
using testing::PrimitiveRecord;

constexpr double kPi = 3.14159265358979323846;

Transform At(const Eigen::Vector3d& t) {
  Transform transform;
  transform.t = t;
  return transform;
}

EntityPose Box(const std::string& id, const Eigen::Vector3d& t, double size = 1.0) {
  return PrimitiveRecord(id, PrimitiveShape::kBox, Eigen::Vector3d::Constant(size), At(t));
}

// A two-joint skeleton: a root at the origin and a joint 1 m up.
std::shared_ptr<const Skeleton> Stick() {
  auto skeleton = std::make_shared<Skeleton>();
  skeleton->AddJoint("root", -1, Eigen::Matrix4d::Identity());
  Eigen::Matrix4d up = Eigen::Matrix4d::Identity();
  up(2, 3) = 1.0;
  skeleton->AddJoint("tip", 0, up);
  return skeleton;
}

EntityPose StickRecord(const std::string& id, std::shared_ptr<const SkinMesh> mesh = nullptr) {
  EntityPose record;
  record.id = id;
  record.skeleton = Stick();
  record.mesh = std::move(mesh);
  SkeletonPose pose(*record.skeleton);
  pose.UpdateGlobals();
  record.pose = std::move(pose);
  return record;
}

TEST(RayPickingTest, SkinnedVerticesAreLinearBlendSkinningWithTheWeightsMadeWhole) {
  auto skeleton = std::make_shared<const Skeleton>(testing::SyntheticRig().Build());
  auto mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(*skeleton, 3, {}, 4));
  const EntityPose record =
      CharacterRecord("hero", skeleton, mesh, Eigen::Vector3d(0.4, -0.2, 0.0), 0.7);
  const std::vector<Eigen::Vector3d> picked = PickedMeshVertices(record);
  SkeletonPose pose = *record.pose;
  const std::vector<Eigen::Vector3d> skinned = testing::DeformSkin(*mesh, pose);
  ASSERT_EQ(picked.size(), skinned.size());
  for (std::size_t v = 0; v < picked.size(); ++v) {
    double weight_sum = 0.0;
    for (const float w : mesh->vertices[v].weights) weight_sum += w;
    EXPECT_LT((picked[v] - skinned[v] / weight_sum).norm(), 1e-9) << v;
  }
  // Not the rest pose: the comparison means something.
  EXPECT_GT((picked[0] - mesh->vertices[0].position.cast<double>()).norm(), 0.1);
}

TEST(RayPickingTest, UnusableInfluencesCountForNothingAndAVertexWithoutAnyStaysAtRest) {
  auto mesh = std::make_shared<SkinMesh>();
  SkinVertex vertex;
  vertex.position = Eigen::Vector3f(1.0f, 2.0f, 3.0f);
  // Joint 0 alone counts: 7 and 1 are past the bind matrices, -1 is empty.
  vertex.joints = {7, 0, -1, 1};
  vertex.weights = {0.5f, 0.25f, 0.5f, 0.5f};
  mesh->vertices.push_back(vertex);
  // Nothing counts: 0 weighs nothing and -1 is empty.
  vertex.joints = {5, -1, 0, 1};
  vertex.weights = {1.0f, 1.0f, 0.0f, -1.0f};
  mesh->vertices.push_back(vertex);
  mesh->vertices.push_back(vertex);
  mesh->indices = {0, 1, 2};
  mesh->inverse_bind_matrices = {Eigen::Matrix4d::Identity()};
  Transform moved;
  moved.t = Eigen::Vector3d(10.0, 0.0, 0.0);
  EntityPose record = PrimitiveRecord("p", PrimitiveShape::kBox, Eigen::Vector3d::Ones(), moved);
  record.mesh = mesh;
  const std::vector<Eigen::Vector3d> picked = PickedMeshVertices(record);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_LT((picked[0] - Eigen::Vector3d(11.0, 2.0, 3.0)).norm(), 1e-12);
  EXPECT_LT((picked[1] - Eigen::Vector3d(1.0, 2.0, 3.0)).norm(), 1e-12);
}

// A mesh with more bind matrices than its pose has joints is not drawn; it is tested by its
// bones, and its globals are never read past the pose.
TEST(RayPickingTest, AMeshBoundToMoreJointsThanThePoseIsTestedByItsBones) {
  auto mesh = std::make_shared<SkinMesh>(BuildPrimitiveMesh(PrimitiveShape::kBox, {4.0, 4.0, 4.0}));
  for (SkinVertex& vertex : mesh->vertices) vertex.joints = {5, 0, -1, -1};
  mesh->inverse_bind_matrices.assign(6, Eigen::Matrix4d::Identity());
  const EntityPose record = StickRecord("stick", mesh);
  ScenePose scene;
  scene.entities.push_back(record);
  EXPECT_TRUE(PickedMeshVertices(record).empty());
  // Through the box's corner region, far from the bone: no hit.
  EXPECT_FALSE(RayPickEntity(scene, {1.5, -5.0, 1.5}, {0.0, 1.0, 0.0}));
  // Past the bone 5 cm away: a hit at the bone.
  const auto hit = RayPickEntity(scene, {0.05, -5.0, 0.5}, {0.0, 1.0, 0.0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "stick");
  EXPECT_NEAR(hit->distance, 5.0, 1e-12);
}

// A prop or primitive mesh that the renderer does not draw is not hit either: its skeleton is
// the default one, which has no bones to test.
TEST(RayPickingTest, APropMeshThatCannotBeDrawnIsNeverHit) {
  EntityPose record = Box("box", Eigen::Vector3d::Zero());
  auto mesh = std::make_shared<SkinMesh>(*record.mesh);
  mesh->inverse_bind_matrices.push_back(Eigen::Matrix4d::Identity());
  record.mesh = mesh;
  ScenePose scene;
  scene.entities.push_back(record);
  EXPECT_FALSE(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0}));
  scene.entities[0] = Box("box", Eigen::Vector3d::Zero());
  EXPECT_TRUE(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0}));
}

struct BoneCase {
  std::string label;
  double offset;  // how far from the bone the ray passes
  bool hit;
};

void PrintTo(const BoneCase& c, std::ostream* os) { *os << c.label; }

class RayPickBoneTest : public ::testing::TestWithParam<BoneCase> {};

TEST_P(RayPickBoneTest, ASkeletonWithoutAMeshIsHitWithinSixCentimetresOfABone) {
  ScenePose scene;
  scene.entities.push_back(StickRecord("stick"));
  const BoneCase& c = GetParam();
  const auto hit = RayPickEntity(scene, {c.offset, -3.0, 0.4}, {0.0, 2.0, 0.0});
  EXPECT_EQ(hit.has_value(), c.hit);
  if (hit) {
    EXPECT_NEAR(hit->distance, 3.0, 1e-12);
  }
}

const BoneCase kBoneCases[] = {
    {"Through", 0.0, true},
    {"FiveCentimetres", 0.05, true},
    {"SevenCentimetres", 0.07, false},
};
INSTANTIATE_TEST_SUITE_P(Offsets,
                         RayPickBoneTest,
                         ::testing::ValuesIn(kBoneCases),
                         testing::CaseLabel());

TEST(RayPickingTest, WhatIsNeverHit) {
  ScenePose scene;
  // A skeleton without joints.
  EntityPose empty_skeleton;
  empty_skeleton.id = "bare";
  empty_skeleton.skeleton = std::make_shared<const Skeleton>();
  empty_skeleton.pose.emplace(*empty_skeleton.skeleton);
  scene.entities.push_back(empty_skeleton);
  // The default skeleton without a mesh (a prop whose file did not load).
  EntityPose unloaded;
  unloaded.id = "unloaded";
  unloaded.skeleton = DefaultSkeleton();
  unloaded.pose.emplace(*unloaded.skeleton);
  scene.entities.push_back(unloaded);
  // A hidden box, a box without a pose, a box without a skeleton, an empty, a camera.
  EntityPose hidden = Box("hidden", Eigen::Vector3d::Zero());
  hidden.visible = false;
  scene.entities.push_back(hidden);
  EntityPose unposed = Box("unposed", Eigen::Vector3d::Zero());
  unposed.pose.reset();
  scene.entities.push_back(unposed);
  EntityPose no_skeleton = Box("no_skeleton", Eigen::Vector3d::Zero());
  no_skeleton.skeleton.reset();
  scene.entities.push_back(no_skeleton);
  EntityPose camera;
  camera.id = "camera";
  camera.camera = CameraComponent();
  scene.entities.push_back(camera);
  for (const bool boxes : {true, false}) {
    EXPECT_FALSE(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0}, {boxes}));
  }
}

TEST(RayPickingTest, TheNearerSurfaceWinsAndOfTwoAtOneDistanceTheEarlierRecord) {
  ScenePose scene;
  scene.entities.push_back(Box("far", {0.0, 4.0, 0.0}));
  scene.entities.push_back(Box("near", {0.0, 2.0, 0.0}));
  scene.entities.push_back(Box("twin", {0.0, 2.0, 0.0}));
  const auto hit = RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "near");
  EXPECT_NEAR(hit->distance, 6.5, 1e-12);
  std::swap(scene.entities[1], scene.entities[2]);
  EXPECT_EQ(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0})->id, "twin");
}

// The distance is along the unit ray, however long the direction given.
TEST(RayPickingTest, DistancesAreInMetresAlongTheRay) {
  ScenePose scene;
  scene.entities.push_back(Box("box", Eigen::Vector3d::Zero()));
  const auto hit = RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1e-6, 0.0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 4.5, 1e-12);
  EXPECT_FALSE(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1e-13, 0.0}));
}

// A turned and scaled box: the ray meets its face where the turned, scaled corners put it.
TEST(RayPickingTest, ATurnedAndScaledPrimitiveIsHitWhereItsMatrixPutsIt) {
  Transform transform;
  transform.t = Eigen::Vector3d(1.0, 2.0, 0.0);
  transform.r = Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 4.0, Eigen::Vector3d::UnitZ()));
  transform.s = Eigen::Vector3d(2.0, 2.0, 3.0);
  ScenePose scene;
  scene.entities.push_back(
      PrimitiveRecord("box", PrimitiveShape::kBox, Eigen::Vector3d::Ones(), transform));
  // Along +Y through the box's middle: its near corner is 2 · 0.5 · √2 before the centre.
  const auto hit = RayPickEntity(scene, {1.0, -3.0, 1.0}, {0.0, 1.0, 0.0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 5.0 - std::sqrt(2.0), 1e-9);
  // Above the scaled height (3 m) it misses.
  EXPECT_FALSE(RayPickEntity(scene, {1.0, -3.0, 3.1}, {0.0, 1.0, 0.0}));
  EXPECT_TRUE(RayPickEntity(scene, {1.0, -3.0, 2.9}, {0.0, 1.0, 0.0}));
}

// A prop behind a character's box but in front of the triangles the ray meets: the prop wins.
TEST(RayPickingTest, APropInsideACharactersBoxWinsWhenItsTrianglesAreNearer) {
  auto skeleton = std::make_shared<const Skeleton>(testing::SyntheticRig().Build());
  auto mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(*skeleton, 5, {}, 40));
  ScenePose scene;
  scene.entities.push_back(CharacterRecord("hero", skeleton, mesh, Eigen::Vector3d::Zero(), 0.0));
  const Eigen::Vector3d origin(0.0, -5.0, 1.0);
  // Aim at a triangle of the character.
  const std::vector<Eigen::Vector3d> points = PickedMeshVertices(scene.entities[0]);
  const Eigen::Vector3d target = (points[0] + points[1] + points[2]) / 3.0;
  const Eigen::Vector3d direction = (target - origin).normalized();
  const auto character = RayPickEntity(scene, origin, direction);
  ASSERT_TRUE(character);
  EXPECT_EQ(character->id, "hero");
  // A small box 5 cm before that hit, on the ray.
  const Eigen::Vector3d before = origin + (character->distance - 0.05) * direction;
  scene.entities.push_back(PrimitiveRecord(
      "crate", PrimitiveShape::kSphere, Eigen::Vector3d::Constant(0.04), At(before)));
  scene.entities.back().world(2, 3) -= 0.02;
  const auto hit = RayPickEntity(scene, origin, direction);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "crate");
  EXPECT_LT(hit->distance, character->distance);
}

TEST(RayPickingTest, ANonFiniteWorldMatrixHitsNothing) {
  ScenePose scene;
  scene.entities.push_back(Box("box", Eigen::Vector3d::Zero()));
  scene.entities[0].world(0, 0) = std::numeric_limits<double>::quiet_NaN();
  scene.entities.push_back(Box("inf", {0.0, 2.0, 0.0}));
  scene.entities[1].world(1, 3) = std::numeric_limits<double>::infinity();
  for (const bool boxes : {true, false}) {
    EXPECT_FALSE(RayPickEntity(scene, {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0}, {boxes}));
  }
}

struct SurfaceCase {
  std::string label;
  Eigen::Vector3d origin;
  Eigen::Vector3d direction;
  std::optional<Eigen::Vector3d> point;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.label; }

class RaySurfacePointTest : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(RaySurfacePointTest, TheNearerOfTheEntityAndTheFloor) {
  ScenePose scene;
  scene.entities.push_back(Box("box", Eigen::Vector3d::Zero()));
  // A plane primitive lying on the floor: its hit is the floor's, and the floor point stays.
  scene.entities.push_back(PrimitiveRecord(
      "mat", PrimitiveShape::kPlane, Eigen::Vector3d(2.0, 2.0, 0.0), At({5.0, 0.0, 0.0})));
  const SurfaceCase& c = GetParam();
  const auto point = RaySurfacePoint(scene, c.origin, c.direction);
  ASSERT_EQ(point.has_value(), c.point.has_value());
  if (point) {
    EXPECT_LT((*point - *c.point).norm(), 1e-9) << point->transpose();
  }
}

const SurfaceCase kSurfaceCases[] = {
    {"BoxTop", {0.2, 0.1, 5.0}, {0.0, 0.0, -2.0}, Eigen::Vector3d(0.2, 0.1, 1.0)},
    {"BoxSide", {0.0, -5.0, 0.5}, {0.0, 1.0, 0.0}, Eigen::Vector3d(0.0, -0.5, 0.5)},
    {"Floor", {3.0, 0.0, 5.0}, {0.0, 0.0, -1.0}, Eigen::Vector3d(3.0, 0.0, 0.0)},
    {"PlaneOnTheFloor", {5.0, 0.0, 5.0}, {0.1, 0.0, -1.0}, Eigen::Vector3d(5.5, 0.0, 0.0)},
    {"UpIntoTheSky", {3.0, 0.0, 5.0}, {0.0, 0.0, 1.0}, std::nullopt},
    {"EyeBelowTheFloor", {3.0, 0.0, -1.0}, {0.0, 0.0, -1.0}, std::nullopt},
    {"LevelPastEverything", {3.0, 0.0, 2.0}, {0.0, 1.0, 0.0}, std::nullopt},
    {"NoDirection", {0.0, 0.0, 5.0}, {0.0, 0.0, 0.0}, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Rays,
                         RaySurfacePointTest,
                         ::testing::ValuesIn(kSurfaceCases),
                         testing::CaseLabel());

// The shortcuts (boxes that hold each mesh whatever its pose, nearest first) change nothing:
// 10,000 rays through a crowd of characters and primitives hit the same entity at the same
// distance as testing every triangle of every mesh.
TEST(RayPickingTest, TheBoxShortcutsChangeNoHit) {
  ScenePose scene = testing::Crowd(4, 20, 15);
  // One primitive turned and scaled, one character's mesh shared by a second at the same place.
  scene.entities[5].world.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.6, Eigen::Vector3d(1.0, 1.0, 0.0).normalized()).toRotationMatrix() *
      Eigen::Vector3d(1.5, 0.5, 2.0).asDiagonal();
  scene.entities.push_back(scene.entities[1]);
  scene.entities.back().id = "twin";
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> x(-3.0, 3.0);
  std::uniform_real_distribution<double> y(-1.0, 5.0);
  std::uniform_real_distribution<double> z(0.0, 2.0);
  int hits = 0;
  for (int i = 0; i < 10000; ++i) {
    const Eigen::Vector3d origin(x(rng), -6.0, 0.5 + z(rng));
    const Eigen::Vector3d target(x(rng), y(rng), z(rng));
    const auto fast = RayPickEntity(scene, origin, target - origin);
    const auto every = RayPickEntity(scene, origin, target - origin, {false});
    ASSERT_EQ(fast.has_value(), every.has_value()) << i;
    if (!fast) continue;
    ++hits;
    EXPECT_EQ(fast->id, every->id) << i;
    EXPECT_EQ(fast->distance, every->distance) << i;
    EXPECT_NE(fast->id, "twin");
  }
  EXPECT_GT(hits, 1000);
}

}  // namespace
}  // namespace quorvel
