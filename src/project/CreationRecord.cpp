#include "project/CreationRecord.h"

#include "core/FileUtil.h"
#include "core/Log.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// Whether one path is the other or lies inside it, compared by component.
bool InOrAbove(const fs::path& path, const fs::path& folder) {
  const auto inside = [](const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      if (o->empty() && std::next(o) == outer.end()) return true;  // a trailing separator
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return inside(path, folder) || inside(folder, path);
}

// The device and inode of what `path` names, links followed; none when it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> FollowedIdentity(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::make_pair(status.st_dev, status.st_ino);
}

// `path` with its links and "." and ".." resolved as far as it exists; itself when that fails.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

// Whether a folder up from `path` (`path` itself included) is the folder `name` names.
bool UpFromIs(const fs::path& path, const ProjectFolderName& name) {
  const std::pair<dev_t, ino_t> identity{name.Device(), name.Inode()};
  for (fs::path at = path;; at = at.parent_path()) {
    if (FollowedIdentity(at) == identity) return true;
    if (at == at.parent_path() || at.empty()) return false;
  }
}

// Whether `path` is the folder `name` names or lies inside it, or the other way round, also when
// `path` is written another way: through a link, with "..", or through another mount of that
// folder. Only `path` and the folders above it are looked at, never the named folder: its name
// is resolved already, and its device and inode were taken with it. The text is compared first,
// then the resolved path, then the folders up from it by device and inode.
bool SameLine(const fs::path& path, const ProjectFolderName& name) {
  if (InOrAbove(path, name.Path())) return true;
  const fs::path resolved_path = Resolved(path);
  if (InOrAbove(resolved_path, name.Path())) return true;
  return name.HasIdentity() && UpFromIs(resolved_path, name);
}

// The path as the log lines write it (quoted, as a path is streamed).
std::string Quoted(const fs::path& path) {
  std::ostringstream text;
  text << path;
  return text.str();
}

bool SameEntry(const EntryIdentity& a, const EntryIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool SameFile(const EntryIdentity& a, const EntryIdentity& b) {
  return SameEntry(a, b) && a.modified_ns == b.modified_ns && a.size == b.size;
}

// Whether nothing of that name stands at `path`: false also when it cannot be looked at.
bool Missing(const fs::path& path) {
  std::error_code error;
  return !IdentityAt(path, error) && !error;
}

}  // namespace

std::uint64_t OpenedFolders::Opening(const fs::path& folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t number = opened_.empty() ? 1 : opened_.back().first + 1;
  opened_.emplace_back(number, ProjectFolderName(folder));
  return number;
}

void OpenedFolders::Named(std::uint64_t number, const ProjectFolderName& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [opened_number, folder] : opened_) {
    if (opened_number == number) folder = name;
  }
}

void OpenedFolders::Opened(const ProjectFolderName& folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  open_now_ = folder;
}

std::uint64_t OpenedFolders::Last() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return opened_.empty() ? 0 : opened_.back().first;
}

std::string OpenedFolders::Keeps(const fs::path& path,
                                 std::uint64_t after,
                                 std::uint64_t own) const {
  // The comparisons look at `path` and the folders above it, which may not answer: they run on
  // copies, so that an open noting its folder never waits on the lock meanwhile.
  std::vector<ProjectFolderName> since;
  ProjectFolderName open_now;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [number, folder] : opened_) {
      if (number > after && number != own) since.push_back(folder);
    }
    open_now = open_now_;
  }
  for (const ProjectFolderName& folder : since) {
    if (SameLine(path, folder))
      return "in or above the project " + folder.Path().string() + ", opened since";
  }
  if (!open_now.Path().empty() && SameLine(path, open_now)) {
    return "in or above the open project " + open_now.Path().string();
  }
  return std::string();
}

std::optional<EntryIdentity> IdentityAt(const fs::path& path, std::error_code& error) {
  error.clear();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  EntryIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.modified_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  identity.size = static_cast<std::int64_t>(status.st_size);
  return identity;
}

CreationRecord::CreationRecord(fs::path target,
                               std::shared_ptr<const OpenedFolders> opened,
                               std::uint64_t since,
                               std::uint64_t own)
    : target_(std::move(target)), opened_(std::move(opened)), since_(since), own_(own) {}

std::error_code CreationRecord::MakeFolder(const MakeFolders& make, const fs::path& folder) {
  // The folders that were missing, outermost first: those the making makes.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && Missing(at); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    if (at == at.parent_path()) break;
  }
  const std::error_code made = make(folder);
  for (const fs::path& path : missing) {
    std::error_code error;
    if (const std::optional<EntryIdentity> identity = IdentityAt(path, error)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      folders_.push_back(Made{path, *identity});
    }
  }
  return made;
}

void CreationRecord::Wrote(const fs::path& file) {
  std::error_code error;
  if (const std::optional<EntryIdentity> identity = IdentityAt(file, error)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(Made{file, *identity});
  }
}

void CreationRecord::WroteAgain(const fs::path& file) {
  std::error_code error;
  const std::optional<EntryIdentity> identity = IdentityAt(file, error);
  if (!identity) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Made& made : files_) {
    if (made.path == file) made.identity = *identity;
  }
}

void CreationRecord::Moved(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (const std::optional<EntryIdentity> identity = IdentityAt(to, error)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    moves_.push_back(Move{from, to, *identity});
  }
}

void CreationRecord::MadeIn(const fs::path& folder,
                            bool folder_was_missing,
                            const std::optional<std::vector<fs::path>>& before) {
  std::error_code error;
  const std::optional<EntryIdentity> identity = IdentityAt(folder, error);
  if (!identity) return;
  if (folder_was_missing) {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(Made{folder, *identity});
  }
  if (!before) return;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (std::find(before->begin(), before->end(), it->path()) != before->end()) continue;
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    Wrote(it->path());
  }
}

std::string CreationRecord::KeptFor(const fs::path& path) const {
  return opened_ != nullptr ? opened_->Keeps(path, since_, own_) : std::string();
}

void CreationRecord::RemoveFiles(const std::vector<Made>& files,
                                 std::vector<std::string>& kept,
                                 bool& removed,
                                 std::error_code& failed) const {
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    if (std::string why = KeptFor(file->path); !why.empty()) {
      kept.push_back(Quoted(file->path) + " (" + why + ")");
      continue;
    }
    std::error_code error;
    const std::optional<EntryIdentity> now = IdentityAt(file->path, error);
    if (!now) {
      if (error)
        kept.push_back(Quoted(file->path) + " (cannot be looked at: " + error.message() + ")");
      continue;
    }
    if (!SameFile(*now, file->identity)) {
      kept.push_back(Quoted(file->path) + " (changed since the creation wrote it)");
      continue;
    }
    if (fs::remove(file->path, error)) removed = true;
    if (error && !failed) failed = error;
  }
}

void CreationRecord::RemoveWrittenFiles() const {
  std::vector<Made> files;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    files = files_;
  }
  std::vector<std::string> kept;
  bool removed = false;
  std::error_code failed;
  RemoveFiles(files, kept, removed, failed);
}

void CreationRecord::Discard(Ending ending) const {
  std::vector<Made> folders;
  std::vector<Made> files;
  std::vector<Move> moves;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders = folders_;
    files = files_;
    moves = moves_;
  }
  std::vector<std::string> kept;
  std::vector<std::string> put_back;
  bool removed = false;
  std::error_code failed;

  // The files first: a file set aside by the open goes back where the open's own file stood.
  RemoveFiles(files, kept, removed, failed);

  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    std::string why = KeptFor(move->to);
    if (why.empty()) why = KeptFor(move->from);
    std::error_code error;
    const std::optional<EntryIdentity> now = IdentityAt(move->to, error);
    if (!now && !error) continue;  // gone since: nothing to put back
    if (why.empty() && error) why = "cannot be looked at: " + error.message();
    if (why.empty() && !SameFile(*now, move->identity)) why = "changed since the open moved it";
    if (why.empty() && !Missing(move->from)) {
      why = "moved there by the open from " + move->from.string() + ", where something is now";
    }
    if (why.empty()) {
      if (const int refused = RenameWithoutReplacing(move->to, move->from); refused != 0) {
        why = "moved there by the open from " + move->from.string() + "; cannot be put back: " +
              std::error_code(refused, std::generic_category()).message();
      }
    }
    if (why.empty()) {
      put_back.push_back(Quoted(move->to) + " to " + Quoted(move->from));
    } else {
      kept.push_back(Quoted(move->to) + " (" + why + ")");
    }
  }

  // Deepest first: a folder is removed only once it is empty.
  std::stable_sort(folders.begin(), folders.end(), [](const Made& a, const Made& b) {
    return std::distance(a.path.begin(), a.path.end()) >
           std::distance(b.path.begin(), b.path.end());
  });
  for (const Made& folder : folders) {
    if (std::string why = KeptFor(folder.path); !why.empty()) {
      kept.push_back(Quoted(folder.path) + " (" + why + ")");
      continue;
    }
    std::error_code error;
    const std::optional<EntryIdentity> now = IdentityAt(folder.path, error);
    if (!now) {
      if (error)
        kept.push_back(Quoted(folder.path) + " (cannot be looked at: " + error.message() + ")");
      continue;
    }
    if (!SameEntry(*now, folder.identity)) {
      kept.push_back(Quoted(folder.path) + " (no longer the folder it made)");
      continue;
    }
    // A folder is only ever removed empty: the system refuses one that holds anything.
    if (fs::remove(folder.path, error)) {
      removed = true;
    } else if (error == std::errc::directory_not_empty || error == std::errc::file_exists) {
      kept.push_back(Quoted(folder.path) + " (not empty)");
    } else if (error && !failed) {
      failed = error;
    }
  }

  const std::string creation = "[ProjectController] the creation of " + Quoted(target_) +
                               (ending == Ending::kCancelled ? " was cancelled"
                                : ending == Ending::kRefused ? " was refused"
                                                             : " was given up at the exit");
  if (failed) {
    LogLine(kLogWarning) << creation
                         << "; what it made could not all be removed: " << failed.message();
  } else if (removed) {
    LogLine(kLogInfo) << creation << "; what it made was removed";
  } else if (ending == Ending::kCancelled && put_back.empty() && kept.empty()) {
    LogLine(kLogInfo) << creation;
  }
  if (!put_back.empty()) {
    std::string line = creation + "; what its open moved was put back: ";
    for (std::size_t i = 0; i < put_back.size(); ++i) line += (i > 0 ? ", " : "") + put_back[i];
    LogLine(kLogInfo) << line;
  }
  if (!kept.empty()) {
    std::string line = creation + "; kept ";
    for (std::size_t i = 0; i < kept.size(); ++i) line += (i > 0 ? ", " : "") + kept[i];
    LogLine(kLogWarning) << line;
  }
}

}  // namespace quorvel
