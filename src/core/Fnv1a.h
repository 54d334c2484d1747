// The 64-bit FNV-1a hash that identifies saved data (rig signatures, performance fingerprints),
// and its 16-digit hexadecimal text.
//
// Thread safety: a hasher is a plain value; use one per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// FNV-1a over bytes, with the system's own start value. The start value is deliberately not
// FNV's customary offset basis (0xcbf29ce484222325); changing it makes every stored signature
// and fingerprint look stale.
class Fnv1aHash {
 public:
  static constexpr std::uint64_t kStartValue = 0x14650fb0739d0383ULL;
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

  void Feed(std::string_view bytes) {
    for (const char c : bytes) {
      hash_ = (hash_ ^ static_cast<unsigned char>(c)) * kPrime;
    }
  }

  std::uint64_t Value() const { return hash_; }

  // The value as "%016llx" writes it: 16 lower-case hexadecimal digits, zero-padded.
  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    std::uint64_t v = hash_;
    for (int i = 15; i >= 0; --i) {
      text[static_cast<std::size_t>(i)] = kDigits[v & 0xf];
      v >>= 4;
    }
    return text;
  }

 private:
  std::uint64_t hash_ = kStartValue;
};

}  // namespace quorvel
