// The records that say whether the character animations of a results folder are out of date
// and why. The take and animation listings fill them; the Library and composition windows show
// one sentence per set flag.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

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

// What the listings keep of one result file (a performance.json or an animation.json) while
// its last-write time stays the same.
struct ResultSummary {
  std::filesystem::file_time_type write_time;
  // performance.json "fingerprint", or animation.json "actor_fingerprint".
  std::string fingerprint;
  // animation.json "rig_signature"; empty for a performance.
  std::string rig_signature;
  AnimationOptions options;
};

// Result summaries by the UTF-8 text of the file's full path.
using ResultSummaryCache = std::unordered_map<std::string, ResultSummary>;

}  // namespace quorvel
