/*
 * Checks how a node's matrix is put together, from its own transform terms up to animated values.
 * Each test builds a small scene in memory and compares the evaluated matrices with products
 * written out by hand. The parameterized tests cover the terms of one node's local transform and
 * the ways a parent's scale can reach its child. The remaining ones cover chains of nodes, the
 * rules for attaching children, and the blending of animation layers, where the current stack, the
 * time and each layer's settings decide the result.
 */
#include "platform/fbx/Node.h"
#include "platform/fbx/Scene.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel::fbx {
namespace {

using Vec = Eigen::Vector3d;
using testing::Seconds;
// Takes an axis index (0 is x, 1 is y, 2 is z) and an angle in degrees. In a product the rightmost
// rotation acts first.
const auto& Axis = testing::AxisRotation;

// One node under the root with the given transform; the expected local (= global) matrix.
struct StackCase {
  std::string label;
  Node::Transform transform;
  Vec expected_origin;  // where the node's origin lands
  Eigen::Matrix3d expected_linear;
};

// GoogleTest finds this overload by the argument's type and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.label; }

// Edits a default transform, so a case names only the terms it changes and the others keep their
// defaults.
Node::Transform With(const std::function<void(Node::Transform&)>& edit) {
  Node::Transform t;
  edit(t);
  return t;
}

class TransformStackTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(TransformStackTest, LocalTransformMatchesKnownValues) {
  Scene scene;
  Node* node = scene.CreateNode("n");
  scene.GetRootNode()->AddChild(node);
  node->transform() = GetParam().transform;
  const AMatrix local = node->EvaluateLocalTransform();
  // isApprox is relative to the size of the operands, so against a zero vector it accepts only an
  // exact zero. The absolute distance covers the cases whose expected origin is zero.
  EXPECT_TRUE(local.GetT().isApprox(GetParam().expected_origin, 1e-12) ||
              (local.GetT() - GetParam().expected_origin).norm() < 1e-12)
      << local.GetT().transpose();
  // The inner parentheses are needed: the macro would otherwise split its argument at the comma in
  // block<3, 3>.
  EXPECT_TRUE((local.matrix().block<3, 3>(0, 0).isApprox(GetParam().expected_linear, 1e-12)))
      << "\n"
      << local.matrix();
  // Under the root, global and local agree.
  EXPECT_TRUE(node->EvaluateGlobalTransform().matrix().isApprox(local.matrix(), 1e-12));
}

INSTANTIATE_TEST_SUITE_P(
    Stack,
    TransformStackTest,
    ::testing::Values(
        StackCase{"Identity", Node::Transform{}, Vec::Zero(), Eigen::Matrix3d::Identity()},
        StackCase{"TranslationRotationScaling",
                  With([](auto& t) {
                    // The expected linear part has the scaling on the right, so it acts along the
                    // node's own axes before the turn.
                    t.translation = Vec(1, 2, 3);
                    t.rotation = Vec(0, 0, 90);
                    t.scaling = Vec(2, 3, 4);
                  }),
                  Vec(1, 2, 3),
                  Axis(2, 90) * Vec(2, 3, 4).asDiagonal()},
        // Rotating 90° about z around the pivot (1, 0, 0) takes the origin to (1, -1, 0).
        StackCase{"RotationPivot",
                  With([](auto& t) {
                    // The origin is first moved to (-1, 0, 0) relative to the pivot, turned to (0,
                    // -1, 0), and moved back by (1, 0, 0), which gives (1, -1, 0).
                    t.rotation = Vec(0, 0, 90);
                    t.rotation_pivot = Vec(1, 0, 0);
                  }),
                  Vec(1, -1, 0),
                  Axis(2, 90)},
        StackCase{"RotationOffset",
                  With([](auto& t) {
                    t.rotation = Vec(0, 0, 90);
                    t.rotation_offset = Vec(0, 0, 5);
                  }),
                  Vec(0, 0, 5),
                  Axis(2, 90)},
        // Scaling by 2 around the pivot (1, 0, 0) takes the origin to (-1, 0, 0).
        StackCase{"ScalingPivot",
                  With([](auto& t) {
                    // Relative to the pivot the origin is (-1, 0, 0); doubled and moved back it is
                    // (-2, 0, 0) + (1, 0, 0) = (-1, 0, 0).
                    t.scaling = Vec(2, 2, 2);
                    t.scaling_pivot = Vec(1, 0, 0);
                  }),
                  Vec(-1, 0, 0),
                  2 * Eigen::Matrix3d::Identity()},
        StackCase{"ScalingOffset",
                  With([](auto& t) { t.scaling_offset = Vec(0, 3, 0); }),
                  Vec(0, 3, 0),
                  Eigen::Matrix3d::Identity()},
        StackCase{"PreRotationActive",
                  With([](auto& t) {
                    // The pre-rotation stands left of the rotation, so a point is turned 30° about
                    // z first and 90° about x after that.
                    t.rotation_active = true;
                    t.pre_rotation = Vec(90, 0, 0);
                    t.rotation = Vec(0, 0, 30);
                  }),
                  Vec::Zero(),
                  Axis(0, 90) * Axis(2, 30)},
        StackCase{"PreRotationIgnoredWhenInactive",
                  With([](auto& t) {
                    // rotation_active keeps its default here, so the pre- and post-rotation drop
                    // out and only the 30° about z is left.
                    t.pre_rotation = Vec(90, 0, 0);
                    t.post_rotation = Vec(0, 45, 0);
                    t.rotation_order = RotationOrder::kEulerZYX;
                    t.rotation = Vec(0, 0, 30);
                  }),
                  Vec::Zero(),
                  Axis(2, 30)},
        StackCase{"PostRotationIsInverted",
                  With([](auto& t) {
                    t.rotation_active = true;
                    // The post-rotation enters as its inverse and on the right: -45° about y acts
                    // before the 30° about z.
                    t.post_rotation = Vec(0, 45, 0);
                    t.rotation = Vec(0, 0, 30);
                  }),
                  Vec::Zero(),
                  Axis(2, 30) * Axis(1, -45)},
        StackCase{"PrePostAndOrder",
                  With([](auto& t) {
                    t.rotation_active = true;
                    // Pre- and post-rotation are composed x first, then y, then z, whatever
                    // rotation_order says; the order applies to the rotation alone. With kEulerZXY
                    // that one turns about z, then x, then y. The transpose in the expected
                    // product is the inverse of the post-rotation.
                    t.pre_rotation = Vec(10, 20, 30);
                    t.post_rotation = Vec(-5, 15, 25);
                    t.rotation_order = RotationOrder::kEulerZXY;
                    t.rotation = Vec(40, 50, 60);
                  }),
                  Vec::Zero(),
                  (Axis(2, 30) * Axis(1, 20) * Axis(0, 10)) *
                      (Axis(1, 50) * Axis(0, 40) * Axis(2, 60)) *
                      (Axis(2, 25) * Axis(1, 15) * Axis(0, -5)).transpose()},
        // Every term at once: T·Roff·Rp·Rpre·R·Rpost⁻¹·Rp⁻¹·Soff·Sp·S·Sp⁻¹ on the origin.
        StackCase{"WholeStack",
                  With([](auto& t) {
                    // Traced for the origin: the scaling terms give (0, -2, 0), then (0, -6, 0),
                    // (0, -4, 0) and (2, -4, 0). Leaving the rotation pivot gives (2, -4, -1), 90°
                    // about x gives (2, 1, -4), and 90° about z gives (-1, 2, -4). Adding pivot,
                    // offset and translation, (1, 1, 1) together, ends at (0, 3, -3).
                    t.rotation_active = true;
                    t.translation = Vec(1, 0, 0);
                    t.rotation_offset = Vec(0, 1, 0);
                    t.rotation_pivot = Vec(0, 0, 1);
                    t.pre_rotation = Vec(0, 0, 90);
                    t.rotation = Vec(90, 0, 0);
                    t.scaling_offset = Vec(2, 0, 0);
                    t.scaling_pivot = Vec(0, 2, 0);
                    t.scaling = Vec(3, 3, 3);
                  }),
                  Vec(1, 0, 0) + Vec(0, 1, 0) + Vec(0, 0, 1) +
                      Axis(2, 90) * Axis(0, 90) *
                          (Vec(0, 0, -1) + Vec(2, 0, 0) + Vec(0, 2, 0) - Vec(0, 6, 0)),
                  Axis(2, 90) * Axis(0, 90) * 3}),
    quorvel::testing::CaseLabel());

// A parent scaled (2, 1, 1) and a child turned 90° about z at (1, 0, 0): the inherit types
// differ in where the parent's scale applies.
struct InheritCase {
  std::string label;
  InheritType type;
  // The child's 90° turn makes the types differ. With RrSs the scale acts before that turn, so the
  // child's own x axis gets length 2. With RSrs it acts after it, so the child's y axis, now lying
  // along the parent's x, gets length 2. With Rrs both keep length 1.
  Eigen::Matrix3d expected_linear;
};

void PrintTo(const InheritCase& c, std::ostream* os) { *os << c.label; }

class InheritTypeTest : public ::testing::TestWithParam<InheritCase> {};

TEST_P(InheritTypeTest, ParentScaleAppliesAsTheTypeSays) {
  Scene scene;
  Node* parent = scene.CreateNode("parent");
  Node* child = scene.CreateNode("child");
  scene.GetRootNode()->AddChild(parent);
  parent->AddChild(child);
  parent->transform().scaling = Vec(2, 1, 1);
  parent->transform().rotation = Vec(0, 0, 30);
  // The parent's scale doubles this offset for all three types, even for Rrs, so the child lands
  // at the 30° turn of (2, 0, 0), about (1.732, 1, 0).
  child->transform().translation = Vec(1, 0, 0);
  child->transform().rotation = Vec(0, 0, 90);
  child->transform().inherit_type = GetParam().type;
  const AMatrix global = child->EvaluateGlobalTransform();
  EXPECT_TRUE((global.matrix().block<3, 3>(0, 0).isApprox(GetParam().expected_linear, 1e-12)))
      << "\n"
      << global.matrix();
  // The child's position is always the parent's transform applied to its translation.
  EXPECT_TRUE(global.GetT().isApprox(Axis(2, 30) * Vec(2, 0, 0), 1e-12));
}

// Must equal the scaling the test gives the parent. The spelled-out matrix type evaluates the
// diagonal here; with auto it would refer to a vector that is already gone.
const Eigen::Matrix3d kParentScale = Vec(2, 1, 1).asDiagonal();

INSTANTIATE_TEST_SUITE_P(
    Types,
    InheritTypeTest,
    ::testing::Values(
        InheritCase{"RrSs", InheritType::kInheritRrSs, Axis(2, 30) * Axis(2, 90) * kParentScale},
        InheritCase{"RSrs", InheritType::kInheritRSrs, Axis(2, 30) * kParentScale* Axis(2, 90)},
        InheritCase{"Rrs", InheritType::kInheritRrs, Axis(2, 30) * Axis(2, 90)}),
    quorvel::testing::CaseLabel());

TEST(NodeTransformTest, PlainProductDownAChain) {
  Scene scene;
  Node* parent = scene.GetRootNode();
  std::vector<Node*> chain;
  for (int i = 0; i < 5; ++i) {
    Node* n = scene.CreateNode("n" + std::to_string(i));
    ASSERT_TRUE(parent->AddChild(n));
    // With this type the parent's whole matrix applies to the child, so the global transform is
    // the plain product of the locals, even with the uneven scales set below.
    n->transform().inherit_type = InheritType::kInheritRSrs;
    n->transform().translation = Vec(i, 1, -i);
    n->transform().rotation = Vec(10 * i, 5, -7 * i);
    n->transform().scaling = Vec(1 + 0.1 * i, 1, 1 - 0.05 * i);
    chain.push_back(n);
    parent = n;
  }
  // The product relies on a default AMatrix being the identity; the parent's matrix goes on the
  // left at each step.
  AMatrix product;
  for (Node* n : chain) product = product * n->EvaluateLocalTransform();
  EXPECT_TRUE(chain.back()->EvaluateGlobalTransform().matrix().isApprox(product.matrix(), 1e-12));
}

TEST(NodeTransformTest, HierarchyRefusesCycles) {
  Scene scene;
  Node* a = scene.CreateNode("a");
  Node* b = scene.CreateNode("b");
  EXPECT_TRUE(a->AddChild(b));
  // b already hangs below a, so attaching a under b would close a loop.
  EXPECT_FALSE(b->AddChild(a));
  EXPECT_FALSE(a->AddChild(a));
  EXPECT_FALSE(scene.GetRootNode()->AddChild(b));  // already has a parent
  // a was never attached to the root, so b is one step below the top; the refused calls changed
  // nothing.
  EXPECT_EQ(b->Depth(), 1);
}

TEST(NodeTransformTest, DeepChainEvaluatesWithoutRecursion) {
  Scene scene;
  Node* parent = scene.GetRootNode();
  // The chain is so deep that one nested call per level could exhaust the call stack. 20000 steps
  // of 0.001 add up to 20, and the tolerance leaves room for rounding in the sum.
  for (int i = 0; i < 20000; ++i) {
    Node* n = scene.CreateNode("n");
    n->transform().translation = Vec(0.001, 0, 0);
    parent->AddChild(n);
    parent = n;
  }
  EXPECT_NEAR(parent->EvaluateGlobalTransform().GetT().x(), 20.0, 1e-9);
}

// Animated translation on a base layer plus an additive layer at half weight.
TEST(NodeTransformTest, AnimationLayersBlend) {
  Scene scene;
  Node* node = scene.CreateNode("n");
  scene.GetRootNode()->AddChild(node);
  // The rest value differs from the animated y and z, which shows which of the two an evaluation
  // used.
  node->transform().translation = Vec(7, 7, 7);
  AnimStack* stack = scene.CreateAnimStack("take");
  AnimLayer* base = scene.CreateAnimLayer("base");
  AnimLayer* extra = scene.CreateAnimLayer("extra");
  stack->AddMember(base);
  stack->AddMember(extra);
  // The weight is in percent, so 50 adds half of this layer's values.
  extra->SetWeight(50);

  AnimCurveNode* base_t = scene.CreateAnimCurveNode("T");
  base_t->AddLayer(base);
  // The returned index says which channel the curve drives when it is connected below.
  const int x = base_t->AddChannel("X", 0);
  base_t->AddChannel("Y", 2);  // no curve: the default value
  base_t->AddChannel("Z", 3);
  AnimCurve* curve = scene.CreateAnimCurve("x");
  curve->KeyAdd(Seconds(0), 0, AnimCurve::Interpolation::kLinear);
  // Linear between 0 at 0 s and 10 at 1 s, so x is 5 at the 0.5 s used below.
  curve->KeyAdd(Seconds(1), 10, AnimCurve::Interpolation::kLinear);
  base_t->ConnectCurve(x, curve);
  node->ConnectCurveNode(TransformChannel::kTranslation, base_t);

  AnimCurveNode* extra_t = scene.CreateAnimCurveNode("T");
  extra_t->AddLayer(extra);
  extra_t->AddChannel("X", 4);
  extra_t->AddChannel("Y", 0);
  extra_t->AddChannel("Z", 0);
  // Both curve nodes drive the same translation; the layer each one belongs to decides how they
  // combine.
  node->ConnectCurveNode(TransformChannel::kTranslation, extra_t);

  // No current stack: the rest value.
  EXPECT_TRUE(node->EvaluateLocalTransform(Seconds(0.5)).GetT().isApprox(Vec(7, 7, 7)));
  scene.SetCurrentAnimationStack(stack);
  // The base gives (5, 2, 3) and the extra layer adds half of (4, 0, 0). The sum has x = 7 as at
  // rest, so y and z are what prove that animation is in use.
  EXPECT_TRUE(node->EvaluateLocalTransform(Seconds(0.5)).GetT().isApprox(Vec(5 + 2, 2, 3)));
  // The infinite time ignores animation.
  EXPECT_TRUE(node->EvaluateLocalTransform(Time::Infinite()).GetT().isApprox(Vec(7, 7, 7)));
  // A muted layer adds nothing, which leaves the base values alone.
  extra->SetMute(true);
  EXPECT_TRUE(node->EvaluateLocalTransform(Seconds(0.5)).GetT().isApprox(Vec(5, 2, 3)));
  extra->SetMute(false);
  extra->SetBlendMode(AnimLayer::BlendMode::kOverride);
  // Override mixes instead of adding: at half weight the result is half the base plus half the
  // extra layer, so x is 2.5 + 2 = 4.5, and y and z fall to half of 2 and 3.
  EXPECT_TRUE(node->EvaluateLocalTransform(Seconds(0.5)).GetT().isApprox(Vec(4.5, 1, 1.5)));
}

}  // namespace
}  // namespace quorvel::fbx
