// A change the composition windows ask of the composition controller. None is defined yet:
// the controller's ring exists so that the editing commands can join it without changing how
// the controller runs.
#pragma once

namespace quorvel {

struct CompositionCommand {};

}  // namespace quorvel
