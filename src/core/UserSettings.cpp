/*
 * Keeps the user's settings as one JSON object on disk. Loading lays the file's values over a
 * default-constructed object and then prunes the recent projects against the disk, while reading
 * alone stops before that pruning. A missing or non-JSON file quietly gives the defaults, but a
 * wrongly typed value throws out of the read. Saving turns its exceptions into a log line.
 */
#include "core/UserSettings.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <fstream>

namespace quorvel {

// Self is deduced as const or non-const, so one list can serve both reading and writing. The
// strings are the keys in the file: after a rename, values stored under the old key are no longer
// picked up.
template <typename Self, typename Visit>
requires JsonGroupOf<Self, UserSettings>
void VisitJsonFields(Self& s, Visit&& visit) {
  visit("language", s.language);
  visit("theme", s.theme);
  visit("last_project", s.last_project);
  visit("recent_projects", s.recent_projects);
  visit("pause_tasks_while_recording", s.pause_tasks_while_recording);
}

namespace {

constexpr const char* kSettingsFile = "settings.json";

// The error_code overload keeps a failing lookup, such as denied access, from throwing; the folder
// then counts as absent.
bool IsExistingFolder(const std::string& path_utf8) {
  std::error_code ec;
  return std::filesystem::is_directory(path_utf8, ec) && !ec;
}

}  // namespace

UserSettings LoadUserSettings() { return LoadUserSettings(AppDataDir() / kSettingsFile); }

UserSettings LoadUserSettings(const std::filesystem::path& file) {
  UserSettings settings = ReadUserSettings(file);
  KeepRecentProjects(settings.recent_projects, IsExistingFolder);
  return settings;
}

UserSettings ReadUserSettings() { return ReadUserSettings(AppDataDir() / kSettingsFile); }

UserSettings ReadUserSettings(const std::filesystem::path& file) {
  UserSettings settings;
  std::ifstream in(file, std::ios::binary);
  if (!in) return settings;
  // Exceptions off, comments not allowed: anything that is not JSON reads as the defaults.
  const nlohmann::json document =
      nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (document.is_discarded()) return settings;
  UserSettingsFromJson(document, settings);
  return settings;
}

void KeepRecentProjects(std::vector<std::string>& recent,
                        const std::function<bool(const std::string& folder_utf8)>& keep) {
  recent.erase(std::remove_if(recent.begin(),
                              recent.end(),
                              [&](const std::string& p) { return p.empty() || !keep(p); }),
               recent.end());
  // Capping comes after the filter so that refused entries use up no places: of ten entries with
  // three refused among the first eight, seven stay, whereas capping first would leave five.
  if (recent.size() > UserSettings::kMaxRecentProjects) {
    recent.resize(UserSettings::kMaxRecentProjects);
  }
}

void SaveUserSettings(const UserSettings& settings) {
  SaveUserSettings(settings, AppDataDir() / kSettingsFile);
}

void SaveUserSettings(const UserSettings& settings, const std::filesystem::path& file) {
  // The document is built inside the try too, so a failure to turn the settings into text is
  // logged like a failed write.
  try {
    nlohmann::json document;
    UserSettingsToJson(document, settings);
    WriteFileAtomic(file, JsonDocumentText(document));
  } catch (const std::exception& e) {
    LogLine(kLogError) << "Error saving user settings: " << e.what();
  }
}

void UserSettingsFromJson(const nlohmann::json& document, UserSettings& settings) {
  ReadJsonFields(document, settings);
}

void UserSettingsToJson(nlohmann::json& document, const UserSettings& settings) {
  document = JsonMember(settings);
}

}  // namespace quorvel
