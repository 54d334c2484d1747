// The files of one character's animation in a take's or clip's results
// (offline/characters/<id>, or the older offline folder itself): "animation.json", the header
// naming the rig, its signature, the actor performance's fingerprint and the options, and
// "animation.jsonl", one line per frame with root and rotations rounded to six decimals. The
// project's scan reads only the header to tell stale animations.
//
// Thread safety: no state; each call belongs to the thread that makes it.
#pragma once

#include "skeleton/CharacterPerformance.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The option flags of an animation's header; each is true when its key is absent.
struct AnimationOptionFlags {
  bool retarget = true;
  bool hands = true;
  bool posture_correction = true;
};

// What the project's scan reads of an animation.
struct AnimationHeader {
  std::string actor_fingerprint;  // empty when absent
  std::string rig_signature;      // empty when absent
  // Present only when the header has an "options" object.
  std::optional<AnimationOptionFlags> options;
};

// Creates the folder, writes "animation.jsonl" and then "animation.json" (replacing them).
// Throws before writing anything std::invalid_argument "character animation: <problem>" when
// the animation cannot be read back (list lengths, a rotation per joint, a root or rotation
// that is not finite or is zero as stored, named by frame and joint; a frame rate that is not
// finite); the file system's "create_directories" error; and std::runtime_error
// "cannot write <path>: <reason>" when a file cannot be written completely.
void WriteCharacterPerformance(const std::filesystem::path& folder,
                               const CharacterPerformance& animation);

// The whole animation, rotations normalised; none when "animation.json" cannot be opened,
// carries another tag than "quorvel-anim/1", or "animation.jsonl" holds no frame. Malformed
// content throws std::runtime_error "<path>[ line <n>]: <problem>": JSON errors, missing keys
// and wrong types, a root that is not 3 numbers, a frame without one 4-number, non-zero
// rotation per joint, and integers out of range.
std::optional<CharacterPerformance> ReadCharacterPerformance(const std::filesystem::path& folder);

// The header only: none when "animation.json" cannot be opened, is not JSON or carries another
// tag. A header that is JSON but not an object, or holds a tag, fingerprint or signature that
// is not a string, or an option flag that is not a boolean, throws std::runtime_error
// "<path>: <the JSON library's type error>".
std::optional<AnimationHeader> ReadAnimationHeader(const std::filesystem::path& folder);
// As ReadAnimationHeader, of the bytes of the animation.json `file` already read.
std::optional<AnimationHeader> AnimationHeaderOf(const std::filesystem::path& file,
                                                 std::string_view bytes);

}  // namespace quorvel
