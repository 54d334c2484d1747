// The names that several subsystems must find in the same place inside a take or a results
// folder: where the results of the second and later actors lie, what an actor's live-capture
// FBX is called, and what the next recorded take is named. The take writer, the take listing,
// the offline jobs and the windows all use these instead of building the names themselves.
//
// Thread safety: every function may be called from any thread. The take-name pattern is
// compiled once, under the thread-safe initialisation of a function-local static, and only read
// afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// The folder of one actor's results inside a take or results folder: the folder itself for
// actor 0, "actor_<index + 1>" inside it for the others (there is no actor_1).
std::filesystem::path ActorResultsPath(const std::filesystem::path& folder,
                                       std::size_t actor_index);

// The take or results folder an actor's results folder belongs to: for the results folder of a
// take's second or later actor ("actor_<n>" inside the take folder, as ActorResultsPath makes
// it), the take's folder; else the path itself.
std::filesystem::path OwnerOfResults(const std::filesystem::path& results);

// The name a played results folder is shown by: for the results folder of a take's second or
// later actor ("actor_<n>" inside the take folder, as ActorResultsPath makes it), the take's
// folder name; else FolderName of the path (the take folder's name, or an FBX file's name).
std::string ResultsShownName(const std::filesystem::path& results);

// Base name of an actor's live-capture FBX: "live_capture" for actor 0, else
// "live_capture_<index + 1>".
std::string LiveCaptureName(std::size_t actor_index);

// <folder>/<LiveCaptureName(actor_index)>.fbx when something of that name exists, else an
// empty path (also when the check fails).
std::filesystem::path LiveCaptureFbxPath(const std::filesystem::path& folder,
                                         std::size_t actor_index);

// "T" and one more than the highest number among the names that are exactly a capital T and
// decimal digits (leading zeros allowed), printed "%03d": none gives T001, T0042 gives T043,
// T999 gives T1000. Gaps are never filled. A number above 2147483646 counts as a name that
// does not match, so the successor always fits a signed 32-bit number and this never throws.
std::string NextTakeName(const std::vector<std::string>& names);

// Whether NextTakeName counts `name`: a capital T and decimal digits, of a number it accepts.
// The take writer names every take folder so.
bool IsNumberedTakeName(const std::string& name);

}  // namespace quorvel
