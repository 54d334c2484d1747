// A small reader of the MP4 boxes our muxer writes, and a sink that keeps the file in memory,
// for the muxer's and the video writer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::testing {

struct Mp4Box {
  std::string type;
  std::uint64_t offset = 0;  // of the box's first byte
  std::uint64_t size = 0;    // header included
  std::uint64_t body = 0;    // offset of the first byte after the header
};

// Big-endian integers of a byte string.
std::uint64_t ReadBe(const std::string& bytes, std::uint64_t at, int count);

// The boxes directly inside [from, to).
std::vector<Mp4Box> ReadBoxes(const std::string& bytes, std::uint64_t from, std::uint64_t to);

// The box at a path of types from the top level ("moov/trak/mdia/minf/stbl/stts"); a box whose
// type is "" when there is none. Full boxes among the containers are stepped over
// (stsd's entry count, avc1's 78 bytes of sample entry).
Mp4Box FindBox(const std::string& bytes, const std::string& path);

// The 32-bit words of a full box after its version and flags.
std::vector<std::uint32_t> FullBoxWords(const std::string& bytes, const Mp4Box& box);

// A sink that writes into `bytes`; it fails (returning 7) on the write numbered `fail_at`
// (1-based). With `drop_payload` (files past 4 GiB) it keeps no sample bytes: only the first 40
// bytes, and the write at `index_at` (the index), which it puts at offset 40.
struct MemoryFile {
  std::string bytes;
  int writes = 0;
  int fail_at = 0;
  bool drop_payload = false;
  std::uint64_t index_at = 0;

  static int Write(std::uint64_t offset, const void* data, std::size_t size, void* token);
};

}  // namespace quorvel::testing
