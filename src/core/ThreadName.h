// The name a thread carries, as a debugger, top and /proc show it: every thread the program
// starts names itself first thing, so that a listing of the process's threads (or a file system
// that notes who calls it) says whose work each one does rather than its starter's name, which a
// new thread carries until it names itself.
//
// Thread safety: acts on the calling thread only.
#pragma once

#include <cstddef>
#include <cstring>
#include <pthread.h>

namespace quorvel {

// The kernel keeps at most this many characters of a thread's name.
inline constexpr std::size_t kMostThreadNameChars = 15;

// Names the calling thread `name`, cut to kMostThreadNameChars (a refusal by the system is
// ignored: the name only helps whoever looks).
inline void NameThisThread(const char* name) {
  char cut[kMostThreadNameChars + 1] = {};
  std::strncpy(cut, name, kMostThreadNameChars);
  ::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace quorvel
