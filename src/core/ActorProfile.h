// A measured actor: body measures taken once and reused for every take of that person. Each
// profile is one JSON file <config folder>/actors/<id>.json. Loading the folder reports and
// skips a bad file instead of failing.
//
// Thread safety: the file operations run on the project controller's thread (the first load
// before that thread starts); loaded profiles are immutable, shared as
// shared_ptr<const ActorProfile>.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct ActorProfile {
  // Identity of the profile and the stem of its file name; must be a plain file name.
  std::string id;
  // The actor's name as shown.
  std::string name;
  // "1" for profiles made by the measuring step.
  std::string schema_version;
  // Keypoint layout the measures refer to ("halpe26" from the measuring step).
  std::string keypoint_topology;
  float height_m = 0.0f;
  // The height that measuring found; height_m may be changed afterwards.
  float measured_height_m = 0.0f;
  // Bone lengths by bone name.
  std::map<std::string, float> bone_lengths_m;
  // When the profile was measured, UTC, "%FT%TZ".
  std::string created_at;

  // Adjusts the height after measuring. The head length follows the change from the measured
  // height, since the measured height ends at the top of the head: a head that would become
  // shorter than 5 cm refuses the whole change (nothing is set). Without a "head" length or a
  // positive measured height only height_m changes. measured_height_m never changes.
  void SetHeight(float height_m_new);

  bool operator==(const ActorProfile&) const = default;
};

// Whether `id` can name a profile file inside the actors folder: not empty, not "." or "..",
// and free of path separators ('/' and '\') and NUL characters. Ids come from inside the files,
// so anything else could make a save or a delete reach outside the folder.
bool IsValidActorProfileId(const std::string& id);

// Every profile file (a regular file whose extension is exactly ".json") of the actors folder,
// in listing order; none when the folder does not exist. A file that cannot be read or
// converted, or whose id is not valid, is skipped: the warning "[config] cannot read actor
// <path>: <message>" is logged and "<path>: <message>" appended to `problems` when given.
// Throws for folder-level failures only (config folder not set, the folder unreadable).
std::vector<std::shared_ptr<const ActorProfile>> LoadActorProfiles(
    std::vector<std::string>* problems);

// Writes actors/<id>.json atomically, creating the folder. Throws std::invalid_argument for an
// invalid id, and what the writing throws; the old file then stays.
void SaveActorProfile(const ActorProfile& profile);

// <config folder>/actors/<id>.json. Throws the config-folder error, or std::invalid_argument
// "actor profile id is not a plain file name: <id>".
std::filesystem::path ActorProfilePath(const std::string& id);

// Removes the profile's file; a missing file is no error. Throws like ActorProfilePath, or
// std::filesystem::filesystem_error for a failed removal.
void DeleteActorProfileFile(const std::string& id);

// Member-wise (null reads all defaults); bone_lengths_m must be an object of numbers. The
// heights and bone lengths are narrowed to float and written as the doubles they hold.
ActorProfile ActorProfileFromJson(const nlohmann::json& value);
nlohmann::json ActorProfileToJson(const ActorProfile& profile);

}  // namespace quorvel
