// The part every mode shares: its thread operations are those of its controller's
// ActiveObject, so a thread that some other caller ended (the Measure Actor window joins the
// measuring thread itself) also reads as stopped. The mode keeps nothing of its own about it.
//
// Thread safety: main thread only (see IAppMode).
#pragma once

#include "app/IAppMode.h"

namespace quorvel {

template <typename Controller>
class ControllerMode : public IAppMode {
 public:
  // `controller` is not owned and must outlive the mode.
  explicit ControllerMode(Controller* controller) : controller_(controller) {}
  // Joins the controller thread. A join that fails (only from the controller thread itself,
  // which the GUI never is) ends the process.
  ~ControllerMode() override { controller_->Stop(); }
  ControllerMode(const ControllerMode&) = delete;
  ControllerMode& operator=(const ControllerMode&) = delete;

  // Starts a fresh thread unless one runs and was not asked to stop.
  void Start() override { controller_->Start(); }
  void Stop() override { controller_->Stop(); }
  void RequestStop() override { controller_->RequestStop(); }
  bool IsStopped() override { return controller_->IsStopped(); }

 protected:
  Controller* controller_;
};

}  // namespace quorvel
