// The character rigs the capture controller has loaded, by rig file path, each with the rig
// signature the project listed when it was read. A rig is read once per signature; an entry
// whose read failed holds no rig and is read again when next asked for.
//
// Thread safety: none; the capture controller's thread owns the cache. The loaded rigs are
// immutable and their shared parts may be handed to any thread.
#pragma once

#include "skeleton/LoadedRig.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace quorvel {

class RigCache {
 public:
  // The rig at `rig_path` for `rig_signature`: the cached one when its signature matches, else
  // read afresh with LoadCharacterRig. A rig that cannot be read logs the warning
  // "[MocapController] cannot read rig "<path>": <reason>" and gives null.
  const LoadedRig* Load(const std::filesystem::path& rig_path, const std::string& rig_signature);

  // Entries made so far (one per rig path, kept for the cache's life).
  std::size_t EntryCount() const { return entries_.size(); }

 private:
  struct Entry {
    std::string rig_signature;
    std::unique_ptr<const LoadedRig> rig;
  };
  std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace quorvel
