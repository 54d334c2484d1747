// Whether the application can drive a character's rig file, and why not: the rig is loaded the
// way every character is, the standard skeleton its mapping produced is checked for the
// expected joints, and the mapping's own verdict and any load failure are folded into one
// report. The project controller runs it when it imports a rig and when it lists characters.
//
// Thread safety: runs on the calling thread; the FBX work inside takes the process-wide FBX
// lock. The mapping a report holds is constant and may be handed to other threads.
#pragma once

#include "skeleton/RigCheck.h"

#include <string>

namespace quorvel {

// Inspects the FBX rig file at the UTF-8 path. Never throws a std::exception: a failed load
// gives a report whose `error` is the failure's message (joint count 0, empty lists, no
// mapping). Otherwise the report is the check of the mapping's standard skeleton (synthesized
// tips count as present), with the rig's own joint count, the tips the mapping added and the
// mapping itself. A joint map that did not fit makes the mapping's note the error, except for
// a rig that has no hips at all, which keeps the check's "no Hips joint: this is not a
// Mixamo-style rig".
RigReport InspectRig(const std::string& rig_path);

}  // namespace quorvel
