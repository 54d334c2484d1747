// Writes that fail for a real reason the system names, also for root (whom permissions do not
// stop): a file-size limit, a file that is the full device, and a path through a regular file.
// For tables of failing writes that check the message ends with the system's reason. And atomic
// writes of one file refused for as long as a test needs, as in a read-only folder; and a small
// file system of a test's own that it fills up.
//
// Thread safety: the file-size limit is the process's; no other test may write files while
// one is in force. A small file system is the test thread's; the files on it may be written
// from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace quorvel::testing {

// A limit on the size of any file this process writes, with the signal that crossing it sends
// ignored: a write past the limit fails with EFBIG instead of ending the process. Both are
// restored at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// Every atomic write of `file` (WriteFileAtomic: "<file>.tmp", then a rename) fails with "Is a
// directory" while this lives, as in a read-only folder, also for root: a folder holding an
// entry, "<file>.tmp/kept", has the temporary's name. Not empty, so that a failed write, which
// removes what it prepared, cannot remove it: every write fails, not only the first. Lift() or
// the end of the scope removes it; the folders it made above "<file>.tmp" stay.
class RefusedWrites {
 public:
  explicit RefusedWrites(const std::filesystem::path& file);
  // The refusal of `file`'s writes put in place of what stands at `in_the_way` (a file that stands
  // where `file`'s folder, or one above it, belongs) in one exchange of names: a writer that
  // retries meanwhile meets the one fault or the other, never a moment with neither.
  static RefusedWrites InPlaceOf(const std::filesystem::path& in_the_way,
                                 const std::filesystem::path& file);
  ~RefusedWrites() { Lift(); }
  RefusedWrites(RefusedWrites&& other) noexcept;
  RefusedWrites& operator=(RefusedWrites&&) = delete;
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;

  // Writes of the file go through again. Once is enough; later calls do nothing.
  void Lift();

 private:
  std::filesystem::path blocker_;  // "<file>.tmp"; empty once lifted
};

// A file system of its own, `bytes` large, mounted on `folder` (made when missing) for the life
// of the object: a tmpfs, which counts in whole pages and refuses a write with "No space left on
// device" once they are taken, as a full disk does, root's writes too. Mounting needs root:
// where it is refused, Mounted() is false and Why() says why, for QUORVEL_NEED. The end of the
// scope unmounts it, detached so that a file still open does not keep it, and what was written
// on it goes with it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& folder, std::uintmax_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // The unit it counts in.
  std::uintmax_t PageBytes() const;
  std::uintmax_t FreeBytes() const;
  // Writes filler files of its own (".filler<n>", which no take listing takes for a take) until
  // at most `left` bytes are free, or until the system refuses for lack of space: 0 fills it up.
  void Fill(std::uintmax_t left = 0);
  // Removes the filler files: the room comes back.
  void Unfill();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
  int fillers_ = 0;
};

enum class WriteFault {
  kFileTooLarge,   // a file-size limit of 0 bytes while the writer runs
  kDiskFull,       // the file written is a link to /dev/full
  kNotADirectory,  // the file written is a link to a path below a regular file
};

// One row of a failing-write table: the fault and the system's message for it.
struct WriteFaultCase {
  std::string label;
  WriteFault fault;
  std::string reason;  // "File too large", "No space left on device", "Not a directory"
};

inline void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.label; }

// Every fault, once each.
const std::vector<WriteFaultCase>& WriteFaultCases();

// Runs `write` so that its write to `opened` (the file the writer opens: for an atomic
// replacement the "<target>.tmp") fails with the row's fault. A link the writer leaves behind
// is removed afterwards.
void WithWriteFault(const WriteFaultCase& fault,
                    const std::filesystem::path& opened,
                    const std::function<void()>& write);

// What `write` throws (as Thrown gives it) when run under WithWriteFault.
std::string ThrownWithWriteFault(const WriteFaultCase& fault,
                                 const std::filesystem::path& opened,
                                 const std::function<void()>& write);

}  // namespace quorvel::testing
