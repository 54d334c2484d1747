// The render driver's run and target, for the tests of the GUI application: one definition for
// every test program of this folder that reaches them.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/OffscreenTarget.h"
#include "video/ComposeVideo.h"

#include <cstdint>
#include <filesystem>

namespace quorvel {

struct ComposeVideoTesting {
  static bool Running(const ComposeVideo& video) { return video.run_ != nullptr; }
  static bool Done(const ComposeVideo& video) { return video.done_; }
  static const OffscreenTarget& Target(const ComposeVideo& video) { return video.target_; }
  static std::uint64_t Written(const ComposeVideo& video) { return video.frames_written_; }
  static const std::filesystem::path& Folder(const ComposeVideo& video) {
    return video.done_folder_;
  }
  // Starts a render of the open composition in the format given.
  static void Start(ComposeVideo& video, bool mp4) {
    video.mp4_ = mp4;
    video.Start(video.session()->document());
  }
  // The frames the running render has handed to its worker so far (0 without one).
  static std::uint64_t Rendered(const ComposeVideo& video) {
    return video.run_ ? video.run_->rendered : 0;
  }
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
