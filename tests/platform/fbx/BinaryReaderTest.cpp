/*
 * Exercises the binary FBX reader on real files, on small files built by the project's own writer,
 * and on damaged copies of both. Real files are checked for version and object count, then written
 * back in several versions and compared as record trees. For damage, a table entry builds its
 * bytes when its test runs, mostly by cutting a file short or overwriting fields at fixed offsets,
 * and lists fragments the error must contain. Those offsets follow the layout noted above
 * TinyFile, so a change in that layout must be carried into the table.
 */
#include "platform/fbx/BinaryReader.h"
#include "platform/fbx/BinaryWriter.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::fbx {
namespace {

using testing::AssimpModelPath;
using testing::ExpectError;
using testing::FixturePath;
using testing::ReadBytes;
using testing::RecordsEqual;

// ---- real files ---------------------------------------------------------------------------

struct RealFile {
  std::string label;
  std::string path;
  int version;
  std::size_t object_count;  // records under "Objects"
};

void PrintTo(const RealFile& f, std::ostream* os) { *os << f.label; }

class BinaryRealFileTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(BinaryRealFileTest, ParsesHeaderAndAllRecords) {
  const RealFile& f = GetParam();
  if (!testing::FileExists(f.path)) GTEST_SKIP() << f.path << " is not installed";
  const std::vector<std::uint8_t> bytes = ReadBytes(f.path);
  const RecordDocument doc = ReadBinaryRecords(bytes, f.path);
  EXPECT_EQ(doc.version, f.version);
  EXPECT_TRUE(doc.binary);
  ASSERT_NE(doc.root.Find("Objects"), nullptr);
  ASSERT_NE(doc.root.Find("Connections"), nullptr);
  EXPECT_EQ(doc.root.Find("Objects")->children().size(), f.object_count);
  const Record* header = doc.root.Find("FBXHeaderExtension");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(header->Find("FBXVersion"), nullptr);
  EXPECT_EQ(header->Find("FBXVersion")->values()[0].AsInt64(), f.version);
}

// Writing the records back (any version, compressed or not) and reading them again gives the
// same tree.
TEST_P(BinaryRealFileTest, RoundTripsThroughTheWriter) {
  const RealFile& f = GetParam();
  if (!testing::FileExists(f.path)) GTEST_SKIP() << f.path << " is not installed";
  const RecordDocument doc = ReadBinaryRecords(ReadBytes(f.path), f.path);
  // Record headers grow wider at 7500, so the list covers both forms. Only the file header takes
  // the new version: the tree still holds its old FBXVersion record, say 7400 in a file written as
  // 7700, and must compare equal.
  for (const int version : {7400, 7500, 7700}) {
    // A threshold of 0 asks for compression at whatever size; 1 << 40, about 1.1e12 bytes, is more
    // than an array here can reach, so none is compressed. The shift needs a 64-bit size_t.
    for (const std::size_t compress_from : {std::size_t{0}, std::size_t{1} << 40}) {
      BinaryWriteOptions options;
      options.version = version;
      options.compress_from_bytes = compress_from;
      const auto bytes = WriteBinaryRecords(doc.root, options);
      const RecordDocument again = ReadBinaryRecords(bytes, "written.fbx");
      EXPECT_EQ(again.version, version);
      EXPECT_TRUE(RecordsEqual(doc.root, again.root)) << "version " << version;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    BinaryRealFileTest,
    ::testing::Values(
        RealFile{"BlenderSkinnedAnimated7400", AssimpModelPath("huesitos.fbx"), 7400, 164},
        RealFile{"BlenderAnimated7400", AssimpModelPath("animation_with_skeleton.fbx"), 7400, 241},
        RealFile{"Compressed7500", AssimpModelPath("boxWithCompressedCTypeArray.FBX"), 7500, 2},
        RealFile{"Raw7500", AssimpModelPath("boxWithUncompressedCTypeArray.FBX"), 7500, 2},
        RealFile{"OurHumanoid", FixturePath("humanoid_yup_cm.fbx"), 7400, 81}),
    quorvel::testing::CaseLabel());

TEST(BinaryReaderTest, CompressedAndRawArraysReadAlike) {
  const std::string packed_path = AssimpModelPath("boxWithCompressedCTypeArray.FBX");
  const std::string raw_path = AssimpModelPath("boxWithUncompressedCTypeArray.FBX");
  if (!testing::FileExists(packed_path)) GTEST_SKIP() << "assimp test models not installed";
  const RecordDocument packed = ReadBinaryRecords(ReadBytes(packed_path), packed_path);
  const RecordDocument raw = ReadBinaryRecords(ReadBytes(raw_path), raw_path);
  const Record* a = packed.root.Find("Objects");
  const Record* b = raw.root.Find("Objects");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The two files hold the same box (under other object ids), its arrays stored each way.
  const Record* geometry = a->Find("Geometry");
  const Record* raw_geometry = b->Find("Geometry");
  ASSERT_TRUE(geometry != nullptr && raw_geometry != nullptr);
  // Equal counts come first, because the loop indexes both lists by the first one's size.
  ASSERT_EQ(geometry->children().size(), raw_geometry->children().size());
  for (std::size_t i = 0; i < geometry->children().size(); ++i) {
    EXPECT_TRUE(RecordsEqual(geometry->children()[i], raw_geometry->children()[i]));
  }
  const auto vertices = geometry->Find("Vertices")->values()[0].ToDoubles();
  ASSERT_TRUE(vertices.has_value());
  // A box has 8 corners of 3 coordinates each.
  EXPECT_EQ(vertices->size(), 24u);
}

// ---- corrupt input ------------------------------------------------------------------------

// A tiny file: one record "A" with one array of four doubles, then "B" with a string.
// Layout (version 7400): header 27 bytes; record "A" header at 27 (13 bytes), name at 40, the
// array's type letter at 41, count at 42, encoding at 46, stored length at 50, data at 54.
std::vector<std::uint8_t> TinyFile(bool compress, int version = 7400) {
  // Record "C" has a child but no values, so the file also covers a record that only nests.
  // Uncompressed, "A" has a value list of 1 + 3 * 4 + 4 * 8 = 45 bytes, from 41 up to 86; the
  // corruption cases count on this.
  Record root;
  root.AddChild("A").AddValue(Value::DoubleArray({1.0, 2.0, 3.0, 4.0}));
  root.AddChild("B").AddValue(Value::String("hello"));
  Record& nested = root.AddChild("C");
  nested.AddChild("D").AddValue(Value::Int32(7));
  BinaryWriteOptions options;
  options.version = version;
  options.compress_from_bytes = compress ? 0 : std::size_t{1} << 40;
  return WriteBinaryRecords(root, options);
}

// Overwrites four bytes in place, low byte first as FBX stores integers: 6100, or 0x17d4, becomes
// d4 17 00 00. The vector must already reach at + 4; nothing is appended.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes of a record nested `depth` levels deep.
std::vector<std::uint8_t> DeeplyNested(int depth) {
  Record root;
  Record* r = &root;
  // Each step moves r to the record just added, so the result is one chain without siblings. The
  // writer accepts 100 levels, more than the reader does, which lets this helper build both the
  // accepted and the refused file.
  for (int i = 0; i < depth; ++i) r = &r->AddChild("N");
  r->AddValue(Value::Int32(1));
  return WriteBinaryRecords(root);
}

struct CorruptCase {
  std::string label;
  // A function, not the bytes, so that model files are read and edited when the case runs, not
  // while the table is built.
  std::function<std::vector<std::uint8_t>()> make;
  std::vector<std::string> fragments;  // each must appear in the message
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.label; }

// Falls back to the project's fixture, so these cases run without the model files instead of
// skipping. Cases built on it must therefore hold for either file, and they only change the file
// header or cut by length.
std::vector<std::uint8_t> Huesitos() {
  const std::string path = AssimpModelPath("huesitos.fbx");
  if (testing::FileExists(path)) return ReadBytes(path);
  return ReadBytes(FixturePath("humanoid_yup_cm.fbx"));
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  // The min keeps resize from growing a short file, which would pad it with zeros instead of
  // cutting it.
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

const std::string kName = "broken.fbx";

class BinaryCorruptTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(BinaryCorruptTest, IsAnErrorNamingTheFile) {
  const std::vector<std::uint8_t> bytes = GetParam().make();
  std::vector<std::string> fragments = GetParam().fragments;
  fragments.push_back(kName);
  ExpectError([&] { ReadBinaryRecords(bytes, kName); }, fragments);
}

// The small cuts step through the start of the file: 12 falls in the magic, 25 halfway through the
// four version bytes at 23, 27 right after the file header, and 33 six bytes into the first
// record's header, which is 13 bytes long at version 7400.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BinaryCorruptTest,
    ::testing::Values(
        CorruptCase{"CutInsideMagic", [] { return Cut(Huesitos(), 12); }, {"truncated"}},
        CorruptCase{"CutInsideVersion", [] { return Cut(Huesitos(), 25); }, {"truncated"}},
        CorruptCase{"CutAfterHeader", [] { return Cut(Huesitos(), 27); }, {"truncated"}},
        CorruptCase{"CutInFirstRecordHeader", [] { return Cut(Huesitos(), 33); }, {"truncated"}},
        CorruptCase{"CutAtOneThousand", [] { return Cut(Huesitos(), 1000); }, {"truncated"}},
        CorruptCase{"CutInTheMiddle",
                    [] {
                      auto b = Huesitos();
                      return Cut(b, b.size() / 2);
                    },
                    {"truncated"}},
        CorruptCase{"CutBeforeTheFooter",
                    [] {
                      auto b = Huesitos();
                      // A footer laid out as the writer tests require takes at most 175 bytes, so
                      // dropping 200 also removes the end of the records, with the 13-byte closing
                      // record.
                      return Cut(b, b.size() - 200);
                    },
                    {"truncated"}},
        CorruptCase{
            "CutInsideCompressedArray", [] { return Cut(TinyFile(true), 60); }, {"truncated"}},
        CorruptCase{"WrongMagic",
                    [] {
                      auto b = Huesitos();
                      b[0] = 'X';
                      return b;
                    },
                    {"not a binary FBX file"}},
        CorruptCase{"VersionSix",
                    [] {
                      auto b = Huesitos();
                      PutU32(b, 23, 6100);
                      return b;
                    },
                    {"older than version 7", "6100"}},
        CorruptCase{"VersionEight",
                    [] {
                      auto b = Huesitos();
                      PutU32(b, 23, 8000);
                      return b;
                    },
                    {"unsupported FBX version 8000"}},
        CorruptCase{"HugeRawArrayCount",
                    [] {
                      auto b = TinyFile(false);
                      // 2147483647 doubles would need about 17 GB, while 32 bytes are stored.
                      PutU32(b, 42, 0x7fffffff);
                      return b;
                    },
                    {"malformed", "elements"}},
        CorruptCase{"HugeCompressedArrayCount",
                    [] {
                      auto b = TinyFile(true);
                      PutU32(b, 42, 0xffffffff);
                      return b;
                    },
                    {"malformed", "claims"}},
        CorruptCase{"CompressedCountTooLarge",
                    [] {
                      auto b = TinyFile(true);
                      // The stream inflates to 32 bytes, four doubles. A count of 5 asks for 40
                      // and the 3 of the next case for 24, so a mismatch in either direction is
                      // refused.
                      PutU32(b, 42, 5);
                      return b;
                    },
                    {"malformed", "does not inflate"}},
        CorruptCase{"CompressedCountTooSmall",
                    [] {
                      auto b = TinyFile(true);
                      PutU32(b, 42, 3);
                      return b;
                    },
                    {"malformed", "does not inflate"}},
        CorruptCase{"BadZlibData",
                    [] {
                      auto b = TinyFile(true);
                      // The zlib stream starts at 54 with a two-byte header; starting at 56 leaves
                      // that intact and damages the compressed data itself.
                      for (std::size_t i = 56; i < 62; ++i) b[i] ^= 0x5a;
                      return b;
                    },
                    {"malformed", "does not inflate"}},
        CorruptCase{"UnknownArrayEncoding",
                    [] {
                      auto b = TinyFile(false);
                      PutU32(b, 46, 7);
                      return b;
                    },
                    {"malformed", "unknown encoding 7"}},
        CorruptCase{"UnknownValueType",
                    [] {
                      auto b = TinyFile(false);
                      b[41] = 'Z';
                      return b;
                    },
                    {"malformed", "unknown value type"}},
        CorruptCase{"ArrayLengthPastRecord",
                    [] {
                      auto b = TinyFile(false);
                      PutU32(b, 50, 10000);
                      return b;
                    },
                    {"array data"}},
        CorruptCase{"EndOffsetBeforeStart",
                    [] {
                      auto b = TinyFile(false);
                      // The record starts at 27 and its header alone reaches 40, so an end of 30
                      // lies inside the header.
                      PutU32(b, 27, 30);
                      return b;
                    },
                    {"malformed", "invalid end offset"}},
        CorruptCase{"EndOffsetPastFile",
                    [] {
                      auto b = TinyFile(false);
                      PutU32(b, 27, 0x7fffffff);
                      return b;
                    },
                    {"truncated", "past the end of the file"}},
        CorruptCase{"ValueListLengthWrong",
                    [] {
                      auto b = TinyFile(false);
                      // The list would now stop at 41 + 40 = 81, while the array's data ends at
                      // 86: the lengths inside the value stay right and only the enclosing list is
                      // five bytes short.
                      PutU32(b, 35, 40);  // the list is 45 bytes long
                      return b;
                    },
                    {"malformed"}},
        CorruptCase{"ValueCountTooLarge",
                    [] {
                      auto b = TinyFile(false);
                      // A value takes at least its one-byte type letter, so a 45-byte list cannot
                      // hold 2147483647 of them.
                      PutU32(b, 31, 0x7fffffff);
                      return b;
                    },
                    {"malformed", "claims"}},
        CorruptCase{"NestedTooDeeply", [] { return DeeplyNested(100); }, {"nested too deeply"}}),
    quorvel::testing::CaseLabel());

TEST(BinaryReaderTest, WideHeadersFromVersion7500) {
  for (const int version : {7100, 7400, 7500, 7700}) {
    const RecordDocument doc = ReadBinaryRecords(TinyFile(true, version), "tiny.fbx");
    EXPECT_EQ(doc.version, version);
    // The closing record that ends the top-level list must not show up as a fourth child.
    ASSERT_EQ(doc.root.children().size(), 3u);
    EXPECT_EQ(doc.root.children()[0].values()[0].ToDoubles(),
              (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(*doc.root.children()[1].values()[0].AsString(), "hello");
    EXPECT_EQ(doc.root.children()[2].children()[0].values()[0].AsInt64(), 7);
  }
}

TEST(BinaryReaderTest, ReadsNestingUpToTheLimit) {
  // Together with the refusal of 100 levels this places the limit somewhere from 60 to 99.
  const RecordDocument doc = ReadBinaryRecords(DeeplyNested(60), "deep.fbx");
  const Record* r = &doc.root;
  int depth = 0;
  // Follows first children only, which is the whole tree because DeeplyNested builds no siblings;
  // the last record holds a value and no child.
  while (!r->children().empty()) {
    r = &r->children()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 60);
}

}  // namespace
}  // namespace quorvel::fbx
