// The Measure Actor window of the actor workspace: starts the measuring controller's thread,
// which opens the cameras and collects standing frames, then shows the measured profile for
// review (name, height, bone lengths, a left/right symmetry warning). "Apply" hands the named
// profile to the save callback, "Retry" measures again, "Cancel" and "Stop" give the cameras
// back. The window shows one of four panels, which follow from the controller and from what it
// holds alone: Idle, Measuring, Measured (a profile under review) and Stopping (a stop asked
// for and the thread not finished yet).
//
// The thread is joined only once it has reported that it finished, so the GUI thread never
// waits on the cameras. While `cameras_busy` says so (another capture thread still holds the
// cameras), "Start measuring" is disabled: opening cameras that still stream would fail.
//
// Thread safety: GUI thread only. The controller's state word and its running, finished and
// stop flags are atomics shared with its thread; the window changes them only through the
// controller's Start, RequestStop and Stop, and its result only through TakeProfile and the
// command ring.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "core/ActorProfile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

class ActorProfileController;

// The pair of left and right bones whose lengths differ most, relative to their mean.
struct SymmetryGap {
  std::string bone;       // the name without its side ("thigh")
  double relative = 0.0;  // |left - right| / mean
};

// Over "thigh", "shank", "upper_arm", "fore_arm" and "clavicle", in this order, each whose
// "left_" and "right_" lengths both exist and whose mean is above 0: the largest relative
// difference, the first of equal ones. None when no pair counts.
std::optional<SymmetryGap> LargestSymmetryGap(const std::map<std::string, float>& bone_lengths_m);

class MeasureActorWindow : public UiWindow {
 public:
  using SaveCallback = std::function<void(std::shared_ptr<ActorProfile>)>;
  // True while the cameras are still held elsewhere.
  using BusyPredicate = std::function<bool()>;
  // Milliseconds since 1970-01-01 UTC.
  using SystemClock = std::function<std::int64_t()>;

  // A relative left/right difference above this is warned about.
  static constexpr double kSymmetryTolerance = 0.05;
  static constexpr float kMinHeight_cm = 50.0f;
  static constexpr float kMaxHeight_cm = 250.0f;
  static constexpr std::size_t kNameBytes = 64;

  // `controller` outlives the window. An empty `on_save` saves nothing, an empty
  // `cameras_busy` is never busy, an empty `clock` reads the system clock.
  MeasureActorWindow(ActorProfileController* controller,
                     SaveCallback on_save,
                     BusyPredicate cameras_busy = BusyPredicate(),
                     SystemClock clock = SystemClock());
  ~MeasureActorWindow() override;

  bool IsClosable() const override { return true; }

  // The profile under review, if any.
  const std::optional<ActorProfile>& Measured() const { return measured_; }
  // A stop was asked for and the thread has not been joined yet.
  bool Stopping() const { return stopping_; }
  // Whether the cameras are held elsewhere now ("Start measuring" is disabled).
  bool CamerasBusy() const { return cameras_busy_ && cameras_busy_(); }
  // What the name and height fields hold.
  const char* Name() const { return name_; }
  float HeightCm() const { return height_cm_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // A profile measured while the other project was open, or still being measured, is not saved
  // into this one: it is dropped as "Cancel" drops it, and the cameras are given back.
  void OnProjectChanged() override;
  int WindowFlags() const override { return 0; }
  bool HasPadding() const override { return true; }

 private:
  void RenderIdle();
  void RenderMeasuring();
  void RenderMeasured();
  void RenderReviewForm();
  void RenderActionRow();
  void AskToStop();
  void TakeResult();

  ActorProfileController* controller_;
  SaveCallback on_save_;
  BusyPredicate cameras_busy_;
  SystemClock clock_;
  std::optional<ActorProfile> measured_;
  // The profile under review as it was taken, before any height was typed.
  ActorProfile as_measured_;
  char name_[kNameBytes] = {};
  float height_cm_ = 0.0f;
  bool stopping_ = false;
};

}  // namespace quorvel
