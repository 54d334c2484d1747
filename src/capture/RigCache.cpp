/*
 * Looks a rig up by path and reads it from disk only when the stored signature differs or no rig
 * is held.
 */
#include "capture/RigCache.h"

#include "core/Log.h"

#include <exception>
#include <iomanip>

namespace quorvel {

const LoadedRig* RigCache::Load(const std::filesystem::path& rig_path,
                                const std::string& rig_signature) {
  Entry& entry = entries_[rig_path];
  if (entry.rig && entry.rig_signature == rig_signature) return entry.rig.get();
  entry.rig_signature = rig_signature;
  // Destroys the rig of the old signature, so pointers returned earlier for this path become
  // invalid; a failed read then leaves the entry empty.
  entry.rig.reset();
  try {
    entry.rig = std::make_unique<const LoadedRig>(LoadCharacterRig(rig_path.string()));
  } catch (const std::exception& error) {
    LogLine(kLogWarning) << "[MocapController] cannot read rig " << std::quoted(rig_path.string())
                         << ": " << error.what();
    return nullptr;
  }
  return entry.rig.get();
}

}  // namespace quorvel
