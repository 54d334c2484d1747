// A folder held open and written through what is held, never through its path: a file of it is
// made, replaced, read or cut relative to the folder's descriptor (openat and friends), so that
// a folder moved or renamed meanwhile is still the one written into, and nothing is ever made
// at the path it had, where the folder is no longer (a folder made again there, a whole project
// made again up the path). A folder that cannot be reached through what is held (a share whose
// folder was moved on its other side, where the system follows only paths) refuses each call
// with the system's reason, and makes nothing anywhere.
//
// The path it was opened at is kept for messages only ("cannot write <path>/<name>: ..."), and
// may be told where the folder is now (Moved).
//
// Thread safety: the const methods may be called from several threads at once (the descriptor
// is only read); Moved and the moves of the object are the owner's, with no call under way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvel {

class HeldFolder {
 public:
  // Holds nothing: every call fails with EBADF.
  HeldFolder() = default;
  // Holds the folder at `folder` (links followed). Throws std::filesystem::filesystem_error
  // "cannot open directory" with the system's reason when it cannot be opened.
  static HeldFolder Open(const std::filesystem::path& folder);
  // Takes `fd` (a folder's descriptor, O_PATH suffices) as its own; `shown` is its path.
  HeldFolder(int fd, std::filesystem::path shown);
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Holds the same folder a second time, for another owner. Throws std::runtime_error
  // "cannot hold <path>: <reason>".
  HeldFolder Copy() const;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Where the folder was opened, or last said to be (Moved): for messages.
  const std::filesystem::path& Path() const { return path_; }
  void Moved(std::filesystem::path now) { path_ = std::move(now); }

  // Makes the folder `name` in this one (one there already is taken as it is) and holds it.
  // Throws std::filesystem::filesystem_error "cannot create directory" with the system's reason.
  HeldFolder MakeFolder(const std::string& name) const;
  // Writes `bytes` as the whole new content of the file `name`: into "<name>.tmp", synced to
  // disk, then renamed over it, both in this folder. Throws std::runtime_error "cannot write
  // <Path()>/<name>: <reason>" or "cannot replace <Path()>/<name>: <reason>"; no temporary is
  // left then.
  void WriteFileAtomic(const std::string& name, std::string_view bytes) const;
  // A path that reaches `name` through the folder held (the system's link to the open folder,
  // under /proc/self/fd), never through the folder's own path: for a library that opens files
  // only by a path. Valid while this object holds the folder.
  std::string Through(const std::string& name) const;
  // openat on the folder; -1 with errno when it fails.
  int OpenAt(const std::string& name, int flags, mode_t mode = 0644) const;
  // The bytes of the file `name`; none when it cannot be read.
  std::optional<std::string> ReadFile(const std::string& name) const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace quorvel
