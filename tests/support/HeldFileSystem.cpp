#include "support/HeldFileSystem.h"

#include "support/ProcFiles.h"

#define FUSE_USE_VERSION 312
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace quorvel::testing {

namespace fs = std::filesystem;

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

namespace {

// The calls kept for Calls(): enough for a road's frames, bounded for a runaway loop.
constexpr std::size_t kMostCalls = 100000;

// The name `thread` carries now, as the kernel shows it; read while the call waits on the file
// system, so the thread is there. "?" when it cannot be read all the same.
std::string ThreadName(pid_t thread) {
  std::optional<std::string> name =
      ReadProcFile(fs::path("/proc") / std::to_string(thread) / "comm");
  if (!name || name->empty()) return "?";
  if (name->back() == '\n') name->pop_back();
  return *name;
}

HeldFileSystem& Self() { return *static_cast<HeldFileSystem*>(fuse_get_context()->private_data); }

// The backing path of `path` after the call was let through the gate.
std::string Through(const char* operation, const char* path) {
  HeldFileSystem& self = Self();
  self.Gate(operation, path);
  return self.Backed(path).string();
}

int Result(int r) { return r == -1 ? -errno : r; }

void* Init(struct fuse_conn_info* /*conn*/, struct fuse_config* cfg) {
  // Every look reaches the loop, where it can be held.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  // A removed open file goes at once, as on the backing folder (no hidden stand-in).
  cfg->hard_remove = 1;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  const std::string backed = Through("getattr", path);
  if (fi != nullptr) return Result(::fstat(static_cast<int>(fi->fh), st));
  return Result(::lstat(backed.c_str(), st));
}

int Access(const char* path, int mask) {
  return Result(::access(Through("access", path).c_str(), mask));
}

int ReadLink(const char* path, char* buf, size_t size) {
  const ssize_t n = ::readlink(Through("readlink", path).c_str(), buf, size - 1);
  if (n == -1) return -errno;
  buf[n] = '\0';
  return 0;
}

int MakeDir(const char* path, mode_t mode) {
  return Result(::mkdir(Through("mkdir", path).c_str(), mode));
}

int Unlink(const char* path) { return Result(::unlink(Through("unlink", path).c_str())); }

int RemoveDir(const char* path) { return Result(::rmdir(Through("rmdir", path).c_str())); }

int SymLink(const char* target, const char* path) {
  return Result(::symlink(target, Through("symlink", path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  const std::string backed_from = Through("rename", from);
  const std::string backed_to = Self().Backed(to).string();
  return Result(static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, backed_from.c_str(), AT_FDCWD, backed_to.c_str(), flags)));
}

int Link(const char* from, const char* to) {
  const std::string backed_from = Through("link", from);
  return Result(::link(backed_from.c_str(), Self().Backed(to).c_str()));
}

int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* fi) {
  const std::string backed = Through("chmod", path);
  if (fi != nullptr) return Result(::fchmod(static_cast<int>(fi->fh), mode));
  return Result(::chmod(backed.c_str(), mode));
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  const std::string backed = Through("chown", path);
  if (fi != nullptr) return Result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return Result(::lchown(backed.c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  const std::string backed = Through("truncate", path);
  if (fi != nullptr) return Result(::ftruncate(static_cast<int>(fi->fh), size));
  return Result(::truncate(backed.c_str(), size));
}

int UpdateTimes(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  const std::string backed = Through("utimens", path);
  if (fi != nullptr) return Result(::futimens(static_cast<int>(fi->fh), tv));
  return Result(::utimensat(AT_FDCWD, backed.c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  const int fd = ::open(Through("create", path).c_str(), fi->flags, mode);
  if (fd == -1) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  const int fd = ::open(Through("open", path).c_str(), fi->flags);
  if (fd == -1) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Self().Gate("read", path);
  return Result(static_cast<int>(::pread(static_cast<int>(fi->fh), buf, size, offset)));
}

int Write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Self().Gate("write", path);
  return Result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buf, size, offset)));
}

int StatFs(const char* path, struct statvfs* st) {
  return Result(::statvfs(Through("statfs", path).c_str(), st));
}

int Flush(const char* path, struct fuse_file_info* fi) {
  Self().Gate("flush", path);
  // A close of a duplicate reports what the close of the file would (a write that failed late).
  return Result(::close(::dup(static_cast<int>(fi->fh))));
}

// Never held: the application's close has returned already, and a held release would only
// keep a descriptor open.
int ReleaseFile(const char* /*path*/, struct fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int FileSync(const char* path, int data_only, struct fuse_file_info* fi) {
  Self().Gate("fsync", path);
  const int fd = static_cast<int>(fi->fh);
  return Result(data_only != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int Allocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
  Self().Gate("fallocate", path);
  return Result(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

int OpenDir(const char* path, struct fuse_file_info* fi) {
  DIR* dir = ::opendir(Through("opendir", path).c_str());
  if (dir == nullptr) return -errno;
  fi->fh = reinterpret_cast<std::uint64_t>(dir);
  return 0;
}

int ReadDir(const char* path,
            void* buf,
            fuse_fill_dir_t fill,
            off_t /*offset*/,
            struct fuse_file_info* fi,
            enum fuse_readdir_flags /*flags*/) {
  Self().Gate("readdir", path);
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(dir);
  while (const struct dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buf, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char* /*path*/, struct fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

struct fuse_operations Operations() {
  struct fuse_operations ops {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.access = Access;
  ops.readlink = ReadLink;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChangeMode;
  ops.chown = ChangeOwner;
  ops.truncate = Truncate;
  ops.utimens = UpdateTimes;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = ReleaseFile;
  ops.fsync = FileSync;
  ops.fallocate = Allocate;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  return ops;
}

}  // namespace

HeldFileSystem::HeldFileSystem(const fs::path& backing) : backing_(backing) {
  std::error_code error;
  fs::create_directories(backing_, error);
  std::string pattern = (fs::temp_directory_path() / "quorvel-held-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = "cannot make a mount folder: " + std::string(std::strerror(errno));
    return;
  }
  mount_ = pattern;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    problem_ = "needs /dev/fuse (FUSE): " + std::string(std::strerror(errno));
    return;
  }
  const char* argv[] = {"quorvel-held", "-o", "fsname=quorvel-held"};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const struct fuse_operations ops = Operations();
  struct fuse* made = fuse_new(&args, &ops, sizeof(ops), this);
  // The parse gives the arguments a list of its own (the file system keeps copies of the
  // options), which is ours to free.
  fuse_opt_free_args(&args);
  if (made == nullptr) {
    problem_ = "fuse_new failed";
    return;
  }
  if (fuse_mount(made, mount_.c_str()) != 0) {
    fuse_destroy(made);
    problem_ = "cannot mount a FUSE file system on " + mount_.string();
    return;
  }
  fuse_ = made;
  loop_ = std::thread([this] {
    // The loop's workers are started from this thread and take its name: progress probes of the
    // work a test waits for know them by it.
    ::pthread_setname_np(::pthread_self(), kFileSystemLoopThreadName);
    struct fuse_loop_config* config = fuse_loop_cfg_create();
    // Held calls keep their threads: room for many of them besides the calls that go on.
    fuse_loop_cfg_set_max_threads(config, 1000);
    fuse_loop_mt(fuse_, config);
    fuse_loop_cfg_destroy(config);
    const std::lock_guard<std::mutex> lock(mutex_);
    loop_ended_ = true;
    changed_.notify_all();
  });
}

HeldFileSystem::~HeldFileSystem() {
  Release();
  if (fuse_ != nullptr) Unmount();
  std::error_code ignored;
  if (!mount_.empty()) fs::remove(mount_, ignored);
}

void HeldFileSystem::Unmount() {
  fuse_exit(fuse_);
  // The mount goes from the tree at once (a lazy unmount as root); the kernel ends the
  // connection once no file on it is open any more, which wakes the loop's readers.
  fuse_unmount(fuse_);
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loop_ended_; });
  }
  if (ended) {
    loop_.join();
    fuse_destroy(fuse_);
  } else {
    // A file of the mount is still open somewhere in the process: the loop is left to the
    // process's end, the mount is gone from the tree already.
    std::cerr << "[HeldFileSystem] the loop of " << mount_.string()
              << " did not end after the unmount; a file on it is still open\n";
    loop_.detach();
  }
  fuse_ = nullptr;
}

void HeldFileSystem::HoldCalls(Hold hold, std::chrono::milliseconds give_up) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hold.path = hold.path.lexically_normal();
  hold_ = std::move(hold);
  give_up_at_ = std::chrono::steady_clock::now() + give_up;
  ++hold_serial_;
  changed_.notify_all();
}

void HeldFileSystem::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  hold_.reset();
  ++hold_serial_;
  changed_.notify_all();
}

int HeldFileSystem::HeldNow() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool HeldFileSystem::WaitUntilHeld(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
}

bool HeldFileSystem::GaveUp() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return gave_up_;
}

std::vector<HeldFileSystem::Call> HeldFileSystem::Calls() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> HeldFileSystem::CallsOf(pid_t thread) const {
  std::vector<std::string> lines;
  for (const Call& call : Calls()) {
    if (call.thread != thread) continue;
    lines.push_back(call.operation + " " + call.path + (call.held ? " (held)" : ""));
  }
  return lines;
}

std::map<std::string, HeldFileSystem::NamedCalls> HeldFileSystem::CallsByThreadName() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return by_name_;
}

void HeldFileSystem::ForgetCalls() {
  const std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  by_name_.clear();
}

bool HeldFileSystem::Matches(const Hold& hold,
                             pid_t thread,
                             const std::string& thread_name,
                             const std::string& operation,
                             const std::string& path) const {
  if (!hold.threads.empty() && hold.threads.count(thread) == 0) return false;
  if (!hold.thread_names.empty() && hold.thread_names.count(thread_name) == 0) return false;
  if (!hold.operations.empty() && hold.operations.count(operation) == 0) return false;
  const std::string prefix =
      hold.path.empty() || hold.path == "." ? std::string() : "/" + hold.path.string();
  if (prefix.empty()) return hold.below || path == "/";
  return path == prefix ||
         (hold.below && path.size() > prefix.size() &&
          path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/');
}

void HeldFileSystem::Gate(const char* operation, const char* path) {
  const pid_t thread = fuse_get_context()->pid;
  const std::string at = path != nullptr ? path : "";
  std::string name = ThreadName(thread);
  std::unique_lock<std::mutex> lock(mutex_);
  const bool held = hold_ && Matches(*hold_, thread, name, operation, at);
  NamedCalls& named = by_name_[name];
  if (named.count++ == 0) named.first = std::string(operation) + " " + at;
  if (calls_.size() < kMostCalls)
    calls_.push_back(Call{thread, std::move(name), operation, at, held});
  const std::chrono::milliseconds delay = delay_;
  const auto served_at = std::chrono::steady_clock::now() + delay;
  const auto slowly = [&] {
    if (delay.count() == 0) return;
    lock.unlock();
    std::this_thread::sleep_until(served_at);
  };
  if (!held) {
    slowly();
    return;
  }
  const std::uint64_t serial = hold_serial_;
  ++held_;
  changed_.notify_all();
  if (!changed_.wait_until(lock, give_up_at_, [&] { return hold_serial_ != serial; })) {
    // The hold ends as a whole: the calls after it are not held one by one again.
    gave_up_ = true;
    hold_.reset();
    ++hold_serial_;
  }
  --held_;
  changed_.notify_all();
  slowly();
}

void HeldFileSystem::DelayCalls(std::chrono::milliseconds delay) {
  const std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

fs::path HeldFileSystem::Backed(const char* path) const {
  const std::string_view relative = path != nullptr ? std::string_view(path) : std::string_view();
  if (relative.empty() || relative == "/") return backing_;
  return backing_ / fs::path(relative.substr(1));
}

}  // namespace quorvel::testing
