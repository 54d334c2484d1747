#include "app/toolkit/Translation.h"

#include "app/toolkit/FormatPlaceholders.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string_view>
#include <unordered_map>

namespace quorvel {
namespace {

// Lets the maps be searched with the caller's characters, without making a string first.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct TranslationState {
  std::filesystem::path folder = ResolveResourcePath("assets/lang");
  std::string code = "en";
  TextMap table;
  // Node-based: the strings handed out stay where they are while the map grows.
  TextMap cache;
  std::vector<std::pair<std::string, std::string>> languages;
  TranslateObserver observer = nullptr;
};

TranslationState& State() {
  static TranslationState state;
  return state;
}

// The file's JSON document; a discarded value when it cannot be opened or parsed.
nlohmann::json ReadDocument(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& AvailableLanguages() {
  TranslationState& state = State();
  if (!state.languages.empty()) return state.languages;
  state.languages.emplace_back("en", "English");
  std::error_code ec;
  std::filesystem::directory_iterator it(state.folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() != ".json") continue;
    const nlohmann::json document = ReadDocument(file);
    if (!document.is_object()) continue;
    const std::string code = file.stem().string();
    const auto name = document.find("@language");
    // A display name that is not a string is not shown; the code stands in for it.
    state.languages.emplace_back(
        code, name != document.end() && name->is_string() ? name->get<std::string>() : code);
  }
  return state.languages;
}

bool LoadLanguage(const std::string& code) {
  TranslationState& state = State();
  state.table.clear();
  state.cache.clear();
  state.code = "en";
  if (code == "en") return true;

  // The code comes from the user settings: only a plain file name may become a path.
  const std::filesystem::path file =
      IsPlainFileName(code) ? state.folder / (code + ".json") : std::filesystem::path();
  const nlohmann::json document =
      file.empty() ? nlohmann::json(nlohmann::json::value_t::discarded) : ReadDocument(file);
  if (!document.is_object()) {
    LogLine(kLogWarning) << "[i18n] cannot read language '" << code << "'";
    return false;
  }
  for (const auto& [key, value] : document.items()) {
    // An empty key would translate texts that are only an identifier ("##status_bar").
    if (key.empty() || key.starts_with('@') || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) continue;
    if (FormatPlaceholders(text) != FormatPlaceholders(key)) {
      LogLine(kLogWarning) << "[i18n] ignoring the translation of '" << key << "' in " << file
                           << ": its placeholders differ from the English text's";
      continue;
    }
    state.table.emplace(key, text);
  }
  state.code = code;
  return true;
}

const std::string& CurrentLanguage() { return State().code; }

const char* Translate(const char* text) {
  TranslationState& state = State();
  if (state.observer != nullptr) state.observer(text);
  if (state.table.empty()) return text;
  const std::string_view whole(text);
  if (const auto cached = state.cache.find(whole); cached != state.cache.end()) {
    return cached->second.c_str();
  }
  const size_t split = whole.size() >= 2 ? whole.find("##") : std::string_view::npos;
  const std::string_view base = whole.substr(0, split);
  const std::string_view suffix =
      split == std::string_view::npos ? std::string_view() : whole.substr(split);
  const auto translated = state.table.find(base);
  std::string result(translated != state.table.end() ? std::string_view(translated->second) : base);
  result.append(suffix);
  return state.cache.emplace(std::string(whole), std::move(result)).first->second.c_str();
}

void SetLanguageFolder(const std::filesystem::path& folder) {
  TranslationState& state = State();
  state.folder = folder;
  state.languages.clear();
  LoadLanguage("en");
}

void SetTranslateObserver(TranslateObserver observer) { State().observer = observer; }

}  // namespace quorvel
