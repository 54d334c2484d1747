// Writes a record tree in the binary form of FBX 7 (the inverse of BinaryReader): header,
// records with 32-bit offsets before version 7500 and 64-bit from 7500, arrays raw or
// zlib-compressed, closing records and the footer. The scene writer of FBX export builds on it.
#pragma once

#include "platform/fbx/Record.h"

#include <cstdint>
#include <vector>

namespace quorvel::fbx {

struct BinaryWriteOptions {
  int version = 7400;  // 7000 to 7700
  // Arrays of at least this many bytes are compressed; 0 compresses every array.
  std::size_t compress_from_bytes = 128;
};

// Throws std::invalid_argument for a version outside 7000..7799, a record name longer than 255
// bytes or a record too large for 32-bit offsets.
std::vector<std::uint8_t> WriteBinaryRecords(const Record& root,
                                             const BinaryWriteOptions& options = {});

}  // namespace quorvel::fbx
