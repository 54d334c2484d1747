/*
 * Checks that the per-frame lists agree, then passes one motion through the stages in order:
 * retarget, root placement and the optional refit. The stages share the motion and the result's
 * observed flags, and each builds on what the one before left. The checks come first because later
 * code indexes these lists by frame without testing their lengths.
 */
#include "pipeline/solve/SolveCharacter.h"

#include "pipeline/solve/PlaceRoot.h"
#include "pipeline/solve/RefitWithContacts.h"
#include "pipeline/solve/RetargetToRig.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

[[noreturn]] void Refuse(const std::string& list, std::size_t index, const std::string& problem) {
  throw std::invalid_argument(list + " entry " + std::to_string(index) + " " + problem);
}

void RequireCount(const std::string& list, std::size_t count, std::size_t frames) {
  if (count != frames) {
    throw std::invalid_argument(list + " holds " + std::to_string(count) + " entries for " +
                                std::to_string(frames) + " frames");
  }
}

}  // namespace

// The keypoints' body frames set the length that the other lists are measured against. An input
// without frames passes when its lists are empty too, contact tracks included.
void CheckCharacterSolveInputs(const ActorPerformance& performance, const Keypoints3D& keypoints) {
  const std::size_t frames = keypoints.body.size();
  if (frames != performance.root.size()) {
    throw std::invalid_argument("the actor's performance and the keypoints differ in length");
  }
  RequireCount("keypoints ts_ms", keypoints.ts_ms.size(), frames);
  // Must come before the loop, which uses one index for both lists: three tracks with two sites
  // would read past the end of the sites.
  if (keypoints.contacts.size() != keypoints.contact_sites.size()) {
    throw std::invalid_argument("keypoints hold " + std::to_string(keypoints.contacts.size()) +
                                " contact tracks for " +
                                std::to_string(keypoints.contact_sites.size()) + " contact sites");
  }
  for (std::size_t s = 0; s < keypoints.contacts.size(); ++s) {
    if (keypoints.contacts[s].probabilities.size() != frames) {
      Refuse("keypoints contacts",
             s,
             "holds " + std::to_string(keypoints.contacts[s].probabilities.size()) +
                 " values for " + std::to_string(frames) + " frames");
    }
    for (const std::uint64_t slot : keypoints.contact_sites[s].keypoints) {
      // The slot is unsigned, so one comparison covers the range: 25 passes and 26 is refused.
      if (slot >= kBodyKeypointCount) {
        Refuse(
            "keypoints contact_sites", s, "names slot " + std::to_string(slot) + " outside 0..25");
      }
    }
  }
  RequireCount("performance observed", performance.observed.size(), frames);
  RequireCount("performance rot", performance.rot.size(), frames);
  // Counts the joints of the performance's own skeleton, not the rig's, because the rotations are
  // still in the actor's joint order at this point.
  const std::size_t joints = performance.skeleton.JointCount();
  for (std::size_t f = 0; f < frames; ++f) {
    if (performance.rot[f].size() != joints) {
      Refuse("performance rot",
             f,
             "holds " + std::to_string(performance.rot[f].size()) + " rotations for " +
                 std::to_string(joints) + " joints");
    }
  }
}

CharacterSolveResult SolveCharacter(const ActorPerformance& performance,
                                    const Keypoints3D& keypoints,
                                    const Skeleton& rig,
                                    const CharacterSolveOptions& options,
                                    const SolveProgress& progress) {
  CheckCharacterSolveInputs(performance, keypoints);
  CharacterSolveResult result;
  result.observed = performance.observed;

  RigMotion motion = RetargetToRig(performance, rig);
  // Needs the retargeted motion with its root path still unscaled, so it runs before the placed
  // root is written back.
  PlacedRoot placed = PlaceRoot(rig, performance.skeleton, motion, result.observed, keypoints);
  result.root_scale = placed.root_scale;
  // Copied rather than moved, because the refit below still receives the placed root as a whole.
  motion.root = placed.root;
  // Without the refit, the placed root and the retargeted rotations are the final motion, the
  // report keeps its default and the progress callback is not called here.
  if (options.refit) {
    result.retarget_report = RefitWithContacts(
        rig, performance, keypoints, options, placed, result.observed, motion, progress);
  }
  // The posture, hand and joint-limit stages join here.
  result.root = std::move(motion.root);
  // The motion is given up after the last stage that takes it; a stage added later has to run
  // before these moves.
  result.rotations = std::move(motion.rotations);
  return result;
}

}  // namespace quorvel
