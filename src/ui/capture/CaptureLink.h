// What the calibration windows use of live capture: its state, asking it to run or to go back
// to preview, whether its capture actors are built, and the camera source its devices come
// from. The GUI shell fills it from the capture controller; tests fill it with made-up values.
//
// Thread safety: the functions are called on the GUI thread only; each must be safe to call
// while the capture thread runs (atomic loads and command posts).
#pragma once

#include "platform/camera/CameraSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class MocapController;

struct CaptureLink {
  // The capture controller's state of the "capturing" kind: the pipeline runs.
  static constexpr std::int32_t kMocapState = 3;

  // The controller's published state (kMocapState while capturing).
  std::function<std::int32_t()> state;
  // true: start capturing; false: back to preview (cameras running, no capture).
  std::function<void(bool run)> request_run;
  // At least one capture actor, and every actor's model built.
  std::function<bool()> actors_ready;
  // The devices live capture opens; null: the system's cameras.
  platform::CameraSource* devices = nullptr;
  // The controller's last error (why a start failed), or null.
  std::function<std::shared_ptr<const std::string>()> last_error;

  std::int32_t State() const { return state ? state() : 0; }
  bool Capturing() const { return State() == kMocapState; }
  bool ActorsReady() const { return actors_ready && actors_ready(); }
  void RequestRun(bool run) const {
    if (request_run) request_run(run);
  }
  std::shared_ptr<const std::string> LastError() const {
    return last_error ? last_error() : nullptr;
  }
};

// The link to the capture controller `mocap` (which outlives its use): its state, Start and
// Preview commands, its published actor models (ready when there is at least one and none is
// missing), its last error and its camera source.
CaptureLink MakeCaptureLink(MocapController& mocap);

}  // namespace quorvel
