// The user interface's languages. Every text is written in English in the code and passes
// through Translate when it is drawn; another language is a JSON file "<code>.json" in
// "assets/lang" beside the executable that maps English texts to their translations, with its
// display name under "@language". English is built in and costs nothing.
//
// Thread safety: the GUI thread alone calls these functions (no lock); only the creation of the
// shared state on first use is safe against concurrent first calls. A pointer returned by
// Translate stays valid until the next LoadLanguage.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// (code, display name) of every language, English first, then each "*.json" file of the
// language folder that holds a JSON object, in the order the file system lists them. Built on
// the first call and kept for the run.
const std::vector<std::pair<std::string, std::string>>& AvailableLanguages();

// Puts the language `code` in force; true when it is in force afterwards. "en" reads no file.
// A missing or unreadable file, one that holds no JSON object, or a code that is not a plain
// file name logs "[i18n] cannot read language '<code>'" and leaves English in force (false).
// Members whose key begins with "@", whose value is not a non-empty string, or whose value's
// placeholders differ from its key's (FormatPlaceholders.h) are not used; the last are logged.
bool LoadLanguage(const std::string& code);

// The code of the language in force ("en" until a language loads).
const std::string& CurrentLanguage();

// The text to show for `text`: with English in force `text` itself; otherwise the translation
// of the part before the first "##" (the part itself when it has none) followed by the rest of
// `text` unchanged, owned by a cache that lives until the next LoadLanguage.
const char* Translate(const char* text);

// `pattern` translated and formatted with `args`; should the translated pattern still fail to
// format, the English one is used.
template <typename... Args>
std::string FormatTranslated(const char* pattern, const Args&... args) {
  try {
    return fmt::format(fmt::runtime(Translate(pattern)), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(pattern), args...);
  }
}

// Points the language functions at another folder and starts over: English in force, the
// language list to be built again. For tools and tests; the application keeps the default.
void SetLanguageFolder(const std::filesystem::path& folder);

// Called with every text passed to Translate, in any language (nullptr: none). For tools that
// gather the texts of the interface.
using TranslateObserver = void (*)(const char* text);
void SetTranslateObserver(TranslateObserver observer);

}  // namespace quorvel
