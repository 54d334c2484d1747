// The names inside a take folder and the small path and folder operations that find, list and
// delete an actor's results: where the offline jobs put a performance and each character's
// animation, which character results exist, the next take's name in a takes folder, and each
// actor's calibration record file. "dir" is an actor's results folder (ActorResultsPath of a
// take folder, the take folder itself for actor 0).
//
// A character id becomes a folder that the deletes remove as a whole tree, so an id that is
// not a plain file name (IsPlainFileName) is refused with std::invalid_argument; the empty id
// stands for the built-in character and names the folder "default".
//
// Thread safety: no state; the functions may be called from any thread. Two threads deleting
// and listing one folder see whatever the file system shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// dir/offline.
std::filesystem::path TakeOfflineDir(const std::filesystem::path& dir);
// dir/offline/actor: the folder of performance.json.
std::filesystem::path TakeActorResultsDir(const std::filesystem::path& dir);
// dir/offline/characters/<id>, "default" for the empty id.
std::filesystem::path TakeCharacterResultsDir(const std::filesystem::path& dir,
                                              const std::string& character_id);

// The names of the entries of dir/offline/characters that hold an animation.json, sorted by
// byte value. Never throws: a missing or unreadable folder gives none.
std::vector<std::string> ListTakeCharacterResults(const std::filesystem::path& dir);
// Whether the older single-character dir/offline/animation.json exists.
bool HasOfflineAnimation(const std::filesystem::path& dir);

// Marks the take folder an actor's results belong to as changed (its time set to now), so that
// the take listing, which reads a take again only when its folder's time changed, sees a write
// or a delete below it: a file replaced in dir/offline/characters/<id> changes only that
// folder's time. `path` is the actor's results folder or a folder of its offline folder
// (dir/offline, dir/offline/actor, dir/offline/characters/<id>); a path that is neither marks
// that path's own owner (OwnerOfResults). A failure is ignored: the listing then sees the
// change at the next open.
void MarkTakeChanged(const std::filesystem::path& path);

// Removes the character's results folder as a whole tree; with `also_older_layout` afterwards
// dir/offline/animation.json and animation.jsonl. Missing entries are no error. Throws the file
// system's "remove_all" or "remove" error; what was removed before stays removed. Both deletes
// mark the take changed, also when they fail part-way.
void DeleteTakeCharacterResults(const std::filesystem::path& dir,
                                const std::string& character_id,
                                bool also_older_layout);
// Removes dir/offline as a whole tree ("remove_all" error).
void DeleteTakeResults(const std::filesystem::path& dir);

// The next take name (NextTakeName) among the sub-folders of `folder`; T001 for a missing
// folder. Throws the file system's "directory_entry::status" error for an entry whose kind
// cannot be told.
std::string NextTakeNameInFolder(const std::filesystem::path& folder);

// "calibration.json" for actor 0, else "calibration_<index + 1>.json".
std::string TakeCalibrationFileName(std::size_t actor_index);

}  // namespace quorvel
