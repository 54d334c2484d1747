/*
 * Keeps actor body measures as JSON files in one folder, one file per id. A single field list
 * names the keys for the conversions at the end, and an id check stands between a profile and the
 * path built from its id. Loading handles files one by one and turns a bad one into a message,
 * while saving and deleting throw to their caller.
 */
#include "core/ActorProfile.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>
#include <system_error>

namespace quorvel {

// Self is deduced, so one list can take a const profile or a mutable one. The strings are the keys
// in the files: renaming one here stops it from matching files already written.
template <typename Self, typename Visit>
requires JsonGroupOf<Self, ActorProfile>
void VisitJsonFields(Self& p, Visit&& visit) {
  visit("id", p.id);
  visit("name", p.name);
  visit("schema_version", p.schema_version);
  visit("keypoint_topology", p.keypoint_topology);
  visit("height_m", p.height_m);
  visit("measured_height_m", p.measured_height_m);
  visit("bone_lengths_m", p.bone_lengths_m);
  visit("created_at", p.created_at);
}

namespace {

constexpr const char* kActorsFolder = "actors";

// The id is quoted and escaped as a JSON string, so that control characters and broken UTF-8
// show in the message instead of cutting it.
std::string InvalidIdMessage(const std::string& id) {
  // The replace handler puts U+FFFD in place of invalid bytes; the default one would throw a JSON
  // error here and hide the real complaint about the id.
  return "actor profile id is not a plain file name: " +
         nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void ActorProfile::SetHeight(float height_m_new) {
  // A shorter head than this is not a plausible person; the adjustment is refused instead.
  constexpr float kShortestHead_m = 0.05f;
  const auto head = bone_lengths_m.find("head");
  if (head != bone_lengths_m.end() && measured_height_m > 0.0f) {
    const float new_head_m = head->second - (measured_height_m - height_m_new);
    if (new_head_m < kShortestHead_m) return;
    head->second = new_head_m;
  }
  height_m = height_m_new;
}

bool IsValidActorProfileId(const std::string& id) { return IsPlainFileName(id); }

std::vector<std::shared_ptr<const ActorProfile>> LoadActorProfiles(
    std::vector<std::string>* problems) {
  std::vector<std::shared_ptr<const ActorProfile>> profiles;
  const std::filesystem::path folder = RequireConfigDir() / kActorsFolder;
  std::error_code ec;
  const bool present = std::filesystem::exists(folder, ec);
  // A folder that is not there leaves ec clear and counts as no actors. Only a failed look sets
  // it, and that must not pass for an empty list.
  if (ec) throw std::filesystem::filesystem_error("exists", folder, ec);
  if (!present) return profiles;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.path().extension() != ".json") continue;
    const std::string path = entry.path().string();
    try {
      ActorProfile profile = ActorProfileFromJson(ReadJsonFile(path));
      // A file holding just null converts to a default profile, whose empty id is refused here.
      // The throw lands in the catch below, so it costs this one file and the loop goes on.
      if (!IsValidActorProfileId(profile.id))
        throw std::runtime_error(InvalidIdMessage(profile.id));
      profiles.push_back(std::make_shared<const ActorProfile>(std::move(profile)));
    } catch (const std::exception& e) {
      const std::string message = path + ": " + e.what();
      LogLine(kLogWarning) << "[config] cannot read actor " << message;
      if (problems != nullptr) problems->push_back(message);
    }
  }
  return profiles;
}

void SaveActorProfile(const ActorProfile& profile) {
  if (!IsValidActorProfileId(profile.id)) throw std::invalid_argument(InvalidIdMessage(profile.id));
  // The text is complete before the write starts, so a failed conversion leaves the file
  // untouched.
  const std::string text = JsonDocumentText(ActorProfileToJson(profile));
  WriteFileAtomic(ActorProfilePath(profile.id), text);
}

std::filesystem::path ActorProfilePath(const std::string& id) {
  if (!IsValidActorProfileId(id)) throw std::invalid_argument(InvalidIdMessage(id));
  // The suffix is appended rather than set as an extension, so the id "a.1" gives "a.1.json" and
  // keeps its dot.
  return RequireConfigDir() / kActorsFolder / (id + ".json");
}

void DeleteActorProfileFile(const std::string& id) {
  const std::filesystem::path path = ActorProfilePath(id);
  std::error_code ec;
  // For a missing file, remove returns false and leaves ec clear, so only a real failure throws.
  std::filesystem::remove(path, ec);
  if (ec) throw std::filesystem::filesystem_error("remove", path, ec);
}

ActorProfile ActorProfileFromJson(const nlohmann::json& value) {
  return JsonGroupFrom<ActorProfile>(value);
}

nlohmann::json ActorProfileToJson(const ActorProfile& profile) { return JsonMember(profile); }

}  // namespace quorvel
