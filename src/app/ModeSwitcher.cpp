#include "app/ModeSwitcher.h"

#include "app/IAppMode.h"
#include "app/Workspace.h"

#include <utility>

namespace quorvel {

void ModeSwitcher::Begin(Workspace* workspace) {
  active_ = workspace;
  requested_ = nullptr;
  stopping_ = nullptr;
  target_ = nullptr;
  if (active_ != nullptr && active_->mode != nullptr) active_->mode->Start();
}

void ModeSwitcher::Step() {
  Workspace* requested = requested_;
  requested_ = nullptr;
  if (requested != nullptr && requested != active_) {
    IAppMode* old_mode = active_ != nullptr ? active_->mode : nullptr;
    if (requested->mode != old_mode) {
      // While waiting, the mode asked to stop stays the one to join: the active mode then is
      // a target that never started.
      if (target_ == nullptr && old_mode != nullptr) {
        old_mode->RequestStop();
        stopping_ = old_mode;
      }
      target_ = requested->mode;
    }
    active_ = requested;
  }
  if (target_ == nullptr) return;
  if (stopping_ != nullptr) {
    if (!stopping_->IsStopped()) return;
    stopping_->Stop();
    stopping_ = nullptr;
  }
  std::exchange(target_, nullptr)->Start();
}

void ModeSwitcher::Clear() {
  active_ = nullptr;
  requested_ = nullptr;
  stopping_ = nullptr;
  target_ = nullptr;
}

}  // namespace quorvel
