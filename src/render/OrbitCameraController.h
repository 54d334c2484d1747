// The Scene windows' camera when no viewpoint looks through a camera of its own: it orbits a
// target point at a distance, turns with the left mouse button, tilts with Ctrl and the left
// button, pans over the floor with the middle button and zooms with the wheel, and writes the
// view matrix and eye position into the renderer's camera (never its projection). World z up,
// metres; angles in degrees.
//
// GUI thread only; the camera it points into must outlive it.
#pragma once

#include "render/SceneCamera.h"

#include <array>

namespace quorvel {

class OrbitCameraController {
 public:
  // One frame's mouse input on the view.
  struct Input {
    // Mouse movement since the last frame, screen units (x right, y down).
    float dx = 0.0f;
    float dy = 0.0f;
    // Left button held on the view.
    bool left = false;
    // Ctrl held: the left button tilts instead of turning.
    bool ctrl = false;
    // Middle button held on the view.
    bool middle = false;
    // Wheel movement this frame, positive away from the user.
    float wheel = 0.0f;
  };

  struct Settings {
    // Degrees per screen unit.
    float rotation_speed = 0.5f;
    // Fraction of the distance per wheel unit.
    float zoom_step = 0.1f;
    // Metres per screen unit per metre of distance.
    float pan_speed = 0.001f;
    float min_distance_m = 1.0f;
    float max_distance_m = 50.0f;
    // The target stays within this many metres of the origin in x and in y.
    float pan_limit_m = 20.0f;
  };

  // Computes nothing and leaves the camera as it is.
  OrbitCameraController(SceneCamera* camera, const Settings& settings);

  // Applies the input (turn or tilt, pan, zoom, in that order), then UpdateView.
  void Update(const Input& input);

  // Writes the eye and the look-at view matrix from target, distance, yaw and pitch.
  void UpdateView();

  const std::array<float, 3>& target() const { return target_; }
  float distance_m() const { return distance_m_; }
  float yaw_deg() const { return yaw_deg_; }
  float pitch_deg() const { return pitch_deg_; }

 private:
  SceneCamera* camera_;
  Settings settings_;
  std::array<float, 3> target_ = {0.0f, 0.0f, 0.5f};
  float distance_m_ = 10.0f;
  float yaw_deg_ = -90.0f;
  float pitch_deg_ = 20.0f;
};

}  // namespace quorvel
