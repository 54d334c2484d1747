// Writes a 2D keypoint cache: a folder with metadata.json (the cameras, the frame rate, the
// number of frames and the opener's source record) and frames.jsonl, one compact JSON line per
// frame set with every camera's boxes, body and hand keypoints and actor labels.
//
// A recording can end without the destructor (a crash, a full disk). metadata.json is valid
// from the start, frames.jsonl is flushed about once a second so that little is lost, and a
// failed write stops the writing at once and is reported; the cache then counts the complete
// lines the file holds, instead of claiming frames it does not hold, and cuts the file back to
// them: a line cut off would stop a reader there, and on a full disk its bytes are the room
// the take's last records need. Readers count the lines themselves.
//
// Every file of the cache is made, written, read back and cut through its folder as held
// (HeldFolder), never through the folder's path: a folder moved meanwhile is still the one
// written into, and no folder is made again at the path it had.
//
// Thread safety: none; the thread that records a take owns its writer.
#pragma once

#include "core/CameraData.h"
#include "core/HeldFolder.h"
#include "pipeline/records/Keypoints2DFrame.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace quorvel {

class Keypoints2DCacheWriter {
 public:
  // Creates the folder (the file system's "create_directories" error when it cannot), opens
  // frames.jsonl afresh (std::runtime_error "cannot write <folder>/frames.jsonl: <reason>",
  // CannotWriteMessage) and writes metadata.json with a frame count of 0. `source` is stored
  // unchanged; "actors" is written only for an actor count above 0.
  Keypoints2DCacheWriter(const std::filesystem::path& folder,
                         const std::vector<CameraData>& cameras,
                         float fps,
                         nlohmann::json source,
                         std::uint64_t actor_count);
  // The same in a folder that is made and held already (a take's "keypoints2d"): nothing is
  // made up its path.
  Keypoints2DCacheWriter(HeldFolder folder,
                         const std::vector<CameraData>& cameras,
                         float fps,
                         nlohmann::json source,
                         std::uint64_t actor_count);
  // Close, with a failure of metadata.json logged as a warning.
  ~Keypoints2DCacheWriter();
  Keypoints2DCacheWriter(const Keypoints2DCacheWriter&) = delete;
  Keypoints2DCacheWriter& operator=(const Keypoints2DCacheWriter&) = delete;

  // Appends one line {"cams", "frame", "ts_ms"} plus every key of `extra` when it is an object
  // (replacing a key of the same name). Returns false, and writes nothing more, once a write
  // to frames.jsonl has failed; the failure is logged once, with the frames the file holds.
  bool WriteFrame(std::uint64_t frame,
                  std::int64_t ts_ms,
                  const Keypoints2DFrame& keypoints,
                  const nlohmann::json& extra);

  // Writes metadata.json with the current frame count through an atomic replacement, into the
  // cache's folder as it is (a folder removed meanwhile is not made again). A failure is logged
  // as a warning and the recording goes on.
  void Finish();

  // Closes frames.jsonl (a write the close fails is a failure of the cache, as a failed frame
  // is: Failed() says so and the count becomes that of the complete lines in the file), then
  // writes metadata.json with the number of frames the file holds. Throws WriteFileAtomic's
  // error when metadata.json cannot be written. Only the first call does anything.
  void Close();
  // Closes frames.jsonl and writes nothing more, metadata.json neither: the cache's folder was
  // removed, and a write would land nowhere. Close then does nothing.
  void Abandon();
  // The cache's folder was moved or renamed while it recorded (its take's folder found moved):
  // its files go on being written through the folder held, wherever it is; the messages name
  // `folder` from now on.
  void FolderMoved(const std::filesystem::path& folder);

  // Frames in frames.jsonl: every line written, or after a failed write the complete lines the
  // file holds (each ended by a line feed and whole), counted from its start.
  std::uint64_t FrameCount() const { return frame_count_; }
  // The "ts_ms" of the first and of the last of those frames; none while there is none.
  std::optional<std::int64_t> FirstTimeMs() const { return first_ts_ms_; }
  std::optional<std::int64_t> LastTimeMs() const { return last_ts_ms_; }
  // True once a write to frames.jsonl has failed.
  bool Failed() const { return failed_; }
  // The system's error number of that failure (errno at the failed call), 0 while none failed
  // or where the system gave none.
  int FailureErrorNumber() const { return error_number_; }

  // The JSON form of one frame's "cams" array.
  static nlohmann::json CamerasToJson(const Keypoints2DFrame& keypoints);

 private:
  void Flush();
  // Stops the writing: closes frames.jsonl, so that nothing more reaches it, counts the frames
  // it holds and cuts it back to them. Logged once.
  void MarkFailed(int error_number);
  // The complete lines of frames.jsonl, from those of the last good flush on.
  void CountLinesOnDisk();
  // Truncates frames.jsonl to its complete lines; a cut that fails is logged as a warning.
  void CutToCompleteLines();
  // frames.jsonl opened with `flags` when it is a regular file; -1 with errno otherwise, EINVAL
  // when it is of another kind.
  int OpenFramesIfRegular(int flags) const;
  // Writes metadata.json with the current frame count; throws WriteFileAtomic's error.
  void WriteMetadata();

  // Opens frames.jsonl afresh and writes metadata.json: the constructors' common part.
  void Open(const std::vector<CameraData>& cameras,
            float fps,
            nlohmann::json source,
            std::uint64_t actor_count);

  HeldFolder folder_;
  std::filesystem::path frames_path_;
  nlohmann::json metadata_;
  // frames.jsonl, opened through the folder held.
  std::ofstream frames_;
  std::uint64_t frame_count_ = 0;
  std::optional<std::int64_t> first_ts_ms_;
  std::optional<std::int64_t> last_ts_ms_;
  // Bytes handed to the stream, the failing line's included.
  std::uint64_t sent_bytes_ = 0;
  // At the last good flush: the lines, their bytes and the last line's time, surely on disk.
  std::uint64_t flushed_count_ = 0;
  std::uint64_t flushed_bytes_ = 0;
  std::optional<std::int64_t> flushed_last_ts_ms_;
  // After a failed write: the bytes of the complete lines at the file's start.
  std::uint64_t complete_bytes_ = 0;
  bool failed_ = false;
  bool closed_ = false;
  int error_number_ = 0;
  std::chrono::steady_clock::time_point last_flush_;
};

}  // namespace quorvel
