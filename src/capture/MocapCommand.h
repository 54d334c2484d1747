// The commands the GUI thread posts to the capture controller, and the recording state the
// controller publishes back for the Transport window.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace quorvel {

// Start the live pipeline on the cameras or on the chosen recording (ignored in Mocap).
struct MocapStartCommand {};
// Back to Preview; from Preview it reopens the cameras.
struct MocapPreviewCommand {};
// Turns the recording request on (with what the take keeps) or off.
struct MocapRecordCommand {
  bool start = false;
  bool keypoints = true;
  bool images = false;
  bool animation = true;
};
// The folder Mocap replays from its next start: a take, a recorded images folder or a 2D
// keypoint cache; null means the live cameras.
struct MocapInputSourceCommand {
  std::shared_ptr<const std::string> path;
};

using MocapCommand = std::variant<MocapStartCommand,         // 0
                                  MocapPreviewCommand,       // 1
                                  MocapRecordCommand,        // 2
                                  MocapInputSourceCommand>;  // 3

// What the Transport window shows of the recording.
struct RecordingState {
  bool requested = false;  // the recording request is on
  // A take is open (made by its writer), or ended and still being written.
  bool recording = false;
  // The request is on in Mocap and no take is open yet (preparing or calibrating).
  bool waiting = false;
  std::string take_name{};  // the recording take's name; empty when none is
  double duration_s = 0.0;  // between the take's first and last frame; 0 without a take
  bool keep_keypoints = true;
  bool keep_images = false;
  bool keep_animation = true;
  // The folder (UTF-8) in which the writer made its last take, kept once the take closed; empty
  // before the first. The project's listing may show that take only much later (a slow share):
  // the next name counts it meanwhile.
  std::string made_take{};
  // The name of a take (open or ending) whose writer has waited for its folder to answer for a
  // second or more; empty while none waits.
  std::string waiting_take{};
};

}  // namespace quorvel
