// The files of a solved actor performance in an actor's results (offline/actor):
// "performance.json", the header with the skeleton, the keypoint anchoring, the frame rate and
// the fingerprint, and "performance.jsonl", one line per frame. The fingerprint is a hash of
// exactly what was written (the frame lines, the skeleton, the anchoring and the frame rate),
// so every character animation made from the performance can name it and the project's scan
// can tell stale animations.
//
// Thread safety: no state; each call belongs to the thread that makes it (the offline job, or
// the project's scan for the fingerprint).
#pragma once

#include "skeleton/ActorPerformance.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Creates the folder, writes "performance.jsonl" and then "performance.json" (replacing
// them) and returns the fingerprint: 16 lower-case hexadecimal digits. The performance is not
// changed. Throws before writing anything std::invalid_argument "actor performance: <problem>"
// when the performance cannot be read back (list lengths, a rotation per joint, a root or
// rotation that is not finite or a zero rotation, named by frame and joint; an attachment
// outside the skeleton; a rest transform or frame rate that is not finite); the file system's
// "create_directories" error; and std::runtime_error "cannot write <path>: <reason>" when a
// file cannot be written completely.
std::string WriteActorPerformance(const std::filesystem::path& folder,
                                  const ActorPerformance& performance);

// The whole performance, or none when "performance.json" cannot be opened or carries another
// tag than "quorvel-actor-perf/1". Malformed content throws std::runtime_error
// "<path>[ line <n>]: <problem>": JSON errors, missing keys and wrong types, a joint list the
// skeleton refuses, a rest transform that is not 12 numbers, an attachment outside the
// skeleton, a root that is not 3 numbers, a frame without one 4-number, non-zero rotation per
// joint, and integers out of range. A missing "performance.jsonl" reads as no frames.
std::optional<ActorPerformance> ReadActorPerformance(const std::filesystem::path& folder);

// The fingerprint stored in "performance.json", or an empty string when the file is missing,
// not JSON, of another tag or without one. Reads only the header. A header that is JSON but
// not an object, or whose tag or fingerprint is not a string, throws std::runtime_error
// "<path>: <the JSON library's type error>".
std::string ReadPerformanceFingerprint(const std::filesystem::path& folder);
// As ReadPerformanceFingerprint, of the bytes of the performance.json `file` already read.
std::string PerformanceFingerprintOf(const std::filesystem::path& file, std::string_view bytes);

}  // namespace quorvel
