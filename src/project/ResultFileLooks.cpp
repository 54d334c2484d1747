#include "project/ResultFileLooks.h"

#include "project/PathExists.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <exception>
#include <system_error>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// A write time that cannot be read counts as the smallest one.
fs::file_time_type WriteTime(const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(file, ec);
  return ec ? fs::file_time_type::min() : time;
}

// The answer to `key` noted in `own` or in `noted`'s map, or else `look()`'s, noted in `own`.
template <typename Map, typename Look>
typename Map::mapped_type AnswerOf(const Map* noted, Map& own, const std::string& key, Look look) {
  if (const auto it = own.find(key); it != own.end()) return it->second;
  if (noted) {
    if (const auto it = noted->find(key); it != noted->end()) return own[key] = it->second;
  }
  return own[key] = look();
}

}  // namespace

ResultFileLooks::ResultFileLooks(const ResultFileLooks* noted,
                                 const ResultSummaryCache& old_cache,
                                 ResultSummaryCache& new_cache)
    : noted_(noted), old_cache_(&old_cache), new_cache_(&new_cache) {}

bool ResultFileLooks::Exists(const fs::path& path) {
  return AnswerOf(noted_ ? &noted_->exists_ : nullptr, exists_, path.string(), [&] {
    return PathExists(path);
  });
}

std::vector<std::string> ResultFileLooks::CharacterResults(const fs::path& dir) {
  return AnswerOf(
      noted_ ? &noted_->character_results_ : nullptr, character_results_, dir.string(), [&] {
        return ListTakeCharacterResults(dir);
      });
}

bool ResultFileLooks::OlderAnimation(const fs::path& dir) {
  return AnswerOf(
      noted_ ? &noted_->older_animation_ : nullptr, older_animation_, dir.string(), [&] {
        return HasOfflineAnimation(dir);
      });
}

fs::path ResultFileLooks::LiveCaptureFbx(const fs::path& folder, std::size_t actor_index) {
  return AnswerOf(noted_ ? &noted_->live_capture_ : nullptr,
                  live_capture_,
                  (folder / std::to_string(actor_index)).string(),
                  [&] { return LiveCaptureFbxPath(folder, actor_index); });
}

ResultSummary ResultFileLooks::Summary(const fs::path& file) {
  return AnswerOf(noted_ ? &noted_->summaries_ : nullptr, summaries_, file.string(), [&] {
    return ReadSummary(file, *old_cache_, *new_cache_);
  });
}

ResultFileLooks ResultFileLooks::Noted() const {
  ResultFileLooks noted = *this;
  noted.noted_ = nullptr;
  noted.old_cache_ = nullptr;
  noted.new_cache_ = nullptr;
  return noted;
}

ResultSummary ResultFileLooks::ReadSummary(const fs::path& file,
                                           const ResultSummaryCache& old_cache,
                                           ResultSummaryCache& new_cache) {
  const fs::file_time_type time = WriteTime(file);
  const std::string key = file.string();
  if (const auto it = old_cache.find(key); it != old_cache.end() && it->second.write_time == time) {
    return new_cache[key] = it->second;
  }
  ResultSummary summary;
  summary.write_time = time;
  try {
    if (file.filename() == "performance.json") {
      summary.fingerprint = ReadPerformanceFingerprint(file.parent_path());
    } else if (const auto header = ReadAnimationHeader(file.parent_path())) {
      summary.fingerprint = header->actor_fingerprint;
      summary.rig_signature = header->rig_signature;
      if (header->options) {
        summary.options.retarget = header->options->retarget;
        summary.options.hands = header->options->hands;
        summary.options.posture_correction = header->options->posture_correction;
        summary.options.present = true;
      }
    }
  } catch (const std::exception&) {
    // A header of the wrong shape says nothing: the summary stays empty.
    summary = ResultSummary{time, {}, {}, {}};
  }
  return new_cache[key] = summary;
}

}  // namespace quorvel
