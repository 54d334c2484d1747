// The controller-thread framework: a controller derives from ActiveObject<Controller, Command>
// and gets one thread that runs its hooks in a loop, a fixed ring of 256 command slots filled by
// the GUI thread, and its last error published as a shared constant string. The controller
// supplies the hooks and says which loop form it runs; the framework supplies the thread, the
// loop, the error guard and the ring. No virtual functions: hooks are found through Controller.
//
// Thread safety: Start, RequestStop, IsStopped, Stop, StopWithin and Post are called on the GUI
// thread (the main thread, before the GUI exists and at shutdown), which is the only producer of
// commands; at the exit, StopWithin may run on a thread the main thread hands the wait to while
// it only draws the closing frame (nothing posts meanwhile). DrainCommands runs on the controller
// thread, the only consumer; the ring takes no lock. ReportError and LastError may be called from
// any thread.
#pragma once

#include "core/Log.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

// How a controller's thread runs its hooks. Every form reads the stop flag at the top of each
// iteration, so a Tick under way always completes, and waits kErrorPause after a failed Tick.
enum class ControllerLoop {
  // Tick only, each inside a handler that reports failures (the project controller). Once
  // asked to stop, the thread hands every command still waiting to HandleCommand before it
  // ends, so that a save posted just before shutdown reaches the disk.
  kPlain,
  // OnStart, Tick and OnStop, each failure reported and followed by Recover (capture,
  // post-process and actor-measuring controllers). The loop starts even after a failed OnStart.
  kGuarded,
  // OnStart, Tick and OnStop, each failure only reported (the composition controller).
  kReporting,
};

// Base of every controller. Controller must provide, reachable from this base (public or with
// the base declared a friend):
//   static constexpr ControllerLoop kLoop;   the loop form
//   static constexpr const char* kThreadName;  its thread's name (NameThisThread)
//   void Tick();                             paces itself, normally begins with DrainCommands()
//   void HandleCommand(Command&);            one command, on the controller thread
//   void OnStart(); void OnStop();           guarded and reporting forms
//   void Recover();                          guarded form: back to a state Tick can go on from
// Any hook may throw; the framework catches everything.
//
// The controller's destructor must call Stop() before any of its own members go: the thread
// runs the controller's hooks until it is joined.
template <typename Controller, typename Command>
class ActiveObject {
 public:
  static constexpr std::size_t kRingSlots = 256;
  static constexpr std::chrono::milliseconds kErrorPause{100};

  ActiveObject() = default;
  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;

  // Stops the thread if the controller did not, then destroys every command still waiting,
  // without handling it (for the plain form, only those posted after its thread ended).
  ~ActiveObject() {
    try {
      Stop();
    } catch (...) {
      // Only a destruction on the controller thread itself can get here; nothing to report to.
    }
    for (std::uint64_t r = read_index_.load(std::memory_order_relaxed);
         r != write_index_.load(std::memory_order_relaxed);
         r = (r + 1) % kRingSlots) {
      std::destroy_at(SlotCommand(r));
    }
  }

  // Starts the controller thread unless it runs and was not asked to stop; a thread that was
  // asked to stop is joined first. Clears the last error. Throws std::system_error when the old
  // thread would have to join itself (resource_deadlock_would_occur) or when the new thread
  // cannot be created; in the latter case the controller is left stopped, so that IsStopped
  // says true and a caller that polls it does not wait forever.
  void Start() {
    if (running_.load()) {
      if (!stop_.load()) return;
      JoinThread();
      running_.store(false);
    }
    stop_.store(false);
    finished_.store(false);
    MarkProgress();
    running_.store(true);
    last_error_.store(nullptr);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      stop_.store(true);
      running_.store(false);
      throw;
    }
  }

  // Asks the loop to end after the current iteration; returns at once.
  void RequestStop() { stop_.store(true, std::memory_order_release); }

  // True when the thread is not running, or has left its loop and can be joined without waiting.
  bool IsStopped() const { return !running_.load() || finished_.load(std::memory_order_acquire); }

  // Asks the loop to end, waits for the thread and leaves the controller stopped. Throws
  // std::system_error (resource_deadlock_would_occur) when called on the controller thread.
  void Stop() {
    stop_.store(true);
    JoinThread();
    running_.store(false);
  }

  // Like Stop, but gives up on a thread that is held: waits for it to leave its loop as long as
  // it shows progress (a turn of its loop ended, a command finished) at least every `limit`,
  // counted from the later of `since` and its last progress. An exit passes the moment of the
  // quit as `since`, so that a thread already held while the exit waited for others is given up
  // once it has been held for `limit` since the quit, rather than waited for again, while a
  // thread that was busy on one long step when the quit came still has its whole `limit`. True
  // when it left (it is joined) or none runs; false when it showed none for `limit` (held by a
  // file system that does not answer, say): it is left running and joinable, and a later Stop
  // waits for it again. It is given up too once `ceiling` has passed, however it moves: a
  // thread that answers each step of a long open, say, would renew the wait for as long.
  bool StopWithin(std::chrono::milliseconds limit,
                  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now(),
                  std::chrono::steady_clock::time_point ceiling =
                      std::chrono::steady_clock::time_point::max()) {
    stop_.store(true);
    stop_waited_.store(false);
    if (!thread_.joinable()) {
      running_.store(false);
      return true;
    }
    const std::int64_t since_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    while (!finished_.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= ceiling) return false;
      // Busy, not held, while it moves: the saves still waiting go on.
      const std::int64_t from =
          std::max(since_ns, last_progress_ns_.load(std::memory_order_acquire));
      if (std::chrono::nanoseconds(SteadyNow() - from) >= limit) return false;
      stop_waited_.store(true);
      std::this_thread::sleep_for(kStopPoll);
    }
    Stop();
    return true;
  }

  // Whether the last StopWithin waited for the thread at all: false when it found the thread
  // gone, or held for its whole `limit` already, at its first look. Any thread.
  bool LastStopWaited() const { return stop_waited_.load(); }

  // Puts a command into the ring for the controller's next drain and returns true. When 255
  // commands already wait, the new one is dropped with a warning and released with this call,
  // and the result is false.
  bool Post(Command command) {
    const std::uint64_t w = write_index_.load(std::memory_order_relaxed);
    const std::uint64_t next = (w + 1) % kRingSlots;
    if (next == read_index_.load(std::memory_order_acquire)) {
      LogLine(kLogWarning) << "[ActiveObject] command queue full; dropping command.";
      return false;
    }
    // GCC 12 takes the move of a command variant's other alternatives for reads of
    // uninitialised members wherever this call is inlined; only the active one is moved.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    ::new (static_cast<void*>(ring_[w].bytes)) Command(std::move(command));
#pragma GCC diagnostic pop
    write_index_.store(next, std::memory_order_release);
    return true;
  }

  // For tests of the GUI side: takes out every waiting command, in posting order, without
  // handling it. Throws std::logic_error while the controller thread runs, since the ring has
  // one consumer only.
  std::vector<Command> DrainForTest() {
    if (running_.load()) {
      throw std::logic_error("commands cannot be drained for a test while the controller runs");
    }
    std::vector<Command> commands;
    for (std::uint64_t r = read_index_.load(std::memory_order_relaxed);
         r != write_index_.load(std::memory_order_relaxed);
         r = (r + 1) % kRingSlots) {
      Command* slot = SlotCommand(r);
      commands.push_back(std::move(*slot));
      std::destroy_at(slot);
      read_index_.store((r + 1) % kRingSlots, std::memory_order_relaxed);
    }
    handled_.fetch_add(commands.size(), std::memory_order_release);
    return commands;
  }

  // How many commands were taken out of the ring and handled (or drained for a test) since
  // construction; one under way is not counted until its handler returns or throws. Any thread.
  std::uint64_t HandledCount() const { return handled_.load(std::memory_order_acquire); }

  // The last error reported, or null when none was reported since the last Start.
  std::shared_ptr<const std::string> LastError() const { return last_error_.load(); }

  // Logs "[ActiveObject] <message>" as a warning and publishes the message as the last error.
  void ReportError(std::string message) {
    LogLine(kLogWarning) << "[ActiveObject] " << message;
    last_error_.store(std::make_shared<const std::string>(std::move(message)));
  }

 protected:
  // Publishes `message` as the last error without logging it (the caller logs in its own
  // words), or clears the last error when it is null.
  void PublishLastError(std::shared_ptr<const std::string> message) {
    last_error_.store(std::move(message));
  }

  // On the controller thread: hands every waiting command, in posting order, to HandleCommand.
  // Each slot is free again before its command is handled, so the GUI may post meanwhile; a
  // handler that throws leaves the later commands waiting for the next drain.
  void DrainCommands() {
    for (;;) {
      const std::uint64_t r = read_index_.load(std::memory_order_relaxed);
      if (r == write_index_.load(std::memory_order_acquire)) return;
      Command* slot = SlotCommand(r);
      Command command(std::move(*slot));
      std::destroy_at(slot);
      read_index_.store((r + 1) % kRingSlots, std::memory_order_release);
      // Counted once it is over, however it ends.
      struct Counted {
        ActiveObject& self;
        ~Counted() {
          self.MarkProgress();
          self.handled_.fetch_add(1, std::memory_order_release);
        }
      } counted{*this};
      Self().HandleCommand(command);
    }
  }

  // True once the thread was asked to stop: a hook that waits long (a paced playback step)
  // polls it to end its wait early. Any thread.
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

  // Withdraws the last error, as after Start: for a controller whose later success clears an
  // earlier failure. Any thread.
  void ClearLastError() { last_error_.store(nullptr); }

  // The thread moved on (StopWithin's sign of life): a turn of its loop or a command ended, or a
  // long command answered one of its steps (an open's steps on a folder). Any thread.
  void MarkProgress() { last_progress_ns_.store(SteadyNow(), std::memory_order_release); }

 private:
  struct alignas(Command) Slot {
    std::byte bytes[sizeof(Command)];
  };
  // Keeps the GUI thread's and the controller thread's data on separate cache lines.
  static constexpr std::size_t kCacheLine = 64;
  // How often StopWithin looks whether the thread has left its loop.
  static constexpr std::chrono::milliseconds kStopPoll{1};

  Controller& Self() { return static_cast<Controller&>(*this); }

  static std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  Command* SlotCommand(std::uint64_t index) {
    return std::launder(reinterpret_cast<Command*>(ring_[index].bytes));
  }

  // Runs one hook, reporting what it throws; returns whether it returned normally.
  template <typename Hook>
  bool Reported(Hook&& hook) noexcept {
    try {
      hook();
      return true;
    } catch (const std::exception& e) {
      ReportQuietly(e.what());
    } catch (...) {
      ReportQuietly("unknown error");
    }
    return false;
  }

  // Reported, and after a failure Recover, whose own failure is logged as an error.
  template <typename Hook>
  bool Guarded(Hook&& hook) noexcept {
    if (Reported(hook)) return true;
    try {
      Self().Recover();
    } catch (const std::exception& e) {
      LogLine(kLogError) << "[ActiveObject] recovering from an error failed too: " << e.what();
    } catch (...) {
    }
    return false;
  }

  // ReportError on the controller thread, which must never die of an exception.
  void ReportQuietly(const char* message) noexcept {
    try {
      ReportError(message);
    } catch (...) {
    }
  }

  // Joins the thread if there is one. A thread cannot join itself: that is refused before
  // the system is asked, since POSIX leaves a self-join undefined.
  void JoinThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    thread_.join();
  }

  void Run() {
    NameThisThread(Controller::kThreadName);
    Controller& self = Self();
    if constexpr (Controller::kLoop == ControllerLoop::kPlain) {
      while (!StopRequested()) {
        if (!Reported([&] { self.Tick(); })) std::this_thread::sleep_for(kErrorPause);
        MarkProgress();
      }
      // The last drain: a command that throws is reported and the ones behind it still run.
      while (!Reported([&] { DrainCommands(); })) {
      }
    } else if constexpr (Controller::kLoop == ControllerLoop::kGuarded) {
      Guarded([&] { self.OnStart(); });
      while (!StopRequested()) {
        if (!Guarded([&] { self.Tick(); })) std::this_thread::sleep_for(kErrorPause);
        MarkProgress();
      }
      Guarded([&] { self.OnStop(); });
    } else {
      static_assert(Controller::kLoop == ControllerLoop::kReporting);
      Reported([&] { self.OnStart(); });
      while (!StopRequested()) {
        if (!Reported([&] { self.Tick(); })) std::this_thread::sleep_for(kErrorPause);
        MarkProgress();
      }
      Reported([&] { self.OnStop(); });
    }
    finished_.store(true, std::memory_order_release);
  }

  std::array<Slot, kRingSlots> ring_;
  // Next slot to take; written only by the controller thread.
  alignas(kCacheLine) std::atomic<std::uint64_t> read_index_{0};
  // Commands handled so far (HandledCount); written by the consumer.
  std::atomic<std::uint64_t> handled_{0};
  // Next slot to fill; written only by the GUI thread.
  alignas(kCacheLine) std::atomic<std::uint64_t> write_index_{0};
  alignas(kCacheLine) std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};   // from Start until the thread has been joined
  std::atomic<bool> finished_{false};  // set by the thread as the last step of its loop
  // When the thread last moved on (steady clock, ns): its start, a loop turn or a command.
  std::atomic<std::int64_t> last_progress_ns_{0};
  std::atomic<bool> stop_waited_{false};  // LastStopWaited
  std::atomic<std::shared_ptr<const std::string>> last_error_;
};

}  // namespace quorvel
