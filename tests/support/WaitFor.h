// Waits that poll: for a condition another thread or process makes true, with a generous deadline
// so that a slow or sanitizer run still gets there, and a result the caller checks.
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

// Waits until `file` holds `text`: a log that a process writes as it goes may get a line a little
// after the process shows what the line says.
bool WaitForFileText(const std::filesystem::path& file,
                     const std::string& text,
                     std::chrono::milliseconds deadline);

}  // namespace quorvel::testing
