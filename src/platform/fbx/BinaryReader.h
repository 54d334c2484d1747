// Reads the binary form of FBX 7 ("Kaydara FBX Binary") into a record tree.
//
// Layout: a 27-byte header (magic, version as a little-endian 32-bit integer), then records.
// Each record starts with its end offset, value count and value-list length (32-bit before
// version 7500, 64-bit from 7500) and its name; its values follow, then its nested records,
// closed by a record header of zeros. Arrays are stored raw or zlib-compressed.
//
// Every offset, length and count is checked against the bytes that hold it before use, so a
// truncated or corrupt file is an error naming the file rather than a read out of bounds.
#pragma once

#include "platform/fbx/Record.h"

#include <cstdint>
#include <span>
#include <string>

namespace quorvel::fbx {

// The 23 bytes that open every binary FBX file ("Kaydara FBX Binary  ", 0, 0x1a, 0).
bool HasBinaryMagic(std::span<const std::uint8_t> bytes);

// Parses a whole binary file. `file` only names the file in error messages. Throws
// std::runtime_error for a file that is not binary FBX, is older than FBX 7 ("FBX files older
// than version 7 are not supported: ..."), or is truncated or malformed.
RecordDocument ReadBinaryRecords(std::span<const std::uint8_t> bytes, const std::string& file);

// The oldest and the newest format version read.
inline constexpr int kOldestFbxVersion = 7000;
inline constexpr int kNewestFbxVersion = 7700;

// Throws the error for a version outside the range read.
void CheckFbxVersion(int version, const std::string& file);

}  // namespace quorvel::fbx
