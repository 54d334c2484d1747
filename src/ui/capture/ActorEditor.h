// The rename window of one measured actor: its name in a field, every other value as measured
// (id, creation time, keypoint layout, height and bone lengths), and "Save" or "Cancel". Only
// the name can change here. A floating window owned by the actor's row of the Actors window.
//
// Thread safety: GUI thread only; the profile is a shared constant object.
#pragma once

#include "core/ActorProfile.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel {

class ActorEditor {
 public:
  // Shows the editor for `profile`, its name in the field (whole, whatever its length).
  void Open(std::shared_ptr<const ActorProfile> profile);
  // Draws the window while it is open; the profile with the edited name on the frame "Save" is
  // pressed, else empty. "Cancel" and the title bar's close button save nothing.
  std::optional<ActorProfile> Render();

  bool IsOpen() const { return open_; }
  const std::shared_ptr<const ActorProfile>& Profile() const { return profile_; }

 private:
  bool open_ = false;
  std::shared_ptr<const ActorProfile> profile_;
  std::string name_;
};

}  // namespace quorvel
