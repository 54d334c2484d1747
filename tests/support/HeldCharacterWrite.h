// A project folder whose open stops part-way until the test lets it go, and is then refused
// there. The folder holds a rig, rigs/<id>.fbx, that no character claims, so its open makes a
// character of it and writes characters/<id>.json, after it has read the folder's settings,
// cameras and actors. That write cannot succeed: the temporary the atomic write prepares,
// "<id>.json.tmp", is a named pipe, whose open for writing waits until a reader opens it and
// which cannot be synced once written; and "<id>.json" is a folder, which no file replaces.
//
// The test learns that the open has got that far when the characters folder is opened for its
// listing (through inotify), which comes just before the write; from then on the open waits
// until Release. No timing is involved: what the open has published by then stays published
// while the test looks.
//
// The pipe's reader end stays open from Release until this object ends, so that the open's write
// always finds a reader (a write to a pipe without one would end the process with SIGPIPE).
// Hence the order: Release before the controller is destroyed (its thread may wait in the
// open), and destroy this object after it.
//
// Thread safety: the test's thread; the controller's thread only meets the folder's files.
#pragma once

#include "support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::testing {

class HeldCharacterWrite {
 public:
  HeldCharacterWrite(const std::filesystem::path& project, const std::string& id) {
    const std::filesystem::path characters = project / "characters";
    std::filesystem::create_directories(characters / (id + ".json"));
    pipe_ = characters / (id + ".json.tmp");
    if (::mkfifo(pipe_.c_str(), 0644) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkfifo " + pipe_.string());
    }
    WriteFile(project / "rigs" / (id + ".fbx"), "a rig no character claims");
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, characters.c_str(), IN_OPEN) < 0) {
      throw std::system_error(errno, std::generic_category(), "inotify " + characters.string());
    }
  }
  ~HeldCharacterWrite() {
    Release();
    if (reader_ >= 0) ::close(reader_);
    if (watch_ >= 0) ::close(watch_);
  }
  HeldCharacterWrite(const HeldCharacterWrite&) = delete;
  HeldCharacterWrite& operator=(const HeldCharacterWrite&) = delete;

  // Whether an open has reached the characters folder since this object was made: it then waits
  // at the character's write, unless released. Does not wait.
  bool Reached() {
    alignas(inotify_event) char events[4096];
    while (::read(watch_, events, sizeof events) > 0) reached_ = true;
    return reached_;
  }

  // Lets the open's write go on (to fail). Harmless when the open never got there, or later.
  void Release() {
    if (reader_ < 0) reader_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  std::filesystem::path pipe_;
  int watch_ = -1;
  int reader_ = -1;
  bool reached_ = false;
};

}  // namespace quorvel::testing
