/*
 * Validates axis choices and turns a scene from its declared axis system to another. Each system
 * becomes a signed permutation matrix, and the target's matrix times the transpose of the source's
 * gives the rotation. ConvertScene applies it to the root's children and to the clusters' bind
 * matrices.
 */
#include "platform/fbx/AxisSystem.h"

#include "platform/fbx/Scene.h"

namespace quorvel::fbx {

AxisSystem AxisSystem::MayaZUp() {
  Axes axes;
  axes.up_axis = 2;
  axes.front_axis = 1;
  axes.front_sign = -1;
  axes.coord_axis = 0;
  return AxisSystem(axes);
}

AxisSystem AxisSystem::MayaYUp() { return AxisSystem(Axes{}); }

std::optional<AxisSystem> AxisSystem::FromAxes(const Axes& axes) {
  auto valid_axis = [](int a) { return a >= 0 && a <= 2; };
  auto valid_sign = [](int s) { return s == 1 || s == -1; };
  if (!valid_axis(axes.up_axis) || !valid_axis(axes.front_axis) || !valid_axis(axes.coord_axis)) {
    return std::nullopt;
  }
  // Distinct axes give Basis() exactly one entry in each row and column, which its inversion by
  // transposing relies on.
  if (axes.up_axis == axes.front_axis || axes.up_axis == axes.coord_axis ||
      axes.front_axis == axes.coord_axis) {
    return std::nullopt;
  }
  if (!valid_sign(axes.up_sign) || !valid_sign(axes.front_sign) || !valid_sign(axes.coord_sign)) {
    return std::nullopt;
  }
  return AxisSystem(axes);
}

Eigen::Matrix3d AxisSystem::Basis() const {
  Eigen::Matrix3d basis = Eigen::Matrix3d::Zero();
  basis(axes_.coord_axis, 0) = axes_.coord_sign;
  basis(axes_.up_axis, 1) = axes_.up_sign;
  basis(axes_.front_axis, 2) = axes_.front_sign;
  return basis;
}

Eigen::Matrix3d AxisSystem::ConversionFrom(const AxisSystem& source) const {
  // Both bases are signed permutations: the transpose is the inverse.
  Eigen::Matrix3d source_basis = source.Basis();
  // From MayaYUp to MayaZUp, (1, 2, 3) becomes (1, -3, 2): up moves to +Z and front to -Y.
  Eigen::Matrix3d conversion = Basis() * source_basis.transpose();
  if (conversion.determinant() < 0) {
    // Different handedness: match up and front only, with the right axis following them.
    source_basis.col(0) = -source_basis.col(0);
    conversion = Basis() * source_basis.transpose();
  }
  return conversion;
}

void AxisSystem::ConvertScene(Scene& scene) const {
  GlobalSettings& settings = scene.GetGlobalSettings();
  // Must come before SetAxisSystem, which overwrites the source system.
  const Eigen::Matrix3d rotation = ConversionFrom(settings.GetAxisSystem());
  settings.SetAxisSystem(*this);
  // The entries are exactly 0, 1 or -1, so zero tolerance works. Systems that differ only in the
  // right axis's sign also stop here, with the settings already updated.
  if (rotation.isIdentity(0)) return;
  AMatrix conversion;
  conversion.matrix().block<3, 3>(0, 0) = rotation;
  Node* root = scene.GetRootNode();
  for (int i = 0; i < root->GetChildCount(); ++i)
    root->GetChild(i)->PrependAxisConversion(conversion);
  // The bind matrices are global transforms: they turn with the scene.
  for (Cluster* cluster : scene.clusters()) {
    cluster->SetTransformMatrix(conversion * cluster->GetTransformMatrix());
    cluster->SetTransformLinkMatrix(conversion * cluster->GetTransformLinkMatrix());
  }
}

}  // namespace quorvel::fbx
