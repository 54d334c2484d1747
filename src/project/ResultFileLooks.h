// The looks a listing takes at the files of a results folder (which results exist, their
// headers, a live capture beside them), each noted with its answer. A take whose folder did not
// change since its last reading is listed again from what that reading noted, with no call on
// the files: only a look that reading never took (a character's results first asked for since)
// goes to the files. Headers read afresh are kept by their write time in the caches given.
//
// Thread safety: one object serves one listing on one thread; `noted` is only read.
#pragma once

#include "project/ResultStates.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

class TakeFolderReads;

class ResultFileLooks {
 public:
  // Notes nothing and looks at nothing: only a place for looks noted elsewhere (Noted).
  ResultFileLooks() = default;
  // `noted`: the looks of the last reading to answer from (none: every look goes to the files).
  // The caches must outlive the object.
  // With `take`, the looks go relative to that take's held folder (it must outlive the object).
  ResultFileLooks(const ResultFileLooks* noted,
                  const ResultSummaryCache& old_cache,
                  ResultSummaryCache& new_cache,
                  TakeFolderReads* take = nullptr);
  ResultFileLooks(const ResultFileLooks&) = default;
  ResultFileLooks& operator=(const ResultFileLooks&) = default;

  bool Exists(const std::filesystem::path& path);
  // ListTakeCharacterResults, HasOfflineAnimation and LiveCaptureFbxPath, noted.
  std::vector<std::string> CharacterResults(const std::filesystem::path& dir);
  bool OlderAnimation(const std::filesystem::path& dir);
  std::filesystem::path LiveCaptureFbx(const std::filesystem::path& folder,
                                       std::size_t actor_index);
  // The header summary of a performance.json or an animation.json; never throws for a bad file.
  ResultSummary Summary(const std::filesystem::path& file);

  // What was noted, without the caches: kept with the take for its next listing.
  ResultFileLooks Noted() const;

  // The summary of `file` from `old_cache` while its write time is unchanged, else read; the
  // summary lands in `new_cache`.
  static ResultSummary ReadSummary(const std::filesystem::path& file,
                                   const ResultSummaryCache& old_cache,
                                   ResultSummaryCache& new_cache);

 private:
  // The summary of `file` read through the take's held folder, kept as ReadSummary keeps it;
  // `there` (when given) says whether the file is there.
  ResultSummary ReadSummaryThrough(const std::filesystem::path& file, bool* there);

  const ResultFileLooks* noted_ = nullptr;
  TakeFolderReads* take_ = nullptr;
  const ResultSummaryCache* old_cache_ = nullptr;
  ResultSummaryCache* new_cache_ = nullptr;
  std::unordered_map<std::string, bool> exists_;
  std::unordered_map<std::string, std::vector<std::string>> character_results_;
  std::unordered_map<std::string, bool> older_animation_;
  std::unordered_map<std::string, std::filesystem::path> live_capture_;
  ResultSummaryCache summaries_;
};

}  // namespace quorvel
