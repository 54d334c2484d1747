// The file of one composition, compositions/<id>.json, tagged "quorvel-composition/1": the
// reader that turns it into a CompositionDocument and the writer that turns one back.
//
// Thread safety: pure functions of their arguments and the file; one writer per file.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace quorvel {

inline constexpr char kCompositionFormat[] = "quorvel-composition/1";

// Reads the document of a composition file. Throws std::runtime_error "cannot open <path>"
// when the file cannot be opened, "<path> is not JSON" when it does not parse whole, and the
// errors of CompositionFromJson. Paths in messages are UTF-8.
CompositionDocument LoadComposition(const std::filesystem::path& file);

// The document of a parsed file. Throws std::runtime_error "not a quorvel-composition/1 file"
// for a value that is not an object or carries another (or no) "format", and
// "broken composition: <cause>" for a tagged file whose known keys have the wrong type.
// "name" defaults to the id, "range" to 0 and 10.
CompositionDocument CompositionFromJson(const nlohmann::json& value);

// The JSON of a document: its kept keys with the known ones set over them.
nlohmann::json CompositionToJson(const CompositionDocument& document);

// Writes the document's JSON (indent 2, a final line feed) through an atomic replacement;
// throws "cannot write " / "cannot replace " and the JSON library's error for a string that is
// not valid UTF-8. The file keeps its old content on failure.
void SaveComposition(const std::filesystem::path& file, const CompositionDocument& document);

}  // namespace quorvel
