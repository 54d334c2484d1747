// Debian's OpenH264 as a download: its bytes, bzip2 of them as a loopback server serves them,
// and a codec source pinned to them with no system library, so that the download path is the
// one taken.
#pragma once

#include "video/OpenH264.h"

#include <string>

namespace quorvel::testing {

// Debian's library, as the distribution installs it.
const std::string& DebianLibrary();

// The upstream version of the distribution's package of that library ("2.3.1" of
// "2.3.1+dfsg-3+deb12u2"), as the package manager names it: what the loaded library reports.
const std::string& DebianLibraryVersion();

// `text` with its first "{}" replaced by DebianLibraryVersion(), for expected messages and
// lines that name the library's version.
std::string WithDebianVersion(std::string text);

std::string Bzip2(const std::string& bytes);

// A source at `url` pinned to Debian's library (size and digest computed at test time), stored
// as "libopenh264-test.so", without the system library.
CodecSource LoopbackCodecSource(const std::string& url);

}  // namespace quorvel::testing
