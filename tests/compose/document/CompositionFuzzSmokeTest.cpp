// Deterministic mutations of composition files through the reader, the writer and the
// validator: each must read or be refused with std::runtime_error, never crash. The same entry
// point serves the libFuzzer target (tests/compose/document/CompositionFuzzer.cpp).
#include "CompositionFuzzBody.h"
#include "compose/document/CompositionFile.h"
#include "support/RandomComposition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::string> Seeds() {
  std::ifstream golden(std::filesystem::path(QUORVEL_TEST_DATA_DIR) / "compose" /
                       "golden_composition.json");
  std::vector<std::string> seeds = {
      std::string(std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>())};
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    seeds.push_back(CompositionToJson(testing::RandomComposition(seed)).dump(1));
  }
  return seeds;
}

int Fuzz(const std::string& bytes) {
  return FuzzCompositionInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(CompositionFuzzSmokeTest, MutatedFilesReadOrFailCleanly) {
  std::mt19937 rng(20261214);
  // Characters that change a file's structure or its numbers' meaning.
  const std::string kSpice = "[]{}\",:0-9e.nt";
  int read = 0;
  int refused = 0;
  for (const std::string& seed : Seeds()) {
    ASSERT_EQ(Fuzz(seed), 1);
    for (int i = 0; i < 400; ++i) {
      std::string bytes = seed;
      std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
      switch (i % 4) {
        case 0:
          bytes.resize(at(rng));
          break;
        case 1:
          for (int k = 0; k < 3; ++k) bytes[at(rng)] = kSpice[rng() % kSpice.size()];
          break;
        case 2:
          bytes.insert(at(rng), std::string(1 + rng() % 4, kSpice[rng() % kSpice.size()]));
          break;
        default: {
          const std::size_t p = at(rng);
          bytes.erase(p, std::min<std::size_t>(rng() % 32, bytes.size() - p));
          break;
        }
      }
      (Fuzz(bytes) == 1 ? read : refused)++;
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
  // A format of another type is a refusal like any other format, not a fault.
  EXPECT_EQ(Fuzz(R"({"format": 1})"), 0);
  // Numbers beyond the double range read as infinities: refused on writing, never a crash.
  Fuzz(R"({"format": "quorvel-composition/1", "range": [0, 1e400],
          "entities": [{"id": "e", "transform": {"r": [1e400, 0, 0, 0]}}]})");
}

}  // namespace
}  // namespace quorvel
