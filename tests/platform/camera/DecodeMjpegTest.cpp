/*
 * Runs DecodeMjpeg on payloads built from one JPEG that is encoded in memory. Each table entry
 * turns that JPEG into a payload and names the result: the pixels of the plain decode, an output
 * image left as it was, or an output image made empty. The test decodes the unchanged JPEG first
 * and uses it as the reference, so both sides carry the same JPEG loss and the comparison can be
 * exact.
 */
#include "platform/camera/DecodeMjpeg.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

cv::Mat Picture() {
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(30, 90, 200));
  cv::circle(image, {20, 24}, 10, cv::Scalar(250, 250, 10), cv::FILLED);
  cv::rectangle(image, {40, 5}, {60, 40}, cv::Scalar(0, 0, 0), cv::FILLED);
  return image;
}

Bytes Jpeg() {
  Bytes bytes;
  cv::imencode(".jpg", Picture(), bytes);
  return bytes;
}

// The same JPEG without its Huffman table segments (FF C4), as many UVC cameras send frames.
Bytes WithoutHuffmanTables(const Bytes& jpeg) {
  // The start marker FF D8 has no length field, so it is copied on its own and the walk over the
  // segments begins at byte 2.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (marker == 0xDA) break;  // start of scan: the rest is entropy-coded data
    // A segment's length counts its own two bytes but not the two marker bytes, so the segment
    // spans 2 + length: a length of 0x0043 is 67 and covers 69 bytes.
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + length);
    i += 2 + length;
  }
  // The break leaves i on the FF of the start-of-scan marker, so the scan header is copied
  // together with the data and the end marker.
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

enum class Outcome { kDecodedLikePlain, kUntouched, kEmptied };

struct DecodeCase {
  std::string label;
  std::function<Bytes(const Bytes& jpeg)> make;
  Outcome outcome;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const DecodeCase kCases[] = {
    {"Plain", [](const Bytes& j) { return j; }, Outcome::kDecodedLikePlain},
    {"GarbageAroundTheMarkers",
     [](const Bytes& j) {
       // FF and D9 both occur in front but not side by side, and the last FF is followed by 7F, so
       // the padding holds neither a start nor an end marker.
       return Concat({{0x00, 0xFF, 0x12, 0xD9}, j, {0x00, 0x00, 0xFF, 0x7F}});
     },
     Outcome::kDecodedLikePlain},
    {"WithoutHuffmanTables",
     [](const Bytes& j) { return WithoutHuffmanTables(j); },
     Outcome::kDecodedLikePlain},
    {"NoStartMarker",
     [](const Bytes& j) { return Bytes(j.begin() + 2, j.end()); },
     Outcome::kUntouched},
    {"NoEndMarker",
     [](const Bytes& j) { return Bytes(j.begin(), j.end() - 2); },
     Outcome::kUntouched},
    {"EndMarkerBeforeStart",
     [](const Bytes& j) {
       // Both markers are present but in the wrong order: the JPEG's own end marker is cut off and
       // the only other one stands before the start.
       return Concat({{0xFF, 0xD9}, Bytes(j.begin(), j.end() - 2)});
     },
     Outcome::kUntouched},
    {"MarkersAlone",
     [](const Bytes&) {
       return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
     },
     Outcome::kEmptied},
    {"Empty", [](const Bytes&) { return Bytes{}; }, Outcome::kUntouched},
    {"TruncatedHeader",
     [](const Bytes& j) {
       // The first 40 bytes end long before the image data. The added end marker gives the payload
       // both markers, so the failure comes from decoding and not from the marker search.
       return Concat({Bytes(j.begin(), j.begin() + 40), {0xFF, 0xD9}});
     },
     Outcome::kEmptied},
};

class DecodeMjpegTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMjpegTest, DecodesBetweenTheMarkersOnly) {
  const Bytes jpeg = Jpeg();
  cv::Mat plain;
  DecodeMjpeg(jpeg.data(), jpeg.size(), plain);
  ASSERT_EQ(plain.size(), cv::Size(64, 48));

  // Exactly the payload's bytes live in their own allocation, so a read past it is caught by
  // the sanitizers.
  const Bytes payload = GetParam().make(jpeg);
  std::vector<std::uint8_t> exact(payload);
  const cv::Mat sentinel(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  // Assigning a cv::Mat shares the pixel buffer, so an image that was not replaced still has the
  // sentinel's data pointer, which the kUntouched branch compares.
  cv::Mat image = sentinel;
  DecodeMjpeg(exact.data(), exact.size(), image);

  switch (GetParam().outcome) {
    case Outcome::kDecodedLikePlain:
      ASSERT_EQ(image.size(), plain.size());
      EXPECT_EQ(image.type(), CV_8UC3);
      // The infinity norm is the largest difference in any channel of any pixel, so 0 demands
      // identical images.
      EXPECT_EQ(cv::norm(image, plain, cv::NORM_INF), 0.0);
      break;
    case Outcome::kUntouched:
      EXPECT_EQ(image.data, sentinel.data);
      break;
    case Outcome::kEmptied:
      EXPECT_TRUE(image.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Payloads,
                         DecodeMjpegTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel::platform
