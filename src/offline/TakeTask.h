// One offline job request as the Library window enqueues it: what to do (process an actor of a
// take, retarget a processed actor or an imported clip onto a character, export a character's
// animation to FBX), on which take or clip, for which character and rig, and with which
// options. Plain values, copied and moved whole.
//
// Thread safety: plain values; the task queue copies them between the GUI thread and its worker.
#pragma once

#include "project/RigSearch.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The options block of a task, handed to the job bodies.
struct OfflineJobOptions {
  // Index of the take's actor the job works on.
  std::uint64_t actor = 0;
  // Contact retarget: pin foot contacts on the rig (off: copy rotations and scale the root).
  bool retarget = true;
  // Re-level the floor from the feet and rescale the world to the actor's height.
  bool refloor = false;
  // The actor's standing height, floor to the head keypoint, in metres; set only with refloor.
  double height_m = 0.0;
  // Fit and solve the fingers too.
  bool hands = true;
  // Overrides the posture correction the take recorded for this actor.
  std::optional<bool> posture_correction;
  // Filled by the worker from the task before a process or retarget job starts.
  std::string rig;
  std::string character;
};

struct TakeTask {
  // Stored as a 32-bit integer; the worker treats every value above Retarget as an export.
  enum class Kind : std::int32_t { Process = 0, Retarget = 1, Export = 2 };

  Kind kind = Kind::Process;
  // The take folder; for an imported clip (see `clip`) the clip's results folder.
  std::filesystem::path take;
  // Id of the character to solve or export.
  std::string character;
  // The character's rig name as the project lists it.
  std::string rig;
  // The rig FBX file of that character; empty: the worker finds the file of `rig` through
  // `rigs` when the task runs, since that look waits on the project's folder, which the window
  // that enqueues the task must never do.
  std::filesystem::path rig_file;
  RigSearch rigs;
  OfflineJobOptions options;
  // Folder the export writes into (export only).
  std::filesystem::path output_dir;
  // Base name of the exported file; empty: the take folder's name followed by "_offline".
  std::string export_name;
  // An imported FBX clip; when set, a retarget works from the clip instead of the take.
  std::filesystem::path clip;
};

}  // namespace quorvel
