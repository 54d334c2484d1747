#include "takes/TakeNames.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <regex>
#include <system_error>

namespace quorvel {
namespace {

// The highest take number whose successor still fits a signed 32-bit take number.
constexpr std::int64_t kHighestTakeNumber = std::numeric_limits<std::int32_t>::max() - 1;

}  // namespace

std::filesystem::path ActorResultsPath(const std::filesystem::path& folder,
                                       std::size_t actor_index) {
  if (actor_index == 0) return folder;
  return folder / ("actor_" + std::to_string(actor_index + 1));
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
  return exists && !ec ? candidate : std::filesystem::path();
}

std::string NextTakeName(const std::vector<std::string>& names) {
  static const std::regex pattern("T(\\d+)", std::regex::ECMAScript);
  std::int64_t highest = 0;
  for (const std::string& name : names) {
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) continue;
    const std::string digits = match[1].str();
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) continue;
    if (number > kHighestTakeNumber) continue;
    if (number >= highest) highest = number;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "T%03d", static_cast<int>(highest + 1));
  return text;
}

}  // namespace quorvel
