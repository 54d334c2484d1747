/*
 * Wraps standard file streams so that failures turn into exceptions naming the file, and reads
 * JSON lines or tagged JSON documents. Writers open a stream, check it after writing and close it
 * through the checked close, an order that keeps errno meaningful. The header readers share one
 * template for files and for bytes in memory, as do the format tests; the former can throw on bad
 * content, while the latter answer false.
 */
#include "takes/ResultFileIo.h"

#include "core/FileUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel {

// An empty line counts as blank. The lambda takes unsigned char because std::isspace is undefined
// for negative values, which plain char can give for bytes above 127.
bool IsBlankLine(std::string_view line) {
  return std::all_of(
      line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::ofstream OpenForWriting(const std::filesystem::path& path) {
  // Cleared so that the message cannot quote the error of some earlier, unrelated call.
  errno = 0;
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (!stream) throw std::runtime_error(CannotWriteMessage(path, errno));
  return stream;
}

void CheckWritten(const std::ofstream& stream, const std::filesystem::path& path) {
  // A stream fails a write only when the system refused it, and callers check right after
  // writing: errno is still that refusal's.
  if (!stream) throw std::runtime_error(CannotWriteMessage(path, errno));
}

void CloseChecked(std::ofstream& stream, const std::filesystem::path& path) {
  // Comes before errno is cleared, so that a write which failed earlier is reported with its own
  // reason.
  CheckWritten(stream, path);
  errno = 0;
  // Closing flushes what is still buffered, so a full disk may show up only here.
  stream.close();
  if (stream.fail()) throw std::runtime_error(CannotWriteMessage(path, errno));
}

bool ForEachJsonLine(const std::filesystem::path& path,
                     const std::function<void(const nlohmann::json&)>& read_line) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (IsBlankLine(line)) continue;
    // Covers the parsing and the callback alike, so both kinds of error get the path and line.
    try {
      read_line(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      throw std::runtime_error(path.string() + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  return true;
}

void WriteJsonDocumentChecked(const std::filesystem::path& path, const nlohmann::json& document) {
  std::ofstream stream = OpenForWriting(path);
  stream << JsonDocumentText(document);
  // A failed write of the text is noticed here too, as the close begins by checking the stream.
  CloseChecked(stream, path);
}

namespace {

// The header of `file` (an open stream of `path`, or its bytes), as ReadTaggedHeader says.
template <typename Input>
std::optional<nlohmann::json> TaggedHeaderIn(const std::filesystem::path& path,
                                             Input& file,
                                             const std::string& tag,
                                             bool strict) {
  std::optional<nlohmann::json> header;
  WithFileContext(path, [&] {
    nlohmann::json value;
    // Strict reading lets the parse error escape to WithFileContext, which adds the path.
    // Otherwise the parser returns a discarded value, and the return leaves just the lambda, with
    // the header still unset.
    if (strict) {
      file >> value;
    } else {
      value = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded()) return;
    }
    // value() throws on JSON that is not an object, in either mode. The document is moved out only
    // when the tag matches.
    if (value.value("format_version", std::string()) == tag) header = std::move(value);
  });
  return header;
}

}  // namespace

std::optional<nlohmann::json> ReadTaggedHeader(const std::filesystem::path& path,
                                               const std::string& tag,
                                               bool strict) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return TaggedHeaderIn(path, file, tag, strict);
}

std::optional<nlohmann::json> TaggedHeaderOf(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const std::string& tag,
                                             bool strict) {
  // Copies the bytes into a stream so that they take the same path as a file.
  std::istringstream file{std::string(bytes)};
  return TaggedHeaderIn(path, file, tag, strict);
}

void WithFileContext(const std::filesystem::path& path, const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

namespace {

// Accepts an open stream or a view of bytes, since the JSON parser takes both. Any exception means
// no match, including a format_version that is not a string.
template <typename Input>
bool MetadataIn(Input&& in, std::string_view format) {
  try {
    const nlohmann::json metadata = nlohmann::json::parse(in);
    return metadata.is_object() && metadata.value("format_version", std::string()) == format;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool MetadataFormatIs(const std::filesystem::path& folder, std::string_view format) {
  std::ifstream in(folder / "metadata.json", std::ios::binary);
  if (!in) return false;
  return MetadataIn(in, format);
}

bool MetadataBytesFormatIs(std::string_view bytes, std::string_view format) {
  return MetadataIn(bytes, format);
}

}  // namespace quorvel
