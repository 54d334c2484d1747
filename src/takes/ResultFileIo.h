// The stream discipline shared by the result files that offline jobs write into a results
// folder being built (3D keypoint cache, performances, animations): every write is checked, so
// a full disk fails the job instead of leaving a truncated file to be swapped in; and the
// JSON-lines readers skip blank lines and name the file and line of any fault.
//
// Thread safety: no state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// True when the line holds nothing but white space (a carriage return left by a file written
// on Windows included).
bool IsBlankLine(std::string_view line);

// A file opened for writing, truncated, in binary mode (line feeds only). Throws
// std::runtime_error "cannot write <path>: <reason>" (CannotWriteMessage) when it cannot be
// opened.
std::ofstream OpenForWriting(const std::filesystem::path& path);

// Throws std::runtime_error "cannot write <path>: <reason>" when anything written to `stream`
// so far failed; call it right after writing, while errno still holds the system's reason.
void CheckWritten(const std::ofstream& stream, const std::filesystem::path& path);

// Closes the stream, then throws as CheckWritten when the writing or the closing failed.
void CloseChecked(std::ofstream& stream, const std::filesystem::path& path);

// Calls `read_line` with each non-blank line of a JSON-lines file parsed as one JSON value,
// in file order. Returns false, reading nothing, when the file cannot be opened. A line that
// is not JSON, or any exception from `read_line`, becomes std::runtime_error
// "<path> line <n>: <message>" (n counts from 1, blank lines included).
bool ForEachJsonLine(const std::filesystem::path& path,
                     const std::function<void(const nlohmann::json&)>& read_line);

// Writes a JSON document (JsonDocumentText: indent 2, sorted keys, a final line feed) through
// a checked stream; throws "cannot write <path>: <reason>" when that fails.
void WriteJsonDocumentChecked(const std::filesystem::path& path, const nlohmann::json& document);

// The header document of a result file: none when the file cannot be opened or its
// "format_version" (empty when absent) is not `tag`. With `strict`, content that is not JSON
// throws; otherwise it is none too. Anything after the first JSON value is not read. A value
// that is not an object, or a tag that is not a string, throws. Errors are std::runtime_error
// "<path>: <message>".
std::optional<nlohmann::json> ReadTaggedHeader(const std::filesystem::path& path,
                                               const std::string& tag,
                                               bool strict);
// As ReadTaggedHeader, of the bytes of `path` already read (a file read through its held
// folder); `path` names the file in errors.
std::optional<nlohmann::json> TaggedHeaderOf(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const std::string& tag,
                                             bool strict);

// Runs `read` and turns any exception it throws into std::runtime_error "<path>: <message>".
void WithFileContext(const std::filesystem::path& path, const std::function<void()>& read);

// True when folder/metadata.json opens, parses as a JSON object and its "format_version"
// (empty when absent) is exactly `format`; false otherwise, parse errors included.
bool MetadataFormatIs(const std::filesystem::path& folder, std::string_view format);
// As MetadataFormatIs, of the bytes of a metadata.json already read.
bool MetadataBytesFormatIs(std::string_view bytes, std::string_view format);

}  // namespace quorvel
