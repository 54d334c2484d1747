// Reads a 2D keypoint cache (metadata.json and frames.jsonl, see Keypoints2DCacheWriter) one
// frame at a time, in file order.
//
// A recording cut short by a crash leaves its last line cut off: that line is skipped with a
// warning naming the file, while a malformed line anywhere else is an error. The frame count
// is that of the lines in frames.jsonl, not the stored one, which a crash leaves at 0. A body
// must hold 26 keypoints and a hand 21; a null coordinate or score (a non-finite number when
// it was written) reads as an absent keypoint.
//
// Thread safety: none; a reader belongs to the thread that made it.
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/Keypoints2DFrame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One line of frames.jsonl.
struct Keypoints2DCacheFrame {
  std::uint64_t frame = 0;
  std::int64_t ts_ms = 0;
  Keypoints2DFrame keypoints;  // actor_count set from the metadata's "actors"
  // Per camera as the line holds them (any length); empty when the line has none.
  std::vector<std::int64_t> cam_ts_ms;
};

class Keypoints2DCacheReader {
 public:
  // Reads metadata.json and opens frames.jsonl. Throws "cannot find config file: <path>" for a
  // missing metadata.json, "unsupported 2D keypoint cache format: <tag>" for another format,
  // "cannot read <folder>/frames.jsonl", and "<path>: <JSON library message>" for a malformed
  // metadata.json, a missing key or a value of the wrong type.
  explicit Keypoints2DCacheReader(const std::filesystem::path& folder);
  Keypoints2DCacheReader(const Keypoints2DCacheReader&) = delete;
  Keypoints2DCacheReader& operator=(const Keypoints2DCacheReader&) = delete;

  // The next frame, or nothing at the end. Empty lines are skipped, and so is a malformed last
  // line (with a warning). Throws "<path> line <n>: <problem>" for any other bad line.
  std::optional<Keypoints2DCacheFrame> Next();

  const nlohmann::json& Metadata() const { return metadata_; }
  const std::vector<CameraData>& Cameras() const { return cameras_; }
  float Fps() const { return fps_; }
  // The number of non-empty lines of frames.jsonl (a cut-off last line included).
  std::uint64_t FrameCount() const { return frame_count_; }
  // The "frame_count" of metadata.json: 0 after a crash while recording.
  std::uint64_t StoredFrameCount() const { return stored_frame_count_; }
  std::uint64_t Actors() const { return actors_; }

 private:
  Keypoints2DCacheFrame ParseLine(const nlohmann::json& line) const;
  // True when nothing but empty lines follows the current position of frames.jsonl.
  bool AtLastLine();

  std::filesystem::path frames_path_;
  nlohmann::json metadata_;
  std::vector<CameraData> cameras_;
  float fps_ = 0.0f;
  std::uint64_t frame_count_ = 0;
  std::uint64_t stored_frame_count_ = 0;
  std::uint64_t actors_ = 0;
  std::ifstream frames_;
  std::uint64_t line_number_ = 0;
};

}  // namespace quorvel
