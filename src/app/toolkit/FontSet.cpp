#include "app/toolkit/FontSet.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Inclusive code point ranges, zero-terminated as ImGui expects.
constexpr ImWchar kWantedSansRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x3130, 0x318F, 0xAC00, 0xD7A3, 0};
constexpr ImWchar kLatinRanges[] = {0x0020, 0x00FF, 0};
constexpr ImWchar kJapaneseRanges[] = {
    0x3000, 0x30FF, 0x31F0, 0x31FF, 0x4E00, 0x9FFF, 0xFF00, 0xFFEF, 0};
constexpr ImWchar kOwnIconRanges[] = {0xE000, 0xE004, 0};
constexpr ImWchar kFontAwesomeRanges[] = {0xE005, 0xF8FF, 0};

constexpr ImWchar kNoIcons[] = {0xE000, 0xE004, 0xE005, 0xF8FF, 0};
constexpr ImWchar kWantedSansExcluded[] = {0x0020, 0x00FF, 0xE000, 0xE004, 0xE005, 0xF8FF, 0};
constexpr ImWchar kNoText[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x3130, 0x318F, 0xAC00, 0xD7A3, 0};
constexpr ImWchar kNothing[] = {0};

// One source of a weight, in the order the sources are added.
struct FontSource {
  // How the file name is made: prefix + weight name + suffix, prefix + Japanese name + suffix,
  // or the prefix alone.
  enum class Name { kWeight, kJapanese, kFixed };
  const char* prefix = "";
  Name name = Name::kFixed;
  const char* suffix = "";
  float size_factor = 1.0f;  // of the weight's size, or of its icon size when `icon`
  bool icon = false;
  bool optional = false;  // skipped when its file is missing; its failure does not fail the weight
  bool shared = false;    // read once and handed to every weight from memory
  const ImWchar* ranges = nullptr;
  const ImWchar* excluded = nullptr;
};

constexpr FontSource kSources[] = {
    {.prefix = "WantedSans-",
     .name = FontSource::Name::kWeight,
     .suffix = ".otf",
     .size_factor = 1.0f,
     .ranges = kWantedSansRanges,
     .excluded = kWantedSansExcluded},
    {.prefix = "Manrope-",
     .name = FontSource::Name::kWeight,
     .suffix = ".ttf",
     .size_factor = 1.366f / 1.1934f,
     .ranges = kLatinRanges,
     .excluded = kNoIcons},
    {.prefix = "LINESeedJP-",
     .name = FontSource::Name::kJapanese,
     .suffix = ".ttf",
     .size_factor = 1.1f / 1.1934f,
     .optional = true,
     .ranges = kJapaneseRanges,
     .excluded = kNoIcons},
    {.prefix = "NotoSansJP-Regular.otf",
     .size_factor = 1.448f / 1.1934f,
     .optional = true,
     .shared = true,
     .ranges = kJapaneseRanges,
     .excluded = kNoIcons},
    {.prefix = "quorvel-icons.otf", .icon = true, .ranges = kOwnIconRanges, .excluded = kNothing},
    {.prefix = "fa-solid-900.otf", .icon = true, .ranges = kFontAwesomeRanges, .excluded = kNoText},
};

struct WeightSpec {
  const char* name;
  const char* japanese_name;
  float size_px;
  float icon_size_px;
};

constexpr WeightSpec kWeights[] = {
    {"Regular", "Regular", 14.0f, 13.0f},
    {"Medium", "Regular", 15.0f, 14.0f},
    {"Bold", "Bold", 20.0f, 19.0f},
};

std::string FileName(const FontSource& source, const WeightSpec& weight) {
  switch (source.name) {
    case FontSource::Name::kWeight:
      return std::string(source.prefix) + weight.name + source.suffix;
    case FontSource::Name::kJapanese:
      return std::string(source.prefix) + weight.japanese_name + source.suffix;
    case FontSource::Name::kFixed:
      break;
  }
  return source.prefix;
}

using RangeList = std::vector<std::pair<unsigned, unsigned>>;

RangeList ToList(const ImWchar* ranges) {
  RangeList list;
  for (const ImWchar* p = ranges; p[0] != 0; p += 2) list.emplace_back(p[0], p[1]);
  return list;
}

// The ranges a source must exclude so that it serves only its own glyph ranges: the complement
// of its glyph ranges joined with its excluded ranges. ImGui, once its renderer loads glyphs on
// demand, no longer limits a source to its glyph ranges; the first source that has a code
// point and does not exclude it serves it.
std::vector<ImWchar> ExclusionsFor(const FontSource& source) {
  RangeList wanted = ToList(source.ranges);
  std::sort(wanted.begin(), wanted.end());
  RangeList excluded = ToList(source.excluded);
  unsigned next = 1;  // code point 0 ends ImGui's lists and is never looked up
  for (const auto& [first, last] : wanted) {
    if (first > next) excluded.emplace_back(next, first - 1);
    next = std::max(next, last + 1);
  }
  if (next <= 0xFFFF) excluded.emplace_back(next, 0xFFFF);
  std::sort(excluded.begin(), excluded.end());
  RangeList merged;
  for (const auto& range : excluded) {
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  std::vector<ImWchar> flat;
  for (const auto& [first, last] : merged) {
    flat.push_back(static_cast<ImWchar>(first));
    flat.push_back(static_cast<ImWchar>(last));
  }
  flat.push_back(0);
  return flat;
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// Files read for the weights of one Load, each once.
class FontSet::FileCache {
 public:
  // The file's bytes, or null when it cannot be read.
  const std::vector<unsigned char>* Get(const std::filesystem::path& path) {
    auto [it, inserted] = files_.try_emplace(path);
    if (inserted) {
      std::ifstream in(path, std::ios::binary);
      if (in) it->second.assign(std::istreambuf_iterator<char>(in), {});
    }
    return it->second.empty() ? nullptr : &it->second;
  }

 private:
  std::map<std::filesystem::path, std::vector<unsigned char>> files_;
};

FontSet& FontSet::Instance() {
  static FontSet instance;
  return instance;
}

FontSet::FontSet() : folder_(ResolveResourcePath("assets/fonts")) {}

bool FontSet::Load() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  fonts_ = {};
  FileCache files;
  for (int weight = 0; weight < 3; ++weight) {
    fonts_[weight] = MakeWeight(weight, files);
    if (fonts_[weight] == nullptr) {
      if (weight == 0) atlas->AddFontDefault();
      LogLine(kLogWarning) << "[fonts] the " << kWeights[weight].name
                           << " weight could not be made; text in it uses the current font";
      return false;
    }
  }
  atlas->Build();
  return true;
}

ImFont* FontSet::MakeWeight(int weight, FileCache& files) {
  const WeightSpec& spec = kWeights[weight];
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* font = nullptr;
  for (const FontSource& source : kSources) {
    const std::string name = FileName(source, spec);
    const std::filesystem::path path = folder_ / name;
    if (source.optional && !FileExists(path)) continue;

    ImFontConfig config;
    config.MergeMode = font != nullptr;
    config.Flags = ImFontFlags_NoLoadError;
    config.GlyphRanges = source.ranges;
    const std::vector<ImWchar> exclusions = ExclusionsFor(source);
    config.GlyphExcludeRanges = exclusions.data();  // copied by the atlas
    std::snprintf(config.Name, sizeof(config.Name), "%s", name.c_str());
    const float size = (source.icon ? spec.icon_size_px : spec.size_px) * source.size_factor;

    ImFont* added = nullptr;
    if (source.shared) {
      if (const std::vector<unsigned char>* bytes = files.Get(path)) {
        // The atlas copies the bytes; the cache only spares reading the file per weight.
        config.FontDataOwnedByAtlas = false;
        added = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes->data()),
                                            static_cast<int>(bytes->size()),
                                            size,
                                            &config);
      }
    } else {
      added = atlas->AddFontFromFileTTF(path.string().c_str(), size, &config);
    }
    if (added == nullptr) {
      LogLine(source.optional ? kLogInfo : kLogWarning) << "[fonts] cannot load " << path;
      if (source.optional) continue;
      // The sources merged so far would stay in the atlas as a half-made font.
      if (font != nullptr) atlas->RemoveFont(font);
      return nullptr;
    }
    font = added;
  }
  return font;
}

void FontSet::Push(FontWeight weight) {
  // A weight that failed pushes the current font at the current size, so Pop stays matched.
  if (ImFont* font = Font(weight)) {
    ImGui::PushFont(font, font->LegacySize);
  } else {
    ImGui::PushFont(nullptr, 0.0f);
  }
}

void FontSet::Pop() { ImGui::PopFont(); }

}  // namespace quorvel
