// Finds, loads and saves the edits of one actor of a take, in that actor's results folder
// (the take folder for actor 0). A take never edited still has edits: they are derived from
// the hand-pose changes that live capture recorded in take.json, so that a recorded switch to
// a hand-shape preset plays back and exports as a section.
//
// Thread safety: no state. Save replaces the file atomically, so a Load on another thread
// reads either the old file or the new one.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quorvel::TakeEdits {

// <dir>/edits/actor.json: the edits file, the only one written.
std::filesystem::path FilePath(const std::filesystem::path& results_folder);

// <dir>/edits.json: the older place of the edits file; read, never written or removed.
std::filesystem::path LegacyFilePath(const std::filesystem::path& results_folder);

// The edits of the actor whose character animation is `animation`: the first of FilePath and
// LegacyFilePath that reads as an edit document through the animation's clock (one that
// cannot be read is logged as a warning "[TakeEdits] cannot read <path>: <reason>" and passed
// over), else the edits derived from <dir>/take.json (an empty object when it is missing or
// not JSON). Throws only the JSON library's errors for a take.json of the wrong shape.
EditDocument Load(const std::filesystem::path& results_folder,
                  const CharacterPerformance& animation);

// Writes the document as "quorvel-edit/2" through `clock` to FilePath atomically, creating
// the edits folder inside `results_folder` but never `results_folder` itself (a take deleted
// or renamed is not made again). Throws std::runtime_error "cannot write <path>: <reason>"
// with the system's reason when the edits folder cannot be made (the results folder gone, a
// file in its place), and the errors of WriteFileAtomicInFolder ("cannot write <path>:
// <reason>", also when the edits folder went after it was made; "cannot replace <path>:
// <reason>").
void Save(const std::filesystem::path& results_folder,
          const EditDocument& document,
          const FrameTimes& clock);

// The bytes Save writes for `document` through `clock`: what a later look compares the file
// with to tell whether it still holds that save.
std::string FileText(const EditDocument& document, const FrameTimes& clock);

}  // namespace quorvel::TakeEdits

namespace quorvel {

// The edits a take's recorded hand-pose settings make: one track per hand (left, then right),
// with a section for every stretch of animation frames held in a hand-shape preset, fading
// over the take's transition time (from its starting setting; 0.2 s when that is not a
// finite, non-negative number) at the animation's frame rate. Throws the JSON library's errors
// for a take.json that is not an object, or whose changes lack "frame" or "hand_pose" or hold
// values of the wrong type or out of range.
EditDocument EditsFromTakeJson(const nlohmann::json& take, const CharacterPerformance& animation);

}  // namespace quorvel
