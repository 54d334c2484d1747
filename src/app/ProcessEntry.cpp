#include "app/ProcessEntry.h"

#include "core/AsideWork.h"
#include "core/FatalError.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadName.h"
#include "platform/System.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// How often the closing frame is drawn while a wait runs.
constexpr std::chrono::milliseconds kShowEvery{15};

// Set once the exit has left a thread held: the process must end without destructors.
std::atomic<bool> g_held_threads_left{false};

}  // namespace

int RunProcess(const std::function<void(const std::filesystem::path& exe_dir)>& run_app) {
  try {
    SetupLogging(AppDataDir() / "logs");
  } catch (const std::exception& e) {
    // Console logging only for this run; start-up goes on.
    LogLine(kLogError) << e.what();
  }
  InstallCrashHandlers();
  LogLine(kLogInfo) << kProductName << " " << kVersion << " starting";
  platform::BeginTimerResolution(1);

  int exit_code = 0;
  try {
    const std::filesystem::path exe_dir = ExecutableDir();
    run_app(exe_dir);  // the application object is destroyed before this returns or throws
  } catch (const std::exception& e) {
    // Also when the exit left a thread held: what took the application down is said first.
    ReportFatalError(std::string("Quorvel could not go on: ") + e.what());
    exit_code = 1;
  }
  // A held thread still uses what the destructors of the process would take down.
  if (HeldThreadsLeft()) EndProcessNow(1);
  // The exit does not wait for a look held by the file system; it may end after the statics it
  // logs through are gone, so the process does not take them down.
  if (!AsideWork::Instance().Running().empty()) EndProcessNow(exit_code);

  platform::EndTimerResolution(1);
  LogLine(kLogInfo) << "Quorvel exited";
  FlushLog();
  return exit_code;
}

void EndProcessNow(int exit_code) {
  platform::EndTimerResolution(1);
  LogLine(kLogInfo) << "Quorvel exited";
  FlushLog();
  std::_Exit(exit_code);
}

void LeaveHeldThreads() { g_held_threads_left.store(true); }

bool HeldThreadsLeft() { return g_held_threads_left.load(); }

ExitStops::ExitStops(std::chrono::milliseconds limit, Show show)
    : limit_(limit), show_(std::move(show)) {}

ExitStops::~ExitStops() {
  // Left by an exception: the waits still use what the caller holds.
  for (Running& running : running_) {
    if (running.answer.valid()) running.answer.wait();
  }
}

void ExitStops::Start(const std::string& what, std::function<bool()> wait) {
  try {
    running_.push_back({what, std::async(std::launch::async, [wait] {
                          NameThisThread("exit wait");
                          return wait();
                        })});
    return;
  } catch (const std::system_error&) {
    // No thread to be had: the wait runs here, without the closing frame.
  }
  std::promise<bool> answer;
  try {
    answer.set_value(wait());
  } catch (...) {
    answer.set_exception(std::current_exception());
  }
  running_.push_back({what, answer.get_future()});
}

bool ExitStops::Join() { return JoinWaits(/*say_together=*/true); }

bool ExitStops::JoinWaits(bool say_together) {
  bool ended = true;
  std::exception_ptr failure;
  // Those still running once all were started ran side by side: the ones of them given up were
  // given up together, each within its one bound, rather than one after another.
  std::vector<bool> running_at_join;
  running_at_join.reserve(running_.size());
  for (const Running& running : running_) {
    running_at_join.push_back(running.answer.wait_for(std::chrono::seconds(0)) !=
                              std::future_status::ready);
  }
  std::vector<std::string> together;
  for (std::size_t i = 0; i < running_.size(); ++i) {
    Running& running = running_[i];
    if (show_) {
      // Bounded by the wait itself: the window says what it waits for until it returns. The
      // waits before this one have returned, so it is the first one still running.
      while (running.answer.wait_for(kShowEvery) != std::future_status::ready) show_(running.what);
    }
    try {
      if (!running.answer.get()) {
        ended = false;
        if (say_together && running_at_join[i]) together.push_back(running.what);
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  running_.clear();
  if (!together.empty()) {
    std::string names;
    for (const std::string& what : together) names += (names.empty() ? "" : ", ") + what;
    LogLine(kLogInfo) << "[ExitStops] given up together, within one wait: " << names;
  }
  if (!ended) given_up_ = true;
  if (failure) std::rethrow_exception(failure);
  return ended;
}

bool ExitStops::Wait(const std::string& what, const std::function<bool()>& wait) {
  if (show_) {
    Start(what, wait);
    return JoinWaits(/*say_together=*/false);
  }
  // Nothing to show meanwhile: no thread is needed.
  const bool ended = wait();
  if (!ended) given_up_ = true;
  return ended;
}

void ExitStops::EndIfAnyGivenUp() const {
  if (given_up_) EndProcessNow(1);
}

bool WaitForAsideWork(std::string_view tag,
                      std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds limit) {
  const std::vector<std::string> held = AsideWork::Instance().WaitUntil(deadline);
  for (const std::string& what : held) {
    LogLine(kLogError) << tag << " " << what << " did not end within "
                       << std::chrono::duration<double>(limit).count() << " s";
  }
  return held.empty();
}

void LogHeldThread(std::string_view tag,
                   std::string_view thread,
                   std::chrono::milliseconds limit,
                   const std::vector<std::string>& undone) {
  LogLine(kLogError) << tag << " the " << thread << " thread did not end within "
                     << std::chrono::duration<double>(limit).count() << " s";
  for (const std::string& name : undone) LogLine(kLogError) << tag << " not saved: " << name;
}

}  // namespace quorvel
