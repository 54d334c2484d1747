/*
 * Fetches, checks and loads the OpenH264 shared library at run time and hands out its encoders. A
 * download is decompressed and compared with the pinned size and SHA-256 in memory before it is
 * stored; a later load reads the stored file, repeats that check and maps those same bytes through
 * a sealed memory file. A system library, when the source names one, is tried first. Both routes
 * end in FromModule, which takes over the dlopen handle, tests the version and resolves the
 * encoder functions. Encoders run code inside the mapped library, so each must be destroyed before
 * the OpenH264 object that made it.
 */
#include "video/OpenH264.h"

#include "core/FileUtil.h"
#include "video/HttpRequest.h"
#include "video/Sha256.h"

#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using VersionFunction = void (*)(OpenH264Version*);

// dlerror clears its message when read and gives null when there is none, so it is called once and
// null never reaches the string.
std::string DlErrorText() {
  const char* text = dlerror();
  return text == nullptr ? "unknown error" : text;
}

// Owns one descriptor. A negative value is accepted and not closed, so the result of open can be
// wrapped before it is tested; copying is deleted because two owners would close the same number
// twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may take only part of the bytes, so each round resumes at `done`. An interrupted call is
// repeated; a result of 0 counts as failure, otherwise the loop could spin forever.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes of a regular file read through one descriptor that does not follow a final
// symbolic link; at most `limit` bytes; empty when it cannot be opened or is something else.
std::string ReadRegularFile(const fs::path& path, std::uint64_t limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // The type is tested on the open descriptor, not the path, so the file tested is the file read.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string bytes;
  char buffer[1 << 16];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file; the short result then fails the
    // caller's size check.
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // The last read can overshoot: with a limit of 100000 and a larger file, two full reads give
  // 131072 bytes, cut here to 100000.
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the loader has a library it was asked for by `name`. It finds a library by that name
// before it looks at the file, and would give that one back.
bool LoadedByName(const std::string& name) {
  // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
  // back.
  void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (loaded == nullptr) return false;
  ::dlclose(loaded);
  return true;
}

// Loads the bytes from a sealed memory file, so that what is mapped is what was checked.
void* LoadSealed(const std::string& bytes, const std::string& name) {
  const auto cannot_load = [&name](const std::string& reason) {
    return std::runtime_error("cannot load " + name + " (" + reason + ")");
  };
  FileDescriptor fd(::memfd_create("openh264", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The bytes must be written before the seals, since F_SEAL_WRITE refuses later writes;
  // F_SEAL_SEAL then fixes the set of seals.
  if (fd.get() < 0 || !WriteAll(fd.get(), bytes) ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
          0) {
    throw cannot_load(std::strerror(errno));
  }
  // A codec still loaded (held by a render, or never unloaded) was opened by the number a new
  // descriptor may get again: such numbers are passed over, holding a duplicate on each.
  std::deque<FileDescriptor> passed_over;
  std::string proc_path = ProcPath(fd.get());
  while (LoadedByName(proc_path)) {
    // Takes the lowest free number. If 5 and 6 are names already loaded, the duplicate on 6 stays
    // open, so the next round moves on to a higher number instead of getting 6 again.
    const int duplicate = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) throw cannot_load(std::strerror(errno));
    passed_over.emplace_back(duplicate);
    proc_path = ProcPath(duplicate);
  }
  // RTLD_NOW makes a missing symbol fail here rather than in the middle of encoding. The
  // descriptors close on return; the mapping outlives them.
  void* module = ::dlopen(proc_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) throw cannot_load(DlErrorText());
  return module;
}

}  // namespace

CodecSource DefaultCodecSource() {
  CodecSource source;
  source.address = "https://ciscobinary.openh264.org/libopenh264-2.5.0-linux64.7.so.bz2";
  source.file_name = "libopenh264-2.5.0-linux64.7.so";
  source.version = "2.5.0";
  return source;
}

OpenH264::~OpenH264() { Reset(); }

// The source is left with null pointers, so its destructor does not close the library a second
// time.
OpenH264::OpenH264(OpenH264&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)),
      destroy_(std::exchange(other.destroy_, nullptr)),
      version_(std::move(other.version_)) {}

OpenH264& OpenH264::operator=(OpenH264&& other) noexcept {
  // Without this test, self-assignment would close the library in Reset and lose the handle.
  if (this != &other) {
    Reset();
    module_ = std::exchange(other.module_, nullptr);
    create_ = std::exchange(other.create_, nullptr);
    destroy_ = std::exchange(other.destroy_, nullptr);
    version_ = std::move(other.version_);
  }
  return *this;
}

void OpenH264::Reset() {
  if (module_ != nullptr) ::dlclose(module_);
  module_ = nullptr;
  create_ = nullptr;
  destroy_ = nullptr;
}

// Owns `module` from the first lines on, also when it throws, so callers must not close the handle
// themselves.
OpenH264 OpenH264::FromModule(void* module, const std::string& name) {
  OpenH264 codec;
  codec.module_ = module;  // closed by codec's destructor on every throw below
  const auto version_function =
      reinterpret_cast<VersionFunction>(::dlsym(module, "WelsGetCodecVersionEx"));
  if (version_function == nullptr) {
    throw std::runtime_error(
        name + " is OpenH264 of an unknown version: this build encodes with 2.3 to 2.5");
  }
  OpenH264Version version{};
  version_function(&version);
  codec.version_ = std::to_string(version.uMajor) + "." + std::to_string(version.uMinor) + "." +
                   std::to_string(version.uRevision);
  // The revision is not tested: any 2.3.x to 2.5.x passes, while 2.2.0, 2.6.0 and 3.0.0 are
  // refused. This comes before the encoder functions are resolved because ISVCEncoder is called
  // through a virtual table that must match the header compiled in.
  if (version.uMajor != 2 || version.uMinor < 3 || version.uMinor > 5) {
    throw std::runtime_error(name + " is OpenH264 " + codec.version_ +
                             ": this build encodes with 2.3 to 2.5");
  }
  codec.create_ = reinterpret_cast<int (*)(ISVCEncoder**)>(::dlsym(module, "WelsCreateSVCEncoder"));
  codec.destroy_ =
      reinterpret_cast<void (*)(ISVCEncoder*)>(::dlsym(module, "WelsDestroySVCEncoder"));
  if (codec.create_ == nullptr || codec.destroy_ == nullptr) {
    throw std::runtime_error(name + " has no WelsCreateSVCEncoder");
  }
  return codec;
}

// Null when no library is held, as after a move, or when the library reports failure. The caller
// owns the encoder and returns it through DestroyEncoder.
ISVCEncoder* OpenH264::CreateEncoder() const {
  if (create_ == nullptr) return nullptr;
  ISVCEncoder* encoder = nullptr;
  return create_(&encoder) == 0 ? encoder : nullptr;
}

void OpenH264::DestroyEncoder(ISVCEncoder* encoder) const {
  if (encoder != nullptr && destroy_ != nullptr) destroy_(encoder);
}

fs::path OpenH264Path(const fs::path& folder, const CodecSource& source) {
  return folder / source.file_name;
}

std::string SystemOpenH264Version(const CodecSource& source) {
  if (source.system_library.empty()) return {};
  void* module = ::dlopen(source.system_library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return {};
  try {
    // The temporary codec closes the handle at the end of this statement. dlopen counts
    // references, so a codec in use elsewhere stays loaded.
    return OpenH264::FromModule(module, source.system_library).Version();
  } catch (const std::exception&) {
    return {};
  }
}

bool HasSystemOpenH264(const CodecSource& source) { return !SystemOpenH264Version(source).empty(); }

bool HasOpenH264(const fs::path& folder, const CodecSource& source) {
  return HasSystemOpenH264(source) || HasDownloadedOpenH264(folder, source);
}

// A cheap test by size alone; the digest is compared only at loading. symlink_status does not
// follow a link, which matches the O_NOFOLLOW used when the file is read.
bool HasDownloadedOpenH264(const fs::path& folder, const CodecSource& source) {
  std::error_code error;
  const fs::path path = OpenH264Path(folder, source);
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  return !error && source.size > 0 && size == source.size;
}

// A missing file is no error. A codec already loaded from it keeps working, because it was mapped
// from the memory file.
void RemoveOpenH264(const fs::path& folder, const CodecSource& source) {
  std::error_code ignored;
  fs::remove(OpenH264Path(folder, source), ignored);
}

bool IsExpectedOpenH264(const std::string& bytes, const CodecSource& source) {
  if (source.size == 0 || bytes.size() != source.size) return false;
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  // The length test keeps an empty digest from matching an unset sha256. The comparison is
  // case-sensitive, so the pinned text must use the letter case Sha256Hex produces.
  return digest.size() == 64 && digest == source.sha256;
}

void DownloadOpenH264(const fs::path& folder,
                      const CodecSource& source,
                      const std::atomic<bool>* cancel) {
  if (source.size == 0 || source.sha256.empty() || source.address.empty()) {
    throw std::runtime_error("this build pins no codec download; a PNG sequence needs none");
  }
  const std::string& url = source.address;
  HttpResponse response = HttpGet(url, source.timeout_s, HttpLimits{source.body_cap, cancel});
  if (response.status != 200) {
    throw std::runtime_error(url + " answered " + std::to_string(response.status));
  }
  // One spare byte: a longer library fills it and fails the size check without reading on.
  std::string library(source.size + 1, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes produced.
  auto length = static_cast<unsigned int>(library.size());
  const int code = BZ2_bzBuffToBuffDecompress(library.data(),
                                              &length,
                                              response.body.data(),
                                              static_cast<unsigned int>(response.body.size()),
                                              0,
                                              0);
  library.resize(length);
  // A full buffer is passed on to the size check, which refuses it: with a pinned size of 1000 the
  // capacity is 1001, so a longer library leaves 1001 bytes.
  if ((code != BZ_OK && code != BZ_OUTBUFF_FULL) || !IsExpectedOpenH264(library, source)) {
    throw std::runtime_error(url + " is not the library expected (bzip2 " + std::to_string(code) +
                             ", " + std::to_string(length) + " bytes)");
  }
  // Last chance to cancel before the disk is touched.
  if (cancel != nullptr && cancel->load()) throw std::runtime_error("the download was cancelled");

  std::error_code error;
  fs::create_directories(folder, error);
  // Applied to an existing folder too: its mode becomes owner-only.
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());

  const fs::path path = OpenH264Path(folder, source);
  // Written beside the final file, so the rename stays within one file system and replaces an
  // older library in one step.
  fs::path part = path;
  part += ".part";
  {
    errno = 0;
    FileDescriptor fd(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // fsync comes before the rename, so the final name is not given to data still waiting to be
    // written.
    if (fd.get() < 0 || !WriteAll(fd.get(), library) || ::fsync(fd.get()) != 0) {
      // Saved first, because the removal may change errno.
      const int reason = errno;
      fs::remove(part, error);
      throw std::runtime_error(CannotWriteMessage(part, reason));
    }
  }
  fs::rename(part, path, error);
  if (error) {
    // Copied before fs::remove reuses `error`.
    const int reason = error.value();
    fs::remove(part, error);
    throw std::runtime_error(CannotWriteMessage(path, reason));
  }
}

OpenH264 LoadOpenH264(const fs::path& folder, const CodecSource& source) {
  if (!source.system_library.empty()) {
    if (void* module = ::dlopen(source.system_library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      try {
        return OpenH264::FromModule(module, source.system_library);
      } catch (const std::runtime_error&) {
        // A system library this build refuses (another version) leaves the downloaded file to
        // be used, as the codec notice then says; without one its refusal is the reason.
        if (!HasDownloadedOpenH264(folder, source)) throw;
      }
    }
  }
  return LoadDownloadedOpenH264(folder, source);
}

OpenH264 LoadDownloadedOpenH264(const fs::path& folder,
                                const CodecSource& source,
                                const std::function<void()>& after_check) {
  const fs::path path = OpenH264Path(folder, source);
  // One byte past the pinned size is enough to make a longer file fail the size check without
  // reading it whole.
  const std::string bytes = ReadRegularFile(path, source.size + 1);
  if (!IsExpectedOpenH264(bytes, source)) {
    throw std::runtime_error(path.string() + " is missing or not Cisco's OpenH264 " +
                             source.version);
  }
  if (after_check) after_check();
  // Loads the bytes checked above, not the path, so a change to the file since then has no effect;
  // the path serves only for messages.
  return OpenH264::FromModule(LoadSealed(bytes, path.string()), path.string());
}

}  // namespace quorvel
