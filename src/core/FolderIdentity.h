// A folder known as itself, not only by its path: a step that acts later on a folder it
// recorded (a take begun in the project that was opened) compares what stands at the path now
// with what it recorded, so that a folder deleted, moved or replaced meanwhile is told from the
// one it meant. The file system may give a folder made again the inode number of one deleted,
// so the folder's birth time is compared too where the file system keeps one.
//
// Thread safety: values and free functions without state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> born_ns;  // none where the file system keeps no birth time

  // The same folder: device and inode alike, and the birth times too where both are known.
  bool SameFolder(const FolderIdentity& other) const;
};

// The identity of the folder at `folder` (links followed); none when nothing can be looked at
// there or it is no folder, with the system's errno in `error_number` when one is given (ENOTDIR
// for something that is no folder).
std::optional<FolderIdentity> IdentityOf(const std::filesystem::path& folder,
                                         int* error_number = nullptr);
// The identity of the folder an open descriptor (O_PATH suffices) holds; none when it cannot be
// looked at.
std::optional<FolderIdentity> IdentityOfDescriptor(int fd);

// Where the folder an open descriptor holds is now, wherever it was moved since it was opened
// (the system's own record of the open file); none when the system cannot say, or when the
// folder was deleted.
std::optional<std::filesystem::path> WhereHeldFolderIs(int fd);

}  // namespace quorvel
