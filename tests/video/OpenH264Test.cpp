/*
 * Tests the path a codec library takes: its bytes are fetched over HTTP, unpacked with bzip2,
 * checked against a pinned size and SHA-256, installed in a folder, loaded, and later removed. A
 * loopback server plays the remote side, while a temporary folder per test holds the files.
 * Failures are compared as text: Thrown turns an exception into its message, or into "<no
 * exception>" when the call returns normally. The larger groups are tables of rows, where each row
 * supplies an answer or arranges files and states the expected message, and one shared test body
 * runs them. The SHA-256 code is tested on its own first, since the stub libraries used in the
 * load tests are pinned with it.
 */
#include "support/CaseLabel.h"
#include "support/LoopbackHttpServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "video/HttpRequest.h"
#include "video/LoopbackCodec.h"
#include "video/OpenH264.h"
#include "video/Sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Bzip2;
using testing::DebianLibrary;
using testing::HttpAnswer;
using testing::LoopbackHttpServer;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;

// Never contacted: the load tests only name it (".invalid" cannot resolve).
const std::string kUnusedAddress = std::string("https") + "://" + "codec.invalid/x.bz2";

// Pinned to Debian's library, without the system library.
CodecSource SourceFor(const std::string& url) { return testing::LoopbackCodecSource(url); }

TEST(Sha256HexTest, FipsVectorsAndSha256sum) {
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes no longer leave room in a 64-byte block for the padding mark and the 8-byte
  // length, so the padding runs into a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha256Hex(two_blocks.data(), two_blocks.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own.
  const std::string million(1000000, 'a');
  EXPECT_EQ(Sha256Hex(million.data(), million.size()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Lengths around the padding's block boundary, against the system's tool.
  TempDir dir;
  // Padding adds at least 9 bytes: a mark and an 8-byte length. 55 + 9 = 64 just fits one block
  // and 56 needs a second; 119 + 9 = 128 just fits two and 120 needs a third. 63, 64 and 65 step
  // across the edge of the data block itself.
  for (const std::size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    const std::string bytes(size, static_cast<char>('0' + size % 10));
    testing::WriteFile(dir / "input", bytes);
    const testing::ProcessResult tool =
        testing::RunProgram({"/usr/bin/sha256sum", (dir / "input").string()});
    // The tool prints the digest, then the file name; the first 64 characters are the hex digest.
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), tool.out.substr(0, 64)) << size;
  }
}

// Debian's library, making encoders.
void ExpectDebianCodec(const OpenH264& codec) {
  EXPECT_EQ(codec.Version(), testing::DebianLibraryVersion());
  ISVCEncoder* encoder = codec.CreateEncoder();
  EXPECT_NE(encoder, nullptr);
  codec.DestroyEncoder(encoder);
}

TEST(OpenH264Test, SystemLibraryLoadsByItsSoname) {
  const CodecSource source = DefaultCodecSource();
  // An assertion that ends the test, because nothing below means anything without the system
  // library.
  ASSERT_TRUE(HasSystemOpenH264(source));
  EXPECT_EQ(SystemOpenH264Version(source), testing::DebianLibraryVersion());
  // This source names no system library, so the version comes back empty rather than as an error.
  EXPECT_EQ(SystemOpenH264Version(SourceFor(kUnusedAddress)), "");
  TempDir dir;
  // The codecs folder was not created, so both this answer and the load below can only come from
  // the system library.
  EXPECT_TRUE(HasOpenH264(dir / "codecs", source));
  const OpenH264 codec = LoadOpenH264(dir / "codecs", source);
  ExpectDebianCodec(codec);
}

TEST(OpenH264Test, DefaultSourcePinsNothingAndRefusesBeforeAnyTraffic) {
  TempDir dir;
  CodecSource source = DefaultCodecSource();
  EXPECT_EQ(source.file_name, "libopenh264-2.5.0-linux64.7.so");
  EXPECT_EQ(OpenH264Path(dir.path(), source), dir / "libopenh264-2.5.0-linux64.7.so");
  // The server would answer with 200, so a request count of zero shows that the refusal came
  // first, not that the request failed.
  LoopbackHttpServer server(HttpAnswer{200, "x"});
  source.address = server.Url("/codec.bz2");
  EXPECT_EQ(Thrown([&] { DownloadOpenH264(dir / "codecs", source); }),
            "this build pins no codec download; a PNG sequence needs none");
  EXPECT_EQ(server.RequestCount(), 0);
  // The refusal also comes before the folder is made, so a refused download leaves no trace on
  // disk.
  EXPECT_FALSE(fs::exists(dir / "codecs"));
}

// One answer of the server and what the download must make of it. A row that leaves the error
// function empty expects success.
struct DownloadCase {
  std::string label;
  // Called inside the test body, so the library is read and compressed when the row runs, not
  // while the table is being built.
  std::function<HttpAnswer()> answer;
  // The expected error from the URL and the library's size; "" for success.
  std::function<std::string(const std::string& url, std::size_t size)> error;
  bool cancel = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; otherwise a failing row is printed as raw bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.label; }

// The library with one middle byte changed. XOR with a non-zero value always alters the byte, and
// the length stays the same, so only the digest can tell the two apart.
std::string Altered() {
  std::string bytes = DebianLibrary();
  bytes[bytes.size() / 2] ^= 0x5A;
  return bytes;
}

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

// Runs the real download against the row's answer, then checks the folder: either the complete
// library is there and loads, or neither the final file nor its ".part" file exists.
TEST_P(DownloadTest, OnlyTheExpectedLibraryIsInstalled) {
  const DownloadCase& c = GetParam();
  TempDir dir;
  const fs::path folder = dir / "user" / "codecs";  // missing: the download makes it
  LoopbackHttpServer server(c.answer());
  const CodecSource source = SourceFor(server.Url("/libopenh264-test.so.bz2"));
  std::atomic<bool> cancel{false};
  std::thread canceller;
  if (c.cancel) {
    // Cancelled once the body has begun to come, so that the download is under way.
    canceller = std::thread([&] {
      testing::WaitFor([&] { return server.BodyBytesSent() > 0; });
      cancel = true;
    });
  }
  const std::string error = Thrown([&] { DownloadOpenH264(folder, source, &cancel); });
  // The thread uses the server and the flag by reference and must end before they do. Destroying a
  // thread that is still joinable would terminate the program; rows without a cancel never start
  // one.
  if (canceller.joinable()) canceller.join();
  // Calling an empty std::function throws, so it is tested first; an empty text then stands for
  // success.
  const std::string expected = c.error ? c.error(source.address, source.size) : "";
  if (expected.empty()) {
    EXPECT_EQ(error, "<no exception>");
    EXPECT_EQ(ReadFile(OpenH264Path(folder, source)), DebianLibrary());
    // Read, write and search for the owner and nothing for anyone else (0700), on the codecs
    // folder itself.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(HasOpenH264(folder, source));
    ExpectDebianCodec(LoadDownloadedOpenH264(folder, source));
  } else {
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(fs::exists(OpenH264Path(folder, source)));
    EXPECT_FALSE(fs::exists(folder / (source.file_name + ".part")));
  }
  if (c.cancel) {
    // The download ended at the cancel, not at the end of the body (which takes minutes): the
    // client hung up while the server still sent it.
    EXPECT_TRUE(testing::WaitFor([&] { return server.AnswersCutShort() == 1; }))
        << "the server sent " << server.BodyBytesSent()
        << " bytes of the body and was not cut short";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    DownloadTest,
    ::testing::Values(
        DownloadCase{"Installed",
                     [] {
                       return HttpAnswer{200, Bzip2(DebianLibrary())};
                     },
                     {}},
        DownloadCase{"NotFound",
                     [] {
                       return HttpAnswer{404, "no"};
                     },
                     [](const std::string& url, std::size_t) { return url + " answered 404"; }},
        DownloadCase{"NotBzip2",
                     [] {
                       return HttpAnswer{200, "plain text, not compressed"};
                     },
                     [](const std::string& url, std::size_t size) {
                       // -5 is bzip2's BZ_DATA_ERROR_MAGIC: the data does not start as a bzip2
                       // stream does. The byte count is the room for the output, the library's
                       // size plus one spare byte, not a number of bytes unpacked.
                       return url + " is not the library expected (bzip2 -5, " +
                              std::to_string(size + 1) + " bytes)";
                     }},
        DownloadCase{"Truncated",
                     [] {
                       // The library is cut before it is compressed, so the stream is whole and
                       // bzip2 reports 0; only the length of 1000 gives it away.
                       return HttpAnswer{200, Bzip2(DebianLibrary().substr(0, 1000))};
                     },
                     [](const std::string& url, std::size_t) {
                       return url + " is not the library expected (bzip2 0, 1000 bytes)";
                     }},
        DownloadCase{"Altered",
                     [] {
                       return HttpAnswer{200, Bzip2(Altered())};
                     },
                     [](const std::string& url, std::size_t size) {
                       // Both the bzip2 result and the size are as expected here, so this row
                       // fails on the digest alone.
                       return url + " is not the library expected (bzip2 0, " +
                              std::to_string(size) + " bytes)";
                     }},
        DownloadCase{"OneByteLonger",
                     [] {
                       return HttpAnswer{200, Bzip2(DebianLibrary() + "x")};
                     },
                     [](const std::string& url, std::size_t size) {
                       // It fills the spare byte exactly.
                       return url + " is not the library expected (bzip2 0, " +
                              std::to_string(size + 1) + " bytes)";
                     }},
        DownloadCase{"MuchLonger",
                     [] {
                       return HttpAnswer{200, Bzip2(DebianLibrary() + DebianLibrary())};
                     },
                     [](const std::string& url, std::size_t size) {
                       // -8 is bzip2's BZ_OUTBUFF_FULL: the output outgrew the room of size + 1,
                       // so unpacking stops there however long the stream goes on.
                       return url + " is not the library expected (bzip2 -8, " +
                              std::to_string(size + 1) + " bytes)";
                     }},
        DownloadCase{"OverTheBodyCap",
                     [] {
                       // 20 << 20 is 20971520 bytes, above the cap of 16777216 (16 << 20). The
                       // body is not bzip2 either, yet the message names the cap, so the cap
                       // applies before any unpacking.
                       return HttpAnswer{200, std::string(20 << 20, 'z')};
                     },
                     [](const std::string& url, std::size_t) {
                       return url + " sent more than 16777216 bytes";
                     }},
        DownloadCase{"CancelledSlowBody",
                     [] {
                       // 1048576 bytes in pieces of 1024 make 1024 pieces; with 100 ms for each,
                       // the body takes about 102 seconds, long enough for the cancel to fall in
                       // the middle.
                       return HttpAnswer{
                           200, std::string(1 << 20, 'z'), 1024, std::chrono::milliseconds(100)};
                     },
                     [](const std::string&, std::size_t) { return "the download was cancelled"; },
                     true}),
    testing::CaseLabel());

// An obstacle in the file system, put in place before the download starts, with the beginning of
// the message it must cause.
struct InstallCase {
  std::string label;
  // Prepares the place of the codecs folder and tells the expected error.
  std::function<std::string(const fs::path& folder, const fs::path& codec)> arrange;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.label; }

class InstallFailureTest : public ::testing::TestWithParam<InstallCase> {};

// The server sends a good library in each row, so a failure can only come from what the row put in
// the way.
TEST_P(InstallFailureTest, NothingHalfWrittenStays) {
  TempDir dir;
  const fs::path folder = dir / "codecs";
  LoopbackHttpServer server(HttpAnswer{200, Bzip2(DebianLibrary())});
  const CodecSource source = SourceFor(server.Url("/libopenh264-test.so.bz2"));
  const fs::path codec = OpenH264Path(folder, source);
  const std::string expected = GetParam().arrange(folder, codec);
  // rfind with position 0 asks whether the message starts with the expected text; what follows may
  // be the system's own wording. A row must not return an empty text, which would match any
  // message.
  EXPECT_EQ(Thrown([&] { DownloadOpenH264(folder, source); }).rfind(expected, 0), 0u);
  // Asks for a regular file rather than for existence, because one row leaves a folder at this
  // very path.
  EXPECT_FALSE(fs::is_regular_file(codec));
  // This holds even for the row that puts an empty folder at the ".part" path: the failed download
  // is expected to clear it away.
  EXPECT_FALSE(fs::exists(codec.string() + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    Places,
    InstallFailureTest,
    ::testing::Values(InstallCase{"FolderIsAFile",
                                  [](const fs::path& folder, const fs::path&) {
                                    testing::WriteFile(folder, "not a folder");
                                    return "cannot make " + folder.string() + ": ";
                                  }},
                      InstallCase{"CodecPathIsAFolder",
                                  [](const fs::path&, const fs::path& codec) {
                                    // The inner folder keeps the codec path from being empty, so a
                                    // plain remove could not clear it out of the way.
                                    fs::create_directories(codec / "inside");
                                    return "cannot write " + codec.string() + ": Is a directory";
                                  }},
                      InstallCase{"PartPathIsAFolder",
                                  [](const fs::path&, const fs::path& codec) {
                                    const fs::path part = codec.string() + ".part";
                                    fs::create_directories(part);
                                    return "cannot write " + part.string() + ": Is a directory";
                                  }}),
    testing::CaseLabel());

TEST(HttpRequestTest, AddressesRefusedBeforeAnyConnection) {
  // The host has 264 characters and its first label 256, while DNS allows 63 for a label and 255
  // for a whole name.
  const std::string long_host = std::string("https") + "://" + std::string(256, 'a') + ".example/x";
  EXPECT_EQ(Thrown([&] { HttpGet(long_host, 5); }), "cannot reach the server (bad url, error 3)");
  // Plain HTTP only to this machine; 192.0.2.1 is a documentation address, never contacted.
  EXPECT_EQ(Thrown([] { HttpGet(std::string("http") + "://" + "192.0.2.1/codec.bz2", 5); }),
            "cannot reach the server (bad url, error 1)");
  // Only the start is compared, which leaves the error number open for this input.
  EXPECT_EQ(Thrown([] { HttpGet("not a url", 5); }).rfind("cannot reach the server (bad url", 0),
            0u);
  // A closed loopback port: the connection step fails.
  int closed_port = 0;
  {
    // A live server supplies a port that was really free; leaving this block destroys the server,
    // so nothing listens there when the request is made.
    LoopbackHttpServer server(HttpAnswer{});
    const std::string url = server.Url("");
    closed_port = std::stoi(url.substr(url.rfind(':') + 1));
  }
  EXPECT_EQ(
      Thrown([&] {
        HttpGet(std::string("http") + "://" + "127.0.0.1:" + std::to_string(closed_port) + "/x", 5);
      }),
      "cannot reach the server (connect, error 7)");
}

// The load of a downloaded file, from a folder set up by each row.
struct LoadCase {
  std::string label;
  // Puts something at the codec's path (and may change the source).
  std::function<void(const fs::path& path, CodecSource& source)> arrange;
  // The message after the path ("{}": the version the source pins, Debian's); "" to load.
  std::string error_after_path;
  // Presence is a weaker question than loading: a file of the right size with wrong bytes counts
  // as present, yet its load is refused. A missing file or a symbolic link does not count.
  bool present = true;  // HasOpenH264
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

// Pins the source to a stub library's bytes and puts them at the path.
void PinStub(const char* stub, const fs::path& path, CodecSource& source) {
  const std::string bytes = ReadFile(stub);
  testing::WriteFile(path, bytes);
  // With size and digest matching the stub, the file passes verification, and the load gets as far
  // as the version and function checks that the stub rows are about.
  source.size = bytes.size();
  source.sha256 = Sha256Hex(bytes.data(), bytes.size());
}

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

// Asks for presence first, then loads, and compares the whole message, which begins with the
// file's path.
TEST_P(LoadTest, OnlyAVerifiedLibraryOfAUsableVersionLoads) {
  const LoadCase& c = GetParam();
  TempDir dir;
  CodecSource source = SourceFor(kUnusedAddress);
  // Worked out before the row runs; rows may change the size and digest in the source but must
  // leave the file name, or this path would no longer be the one loaded.
  const fs::path path = OpenH264Path(dir.path(), source);
  c.arrange(path, source);
  EXPECT_EQ(HasOpenH264(dir.path(), source), c.present);
  const std::string error = Thrown([&] { LoadDownloadedOpenH264(dir.path(), source); });
  const std::string expected = testing::WithDebianVersion(c.error_after_path);
  EXPECT_EQ(error, expected.empty() ? "<no exception>" : path.string() + expected);
}

// The system library of a version this build refuses gives way to the downloaded file; without
// one, its refusal is the reason.
TEST(OpenH264Test, ARefusedSystemLibraryGivesWayToTheDownloadedFile) {
  TempDir dir;
  CodecSource source = SourceFor(kUnusedAddress);
  source.system_library = QUORVEL_STUB_OPENH264_260;
  // The folder is still empty, so there is nothing to fall back on, and the message names the
  // system library, not the missing file.
  EXPECT_EQ(Thrown([&] { LoadOpenH264(dir.path(), source); }),
            source.system_library + " is OpenH264 2.6.0: this build encodes with 2.3 to 2.5");
  // Only the file is added; the same source with the same refused system library now loads.
  testing::WriteFile(OpenH264Path(dir.path(), source), DebianLibrary());
  ExpectDebianCodec(LoadOpenH264(dir.path(), source));
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    LoadTest,
    ::testing::Values(
        LoadCase{
            "Verified",
            [](const fs::path& path, CodecSource&) { testing::WriteFile(path, DebianLibrary()); },
            ""},
        LoadCase{"Missing",
                 [](const fs::path&, CodecSource&) {},
                 " is missing or not Cisco's OpenH264 {}",
                 false},
        LoadCase{"RightSizeWrongBytes",
                 [](const fs::path& path, CodecSource&) { testing::WriteFile(path, Altered()); },
                 " is missing or not Cisco's OpenH264 {}"},
        LoadCase{"SymbolicLink",
                 [](const fs::path& path, CodecSource&) {
                   // The link leads to the right bytes, so the refusal is due to the link itself
                   // and not to the content behind it.
                   testing::WriteFile(path.string() + ".real", DebianLibrary());
                   fs::create_symlink(path.string() + ".real", path);
                 },
                 " is missing or not Cisco's OpenH264 {}",
                 false},
        LoadCase{"Version260",
                 [](const fs::path& path, CodecSource& source) {
                   PinStub(QUORVEL_STUB_OPENH264_260, path, source);
                 },
                 " is OpenH264 2.6.0: this build encodes with 2.3 to 2.5"},
        LoadCase{"NoVersionFunction",
                 [](const fs::path& path, CodecSource& source) {
                   PinStub(QUORVEL_STUB_OPENH264_NO_VERSION, path, source);
                 },
                 " is OpenH264 of an unknown version: this build encodes with 2.3 to 2.5"},
        LoadCase{"NoCreateFunction",
                 [](const fs::path& path, CodecSource& source) {
                   PinStub(QUORVEL_STUB_OPENH264_NO_CREATE, path, source);
                 },
                 " has no WelsCreateSVCEncoder"}),
    testing::CaseLabel());

TEST(OpenH264Test, AFileSwappedAfterTheCheckIsNotWhatLoads) {
  TempDir dir;
  const CodecSource source = SourceFor(kUnusedAddress);
  const fs::path path = OpenH264Path(dir.path(), source);
  testing::WriteFile(path, DebianLibrary());
  // The callback runs after the file is verified and before it is loaded. If the load opened the
  // path again, it would find the 2.6.0 stub and be refused for its version.
  const OpenH264 codec = LoadDownloadedOpenH264(dir.path(), source, [&] {
    // Removed first because copy_file fails when the target exists. This also puts a new file
    // under the name instead of writing into the one already checked.
    fs::remove(path);
    fs::copy_file(QUORVEL_STUB_OPENH264_260, path);
  });
  ExpectDebianCodec(codec);
}

// A codec still loaded (here held) when another file is loaded: what loads is the other file's
// library, refused for its version, not the one already there.
TEST(OpenH264Test, AFileLoadedWhileAnotherCodecIsLoadedIsItself) {
  TempDir first;
  TempDir second;
  const CodecSource debian = SourceFor(kUnusedAddress);
  testing::WriteFile(OpenH264Path(first.path(), debian), DebianLibrary());
  const OpenH264 held = LoadDownloadedOpenH264(first.path(), debian);
  ExpectDebianCodec(held);
  CodecSource stub = SourceFor(kUnusedAddress);
  // Both sources give the same file name, so the two files differ only in their folder and
  // content.
  const fs::path path = OpenH264Path(second.path(), stub);
  PinStub(QUORVEL_STUB_OPENH264_260, path, stub);
  EXPECT_EQ(Thrown([&] { LoadDownloadedOpenH264(second.path(), stub); }),
            path.string() + " is OpenH264 2.6.0: this build encodes with 2.3 to 2.5");
  // The refused load must leave the held codec working: it still reports its version and makes
  // encoders.
  ExpectDebianCodec(held);
}

TEST(OpenH264Test, RemoveDeletesTheFileAndIgnoresAMissingOne) {
  TempDir dir;
  const CodecSource source = SourceFor(kUnusedAddress);
  testing::WriteFile(OpenH264Path(dir.path(), source), DebianLibrary());
  RemoveOpenH264(dir.path(), source);
  EXPECT_FALSE(fs::exists(OpenH264Path(dir.path(), source)));
  // The file is already gone; an exception here would fail the test, so returning quietly is the
  // check.
  RemoveOpenH264(dir.path(), source);
}

}  // namespace
}  // namespace quorvel
