// Operating-system services behind a small interface of our own, so that the rest of the
// application names no platform API. This is the Linux implementation.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::platform {

// The running executable's full file name, or an empty path when the system gives none.
// Reads /proc/self/exe with a buffer that grows until the name fits whole.
std::filesystem::path ExecutablePath();

// Shows an error message to the user and returns when it has been dismissed.
// The text always goes to standard error. Where a display exists (DISPLAY or WAYLAND_DISPLAY
// set) and `zenity` is installed, an error dialog is shown as well; it is started with an
// argument vector, never through a shell, because the text can carry file and joint names.
// Setting QUORVEL_NO_DIALOGS to a non-empty value suppresses the dialog (tests set it so that
// no dialog can block an unattended run).
void ShowErrorBox(const std::string& caption, const std::string& text);

// The system timer resolution. Linux timers are already fine-grained, so these do nothing;
// they stay at the places where the program raises and restores the resolution.
void BeginTimerResolution(unsigned period_ms);
void EndTimerResolution(unsigned period_ms);

// Lowers the calling thread below the process's normal priority (the counterpart of a
// below-normal thread priority): its nice value becomes the process's plus 5, capped at 19, and
// is never lowered by this call. A refusal by the system is ignored. Threads that this thread
// starts afterwards inherit the value.
void LowerThreadPriority();

// Called with the signal number and the faulting address when the process crashes.
using CrashCallback = void (*)(int signal, const void* address);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate signal stack (so a
// stack overflow can still be reported). The callback runs once; a second fault, or a fault
// inside the callback, goes straight to the default action. After the callback the default
// action ends the process.
void InstallCrashSignalHandlers(CrashCallback callback);

}  // namespace quorvel::platform
