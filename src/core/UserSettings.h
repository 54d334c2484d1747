// The settings that belong to the user rather than to a project, kept in settings.json in the
// per-user folder: interface language and theme, the last project, the recent projects and
// whether offline tasks pause while a take records.
//
// Thread safety: loaded once on the main thread before the controllers exist; saved only on
// the project controller's thread. The value handed around is a shared_ptr<const UserSettings>.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct UserSettings {
  // At most this many recent projects survive loading.
  static constexpr std::size_t kMaxRecentProjects = 8;

  std::string language = "en";
  std::string theme = "dark";
  // Folder of the project opened last (UTF-8), kept whether or not it still exists.
  std::string last_project;
  // Recently opened project folders (UTF-8), most recent first.
  std::vector<std::string> recent_projects;
  bool pause_tasks_while_recording = true;

  bool operator==(const UserSettings&) const = default;
};

// Reads AppDataDir()/settings.json.
UserSettings LoadUserSettings();
// Reads the given settings file: the defaults when it is missing, unreadable, not JSON or
// null; recent projects that are not existing folders are dropped and at most
// kMaxRecentProjects are kept. A value of the wrong JSON type, or a document that is neither
// an object nor null, throws the JSON library's type error (fatal at start-up). Each recent
// folder is looked at on the calling thread, however long it takes to answer: the start-up
// reads the file with ReadUserSettings and looks at the folders within a bound instead.
UserSettings LoadUserSettings(const std::filesystem::path& file);

// Reads AppDataDir()/settings.json as it is written.
UserSettings ReadUserSettings();
// Reads the given settings file as LoadUserSettings does, without looking at any folder: the
// recent projects are as written (for a caller that looks at them itself, then calls
// KeepRecentProjects).
UserSettings ReadUserSettings(const std::filesystem::path& file);

// Drops the recent projects that are empty or that `keep` refuses, keeping the order of the
// rest, then keeps at most kMaxRecentProjects. `keep` is asked once for each non-empty entry,
// in list order.
void KeepRecentProjects(std::vector<std::string>& recent,
                        const std::function<bool(const std::string& folder_utf8)>& keep);

// Writes AppDataDir()/settings.json.
void SaveUserSettings(const UserSettings& settings);
// Writes the given settings file atomically. Never throws: a failure is logged as
// "Error saving user settings: <message>" and the old file stays.
void SaveUserSettings(const UserSettings& settings, const std::filesystem::path& file);

// Present keys replace their members; null changes nothing. A present key of the wrong JSON
// type, or a document that is neither an object nor null, throws the JSON library's error.
void UserSettingsFromJson(const nlohmann::json& document, UserSettings& settings);
// The object with the five keys.
void UserSettingsToJson(nlohmann::json& document, const UserSettings& settings);

}  // namespace quorvel
