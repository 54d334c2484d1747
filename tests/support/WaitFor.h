// Waits that poll: for a condition another thread or process makes true, with a generous deadline
// so that a slow or sanitizer run still gets there, and a result the caller checks.
//
// A wait for long work (a take processed, a video rendered, a calibration solved) has no total
// deadline: a busy machine or a sanitizer build can stretch it past any fixed one. It watches a
// progress probe instead and gives up when the probe has not changed for a long while; where the
// probe moves by itself (a clock), also when the awaited event has not come within minutes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>

namespace quorvel::testing {

// Asks `done` every `poll` until it comes true or `deadline` passes; returns whether it came
// true.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(60),
             std::chrono::milliseconds poll = std::chrono::milliseconds(2));

// Where long work has got to, as a progress probe reads it: any text that changes whenever the
// work moves on (a task's stage and fraction, a count of frames or files written). Two reads
// that are equal mean nothing moved in between. A failed wait prints the last one.
using ProgressValue = std::string;

// How long the progress of work may stand still before a wait for it fails: under
// ThreadSanitizer, on a loaded machine, one step of a solve or one rendered frame may take
// tens of seconds.
inline constexpr std::chrono::milliseconds kStillFor = std::chrono::seconds(120);

// How long an awaited event may take when the wait's progress moves by itself (see
// WaitBounds::within): long, for a loaded machine under ThreadSanitizer, and well within the
// test programs' time limit (ten minutes), so that a wait for an event that never comes fails
// with its message rather than at the limit.
inline constexpr std::chrono::milliseconds kEventWithin = std::chrono::minutes(5);

// When a wait for long work gives up, and what its failure names.
struct WaitBounds {
  // What the wait awaits, as its failure names it ("the take to start recording").
  std::string event = "the work";
  // How long the progress may read the same.
  std::chrono::milliseconds still_for = kStillFor;
  // How long the event itself may take, however the progress moves; zero for no bound. A wait
  // whose progress is the awaited work's own (a task's fraction, frames written) needs none. One
  // whose progress moves whether or not the event comes (the frames of a live capture come on
  // the cameras' clock, a child process that captures takes CPU time) never stands still, so
  // only this bound ends it when the event never comes. Long, for a loaded machine under
  // ThreadSanitizer: minutes.
  std::chrono::milliseconds within{0};
};

// A wait's event where only the line that waits says what it is: "the condition at
// CaptureRoadTest.cpp:221".
inline std::string ConditionAt(const std::source_location& at) {
  return "the condition at " + std::filesystem::path(at.file_name()).filename().string() + ":" +
         std::to_string(at.line());
}

// Asks `done` every `poll` until it comes true; false, with a test failure naming the event and
// the last progress, once `progress` has read the same for `bounds.still_for` (however long the
// whole wait took) or the wait has taken `bounds.within`.
bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     const WaitBounds& bounds = {},
                     std::chrono::milliseconds poll = std::chrono::milliseconds(2));
bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     std::chrono::milliseconds still_for,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(2));

// The same for a frame loop: runs `step` (a frame) and then asks `done`, over and over, until
// `done` comes true. No frame budget: on a busy machine the frames may come faster than the
// work they wait for moves.
bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      const WaitBounds& bounds = {});
bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      std::chrono::milliseconds still_for);

// Waits until `file` holds `text`: a log that a process writes as it goes may get a line a little
// after the process shows what the line says.
bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline);

}  // namespace quorvel::testing
