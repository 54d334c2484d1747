// A shadow caster for the render tests before characters can be drawn: the FBX crate as a prop,
// turned so that its sides run along the world axes, its depth drawn into the shadow map by a
// flat test program through the fitted light matrix.
//
// The crate is 1 m along X, 0.5 m along Y and 0.5 m high, its base centred on `centre_xy`.
#pragma once

#include "FlatProgram.h"
#include "render/FitShadowMatrix.h"
#include "render/GpuMesh.h"
#include "render/ShadowMap.h"
#include "skeleton/PropImport.h"
#include "support/FbxTestSupport.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <GL/glew.h>

#include <array>
#include <memory>
#include <vector>

namespace quorvel::testing {

inline std::shared_ptr<const SkinMesh> CrateMesh() {
  static const auto mesh =
      std::make_shared<const SkinMesh>(ImportPropMesh(fbx::testing::FixturePath("prop_crate.fbx")));
  return mesh;
}

// The file places the crate turned 30 degrees about Z with its base centre at (1, 2, 0); the
// root joint turns it back and moves it.
inline ActorRenderView AlignedCrate(const std::array<float, 2>& centre_xy) {
  auto skeleton = std::make_shared<Skeleton>();
  skeleton->AddJoint("root", -1, Eigen::Matrix4d::Identity());
  const Eigen::Quaterniond back(Eigen::AngleAxisd(-EIGEN_PI / 6, Eigen::Vector3d::UnitZ()));
  const Eigen::Vector3d translation =
      Eigen::Vector3d(centre_xy[0], centre_xy[1], 0) - back * Eigen::Vector3d(1, 2, 0);
  ActorRenderView view;
  view.id = "crate";
  view.skeleton = skeleton;
  view.mesh = CrateMesh();
  view.pose = SkeletonPose(*skeleton);
  view.pose.SetLocal(0, back, translation);
  view.rigid = true;
  return view;
}

// The world positions of a rigid view's triangles, three per triangle.
inline std::vector<std::array<float, 3>> RigidTriangles(const ActorRenderView& view) {
  SkeletonPose pose = view.pose;
  const Eigen::Matrix4d root = pose.GlobalMatrix(0);
  std::vector<std::array<float, 3>> corners;
  for (const std::uint32_t index : view.mesh->indices) {
    const Eigen::Vector3d local =
        view.mesh_transform.cast<double>() * view.mesh->vertices[index].position.cast<double>();
    const Eigen::Vector3f p = (root * local.homogeneous()).head<3>().cast<float>();
    corners.push_back({p.x(), p.y(), p.z()});
  }
  return corners;
}

// Draws the view's depth into `map` (made at the renderer's size) as the light sees it.
inline void DrawCasterDepth(ShadowMap& map, const ActorRenderView& view, const Mat4f& light) {
  ShaderProgram program;
  map.Begin(kShadowMapSize);
  ASSERT_TRUE(UseFlatProgram(program));
  program.SetUniform("u_mvp", light);
  auto mesh = MakeGpuMesh();
  UploadPositionMesh(*mesh, RigidTriangles(view), kMeshTriangles);
  mesh->Bind();
  mesh->Draw();
  VertexArray::Unbind();
  map.End();
}

}  // namespace quorvel::testing
