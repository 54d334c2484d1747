#include "project/FileLanes.h"

#include "core/AsideWork.h"
#include "core/ThreadCpuClock.h"
#include "project/ProjectFolderName.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

// Whether the lane `key` is `path` or a folder above it.
bool AtOrAbove(const std::string& key, const std::string& path) {
  return key == path || (path.size() > key.size() && path.compare(0, key.size(), key) == 0 &&
                         path[key.size()] == '/');
}

// Runs `work` and answers its failure's text; empty when it went through.
std::string Outcome(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? std::string("failed") : what;
  } catch (...) {
    return "failed";
  }
  return std::string();
}

// How often a wait looks at the lanes' answers while they still have work.
constexpr std::chrono::milliseconds kMotionPoll{20};

// Whether the lane `key` is `folder` or lies below it; every lane for an empty `folder`.
bool Inside(const std::string& key, const std::string& folder) {
  return folder.empty() || key == folder ||
         (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
          key[folder.size()] == '/');
}

}  // namespace

struct FileLanes::State {
  struct Job {
    std::function<void()> work;
    std::function<void(const std::string&)> done;
    // When it was posted (kept when a newer job replaces it: the file has waited since then),
    // and when it began: a job under way has waited for its folder only since it began.
    Clock::time_point posted_at;
    Clock::time_point began_at;
    Replace replace = Replace::kByNewer;
    Effect effect = Effect::kChanges;
    // The lanes' count of posted jobs when it was posted (kept when it replaces an older one:
    // it does that one's work too).
    std::uint64_t serial = 0;
    // The processor-time clock of the thread that runs it, once it runs: read only under the
    // mutex while the job is under way, as that thread lives at least until it is not.
    std::optional<clockid_t> clock;
  };
  struct Lane {
    std::optional<Job> running;
    std::deque<Job> queue;
    // An aside job serves the lane (until it is empty).
    bool served = false;
    // The serial of the last removal posted on the lane; 0: none.
    std::uint64_t removal_serial = 0;
    // The jobs that ended.
    std::uint64_t ended = 0;
    bool Busy() const { return running.has_value() || !queue.empty(); }
    // Whether a job posted at or before `serial` is queued or under way.
    bool Holds(std::uint64_t serial) const {
      return (running && running->serial <= serial) ||
             (!queue.empty() && queue.front().serial <= serial);
    }
    // Whether a removal is queued or under way.
    bool Removing() const {
      return (running && running->effect == Effect::kRemoves) ||
             std::any_of(queue.begin(), queue.end(), [](const Job& job) {
               return job.effect == Effect::kRemoves;
             });
    }
  };
  struct Done {
    std::function<void(const std::string&)> done;
    std::string error;
  };

  std::string what;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Everything below under `mutex`.
  std::map<std::string, Lane> lanes;
  std::vector<Done> done;
  bool here = true;
  // How many jobs were posted to run aside.
  std::uint64_t posted = 0;

  // The answers so far of the lanes at or below `folder`; under `mutex`.
  Motion MotionOf(const std::string& folder) const {
    Motion motion;
    for (const auto& [key, lane] : lanes) {
      if (!Inside(key, folder)) continue;
      motion.ended += lane.ended;
      if (lane.running && lane.running->clock) {
        motion.cpu_ns += CpuNs(*lane.running->clock).value_or(0);
      }
    }
    return motion;
  }
  bool BusyAt(const std::string& folder) const {
    return std::any_of(lanes.begin(), lanes.end(), [&](const auto& lane) {
      return Inside(lane.first, folder) && lane.second.Busy();
    });
  }
};

FileLanes::FileLanes(std::string what, AsideWork::Kind kind)
    : state_(std::make_shared<State>()), kind_(kind) {
  state_->what = std::move(what);
}

// The aside jobs end by themselves once their lanes are empty; a held one is left to them.
FileLanes::~FileLanes() = default;

void FileLanes::RunHere(bool here) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->here = here;
}

void FileLanes::Serve(const std::shared_ptr<State>& state, const std::string& key) {
  std::unique_lock<std::mutex> lock(state->mutex);
  State::Lane& lane = state->lanes[key];
  while (!lane.queue.empty()) {
    lane.running = std::move(lane.queue.front());
    lane.queue.pop_front();
    lane.running->began_at = Clock::now();
    lane.running->clock = ThisThreadCpuClock();
    // The job runs without the lock: the owner posts and takes outcomes meanwhile, and never
    // touches the running job.
    const std::function<void()> work = lane.running->work;
    lock.unlock();
    std::string error = Outcome(work);
    lock.lock();
    state->done.push_back({std::move(lane.running->done), std::move(error)});
    lane.running.reset();
    ++lane.ended;
    state->changed.notify_all();
  }
  lane.served = false;
  state->changed.notify_all();
}

void FileLanes::Post(const std::string& key,
                     std::function<void()> work,
                     std::function<void(const std::string&)> done,
                     Replace replace,
                     Effect effect) {
  bool here = false;
  bool start = false;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    here = state_->here;
    if (!here) {
      State::Lane& lane = state_->lanes[key];
      State::Job job{std::move(work),
                     std::move(done),
                     Clock::now(),
                     {},
                     replace,
                     effect,
                     ++state_->posted,
                     {}};
      if (effect == Effect::kRemoves) lane.removal_serial = job.serial;
      if (!lane.queue.empty() && lane.queue.back().replace == Replace::kByNewer &&
          replace == Replace::kByNewer) {
        // The newest document takes the older one's place: written once, in the file's order.
        // A reader waiting for the older one waits for it in the same place.
        job.posted_at = lane.queue.back().posted_at;
        job.serial = lane.queue.back().serial;
        lane.queue.back() = std::move(job);
        return;
      }
      lane.queue.push_back(std::move(job));
      start = !lane.served;
      lane.served = true;
      state_->changed.notify_all();
    }
  }
  if (here) {
    // No thread waits on this one's: the job and its outcome run now.
    const std::string error = Outcome(work);
    if (done) done(error);
    return;
  }
  // One job per lane while it has work: a lane held by its folder holds no other. Should no
  // thread be made, the work runs here, as nothing else would run it.
  if (start && !AsideWork::Instance().Start(
                   state_->what + " " + key, [state = state_, key] { Serve(state, key); }, kind_)) {
    Serve(state_, key);
  }
}

void FileLanes::TakeDone() {
  std::vector<State::Done> done;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    done = std::exchange(state_->done, {});
  }
  for (State::Done& one : done) {
    if (one.done) one.done(one.error);
  }
}

bool FileLanes::Busy(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->lanes.find(key);
  return found != state_->lanes.end() && found->second.Busy();
}

std::vector<std::string> FileLanes::Waiting(Clock::time_point now) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, lane] : state_->lanes) {
    // The write under way has waited since it began (the ones before it answered); a lane with
    // none under way, since its oldest job was posted.
    std::optional<Clock::time_point> since;
    if (lane.running) {
      since = lane.running->began_at;
    } else if (!lane.queue.empty()) {
      since = lane.queue.front().posted_at;
    }
    if (since && now - *since >= kWaitingAfter) keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> FileLanes::Unwritten() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, lane] : state_->lanes) {
    if (lane.Busy()) keys.push_back(key);
  }
  return keys;
}

bool FileLanes::WaitUntilDone(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [&] { return !state_->BusyAt(std::string()); });
}

bool FileLanes::WaitUntilDone(Clock::time_point since,
                              std::chrono::milliseconds limit,
                              std::chrono::milliseconds ceiling) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  Motion seen = state_->MotionOf(std::string());
  Clock::time_point answered_at = since;
  while (state_->BusyAt(std::string())) {
    const Clock::time_point now = Clock::now();
    // Saves that answer, however slowly, are waited for; one held by its folder is given up.
    if (const Motion motion = state_->MotionOf(std::string()); !(motion == seen)) {
      seen = motion;
      answered_at = now;
    }
    const Clock::time_point deadline = std::min(answered_at + limit, since + ceiling);
    if (now >= deadline) return false;
    state_->changed.wait_for(lock, std::min<Clock::duration>(deadline - now, kMotionPoll));
  }
  return true;
}

std::function<void(const FileLanes::Answered&)> FileLanes::WaitForFolder(
    const std::string& folder) const {
  return [state = state_, folder](const Answered& answered) {
    // Named here, aside: the folder is looked at.
    const std::string named = ProjectFolderName::Of(folder).Path().string();
    std::unique_lock<std::mutex> lock(state->mutex);
    Motion seen = state->MotionOf(named);
    while (state->BusyAt(named)) {
      state->changed.wait_for(lock, kMotionPoll);
      const Motion motion = state->MotionOf(named);
      if (motion == seen || !answered) continue;
      const Answer answer = motion.ended != seen.ended ? Answer::kStep : Answer::kCall;
      seen = motion;
      // Told without the lock: the waiter may end the wait by throwing.
      lock.unlock();
      answered(answer);
      lock.lock();
    }
  };
}

std::function<bool(const std::string& path)> FileLanes::WorkAt() const {
  return [state = state_](const std::string& path) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    return std::any_of(state->lanes.begin(), state->lanes.end(), [&](const auto& lane) {
      return AtOrAbove(lane.first, path) && lane.second.Busy();
    });
  };
}

FileLanes::FolderWork FileLanes::WorkOn(const std::string& folder) const {
  // A reader of a take's actor folder meets the work of the take's folder above it too.
  const auto touches = [folder](const std::string& key) {
    return AtOrAbove(folder, key) || AtOrAbove(key, folder);
  };
  std::uint64_t posted = 0;
  bool removing = false;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    posted = state_->posted;
    for (const auto& [key, lane] : state_->lanes) {
      if (touches(key) && lane.Removing()) removing = true;
    }
  }
  const auto removed_since = [state = state_, touches, posted, removing] {
    if (removing) return true;
    return std::any_of(state->lanes.begin(), state->lanes.end(), [&](const auto& lane) {
      return touches(lane.first) && lane.second.removal_serial > posted;
    });
  };
  FolderWork work;
  work.wait_for_earlier = [state = state_, touches, posted, removed_since] {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] {
      return removed_since() ||
             std::none_of(state->lanes.begin(), state->lanes.end(), [&](const auto& lane) {
               return touches(lane.first) && lane.second.Holds(posted);
             });
    });
  };
  work.removed = [state = state_, removed_since] {
    const std::lock_guard<std::mutex> lock(state->mutex);
    return removed_since();
  };
  return work;
}

}  // namespace quorvel
