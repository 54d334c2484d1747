#include "compose/document/CompositionFile.h"

#include "core/FileUtil.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// The top-level keys a composition file may hold that some reader of the document knows; the
// record reads only some of them, the others stay in `extra` with the unknown ones.
constexpr const char* kReadKeys[] = {"format", "id", "name", "range"};

}  // namespace

CompositionDocument LoadComposition(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error(file.string() + " is not JSON");
  return CompositionFromJson(value);
}

CompositionDocument CompositionFromJson(const nlohmann::json& value) {
  const std::string format =
      value.is_object() ? value.value("format", std::string()) : std::string();
  if (format != kCompositionFormat) {
    throw std::runtime_error(std::string("not a ") + kCompositionFormat + " file");
  }
  try {
    CompositionDocument document;
    document.id = value.value("id", std::string());
    document.name = value.value("name", document.id);
    if (const auto range = value.find("range"); range != value.end()) {
      document.range_start = range->at(0).get<double>();
      document.range_end = range->at(1).get<double>();
    }
    for (const auto& [key, kept] : value.items()) {
      bool read = false;
      for (const char* known : kReadKeys) read = read || key == known;
      if (!read) document.extra[key] = kept;
    }
    return document;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("broken composition: ") + e.what());
  }
}

nlohmann::json CompositionToJson(const CompositionDocument& document) {
  nlohmann::json out = document.extra.is_object() ? document.extra : nlohmann::json::object();
  out["format"] = kCompositionFormat;
  out["id"] = document.id;
  out["name"] = document.name;
  out["range"] = nlohmann::json::array({document.range_start, document.range_end});
  return out;
}

void SaveComposition(const std::filesystem::path& file, const CompositionDocument& document) {
  WriteFileAtomic(file, JsonDocumentText(CompositionToJson(document)));
}

}  // namespace quorvel
