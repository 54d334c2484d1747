/*
 * Reads the installed OpenH264 library and asks dpkg for its version, then builds a codec source
 * whose size and digest come from those same bytes. The library and the version are each fetched
 * once a process and kept in function statics, so tests in one process compare against the same
 * values.
 */
#include "video/LoopbackCodec.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "video/Sha256.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <filesystem>
#include <string>

namespace quorvel::testing {

const std::string& DebianLibrary() {
  // The .so.7 path is resolved to the file it links to; canonical throws when nothing is there.
  static const std::string bytes =
      ReadFile(std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libopenh264.so.7"));
  return bytes;
}

const std::string& DebianLibraryVersion() {
  // Asked once a process; a failed query fails every test that takes the version, not only the
  // first.
  struct Query {
    std::string version;
    std::string failure;
  };
  static const Query query = [] {
    const ProcessResult result =
        RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Version}", "libopenh264-7"});
    if (result.exit_code != 0) {
      return Query{"", "exit code " + std::to_string(result.exit_code) + ": " + result.err};
    }
    // [epoch:]upstream[-revision], the upstream part with its "+dfsg" or "~" suffix dropped.
    const std::size_t colon = result.out.find(':');
    // The epoch goes first, then everything from the first +, - or ~: "1:2.3.1-3" becomes "2.3.1".
    const std::string full = result.out.substr(colon == std::string::npos ? 0 : colon + 1);
    // The failure text is filled in even on success, but is read only when the version came out
    // empty.
    return Query{full.substr(0, full.find_first_of("+-~")), "no version in \"" + result.out + "\""};
  }();
  if (query.version.empty()) {
    ADD_FAILURE() << "dpkg-query gave no version of libopenh264-7: " << query.failure;
  }
  return query.version;
}

std::string WithDebianVersion(std::string text) {
  if (const std::size_t at = text.find("{}"); at != std::string::npos) {
    text.replace(at, 2, DebianLibraryVersion());
  }
  return text;
}

std::string Bzip2(const std::string& bytes) {
  // Room for input that grows when compressed.
  std::string out(bytes.size() + bytes.size() / 50 + 1024, '\0');
  // Holds the capacity going in and the compressed length coming out.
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
  source.version = DebianLibraryVersion();
  source.size = DebianLibrary().size();
  source.sha256 = Sha256Hex(DebianLibrary().data(), DebianLibrary().size());
  source.timeout_s = 20;
  source.system_library.clear();
  return source;
}

}  // namespace quorvel::testing
