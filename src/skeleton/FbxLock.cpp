#include "skeleton/FbxLock.h"

namespace quorvel {

std::mutex& FbxSdkMutex() {
  // Never destroyed, so that a thread still using FBX during process exit finds it alive.
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

}  // namespace quorvel
