// What a creation of a project made of its folder, and what the open of that folder moved or set
// aside there, recorded entry by entry as each step goes; and the folders opened as projects
// since. A creation given up (cancelled, or refused when a step did not answer) removes exactly
// what it made and puts back what its open moved, long after maybe, once the folder answers: each
// entry is looked at again when the clean-up acts, and nothing in or above a folder opened as a
// project since, or open then, is touched.
#pragma once

#include "project/ProjectFolderName.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {

// The folders opened as projects in this process, each with the number of its open, and the one
// open now. Opens and creations note their folder before they touch it, and its one name
// (ProjectFolderName) once their look has taken it: the clean-ups compare what they would remove
// with these names, and never look at the folders themselves (another project's share that does
// not answer must not hold a clean-up on a plain disk).
//
// Thread safety: every method may be called from any thread (one mutex). The clean-ups that read
// it may outlive the controller that writes it: they share it.
class OpenedFolders {
 public:
  // Notes that `folder` is being opened (or created) as a project; the number of that open.
  std::uint64_t Opening(const std::filesystem::path& folder);
  // The open numbered `number` named its folder `name`.
  void Named(std::uint64_t number, const ProjectFolderName& name);
  // `folder` is the open project now.
  void Opened(const ProjectFolderName& folder);
  // The number of the last open noted; 0 before any.
  std::uint64_t Last() const;
  // Why `path` must be kept, or empty: it is in or above a folder noted after open number `after`
  // (other than the open numbered `own`), or in or above the project open now.
  std::string Keeps(const std::filesystem::path& path,
                    std::uint64_t after,
                    std::uint64_t own) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, ProjectFolderName>> opened_;  // under `mutex_`
  ProjectFolderName open_now_;                                       // under `mutex_`
};

// What an entry was when it was recorded: the same file is the same file of the same device, not
// written since (its size and modification time unchanged); the same folder is the same folder.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t size = 0;
};

// The identity of what stands at `path` now (not followed if a link); none when nothing does, or
// it cannot be looked at (then `error` says why).
std::optional<EntryIdentity> IdentityAt(const std::filesystem::path& path, std::error_code& error);

// The record of one creation, from its first step to its clean-up.
//
// Thread safety: every method may be called from any thread (one mutex): the creation's steps
// record on the threads they run on, one after another, and the clean-up reads on its own once
// the last step has returned.
class CreationRecord {
 public:
  using MakeFolders = std::function<std::error_code(const std::filesystem::path& folder)>;

  // A creation of `target`, begun when `opened` had noted open number `since`; `own` is the number
  // its own open was noted with.
  CreationRecord(std::filesystem::path target,
                 std::shared_ptr<const OpenedFolders> opened,
                 std::uint64_t since,
                 std::uint64_t own);

  const std::filesystem::path& Target() const { return target_; }

  // Makes `folder` and its missing parents through `make` and records each folder that was
  // missing before and stands after: the folders this creation made. The system's reason when
  // `make` failed.
  std::error_code MakeFolder(const MakeFolders& make, const std::filesystem::path& folder);
  // Records `file` as written by this creation, as it stands now. Only for a file that was missing
  // before the write: one that replaced a file of the user's is not this creation's to remove.
  void Wrote(const std::filesystem::path& file);
  // A file this creation wrote was written again by it: its record becomes what stands now.
  void WroteAgain(const std::filesystem::path& file);
  // Records that the open moved (or set aside) `from` to `to`, as `to` stands now.
  void Moved(const std::filesystem::path& from, const std::filesystem::path& to);
  // Records the entries of `folder` that are not among `before` (its entries before a step), and
  // `folder` itself when it was missing before: what that step made there. Without `before` (the
  // folder stood but could not be listed) no entry in it is taken for the step's.
  void MadeIn(const std::filesystem::path& folder,
              bool folder_was_missing,
              const std::optional<std::vector<std::filesystem::path>>& before);

  // Removes the files this creation wrote that are still as it wrote them (a creation refused
  // part-way is left new, so that asking again copies again). Logs nothing.
  void RemoveWrittenFiles() const;
  // How a creation was given up: refused (a step did not answer, or failed), cancelled by the
  // user, or given up at the exit of the process.
  enum class Ending { kRefused, kCancelled, kGivenUpAtExit };
  // The clean-up of a creation given up (`ending` says how): removes the files it wrote, puts
  // back what its open moved, then removes the folders it made that are empty, deepest first,
  // each only while it is still what was recorded and not in or above a project opened since or
  // open now. Logs one line of what it did:
  //   "[ProjectController] the creation of "<folder>" was cancelled; what it made was removed"
  //   (or "was refused", or "was given up at the exit"; a cancelled one that had nothing to remove
  //   says only "... was cancelled"), or, when a removal failed, the warning "...; what it made
  //   could not all be removed: <reason>"; and when something was put back, "[ProjectController]
  //   the creation of "<folder>" was cancelled; what its open moved was put back: "<to>" to
  //   "<from>", ...", and when something is kept, the warning "[ProjectController] the creation of
  //   "<folder>" was cancelled; kept "<path>" (<why>), ..." (each with "was refused" or "was given
  //   up at the exit" as the ending was).
  void Discard(Ending ending) const;

 private:
  struct Made {
    std::filesystem::path path;
    EntryIdentity identity;
  };
  struct Move {
    std::filesystem::path from;
    std::filesystem::path to;
    EntryIdentity identity;
  };
  // Why `path` must be kept because of the projects opened, or empty.
  std::string KeptFor(const std::filesystem::path& path) const;
  // Removes the recorded files; adds to `kept` what stays, and says whether one was removed.
  void RemoveFiles(const std::vector<Made>& files,
                   std::vector<std::string>& kept,
                   bool& removed,
                   std::error_code& failed) const;

  const std::filesystem::path target_;
  const std::shared_ptr<const OpenedFolders> opened_;
  const std::uint64_t since_;
  const std::uint64_t own_;

  mutable std::mutex mutex_;
  std::vector<Made> folders_;  // in the order made; under `mutex_`
  std::vector<Made> files_;    // under `mutex_`
  std::vector<Move> moves_;    // in the order moved; under `mutex_`
};

}  // namespace quorvel
