// The order of the system calls behind WriteFileAtomic, seen through a link seam: this test
// executable defines fsync, rename and renameat itself, so the calls made by the core library and
// by the standard library's rename land here, are recorded, and go on to the C library's functions.
// Kept in an executable of its own so that no other test runs over the seam.
#include "core/FileUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;

void Record(std::string call) {
  const std::lock_guard<std::mutex> lock(calls_mutex);
  calls.push_back(std::move(call));
}

std::string PathOf(int fd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  Record("fsync " + PathOf(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  Record(std::string("rename ") + from + " " + to);
  return real(from, to);
}

// The write renames relative to a folder's descriptor (the working folder for a path).
extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  Record(std::string("rename ") + from + " " + to);
  return real(from_folder, from, to_folder, to);
}

namespace quorvel {
namespace {

// Without the sync, a power loss after the rename can leave an empty file where the old
// document was: the new content must be on the disk before its name replaces the old one.
TEST(WriteFileAtomicSyncTest, SyncsTheTemporaryFileBeforeTheRename) {
  testing::TempDir dir;
  const std::filesystem::path target = std::filesystem::canonical(dir.path()) / "settings.json";
  std::ofstream(target) << "old";
  {
    const std::lock_guard<std::mutex> lock(calls_mutex);
    calls.clear();
  }
  WriteFileAtomic(target, "new");

  const std::string temporary = target.string() + ".tmp";
  const std::lock_guard<std::mutex> lock(calls_mutex);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"fsync " + temporary,
                                      "rename " + temporary + " " + target.string()}));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

}  // namespace
}  // namespace quorvel
