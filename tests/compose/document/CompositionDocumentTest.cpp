/*
 * Fixes the behaviour of the composition's data model in memory, without files or JSON: the values
 * a new document starts with, the camera shown at a given time, lookup by id, the matrix of a
 * transform and the words for prop shapes. Malformed input, such as repeated ids, unsorted shots
 * or a NaN time, has a defined result here too.
 */
#include "compose/document/CompositionDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quorvel {
namespace {

TEST(CompositionDocumentTest, DefaultsAreANewComposition) {
  const CompositionDocument d;
  EXPECT_EQ(d.fps, 30.0);
  EXPECT_EQ(d.range_start, 0.0);
  EXPECT_EQ(d.range_end, 10.0);
  EXPECT_EQ(d.aspect, 16.0 / 9.0);
  EXPECT_TRUE(d.backdrop.checker);
  EXPECT_EQ(d.next_id, 1);
  EXPECT_EQ(d.extra, nlohmann::json::object());
  const Entity e;
  EXPECT_TRUE(e.visible);
  EXPECT_EQ(e.transform.r.w(), 1.0);
  EXPECT_EQ(e.transform.s, Eigen::Vector3d::Ones());
  EXPECT_FALSE(e.parent || e.character || e.animation || e.camera || e.light || e.prop || e.aim);
  EXPECT_EQ(e.keys.timing, (PathTiming{false, 1.0, 1.0}));
  EXPECT_EQ(e.extra, nlohmann::json::object());
}

TEST(CompositionDocumentTest, CameraAtTakesTheLastShotStartedInListOrder) {
  CompositionDocument d;
  d.active_camera = "main";
  EXPECT_EQ(d.CameraAt(3), "main");
  // Two shots start at 0 and the later one in the list wins. Before the first start the active
  // camera is used, and a shot's start belongs to the shot: 4.99 still gives b, 5 gives c.
  d.shots = {Shot{0, "a"}, Shot{0, "b"}, Shot{5, "c"}};
  EXPECT_EQ(d.CameraAt(-1), "main");
  EXPECT_EQ(d.CameraAt(0), "b");
  EXPECT_EQ(d.CameraAt(4.99), "b");
  EXPECT_EQ(d.CameraAt(5), "c");
  // Comparisons with NaN are false, so no shot counts as started.
  EXPECT_EQ(d.CameraAt(std::numeric_limits<double>::quiet_NaN()), "main");
  d.shots = {Shot{5, "c"}, Shot{1, "a"}};  // unsorted: the last started in list order
  EXPECT_EQ(d.CameraAt(6), "a");
}

TEST(CompositionDocumentTest, FindEntityGivesTheFirstOfAnId) {
  CompositionDocument d;
  d.entities.resize(3);
  d.entities[0].id = "e1";
  d.entities[1].id = "e1";
  d.entities[2].id = "";
  EXPECT_EQ(d.FindEntity("e1"), &d.entities[0]);
  EXPECT_EQ(d.FindEntity(""), &d.entities[2]);
  EXPECT_EQ(d.FindEntity("e2"), nullptr);
  const CompositionDocument& constant = d;
  EXPECT_EQ(constant.FindEntity("e1"), &d.entities[0]);
}

TEST(CompositionDocumentTest, ToMatrixScalesThenRotatesThenMoves) {
  EXPECT_TRUE(Transform().ToMatrix().isIdentity(0.0));
  Transform t;
  t.t = Eigen::Vector3d(1, 2, 3);
  t.r = Eigen::Quaterniond(Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitZ()));
  t.s = Eigen::Vector3d(2, 1, 1);
  const Eigen::Matrix4d m = t.ToMatrix();
  // (1, 0, 0) scales to (2, 0, 0), turns to (0, 2, 0) and moves to (1, 4, 3). Turning before
  // scaling would end at (1, 3, 3).
  const Eigen::Vector4d moved = m * Eigen::Vector4d(1, 0, 0, 1);
  EXPECT_TRUE(moved.isApprox(Eigen::Vector4d(1, 4, 3, 1), 1e-12)) << moved.transpose();
  // Against Eigen's own composition.
  const Eigen::Affine3d expected = Eigen::Translation3d(t.t) * t.r * Eigen::Scaling(t.s);
  EXPECT_TRUE(m.isApprox(expected.matrix(), 1e-12));
}

TEST(CompositionDocumentTest, ShapeWordsMatchExactly) {
  EXPECT_STREQ(PrimitiveShapeName(PrimitiveShape::kWedge), "wedge");
  EXPECT_STREQ(PrimitiveShapeName(static_cast<PrimitiveShape>(7)), "mesh");
  EXPECT_STREQ(PrimitiveShapeName(static_cast<PrimitiveShape>(-1)), "mesh");
  EXPECT_EQ(ParsePrimitiveShape("cylinder"), PrimitiveShape::kCylinder);
  EXPECT_EQ(ParsePrimitiveShape("Box"), std::nullopt);
  EXPECT_EQ(ParsePrimitiveShape(""), std::nullopt);
}

}  // namespace
}  // namespace quorvel
