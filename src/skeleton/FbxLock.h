// The process-wide lock around all FBX work. The FBX layer keeps no shared state of its own,
// but the application serialises every import, sampling step, scene destruction and writer
// operation through this one lock, so that FBX work from the project, capture, post-process
// and composition controllers and the task worker never overlaps.
//
// Thread safety: the mutex is created on first use (thread-safe) and lives until the process
// ends. It is not recursive: no thread takes it twice.
#pragma once

#include <mutex>

namespace quorvel {

std::mutex& FbxSdkMutex();

}  // namespace quorvel
