// How an offline job replaces an actor's or a clip's results whole: the new results are built
// in "<offline>.partial" beside the complete "offline" folder, results that are not recomputed
// are carried into it as hard links, and the swap renames the complete folder to
// "<offline>.old", the partial one into place, and then removes the old one. Readers on other
// threads therefore see either the old or the new results, never a mixture.
//
// A crash between the two renames leaves "<offline>.old" and no "offline": every job on the
// folder and every swap first puts the old results back (RecoverInterruptedSwap), so that the
// next job neither builds on nothing nor deletes the only complete results.
//
// Thread safety: no state; the task queue's worker is the only thread that writes results.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace quorvel {

// "<offline>.partial" and "<offline>.old": the folder's text with the suffix appended, so they
// sit beside it.
std::filesystem::path PartialResultsPath(const std::filesystem::path& offline);
std::filesystem::path OldResultsPath(const std::filesystem::path& offline);

// Removes `path` and everything in it, setting `error` on failure.
using RemoveAllFunction =
    std::function<void(const std::filesystem::path& path, std::error_code& error)>;

// Removes a left-over file or folder tree; a missing one is no error. Throws
// std::filesystem::filesystem_error "remove_all" naming the path. `remove_all` stands in for
// the system's removal in tests.
void RemoveResultsEntry(const std::filesystem::path& path,
                        const RemoveAllFunction& remove_all = {});

// Removes a partial folder and everything in it, ignoring every error.
void RemovePartialResults(const std::filesystem::path& partial) noexcept;

// When "offline" is missing and "<offline>.old" exists, renames the old folder back. Throws
// the "rename" or "exists" filesystem_error when that cannot be done: building on nothing
// would then lose the old results at the swap.
void RecoverInterruptedSwap(const std::filesystem::path& offline);

// Replaces `final_dir` by `partial`: recovers an interrupted swap, removes a left-over
// "<final>.old" ("remove_all"), renames an existing final folder to it ("rename"; a lookup
// error other than the folder's absence throws "exists"), renames the partial folder into
// place and removes the old one, ignoring errors. When the last rename fails the old folder is
// renamed back first and "rename" is thrown.
void SwapInResults(const std::filesystem::path& partial, const std::filesystem::path& final_dir);

// Makes `link` a hard link to `existing`, setting `error` on failure.
using HardLinkFunction = std::function<void(const std::filesystem::path& existing,
                                            const std::filesystem::path& link,
                                            std::error_code& error)>;

// Copies the tree at `from` (a folder or a file) to `to`: folders are created, every file
// becomes a hard link to the existing one, or a copy where the drive cannot link it (a FAT or
// exFAT drive, some network mounts: EXDEV, EPERM, EMLINK, EOPNOTSUPP). Throws the
// filesystem_error of "create_directory", "create_hard_link", "copy_file" or
// "directory_iterator" naming the path. `link` stands in for the system's hard link in tests.
void LinkTree(const std::filesystem::path& from,
              const std::filesystem::path& to,
              const HardLinkFunction& link = {});

}  // namespace quorvel
