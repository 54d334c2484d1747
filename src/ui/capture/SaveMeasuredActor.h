// What "Apply" in the Measure Actor window does with the named profile: adds it to the project
// and, when nobody is captured yet, chooses it for capture, so that a first measured actor is
// ready to be captured at once.
//
// Thread safety: GUI thread (the one producer of project commands).
#pragma once

#include "core/ActorProfile.h"

#include <memory>

namespace quorvel {

class ProjectController;

// Posts the profile's addition and, when the published settings list no capture actor, its
// choice for capture. A null profile posts nothing. The addition does not change the capture
// actors, so whether the controller has applied it by then makes no difference.
void SaveMeasuredActor(ProjectController& project, std::shared_ptr<ActorProfile> profile);

}  // namespace quorvel
