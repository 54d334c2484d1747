/*
 * Describes a clip file by its name, size and write time, and finds results stale by comparing the
 * stored description with a fresh one.
 */
#include "takes/ClipStamp.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace quorvel {

nlohmann::json MakeClipStamp(const std::filesystem::path& clip_file) {
  const std::u8string name = clip_file.filename().u8string();
  const std::uintmax_t size = std::filesystem::file_size(clip_file);
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(clip_file);
  nlohmann::json stamp = nlohmann::json::object();
  stamp["clip"] = std::string(name.begin(), name.end());
  stamp["format_version"] = "quorvel-clip/1";
  // A raw tick count of the file clock, meaningful only for comparison with another such count.
  stamp["modified"] = static_cast<std::int64_t>(modified.time_since_epoch().count());
  stamp["size_bytes"] = static_cast<std::uint64_t>(size);
  return stamp;
}

bool IsClipResultStale(const std::filesystem::path& clip_file,
                       const std::filesystem::path& results_folder) {
  try {
    std::ifstream file(results_folder / "offline" / "clip.json", std::ios::binary);
    if (!file) return false;
    const nlohmann::json stored = nlohmann::json::parse(file);
    const nlohmann::json fresh = MakeClipStamp(clip_file);
    // The name is not compared, so renaming a clip alone does not make it stale. A missing key
    // throws and ends in the catch below, as false.
    if (stored.at("size_bytes") != fresh.at("size_bytes")) return true;
    return stored.at("modified") != fresh.at("modified");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvel
