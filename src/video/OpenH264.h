// The H.264 codec, found on the system or fetched once, checked and loaded at run time.
//
// The distribution's OpenH264 (Debian's libopenh264.so.7) is looked for first and loaded by its
// soname, as any system library is trusted. Without it the codec can be downloaded: a
// bzip2-compressed library from the source's address, accepted only with exactly the pinned
// size and SHA-256 digest, stored in the per-user codecs folder (0700: it holds code that is
// loaded) through a ".part" file and a rename. Loading a downloaded file verifies the very bytes
// it loads: the file is opened once, read and checked from that descriptor, copied into a
// sealed memory file, and that is what the loader maps.
//
// Every loaded library must report version 2.3.0 to 2.5.x: the encoder structures this build
// was compiled against (OpenH264 2.3.1's headers) changed layout in 2.6.0.
//
// Thread safety: the functions are independent; DownloadOpenH264 runs on a task thread and may
// be cancelled through its flag from another thread. An OpenH264 is constant once made and is
// shared (as std::shared_ptr<const OpenH264>) by a render and its video writers; its encoders
// are made and destroyed on the render's encoding worker.
#pragma once

#include <wels/codec_api.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvel {

// Where the codec comes from, and how the downloaded file is recognised.
struct CodecSource {
  std::string address;                // URL of the bzip2-compressed library
  std::string file_name;              // the name it is stored under in the codecs folder
  std::string version;                // named in messages
  std::uint64_t size = 0;             // of the library in bytes; 0: nothing pinned, no download
  std::string sha256;                 // 64 lower-case hexadecimal characters; empty: nothing pinned
  std::uint64_t body_cap = 16777216;  // the most compressed bytes accepted
  int timeout_s = 120;                // connection and stall limit of the download
  // The distribution's library, loaded by this name before any downloaded file; empty: none.
  std::string system_library = "libopenh264.so.7";
};

// The product's source: the vendor's Linux x86-64 build of 2.5.0. Its size and digest could not
// be measured for this build, so they stay empty and the download refuses to run.
CodecSource DefaultCodecSource();

// The vendor's licence of its binary builds, which a download dialog shows.
inline constexpr char kOpenH264LicenseAddress[] = "https://www.openh264.org/BINARY_LICENSE.txt";

// The loaded codec library. Owns the module: the destructor unloads it.
class OpenH264 {
 public:
  OpenH264() = default;
  ~OpenH264();
  OpenH264(OpenH264&& other) noexcept;
  OpenH264& operator=(OpenH264&& other) noexcept;
  OpenH264(const OpenH264&) = delete;
  OpenH264& operator=(const OpenH264&) = delete;

  // Takes over a module that dlopen returned (closing it on failure): checks the version and
  // finds the entry points. `name` is the path or soname shown in messages.
  static OpenH264 FromModule(void* module, const std::string& name);

  // A new encoder, or null when the library refuses.
  ISVCEncoder* CreateEncoder() const;
  // Does nothing for null.
  void DestroyEncoder(ISVCEncoder* encoder) const;
  // "2.3.1".
  const std::string& Version() const { return version_; }

 private:
  void Reset();

  void* module_ = nullptr;
  int (*create_)(ISVCEncoder**) = nullptr;
  void (*destroy_)(ISVCEncoder*) = nullptr;
  std::string version_;
};

// The downloaded codec's path: folder / the source's file name.
std::filesystem::path OpenH264Path(const std::filesystem::path& folder, const CodecSource& source);

// The version the source's system library reports ("2.3.1") when it loads and that version is
// usable; empty otherwise. Never throws.
std::string SystemOpenH264Version(const CodecSource& source);

// True when the source's system library loads and reports a usable version. Never throws.
bool HasSystemOpenH264(const CodecSource& source);

// True when the system library is there, or the codec file is a regular file of the pinned
// size (the digest is checked by the load). Never throws.
bool HasOpenH264(const std::filesystem::path& folder, const CodecSource& source);

// True when the source's downloaded file is in `folder` with the pinned size (the system
// library aside). Never throws.
bool HasDownloadedOpenH264(const std::filesystem::path& folder, const CodecSource& source);

// Deletes the codec file; a missing file or a failure is ignored.
void RemoveOpenH264(const std::filesystem::path& folder, const CodecSource& source);

// Downloads, verifies and installs the codec file; nothing is written unless the bytes are the
// pinned library. Throws std::runtime_error: "this build pins no codec download; a PNG sequence
// needs none", url + " answered " + status, url + " is not the library expected (bzip2 <code>,
// <n> bytes)", url + " sent more than <cap> bytes", "the download was cancelled", "cannot make
// <folder>: <reason>", "cannot write <path>: <reason>", or the HTTP client's errors.
void DownloadOpenH264(const std::filesystem::path& folder,
                      const CodecSource& source,
                      const std::atomic<bool>* cancel = nullptr);

// Exactly the pinned size and digest.
bool IsExpectedOpenH264(const std::string& bytes, const CodecSource& source);

// The system library when it loads with a usable version, else the downloaded file
// (LoadDownloadedOpenH264). A system library of a refused version with no downloaded file
// throws its own refusal (FromModule's errors).
OpenH264 LoadOpenH264(const std::filesystem::path& folder, const CodecSource& source);

// Loads the downloaded file. Throws std::runtime_error: path + " is missing or not Cisco's
// OpenH264 " + version, "cannot load <path> (<reason>)", path + " is OpenH264 <version>: this
// build encodes with 2.3 to 2.5", path + " has no WelsCreateSVCEncoder". `after_check` runs
// between the verification and the load (a test's hook).
OpenH264 LoadDownloadedOpenH264(const std::filesystem::path& folder,
                                const CodecSource& source,
                                const std::function<void()>& after_check = {});

}  // namespace quorvel
