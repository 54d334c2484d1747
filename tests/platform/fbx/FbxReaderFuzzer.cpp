// libFuzzer entry point for the FBX reader; built only with QUORVEL_FUZZ=ON and clang
// (scripts/fuzz_fbx.sh builds and runs it).
#include "FbxReaderFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fbx::FuzzOneInput(data, size);
  return 0;
}
