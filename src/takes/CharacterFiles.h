// The project's character files: one "quorvel-character/1" JSON file per character in the
// project's characters folder, beside the two characters built into the application, which
// have no file. The project controller lists, saves and removes them and makes the ids of new
// characters here; the steps around them (which rig becomes a character, when a file goes) are
// its own.
//
// Every id and non-empty rig name becomes a path, so both must be plain file names
// (IsPlainFileName): a hand-edited file cannot make the project write or delete outside its
// folders. Such a file is skipped when listing; the path builders refuse such an id.
//
// Thread safety: no state; the functions may be called from any thread.
#pragma once

#include "takes/CharacterInfo.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kCharacterFormat = "quorvel-character/1";

// {"format_version", "id", "name", "rig"}.
nlohmann::json CharacterToJson(const CharacterInfo& character);

// Reads one character file's content. Throws std::runtime_error "not a character of this
// version (quorvel-character/1)" for another or no tag, "a character with no id", "character
// id is not a plain file name: <id>" and "character rig is not a plain file name: <rig>", and
// the JSON library's errors for a missing id or a value that is not a string. The name
// defaults to the id, the rig to empty.
CharacterInfo CharacterFromJson(const nlohmann::json& value);

// "default" ("Quor", the built-in rig) and "quorl" ("Quorl", rig "Quorl"), in this order.
std::vector<CharacterInfo> BuiltinCharacters();

// The characters of <project>/characters/*.json (exactly that extension, no sub-folders),
// sorted by name and then id, byte by byte. A missing folder gives none. A file that cannot be
// read is skipped: "<path>: <reason>" is appended to `errors` when given (the caller says
// it), else logged as the warning "[config] cannot read character <path>: <reason>". Never
// throws for a bad file.
std::vector<CharacterInfo> LoadProjectCharacters(const std::filesystem::path& project,
                                                 std::vector<std::string>* errors = nullptr);

// <project>/characters/<id>.json. Throws std::invalid_argument for an id that is not a plain
// file name.
std::filesystem::path CharacterFilePath(const std::filesystem::path& project,
                                        const std::string& id);

// Writes or replaces the character's file whole (WriteFileAtomic), creating the folder.
// Throws std::invalid_argument for an id or rig that is not a plain file name (nothing is
// written), the file system's "create_directories" error and WriteFileAtomic's errors.
void SaveCharacterFile(const std::filesystem::path& project, const CharacterInfo& character);

// Removes the character's file if it is there; a missing file or a failed removal is silent.
// Throws std::invalid_argument for an id that is not a plain file name.
void RemoveCharacterFile(const std::filesystem::path& project, const std::string& id);

// A new id from a display name: the bytes " * / : < > ? \ | and control bytes become "_",
// an empty result or "." or ".." becomes "character"; then "_2", "_3", ... is appended while
// the id is reserved ("default", "quorl") or in `used` (exact comparison).
std::string MakeCharacterId(const std::string& name, const std::vector<std::string>& used);

}  // namespace quorvel
