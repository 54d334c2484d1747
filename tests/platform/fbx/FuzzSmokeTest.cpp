// Deterministic mutations of real files through the whole reader: each must read or fail with
// std::runtime_error, never crash or read out of bounds (run under AddressSanitizer too). The
// same entry point serves the libFuzzer target (tests/platform/fbx/FbxReaderFuzzer.cpp).
#include "FbxReaderFuzzBody.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel::fbx {
namespace {

std::vector<std::vector<std::uint8_t>> Seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const std::string name : {"prop_crate.fbx", "humanoid_two_meshes.fbx"}) {
    seeds.push_back(testing::ReadBytes(testing::FixturePath(name)));
  }
  const std::string ascii = testing::AssimpModelPath("embedded_ascii/box.FBX");
  if (testing::FileExists(ascii)) seeds.push_back(testing::ReadBytes(ascii));
  const std::string compressed = testing::AssimpModelPath("boxWithCompressedCTypeArray.FBX");
  if (testing::FileExists(compressed)) seeds.push_back(testing::ReadBytes(compressed));
  return seeds;
}

TEST(FuzzSmokeTest, MutatedFilesReadOrFailCleanly) {
  std::mt19937 rng(20240131);
  int read = 0, refused = 0;
  for (const auto& seed : Seeds()) {
    ASSERT_FALSE(seed.empty());
    ASSERT_EQ(FuzzOneInput(seed.data(), seed.size()), 1);  // the seed itself reads
    for (int i = 0; i < 250; ++i) {
      std::vector<std::uint8_t> bytes = seed;
      const int kind = i % 5;
      std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
      if (kind == 0) {
        bytes.resize(at(rng));  // cut
      } else if (kind == 1) {
        for (int k = 0; k < 4; ++k) bytes[at(rng)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      } else if (kind == 2) {
        const std::size_t p = at(rng);  // a random 32-bit word, often a count or an offset
        for (std::size_t k = 0; k < 4 && p + k < bytes.size(); ++k) {
          bytes[p + k] = static_cast<std::uint8_t>(rng());
        }
      } else if (kind == 3) {
        const std::size_t p = at(rng);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(p), rng() % 16, 0xff);
      } else {
        const std::size_t p = at(rng);
        const std::size_t n = std::min<std::size_t>(rng() % 64, bytes.size() - p);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                    bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
      }
      (FuzzOneInput(bytes.data(), bytes.size()) == 1 ? read : refused)++;
    }
  }
  // Most mutations break something; some land in data and still read.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace quorvel::fbx
