/*
 * Serialises a record tree into one growing byte buffer: header, the root's children, a closing
 * record of zeros, then the footer. WriteRecord recurses depth first, leaves room for each record
 * header and patches it once the values and children behind it have fixed the sizes. The version
 * decides how wide those header fields are, so it is checked before a Writer is made. The root is
 * only a container: its own name and values are not written.
 */
#include "platform/fbx/BinaryWriter.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <zlib.h>

namespace quorvel::fbx {
namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";
// The footer most writers end with: a fixed 16-byte id, padding, the version and a fixed magic.
constexpr std::uint8_t kFooterId[16] = {
    0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66, 0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
constexpr std::uint8_t kFooterMagic[16] = {
    0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e, 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

class Writer {
 public:
  explicit Writer(const BinaryWriteOptions& options)
      : options_(options), wide_(options.version >= 7500) {}

  std::vector<std::uint8_t> Write(const Record& root) {
    // 20 characters without the literal's terminator, then 0, 0x1a, 0 make the 23 bytes of magic.
    // The version fills bytes 23 to 26, so the first record starts at offset 27.
    out_.assign(kMagic, kMagic + 20);
    out_.push_back(0);
    out_.push_back(0x1a);
    out_.push_back(0);
    PutUnsigned(static_cast<std::uint64_t>(options_.version), 4);
    for (const Record& r : root.children()) WriteRecord(r);
    PutZeros(HeaderSize());
    // Footer: id, padding to a 16-byte boundary, zeros, version, zeros, magic.
    out_.insert(out_.end(), kFooterId, kFooterId + 16);
    PutZeros(4);
    // The outer modulo turns a full 16 into none: at 100 bytes, 100 % 16 = 4 gives 12 zeros; at 96
    // bytes it gives 0.
    PutZeros((16 - out_.size() % 16) % 16);
    PutUnsigned(static_cast<std::uint64_t>(options_.version), 4);
    PutZeros(120);
    out_.insert(out_.end(), kFooterMagic, kFooterMagic + 16);
    // A plain return would copy a member; the move hands over the buffer instead.
    return std::move(out_);
  }

 private:
  // Three fields and one byte of name length: 3 * 8 + 1 = 25 when wide, 3 * 4 + 1 = 13 otherwise.
  std::size_t HeaderSize() const { return wide_ ? 25 : 13; }

  void PutZeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

  // Lowest byte first whatever the host's order: 7400 is 0x1ce8 and goes out as e8 1c 00 00 at
  // width 4.
  void PutUnsigned(std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  // Fills room reserved earlier. It takes an offset, not a pointer, because out_ may have
  // reallocated since. Narrow files refuse a value above 32 bits, which would otherwise be stored
  // wrapped.
  void PatchUnsigned(std::size_t at, std::uint64_t v, std::size_t width) {
    if (!wide_ && v > std::numeric_limits<std::uint32_t>::max()) {
      throw std::invalid_argument("record too large for an FBX file before version 7500");
    }
    for (std::size_t i = 0; i < width; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  template <typename T>
  void PutScalar(T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }

  // End offsets count from the start of the file and take in the children and closing zeros.
  // Before version 7500, a record "Version" at offset 27 with one int32 takes 13 + 7 + 5 bytes, so
  // its fields become end 52, count 1 and list length 5.
  void WriteRecord(const Record& record) {
    // The length is stored in a single byte, where 256 would become 0.
    if (record.name().size() > 255)
      throw std::invalid_argument("record name longer than 255 bytes");
    const std::size_t width = wide_ ? 8 : 4;
    const std::size_t start = out_.size();
    PutZeros(3 * width);
    out_.push_back(static_cast<std::uint8_t>(record.name().size()));
    out_.insert(out_.end(), record.name().begin(), record.name().end());
    const std::size_t values_start = out_.size();
    for (const Value& v : record.values()) WriteValue(v);
    const std::size_t values_end = out_.size();
    for (const Record& child : record.children()) WriteRecord(child);
    // Records with children, records without values, and animation stacks and layers (which
    // readers expect to open a block even when empty) are closed by a record of zeros.
    if (!record.children().empty() || record.values().empty() ||
        record.name() == "AnimationStack" || record.name() == "AnimationLayer") {
      PutZeros(HeaderSize());
    }
    PatchUnsigned(start, out_.size(), width);
    PatchUnsigned(start + width, record.values().size(), width);
    PatchUnsigned(start + 2 * width, values_end - values_start, width);
  }

  // Writes the type letter, element count, encoding (1 for zlib, 0 for raw), stored byte length
  // and then the data.
  template <typename T>
  void WriteArray(char type, const std::vector<T>& elements) {
    out_.push_back(static_cast<std::uint8_t>(type));
    const std::size_t raw_size = elements.size() * sizeof(T);
    if (elements.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::invalid_argument("array too long for an FBX file");
    }
    PutUnsigned(elements.size(), 4);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(elements.data());
    // With the default limit of 128, 16 doubles are compressed and 15 (120 bytes) stay raw. An
    // empty array stays raw even at a limit of 0.
    if (raw_size >= options_.compress_from_bytes && raw_size > 0) {
      // packed_size goes in as the buffer's capacity, zlib's worst case, and comes back as the
      // bytes used; only that many are appended.
      uLongf packed_size = compressBound(static_cast<uLong>(raw_size));
      std::vector<std::uint8_t> packed(packed_size);
      if (compress2(packed.data(), &packed_size, raw, static_cast<uLong>(raw_size), 6) != Z_OK) {
        throw std::runtime_error("cannot compress an FBX array");
      }
      PutUnsigned(1, 4);
      PutUnsigned(packed_size, 4);
      out_.insert(
          out_.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    } else {
      PutUnsigned(0, 4);
      PutUnsigned(raw_size, 4);
      out_.insert(out_.end(), raw, raw + raw_size);
    }
  }

  // The integer kinds and bool share int64 storage and both float kinds share double, so the type
  // alone picks the width written. A type that disagrees with the storage makes std::get throw.
  void WriteValue(const Value& v) {
    const auto& data = v.storage();
    switch (v.type()) {
      case Value::Type::kBool:
        out_.push_back('C');
        out_.push_back(std::get<std::int64_t>(data) != 0 ? 1 : 0);
        break;
      case Value::Type::kInt16:
        out_.push_back('Y');
        PutScalar(static_cast<std::int16_t>(std::get<std::int64_t>(data)));
        break;
      case Value::Type::kInt32:
        out_.push_back('I');
        PutScalar(static_cast<std::int32_t>(std::get<std::int64_t>(data)));
        break;
      case Value::Type::kInt64:
        out_.push_back('L');
        PutScalar(std::get<std::int64_t>(data));
        break;
      case Value::Type::kFloat:
        out_.push_back('F');
        PutScalar(static_cast<float>(std::get<double>(data)));
        break;
      case Value::Type::kDouble:
        out_.push_back('D');
        PutScalar(std::get<double>(data));
        break;
      case Value::Type::kString:
      case Value::Type::kRaw: {
        const std::string& s = std::get<std::string>(data);
        out_.push_back(v.type() == Value::Type::kString ? 'S' : 'R');
        PutUnsigned(s.size(), 4);
        out_.insert(out_.end(), s.begin(), s.end());
        break;
      }
      case Value::Type::kBoolArray:
        WriteArray('b', std::get<std::vector<std::uint8_t>>(data));
        break;
      case Value::Type::kByteArray:
        WriteArray('c', std::get<std::vector<std::uint8_t>>(data));
        break;
      case Value::Type::kInt32Array:
        WriteArray('i', std::get<std::vector<std::int32_t>>(data));
        break;
      case Value::Type::kInt64Array:
        WriteArray('l', std::get<std::vector<std::int64_t>>(data));
        break;
      case Value::Type::kFloatArray:
        WriteArray('f', std::get<std::vector<float>>(data));
        break;
      case Value::Type::kDoubleArray:
        WriteArray('d', std::get<std::vector<double>>(data));
        break;
    }
  }

  // A reference, not a copy: the options must outlive the Writer, which WriteBinaryRecords ensures
  // by using it within one expression.
  const BinaryWriteOptions& options_;
  bool wide_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> WriteBinaryRecords(const Record& root,
                                             const BinaryWriteOptions& options) {
  if (options.version < 7000 || options.version > 7799) {
    throw std::invalid_argument("unsupported FBX version " + std::to_string(options.version));
  }
  return Writer(options).Write(root);
}

}  // namespace quorvel::fbx
