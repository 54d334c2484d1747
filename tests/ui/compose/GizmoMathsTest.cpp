// What a manipulation of the gizmo's pivot does to each dragged entity, worked by hand: moves
// under turned and scaled parents, turns about the pivot that keep a camera's pan and tilt or an
// aim's rotation, stretches along the gizmo's axes that a character only follows.
#include "compose/evaluation/SceneMath.h"
#include "support/CaseLabel.h"
#include "ui/compose/ComposeGizmo.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Matrix4d Affine(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = r;
  m.block<3, 1>(0, 3) = t;
  return m;
}

Eigen::Matrix3d TurnZ(double degrees) {
  return Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

Eigen::Vector3d Position(const Eigen::Matrix4d& m) { return m.block<3, 1>(0, 3); }

// A parent turned 90° about z and scaled 2, standing at (1, 2, 3).
Eigen::Matrix4d TurnedScaledParent() { return Affine(TurnZ(90.0) * 2.0, {1.0, 2.0, 3.0}); }

TEST(GizmoMathsTest, AWorldMoveUnderATurnedScaledParentByHand) {
  GizmoStart start;
  start.entity = "a";
  start.parent = TurnedScaledParent();
  start.local.t = Eigen::Vector3d(0.5, 0.25, 0.0);
  const Eigen::Matrix4d pivot = start.parent * start.local.ToMatrix();
  Eigen::Matrix4d moved = pivot;
  moved.block<3, 1>(0, 3) += Eigen::Vector3d(1.0, 0.0, 0.0);
  const GizmoDelta delta = ComputeGizmoDelta(GizmoOperation::kMove, pivot, moved);
  EXPECT_TRUE(delta.translation.isApprox(Eigen::Vector3d(1, 0, 0)));
  const Transform after = ApplyGizmoDelta(delta, start);
  // The parent's +y is the world's −x at twice the length: a world +x of 1 is a local −y of 0.5.
  EXPECT_NEAR((after.t - start.local.t - Eigen::Vector3d(0.0, -0.5, 0.0)).norm(), 0.0, 1e-12);
  EXPECT_TRUE(after.r.isApprox(start.local.r));
  EXPECT_EQ(after.s, start.local.s);
  const Eigen::Matrix4d expected =
      Affine(TurnZ(90.0) * 2.0, Position(pivot) + Eigen::Vector3d(1, 0, 0));
  EXPECT_LT((start.parent * after.ToMatrix() - expected).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(GizmoMathsTest, ATurnOfACameraKeepsItsPanAndTilt) {
  GizmoStart start;
  start.entity = "cam";
  start.local.t = Eigen::Vector3d(2.0, 0.0, 1.5);
  start.local.r = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()));
  start.pan = 30.0;
  start.tilt = 10.0;
  const Eigen::Matrix4d pivot = start.local.ToMatrix();
  const Eigen::Matrix4d turned = Affine(TurnZ(90.0) * pivot.block<3, 3>(0, 0), Position(pivot));
  const GizmoDelta delta = ComputeGizmoDelta(GizmoOperation::kRotate, pivot, turned);
  const Transform after = ApplyGizmoDelta(delta, start);
  const Eigen::Matrix3d shown_before =
      ApplyPanTilt(start.local.r.toRotationMatrix(), start.pan, start.tilt);
  const Eigen::Matrix3d shown_after =
      ApplyPanTilt(after.r.toRotationMatrix(), start.pan, start.tilt);
  EXPECT_LT((shown_after - TurnZ(90.0) * shown_before).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT((after.t - start.local.t).norm(), 1e-12);
}

TEST(GizmoMathsTest, TwoEntitiesTurnedHalfWayAboutTheirMiddleSwapPlaces) {
  GizmoStart a;
  a.local.t = Eigen::Vector3d(1.0, 0.0, 0.0);
  GizmoStart b;
  b.local.t = Eigen::Vector3d(3.0, 2.0, 0.0);
  const Eigen::Vector3d middle = BoundsCentre({a.local.t, b.local.t});
  const Eigen::Matrix4d pivot = Affine(Eigen::Matrix3d::Identity(), middle);
  const GizmoDelta delta =
      ComputeGizmoDelta(GizmoOperation::kRotate, pivot, Affine(TurnZ(180.0), middle));
  EXPECT_LT((ApplyGizmoDelta(delta, a).t - b.local.t).norm(), 1e-9);
  EXPECT_LT((ApplyGizmoDelta(delta, b).t - a.local.t).norm(), 1e-9);
}

TEST(GizmoMathsTest, BoundsCentreIsTheBoxsNotTheMean) {
  EXPECT_EQ(BoundsCentre({}), Eigen::Vector3d::Zero());
  EXPECT_EQ(BoundsCentre({{1, 2, 3}}), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(BoundsCentre({{0, 0, 0}, {1, 0, 0}, {4, 2, -2}}), Eigen::Vector3d(2, 1, -1));
}

TEST(GizmoMathsTest, ACollapsedStartAxisScalesByOne) {
  Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
  start(0, 0) = 1e-13;
  Eigen::Matrix4d current = Eigen::Matrix4d::Identity();
  current.block<3, 3>(0, 0) = Eigen::Vector3d(5.0, 2.0, 0.5).asDiagonal();
  const GizmoDelta delta = ComputeGizmoDelta(GizmoOperation::kScale, start, current);
  EXPECT_TRUE(delta.factors.isApprox(Eigen::Vector3d(1.0, 2.0, 0.5)));
  EXPECT_TRUE(delta.translation.isZero());
  EXPECT_TRUE(delta.rotation.isIdentity());
}

// One entity under one manipulation of a pivot at (1, 1, 0) with the world's axes.
struct GizmoCase {
  std::string label;
  GizmoOperation operation;
  std::function<void(GizmoStart&)> start;
  // The pivot's new 3x3 part (its position stays).
  Eigen::Matrix3d pivot_after;
  // What the entity's world matrix must become.
  std::function<Eigen::Matrix4d(const GizmoStart&)> expected_world;
};

void PrintTo(const GizmoCase& c, std::ostream* os) { *os << c.label; }

class GizmoApplyTest : public ::testing::TestWithParam<GizmoCase> {};

TEST_P(GizmoApplyTest, TheWorldMatrixBecomesTheExpectedOne) {
  const GizmoCase& c = GetParam();
  GizmoStart start;
  start.entity = "e";
  c.start(start);
  const Eigen::Matrix4d pivot = Affine(Eigen::Matrix3d::Identity(), {1.0, 1.0, 0.0});
  const GizmoDelta delta =
      ComputeGizmoDelta(c.operation, pivot, Affine(c.pivot_after, {1.0, 1.0, 0.0}));
  const Transform after = ApplyGizmoDelta(delta, start);
  const Eigen::Matrix4d world = start.parent * after.ToMatrix();
  const Eigen::Matrix4d expected = c.expected_world(start);
  EXPECT_LT((world - expected).cwiseAbs().maxCoeff(), 1e-9) << world << "\n\n" << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    GizmoApplyTest,
    ::testing::Values(
        // Turned 90° about the vertical through the pivot: (3, 1, 0) goes to (1, 3, 0).
        GizmoCase{"rotate_carries_and_turns",
                  GizmoOperation::kRotate,
                  [](GizmoStart& s) { s.local.t = Eigen::Vector3d(3, 1, 0); },
                  TurnZ(90.0),
                  [](const GizmoStart&) {
                    return Affine(TurnZ(90.0), {1, 3, 0});
                  }},
        // An entity that aims is carried around but keeps its rotation.
        GizmoCase{"rotate_an_aiming_entity",
                  GizmoOperation::kRotate,
                  [](GizmoStart& s) {
                    s.local.t = Eigen::Vector3d(3, 1, 0);
                    s.local.r = Eigen::Quaterniond(TurnZ(20.0));
                    s.can_rotate = false;
                  },
                  TurnZ(90.0),
                  [](const GizmoStart&) {
                    return Affine(TurnZ(20.0), {1, 3, 0});
                  }},
        // A prop turned 85° about z: its own Y is nearly the gizmo's −X, so stretching the gizmo's
        // X by 2 doubles its Y scale; its offset from the pivot doubles along X.
        GizmoCase{
            "scale_follows_the_nearest_gizmo_axis",
            GizmoOperation::kScale,
            [](GizmoStart& s) {
              s.local.t = Eigen::Vector3d(2, 3, 0);
              s.local.r = Eigen::Quaterniond(TurnZ(85.0));
              s.local.s = Eigen::Vector3d(1.0, 1.5, 0.5);
            },
            Eigen::Vector3d(2.0, 1.0, 1.0).asDiagonal(),
            [](const GizmoStart&) {
              return Affine(TurnZ(85.0) * Eigen::Vector3d(1.0, 3.0, 0.5).asDiagonal(), {3, 3, 0});
            }},
        // A character is moved by the scaling but keeps its size.
        GizmoCase{"scale_moves_a_character_only",
                  GizmoOperation::kScale,
                  [](GizmoStart& s) {
                    s.local.t = Eigen::Vector3d(2, 3, 0);
                    s.can_scale = false;
                  },
                  Eigen::Vector3d(2.0, 3.0, 1.0).asDiagonal(),
                  [](const GizmoStart&) {
                    return Affine(Eigen::Matrix3d::Identity(), {3, 7, 0});
                  }}),
    testing::CaseLabel());

TEST(GizmoMathsTest, AZeroScaleParentGivesNothingFinite) {
  GizmoStart start;
  start.parent = Affine(Eigen::Vector3d(1.0, 0.0, 1.0).asDiagonal(), {0, 0, 0});
  const Eigen::Matrix4d pivot = start.parent * start.local.ToMatrix();
  Eigen::Matrix4d moved = pivot;
  moved(0, 3) += 1.0;
  const Transform after =
      ApplyGizmoDelta(ComputeGizmoDelta(GizmoOperation::kMove, pivot, moved), start);
  EXPECT_FALSE(after.t.allFinite());
}

}  // namespace
}  // namespace quorvel
