// The body shared by the libFuzzer target and the fuzz smoke test: reads bytes as an FBX file
// (records, scene, conversion to Z up, every node's transform, every curve) and returns 1 when
// they read, 0 when the reader refused them with std::runtime_error. Anything else (a crash, a
// sanitizer report, another exception) is a bug.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::fbx {

int FuzzOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel::fbx
