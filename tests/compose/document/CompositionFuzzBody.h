// The body shared by the libFuzzer target and the fuzz smoke test: reads bytes as a
// composition file and, when they read, writes, validates and compares the document. Returns 1
// when the bytes read, 0 when they were refused with std::runtime_error (or are not JSON).
// Anything else (a crash, a sanitizer report, another exception) is a bug.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

int FuzzCompositionInput(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel
