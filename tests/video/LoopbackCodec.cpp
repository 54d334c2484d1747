#include "video/LoopbackCodec.h"

#include "support/TempDir.h"
#include "video/Sha256.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <filesystem>

namespace quorvel::testing {

const std::string& DebianLibrary() {
  static const std::string bytes =
      ReadFile(std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libopenh264.so.7"));
  return bytes;
}

std::string Bzip2(const std::string& bytes) {
  std::string out(bytes.size() + bytes.size() / 50 + 1024, '\0');
  auto length = static_cast<unsigned int>(out.size());
  std::string in = bytes;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(
                out.data(), &length, in.data(), static_cast<unsigned int>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

CodecSource LoopbackCodecSource(const std::string& url) {
  CodecSource source;
  source.address = url;
  source.file_name = "libopenh264-test.so";
  source.version = "2.3.1";
  source.size = DebianLibrary().size();
  source.sha256 = Sha256Hex(DebianLibrary().data(), DebianLibrary().size());
  source.timeout_s = 20;
  source.system_library.clear();
  return source;
}

}  // namespace quorvel::testing
