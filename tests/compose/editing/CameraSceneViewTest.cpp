// The look-through camera against a pinhole worked by hand: framing for outputs wider, equal
// and narrower than the composition's frame, scaled poses, and lenses no camera can have.
#include "compose/editing/CameraSceneView.h"
#include "support/CaseLabel.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

Eigen::Matrix4d ToMatrix(const Mat4f& m) {
  Eigen::Matrix4d out;
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) out(row, column) = m[column * 4 + row];
  }
  return out;
}

// Normalised device coordinates of a world point through the camera, with its depth.
Eigen::Vector3d ProjectWithDepth(const ViewpointCamera& camera, const Eigen::Vector3d& world) {
  const Eigen::Vector4d clip =
      ToMatrix(camera.projection) * ToMatrix(camera.view) * world.homogeneous();
  return clip.head<3>() / clip.w();
}

Eigen::Vector2d Project(const ViewpointCamera& camera, const Eigen::Vector3d& world) {
  return ProjectWithDepth(camera, world).head<2>();
}

// A camera pose: standing at `at`, turned by `yaw` about z then pitched by `pitch` about its
// own x (radians).
Eigen::Matrix4d Pose(const Eigen::Vector3d& at, double yaw, double pitch) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()))
                                   .toRotationMatrix();
  pose.topRightCorner<3, 1>() = at;
  return pose;
}

struct FramingCase {
  std::string label;
  double focal_mm;
  double sensor_width_mm;
  double sensor_height_mm;
  double frame_aspect;
  double output_aspect;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

class CameraSceneViewFramingTest : public ::testing::TestWithParam<FramingCase> {};

// The frame's corner, on the lens's horizontal field and the frame's aspect, lands on the
// output's edge in the direction the output is narrower, and inside it in the other.
TEST_P(CameraSceneViewFramingTest, FrameFitsTheOutputAsAPinholeSeesIt) {
  const FramingCase& c = GetParam();
  CameraComponent lens;
  lens.focal_mm = c.focal_mm;
  lens.sensor_mm = Eigen::Vector2d(c.sensor_width_mm, c.sensor_height_mm);
  const Eigen::Matrix4d pose = Pose(Eigen::Vector3d(1.0, -2.0, 1.5), 0.4, -0.2);
  const ViewpointCamera camera = CameraSceneView(pose, lens, c.frame_aspect, c.output_aspect);

  // Looking along the entity's +Y; its +X right, +Z up.
  const double tan_h = c.sensor_width_mm / (2.0 * c.focal_mm);
  const double tan_v = tan_h / c.frame_aspect;
  const double depth = 4.0;
  const Eigen::Vector3d local(tan_h * depth, depth, tan_v * depth);
  const Eigen::Vector3d world = (pose * local.homogeneous()).head<3>();
  const Eigen::Vector2d ndc = Project(camera, world);

  const double fit = std::min(c.frame_aspect, c.output_aspect);
  EXPECT_NEAR(ndc.x(), fit / c.output_aspect, 1e-5);
  EXPECT_NEAR(ndc.y(), fit / c.frame_aspect, 1e-5);
  // The frame's centre is the output's.
  const Eigen::Vector2d centre =
      Project(camera, (pose * Eigen::Vector4d(0.0, depth, 0.0, 1.0)).head<3>());
  EXPECT_NEAR(centre.norm(), 0.0, 1e-5);
  EXPECT_FLOAT_EQ(camera.aspect, static_cast<float>(c.frame_aspect));
  EXPECT_NEAR(camera.eye[0], 1.0, 1e-6);
  EXPECT_NEAR(camera.eye[1], -2.0, 1e-6);
  EXPECT_NEAR(camera.eye[2], 1.5, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs,
    CameraSceneViewFramingTest,
    ::testing::Values(FramingCase{"OutputWider", 35.0, 36.0, 24.0, 16.0 / 9.0, 480.0 / 180.0},
                      FramingCase{"OutputEqual", 35.0, 36.0, 24.0, 16.0 / 9.0, 16.0 / 9.0},
                      FramingCase{"OutputNarrower", 35.0, 36.0, 24.0, 16.0 / 9.0, 320.0 / 300.0},
                      FramingCase{"PortraitInWide", 50.0, 36.0, 24.0, 9.0 / 16.0, 400.0 / 320.0},
                      // The sensor height plays no part.
                      FramingCase{"WideLensTallSensor", 18.0, 36.0, 99.0, 1.5, 1.5},
                      FramingCase{"WideLensFlatSensor", 18.0, 36.0, 1.0, 1.5, 1.5}),
    testing::CaseLabel());

TEST(CameraSceneViewTest, ThirtySixMillimetresAtEighteenSeeNinetyDegreesAcross) {
  for (const double sensor_height : {24.0, 10.0, 36.0}) {
    CameraComponent lens;
    lens.focal_mm = 18.0;
    lens.sensor_mm = Eigen::Vector2d(36.0, sensor_height);
    const ViewpointCamera camera = CameraSceneView(Eigen::Matrix4d::Identity(), lens, 1.5, 1.5);
    // A point 45 degrees to the right sits on the frame's right edge.
    EXPECT_NEAR(Project(camera, Eigen::Vector3d(2.0, 2.0, 0.0)).x(), 1.0, 1e-5) << sensor_height;
  }
}

TEST(CameraSceneViewTest, ScaledPoseInvertsExactly) {
  Eigen::Matrix4d pose = Pose(Eigen::Vector3d(0.5, 0.25, 2.0), -0.7, 0.3);
  pose.topLeftCorner<3, 3>() *= 2.0;
  const ViewpointCamera camera = CameraSceneView(pose, CameraComponent(), 1.5, 1.5);
  // Entity-local (x, y, z) is camera (x, z, -y).
  const Eigen::Vector3d local(0.3, 1.7, -0.4);
  const Eigen::Vector4d seen = ToMatrix(camera.view) * (pose * local.homogeneous());
  EXPECT_TRUE(seen.head<3>().isApprox(Eigen::Vector3d(0.3, -0.4, -1.7), 1e-5)) << seen.transpose();
}

struct LensCase {
  std::string label;
  double focal_mm;
  double sensor_width_mm;
  double near;
  double far;
  double frame_aspect;
  double output_aspect;
  // Two distances ahead, nearer first, that the camera must see in that order.
  double ahead_near = 1.0;
  double ahead_far = 2.0;
};

void PrintTo(const LensCase& c, std::ostream* os) { *os << c.label; }

// The camera of the case's lens, standing at the origin.
ViewpointCamera LensCamera(const LensCase& c) {
  CameraComponent lens;
  lens.focal_mm = c.focal_mm;
  lens.sensor_mm = Eigen::Vector2d(c.sensor_width_mm, 24.0);
  lens.near = c.near;
  lens.far = c.far;
  return CameraSceneView(Eigen::Matrix4d::Identity(), lens, c.frame_aspect, c.output_aspect);
}

class CameraSceneViewLensTest : public ::testing::TestWithParam<LensCase> {};

TEST_P(CameraSceneViewLensTest, StaysFinite) {
  const LensCase& c = GetParam();
  const ViewpointCamera camera = LensCamera(c);
  for (const float v : camera.projection) EXPECT_TRUE(std::isfinite(v));
  for (const float v : camera.view) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(camera.aspect));
  EXPECT_GT(camera.aspect, 0.0f);
}

// Whatever the lens, the picture is not mirrored and the depth buffer tells near from far: a
// point ahead, right of and above the middle shows right of and above it, and of two such
// points the nearer has the smaller depth, both between the near and far planes.
TEST_P(CameraSceneViewLensTest, SeesAheadUnmirroredAndInDepthOrder) {
  const LensCase& c = GetParam();
  const ViewpointCamera camera = LensCamera(c);
  // The camera entity looks along +Y with +Z up.
  const auto ahead = [](double d) { return Eigen::Vector3d(0.01 * d, d, 0.01 * d); };
  const Eigen::Vector3d nearer = ProjectWithDepth(camera, ahead(c.ahead_near));
  const Eigen::Vector3d farther = ProjectWithDepth(camera, ahead(c.ahead_far));
  EXPECT_GT(nearer.x(), 0.0);
  EXPECT_GT(nearer.y(), 0.0);
  EXPECT_GT(nearer.z(), -1.0);
  EXPECT_LT(nearer.z(), farther.z());
  EXPECT_LT(farther.z(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Lenses,
    CameraSceneViewLensTest,
    ::testing::Values(LensCase{"ZeroSensor", 35.0, 0.0, 0.05, 200.0, 1.5, 1.5},
                      LensCase{"NegativeSensor", 35.0, -36.0, 0.05, 200.0, 1.5, 1.5},
                      LensCase{"ZeroFocal", 0.0, 36.0, 0.05, 200.0, 1.5, 1.5},
                      LensCase{"NearEqualsFar", 35.0, 36.0, 5.0, 5.0, 1.5, 1.5, 5.002, 5.008},
                      LensCase{"NearBeyondFar", 35.0, 36.0, 10.0, 1.0, 1.5, 1.5, 10.002, 10.008},
                      LensCase{"ZeroNear", 35.0, 36.0, 0.0, 200.0, 1.5, 1.5},
                      LensCase{"ZeroAspects", 35.0, 36.0, 0.05, 200.0, 0.0, 0.0},
                      LensCase{"NegativeAspects", 35.0, 36.0, 0.05, 200.0, -1.0, -2.0}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
