#include "video/H264TrackWriter.h"

#include <new>

namespace quorvel {
namespace {

constexpr int kSlice = 1;
constexpr int kIdrSlice = 5;
constexpr int kSei = 6;
constexpr int kSps = 7;
constexpr int kPps = 8;

// The next start code (two or more zero bytes, then 0x01) at or after `from`: the index of its
// zero run's first byte, and the index right after its 0x01; npos when there is none.
struct StartCode {
  std::size_t begin = 0;
  std::size_t after = 0;
};

bool FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from, StartCode& out) {
  std::size_t zeros = 0;
  for (std::size_t i = from; i < size; ++i) {
    if (data[i] == 0) {
      ++zeros;
    } else if (data[i] == 1 && zeros >= 2) {
      out.begin = i - zeros;
      out.after = i + 1;
      return true;
    } else {
      zeros = 0;
    }
  }
  return false;
}

// The unsigned Exp-Golomb value starting at the first bit after the NAL header byte (the
// slice's first_mb_in_slice); emulation prevention bytes cannot occur this early in a slice
// header of a sane size.
std::uint64_t FirstMbInSlice(const std::uint8_t* nal, std::size_t size) {
  std::size_t bit = 8;
  const std::size_t bits = size * 8;
  auto read = [&]() -> int {
    if (bit >= bits) return -1;
    const int v = (nal[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return v;
  };
  int leading = 0;
  for (;;) {
    const int b = read();
    if (b < 0) return 0;
    if (b == 1) break;
    if (++leading > 32) return 0;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < leading; ++i) {
    const int b = read();
    if (b < 0) return 0;
    value = (value << 1) | static_cast<std::uint64_t>(b);
  }
  return (std::uint64_t{1} << leading) - 1 + value;
}

void AppendLengthPrefixed(std::vector<std::uint8_t>& out, const std::uint8_t* nal, std::size_t n) {
  const auto length = static_cast<std::uint32_t>(n);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), nal, nal + n);
}

}  // namespace

int H264TrackWriter::Init(Mp4Muxer* muxer, std::int32_t width, std::int32_t height) {
  if (muxer == nullptr) return -1;
  Mp4TrackDesc desc;
  desc.width = width;
  desc.height = height;
  const int track = muxer->AddTrack(desc);
  if (track < 0) return track;
  muxer_ = muxer;
  track_ = track;
  need_sps_ = need_pps_ = need_idr_ = true;
  pending_sei_.clear();
  return 0;
}

void H264TrackWriter::Clear() {
  muxer_ = nullptr;
  track_ = -1;
  need_sps_ = need_pps_ = need_idr_ = true;
  pending_sei_.clear();
  pending_sei_.shrink_to_fit();
}

int H264TrackWriter::WriteNals(const std::uint8_t* data, std::size_t size, std::uint32_t duration) {
  Mp4Track* track = muxer_ == nullptr ? nullptr : muxer_->TrackAt(track_);
  if (track == nullptr || (data == nullptr && size > 0)) return -1;
  StartCode code;
  if (!FindStartCode(data, size, 0, code)) return 0;
  for (;;) {
    const std::size_t begin = code.after;
    StartCode next;
    const bool has_next = FindStartCode(data, size, begin, next);
    std::size_t end = has_next ? next.begin : size;
    if (!has_next) {
      while (end > begin && data[end - 1] == 0) --end;
    }
    if (end <= begin) return 0;
    const std::uint8_t* nal = data + begin;
    const std::size_t length = end - begin;
    const int type = nal[0] & 0x1F;
    if (type == kSps) {
      AppendParameterSet(track->sps, nal, length);
      need_sps_ = false;
    } else if (type == kPps) {
      AppendParameterSet(track->pps, nal, length);
      need_pps_ = false;
    } else if (type == kSlice || type == kIdrSlice || type == kSei) {
      if (need_sps_) return -1;
      if (type == kIdrSlice) need_idr_ = false;
      if (!need_pps_ && !need_idr_) {
        if (type == kSei) {
          try {
            AppendLengthPrefixed(pending_sei_, nal, length);
          } catch (const std::bad_alloc&) {
            return -2;
          }
        } else if (const int result = WriteSlice(nal, length, type, duration); result != 0) {
          return result;
        }
      }
    }
    // Access unit delimiters, end of sequence or stream, filler data and reserved types carry
    // nothing a sample needs: dropped.
    if (!has_next) return 0;
    code = next;
  }
}

int H264TrackWriter::WriteSlice(const std::uint8_t* nal,
                                std::size_t size,
                                int type,
                                std::uint32_t duration) {
  const bool starts_picture = FirstMbInSlice(nal, size) == 0;
  std::vector<std::uint8_t> copy;
  try {
    if (starts_picture) copy.swap(pending_sei_);
    AppendLengthPrefixed(copy, nal, size);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  const Mp4SampleKind kind = !starts_picture     ? Mp4SampleKind::Continuation
                             : type == kIdrSlice ? Mp4SampleKind::RandomAccess
                                                 : Mp4SampleKind::Default;
  return muxer_->PutSample(track_, copy.data(), copy.size(), duration, kind);
}

}  // namespace quorvel
