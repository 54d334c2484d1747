// Waits that poll: for a condition another thread or process makes true, with a generous deadline
// so that a slow or sanitizer run still gets there, and a result the caller checks.
//
// A wait for long work (a take processed, a video rendered, a calibration solved) has no total
// deadline: a busy machine or a sanitizer build can stretch it past any fixed one. It watches a
// progress probe instead and gives up only when the probe has not changed for a long while.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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

// Asks `done` every `poll` until it comes true; false once `progress` has read the same for
// `still_for` (however long the whole wait took).
bool WaitWhileMoving(const std::function<bool()>& done,
                     const std::function<ProgressValue()>& progress,
                     std::chrono::milliseconds still_for = kStillFor,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(2));

// The same for a frame loop: runs `step` (a frame) and then asks `done`, over and over, until
// `done` comes true; false once `progress` has read the same for `still_for`. No frame budget:
// on a busy machine the frames may come faster than the work they wait for moves.
bool StepsWhileMoving(const std::function<void()>& step,
                      const std::function<bool()>& done,
                      const std::function<ProgressValue()>& progress,
                      std::chrono::milliseconds still_for = kStillFor);

// Waits until `file` holds `text`: a log that a process writes as it goes may get a line a little
// after the process shows what the line says.
bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline);

}  // namespace quorvel::testing
