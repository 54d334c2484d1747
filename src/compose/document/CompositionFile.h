// The file of one composition, compositions/<id>.json, tagged "quorvel-composition/1": the
// reader that turns it into a CompositionDocument and the writer that turns one back.
//
// The writer leaves out what is absent or empty (missing parts, empty key tracks, unset
// handles, no shots, the default path timing, a mesh prop's size) and writes every other value
// in full; the reader fills in the defaults for whatever is missing. Unknown keys at the top
// level and on each entity are kept in `extra`; unknown keys inside any nested object are
// dropped.
//
// Thread safety: pure functions of their arguments and the file; one writer per file. The two
// known-key sets are constants built on first use.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace quorvel {

inline constexpr char kCompositionFormat[] = "quorvel-composition/1";

// The deepest nesting of arrays and objects a composition file may hold (the top-level object
// is level 1). Kept keys are copied, written and compared recursively, so a deeper file would
// exhaust the stack of whoever touches it.
inline constexpr int kMaxCompositionDepth = 256;

// Builds the known document and entity keys, which the reader consults to decide what goes
// into `extra`. Called once at start-up; the reader builds them itself when it runs first.
void RegisterCompositionKeys();

// Reads the document of a composition file. Throws std::runtime_error "cannot open <path>"
// when the file cannot be opened, "<path> is not JSON" when it does not parse whole, and the
// errors of CompositionFromJson. Paths in messages are UTF-8.
CompositionDocument LoadComposition(const std::filesystem::path& file);

// The document of a parsed file. Throws std::runtime_error "not a quorvel-composition/1 file"
// for a value that is not an object or carries another (or no, or no string) "format",
// "broken composition: nested deeper than 256 levels" for nesting deeper than
// kMaxCompositionDepth, and
// "broken composition: <place>: <cause>" for every other fault, the place named as the save
// names it (entities[3].transform.t): a missing required key ("required but missing"), a
// value of the wrong type ("a number was expected, found a string"; null is no number), an
// unknown word, a vector that is not three numbers, a rotation that is not four numbers or has
// length 0, an integer out of range ("-1 is out of range"). No partial document is returned.
// Shots and key tracks come back stably sorted by time, rotations normalised, eases below 0
// as 0.
CompositionDocument CompositionFromJson(const nlohmann::json& value);

// The JSON of a document: its kept keys with the known ones set over them. Numbers that are
// not finite become null.
nlohmann::json CompositionToJson(const CompositionDocument& document);

// Writes the document's JSON (indent 2, a final line feed) through an atomic replacement.
// Throws "cannot save a number that is not finite: <place>" (such as entities[3].transform.t)
// before anything is written, "cannot write " / "cannot replace ", and the JSON library's error
// for a string that is not valid UTF-8. The file keeps its old content on failure.
void SaveComposition(const std::filesystem::path& file, const CompositionDocument& document);

// The pieces of the reader and writer, each with the errors of its kind of value. The
// readers' messages name no place: CompositionFromJson puts the place in the file before them.
Entity ReadEntity(const nlohmann::json& value);
nlohmann::json WriteEntity(const Entity& entity);
// A value that is not an object reads as the identity. Throws "a rotation is w, x, y, z",
// "a rotation of length 0", "a vector is three numbers".
Transform ReadTransform(const nlohmann::json& value);
nlohmann::json WriteTransform(const Transform& transform);
// Throws "a vector is three numbers" for anything but an array of three.
Eigen::Vector3d ReadVector3(const nlohmann::json& value);
nlohmann::json WriteVector3(const Eigen::Vector3d& vector);
// Null reads as no keys; the keys come back stably sorted by time.
std::vector<ScalarKey> ReadScalarKeys(const nlohmann::json& value);
nlohmann::json WriteScalarKeys(const std::vector<ScalarKey>& keys);
// Throws "unknown key interpolation <word>".
KeyInterpolation ParseKeyInterpolation(const std::string& word);

}  // namespace quorvel
