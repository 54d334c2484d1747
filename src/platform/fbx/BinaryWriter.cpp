#include "platform/fbx/BinaryWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <zlib.h>

namespace quorvel::fbx {
namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";
// The last 16 bytes of every binary file.
constexpr std::uint8_t kFooterMagic[16] = {
    0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e, 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
// The footer code is these bytes scrambled with the creation time and the key below (the
// derivation was found by comparing the footers and time stamps of files that the SDK wrote).
constexpr std::uint8_t kFooterBase[16] = {
    0x58, 0xab, 0xa9, 0xf0, 0x6c, 0xa2, 0xd8, 0x3f, 0x4d, 0x47, 0x49, 0xa3, 0xb4, 0xb2, 0xe7, 0x3d};
constexpr std::uint8_t kFooterKey[16] = {
    0xe2, 0x4f, 0x7b, 0x5f, 0xcd, 0xe4, 0xc8, 0x6d, 0xdb, 0xd8, 0xfb, 0xd7, 0x40, 0x58, 0xc6, 0x78};

// Each byte is xored with the previous result byte and the matching byte of `with`.
void Scramble(std::array<std::uint8_t, 16>& bytes, const std::uint8_t* with) {
  std::uint8_t chain = 64;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ chain ^ with[i]);
    chain = bytes[i];
  }
}

int Clamped(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

const std::array<std::uint8_t, 16> kFixedFileId = {
    0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2, 0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};

std::array<std::uint8_t, 16> FooterCode(const CreationTime& time) {
  // Sixteen digits: second, month, hour, day, centisecond, year (four digits), minute.
  char digits[40];
  std::snprintf(digits,
                sizeof(digits),
                "%02d%02d%02d%02d%02d%04d%02d",
                Clamped(time.second, 0, 59),
                Clamped(time.month, 0, 12),
                Clamped(time.hour, 0, 23),
                Clamped(time.day, 0, 31),
                Clamped(time.millisecond, 0, 999) / 10,
                Clamped(time.year, 0, 9999),
                Clamped(time.minute, 0, 59));
  const auto* stamp = reinterpret_cast<const std::uint8_t*>(digits);
  std::array<std::uint8_t, 16> code;
  std::copy(std::begin(kFooterBase), std::end(kFooterBase), code.begin());
  Scramble(code, stamp);
  Scramble(code, kFooterKey);
  Scramble(code, stamp);
  return code;
}

BinaryWriter::BinaryWriter(const BinaryWriteOptions& options)
    : options_(options), wide_(options.version >= 7500) {
  if (options.version < 7000 || options.version > 7799) {
    throw std::invalid_argument("unsupported FBX version " + std::to_string(options.version));
  }
  out_.assign(kMagic, kMagic + 20);
  out_.push_back(0);
  out_.push_back(0x1a);
  out_.push_back(0);
  PutUnsigned(static_cast<std::uint64_t>(options_.version), 4);
}

void BinaryWriter::PutUnsigned(std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void BinaryWriter::PatchUnsigned(std::size_t at, std::uint64_t v, std::size_t width) {
  if (!wide_ && v > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("record too large for an FBX file before version 7500");
  }
  for (std::size_t i = 0; i < width; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename T>
void BinaryWriter::PutScalar(T v) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  out_.insert(out_.end(), raw, raw + sizeof(T));
}

void BinaryWriter::OpenHeader(const std::string& name, const std::vector<Value>& values) {
  if (name.size() > 255) throw std::invalid_argument("record name longer than 255 bytes");
  if (!open_.empty()) open_.back().has_children = true;
  const std::size_t width = wide_ ? 8 : 4;
  OpenRecord record;
  record.name = name;
  record.start = out_.size();
  record.value_count = values.size();
  PutZeros(3 * width);
  out_.push_back(static_cast<std::uint8_t>(name.size()));
  out_.insert(out_.end(), name.begin(), name.end());
  const std::size_t values_start = out_.size();
  for (const Value& v : values) WriteValue(v);
  PatchUnsigned(record.start + 2 * width, out_.size() - values_start, width);
  open_.push_back(std::move(record));
}

void BinaryWriter::CloseHeader(const OpenRecord& record) {
  // Records with children, records without values, and animation stacks and layers (which
  // readers expect to open a block even when empty) are closed by a record of zeros.
  if (record.has_children || record.value_count == 0 || record.name == "AnimationStack" ||
      record.name == "AnimationLayer") {
    PutZeros(HeaderSize());
  }
  const std::size_t width = wide_ ? 8 : 4;
  PatchUnsigned(record.start, out_.size(), width);
  PatchUnsigned(record.start + width, record.value_count, width);
}

void BinaryWriter::BeginRecord(const std::string& name, const std::vector<Value>& values) {
  OpenHeader(name, values);
}

void BinaryWriter::EndRecord() {
  if (open_.empty()) throw std::logic_error("no FBX record is open");
  const OpenRecord record = std::move(open_.back());
  open_.pop_back();
  CloseHeader(record);
}

void BinaryWriter::WriteRecord(const Record& record) {
  if (open_.empty() && record.name() == "FBXHeaderExtension") NoteCreationTime(record);
  OpenHeader(record.name(), record.values());
  for (const Record& child : record.children()) WriteRecord(child);
  EndRecord();
}

void BinaryWriter::NoteCreationTime(const Record& header) {
  const Record* stamp = header.Find("CreationTimeStamp");
  if (stamp == nullptr) return;
  CreationTime time = kFixedCreationTime;
  for (const auto& [name, field] : kCreationTimeFields) {
    const Record* r = stamp->Find(name);
    if (r == nullptr || r->values().empty()) return;
    const auto v = r->values()[0].AsInt64();
    if (!v) return;
    time.*field = static_cast<int>(std::clamp<std::int64_t>(*v, -1, 100000));
  }
  created_ = time;
}

template <typename T>
void BinaryWriter::WriteArray(char type, const std::vector<T>& elements) {
  out_.push_back(static_cast<std::uint8_t>(type));
  const std::size_t raw_size = elements.size() * sizeof(T);
  if (elements.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("array too long for an FBX file");
  }
  PutUnsigned(elements.size(), 4);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(elements.data());
  if (raw_size >= options_.compress_from_bytes && raw_size > 0) {
    uLongf packed_size = compressBound(static_cast<uLong>(raw_size));
    // Compressed straight into the output, which is then cut to the packed size. The fastest
    // level: a long take saves three times faster than at the default level, for a file a few
    // per cent larger.
    const std::size_t at = out_.size() + 8;
    out_.resize(at + packed_size);
    if (compress2(out_.data() + at, &packed_size, raw, static_cast<uLong>(raw_size), 1) != Z_OK) {
      throw std::runtime_error("cannot compress an FBX array");
    }
    out_.resize(at + packed_size);
    std::size_t header = at - 8;
    for (const std::uint64_t field : {std::uint64_t{1}, std::uint64_t{packed_size}}) {
      for (std::size_t i = 0; i < 4; ++i)
        out_[header++] = static_cast<std::uint8_t>(field >> (8 * i));
    }
  } else {
    PutUnsigned(0, 4);
    PutUnsigned(raw_size, 4);
    out_.insert(out_.end(), raw, raw + raw_size);
  }
}

void BinaryWriter::WriteValue(const Value& v) {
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
      if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("string too long for an FBX file");
      }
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

std::vector<std::uint8_t> BinaryWriter::Finish() {
  if (!open_.empty()) throw std::logic_error("an FBX record is still open: " + open_.back().name);
  PutZeros(HeaderSize());
  // Footer as the SDK writes it: the code, zeros up to a 16-byte boundary, four zeros, the
  // version, 120 zeros and the fixed magic; the file length comes out a multiple of 16.
  const std::array<std::uint8_t, 16> code = FooterCode(created_);
  out_.insert(out_.end(), code.begin(), code.end());
  PutZeros((16 - out_.size() % 16) % 16);
  PutZeros(4);
  PutUnsigned(static_cast<std::uint64_t>(options_.version), 4);
  PutZeros(120);
  out_.insert(out_.end(), kFooterMagic, kFooterMagic + 16);
  return std::move(out_);
}

std::vector<std::uint8_t> WriteBinaryRecords(const Record& root,
                                             const BinaryWriteOptions& options) {
  BinaryWriter writer(options);
  for (const Record& r : root.children()) writer.WriteRecord(r);
  return writer.Finish();
}

}  // namespace quorvel::fbx
