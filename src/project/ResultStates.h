// The records that say whether the character animations of a results folder are out of date
// and why. The take and animation listings fill them; the Library and composition windows show
// one sentence per set flag.
#pragma once

#include <string>

namespace quorvel {

// The options an animation was made with, as its animation.json stores them.
struct AnimationOptions {
  bool retarget = true;
  bool hands = true;
  bool posture_correction = true;
  // False when the animation carries no options, or none was read.
  bool present = false;

  bool operator==(const AnimationOptions&) const = default;
};

// One out-of-date character animation.
struct OutdatedResult {
  std::string character_id;
  // "The actor performance was solved again since."
  bool actor_changed = false;
  // "The clip file changed since." (imported clips only)
  bool clip_changed = false;
  // "The character's rig changed since."
  bool rig_changed = false;
  // "The take was processed with other options since."
  bool options_changed = false;

  bool operator==(const OutdatedResult&) const = default;
};

}  // namespace quorvel
