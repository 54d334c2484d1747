// libFuzzer entry point for the composition reader; built only with QUORVEL_FUZZ=ON and clang
// (scripts/fuzz_composition.sh builds and runs it).
#include "CompositionFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::FuzzCompositionInput(data, size);
  return 0;
}
