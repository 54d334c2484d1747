#include "skeleton/RigInspection.h"

#include "skeleton/LoadedRig.h"

#include <exception>
#include <memory>

namespace quorvel {

RigReport InspectRig(const std::string& rig_path) {
  std::shared_ptr<const RigMapping> mapping;
  try {
    mapping = LoadCharacterRig(rig_path).mapping;
  } catch (const std::exception& e) {
    RigReport failed;
    failed.error = e.what();
    return failed;
  }

  // The standard skeleton as the rig plays it: an end joint the mapping synthesized counts as
  // present.
  RigReport report = CheckRigJoints(mapping->standard);
  report.joint_count = mapping->rig.JointCount();
  report.added_end_joints = mapping->added_end_joints;
  report.mapping = mapping;
  if (!mapping->note.empty()) {
    report.ok = false;
    // A rig in which nothing is a hips joint, neither by name nor by its joint map, is not a
    // humanoid rig at all: the check's message says so, where the mapping's fallback note
    // ("no joint plays Hips") would only name the symptom.
    const bool no_hips_at_all =
        report.error == kNoHipsMessage && mapping->joint_map.count("Hips") == 0;
    if (!no_hips_at_all) report.error = mapping->note;
  }
  return report;
}

}  // namespace quorvel
