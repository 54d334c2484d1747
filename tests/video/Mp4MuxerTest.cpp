/*
 * Drives Mp4Muxer, directly or through H264TrackWriter, with small hand-made NAL units and checks
 * the file it leaves in a MemoryFile. Most checks look at the boxes with FindBox and FullBoxWords;
 * the parameterized NAL cases look at the track's sample list before any close. Sample data begins
 * at byte 40, after 24 bytes of ftyp, an 8-byte free box and an 8-byte mdat header, and many
 * expected offsets build on that. The last group makes one chosen write of the sink fail and
 * follows the error code out.
 */
#include "support/CaseLabel.h"
#include "video/H264TrackWriter.h"
#include "video/Mp4Boxes.h"
#include "video/Mp4Muxer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::FindBox;
using testing::FullBoxWords;
using testing::MemoryFile;
using testing::ReadBe;
using Bytes = std::vector<std::uint8_t>;

// NAL units of a made-up High-profile stream (no 00 00 0x inside any of them).
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78};
// Differs from kSps in one byte, which is enough to count as a second parameter set.
const Bytes kSps2 = {0x67, 0x64, 0x00, 0x29, 0xAC, 0xD9, 0x40, 0x78};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0x33};            // first_mb_in_slice 0
// The number is Exp-Golomb coded right after the NAL header byte: 0x17 is 0001 0111, three zeros
// and then 1011, which is 11, less one gives 10. A value above 0 marks a slice that continues the
// current picture.
const Bytes kIdrMb10 = {0x65, 0x17, 0x84, 0x21};              // 10
const Bytes kIdrMb20 = {0x65, 0x0A, 0x80, 0x21, 0x55, 0x66};  // 20
const Bytes kIdrMb30 = {0x65, 0x0F, 0x80};                    // 30
const Bytes kP = {0x41, 0x9A, 0x02, 0x11};
const Bytes kAud = {0x09, 0xF0};
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA, 0x80};
const Bytes kEndOfSequence = {0x0A};
const Bytes kEndOfStream = {0x0B};
const Bytes kFiller = {0x0C, 0xFF, 0xFF, 0x80};
const Bytes kReserved = {0x10, 0x44};

// Joins units into one Annex B buffer. A start code of 4 bytes is 00 00 00 01 and one of 3 bytes
// is 00 00 01, hence start_code - 1 zeros before the 1.
Bytes AnnexB(const std::vector<Bytes>& units, int start_code = 4) {
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), static_cast<std::size_t>(start_code - 1), 0);
    out.push_back(1);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// A muxer on a memory file with one H.264 track.
struct MuxedTrack {
  // Declared before the muxer because the muxer's initializer takes its address, and destroyed
  // after it for the same reason.
  MemoryFile file;
  std::unique_ptr<Mp4Muxer> muxer = Mp4Muxer::Open(&MemoryFile::Write, &file);
  H264TrackWriter writer;
  MuxedTrack() { writer.Init(muxer.get(), 64, 48); }
  // The default duration is one frame at 16 per second on the 90000 clock: 90000 / 16 = 5625.
  int Write(const Bytes& buffer, std::uint32_t duration = 5625) {
    return writer.WriteNals(buffer.data(), buffer.size(), duration);
  }
  const Mp4Track& track() { return *muxer->TrackAt(0); }
  // Writes the index and returns a copy of the whole file, so this comes after the last Write.
  std::string Close() {
    EXPECT_EQ(muxer->Close(), 0);
    return file.bytes;
  }
};

TEST(Mp4MuxerTest, EmptyTrackGivesTheSmallestFile) {
  MuxedTrack muxed;
  const std::string file = muxed.Close();
  // 24 bytes of ftyp, 8 of free, 8 of mdat header, 8 of moov header and 108 of mvhd make 156.
  ASSERT_EQ(file.size(), 156u);
  EXPECT_EQ(file.substr(4, 8), "ftypmp42");
  EXPECT_EQ(file.substr(16, 8), "mp42isom");
  EXPECT_EQ(ReadBe(file, 24, 4), 8u);
  EXPECT_EQ(file.substr(28, 4), "free");
  EXPECT_EQ(ReadBe(file, 32, 4), 8u);
  EXPECT_EQ(file.substr(36, 4), "mdat");
  // The moov box starts straight after the empty mdat: its own 8 bytes and the 108 of mvhd.
  EXPECT_EQ(ReadBe(file, 40, 4), 116u);
  const testing::Mp4Box mvhd = FindBox(file, "moov/mvhd");
  ASSERT_EQ(mvhd.size, 108u);
  EXPECT_EQ(ReadBe(file, mvhd.offset + 20, 4), 1000u);  // timescale
  EXPECT_EQ(ReadBe(file, mvhd.offset + 24, 4), 0u);     // duration
  // The track was added and took ID 1, though without samples it gets no trak box.
  EXPECT_EQ(ReadBe(file, mvhd.offset + 104, 4), 2u);    // next_track_ID
  EXPECT_TRUE(FindBox(file, "moov/trak").type.empty());
}

TEST(Mp4MuxerTest, TwoPicturesAtSixteenFramesPerSecond) {
  MuxedTrack muxed;
  ASSERT_EQ(muxed.Write(AnnexB({kSps, kPps, kIdr})), 0);
  ASSERT_EQ(muxed.Write(AnnexB({kP})), 0);
  const std::string file = muxed.Close();

  // One run of two samples, 5625 ticks each.
  EXPECT_EQ(FullBoxWords(file, FindBox(file, "moov/trak/mdia/minf/stbl/stts")),
            (std::vector<std::uint32_t>{1, 2, 5625}));
  // One entry: from chunk 1 on, one sample a chunk, sample description 1. That is why stco below
  // has an offset for each sample.
  EXPECT_EQ(FullBoxWords(file, FindBox(file, "moov/trak/mdia/minf/stbl/stsc")),
            (std::vector<std::uint32_t>{1, 1, 1, 1}));
  const std::vector<std::uint32_t> stco =
      FullBoxWords(file, FindBox(file, "moov/trak/mdia/minf/stbl/stco"));
  ASSERT_EQ(stco.size(), 3u);
  EXPECT_EQ(stco[1], 40u);
  // The first sample is a 4-byte length and the 5 bytes of kIdr, so the second starts at 40 + 9 =
  // 49.
  EXPECT_EQ(stco[2], 40u + 4 + kIdr.size());
  EXPECT_EQ(FullBoxWords(file, FindBox(file, "moov/trak/mdia/minf/stbl/stss")),
            (std::vector<std::uint32_t>{1, 1}));
  // The leading 0 says that sizes differ and a table follows: 2 samples of 9 and 8 bytes.
  EXPECT_EQ(FullBoxWords(file, FindBox(file, "moov/trak/mdia/minf/stbl/stsz")),
            (std::vector<std::uint32_t>{0, 2, 4 + 5, 4 + 4}));
  // The sample bytes: length-prefixed slices right after the mdat header.
  EXPECT_EQ(ReadBe(file, 40, 4), kIdr.size());
  EXPECT_EQ(static_cast<std::uint8_t>(file[44]), 0x65);
  const testing::Mp4Box mdhd = FindBox(file, "moov/trak/mdia/mdhd");
  EXPECT_EQ(ReadBe(file, mdhd.offset + 20, 4), 90000u);
  // Two samples of 5625 ticks on the track's 90000 clock.
  EXPECT_EQ(ReadBe(file, mdhd.offset + 24, 4), 11250u);
  EXPECT_EQ(ReadBe(file, mdhd.offset + 28, 2), 0x55C4u);
  // The movie header counts in milliseconds: 11250 / 90 = 125.
  EXPECT_EQ(ReadBe(file, FindBox(file, "moov/mvhd").offset + 24, 4), 125u);
}

TEST(Mp4MuxerTest, AvcConfigurationHoldsTheParameterSetsOnceWithHighProfileFields) {
  MuxedTrack muxed;
  ASSERT_EQ(muxed.Write(AnnexB({kSps, kPps, kIdr})), 0);
  ASSERT_EQ(muxed.Write(AnnexB({kSps, kPps, kIdr})), 0);
  const std::string file = muxed.Close();
  const testing::Mp4Box avcc = FindBox(file, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
  ASSERT_EQ(avcc.type, "avcC");
  // The three bytes after the leading 1 repeat bytes 1 to 3 of the sequence parameter set. Each
  // set stands behind a 16-bit length, and each appears once although both buffers carried it.
  Bytes expected = {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(kSps.size())};
  expected.insert(expected.end(), kSps.begin(), kSps.end());
  expected.insert(expected.end(), {1, 0, static_cast<std::uint8_t>(kPps.size())});
  expected.insert(expected.end(), kPps.begin(), kPps.end());
  expected.insert(expected.end(), {0xFD, 0xF8, 0xF8, 0x00});
  // The 8 bytes taken off are the box header, which size includes and body does not.
  const std::string body = file.substr(avcc.body, avcc.size - 8);
  EXPECT_EQ(Bytes(body.begin(), body.end()), expected);
  // Every picture an IDR: no stss.
  EXPECT_TRUE(FindBox(file, "moov/trak/mdia/minf/stbl/stss").type.empty());
}

struct NalCase {
  std::string label;
  std::vector<Bytes> buffers;  // one WriteNals call each
  int result = 0;              // of the last call
  std::vector<std::uint64_t> sample_sizes;
  std::vector<bool> sync;
  // Each stored set carries a 2-byte length, so one kSps takes 2 + 8 = 10 bytes and one kPps 6.
  // The defaults fit streams that store one of each; other cases override them.
  std::size_t sps_bytes = 2 + kSps.size();
  std::size_t pps_bytes = 2 + kPps.size();
};

void PrintTo(const NalCase& c, std::ostream* os) { *os << c.label; }

class WriteNalsTest : public ::testing::TestWithParam<NalCase> {};

// Feeds the buffers in order to one writer and compares the track's samples and stored parameter
// sets, without closing the file. Only the last call's result is compared, so an error in an
// earlier buffer of a case would show only through the samples.
TEST_P(WriteNalsTest, SamplesFollowTheStream) {
  const NalCase& c = GetParam();
  MuxedTrack muxed;
  int result = 0;
  for (const Bytes& buffer : c.buffers) result = muxed.Write(buffer);
  EXPECT_EQ(result, c.result);
  std::vector<std::uint64_t> sizes;
  std::vector<bool> sync;
  for (const Mp4Sample& sample : muxed.track().samples) {
    sizes.push_back(sample.size);
    sync.push_back(sample.sync);
  }
  EXPECT_EQ(sizes, c.sample_sizes);
  EXPECT_EQ(sync, c.sync);
  EXPECT_EQ(muxed.track().sps.size(), c.sps_bytes);
  EXPECT_EQ(muxed.track().pps.size(), c.pps_bytes);
}

// Takes its argument by value and returns the changed copy, so the constants stay as they are.
Bytes WithTrailingZeros(Bytes b) {
  b.insert(b.end(), {0, 0, 0});
  return b;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A stored unit is a 4-byte length and its bytes: 9 for kIdr and 8 for kP. These constants stand
// below the units because they read their sizes during static initialization, which runs in order
// within a file.
const std::uint64_t kIdrSample = 4 + kIdr.size();
const std::uint64_t kPSample = 4 + kP.size();

// A slice ahead of the first sequence parameter set is an error and stops the buffer, so the sets
// behind it are not stored either. A P slice that comes before the parameter sets are complete or
// before the first IDR is dropped without an error. Slices with first_mb_in_slice above 0 join the
// open picture: 9 + 8 + 10 + 7 = 34 bytes in one sample. Two start codes in a row end the buffer,
// so the IDR behind them is never seen. An SEI unit adds its 9 bytes to the picture that follows,
// even from the next buffer.
INSTANTIATE_TEST_SUITE_P(
    Streams,
    WriteNalsTest,
    ::testing::Values(
        NalCase{"FourByteStartCodes",
                {AnnexB({kSps, kPps, kIdr}, 4), AnnexB({kP}, 4)},
                0,
                {kIdrSample, kPSample},
                {true, false}},
        NalCase{"ThreeByteStartCodes",
                {AnnexB({kSps, kPps, kIdr}, 3), AnnexB({kP}, 3)},
                0,
                {kIdrSample, kPSample},
                {true, false}},
        NalCase{"BytesBeforeTheFirstStartCodeIgnored",
                {Concat({{0x55, 0x66}, AnnexB({kSps, kPps, kIdr})})},
                0,
                {kIdrSample},
                {true}},
        NalCase{"AccessUnitDelimitersDropped",
                {AnnexB({kAud, kSps, kPps, kIdr}), AnnexB({kAud, kP})},
                0,
                {kIdrSample, kPSample},
                {true, false}},
        NalCase{
            "SliceBeforeTheSequenceParameterSet", {AnnexB({kIdr, kSps, kPps})}, -1, {}, {}, 0, 0},
        NalCase{"UnitsBeforeParameterSetsAndIdrDropped",
                {AnnexB({kSps, kP, kPps, kP, kIdr, kP})},
                0,
                {kIdrSample, kPSample},
                {true, false}},
        NalCase{"FourSlicesMakeOneSample",
                {AnnexB({kSps, kPps, kIdr, kIdrMb10, kIdrMb20, kIdrMb30})},
                0,
                {kIdrSample + 4 + kIdrMb10.size() + 4 + kIdrMb20.size() + 4 + kIdrMb30.size()},
                {true}},
        NalCase{
            "RepeatedParameterSetsStoredOnce",
            {AnnexB({kSps, kPps, kIdr}), AnnexB({kSps, kPps, kIdr}), AnnexB({kSps2, kPps, kIdr})},
            0,
            {kIdrSample, kIdrSample, kIdrSample},
            {true, true, true},
            2 * (2 + kSps.size())},
        NalCase{"TrailingZerosCut",
                {WithTrailingZeros(AnnexB({kSps, kPps, kIdr}))},
                0,
                {kIdrSample},
                {true}},
        NalCase{"EmptyUnitEndsTheBuffer",
                {Concat({AnnexB({kSps, kPps}), Bytes{0, 0, 1}, AnnexB({kIdr})})},
                0,
                {},
                {}},
        NalCase{"SeiGoesInFrontOfTheNextPicture",
                {AnnexB({kSps, kPps, kIdr, kSei}), AnnexB({kP})},
                0,
                {kIdrSample, 4 + kSei.size() + kPSample},
                {true, false}},
        NalCase{"EndOfSequenceStreamAndFillerDropped",
                {AnnexB({kSps, kPps, kIdr, kFiller, kEndOfSequence}),
                 AnnexB({kP, kReserved, kEndOfStream})},
                0,
                {kIdrSample, kPSample},
                {true, false}}),
    testing::CaseLabel());

TEST(Mp4MuxerTest, PastFourGibibytesOffsetsAndDurationsWiden) {
  MemoryFile file;
  // The run covers over 4 GiB of samples; dropping them keeps the test's memory small.
  file.drop_payload = true;
  auto muxer = Mp4Muxer::Open(&MemoryFile::Write, &file);
  Mp4TrackDesc desc;
  desc.width = 64;
  desc.height = 48;
  ASSERT_EQ(muxer->AddTrack(desc), 0);
  Mp4Track* track = muxer->TrackAt(0);
  const Bytes sps = kSps;
  AppendParameterSet(track->sps, sps.data(), sps.size());
  // One buffer serves as every sample, since the sink throws the bytes away.
  const std::vector<std::uint8_t> chunk(1 << 20, 0x11);
  // 4097 samples of 1 MiB: the last starts past 2^32; 3e9 ticks each add up past 2^32 ticks.
  const int count = 4097;
  // The last sample starts at 40 + 4096 × 2^20, which is 2^32 + 40, so one sample fewer would
  // leave every offset within 32 bits. Each duration still fits 32 bits; only their sum does not.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(muxer->PutSample(0,
                               chunk.data(),
                               chunk.size(),
                               3000000000u,
                               i == 0 ? Mp4SampleKind::RandomAccess : Mp4SampleKind::Default),
              0);
  }
  const std::uint64_t end = muxer->WritePosition();
  // Has to be set after the last sample and before Close: the sink keeps the index only when its
  // write starts at exactly this offset.
  file.index_at = end;
  ASSERT_EQ(muxer->Close(), 0);
  // The 64-bit mdat header replaces the free box.
  EXPECT_EQ(ReadBe(file.bytes, 24, 4), 1u);
  // The free box and the short mdat header took 16 bytes together, from 24 to 40, which is just
  // what a 64-bit header needs, so the samples need not move.
  EXPECT_EQ(file.bytes.substr(28, 4), "mdat");
  // The size counts from the box's start at 24, header included, up to where the index begins.
  EXPECT_EQ(ReadBe(file.bytes, 32, 8), end - 24);
  const std::string moov = file.bytes.substr(40);  // the sink moved the index down to 40
  const testing::Mp4Box co64 = FindBox(moov, "moov/trak/mdia/minf/stbl/co64");
  ASSERT_EQ(co64.type, "co64");
  EXPECT_EQ(ReadBe(moov, co64.body + 4, 4), static_cast<std::uint64_t>(count));
  // The entries are 8 bytes each, after the version word and the count. They hold offsets in the
  // real file, so the sink's moving of the index does not change them.
  EXPECT_EQ(ReadBe(moov, co64.body + 8, 8), 40u);
  // The ull makes the product 64 bits wide; 4096 × 2^20 overflows an int.
  EXPECT_EQ(ReadBe(moov, co64.body + 8 + 8 * (count - 1), 8), 40u + (count - 1ull) * (1 << 20));
  const std::uint64_t ticks = 3000000000ull * count;
  const testing::Mp4Box mdhd = FindBox(moov, "moov/trak/mdia/mdhd");
  // Version 1 widens three fields by 4 bytes each, which makes 44 of mdhd's usual 32 and, below,
  // 120 of mvhd's 108.
  ASSERT_EQ(mdhd.size, 44u);
  EXPECT_EQ(ReadBe(moov, mdhd.body, 1), 1u);           // version 1
  EXPECT_EQ(ReadBe(moov, mdhd.body + 20, 4), 90000u);  // timescale
  EXPECT_EQ(ReadBe(moov, mdhd.body + 24, 8), ticks);   // duration
  const testing::Mp4Box tkhd = FindBox(moov, "moov/trak/tkhd");
  ASSERT_EQ(tkhd.size, 104u);
  EXPECT_EQ(ReadBe(moov, tkhd.body + 28, 8), ticks / 90);  // milliseconds
  const testing::Mp4Box mvhd = FindBox(moov, "moov/mvhd");
  ASSERT_EQ(mvhd.size, 120u);
  EXPECT_EQ(ReadBe(moov, mvhd.body + 24, 8), ticks / 90);
  EXPECT_EQ(ReadBe(moov, mvhd.offset + 116, 4), 2u);  // next_track_ID
}

struct SinkFailureCase {
  std::string label;
  // The 1-based number of the write that fails. The writes after it succeed again, so Close can
  // still return 0 after a failed sample.
  int fail_at = 0;
  bool opens = true;
  int put_result = 0;
  int close_result = 0;
};

void PrintTo(const SinkFailureCase& c, std::ostream* os) { *os << c.label; }

class SinkFailureTest : public ::testing::TestWithParam<SinkFailureCase> {};

// Writes: 1 ftyp, 2 provisional header, 3 and 4 samples, 5 mdat header, 6 moov.
TEST_P(SinkFailureTest, TheSinksFailureIsReturned) {
  const SinkFailureCase& c = GetParam();
  MemoryFile file;
  file.fail_at = c.fail_at;
  auto muxer = Mp4Muxer::Open(&MemoryFile::Write, &file);
  ASSERT_EQ(muxer != nullptr, c.opens);
  // A failed Open gives no muxer, so there is nothing further to check for the first two cases.
  if (!muxer) return;
  H264TrackWriter writer;
  ASSERT_EQ(writer.Init(muxer.get(), 64, 48), 0);
  const Bytes first = AnnexB({kSps, kPps, kIdr});
  const Bytes second = AnnexB({kP});
  int put = writer.WriteNals(first.data(), first.size(), 5625);
  // Skipped after a failure, so the first error code is the one compared.
  if (put == 0) put = writer.WriteNals(second.data(), second.size(), 5625);
  EXPECT_EQ(put, c.put_result);
  if (c.put_result != 0) {
    // A failed sample write leaves the write position where it was.
    EXPECT_EQ(muxer->WritePosition(), c.fail_at == 3 ? 40u : 40u + kIdrSample);
  }
  EXPECT_EQ(muxer->Close(), c.close_result);
}

INSTANTIATE_TEST_SUITE_P(Writes,
                         SinkFailureTest,
                         ::testing::Values(SinkFailureCase{"Ftyp", 1, false},
                                           SinkFailureCase{"ProvisionalHeader", 2, false},
                                           SinkFailureCase{"FirstSample", 3, true, 7},
                                           SinkFailureCase{"SecondSample", 4, true, 7},
                                           SinkFailureCase{"MdatHeader", 5, true, 0, 7},
                                           SinkFailureCase{"Index", 6, true, 0, 7}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
