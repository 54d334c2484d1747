#include "compose/editing/CompositionReads.h"

#include "core/ThreadCpuClock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

struct CompositionReads::Progress {
  std::mutex mutex;
  std::condition_variable changed;
  // Everything below under `mutex`.
  bool abandoned = false;
  std::uint64_t next_id = 1;
  // The processor clocks of the threads of the reads under way (empty where the system gave
  // none: such a read counts as not working). A read leaves the map before its thread can end,
  // so a clock read under the lock belongs to a live thread.
  std::map<std::uint64_t, std::optional<clockid_t>> running;

  // The processor time the reads under way spent so far, in nanoseconds.
  std::int64_t SpentNs() const {
    std::int64_t spent = 0;
    for (const auto& [id, clock] : running) {
      if (clock) spent += CpuNs(*clock).value_or(0);
    }
    return spent;
  }
};

CompositionReads::CompositionReads() : progress_(std::make_shared<Progress>()) {}

CompositionReads::~CompositionReads() {
  std::unique_lock<std::mutex> lock(progress_->mutex);
  progress_->abandoned = true;
  const auto give_up = std::chrono::steady_clock::now() + kWaitAtMost;
  while (!progress_->running.empty() && std::chrono::steady_clock::now() < give_up) {
    const std::int64_t before = progress_->SpentNs();
    const std::size_t count = progress_->running.size();
    if (progress_->changed.wait_for(
            lock, kLeftIdleAfter, [&] { return progress_->running.size() != count; })) {
      continue;
    }
    // No read ended: leave them when none of them worked meanwhile (each waits for its folder).
    if (progress_->SpentNs() - before < 1'000'000) break;
  }
}

void CompositionReads::Post(const std::string& folder, Read read, Done done) {
  auto result = std::make_shared<std::shared_ptr<const ResolvedComposition>>();
  lanes_.Post(
      folder,
      [progress = progress_, read = std::move(read), result] {
        std::uint64_t id = 0;
        {
          const std::lock_guard<std::mutex> lock(progress->mutex);
          if (progress->abandoned) return;
          id = progress->next_id++;
          progress->running.emplace(id, ThisThreadCpuClock());
        }
        struct Ended {
          Progress& progress;
          std::uint64_t id;
          ~Ended() {
            const std::lock_guard<std::mutex> lock(progress.mutex);
            progress.running.erase(id);
            progress.changed.notify_all();
          }
        } ended{*progress, id};
        *result = std::make_shared<const ResolvedComposition>(read());
      },
      [result, done = std::move(done)](const std::string&) {
        // A read that failed brings nothing (null): the next one reads again.
        done(std::move(*result));
      });
}

void CompositionReads::TakeDone() { lanes_.TakeDone(); }

void CompositionReads::RunHere(bool here) { lanes_.RunHere(here); }

}  // namespace quorvel
