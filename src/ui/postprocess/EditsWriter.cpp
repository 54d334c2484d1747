#include "ui/postprocess/EditsWriter.h"

#include "core/AsideWork.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "takes/TakeEdits.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The results folder still belongs to a take (or an imported clip): an edit after the take was
// renamed or deleted outside the application must not recreate its folder.
void CheckResultsFolder(const fs::path& folder) {
  std::error_code error;
  const bool exists = fs::is_directory(folder, error);
  const fs::path parent = folder.parent_path();
  const bool owned = fs::exists(folder / "take.json", error) ||
                     fs::exists(parent / "take.json", error) || parent.filename() == "derived";
  if (!exists || !owned) {
    throw std::runtime_error("cannot write " + TakeEdits::FilePath(folder).string() +
                             ": the take was deleted or renamed");
  }
}

// What a file held when it was looked at.
struct FileContent {
  enum class Kind { kAbsent, kBytes, kUnknown };
  Kind kind = Kind::kUnknown;
  std::string bytes;
  // Why it could not be read (kUnknown).
  std::string error;
};

FileContent ReadContent(const fs::path& file) {
  FileContent content;
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) {
      content.kind = FileContent::Kind::kAbsent;
    } else {
      content.error = std::strerror(errno);
    }
    return content;
  }
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n > 0) {
      content.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) content.error = std::strerror(errno);
    break;
  }
  ::close(descriptor);
  content.kind = content.error.empty() ? FileContent::Kind::kBytes : FileContent::Kind::kUnknown;
  return content;
}

// A write that was discarded while under way has returned: the file is put back as it was
// before it, when it still holds what that write put there. Anything else in the file (the write
// did not land, or the file was replaced since) stays as it is.
void Undo(const fs::path& file, const FileContent& before, const std::string& written) {
  const auto cannot = [&file](const std::string& reason) {
    LogLine(kLogWarning) << "[Sequencer] cannot take discarded edits back out of " << file.string()
                         << ": " << reason;
  };
  const FileContent now = ReadContent(file);
  if (now.kind == FileContent::Kind::kUnknown) {
    cannot(now.error);
    return;
  }
  if (now.kind != FileContent::Kind::kBytes || now.bytes != written) return;
  try {
    if (before.kind == FileContent::Kind::kUnknown) {
      cannot(before.error);
      return;
    }
    if (before.kind == FileContent::Kind::kAbsent) {
      std::error_code error;
      if (!fs::remove(file, error) && error) {
        cannot(error.message());
        return;
      }
    } else {
      WriteFileAtomicInFolder(file, before.bytes);
    }
  } catch (const std::exception& e) {
    cannot(e.what());
    return;
  }
  LogLine(kLogInfo) << "[Sequencer] discarded edits taken back out of " << file.string();
}

}  // namespace

struct EditsWriter::State {
  struct Job {
    // A write of `document`, or the undoing of a discarded write that was under way.
    bool undo = false;
    std::uint64_t ticket = 0;
    EditDocument document;
    FrameTimes times;
    bool last = false;
    std::string known_error;
    // When the write was first handed over (kept when a newer document replaces it).
    Clock::time_point handed_at;
    // When the lane began it (once under way).
    Clock::time_point began_at;
    // For an undo: the file before the discarded write, and what that write put there.
    FileContent before;
    std::string written;
  };

  // One actor's results folder: its writes in order, one at a time.
  struct Lane {
    std::optional<Job> writing;
    // The write under way was discarded: it is undone once it returns, and its outcome dropped.
    bool discard_writing = false;
    std::deque<Job> queue;
    // An aside job serves the lane (until the lane is empty).
    bool served = false;
    // The last document that went through, and when.
    std::optional<Job> landed;
    Clock::time_point landed_at;

    bool Busy() const { return writing.has_value() || !queue.empty(); }
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Everything below under `mutex`.
  std::map<std::string, Lane> lanes;
  std::vector<Result> results;
  std::uint64_t next_ticket = 1;
};

EditsWriter::EditsWriter() : state_(std::make_shared<State>()) {}

// The aside jobs end by themselves once their lanes are empty; a held write is left to them.
EditsWriter::~EditsWriter() = default;

void EditsWriter::Run(const std::shared_ptr<State>& state, const std::string& key) {
  const fs::path folder = fs::u8path(key);
  const fs::path file = TakeEdits::FilePath(folder);
  std::unique_lock<std::mutex> lock(state->mutex);
  State::Lane& lane = state->lanes[key];
  while (!lane.queue.empty()) {
    lane.writing = std::move(lane.queue.front());
    lane.queue.pop_front();
    lane.writing->began_at = Clock::now();
    lane.discard_writing = false;
    // The write runs without the lock: the window queues and reads outcomes meanwhile, and only
    // reads the job.
    const State::Job& job = *lane.writing;
    lock.unlock();
    if (job.undo) {
      Undo(file, job.before, job.written);
      lock.lock();
      lane.writing.reset();
      state->changed.notify_all();
      continue;
    }
    std::string error;
    bool tried = false;
    FileContent before;
    std::string written;
    try {
      CheckResultsFolder(folder);
      // What the file holds now, should this write be discarded while under way.
      before = ReadContent(file);
      written = TakeEdits::FileText(job.document, job.times);
      tried = true;
      TakeEdits::Save(folder, job.document, job.times);
    } catch (const std::exception& thrown) {
      error = thrown.what();
      if (error.empty()) error = "cannot write " + key;
    }
    lock.lock();
    if (lane.discard_writing) {
      // Given up while under way: put the file back before any later write of the lane.
      if (tried) {
        State::Job undo;
        undo.undo = true;
        undo.handed_at = Clock::now();
        undo.before = std::move(before);
        undo.written = std::move(written);
        lane.queue.push_front(std::move(undo));
      }
    } else {
      state->results.push_back({job.ticket, key, error, job.last, job.known_error});
      if (error.empty()) {
        lane.landed = std::move(*lane.writing);
        lane.landed_at = Clock::now();
      }
    }
    lane.writing.reset();
    state->changed.notify_all();
  }
  lane.served = false;
  state->changed.notify_all();
}

std::uint64_t EditsWriter::Write(const std::string& key,
                                 EditDocument document,
                                 FrameTimes times,
                                 bool last,
                                 std::string known_error) {
  std::uint64_t ticket = 0;
  bool start = false;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    ticket = state_->next_ticket++;
    State::Lane& lane = state_->lanes[key];
    State::Job job;
    job.ticket = ticket;
    job.document = std::move(document);
    job.times = std::move(times);
    job.last = last;
    job.known_error = std::move(known_error);
    job.handed_at = Clock::now();
    const auto queued = std::find_if(
        lane.queue.begin(), lane.queue.end(), [](const State::Job& j) { return !j.undo; });
    if (queued != lane.queue.end()) {
      // The newest document takes the older one's place: written once, in the actor's order.
      job.last = job.last || queued->last;
      job.handed_at = queued->handed_at;
      *queued = std::move(job);
      return ticket;
    }
    lane.queue.push_back(std::move(job));
    start = !lane.served;
    lane.served = true;
    state_->changed.notify_all();
  }
  // One job per lane while it has work: a lane held by its folder holds no other. Should no
  // thread be made, the write is made here, as nothing else would make it.
  if (start && !AsideWork::Instance().Start("the edits of " + key,
                                            [state = state_, key] { Run(state, key); })) {
    Run(state_, key);
  }
  return ticket;
}

void EditsWriter::Discard(const std::vector<std::string>& keys) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  for (const std::string& key : keys) {
    const auto found = state_->lanes.find(key);
    if (found == state_->lanes.end()) continue;
    State::Lane& lane = found->second;
    std::erase_if(lane.queue, [](const State::Job& job) { return !job.undo; });
    if (lane.writing && !lane.writing->undo) lane.discard_writing = true;
    lane.landed.reset();
  }
  state_->changed.notify_all();
}

std::optional<EditsWriter::Newest> EditsWriter::NewestOf(const std::string& key,
                                                         Clock::time_point read_at) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->lanes.find(key);
  if (found == state_->lanes.end()) return std::nullopt;
  const State::Lane& lane = found->second;
  for (auto job = lane.queue.rbegin(); job != lane.queue.rend(); ++job) {
    if (!job->undo) return Newest{job->document, job->ticket, true};
  }
  if (lane.writing && !lane.writing->undo && !lane.discard_writing) {
    return Newest{lane.writing->document, lane.writing->ticket, true};
  }
  if (read_at != Clock::time_point{} && lane.landed && lane.landed_at >= read_at) {
    return Newest{lane.landed->document, lane.landed->ticket, false};
  }
  return std::nullopt;
}

std::vector<EditsWriter::Result> EditsWriter::TakeResults() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->results, {});
}

bool EditsWriter::WaitUntilWritten(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return std::none_of(state_->lanes.begin(), state_->lanes.end(), [](const auto& lane) {
      return lane.second.Busy();
    });
  });
}

std::vector<fs::path> EditsWriter::Unwritten() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<fs::path> files;
  for (const auto& [key, lane] : state_->lanes) {
    if (lane.Busy()) files.push_back(TakeEdits::FilePath(fs::u8path(key)));
  }
  return files;
}

std::vector<std::string> EditsWriter::Waiting(Clock::time_point now) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, lane] : state_->lanes) {
    // Only edits still to be saved: neither a discarded write nor the undoing of one.
    const State::Job* oldest = nullptr;
    if (lane.writing && !lane.writing->undo && !lane.discard_writing) oldest = &*lane.writing;
    for (auto job = lane.queue.begin(); oldest == nullptr && job != lane.queue.end(); ++job) {
      if (!job->undo) oldest = &*job;
    }
    if (oldest == nullptr) continue;
    // What the lane waits on is the write under way (whatever it is), from when it began: a
    // document queued behind it, however long ago it was first handed over, waits for that write,
    // not for the folder, and a slow disk that lands each write in turn is never waiting.
    const Clock::time_point since = lane.writing ? lane.writing->began_at : oldest->handed_at;
    if (now - since >= kWaitingAfter) keys.push_back(key);
  }
  return keys;
}

}  // namespace quorvel
