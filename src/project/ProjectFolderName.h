// The one name of a project folder, taken when it is opened: the folder written another way
// (through a link, with a trailing separator, with "..") is the same folder, and so the same
// lanes, the same waits for them and the same folder opened since. Its device and inode are
// kept with it, so that a folder reached by another path can be told to be this one without
// looking at this one again.
//
// Thread safety: a value; Of looks at the folder and the folders above it, so an open calls it
// aside (a share that does not answer holds that thread only). Written looks at nothing.
#pragma once

#include <filesystem>
#include <sys/types.h>
#include <utility>

namespace quorvel {

class ProjectFolderName {
 public:
  ProjectFolderName() = default;
  // The name as written, unresolved: looked at by nobody yet.
  explicit ProjectFolderName(std::filesystem::path path) : path_(std::move(path)) {}

  // `folder` absolute, "." and ".." taken out and without a trailing separator: the folder as
  // the user wrote it, as refusals name it. Throws std::filesystem::filesystem_error when
  // `folder` cannot be made absolute (it is empty).
  static std::filesystem::path Written(const std::filesystem::path& folder);
  // `folder` with its links followed as far as it exists (the rest as written), and the device
  // and inode of what it names, when it stands; `folder` itself when it cannot be made
  // absolute.
  static ProjectFolderName Of(const std::filesystem::path& folder);

  const std::filesystem::path& Path() const { return path_; }
  // Whether the device and inode are known (the folder stood when it was named).
  bool HasIdentity() const { return has_identity_; }
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

 private:
  std::filesystem::path path_;
  bool has_identity_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quorvel
