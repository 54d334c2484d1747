/*
 * Maps between take and actor numbers and the names used on disk. Actor indices start at 0, but
 * actor 0 uses the bare name and later ones carry index + 1, so index 1 appears as 2. The reverse
 * mapping accepts only what the forward one can produce, which keeps unrelated folders from being
 * taken for an actor's.
 */
#include "takes/TakeNames.h"

#include "core/FileUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <regex>
#include <string_view>
#include <system_error>

namespace quorvel {
namespace {

// The highest take number whose successor still fits a signed 32-bit take number.
constexpr std::int64_t kHighestTakeNumber = std::numeric_limits<std::int32_t>::max() - 1;

// The number of a name that is exactly a capital T and decimal digits, up to the highest take
// number; none for any other name.
std::optional<std::int64_t> TakeNumber(const std::string& name) {
  static const std::regex pattern("T(\\d+)", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(name, match, pattern)) return std::nullopt;
  const std::string digits = match[1].str();
  // Digits too many for 64 bits fail here, so the name counts as unnumbered. Leading zeros are
  // accepted: T007 gives 7.
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (number > kHighestTakeNumber) return std::nullopt;
  return number;
}

}  // namespace

std::filesystem::path ActorResultsPath(const std::filesystem::path& folder,
                                       std::size_t actor_index) {
  if (actor_index == 0) return folder;
  return folder / ("actor_" + std::to_string(actor_index + 1));
}

std::filesystem::path OwnerOfResults(const std::filesystem::path& results) {
  // A path with a trailing separator has no filename, so its parent is the folder itself.
  const std::filesystem::path folder = results.has_filename() ? results : results.parent_path();
  const std::string name = folder.filename().string();
  constexpr std::string_view kPrefix = "actor_";
  // Without the prefix the view is empty and the test below fails. Thus actor_2 and actor_10 lead
  // to their parent, while actor_1, actor_02 and actor_x are returned unchanged.
  const std::string_view number =
      std::string_view(name).substr(name.rfind(kPrefix, 0) == 0 ? kPrefix.size() : name.size());
  // ActorResultsPath numbers from 2, without leading zeros.
  const bool actor_folder =
      !number.empty() && number.front() >= '1' && number.front() <= '9' && number != "1" &&
      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  return actor_folder ? folder.parent_path() : results;
}

std::string ResultsShownName(const std::filesystem::path& results) {
  return FolderName(OwnerOfResults(results));
}

std::string LiveCaptureName(std::size_t actor_index) {
  if (actor_index == 0) return "live_capture";
  return "live_capture_" + std::to_string(actor_index + 1);
}

std::filesystem::path LiveCaptureFbxPath(const std::filesystem::path& folder,
                                         std::size_t actor_index) {
  std::filesystem::path candidate = folder / (LiveCaptureName(actor_index) + ".fbx");
  std::error_code ec;
  const bool exists = std::filesystem::exists(candidate, ec);
  // An empty path means that the file is absent or could not be checked.
  return exists && !ec ? candidate : std::filesystem::path();
}

// Counts on from the highest number and fills no gaps: T001 and T005 give T006, and no numbered
// names give T001. Order and duplicates do not matter.
std::string NextTakeName(const std::vector<std::string>& names) {
  std::int64_t highest = 0;
  for (const std::string& name : names) {
    const std::optional<std::int64_t> number = TakeNumber(name);
    if (number && *number >= highest) highest = *number;
  }
  char text[16];
  // Three digits are a minimum, so 1000 prints as T1000; the longest result, T2147483647, fits the
  // buffer.
  std::snprintf(text, sizeof(text), "T%03d", static_cast<int>(highest + 1));
  return text;
}

bool IsNumberedTakeName(const std::string& name) { return TakeNumber(name).has_value(); }

}  // namespace quorvel
