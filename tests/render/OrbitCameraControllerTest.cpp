/*
 * Feeds mouse input to an OrbitCameraController and checks both the orbit state it keeps and the
 * SceneCamera it writes through a pointer. The table-driven test replays a list of inputs through
 * Update and compares the final target, distance and angles. The other tests cover the camera
 * side: construction leaves it untouched, while Update and UpdateView derive its eye and view
 * matrix from the orbit state. Expected positions use a z-up world with angles in degrees.
 */
#include "render/OrbitCameraController.h"
#include "support/CaseLabel.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Input = OrbitCameraController::Input;

// Expected state after the last input of a case; intermediate states are not compared.
struct OrbitState {
  std::array<float, 3> target;
  float distance_m;
  float yaw_deg;
  float pitch_deg;
};

struct OrbitCase {
  std::string label;
  std::vector<Input> inputs;
  OrbitState expected;
};

void PrintTo(const OrbitCase& c, std::ostream* os) { *os << c.label; }

class OrbitCameraInputTest : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(OrbitCameraInputTest, MovesWithinItsLimits) {
  SceneCamera camera;
  // The default settings supply the speeds and limits behind the numbers in kCases, so changing a
  // default means recalculating the table.
  OrbitCameraController orbit(&camera, {});
  for (const Input& input : GetParam().inputs) orbit.Update(input);
  const OrbitState& expected = GetParam().expected;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(orbit.target()[i], expected.target[i], 1e-4f) << i;
  EXPECT_NEAR(orbit.distance_m(), expected.distance_m, 1e-4f);
  EXPECT_NEAR(orbit.yaw_deg(), expected.yaw_deg, 1e-4f);
  EXPECT_NEAR(orbit.pitch_deg(), expected.pitch_deg, 1e-4f);
}

// The positional order is horizontal drag, vertical drag, left button, ctrl, middle button, wheel.
// Reordering the fields of Input would silently swap the three flags.
Input Left(float dx, float dy, bool ctrl = false) { return {dx, dy, true, ctrl, false, 0.0f}; }
Input Middle(float dx, float dy) { return {dx, dy, false, false, true, 0.0f}; }
Input Wheel(float wheel) { return {0.0f, 0.0f, false, false, false, wheel}; }

constexpr std::array<float, 3> kStartTarget = {0.0f, 0.0f, 0.5f};

// Angles change by 0.5 degrees per drag unit: 10 turns -90 into -85, and 1000 gives 410. The
// distances fit a factor of 1 - 0.1 x wheel per input: 1 takes 10 to 9, and three inputs of -9
// give 19, 36.1 and then 68.59, held at 50. A wheel of 25 would make the factor negative, and the
// minimum of 1 catches it.
const OrbitCase kCases[] = {
    {"NothingChangesNothing", {Input{}, Input{}}, {kStartTarget, 10.0f, -90.0f, 20.0f}},
    {"LeftDragTurnsOnly", {Left(10.0f, 40.0f)}, {kStartTarget, 10.0f, -85.0f, 20.0f}},
    {"YawIsNeverWrapped", {Left(1000.0f, 0.0f)}, {kStartTarget, 10.0f, 410.0f, 20.0f}},
    {"CtrlDragTilts", {Left(30.0f, 20.0f, true)}, {kStartTarget, 10.0f, -90.0f, 30.0f}},
    {"TiltStopsAt89", {Left(0.0f, 500.0f, true)}, {kStartTarget, 10.0f, -90.0f, 89.0f}},
    {"TiltStopsAtTheTargetHeight",
     {Left(0.0f, -500.0f, true)},
     {kStartTarget, 10.0f, -90.0f, 0.0f}},
    {"WheelAwayComesCloser", {Wheel(1.0f)}, {kStartTarget, 9.0f, -90.0f, 20.0f}},
    {"WheelTowardGoesAway", {Wheel(-2.0f)}, {kStartTarget, 12.0f, -90.0f, 20.0f}},
    {"LargeWheelStopsAtTheMinimum", {Wheel(10.0f)}, {kStartTarget, 1.0f, -90.0f, 20.0f}},
    {"HugeWheelStopsAtTheMinimum", {Wheel(25.0f)}, {kStartTarget, 1.0f, -90.0f, 20.0f}},
    {"ZoomOutStopsAtTheMaximum",
     {Wheel(-9.0f), Wheel(-9.0f), Wheel(-9.0f)},
     {kStartTarget, 50.0f, -90.0f, 20.0f}},
    // At yaw -90 the side vector is (1, 0) and the back vector (0, -1): a drag to the right
    // moves the target toward -x, a drag down toward +y; 10 m away a unit moves 1 cm.
    {"PanRight", {Middle(100.0f, 0.0f)}, {{-1.0f, 0.0f, 0.5f}, 10.0f, -90.0f, 20.0f}},
    {"PanDown", {Middle(0.0f, 100.0f)}, {{0.0f, 1.0f, 0.5f}, 10.0f, -90.0f, 20.0f}},
    {"PanStopsAtTheLimitInEachAxis",
     {Middle(5000.0f, 300.0f)},
     {{-20.0f, 3.0f, 0.5f}, 10.0f, -90.0f, 20.0f}},
    {"TurnAndPanTogether",
     {Input{90.0f / 0.5f, 0.0f, true, false, true, 0.0f}},
     // Yaw 0 after the turn: side (0, 1), back (1, 0); target -= side x 180 x 0.01.
     {{0.0f, -1.8f, 0.5f}, 10.0f, 0.0f, 20.0f}},
};

INSTANTIATE_TEST_SUITE_P(Inputs,
                         OrbitCameraInputTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

TEST(OrbitCameraControllerTest, ConstructionLeavesTheCameraAlone) {
  SceneCamera camera;
  // An eye set by hand makes an unwanted write during construction visible.
  camera.eye = {1.0f, 2.0f, 3.0f};
  const SceneCamera before = camera;
  OrbitCameraController orbit(&camera, {});
  EXPECT_EQ(camera.eye, before.eye);
  EXPECT_EQ(camera.view, before.view);
}

// The view matrix of every state is an Eigen look-at from the eye the angles give.
TEST(OrbitCameraControllerTest, ViewIsTheLookAtFromTheOrbitEye) {
  SceneCamera camera;
  // Kept to show that moving the camera leaves its projection alone.
  const Mat4f projection = camera.projection;
  OrbitCameraController orbit(&camera, {});
  // The steps accumulate on one controller. The empty first one checks that Update writes the view
  // even when nothing moved.
  const std::vector<Input> steps = {
      Input{}, Left(37.0f, 0.0f), Left(0.0f, 51.0f, true), Middle(-80.0f, 45.0f), Wheel(3.0f)};
  for (const Input& step : steps) {
    orbit.Update(step);
    // The reference starts from the controller's own angles, so this test covers the conversion to
    // eye and view; the table above covers how input changes the angles.
    const double pitch = orbit.pitch_deg() * std::numbers::pi / 180.0;
    const double yaw = orbit.yaw_deg() * std::numbers::pi / 180.0;
    const Eigen::Vector3d target(orbit.target()[0], orbit.target()[1], orbit.target()[2]);
    const Eigen::Vector3d eye =
        target + orbit.distance_m() * Eigen::Vector3d(std::cos(pitch) * std::cos(yaw),
                                                      std::cos(pitch) * std::sin(yaw),
                                                      std::sin(pitch));
    const Eigen::Vector3d f = (target - eye).normalized();
    // The cross product vanishes if the view direction is parallel to z. The tilt limit of 89
    // degrees keeps it nonzero.
    const Eigen::Vector3d s = f.cross(Eigen::Vector3d::UnitZ()).normalized();
    const Eigen::Vector3d u = s.cross(f);
    Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
    view.block<1, 3>(0, 0) = s.transpose();
    view.block<1, 3>(1, 0) = u.transpose();
    // The third row is the negated forward direction because the eye looks down -z. The
    // translation below is minus the rotation times the eye, so its third entry becomes
    // +f.dot(eye).
    view.block<1, 3>(2, 0) = -f.transpose();
    view(0, 3) = -s.dot(eye);
    view(1, 3) = -u.dot(eye);
    view(2, 3) = f.dot(eye);
    for (int col = 0; col < 4; ++col) {
      for (int row = 0; row < 4; ++row) {
        // The view is stored column-major. The tolerance grows with the entry, since float error
        // does: an entry of 10 may differ by 2.2e-4.
        EXPECT_NEAR(
            camera.view[col * 4 + row], view(row, col), 2e-5 * (1.0 + std::abs(view(row, col))))
            << row << ", " << col;
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.eye[i], eye[i], 1e-4) << i;
    EXPECT_EQ(camera.projection, projection);
  }
}

TEST(OrbitCameraControllerTest, StartEyeIsBehindAndAboveTheTarget) {
  SceneCamera camera;
  OrbitCameraController orbit(&camera, {});
  // UpdateView fills the camera from the start state without any input.
  orbit.UpdateView();
  EXPECT_NEAR(camera.eye[0], 0.0f, 1e-4f);
  // At yaw -90 and pitch 20 the eye is 10 x cos 20 = 9.397 from the target along -y, and its
  // height is 0.5 + 10 x sin 20 = 3.920.
  EXPECT_NEAR(camera.eye[1], -9.397f, 1e-3f);
  EXPECT_NEAR(camera.eye[2], 3.920f, 1e-3f);
}

}  // namespace
}  // namespace quorvel
