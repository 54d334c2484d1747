// Pseudo-localisation: a language made from every text the interface passed to Translate, each
// bracketed and about 40 % longer, so that a test sees which drawn texts were translated (the
// bracketed ones) and whether the longer texts still fit.
//
//   TranslationRecorder recorder;       // gathers the texts while frames are drawn in English
//   ui.Frame(draw);
//   WritePseudoLanguage(dir / "qps.json", recorder.Texts());
//   SetLanguageFolder(dir); LoadLanguage("qps"); ui.Frame(draw);
//   EXPECT_THAT(UntranslatedLines(ui.DrawnText()), IsEmpty());
//
// Main thread only; one recorder at a time.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

class TranslationRecorder {
 public:
  TranslationRecorder();
  ~TranslationRecorder();
  TranslationRecorder(const TranslationRecorder&) = delete;
  TranslationRecorder& operator=(const TranslationRecorder&) = delete;

  // The texts seen so far, each without its "##" suffix; texts that are only an id are left
  // out.
  const std::set<std::string>& Texts() const;
};

// "[" + text + padding + "]", about 40 % longer than `text`; placeholders stay as they are.
std::string PseudoTranslation(std::string_view text);

// Writes a language file (display name "Pseudo") that maps each text to its pseudo translation.
void WritePseudoLanguage(const std::filesystem::path& file, const std::set<std::string>& texts);

// The non-empty lines of drawn text that hold no '[', that is no pseudo-translated text.
std::vector<std::string> UntranslatedLines(std::string_view drawn_text);

}  // namespace quorvel::testing
