#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::platform {
namespace {

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::atomic<CrashCallback> g_crash_callback{nullptr};
std::atomic<bool> g_crash_reported{false};

void OnCrashSignal(int signal, siginfo_t* info, void* /*context*/) {
  // Only the first fault is reported: a fault while reporting must not recurse.
  const CrashCallback callback = g_crash_callback.load();
  if (!g_crash_reported.exchange(true) && callback != nullptr) {
    callback(signal, info != nullptr ? info->si_addr : nullptr);
  }
  // Default action: returning re-runs the faulting instruction, which now ends the process.
  ::signal(signal, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::vector<char> buffer(260);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // the name was cut: try again with more room
  }
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
  const std::string line = caption + ": " + text + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
  if (EnvSet("QUORVEL_NO_DIALOGS")) return;
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return;

  std::string title = "--title=" + caption;
  std::string body = "--text=" + text;
  char arg0[] = "zenity";
  char arg1[] = "--error";
  char arg2[] = "--no-markup";
  char* argv[] = {arg0, arg1, arg2, title.data(), body.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "zenity", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void BeginTimerResolution(unsigned /*period_ms*/) {}
void EndTimerResolution(unsigned /*period_ms*/) {}

void InstallCrashSignalHandlers(CrashCallback callback) {
  g_crash_callback.store(callback);
  // The alternate stack lives for the whole process, so it is never freed.
  static std::vector<char> alt_stack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
  stack_t stack{};
  stack.ss_sp = alt_stack.data();
  stack.ss_size = alt_stack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(signal, &action, nullptr);
}

void LowerThreadPriority() {
  constexpr int kBelowNormalStep = 5;
  constexpr int kLowestNice = 19;
  // On Linux a thread id names one thread for PRIO_PROCESS; the process id names the main
  // thread, whose value stands for the process's normal priority.
  errno = 0;
  const int process_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  const id_t thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int thread_nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  const int wanted = std::min(process_nice + kBelowNormalStep, kLowestNice);
  if (wanted > thread_nice) (void)::setpriority(PRIO_PROCESS, thread, wanted);
}

}  // namespace quorvel::platform
