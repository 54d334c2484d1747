// Writes a recorded images folder while a take records its camera images: per frame set one
// JPEG file per camera ("frame_00042_cam1.jpg"), encoded by a pool of writers, and a
// metadata.json ("quorvel-images/1") with the frame times and the cameras that replay reads.
//
// metadata.json is written when the recorder finishes and, so that a crash while recording
// still leaves a folder that replays, also rewritten every few seconds while frames arrive,
// listing the frames queued so far. It is written into the recorder's folder as it is: a folder
// removed while it records is not made again. A recorder given its folder held (a take's
// "images") writes every file, the images and metadata.json, through the folder held, wherever
// it is now, and never at its path.
//
// Thread safety: made, fed and destroyed on one thread (the input handler's owner, under its
// recorder lock); the writer threads are the recorder's own.
#pragma once

#include "core/CameraData.h"
#include "core/HeldFolder.h"
#include "pipeline/records/FrameSet.h"
#include "takes/ImageWriterPool.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kImagesFormat = "quorvel-images/1";

struct InputRecorderOptions {
  // How often metadata.json is rewritten while frames arrive; 0 rewrites it after every set.
  std::chrono::milliseconds metadata_interval{3000};
  // How an image becomes a file (tests slow it down or make it fail).
  ImageWriteFunction write = WriteImageFile;
};

class InputRecorder {
 public:
  // Writes into `folder`, or with `timestamped` into a new sub-folder of it named after the
  // local time ("2025_03_07_18_04_59"). Creates missing folders; throws the
  // std::filesystem::filesystem_error of "exists" or "create_directories" when it cannot.
  InputRecorder(const std::string& folder,
                const std::vector<CameraData>& cameras,
                bool timestamped,
                InputRecorderOptions options = InputRecorderOptions());
  // Writes into the folder held (made already): nothing is made up its path.
  InputRecorder(HeldFolder folder,
                const std::vector<CameraData>& cameras,
                InputRecorderOptions options = InputRecorderOptions());
  // Finishes: every queued image is written, then metadata.json. Never throws; a failure to
  // write metadata.json is logged as a warning.
  ~InputRecorder();
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // Queues the set's images (sharing their pixels) and records its times. Waits while the
  // writers' queue is full. Throws std::runtime_error "No frames to save." for a set without
  // images (nothing is recorded then).
  void AddFrameSet(const FrameSet& frame_set);

  // The folder written into (with the timestamped sub-folder when there is one).
  const std::string& Folder() const { return folder_; }
  // Every queued image is written (or failed), and metadata.json; later calls do nothing.
  // Returns the number of images that could not be written.
  std::size_t Finish();

 private:
  void WriteMetadata();
  void MakeMetadata(const std::vector<CameraData>& cameras);

  std::int32_t frame_index_ = 0;
  std::string folder_;
  // The folder as held when it was given so; holds nothing otherwise.
  HeldFolder held_;
  bool finished_ = false;
  std::size_t failed_images_ = 0;
  InputRecorderOptions options_;
  std::unique_ptr<ImageWriterPool> writers_;
  nlohmann::json metadata_;
  std::chrono::steady_clock::time_point last_metadata_write_;
};

// "frame_" + frame index with at least 5 digits + "_cam" + camera index + ".jpg".
std::string RecordedImageFileName(std::int64_t frame_index, int camera_index);

// True when folder/metadata.json opens, parses and carries "format_version"
// "quorvel-images/1"; false otherwise, parse errors included.
bool IsImageRecording(const std::string& folder);

}  // namespace quorvel
