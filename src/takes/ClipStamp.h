// The stamp of an imported clip's results: the clip file's name, size and last write time
// ("clip.json" in the results' offline folder), so that a clip file changed after its results
// were built marks them out of date.
//
// Thread safety: no state; both only read file metadata.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

namespace quorvel {

// {"clip": file name (UTF-8), "format_version": "quorvel-clip/1", "modified": the file's last
// write time as the count of the file clock, "size_bytes": its size}. Throws the file
// system's "file_size" or "last_write_time" error when the clip cannot be examined.
nlohmann::json MakeClipStamp(const std::filesystem::path& clip_file);

// True only when the results' stored stamp exists, reads, and differs from a fresh stamp of
// the clip in "size_bytes" or "modified" (compared as JSON values). Every failure (no stamp, a
// broken stamp, a clip that cannot be examined) answers false. Never throws.
bool IsClipResultStale(const std::filesystem::path& clip_file,
                       const std::filesystem::path& results_folder);

}  // namespace quorvel
