/*
 * Converts characters to and from JSON, keeps one file per character in the project's folder and
 * makes ids for new ones. Ids and rig names are checked both when a file is read and when one is
 * saved, and every path for saving or removing goes through CharacterFilePath, which refuses an
 * unsuitable id. Listing tolerates bad files one by one, while saving throws.
 */
#include "takes/CharacterFiles.h"

#include "core/FileUtil.h"
#include "core/Log.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCharactersFolder = "characters";

void RequirePlainId(const std::string& id) {
  if (!IsPlainFileName(id))
    throw std::invalid_argument("character id is not a plain file name: " + id);
}

// Must match the ids in BuiltinCharacters; otherwise a new project character could take the id of
// a built-in one.
bool IsReservedId(const std::string& id) { return id == "default" || id == "quorl"; }

}  // namespace

nlohmann::json CharacterToJson(const CharacterInfo& character) {
  return {{"format_version", kCharacterFormat},
          {"id", character.id},
          {"name", character.name},
          {"rig", character.rig}};
}

CharacterInfo CharacterFromJson(const nlohmann::json& value) {
  if (value.value("format_version", std::string()) != kCharacterFormat) {
    throw std::runtime_error("not a character of this version (quorvel-character/1)");
  }
  CharacterInfo character;
  character.id = value.at("id").get<std::string>();
  if (character.id.empty()) throw std::runtime_error("a character with no id");
  if (!IsPlainFileName(character.id)) {
    throw std::runtime_error("character id is not a plain file name: " + character.id);
  }
  // The id stands in only when the key is absent: an empty name stays empty, and a null name
  // throws.
  character.name = value.contains("name") ? value["name"].get<std::string>() : character.id;
  character.rig = value.contains("rig") ? value["rig"].get<std::string>() : std::string();
  // An empty rig is valid and means the built-in default, so only a named rig is checked.
  if (!character.rig.empty() && !IsPlainFileName(character.rig)) {
    throw std::runtime_error("character rig is not a plain file name: " + character.rig);
  }
  return character;
}

std::vector<CharacterInfo> BuiltinCharacters() {
  return {{"default", "Quor", ""}, {"quorl", "Quorl", "Quorl"}};
}

std::vector<CharacterInfo> LoadProjectCharacters(const fs::path& project,
                                                 std::vector<std::string>* errors) {
  std::vector<CharacterInfo> characters;
  std::error_code ec;
  fs::directory_iterator it(project / kCharactersFolder, ec);
  if (ec) return characters;
  // The error_code forms keep a folder that fails midway from throwing; the characters found so
  // far are still sorted and returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code status_ec;
    // An entry whose status cannot be read counts as not regular and is skipped without a report.
    if (!it->is_regular_file(status_ec) || path.extension() != ".json") continue;
    // The try sits inside the loop so that one broken file costs only its own character.
    try {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::runtime_error("cannot open the file");
      characters.push_back(CharacterFromJson(nlohmann::json::parse(in)));
    } catch (const std::exception& error) {
      std::string text = path.string() + ": " + error.what();
      if (errors != nullptr) {
        errors->push_back(std::move(text));
      } else {
        LogLine(kLogWarning) << "[config] cannot read character " << text;
      }
    }
  }
  // Directory order is unspecified, so sorting gives a stable list; the id decides between equal
  // names.
  std::sort(
      characters.begin(), characters.end(), [](const CharacterInfo& a, const CharacterInfo& b) {
        return std::tie(a.name, a.id) < std::tie(b.name, b.id);
      });
  return characters;
}

fs::path CharacterFilePath(const fs::path& project, const std::string& id) {
  RequirePlainId(id);
  return project / kCharactersFolder / fs::path(id + ".json");
}

void SaveCharacterFile(const fs::path& project, const CharacterInfo& character) {
  // Building the path first rejects a bad id before the folder is created.
  const fs::path path = CharacterFilePath(project, character.id);
  if (!character.rig.empty() && !IsPlainFileName(character.rig)) {
    throw std::invalid_argument("character rig is not a plain file name: " + character.rig);
  }
  fs::create_directories(project / kCharactersFolder);
  WriteFileAtomic(path, JsonDocumentText(CharacterToJson(character)));
}

void RemoveCharacterFile(const fs::path& project, const std::string& id) {
  std::error_code ignored;
  // The error code silences only the removal; a bad id still throws while the path is being built.
  fs::remove(CharacterFilePath(project, id), ignored);
}

std::string MakeCharacterId(const std::string& name, const std::vector<std::string>& used) {
  std::string base = name;
  for (char& c : base) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as control bytes;
    // the cast keeps accented and other non-ASCII names intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  if (base.empty() || base == "." || base == "..") base = "character";
  const auto taken = [&](const std::string& id) {
    return IsReservedId(id) || std::find(used.begin(), used.end(), id) != used.end();
  };
  std::string candidate = base;
  // The number is added to the base, not to the last candidate: with "Bo" and "Bo_2" used, "Bo"
  // becomes "Bo_3". The name "default" becomes "default_2" even when nothing is used.
  for (int counter = 2; taken(candidate); ++counter)
    candidate = base + "_" + std::to_string(counter);
  return candidate;
}

}  // namespace quorvel
