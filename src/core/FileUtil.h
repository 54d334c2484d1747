// The file discipline of every saved document: atomic replacement, JSON reading with comments,
// and moving an unreadable file aside under a free name.
//
// Thread safety: no state and no locks. Each file has one writing thread (its document's
// owner); two concurrent writers of one target would share its temporary name.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

// Writes all `size` bytes of `data` to the descriptor `fd`, going on after a partial write and
// after one cut short by a signal (EINTR). Returns 0, or the errno of the write that failed.
int WriteAll(int fd, const char* data, std::size_t size);

// Writes `bytes` as the whole new content of `target`: into "<target>.tmp", synced to disk,
// then renamed over the target, so a reader or a power loss never sees half a file. Missing
// parent folders are created. Throws std::runtime_error "cannot write <target>: <reason>" or
// "cannot replace <target>: <reason>"; the target is then untouched and no temporary is left.
void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// The same write into a folder that is there already: no parent is made, so a folder deleted or
// renamed meanwhile is not made again and the write fails with the system's reason ("cannot
// write <target>: No such file or directory").
void WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes);
// The same write of the file `name` relative to the open folder `folder_fd` (AT_FDCWD: the
// working folder, `name` a path), whatever path that folder has now; the messages name `shown`.
void WriteFileAtomicAt(int folder_fd,
                       const std::string& name,
                       const std::filesystem::path& shown,
                       std::string_view bytes);

// Copies the file `from` to `to`, which must not exist yet, whole or not at all: into
// "<to>.tmp" first (replacing one a cut copy left), synced to disk, then given the name `to`
// without replacing anything (RenameWithoutReplacing), so that a copy cut short (a full disk,
// the process ended) never leaves part of a file under the name a listing takes, and a file
// that appeared at `to` while the copy ran is kept. A failure is reported through `error`
// (file_exists when `to` exists, before or after the copy, which is left as it was), and what
// was copied is removed. A copy cut by the end of the process leaves "<to>.tmp", which the
// project's open removes (RemoveLeftoverCopies).
void CopyFileWhole(const std::filesystem::path& from,
                   const std::filesystem::path& to,
                   std::error_code& error);

// Gives the file `from` the name `to` unless something of that name exists, in one step that
// no other writer can come between: renameat2 with RENAME_NOREPLACE, or, where the file system
// refuses that flag (EINVAL, ENOSYS), a hard link to `to` and the removal of `from`, which the
// system refuses just as atomically when `to` exists. Only a file system with neither is left
// with a look at `to` before a plain rename. Returns 0, or the errno of the refusal (EEXIST
// when `to` exists, which is then untouched, as is `from`).
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback of RenameWithoutReplacing through link and unlink, on its own so that it is
// tried on every file system, also on one that takes RENAME_NOREPLACE.
int LinkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The one text of every failed write: "cannot write <path>", followed by ": " and the system's
// message for `error_number` ("No space left on device", "File too large") unless it is 0.
// Callers pass errno as it was right after the call that failed, before anything else (a
// cleanup, a log line) could change it; 0 where the system gave no reason.
std::string CannotWriteMessage(const std::filesystem::path& path, int error_number);

// Parses one JSON document (comments allowed). Throws std::runtime_error
// "cannot find config file: <path>" when the file cannot be opened, and the JSON library's
// parse error when the content is not one JSON value.
nlohmann::json ReadJsonFile(const std::string& path_utf8);

// The text of a saved JSON document: two spaces of indentation, object keys in ascending byte
// order, characters beyond ASCII written as they are, one line feed at the end. A string that
// is not valid UTF-8 makes it throw the JSON library's type error.
std::string JsonDocumentText(const nlohmann::json& document);

// The one rule wherever a name becomes a path (profile and character ids, rig, clip and take
// names): not empty, not "." or "..", no '/', '\\' or NUL, and no drive prefix (a letter and
// ':' at the start), so the name stays one entry of its folder on every system.
bool IsPlainFileName(std::string_view name);

// The name a folder is shown by: its last path component, also when the path ends in a
// separator ("/data/walk_01/" names "walk_01"). Empty for an empty path.
std::string FolderName(const std::filesystem::path& folder);

// Whether `folder` is no longer there: nothing of that name, something else in its place, or a
// parent that is gone (a drive not mounted, a folder moved or deleted). A folder that cannot be
// looked at for another reason (no access, a failing disk) counts as there, so that opening it
// says why.
bool FolderGone(const std::filesystem::path& folder);

// Renames `file` to the first free name of "<file>.bad", "<file>.bad2", "<file>.bad3", ...
// Returns the new name, or an empty path when the rename failed.
std::filesystem::path QuarantineBadFile(const std::filesystem::path& file);

}  // namespace quorvel
