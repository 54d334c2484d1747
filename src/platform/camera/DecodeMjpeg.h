// Decoding of one MJPEG camera payload.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

namespace quorvel::platform {

// Decodes the JPEG between the first start-of-image marker (FF D8) and the end of the last
// end-of-image marker (FF D9) into an 8-bit BGR image, without copying the bytes first. Bytes
// around the markers are ignored, as cameras pad their buffers. Without a start marker, without
// an end marker after it, or with fewer than 3 bytes between them, `image` is left untouched;
// otherwise it becomes the decoded image, empty when decoding failed. Never reads outside
// [bytes, bytes + length). Frames without Huffman tables (as many UVC cameras send) decode with
// the standard tables.
void DecodeMjpeg(const std::uint8_t* bytes, std::size_t length, cv::Mat& image);

}  // namespace quorvel::platform
