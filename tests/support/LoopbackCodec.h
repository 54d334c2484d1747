// The codec as the tests of its download hand it out from a loopback server: Debian's OpenH264
// library, bzip2-compressed as the vendor serves its builds, and a source pinned to it (its size
// and digest computed at test time) without the system library, so that the download is the
// path taken. Users link BZip2 and the video library.
//
// Thread safety: the functions may be called from any thread; DebianLibrary reads the file once.
#pragma once

#include "support/TempDir.h"
#include "video/OpenH264.h"
#include "video/Sha256.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <filesystem>
#include <string>

namespace quorvel::testing {

// Debian's library, as the distribution installs it.
inline const std::string& DebianLibrary() {
  static const std::string bytes =
      ReadFile(std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libopenh264.so.7"));
  return bytes;
}

inline std::string Bzip2(const std::string& bytes) {
  std::string out(bytes.size() + bytes.size() / 50 + 1024, '\0');
  auto length = static_cast<unsigned int>(out.size());
  std::string in = bytes;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(
                out.data(), &length, in.data(), static_cast<unsigned int>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// A source at `url` pinned to Debian's library, without the system library.
inline CodecSource DebianCodecSource(const std::string& url) {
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
