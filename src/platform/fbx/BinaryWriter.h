// Writes a record tree in the binary form of FBX 7 (the inverse of BinaryReader): header,
// records with 32-bit offsets before version 7500 and 64-bit from 7500, arrays raw or
// zlib-compressed, closing records and the footer.
//
// Records can be written whole or streamed: BeginRecord opens a record, the records written
// next are its children, EndRecord closes it. The scene writer streams its objects one by one,
// so that a long animation never exists twice in memory (as scene and as record tree).
//
// The footer opens with 16 bytes that the FBX SDK derives from the file's creation time stamp
// (the header's "CreationTimeStamp") and checks when it reads the file; FooterCode computes
// them. Files without a time stamp get the code of the fixed time kFixedCreationTime.
#pragma once

#include "platform/fbx/Record.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::fbx {

struct BinaryWriteOptions {
  int version = 7400;  // 7000 to 7799
  // Arrays of at least this many bytes are compressed; 0 compresses every array.
  std::size_t compress_from_bytes = 128;
};

// A file's creation time as its header states it.
struct CreationTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 10;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The fields of a "CreationTimeStamp" record, in the order files list them.
inline constexpr std::pair<const char*, int CreationTime::*> kCreationTimeFields[] = {
    {"Year", &CreationTime::year},
    {"Month", &CreationTime::month},
    {"Day", &CreationTime::day},
    {"Hour", &CreationTime::hour},
    {"Minute", &CreationTime::minute},
    {"Second", &CreationTime::second},
    {"Millisecond", &CreationTime::millisecond}};

// The time our files state: fixed, so that the same scene always gives the same bytes, and the
// one whose file id (kFixedFileId) is known.
inline constexpr CreationTime kFixedCreationTime{};
// The 16-byte "FileId" that belongs to kFixedCreationTime.
extern const std::array<std::uint8_t, 16> kFixedFileId;

// The 16 bytes that open the footer of a file created at `time`.
std::array<std::uint8_t, 16> FooterCode(const CreationTime& time);

class BinaryWriter {
 public:
  // Throws std::invalid_argument for a version outside 7000..7799.
  explicit BinaryWriter(const BinaryWriteOptions& options = {});
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;

  // Opens a record with these values; the records written until EndRecord are its children.
  void BeginRecord(const std::string& name, const std::vector<Value>& values = {});
  void EndRecord();
  // Writes a whole record with its children (inside the open record, if any).
  void WriteRecord(const Record& record);

  // Closes the file (closing record and footer) and hands out its bytes; the writer is spent.
  // Throws std::logic_error while a record is open.
  std::vector<std::uint8_t> Finish();

  // Throw std::invalid_argument for a record name longer than 255 bytes, an array of more than
  // 2^32 - 1 elements, or a record too large for 32-bit offsets (versions before 7500).
 private:
  struct OpenRecord {
    std::string name;
    std::size_t start = 0;
    std::size_t value_count = 0;
    bool has_children = false;
  };

  std::size_t HeaderSize() const { return wide_ ? 25 : 13; }
  void PutZeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void PutUnsigned(std::uint64_t v, std::size_t width);
  void PatchUnsigned(std::size_t at, std::uint64_t v, std::size_t width);
  template <typename T>
  void PutScalar(T v);
  template <typename T>
  void WriteArray(char type, const std::vector<T>& elements);
  void WriteValue(const Value& v);
  void OpenHeader(const std::string& name, const std::vector<Value>& values);
  void CloseHeader(const OpenRecord& record);
  void NoteCreationTime(const Record& header);

  BinaryWriteOptions options_;
  bool wide_;
  std::vector<std::uint8_t> out_;
  std::vector<OpenRecord> open_;
  CreationTime created_ = kFixedCreationTime;
};

// Writes a whole file whose top-level records are the children of `root`.
std::vector<std::uint8_t> WriteBinaryRecords(const Record& root,
                                             const BinaryWriteOptions& options = {});

}  // namespace quorvel::fbx
