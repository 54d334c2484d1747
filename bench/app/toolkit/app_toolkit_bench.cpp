// Cost of Translate per call (English, and a 2,000-entry language after the first frame has
// filled the cache) and of building the three font weights.
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 2000;

// Each text ends in an ImGui "##" id suffix that the language file's keys lack: "Interface text
// number 7##id7" here stands against the key "Interface text number 7" there. Dropping the suffix
// here, or adding it there, would change what Translate is measured on.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kEntries; ++i) {
    texts.push_back("Interface text number " + std::to_string(i) + "##id" + std::to_string(i));
  }
  return texts;
}

// A language folder with one 2,000-entry language, removed when the benchmark ends.
class LanguageFolder {
 public:
  LanguageFolder() {
    // The process id keeps two runs at the same time from sharing, and deleting, one folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel-bench-lang-" + std::to_string(::getpid()));
    nlohmann::json document = {{"@language", "Bench"}};
    for (int i = 0; i < kEntries; ++i) {
      document["Interface text number " + std::to_string(i)] =
          "Übersetzter Text " + std::to_string(i);
    }
    quorvel::WriteFileAtomic(folder_ / "xx.json", document.dump());
    quorvel::SetLanguageFolder(folder_);
  }
  ~LanguageFolder() {
    quorvel::SetLanguageFolder(folder_);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path folder_;
};

void BM_TranslateEnglish(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  quorvel::LoadLanguage("en");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::Translate(texts[i].c_str()));
    // Steps through all the texts and wraps from 1999 to 0, so that the figure is not that of one
    // repeated string.
    i = (i + 1) % texts.size();
  }
}
BENCHMARK(BM_TranslateEnglish);

void BM_TranslateLanguage2000(benchmark::State& state) {
  LanguageFolder folder;
  const std::vector<std::string> texts = Texts();
  if (!quorvel::LoadLanguage("xx")) {
    state.SkipWithError("the language did not load");
    return;
  }
  // Without this untimed pass, the first 2,000 timed calls would be first lookups.
  for (const std::string& text : texts) quorvel::Translate(text.c_str());  // the first frame
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::Translate(texts[i].c_str()));
    i = (i + 1) % texts.size();
  }
}
BENCHMARK(BM_TranslateLanguage2000);

void BM_FontSetLoad(benchmark::State& state) {
  if (!std::filesystem::exists(std::filesystem::path(QUORVEL_FONTS_DIR) /
                               "NotoSansJP-Regular.otf")) {
    state.SkipWithError("the UI fonts are not installed: run scripts/setup.sh");
    return;
  }
  ImGui::CreateContext();
  // No renderer backend is attached here, so the flag that one would set is set by hand before the
  // fonts load.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  quorvel::FontSet& fonts = quorvel::FontSet::Instance();
  fonts.SetFolder(QUORVEL_FONTS_DIR);
  for (auto _ : state) {
    if (!fonts.Load()) state.SkipWithError("the fonts did not load");
  }
  // The font set is a singleton that outlives this context, so it is reset while the context still
  // exists.
  fonts.Reset();
  ImGui::DestroyContext();
}
BENCHMARK(BM_FontSetLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
