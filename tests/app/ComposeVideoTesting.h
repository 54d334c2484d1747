// The render driver's run and target, for the tests of the GUI application: one definition for
// every test program of this folder that reaches them.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/OffscreenTarget.h"
#include "video/ComposeVideo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace quorvel {

// 0.2 s at 10 fps through one camera at a box: two frames, the first one "01_Main/0001.png".
inline constexpr const char* kTwoFrameBoxComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Shell",
  "fps": 10.0,
  "range": [0.0, 0.2],
  "aspect": 1.7777777777777777,
  "active_camera": "e1",
  "next_id": 3,
  "entities": [
    {"id": "e1", "name": "Main", "camera": {"focal_mm": 24.0}, "transform": {"t": [0.0, -5.0, 1.0]}},
    {"id": "e2", "name": "Box", "prop": {"shape": "box", "size": [0.4, 0.4, 0.4]}}
  ]
})";

struct ComposeVideoTesting {
  static bool Running(const ComposeVideo& video) { return video.run_ != nullptr; }
  static bool Done(const ComposeVideo& video) { return video.done_; }
  static const OffscreenTarget& Target(const ComposeVideo& video) { return video.target_; }
  static std::uint64_t Written(const ComposeVideo& video) { return video.frames_written_; }
  static const std::filesystem::path& Folder(const ComposeVideo& video) {
    return video.done_folder_;
  }
  // Starts a render of the open composition in the format given, and waits until its folders
  // are made (or could not be), as the frames after the start would take them.
  static void Start(ComposeVideo& video, bool mp4) {
    video.mp4_ = mp4;
    video.Start(video.session()->document());
    while (video.run_ && video.run_->making && !video.TakeMadeFolders()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Starts a render of the open composition as PNG frames, as the dialog's Render button does:
  // its folders are made by the frames that follow.
  static void StartInFrame(ComposeVideo& video) {
    video.mp4_ = false;
    video.Start(video.session()->document());
  }
  // The frames the running render has handed to its worker so far (0 without one).
  static std::uint64_t Rendered(const ComposeVideo& video) {
    return video.run_ ? video.run_->rendered : 0;
  }
  // The jobs the worker has still to run, plus one while it runs one: 0 once it is idle.
  static std::size_t Pending(ComposeVideo& video) { return video.jobs_->PendingCount(); }
  // The running render's folder.
  static const std::filesystem::path& RunFolder(const ComposeVideo& video) {
    return video.run_->folder;
  }
  // The running render stopped, as its Stop button stops it.
  static void Stop(ComposeVideo& video) {
    if (video.run_) video.run_->stop = true;
  }
};

}  // namespace quorvel
