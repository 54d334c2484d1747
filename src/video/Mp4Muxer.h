// Writes an ISO base media file ("mp42") holding H.264 video tracks: ftyp, then a free box and
// the mdat box (or a 64-bit mdat box), then the index (moov) at the end. Sample bytes go to
// their final place in the file at once through a sink that writes at absolute offsets; only
// the sample records are kept in memory, and the whole moov box is built and appended at Close.
//
// Error codes: 0 success, -1 bad arguments or a stream that breaks the track writer's rules,
// -2 out of memory or a continuation without a sample; any other value comes from the sink.
//
// Thread safety: none; a muxer is used by one thread at a time (the render's encoding worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// The sink: writes `size` bytes at the absolute file `offset`; 0 on success, anything else on
// failure (passed back unchanged by the muxer).
using Mp4WriteCallback = int (*)(std::uint64_t offset,
                                 const void* data,
                                 std::size_t size,
                                 void* token);

enum class Mp4MediaKind { Video };

// What a track is made from.
struct Mp4TrackDesc {
  std::uint32_t object_type = 0x21;  // 0x21: H.264
  char language[4] = {'u', 'n', 'd', '\0'};
  Mp4MediaKind kind = Mp4MediaKind::Video;
  std::uint32_t time_scale = 90000;    // ticks per second
  std::uint32_t default_duration = 0;  // for a sample given duration 0
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Mp4Sample {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  bool sync = false;
};

// A parameter-set list: entries of a 16-bit big-endian length and one NAL unit, in the order
// first seen.
using Mp4ParameterSets = std::vector<std::uint8_t>;

struct Mp4Track {
  Mp4TrackDesc desc;
  std::vector<Mp4Sample> samples;
  Mp4ParameterSets sps;
  Mp4ParameterSets pps;
};

enum class Mp4SampleKind {
  Default = 0,       // a new ordinary sample
  RandomAccess = 1,  // a new sync sample
  Continuation = 2,  // more bytes of the last sample
};

class Mp4Muxer {
 public:
  // Writes the ftyp box and 8 provisional bytes at offset 24; the next sample byte goes to 40.
  // Null when a write failed or memory ran out.
  static std::unique_ptr<Mp4Muxer> Open(Mp4WriteCallback sink, void* token);

  // The new track's 0-based index (its ID in the file is index + 1); -2 when memory ran out.
  int AddTrack(const Mp4TrackDesc& desc);
  int PutSample(
      int track, const void* data, std::size_t size, std::uint32_t duration, Mp4SampleKind kind);
  // Writes the mdat header and appends the moov box, then frees every track (the muxer can be
  // destroyed afterwards; it holds nothing). Returns 0, -2 (nothing written) or the sink's
  // failure.
  int Close();

  Mp4Track* TrackAt(int track);
  std::uint64_t WritePosition() const { return position_; }

 private:
  Mp4Muxer(Mp4WriteCallback sink, void* token) : sink_(sink), token_(token) {}
  int WriteIndex();

  std::vector<Mp4Track> tracks_;
  std::uint64_t position_ = 40;
  Mp4WriteCallback sink_;
  void* token_;
};

// Appends a NAL unit to a parameter-set list unless an entry with the same bytes is there
// already (the encoder repeats its SPS and PPS before every IDR picture). A unit that cannot be
// stored (over 65535 bytes, or no memory) is left out.
void AppendParameterSet(Mp4ParameterSets& list, const std::uint8_t* nal, std::size_t size);

}  // namespace quorvel
