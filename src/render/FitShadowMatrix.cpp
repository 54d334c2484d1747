#include "render/FitShadowMatrix.h"

#include "render/ShadowMap.h"

#include <Eigen/Core>

#include <cmath>

namespace quorvel {
namespace {

// The points a view adds to the shadow bounds; none when it lacks a mesh or a skeleton.
void ExtendBounds(const ActorRenderView& view, Eigen::AlignedBox3f& box) {
  if (!view.mesh || !view.skeleton) return;
  // The global reads rewrite the pose's caches; the view is shared and stays untouched.
  SkeletonPose pose = view.pose;
  if (pose.JointCount() == 0) return;
  if (view.rigid) {
    const Eigen::Matrix4d root = pose.GlobalMatrix(0);
    const Eigen::Matrix3d linear = root.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = root.topRightCorner<3, 1>();
    const Eigen::Matrix3d mesh_transform = view.mesh_transform.cast<double>();
    for (const SkinVertex& vertex : view.mesh->vertices) {
      const Eigen::Vector3d p =
          linear * (mesh_transform * vertex.position.cast<double>()) + translation;
      box.extend(p.cast<float>());
    }
    return;
  }
  for (std::size_t joint = 0; joint < pose.JointCount(); ++joint) {
    box.extend(pose.GlobalPosition(static_cast<std::int32_t>(joint)).cast<float>());
  }
}

// A point through the upper 3x3 of a column-major matrix plus its translation.
std::array<float, 3> Transform(const Mat4f& m, const std::array<float, 3>& p) {
  std::array<float, 3> out{};
  for (int row = 0; row < 3; ++row) {
    out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  }
  return out;
}

}  // namespace

ShadowCamera FitShadowMatrix(const std::vector<ActorRenderView>& actors,
                             const std::array<float, 3>& to_light) {
  Eigen::AlignedBox3f box;
  for (const ActorRenderView& view : actors) ExtendBounds(view, box);
  if (box.isEmpty()) return {};

  // The half diagonal plus 0.5 m, rounded up to a multiple of 0.5 m.
  const float diagonal = box.diagonal().norm();
  const float radius = std::ceil((diagonal / 2.0f + 0.5f) * 2.0f) / 2.0f;
  const Eigen::Vector3f centre_vector = box.center();
  const std::array<float, 3> centre = {centre_vector.x(), centre_vector.y(), centre_vector.z()};

  const float length =
      std::sqrt(to_light[0] * to_light[0] + to_light[1] * to_light[1] + to_light[2] * to_light[2]);
  const std::array<float, 3> d = {to_light[0] / length, to_light[1] / length, to_light[2] / length};
  const std::array<float, 3> up = std::fabs(d[2]) > 0.99f ? std::array<float, 3>{0.0f, 1.0f, 0.0f}
                                                          : std::array<float, 3>{0.0f, 0.0f, 1.0f};

  // The light's rotation alone: the centre in light space, its across coordinates snapped down
  // to whole texels, and back into the world.
  const Mat4f rotation = LookAtMat4({0.0f, 0.0f, 0.0f}, {-d[0], -d[1], -d[2]}, up);
  std::array<float, 3> light_centre = Transform(rotation, centre);
  const float texel = 2.0f * radius / static_cast<float>(kShadowMapSize);
  light_centre[0] = std::floor(light_centre[0] / texel) * texel;
  light_centre[1] = std::floor(light_centre[1] / texel) * texel;
  Mat4f inverse_rotation;
  InvertMat4(inverse_rotation, rotation);
  const std::array<float, 3> snapped = Transform(inverse_rotation, light_centre);

  const std::array<float, 3> eye = {snapped[0] + d[0] * (radius + 10.0f),
                                    snapped[1] + d[1] * (radius + 10.0f),
                                    snapped[2] + d[2] * (radius + 10.0f)};
  const Mat4f view = LookAtMat4(eye, snapped, up);

  constexpr float kNear = 0.1f;
  const float far = 2.0f * radius + 20.0f;
  Mat4f projection{};
  projection[0] = 1.0f / radius;
  projection[5] = 1.0f / radius;
  projection[10] = -2.0f / (far - kNear);
  projection[14] = -(far + kNear) / (far - kNear);
  projection[15] = 1.0f;

  ShadowCamera camera;
  MultiplyMat4(camera.light_view_proj, projection, view);
  camera.valid = true;
  return camera;
}

}  // namespace quorvel
