#include "ui/postprocess/EditsWriter.h"

#include "takes/TakeEdits.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {
namespace {

// The results folder still belongs to a take (or an imported clip): an edit after the take was
// renamed or deleted outside the application must not recreate its folder.
void CheckResultsFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const bool exists = std::filesystem::is_directory(folder, error);
  const std::filesystem::path parent = folder.parent_path();
  const bool owned = std::filesystem::exists(folder / "take.json", error) ||
                     std::filesystem::exists(parent / "take.json", error) ||
                     parent.filename() == "derived";
  if (!exists || !owned) {
    throw std::runtime_error("cannot write " + TakeEdits::FilePath(folder).string() +
                             ": the take was deleted or renamed");
  }
}

}  // namespace

struct EditsWriter::State {
  struct Job {
    std::uint64_t ticket = 0;
    std::string key;
    EditDocument document;
    FrameTimes times;
    bool last = false;
    std::string known_error;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Everything below under `mutex`.
  std::deque<Job> queue;
  // The write under way, once the thread took it from the queue.
  std::optional<Job> writing;
  std::vector<Result> results;
  std::uint64_t next_ticket = 1;
  bool stopping = false;
};

EditsWriter::EditsWriter() : state_(std::make_shared<State>()) {}

EditsWriter::~EditsWriter() {
  bool held = false;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    held = state_->writing.has_value() || !state_->queue.empty();
    state_->changed.notify_all();
  }
  if (!thread_.joinable()) return;
  // An idle thread ends at once. Writes still queued or under way (a folder that does not
  // answer) are left to the thread, which makes them as the file system lets it and then ends:
  // nothing can end a held write sooner, and a write that lands late is still the user's work.
  if (held) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void EditsWriter::Run(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (true) {
    state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    if (state->queue.empty()) return;
    state->writing = std::move(state->queue.front());
    state->queue.pop_front();
    // The write runs without the lock: the window queues and reads outcomes meanwhile.
    const State::Job& job = *state->writing;
    lock.unlock();
    std::string error;
    try {
      const std::filesystem::path folder = std::filesystem::u8path(job.key);
      CheckResultsFolder(folder);
      TakeEdits::Save(folder, job.document, job.times);
    } catch (const std::exception& thrown) {
      error = thrown.what();
      if (error.empty()) error = "cannot write " + job.key;
    }
    lock.lock();
    state->results.push_back(
        {state->writing->ticket, state->writing->key, error, job.last, job.known_error});
    state->writing.reset();
    state->changed.notify_all();
  }
}

std::uint64_t EditsWriter::Write(const std::string& key,
                                 EditDocument document,
                                 FrameTimes times,
                                 bool last,
                                 std::string known_error) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const std::uint64_t ticket = state_->next_ticket++;
  State::Job job{ticket, key, std::move(document), std::move(times), last, std::move(known_error)};
  for (State::Job& queued : state_->queue) {
    if (queued.key != key) continue;
    // The newest document takes the older one's place: written once, in the actor's order.
    job.last = job.last || queued.last;
    queued = std::move(job);
    return ticket;
  }
  state_->queue.push_back(std::move(job));
  state_->changed.notify_all();
  // The thread starts with the first write: a window never edited has none. It holds the state,
  // not this object, which it may outlive in a held write.
  if (!thread_.joinable()) thread_ = std::thread([state = state_] { Run(state); });
  return ticket;
}

void EditsWriter::DropQueued(const std::vector<std::string>& keys) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::erase_if(state_->queue, [&](const State::Job& job) {
    return std::find(keys.begin(), keys.end(), job.key) != keys.end();
  });
  state_->changed.notify_all();
}

std::vector<EditsWriter::Result> EditsWriter::TakeResults() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->results, {});
}

bool EditsWriter::WaitUntilWritten(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(
      lock, limit, [&] { return state_->queue.empty() && !state_->writing; });
}

std::vector<std::filesystem::path> EditsWriter::Unwritten() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::filesystem::path> files;
  const auto add = [&files](const State::Job& job) {
    const std::filesystem::path file = TakeEdits::FilePath(std::filesystem::u8path(job.key));
    // A newer document queued behind the one being written is the same file.
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  };
  if (state_->writing) add(*state_->writing);
  for (const State::Job& job : state_->queue) add(job);
  return files;
}

}  // namespace quorvel
