/*
 * Checks the matrix that fits a light's view around the actors that cast shadows, without any GL
 * context. CrateView and CharacterView build the actors, Scenes combines them, and each test hands
 * a scene and a light direction to FitShadowMatrix. BoundPoints works out independently which
 * points the fit has to enclose. The parameterised tests then check enclosure, the size of the
 * fitted radius, steadiness under tiny moves, steep lights, and the inputs for which no valid fit
 * exists.
 */
#include "render/FitShadowMatrix.h"
#include "render/ShadowMap.h"
#include "skeleton/PropImport.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Points = std::vector<Eigen::Vector3d>;

// Reads the floats column by column, Eigen's default order, and returns a copy that does not
// depend on the lifetime of `m`.
Eigen::Matrix4f ToEigen(const Mat4f& m) { return Eigen::Map<const Eigen::Matrix4f>(m.data()); }

std::shared_ptr<const SkinMesh> CrateMesh() {
  // Imported once, on first use, and then shared read-only by every crate view.
  static const auto mesh =
      std::make_shared<const SkinMesh>(ImportPropMesh(fbx::testing::FixturePath("prop_crate.fbx")));
  return mesh;
}

// The crate as a prop: one root joint placed by `rotation` and `translation`, stretched twice
// along its own X by the mesh transform.
ActorRenderView CrateView(const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation) {
  auto skeleton = std::make_shared<Skeleton>();
  skeleton->AddJoint("root", -1, Eigen::Matrix4d::Identity());
  ActorRenderView view;
  view.id = "crate";
  view.skeleton = skeleton;
  view.mesh = CrateMesh();
  view.pose = SkeletonPose(*skeleton);
  // Joint 0 is the root, and the crate's only joint, so this places the whole prop in the world.
  view.pose.SetLocal(0, rotation, translation);
  view.rigid = true;
  // Applied to the vertices before the root joint's transform, so the stretch follows the crate's
  // own X axis however the crate is turned.
  view.mesh_transform = Eigen::Vector3f(2.0f, 1.0f, 1.0f).asDiagonal();
  return view;
}

// The synthetic rig, its hips moved by `offset` and turned by `turn`, its arms `arm_deg` down.
ActorRenderView CharacterView(const Eigen::Vector3d& offset,
                              const Eigen::Quaterniond& turn,
                              double arm_deg) {
  auto skeleton = std::make_shared<Skeleton>(testing::SyntheticRig().Build());
  ActorRenderView view;
  view.id = "actor";
  view.skeleton = skeleton;
  // The skin is built from the same skeleton that the view and the pose use, so their joint
  // indices agree.
  view.mesh = std::make_shared<const SkinMesh>(testing::SyntheticSkin(*skeleton, 7));
  view.pose = SkeletonPose(*skeleton);
  // The turn is multiplied from the left, after the rest rotation, and the offset is added to the
  // rest translation, so a zero offset leaves the hips where the rig put them.
  view.pose.SetLocal(0, turn * view.pose.LocalRotation(0), view.pose.LocalTranslation(0) + offset);
  for (const char* arm : {"mixamorig:LeftArm", "mixamorig:RightArm"}) {
    const std::int32_t joint = skeleton->JointIndex(arm);
    const Eigen::Quaterniond down(
        Eigen::AngleAxisd(arm_deg * EIGEN_PI / 180, Eigen::Vector3d::UnitY()));
    // Only the rotation changes; the joint keeps its rest translation, so the arm stays attached
    // where it was.
    view.pose.SetLocal(
        joint, down * view.pose.LocalRotation(joint), view.pose.LocalTranslation(joint));
  }
  return view;
}

// What the fit must hold: the rigid vertices and the character joints, computed here in
// doubles from the views' own data.
Points BoundPoints(const std::vector<ActorRenderView>& actors) {
  Points points;
  for (const ActorRenderView& view : actors) {
    // The global transforms are computed on a copy, which leaves the caller's pose in the state it
    // came in.
    SkeletonPose pose = view.pose;
    if (view.rigid) {
      // Each vertex goes through the mesh transform first and then the root joint, the order that
      // makes the stretch turn with the prop.
      const Eigen::Matrix4d root = pose.GlobalMatrix(0);
      for (const SkinVertex& v : view.mesh->vertices) {
        const Eigen::Vector3d local =
            view.mesh_transform.cast<double>() * v.position.cast<double>();
        points.push_back((root * local.homogeneous()).head<3>());
      }
    } else {
      // A character counts by its joints alone; its skin vertices are not part of the bound.
      for (std::size_t j = 0; j < pose.JointCount(); ++j) {
        points.push_back(pose.GlobalPosition(static_cast<std::int32_t>(j)));
      }
    }
  }
  return points;
}

// Moves every actor by `shift` in the world.
std::vector<ActorRenderView> Shifted(std::vector<ActorRenderView> actors,
                                     const Eigen::Vector3d& shift) {
  for (ActorRenderView& view : actors) {
    // Both kinds of actor hang from joint 0, so moving its translation moves the whole actor and
    // changes neither its shape nor its orientation.
    view.pose.SetLocal(0, view.pose.LocalRotation(0), view.pose.LocalTranslation(0) + shift);
  }
  return actors;
}

struct Scene {
  std::string name;
  std::vector<ActorRenderView> actors;
};

// Covers each kind of actor alone, at the origin and moved, and then a mix whose bound spans
// several actors. The views are built anew on every call.
std::vector<Scene> Scenes() {
  const Eigen::Quaterniond none = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond quarter(Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond tilted(Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 1, 0).normalized()));
  return {
      {"crate", {CrateView(none, Eigen::Vector3d::Zero())}},
      {"tilted crate far out", {CrateView(tilted, Eigen::Vector3d(6.3, -4.1, 0.7))}},
      {"character at rest", {CharacterView(Eigen::Vector3d::Zero(), none, 0)}},
      {"turned character, arms down", {CharacterView(Eigen::Vector3d(-1.2, 2.5, 0), quarter, 70)}},
      {"two characters and the crate",
       {CharacterView(Eigen::Vector3d(1.5, 0, 0), none, 30),
        CharacterView(Eigen::Vector3d(-2.0, 1.0, 0.1), quarter, -40),
        CrateView(none, Eigen::Vector3d(0.3, -1.7, 0))}},
  };
}

struct LightCase {
  std::string label;
  std::array<float, 3> to_light;
};

void PrintTo(const LightCase& c, std::ostream* os) { *os << c.label; }

// Scales a direction to length 1. The input must not be zero, as its length is the divisor. For
// (0.9, 0.35, 0.12) the length is about 0.973, giving about (0.925, 0.360, 0.123).
std::array<float, 3> Unit(float x, float y, float z) {
  const float n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

class FitShadowMatrixTest : public ::testing::TestWithParam<LightCase> {};

// 1 / r: the first row of the light's rotation scaled by the projection.
float RadiusOf(const Mat4f& m) { return 1.0f / ToEigen(m).block<1, 3>(0, 0).norm(); }

TEST_P(FitShadowMatrixTest, HoldsEveryCasterInsideTheClipCube) {
  for (const Scene& scene : Scenes()) {
    SCOPED_TRACE(scene.name);
    const ShadowCamera camera = FitShadowMatrix(scene.actors, GetParam().to_light);
    ASSERT_TRUE(camera.valid);
    const Eigen::Matrix4f m = ToEigen(camera.light_view_proj);
    for (const Eigen::Vector3d& p : BoundPoints(scene.actors)) {
      const Eigen::Vector4f clip = m * p.cast<float>().homogeneous();
      // The projection is orthographic, so w stays 1 and the coordinates can be compared with the
      // cube below without dividing by it.
      EXPECT_NEAR(clip.w(), 1.0f, 1e-6f);
      // The largest of |x|, |y| and |z| decides, so one comparison covers all six faces of the
      // cube. There is no tolerance: the fit needs some room of its own.
      EXPECT_LE(clip.head<3>().cwiseAbs().maxCoeff(), 1.0f) << p.transpose();
    }
  }
}

TEST_P(FitShadowMatrixTest, RadiusIsTheHalfDiagonalPlusHalfAMetreInHalfMetreSteps) {
  for (const Scene& scene : Scenes()) {
    SCOPED_TRACE(scene.name);
    // A new box is empty, so the first point sets both of its corners. Its sides follow the world
    // axes, not the light's, and so the radius does not depend on the light.
    Eigen::AlignedBox3d box;
    for (const Eigen::Vector3d& p : BoundPoints(scene.actors)) box.extend(p);
    const double least = box.diagonal().norm() / 2 + 0.5;
    const float radius =
        RadiusOf(FitShadowMatrix(scene.actors, GetParam().to_light).light_view_proj);
    // In half-metre steps, twice the radius is a whole number. With a half diagonal of 1.2 the
    // least radius is 1.7, and the only step from 1.7 up to but not including 2.2 is 2.0.
    EXPECT_NEAR(radius * 2, std::round(radius * 2), 1e-4);
    EXPECT_GE(radius, least - 1e-4);
    EXPECT_LT(radius, least + 0.5);
  }
}

// The world origin's image in shadow texels, from the left and bottom edges of the map.
Eigen::Vector2f OriginTexel(const Mat4f& m) {
  // Clip -1 becomes texel 0, clip 0 the middle of the map and clip 1 its far edge, which is why 1
  // is added before scaling by half the map size.
  const Eigen::Vector4f clip = ToEigen(m) * Eigen::Vector4f(0, 0, 0, 1);
  return (clip.head<2>() / clip.w() + Eigen::Vector2f::Ones()) * (kShadowMapSize / 2.0f);
}

TEST_P(FitShadowMatrixTest, SubTexelMovesShiftTheShadowByWholeTexelsOnly) {
  for (const Scene& scene : Scenes()) {
    SCOPED_TRACE(scene.name);
    const Mat4f base = FitShadowMatrix(scene.actors, GetParam().to_light).light_view_proj;
    // The map spans two radii across kShadowMapSize texels, which gives the size of one texel in
    // metres.
    const float texel_m = 2 * RadiusOf(base) / kShadowMapSize;
    // All moves are shorter than one texel. A fit that simply followed the actors would shift the
    // map by a fraction of a texel, and shadow edges would shimmer.
    for (const double fraction : {0.13, 0.35, 0.5, 0.81}) {
      const Eigen::Vector3d shift =
          Eigen::Vector3d(0.8, -0.5, 0.33).normalized() * fraction * texel_m;
      const Mat4f moved =
          FitShadowMatrix(Shifted(scene.actors, shift), GetParam().to_light).light_view_proj;
      // This comes first because a different radius would change the size of a texel, and the
      // steps measured below would mean nothing.
      ASSERT_FLOAT_EQ(RadiusOf(moved), RadiusOf(base));
      // The origin stands still in the world, so its movement on the map is the movement of the
      // texel grid.
      const Eigen::Vector2f step = OriginTexel(moved) - OriginTexel(base);
      for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(step[axis], std::round(step[axis]), 0.01) << "fraction " << fraction;
      }
    }
  }
}

const LightCase kLights[] = {
    {"Default", Unit(0.34f, -0.56f, 0.75f)},
    {"StraightDown", {0.0f, 0.0f, 1.0f}},
    {"LowAngle", Unit(0.9f, 0.35f, 0.12f)},
};

INSTANTIATE_TEST_SUITE_P(Lights,
                         FitShadowMatrixTest,
                         ::testing::ValuesIn(kLights),
                         testing::CaseLabel());

class SteepLightTest : public ::testing::TestWithParam<LightCase> {};

// Along the vertical, world +Z cannot serve as the light's up: +Y does, and the matrix stays
// finite and invertible.
TEST_P(SteepLightTest, UsesYAsUp) {
  const std::vector<ActorRenderView> actors = {
      CrateView(Eigen::Quaterniond::Identity(), {1, 2, 0})};
  const ShadowCamera camera = FitShadowMatrix(actors, GetParam().to_light);
  ASSERT_TRUE(camera.valid);
  const Eigen::Matrix4f m = ToEigen(camera.light_view_proj);
  EXPECT_TRUE(m.allFinite());
  // A determinant of zero would mean that the view had collapsed onto a plane. The limit is small
  // because the scales along the axes multiply into it.
  EXPECT_GT(std::abs(m.determinant()), 1e-6f);
  Mat4f inverse;
  InvertMat4(inverse, camera.light_view_proj);
  EXPECT_TRUE(ToEigen(inverse).allFinite());
  // The light's up row points along world +Y.
  const Eigen::Vector3f up_row = m.block<1, 3>(1, 0).transpose().normalized();
  // The length was divided out, so a y close to 1 leaves almost nothing for x and z.
  EXPECT_NEAR(up_row.y(), 1.0f, 0.01f) << up_row.transpose();
}

// The middle light is about 5.7 degrees off the vertical, tilted toward X. With +Z as up its up
// row would run along X, so the switch to +Y has to happen before the light is exactly vertical.
const LightCase kSteepLights[] = {
    {"StraightDown", {0.0f, 0.0f, 1.0f}},
    {"AlmostStraightDown", Unit(0.1f, 0.0f, 0.995f)},
    {"StraightUp", {0.0f, 0.0f, -1.0f}},
};

INSTANTIATE_TEST_SUITE_P(Lights,
                         SteepLightTest,
                         ::testing::ValuesIn(kSteepLights),
                         testing::CaseLabel());

// Holds a function instead of the views themselves, so the crate mesh is imported when the test
// runs and not while the static tables are being set up.
struct InvalidCase {
  std::string label;
  std::function<std::vector<ActorRenderView>()> actors;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.label; }

class NoCasterTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(NoCasterTest, IsNotValid) {
  EXPECT_FALSE(FitShadowMatrix(GetParam().actors(), Unit(0.34f, -0.56f, 0.75f)).valid);
}

ActorRenderView WithoutMesh() {
  ActorRenderView view = CharacterView(Eigen::Vector3d::Zero(), Eigen::Quaterniond::Identity(), 0);
  // The joints are still there, but without a mesh the character has nothing to cast and must not
  // count toward the bound.
  view.mesh.reset();
  return view;
}

ActorRenderView WithoutSkeleton() {
  ActorRenderView view = CrateView(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  view.skeleton.reset();
  // The pose is emptied together with the skeleton, so there is no root joint left to place the
  // mesh with.
  view.pose = SkeletonPose();
  return view;
}

const InvalidCase kNoCasters[] = {
    {"NoViews", [] { return std::vector<ActorRenderView>{}; }},
    {"CharacterWithoutMesh", [] { return std::vector<ActorRenderView>{WithoutMesh()}; }},
    {"PropWithoutSkeleton", [] { return std::vector<ActorRenderView>{WithoutSkeleton()}; }},
    {"BothKinds",
     [] {
       // Two views that are each unusable for a different reason must not add up to a valid one.
       return std::vector<ActorRenderView>{WithoutMesh(), WithoutSkeleton()};
     }},
    {"PropWithEmptyMesh",
     [] {
       ActorRenderView view = CrateView(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
       // The mesh exists but has no vertices, so testing the pointer alone would not be enough to
       // reject it.
       view.mesh = std::make_shared<const SkinMesh>();
       return std::vector<ActorRenderView>{view};
     }},
};

INSTANTIATE_TEST_SUITE_P(Views,
                         NoCasterTest,
                         ::testing::ValuesIn(kNoCasters),
                         testing::CaseLabel());

TEST(FitShadowMatrixReadsTest, LeavesTheViewsPosesUntouched) {
  const std::vector<ActorRenderView> actors = {
      CharacterView(Eigen::Vector3d(0.5, 0, 0), Eigen::Quaterniond::Identity(), 20)};
  // Setting joints left the pose with global transforms still to be computed. If it were already
  // clean here, the last check could not show whether the fit had worked on the view's own pose.
  ASSERT_TRUE(actors[0].pose.IsDirty());
  EXPECT_TRUE(FitShadowMatrix(actors, {0.0f, 0.0f, 1.0f}).valid);
  EXPECT_TRUE(actors[0].pose.IsDirty());
}

}  // namespace
}  // namespace quorvel
