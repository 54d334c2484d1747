// The body shared by the libFuzzer target and the fuzz smoke test: reads bytes as a
// composition file and, when they read, writes, validates and compares the document. Returns 1
// when the bytes read, 0 when they are not JSON or the reader refused them with one of the
// texts it documents ("not a quorvel-composition/1 file", "broken composition: ..."). Anything
// else (another exception or text, a crash, a sanitizer report) is a bug and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

int FuzzCompositionInput(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel
