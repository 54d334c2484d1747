/*
 * Turns mouse input into an orbit around a target point and the orbit into a camera's eye and view
 * matrix. Update changes only target, distance, yaw and pitch, then calls UpdateView, which
 * computes the eye afresh from those four, so rounding does not build up in the matrix from frame
 * to frame.
 */
#include "render/OrbitCameraController.h"

#include "render/Mat4.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kQuarterTurn = 1.5707964f;
// Straight down would make the look-at's side vector vanish.
constexpr float kMaxPitchDeg = 89.0f;

}  // namespace

OrbitCameraController::OrbitCameraController(SceneCamera* camera, const Settings& settings)
    : camera_(camera), settings_(settings) {}

void OrbitCameraController::Update(const Input& input) {
  if (input.left) {
    if (input.ctrl) {
      pitch_deg_ += settings_.rotation_speed * input.dy;
    } else {
      yaw_deg_ += settings_.rotation_speed * input.dx;
    }
    // At pitch 0 the eye is level with the target, so tilting cannot take it lower.
    pitch_deg_ = std::clamp(pitch_deg_, 0.0f, kMaxPitchDeg);
  }
  if (input.middle) {
    const float yaw = yaw_deg_ * kRadiansPerDegree;
    const float side_x = std::cos(yaw + kQuarterTurn);
    const float side_y = std::sin(yaw + kQuarterTurn);
    const float back_x = std::cos(yaw);
    const float back_y = std::sin(yaw);
    const float scale = settings_.pan_speed * distance_m_;
    // At the starting yaw of -90 degrees side is +x and back is -y. With distance 10 and the
    // default settings, dragging 100 units right moves the target 1 m along -x, so the scene
    // follows the mouse.
    target_[0] -= side_x * input.dx * scale + back_x * input.dy * scale;
    target_[1] -= side_y * input.dx * scale + back_y * input.dy * scale;
    target_[0] = std::clamp(target_[0], -settings_.pan_limit_m, settings_.pan_limit_m);
    target_[1] = std::clamp(target_[1], -settings_.pan_limit_m, settings_.pan_limit_m);
  }
  if (input.wheel != 0.0f) {
    distance_m_ = std::clamp((1.0f - input.wheel * settings_.zoom_step) * distance_m_,
                             settings_.min_distance_m,
                             settings_.max_distance_m);
  }
  UpdateView();
}

void OrbitCameraController::UpdateView() {
  const float pitch = pitch_deg_ * kRadiansPerDegree;
  const float yaw = yaw_deg_ * kRadiansPerDegree;
  const std::array<float, 3> eye = {target_[0] + distance_m_ * std::cos(pitch) * std::cos(yaw),
                                    target_[1] + distance_m_ * std::cos(pitch) * std::sin(yaw),
                                    target_[2] + distance_m_ * std::sin(pitch)};
  camera_->view = LookAtMat4(eye, target_, {0.0f, 0.0f, 1.0f});
  camera_->eye = eye;
}

}  // namespace quorvel
