#include "platform/fbx/AxisSystem.h"
#include "platform/fbx/Scene.h"
#include "platform/fbx/SystemUnit.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel::fbx {
namespace {

using Vec = Eigen::Vector3d;

struct AxisCase {
  std::string label;
  AxisSystem::Axes source;
  // Where the source's x, y and z axes go in Z-up coordinates.
  Vec x_to, y_to, z_to;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.label; }

AxisSystem::Axes Axes(int up, int up_sign, int front, int front_sign, int coord, int coord_sign) {
  AxisSystem::Axes a;
  a.up_axis = up;
  a.up_sign = up_sign;
  a.front_axis = front;
  a.front_sign = front_sign;
  a.coord_axis = coord;
  a.coord_sign = coord_sign;
  return a;
}

class AxisConversionTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisConversionTest, MapsAxesToZUp) {
  const auto source = AxisSystem::FromAxes(GetParam().source);
  ASSERT_TRUE(source.has_value());
  const Eigen::Matrix3d c = AxisSystem::MayaZUp().ConversionFrom(*source);
  EXPECT_TRUE((c * Vec::UnitX()).isApprox(GetParam().x_to)) << "\n" << c;
  EXPECT_TRUE((c * Vec::UnitY()).isApprox(GetParam().y_to)) << "\n" << c;
  EXPECT_TRUE((c * Vec::UnitZ()).isApprox(GetParam().z_to)) << "\n" << c;
  EXPECT_NEAR(c.determinant(), 1.0, 1e-12);
  // The source's up direction becomes +z.
  Vec up = Vec::Zero();
  up[GetParam().source.up_axis] = GetParam().source.up_sign;
  EXPECT_TRUE((c * up).isApprox(Vec::UnitZ()));
}

INSTANTIATE_TEST_SUITE_P(
    Systems,
    AxisConversionTest,
    ::testing::Values(
        // Y up (Maya, Blender's default export): a quarter turn about x.
        AxisCase{"MayaYUp", Axes(1, 1, 2, 1, 0, 1), Vec::UnitX(), Vec::UnitZ(), -Vec::UnitY()},
        AxisCase{"MayaZUp", Axes(2, 1, 1, -1, 0, 1), Vec::UnitX(), Vec::UnitY(), Vec::UnitZ()},
        // Blender's "-Y forward, Z up" export writes front +1 along y: a half turn about z.
        AxisCase{
            "ZUpFrontPlusY", Axes(2, 1, 1, 1, 0, -1), -Vec::UnitX(), -Vec::UnitY(), Vec::UnitZ()},
        AxisCase{"XUp", Axes(0, 1, 2, 1, 1, -1), Vec::UnitZ(), -Vec::UnitX(), -Vec::UnitY()},
        AxisCase{"YDown", Axes(1, -1, 2, -1, 0, 1), Vec::UnitX(), -Vec::UnitZ(), Vec::UnitY()},
        // Left-handed Y up (front +z, right -x): up and front are matched, no mirror.
        AxisCase{
            "LeftHandedYUp", Axes(1, 1, 2, 1, 0, -1), Vec::UnitX(), Vec::UnitZ(), -Vec::UnitY()}),
    quorvel::testing::CaseLabel());

TEST(AxisSystemTest, RejectsInvalidAxes) {
  EXPECT_FALSE(AxisSystem::FromAxes(Axes(1, 1, 1, 1, 0, 1)).has_value());
  EXPECT_FALSE(AxisSystem::FromAxes(Axes(3, 1, 2, 1, 0, 1)).has_value());
  EXPECT_FALSE(AxisSystem::FromAxes(Axes(1, 0, 2, 1, 0, 1)).has_value());
  EXPECT_FALSE(AxisSystem::FromAxes(Axes(1, 1, 2, 2, 0, 1)).has_value());
}

// Conversion turns the root's children and the clusters' bind matrices, so global transforms
// and bind poses stay consistent; the child of a converted node keeps its local transform.
TEST(AxisSystemTest, ConvertSceneTurnsRootChildrenAndBindMatrices) {
  Scene scene;
  Node* top = scene.CreateNode("top");
  Node* below = scene.CreateNode("below");
  scene.GetRootNode()->AddChild(top);
  top->AddChild(below);
  top->transform().translation = Vec(1, 2, 3);
  top->transform().rotation = Vec(0, 30, 0);
  below->transform().translation = Vec(0, 4, 0);
  Cluster* cluster = scene.CreateCluster("c");
  AMatrix link;
  link.SetTRS(Vec(1, 2, 3), Vec(0, 30, 0), Vec(1, 1, 1));
  cluster->SetTransformLinkMatrix(link);

  const AMatrix top_before = top->EvaluateGlobalTransform();
  const AMatrix below_before = below->EvaluateGlobalTransform();
  const AMatrix below_local_before = below->EvaluateLocalTransform();
  AxisSystem::MayaZUp().ConvertScene(scene);
  EXPECT_EQ(scene.GetGlobalSettings().GetAxisSystem(), AxisSystem::MayaZUp());
  AMatrix c;
  c.matrix().block<3, 3>(0, 0) = AxisSystem::MayaZUp().ConversionFrom(AxisSystem::MayaYUp());
  EXPECT_TRUE(top->EvaluateGlobalTransform().matrix().isApprox((c * top_before).matrix(), 1e-12));
  EXPECT_TRUE(top->EvaluateLocalTransform().matrix().isApprox((c * top_before).matrix(), 1e-12));
  EXPECT_TRUE(
      below->EvaluateGlobalTransform().matrix().isApprox((c * below_before).matrix(), 1e-12));
  EXPECT_TRUE(below->EvaluateLocalTransform().matrix().isApprox(below_local_before.matrix()));
  EXPECT_TRUE(cluster->GetTransformLinkMatrix().matrix().isApprox((c * link).matrix(), 1e-12));
  // The bind stays the link's global transform.
  EXPECT_TRUE(cluster->GetTransformLinkMatrix().matrix().isApprox(
      top->EvaluateGlobalTransform().matrix(), 1e-12));
  // Converting again changes nothing.
  AxisSystem::MayaZUp().ConvertScene(scene);
  EXPECT_TRUE(top->EvaluateGlobalTransform().matrix().isApprox((c * top_before).matrix(), 1e-12));
}

TEST(SystemUnitTest, ConversionFactors) {
  EXPECT_DOUBLE_EQ(SystemUnit::Centimetre().GetConversionFactorTo(SystemUnit::Metre()), 0.01);
  EXPECT_DOUBLE_EQ(SystemUnit(100).GetConversionFactorTo(SystemUnit::Metre()), 1.0);
  EXPECT_DOUBLE_EQ(SystemUnit(2.54).GetConversionFactorTo(SystemUnit::Metre()), 0.0254);
  EXPECT_DOUBLE_EQ(SystemUnit(1, 10).GetConversionFactorTo(SystemUnit::Metre()), 0.1);
  EXPECT_DOUBLE_EQ(SystemUnit::Metre().GetConversionFactorTo(SystemUnit::Centimetre()), 100.0);
  EXPECT_LE(SystemUnit(0).GetConversionFactorTo(SystemUnit::Metre()), 0.0);
  EXPECT_LE(SystemUnit(1).GetConversionFactorTo(SystemUnit(0)), 0.0);
}

}  // namespace
}  // namespace quorvel::fbx
