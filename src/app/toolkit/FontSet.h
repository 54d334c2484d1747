// The UI font in three weights. Each weight is one ImGui font merged from six sources: Wanted
// Sans (punctuation, Hangul), Manrope (Latin), LINE Seed JP and Noto Sans JP (Japanese, each
// only when its file exists), the application's own icons (U+E000-U+E004) and Font Awesome
// Free solid (every other private-use icon). The files lie in "assets/fonts" beside the
// executable.
//
// Thread safety: main thread only. The fonts belong to the current ImGui context's atlas; when
// that context is destroyed, Reset must be called before the set is used again.
#pragma once

#include <imgui.h>

#include <array>
#include <filesystem>

namespace quorvel {

enum class FontWeight { Regular = 0, Medium = 1, Bold = 2 };

class FontSet {
 public:
  // The one instance, made on first use.
  static FontSet& Instance();

  // Builds the three weights, Regular, Medium and Bold, into the current context's font atlas
  // (cleared first). Returns true when all three were made; false at the first weight that
  // fails, leaving the weights before it. A failed weight leaves nothing in the atlas, and
  // when Regular fails ImGui's built-in font becomes the atlas's first font, so that Latin
  // text keeps its glyphs.
  bool Load();

  // Makes the weight's font current at its own size; a weight that failed pushes the current
  // font at the current size, so every Push is matched by one Pop.
  void Push(FontWeight weight);
  void Pop();

  // The weight's font; null when it failed or before Load.
  ImFont* Font(FontWeight weight) const { return fonts_[static_cast<int>(weight)]; }

  // Forgets the fonts (their atlas went with its context).
  void Reset() { fonts_ = {}; }

  // The folder of the font files; by default "assets/fonts" beside the executable.
  void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  class FileCache;

  FontSet();
  ImFont* MakeWeight(int weight, FileCache& files);

  std::filesystem::path folder_;
  std::array<ImFont*, 3> fonts_{};
};

}  // namespace quorvel
