// The SHA-256 digest (FIPS 180-4) that identifies a downloaded codec library.
//
// Thread safety: a pure function.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// 64 lower-case hexadecimal characters.
std::string Sha256Hex(const void* data, std::size_t size);

}  // namespace quorvel
