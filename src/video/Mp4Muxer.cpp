/*
 * Writes an MP4 file through a caller's sink, which receives an offset, bytes and a token and
 * returns 0 on success. Open writes the ftyp box and holds a place for the media header, AddTrack
 * registers tracks, and PutSample sends sample bytes straight out while keeping only their size,
 * offset, duration and sync flag in memory. Close then patches the media header and appends the
 * moov box, built from those records. position_ is the shared write position: it gives each sample
 * its offset and finally the place of the index. The sink must therefore be able to write at an
 * earlier offset.
 */
#include "video/Mp4Muxer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvel {
namespace {

// The first four bytes are the box's own size, 24, so the next box starts at offset 24.
constexpr std::uint8_t kFtyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2',
                                    0, 0, 0, 0,  'm', 'p', '4', '2', 'i', 's', 'o', 'm'};

// Big-endian box assembly into one buffer; a box's size is patched when it is closed.
class BoxBuffer {
 public:
  explicit BoxBuffer(std::size_t reserve) { bytes_.reserve(reserve); }
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint32_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v >> 32));
    U32(static_cast<std::uint32_t>(v));
  }
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Type(const char* type) { Bytes(reinterpret_cast<const std::uint8_t*>(type), 4); }
  // Returns an offset and not a pointer, because the vector may move as it grows. The size stays 0
  // until End is called with this offset.
  std::size_t Begin(const char* type) {
    const std::size_t at = bytes_.size();
    U32(0);
    Type(type);
    return at;
  }
  std::size_t BeginFull(const char* type, std::uint8_t version, std::uint32_t flags) {
    const std::size_t at = Begin(type);
    U32((static_cast<std::uint32_t>(version) << 24) | flags);
    return at;
  }
  // The size runs from the box's first byte to the buffer's present end, so inner boxes must be
  // closed before outer ones. A box begun at 100 and closed at 120 gets the size 20.
  void End(std::size_t at) {
    const auto size = static_cast<std::uint32_t>(bytes_.size() - at);
    bytes_[at] = static_cast<std::uint8_t>(size >> 24);
    bytes_[at + 1] = static_cast<std::uint8_t>(size >> 16);
    bytes_[at + 2] = static_cast<std::uint8_t>(size >> 8);
    bytes_[at + 3] = static_cast<std::uint8_t>(size);
  }
  // The identity transform: the two 0x00010000 are 1.0 in 16.16 fixed point, and 0x40000000 is 1.0
  // in 2.30.
  void Matrix() {
    for (const std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
      U32(v);
    }
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Durations of 2^32 ticks and more need the 64-bit (version 1) header boxes.
bool NeedsVersion1(std::uint64_t ticks) { return ticks > 0xFFFFFFFFull; }

std::uint64_t TotalTicks(const Mp4Track& track) {
  std::uint64_t total = 0;
  for (const Mp4Sample& sample : track.samples) total += sample.duration;
  return total;
}

// The product is taken in 128 bits so that it cannot overflow, and the result is rounded down:
// 45000 ticks at 90000 a second give 500. A zero time scale gives 0 instead of a division by zero.
std::uint64_t Milliseconds(std::uint64_t ticks, std::uint32_t time_scale) {
  if (time_scale == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * 1000 / time_scale);
}

// Times and durations of a header box: 32 or 64 bits each by the box's version.
void TimesAndDuration(BoxBuffer& out,
                      bool version1,
                      std::uint32_t middle,
                      bool middle_after_reserved,
                      std::uint64_t duration) {
  // The two leading fields are the creation and modification times, left at 0. The middle field is
  // the time scale in mvhd and mdhd but the track ID in tkhd, where a reserved word follows it.
  if (version1) {
    out.U64(0);
    out.U64(0);
  } else {
    out.U32(0);
    out.U32(0);
  }
  out.U32(middle);
  if (middle_after_reserved) out.U32(0);
  if (version1) {
    out.U64(duration);
  } else {
    out.U32(static_cast<std::uint32_t>(duration));
  }
}

// Walks entries made of a 2-byte big-endian length and that many bytes. For 00 02 AA BB 00 01 CC
// the position goes 0, 4, 7 and the count is 2.
int CountEntries(const Mp4ParameterSets& list) {
  int count = 0;
  for (std::size_t at = 0; at + 2 <= list.size(); ++count) {
    at += 2 + ((static_cast<std::size_t>(list[at]) << 8) | list[at + 1]);
  }
  return count;
}

bool IsHighProfile(std::uint8_t profile_idc) {
  return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

void WriteAvcC(BoxBuffer& out, const Mp4Track& track) {
  const std::size_t avcc = out.Begin("avcC");
  std::uint8_t profile[3] = {0, 0, 0};
  // Skips the 2-byte length and the NAL header byte of the first SPS; the next three bytes are its
  // profile, compatibility flags and level.
  if (track.sps.size() >= 6) std::memcpy(profile, track.sps.data() + 3, 3);
  out.U8(1);
  out.Bytes(profile, 3);
  // The low two bits hold the NAL length size minus one: 3 means 4-byte lengths, which is what
  // H264TrackWriter puts in front of its units. The other bits are reserved ones.
  out.U8(0xFF);
  out.U8(static_cast<std::uint8_t>(0xE0 | (CountEntries(track.sps) & 0x1F)));
  // Copied as stored, since the list already has the length-prefixed layout this record uses.
  out.Bytes(track.sps.data(), track.sps.size());
  out.U8(static_cast<std::uint8_t>(CountEntries(track.pps)));
  out.Bytes(track.pps.data(), track.pps.size());
  // High profiles carry chroma format and bit depths (ISO/IEC 14496-15): 4:2:0, 8-bit, no SPS
  // extensions; readers that follow the standard to the letter expect them.
  if (IsHighProfile(profile[0])) {
    for (const std::uint8_t v : {0xFD, 0xF8, 0xF8, 0x00}) out.U8(v);
  }
  out.End(avcc);
}

// Needs at least one sample, because the last one's offset is read below; WriteIndex skips empty
// tracks.
void WriteSampleTable(BoxBuffer& out, const Mp4Track& track) {
  const std::size_t stbl = out.Begin("stbl");

  const std::size_t stsd = out.BeginFull("stsd", 0, 0);
  out.U32(1);
  const std::size_t avc1 = out.Begin("avc1");
  out.Zeros(6);
  // Index of the data reference: the single "url " entry that WriteTrack puts in dref.
  out.U16(1);
  out.Zeros(16);
  out.U16(static_cast<std::uint32_t>(track.desc.width) & 0xFFFF);
  out.U16(static_cast<std::uint32_t>(track.desc.height) & 0xFFFF);
  // Horizontal and vertical resolution, 72 dpi in 16.16 fixed point.
  out.U32(0x00480000);
  out.U32(0x00480000);
  out.U32(0);
  out.U16(1);
  out.Zeros(32);
  out.U16(0x0018);
  out.U16(0xFFFF);
  WriteAvcC(out, track);
  out.End(avc1);
  out.End(stsd);

  // Runs of equal durations.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const Mp4Sample& sample : track.samples) {
    // Durations 3000, 3000, 3003 become the runs (2, 3000) and (1, 3003), so a constant frame rate
    // takes a single entry.
    if (!runs.empty() && runs.back().second == sample.duration) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, sample.duration);
    }
  }
  const std::size_t stts = out.BeginFull("stts", 0, 0);
  out.U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, delta] : runs) {
    out.U32(count);
    out.U32(delta);
  }
  out.End(stts);

  // One entry covers the whole track: from chunk 1 on, one sample per chunk, sample description 1.
  // This is why the chunk offset table below has one entry per sample.
  const std::size_t stsc = out.BeginFull("stsc", 0, 0);
  out.U32(1);
  out.U32(1);
  out.U32(1);
  out.U32(1);
  out.End(stsc);

  const auto count = static_cast<std::uint32_t>(track.samples.size());
  const std::size_t stsz = out.BeginFull("stsz", 0, 0);
  // Zero says that the samples have no common size and that a table of sizes follows.
  out.U32(0);
  out.U32(count);
  for (const Mp4Sample& sample : track.samples) out.U32(static_cast<std::uint32_t>(sample.size));
  out.End(stsz);

  // Offsets grow in the order samples are put, so the last one is the largest and decides for the
  // whole table.
  const bool wide = track.samples.back().offset > 0xFFFFFFFFull;
  const std::size_t stco = out.BeginFull(wide ? "co64" : "stco", 0, 0);
  out.U32(count);
  for (const Mp4Sample& sample : track.samples) {
    if (wide) {
      out.U64(sample.offset);
    } else {
      out.U32(static_cast<std::uint32_t>(sample.offset));
    }
  }
  out.End(stco);

  const auto sync_count = static_cast<std::uint32_t>(std::count_if(
      track.samples.begin(), track.samples.end(), [](const Mp4Sample& s) { return s.sync; }));
  // A missing stss box means that every sample is a sync sample, so it is written only when some
  // are not. Sample numbers in it count from 1.
  if (sync_count < count) {
    const std::size_t stss = out.BeginFull("stss", 0, 0);
    out.U32(sync_count);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (track.samples[i].sync) out.U32(i + 1);
    }
    out.End(stss);
  }
  out.End(stbl);
}

void WriteTrack(BoxBuffer& out, const Mp4Track& track, int index) {
  const std::uint64_t ticks = TotalTicks(track);
  // Chosen from the media ticks and used for both tkhd and mdhd, although tkhd holds the smaller
  // millisecond value.
  const bool v1 = NeedsVersion1(ticks);
  const std::size_t trak = out.Begin("trak");

  // Flags 7 mark the track as enabled, used in the movie and used in the preview.
  const std::size_t tkhd = out.BeginFull("tkhd", v1 ? 1 : 0, 7);
  TimesAndDuration(out,
                   v1,
                   static_cast<std::uint32_t>(index + 1),
                   true,
                   Milliseconds(ticks, track.desc.time_scale));
  out.Zeros(8);
  out.U16(0);
  out.U16(0);
  out.U16(0x0100);
  out.U16(0);
  out.Matrix();
  out.U32((static_cast<std::uint32_t>(track.desc.width) & 0xFFFF) << 16);
  out.U32((static_cast<std::uint32_t>(track.desc.height) & 0xFFFF) << 16);
  out.End(tkhd);

  const std::size_t mdia = out.Begin("mdia");
  const std::size_t mdhd = out.BeginFull("mdhd", v1 ? 1 : 0, 0);
  TimesAndDuration(out, v1, track.desc.time_scale, false, ticks);
  std::uint32_t language = 0;
  // Packs three letters into 5 bits each: "und" gives 21, 14 and 4, together 0x55C4.
  for (int i = 0; i < 3; ++i) language = (language << 5) | (track.desc.language[i] & 0x1F);
  out.U16(language);
  out.U16(0);
  out.End(mdhd);

  const std::size_t hdlr = out.BeginFull("hdlr", 0, 0);
  out.U32(0);
  out.Type("vide");
  out.Zeros(12);
  // 13 bytes are the 12 letters and the terminating zero.
  out.Bytes(reinterpret_cast<const std::uint8_t*>("VideoHandler"), 13);
  out.End(hdlr);

  const std::size_t minf = out.Begin("minf");
  const std::size_t vmhd = out.BeginFull("vmhd", 0, 1);
  out.Zeros(8);
  out.End(vmhd);
  const std::size_t dinf = out.Begin("dinf");
  const std::size_t dref = out.BeginFull("dref", 0, 0);
  out.U32(1);
  // Flag 1 says that the media data is in this same file, so the box carries no address.
  const std::size_t url = out.BeginFull("url ", 0, 1);
  out.End(url);
  out.End(dref);
  out.End(dinf);
  WriteSampleTable(out, track);
  out.End(minf);
  out.End(mdia);
  out.End(trak);
}

}  // namespace

std::unique_ptr<Mp4Muxer> Mp4Muxer::Open(Mp4WriteCallback sink, void* token) {
  if (sink == nullptr) return nullptr;
  std::unique_ptr<Mp4Muxer> muxer(new (std::nothrow) Mp4Muxer(sink, token));
  if (!muxer) return nullptr;
  try {
    // Room for two tracks up front; adding more can move the vector and make pointers from TrackAt
    // invalid.
    muxer->tracks_.reserve(2);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The 8 bytes at 24 are provisional (a copy of the ftyp header): Close replaces them with the
  // free box or the 64-bit mdat header.
  if (sink(0, kFtyp, sizeof(kFtyp), token) != 0 || sink(24, kFtyp, 8, token) != 0) {
    return nullptr;
  }
  return muxer;
}

int Mp4Muxer::AddTrack(const Mp4TrackDesc& desc) {
  try {
    tracks_.push_back(Mp4Track{desc, {}, {}, {}});
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return static_cast<int>(tracks_.size()) - 1;
}

// The pointer is good until AddTrack has to grow the vector or Close clears it. An index out of
// range gives null, which PutSample turns into -1.
Mp4Track* Mp4Muxer::TrackAt(int track) {
  if (track < 0 || static_cast<std::size_t>(track) >= tracks_.size()) return nullptr;
  return &tracks_[static_cast<std::size_t>(track)];
}

int Mp4Muxer::PutSample(
    int track, const void* data, std::size_t size, std::uint32_t duration, Mp4SampleKind kind) {
  Mp4Track* target = TrackAt(track);
  if (target == nullptr || (data == nullptr && size > 0)) return -1;
  if (kind == Mp4SampleKind::Continuation) {
    if (target->samples.empty()) return -2;
    // Extends the track's last sample, whose bytes must be contiguous in the file: no other track
    // may have put data since. The duration argument is ignored here.
    target->samples.back().size += size;
  } else {
    try {
      target->samples.push_back(Mp4Sample{size,
                                          position_,
                                          duration == 0 ? target->desc.default_duration : duration,
                                          kind == Mp4SampleKind::RandomAccess});
    } catch (const std::bad_alloc&) {
      return -2;
    }
  }
  if (const int result = sink_(position_, data, size, token_); result != 0) return result;
  // Advances after the sink has accepted the bytes, so the next offset matches what was written.
  position_ += size;
  return 0;
}

int Mp4Muxer::Close() {
  const int result = WriteIndex();
  // The records are dropped even when the index could not be written, so a later PutSample finds
  // no track and returns -1.
  tracks_.clear();
  tracks_.shrink_to_fit();
  return result;
}

int Mp4Muxer::WriteIndex() {
  std::size_t estimate = 256;
  for (const Mp4Track& track : tracks_) {
    // Only a reservation to avoid regrowth. A sample takes at most 8 bytes in stts, 4 in stsz, 8
    // in co64 and 4 in stss, 24 in all.
    estimate += 512 + track.sps.size() + track.pps.size() + 32 * track.samples.size();
  }
  const std::uint64_t end = position_;
  std::uint8_t header[16];
  BoxBuffer mdat(16);
  // Both forms fill the same 16 bytes from offset 24. With an end of 1040, a free box of 8 is
  // followed by an mdat at 32 of size 1008, its own 8-byte header included. For larger files the
  // size field is 1 and the real size follows in 64 bits, counted from 24.
  if (end - 24 < 0xFFFFFFFFull) {
    mdat.U32(8);
    mdat.Type("free");
    mdat.U32(static_cast<std::uint32_t>(end - 32));
    mdat.Type("mdat");
  } else {
    mdat.U32(1);
    mdat.Type("mdat");
    mdat.U64(end - 24);
  }
  std::memcpy(header, mdat.bytes().data(), sizeof(header));

  try {
    // The whole index is built in memory before the sink is called, so running out of memory here
    // leaves the file as it was.
    BoxBuffer out(estimate);
    const std::size_t moov = out.Begin("moov");
    const std::uint64_t first_ticks = tracks_.empty() ? 0 : TotalTicks(tracks_.front());
    const bool v1 = NeedsVersion1(first_ticks);
    const std::size_t mvhd = out.BeginFull("mvhd", v1 ? 1 : 0, 0);
    TimesAndDuration(
        out,
        v1,
        1000,
        false,
        tracks_.empty() ? 0 : Milliseconds(first_ticks, tracks_.front().desc.time_scale));
    out.U32(0x00010000);
    out.U16(0x0100);
    out.Zeros(10);
    out.Matrix();
    out.Zeros(24);
    // The next free track ID: WriteTrack numbers tracks by index plus 1, and a skipped empty track
    // still uses up its number.
    out.U32(static_cast<std::uint32_t>(tracks_.size() + 1));
    out.End(mvhd);
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      if (!tracks_[i].samples.empty()) WriteTrack(out, tracks_[i], static_cast<int>(i));
    }
    out.End(moov);

    if (const int result = sink_(24, header, sizeof(header), token_); result != 0) return result;
    // The moov box goes right behind the last sample byte, where the mdat box ends.
    const int result = sink_(end, out.bytes().data(), out.bytes().size(), token_);
    if (result == 0) position_ += out.bytes().size();
    return result;
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

void AppendParameterSet(Mp4ParameterSets& list, const std::uint8_t* nal, std::size_t size) {
  // The length field has two bytes, so a longer set cannot be stored and is ignored.
  if (size > 0xFFFF) return;
  for (std::size_t at = 0; at + 2 <= list.size();) {
    const std::size_t length = (static_cast<std::size_t>(list[at]) << 8) | list[at + 1];
    // An encoder may repeat its parameter sets through the stream; an identical one is stored
    // once, so the list does not grow with the video.
    if (length == size && std::memcmp(list.data() + at + 2, nal, size) == 0) return;
    at += 2 + length;
  }
  try {
    list.push_back(static_cast<std::uint8_t>(size >> 8));
    list.push_back(static_cast<std::uint8_t>(size));
    list.insert(list.end(), nal, nal + size);
  } catch (const std::bad_alloc&) {
    // A parameter set that cannot be stored is lost without an error.
  }
}

}  // namespace quorvel
