/*
 * Collects the texts passed to Translate through an observer into one static set, turns that set
 * into a language file, and finds the drawn lines that did not come from that file. The set
 * belongs to the process and not to the recorder, so its texts outlast a recorder until the next
 * one is constructed.
 */
#include "support/PseudoLocale.h"

#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"

#include <nlohmann/json.hpp>

namespace quorvel::testing {
namespace {

std::set<std::string>& Seen() {
  static std::set<std::string> texts;
  return texts;
}

void Record(const char* text) {
  const std::string_view whole(text);
  // "Save##dialog" is recorded as "Save"; "##dialog" leaves an empty base and is dropped.
  const std::string_view base = whole.substr(0, whole.size() >= 2 ? whole.find("##") : whole.npos);
  if (!base.empty()) Seen().emplace(base);
}

}  // namespace

TranslationRecorder::TranslationRecorder() {
  Seen().clear();
  SetTranslateObserver(&Record);
}

TranslationRecorder::~TranslationRecorder() { SetTranslateObserver(nullptr); }

const std::set<std::string>& TranslationRecorder::Texts() const { return Seen(); }

std::string PseudoTranslation(std::string_view text) {
  // The brackets count towards the 40 %.
  const size_t extra = (text.size() * 4 + 9) / 10;
  // 10 bytes give extra 4 and padding 2, so 14 in all; 1 byte gives extra 1 and no padding, so 3.
  // Sizes are bytes, not characters.
  const size_t padding = extra > 2 ? extra - 2 : 0;
  return "[" + std::string(text) + std::string(padding, '~') + "]";
}

void WritePseudoLanguage(const std::filesystem::path& file, const std::set<std::string>& texts) {
  nlohmann::json document = nlohmann::json::object();
  document["@language"] = "Pseudo";
  for (const std::string& text : texts) document[text] = PseudoTranslation(text);
  WriteFileAtomic(file, document.dump(2));
}

std::vector<std::string> UntranslatedLines(std::string_view drawn_text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < drawn_text.size()) {
    size_t end = drawn_text.find('\n', start);
    if (end == std::string_view::npos) end = drawn_text.size();
    std::string_view line = drawn_text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    // One '[' anywhere accounts for the whole line.
    if (!line.empty() && line.find('[') == std::string_view::npos) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace quorvel::testing
