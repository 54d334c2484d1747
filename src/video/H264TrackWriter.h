// Feeds one H.264 track of an Mp4Muxer from the encoder's Annex-B byte stream: SPS and PPS go
// to the track's parameter-set lists (the sample description), each picture's slices become one
// sample of 4-byte length-prefixed NAL units, and nothing is written before the first SPS, PPS
// and IDR slice. Only coded slices (types 1 and 5) start or extend samples; an SEI unit is put in
// front of the next picture's first slice; every other unit type is dropped.
//
// Thread safety: none; used by the one thread that owns its muxer.
#pragma once

#include "video/Mp4Muxer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

class H264TrackWriter {
 public:
  // Adds the video track (H.264, "und", 90000 ticks a second) to `muxer`. Returns 0, or the
  // muxer's error.
  int Init(Mp4Muxer* muxer, std::int32_t width, std::int32_t height);
  // One buffer of Annex-B NAL units; the first slice of a picture carries `duration`.
  int WriteNals(const std::uint8_t* data, std::size_t size, std::uint32_t duration);
  void Clear();

 private:
  int WriteSlice(const std::uint8_t* nal, std::size_t size, int type, std::uint32_t duration);

  Mp4Muxer* muxer_ = nullptr;
  int track_ = -1;
  bool need_sps_ = true;
  bool need_pps_ = true;
  bool need_idr_ = true;
  // Length-prefixed SEI units waiting for the next picture's first slice.
  std::vector<std::uint8_t> pending_sei_;
};

}  // namespace quorvel
