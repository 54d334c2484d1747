/*
 * Reads binary FBX into a tree of records once the magic and the version have been accepted. Each
 * record states its end offset, its value count and the byte length of its values; the parser
 * reads the name and the values, then calls itself for nested records until that end. One position
 * moves forward through the bytes, and ranges are checked against the enclosing record or value
 * list before they are read. The version must be known first, because it sets the width of the
 * header fields.
 */
#include "platform/fbx/BinaryReader.h"

#include "platform/fbx/FileErrors.h"

#include <cstring>
#include <limits>
#include <zlib.h>

namespace quorvel::fbx {
namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";  // 20 characters, then 0, 0x1a, 0
// 20 characters, 3 fixed bytes and a 4-byte version make 27; the first record starts there.
constexpr std::size_t kHeaderSize = 27;
// Nesting in real files is a handful of levels; the limit keeps a crafted file from
// exhausting the stack.
constexpr int kMaxDepth = 64;
// Deflate cannot compress by more than about 1032:1, so an array that claims more elements
// than its compressed bytes could hold is corrupt; checking before inflating keeps a crafted
// count from allocating memory the file cannot fill.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// A limit of 2 GiB on one inflated array, which also lets its size fit a 32-bit uLong.
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{1} << 31;

class Parser {
 public:
  Parser(std::span<const std::uint8_t> bytes, const std::string& file, int version)
      : bytes_(bytes), file_(file), wide_(version >= 7500) {}

  // Top-level records run up to a null record, and what follows that is not read. Reaching the end
  // of the bytes without one means the file was cut.
  Record ParseTopLevel() {
    Record root;
    std::size_t pos = kHeaderSize;
    for (;;) {
      if (IsNullRecordAt(pos, bytes_.size())) return root;
      if (pos + HeaderSize() > bytes_.size()) {
        throw TruncatedFile(file_, "the file ends before its closing record");
      }
      root.children().push_back(ParseRecord(pos, bytes_.size(), 0));
    }
  }

 private:
  // Three fields and one byte of name length: 3 * 8 + 1 = 25 when wide, 3 * 4 + 1 = 13 otherwise.
  std::size_t HeaderSize() const { return wide_ ? 25 : 13; }

  // A record header of zeros: the end of a list of nested records.
  bool IsNullRecordAt(std::size_t pos, std::size_t limit) const {
    const std::size_t size = HeaderSize();
    // Too little room is no error here; the caller goes on to a check that reports it.
    if (pos + size > limit) return false;
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes_[pos + i] != 0) return false;
    }
    return true;
  }

  // Little-endian, up to 8 bytes: 4C 1D 00 00 gives 7500. It checks no range, so callers must have
  // made sure that the bytes exist.
  std::uint64_t ReadUnsigned(std::size_t pos, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes_[pos + i]} << (8 * i);
    return v;
  }

  void Need(std::size_t pos, std::uint64_t count, std::size_t limit, const char* what) const {
    // Compared by subtraction because pos + count could wrap around for a huge count; the first
    // test keeps limit - pos from going below zero.
    if (pos > limit || count > limit - pos) {
      // Running past the file's own end points to a cut file, running past an inner limit to a
      // corrupt one.
      if (limit == bytes_.size()) {
        throw TruncatedFile(file_,
                            std::string(what) + " at byte " + std::to_string(pos) +
                                " runs past the end of the file");
      }
      throw MalformedFile(file_,
                          std::string(what) + " at byte " + std::to_string(pos) +
                              " runs past the end of its record");
    }
  }

  // On entry pos is at the record's header, on return at its end offset. limit is the end of the
  // enclosing record, or of the file at the top level.
  Record ParseRecord(std::size_t& pos, std::size_t limit, int depth) {
    if (depth > kMaxDepth) {
      throw MalformedFile(file_, "records nested too deeply at byte " + std::to_string(pos));
    }
    const std::size_t start = pos;
    const std::size_t width = wide_ ? 8 : 4;
    Need(pos, HeaderSize(), limit, "record header");
    const std::uint64_t end = ReadUnsigned(pos, width);
    const std::uint64_t value_count = ReadUnsigned(pos + width, width);
    const std::uint64_t value_bytes = ReadUnsigned(pos + 2 * width, width);
    const std::size_t name_length = bytes_[pos + 3 * width];
    pos += HeaderSize();
    // Tested before the enclosing limit, so that a cut file is reported as truncated and not as
    // malformed.
    if (end > bytes_.size()) {
      throw TruncatedFile(file_,
                          "record at byte " + std::to_string(start) + " ends at byte " +
                              std::to_string(end) + ", past the end of the file");
    }
    // The end must lie at or after the header just read, so each record moves pos forward and the
    // loops over records finish.
    if (end > limit || end < pos) {
      throw MalformedFile(file_,
                          "record at byte " + std::to_string(start) +
                              " has an invalid end offset " + std::to_string(end));
    }
    const std::size_t record_end = static_cast<std::size_t>(end);
    Need(pos, name_length, record_end, "record name");
    Record record(std::string(reinterpret_cast<const char*>(&bytes_[pos]), name_length));
    pos += name_length;

    Need(pos, value_bytes, record_end, "value list");
    const std::size_t values_end = pos + static_cast<std::size_t>(value_bytes);
    // Every value takes at least two bytes (type letter and one byte of data).
    if (value_count > value_bytes) {
      throw MalformedFile(file_,
                          "record \"" + record.name() + "\" at byte " + std::to_string(start) +
                              " claims " + std::to_string(value_count) + " values in " +
                              std::to_string(value_bytes) + " bytes");
    }
    // The count is at most value_bytes, which is known to fit in the record, so a corrupt count
    // cannot reserve without bound.
    record.values().reserve(static_cast<std::size_t>(value_count));
    for (std::uint64_t i = 0; i < value_count; ++i) {
      record.values().push_back(ParseValue(pos, values_end));
    }
    // ParseValue cannot pass values_end, so a mismatch means that bytes are left over.
    if (pos != values_end) {
      throw MalformedFile(file_,
                          "value list of record \"" + record.name() + "\" at byte " +
                              std::to_string(start) + " does not match its length");
    }

    // A record without nested records is already at its end and skips this loop. A null record
    // closes the list and must be the last thing in the record.
    while (pos < record_end) {
      if (IsNullRecordAt(pos, record_end)) {
        pos += HeaderSize();
        if (pos != record_end) {
          throw MalformedFile(file_,
                              "stray closing record inside \"" + record.name() + "\" at byte " +
                                  std::to_string(pos - HeaderSize()));
        }
        break;
      }
      record.children().push_back(ParseRecord(pos, record_end, depth + 1));
    }
    if (pos != record_end) {
      throw MalformedFile(file_, "nested records of \"" + record.name() + "\" overrun its end");
    }
    return record;
  }

  template <typename T>
  T ReadScalar(std::size_t pos) const {
    // Copied byte by byte because a value may sit at any alignment in the file.
    T v;
    std::uint8_t raw[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) raw[i] = bytes_[pos + i];  // little-endian
    std::memcpy(&v, raw, sizeof(T));
    return v;
  }

  template <typename T>
  std::vector<T> DecodeElements(const std::uint8_t* data, std::size_t count) const {
    // data must hold count * sizeof(T) bytes; ParseArray makes sure of this for both encodings
    // before it calls.
    std::vector<T> out(count);
    if (count > 0) std::memcpy(out.data(), data, count * sizeof(T));
    return out;
  }

  // The header is three 4-byte fields: element count, encoding (0 plain, 1 zlib) and stored byte
  // length. Either way data ends up pointing at exactly the wanted bytes, which are then copied
  // out by type.
  Value ParseArray(std::size_t& pos, std::size_t limit, char type, std::size_t element_size) {
    const std::size_t start = pos;
    Need(pos, 12, limit, "array header");
    const std::uint64_t count = ReadUnsigned(pos, 4);
    const std::uint64_t encoding = ReadUnsigned(pos + 4, 4);
    const std::uint64_t stored = ReadUnsigned(pos + 8, 4);
    pos += 12;
    Need(pos, stored, limit, "array data");
    const std::uint64_t wanted = count * element_size;  // count < 2^32: no overflow
    const std::uint8_t* data = &bytes_[pos];
    std::vector<std::uint8_t> inflated;
    if (encoding == 0) {
      // Plain data must match exactly: 3 doubles need 24 stored bytes.
      if (stored != wanted) {
        throw MalformedFile(file_,
                            "array at byte " + std::to_string(start) + " holds " +
                                std::to_string(stored) + " bytes for " + std::to_string(count) +
                                " elements");
      }
    } else if (encoding == 1) {
      // 100 stored bytes may claim up to 100 * 1032 + 64 = 103264 bytes, or 12908 doubles. The
      // extra 64 leaves room for very small arrays.
      if (wanted > stored * kMaxDeflateRatio + 64 || wanted > kMaxArrayBytes) {
        throw MalformedFile(file_,
                            "compressed array at byte " + std::to_string(start) + " claims " +
                                std::to_string(count) + " elements");
      }
      inflated.resize(static_cast<std::size_t>(wanted));
      // Passed in as the room available and set by zlib to the bytes written, so a stream that is
      // too short shows up as a difference from wanted.
      uLongf out_length = static_cast<uLongf>(wanted);
      uLong in_length = static_cast<uLong>(stored);
      // An empty output buffer needs a valid pointer for zlib.
      std::uint8_t dummy = 0;
      const int status =
          uncompress2(inflated.empty() ? &dummy : inflated.data(), &out_length, data, &in_length);
      if (status != Z_OK || out_length != wanted) {
        throw MalformedFile(file_,
                            "compressed array at byte " + std::to_string(start) +
                                " does not inflate to its " + std::to_string(count) + " elements");
      }
      data = inflated.data();
    } else {
      throw MalformedFile(file_,
                          "array at byte " + std::to_string(start) + " has unknown encoding " +
                              std::to_string(encoding));
    }
    // Advances by the stored length, whatever part of it zlib consumed, so the next value is found
    // where the header puts it.
    pos += static_cast<std::size_t>(stored);
    const auto n = static_cast<std::size_t>(count);
    switch (type) {
      case 'b':
        return Value::BoolArray(DecodeElements<std::uint8_t>(data, n));
      case 'c':
        return Value::ByteArray(DecodeElements<std::uint8_t>(data, n));
      case 'i':
        return Value::Int32Array(DecodeElements<std::int32_t>(data, n));
      case 'l':
        return Value::Int64Array(DecodeElements<std::int64_t>(data, n));
      case 'f':
        return Value::FloatArray(DecodeElements<float>(data, n));
      // Only 'd' gets here, since ParseValue passes no other letter beyond those above.
      default:
        return Value::DoubleArray(DecodeElements<double>(data, n));
    }
  }

  Value ParseValue(std::size_t& pos, std::size_t limit) {
    Need(pos, 1, limit, "value");
    const char type = static_cast<char>(bytes_[pos]);
    const std::size_t start = pos;
    ++pos;
    // Checks that size bytes remain, moves pos past them and returns where they start, so each
    // scalar case reads and advances in one expression.
    auto scalar = [&](std::size_t size) {
      Need(pos, size, limit, "value");
      const std::size_t at = pos;
      pos += size;
      return at;
    };
    switch (type) {
      case 'C':
        return Value::Bool(bytes_[scalar(1)] != 0);
      case 'Y':
        return Value::Int16(ReadScalar<std::int16_t>(scalar(2)));
      case 'I':
        return Value::Int32(ReadScalar<std::int32_t>(scalar(4)));
      case 'L':
        return Value::Int64(ReadScalar<std::int64_t>(scalar(8)));
      case 'F':
        return Value::Float(ReadScalar<float>(scalar(4)));
      case 'D':
        return Value::Double(ReadScalar<double>(scalar(8)));
      case 'S':
      // Both hold a 4-byte length and that many bytes. The explicit length keeps zero bytes inside
      // the text.
      case 'R': {
        Need(pos, 4, limit, "string length");
        const std::uint64_t length = ReadUnsigned(pos, 4);
        pos += 4;
        Need(pos, length, limit, "string");
        std::string text(reinterpret_cast<const char*>(&bytes_[pos]),
                         static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(length);
        return type == 'S' ? Value::String(std::move(text)) : Value::Raw(std::move(text));
      }
      // The size given here must match the element type that ParseArray decodes for the letter, or
      // its copy would read the wrong number of bytes.
      case 'b':
      case 'c':
        return ParseArray(pos, limit, type, 1);
      case 'i':
      case 'f':
        return ParseArray(pos, limit, type, 4);
      case 'l':
      case 'd':
        return ParseArray(pos, limit, type, 8);
      default:
        throw MalformedFile(file_,
                            "unknown value type " +
                                std::to_string(static_cast<unsigned char>(type)) + " at byte " +
                                std::to_string(start));
    }
  }

  std::span<const std::uint8_t> bytes_;
  const std::string& file_;
  bool wide_;
};

}  // namespace

bool HasBinaryMagic(std::span<const std::uint8_t> bytes) {
  // 23 bytes cover the magic but not the version, so a file can pass here and still be too short
  // to read.
  if (bytes.size() < 23) return false;
  if (std::memcmp(bytes.data(), kMagic, 20) != 0) return false;
  return bytes[20] == 0 && bytes[21] == 0x1a && bytes[22] == 0;
}

void CheckFbxVersion(int version, const std::string& file) {
  if (version < kOldestFbxVersion) {
    throw std::runtime_error("FBX files older than version 7 are not supported: " + file +
                             " (version " + std::to_string(version) + ")");
  }
  // Versions up to 99 above the newest known one are let through; 100 above is refused.
  if (version > kNewestFbxVersion + 99) {
    throw std::runtime_error("unsupported FBX version " + std::to_string(version) + ": " + file);
  }
}

RecordDocument ReadBinaryRecords(std::span<const std::uint8_t> bytes, const std::string& file) {
  if (!HasBinaryMagic(bytes)) {
    // A file that starts like the magic but was cut short is truncated, not foreign.
    if (bytes.size() < 23 && bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, 8) == 0) {
      throw TruncatedFile(file, "the file ends inside its header");
    }
    throw std::runtime_error("not a binary FBX file: " + file);
  }
  // Catches files of 23 to 26 bytes, whose magic is whole but whose version is cut.
  if (bytes.size() < kHeaderSize) throw TruncatedFile(file, "the file ends inside its header");
  std::uint32_t version = 0;
  // Little-endian at bytes 23 to 26: E8 1C 00 00 gives 7400.
  for (int i = 0; i < 4; ++i) version |= std::uint32_t{bytes[23 + i]} << (8 * i);
  // Held at the largest int, so a huge version is refused as unsupported instead of turning
  // negative and being reported as too old.
  const int signed_version = version > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
                                 ? std::numeric_limits<int>::max()
                                 : static_cast<int>(version);
  CheckFbxVersion(signed_version, file);
  RecordDocument document;
  document.version = signed_version;
  document.binary = true;
  document.root = Parser(bytes, file, signed_version).ParseTopLevel();
  return document;
}

}  // namespace quorvel::fbx
