// Whether live takes may keep camera images: a build-time switch (the CMake option
// QUORVEL_RECORD_IMAGES, off in the standard build). Kept in a translation unit of its own so
// that a test target can compile it a second time with the switch on.
#pragma once

namespace quorvel {

// True when this build records camera images into takes that ask for them.
bool ImageRecordingBuilt();

}  // namespace quorvel
