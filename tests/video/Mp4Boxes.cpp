/*
 * Walks MP4 boxes in a byte string and offers an in-memory sink for the muxer to write to. FindBox
 * narrows a byte range level by level with ReadBoxes, and ReadBe does the integer reads for them
 * all.
 */
#include "video/Mp4Boxes.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace quorvel::testing {

std::uint64_t ReadBe(const std::string& bytes, std::uint64_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    // at() throws when the read runs past the end, so a cut file fails the test.
    value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::uint64_t>(i)));
  }
  return value;
}

std::vector<Mp4Box> ReadBoxes(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
  std::vector<Mp4Box> boxes;
  to = std::min<std::uint64_t>(to, bytes.size());
  while (from + 8 <= to) {
    Mp4Box box;
    box.offset = from;
    box.size = ReadBe(bytes, from, 4);
    box.type = bytes.substr(from + 4, 4);
    box.body = from + 8;
    // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes.
    if (box.size == 1) {
      box.size = ReadBe(bytes, from + 8, 8);
      box.body = from + 16;
    }
    // A size below 8, such as 0, would never move `from` past the box and could loop for ever.
    if (box.size < 8) break;
    boxes.push_back(box);
    from += box.size;
  }
  return boxes;
}

Mp4Box FindBox(const std::string& bytes, const std::string& path) {
  std::uint64_t from = 0;
  std::uint64_t to = bytes.size();
  Mp4Box found;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    found = Mp4Box{};
    for (const Mp4Box& box : ReadBoxes(bytes, from, to)) {
      if (box.type == part) {
        found = box;
        break;
      }
    }
    if (found.type.empty()) return found;
    from = found.body;
    if (part == "stsd") from += 8;
    if (part == "avc1") from += 78;
    to = found.offset + found.size;
  }
  return found;
}

std::vector<std::uint32_t> FullBoxWords(const std::string& bytes, const Mp4Box& box) {
  std::vector<std::uint32_t> words;
  for (std::uint64_t at = box.body + 4; at + 4 <= box.offset + box.size; at += 4) {
    words.push_back(static_cast<std::uint32_t>(ReadBe(bytes, at, 4)));
  }
  return words;
}

int MemoryFile::Write(std::uint64_t offset, const void* data, std::size_t size, void* token) {
  auto& file = *static_cast<MemoryFile*>(token);
  // Failed and dropped writes count too; fail_at 0 matches none, as the count starts at 1.
  if (++file.writes == file.fail_at) return 7;
  std::uint64_t at = offset;
  if (file.drop_payload && offset >= 40) {
    if (offset != file.index_at) return 0;
    at = 40;
  }
  if (file.bytes.size() < at + size) file.bytes.resize(at + size);
  std::memcpy(file.bytes.data() + at, data, size);
  return 0;
}

}  // namespace quorvel::testing
