// The binary writer's footer (laid out as the SDK writes it, its code derived from the file's
// time stamp as in files the SDK wrote) and streamed records.
#include "platform/fbx/BinaryReader.h"
#include "platform/fbx/BinaryWriter.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::fbx {
namespace {

using testing::AssimpModelPath;
using testing::ReadBytes;

// Compared with the last 16 bytes of a written file; the version and 120 zeros stand before it.
constexpr std::uint8_t kFooterMagic[16] = {
    0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e, 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

CreationTime TimeStampOf(const RecordDocument& doc) {
  // Expects the header, the stamp and every listed field with at least one value; the pointers are
  // used unchecked.
  const Record* stamp = doc.root.Find("FBXHeaderExtension")->Find("CreationTimeStamp");
  CreationTime time;
  // kCreationTimeFields pairs a record name with a pointer to the CreationTime member it fills, so
  // time.*field stores each number in its own member. HeaderWithTime walks the same table the
  // other way, which keeps reading and writing in step.
  for (const auto& [name, field] : kCreationTimeFields) {
    time.*field = static_cast<int>(*stamp->Find(name)->values()[0].AsInt64());
  }
  return time;
}

// Where the 16 bytes occur in the last 200 bytes of a file, counted from its end; -1 if not.
long FromEnd(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 16>& code) {
  // Files shorter than 200 bytes are searched from their start; without the min the iterator would
  // move before begin().
  const auto tail = bytes.end() - std::min<std::ptrdiff_t>(200, std::ssize(bytes));
  const auto at = std::search(tail, bytes.end(), code.begin(), code.end());
  // The distance runs from the first byte of the code, so it includes the code's own 16 bytes.
  return at == bytes.end() ? -1 : static_cast<long>(bytes.end() - at);
}

struct SdkFile {
  std::string label;
  std::string name;  // under the assimp test models
};

void PrintTo(const SdkFile& f, std::ostream* os) { *os << f.label; }

class SdkFooterTest : public ::testing::TestWithParam<SdkFile> {};

// Files the FBX SDK wrote end in the code FooterCode derives from their time stamp, and are
// laid out as our writer lays out its footer.
TEST_P(SdkFooterTest, CodeFollowsTheTimeStamp) {
  const std::string path = AssimpModelPath(GetParam().name);
  if (!testing::FileExists(path)) GTEST_SKIP() << path << " is not installed";
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  const RecordDocument doc = ReadBinaryRecords(bytes, path);
  // The code is derived from the parsed time stamp and then looked for in the raw bytes, so the
  // two parts of the file check each other.
  const long from_end = FromEnd(bytes, FooterCode(TimeStampOf(doc)));
  ASSERT_GT(from_end, 0) << "the footer code is not in the file's tail";
  EXPECT_EQ(bytes.size() % 16, 0u);
  // Code, zeros to a 16-byte boundary, 4 zeros, version, 120 zeros, magic.
  EXPECT_GE(from_end, 16 + 4 + 4 + 120 + 16);
  // The padding is 0 to 15 bytes, so the distance from the code's start to the end of the file
  // runs from 160 to 175.
  EXPECT_LE(from_end, 16 + 15 + 4 + 4 + 120 + 16);
}

INSTANTIATE_TEST_SUITE_P(Files,
                         SdkFooterTest,
                         ::testing::Values(SdkFile{"Sdk2017", "box.fbx"},
                                           SdkFile{"Sdk2018", "boxWithCompressedCTypeArray.FBX"}),
                         quorvel::testing::CaseLabel());

// Codes of known files: the fixed time's is the one every file of Blender's exporter carries;
// the other ends box.fbx of the assimp test models, written by the SDK 2017.1 at that time.
TEST(BinaryWriterTest, CodesOfKnownFiles) {
  const std::array<std::uint8_t, 16> blender = {0xfa,
                                                0xbc,
                                                0xab,
                                                0x09,
                                                0xd0,
                                                0xc8,
                                                0xd4,
                                                0x66,
                                                0xb1,
                                                0x76,
                                                0xfb,
                                                0x83,
                                                0x1c,
                                                0xf7,
                                                0x26,
                                                0x7e};
  EXPECT_EQ(FooterCode(kFixedCreationTime), blender);
  const std::array<std::uint8_t, 16> sdk = {0xfa,
                                            0xbc,
                                            0xaf,
                                            0x0f,
                                            0xd2,
                                            0xc0,
                                            0xd8,
                                            0x63,
                                            0xb2,
                                            0x78,
                                            0xf4,
                                            0x89,
                                            0x14,
                                            0xf3,
                                            0x26,
                                            0x75};
  // A second time with a different code shows that the result follows the input; a constant could
  // not pass both checks.
  EXPECT_EQ(FooterCode(CreationTime{2017, 9, 25, 13, 3, 42, 782}), sdk);
}

Record HeaderWithTime(const CreationTime& t) {
  Record root;
  Record& header = root.AddChild("FBXHeaderExtension");
  header.AddChild("FBXVersion").AddValue(Value::Int32(7400));
  Record& stamp = header.AddChild("CreationTimeStamp");
  for (const auto& [name, field] : kCreationTimeFields) {
    stamp.AddChild(name).AddValue(Value::Int32(t.*field));
  }
  root.AddChild("Objects").AddChild("Model").AddValue(Value::Int64(7));
  return root;
}

struct FooterCase {
  std::string label;
  int version;
  std::size_t extra_bytes;  // a string that shifts where the footer starts
};

void PrintTo(const FooterCase& c, std::ostream* os) { *os << c.label; }

class WrittenFooterTest : public ::testing::TestWithParam<FooterCase> {};

TEST_P(WrittenFooterTest, IsLaidOutAsTheSdkLaysItOut) {
  const FooterCase& c = GetParam();
  const CreationTime time{2017, 9, 25, 13, 3, 42, 782};
  Record root = HeaderWithTime(time);
  // The string's length moves the start of the footer, so the cases of one version meet different
  // amounts of padding.
  root.AddChild("Pad").AddValue(Value::String(std::string(c.extra_bytes, 'x')));
  BinaryWriteOptions options;
  options.version = c.version;
  const std::vector<std::uint8_t> bytes = WriteBinaryRecords(root, options);
  ASSERT_EQ(bytes.size() % 16, 0u);
  const std::size_t n = bytes.size();
  EXPECT_TRUE(std::equal(kFooterMagic, kFooterMagic + 16, bytes.end() - 16));
  EXPECT_TRUE(
      std::all_of(bytes.end() - 136, bytes.end() - 16, [](std::uint8_t b) { return b == 0; }));
  std::uint32_t version = 0;
  // Rebuilt low byte first. Counted from the end, 16 bytes of magic and 120 zeros put the four
  // version bytes at n - 140.
  for (int i = 0; i < 4; ++i) version |= std::uint32_t{bytes[n - 140 + i]} << (8 * i);
  EXPECT_EQ(version, static_cast<std::uint32_t>(c.version));
  // The code follows the closing record, which ends the records the reader walks.
  const long from_end = FromEnd(bytes, FooterCode(time));
  ASSERT_GT(from_end, 0);
  const std::size_t code_at = n - static_cast<std::size_t>(from_end);
  // Everything between the code and the version: padding plus 4 fixed zeros, hence 4 to 19. With
  // from_end = 165 the code ends at n - 149, leaving 9 zeros, 5 of them padding.
  const std::size_t zeros = (n - 140) - (code_at + 16);
  EXPECT_GE(zeros, 4u);
  EXPECT_LE(zeros, 19u);
  // Taking off the 4 fixed zeros gives the point where the padding stops, n - 144; as 144 is 9 *
  // 16, it lies on a 16-byte boundary just as the file's size does.
  EXPECT_EQ((code_at + 16 + zeros - 4) % 16, 0u);
  const RecordDocument again = ReadBinaryRecords(bytes, "written.fbx");
  // Neither the footer nor the closing record may turn up as a record in the tree read back.
  EXPECT_TRUE(testing::RecordsEqual(root, again.root));
}

INSTANTIATE_TEST_SUITE_P(Layouts,
                         WrittenFooterTest,
                         ::testing::Values(FooterCase{"Version7400", 7400, 0},
                                           FooterCase{"Version7400Shifted", 7400, 5},
                                           FooterCase{"Version7400Aligned", 7400, 11},
                                           FooterCase{"Version7500", 7500, 0},
                                           FooterCase{"Version7500Shifted", 7500, 9}),
                         quorvel::testing::CaseLabel());

// Records streamed with BeginRecord and EndRecord make the same bytes as the whole tree.
TEST(BinaryWriterTest, StreamedRecordsMatchTheWholeTree) {
  Record root = HeaderWithTime(kFixedCreationTime);
  Record objects("Objects");
  for (int i = 0; i < 3; ++i) {
    Record& model = objects.AddChild("Model");
    model.AddValue(Value::Int64(100 + i));
    model.AddChild("Lcl").AddValue(Value::DoubleArray(std::vector<double>(40, 0.5 * i)));
  }
  // push_back stores a copy, so objects stays usable for the streaming loop. HeaderWithTime
  // already put one "Objects" in root, so the tree has two: the one at index 1 goes out whole,
  // this one piece by piece.
  root.children().push_back(objects);
  root.AddChild("AnimationStack").AddValue(Value::Int64(9));
  for (const int version : {7400, 7500}) {
    BinaryWriteOptions options;
    options.version = version;
    BinaryWriter streamed(options);
    streamed.WriteRecord(root.children()[0]);
    streamed.WriteRecord(root.children()[1]);
    // EndRecord takes no name, so the calls must pair up in order; records written in between
    // become children of the open one.
    streamed.BeginRecord("Objects");
    for (const Record& model : objects.children()) streamed.WriteRecord(model);
    streamed.EndRecord();
    streamed.BeginRecord("AnimationStack", {Value::Int64(9)});
    // A record with a value and no children still needs its EndRecord, though nothing is written
    // in between.
    streamed.EndRecord();
    // Comparing bytes rather than parsed trees also covers end offsets, list lengths and the
    // footer. Finish comes last, once the records are closed, and each version gets a new writer.
    EXPECT_EQ(streamed.Finish(), WriteBinaryRecords(root, options)) << version;
  }
}

TEST(BinaryWriterTest, UnbalancedRecordsAreRefused) {
  BinaryWriter open_at_end;
  open_at_end.BeginRecord("Objects");
  // The message has to name the record left open, not just report the imbalance.
  testing::ExpectError([&] { open_at_end.Finish(); }, {"still open", "Objects"});
  BinaryWriter nothing_open;
  testing::ExpectError([&] { nothing_open.EndRecord(); }, {"no FBX record is open"});
  // The constructor itself refuses the version, before a record is begun. The braces fill
  // BinaryWriteOptions by position, so reordering its members would change what 6100 sets here.
  testing::ExpectError([] { BinaryWriter(BinaryWriteOptions{6100, 128}); }, {"6100"});
}

}  // namespace
}  // namespace quorvel::fbx
