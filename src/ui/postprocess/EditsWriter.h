// The Sequencer's writer of edits/actor.json: the window hands it copies of the actors' documents
// and goes on drawing, while work run aside (AsideWork, "the edits of <results folder>") looks
// at each take's folder and writes the file. A folder that does not answer then holds the
// writes of that folder only, never the window nor the writes of another take.
//
// Each actor's results folder has a lane of its own, served by one aside job at a time while it
// has work (the job ends when its lane is empty), so that no two writes of one file ever run at
// once: the writes of one actor are made in the order they were asked for, and a document asked
// for while an older one of the same actor still waits replaces it (the newest wins; the older
// is never written). Each write's outcome comes back as a Result, with the ticket Write gave it,
// for the window to show where the user is.
//
// The writer also answers for what is not on disk yet: the newest document of an actor still
// queued or being written (a take opened again shows it), the writes that have waited for their
// folder longer than kWaitingAfter (unsaved work), and Discard, after which the file holds what
// it held before the discarded writes, also when one of them was under way and lands later.
//
// It is the window's own, not the post-process controller's thread: that thread plays the take
// and is stopped at exit before the Sequencer's last save, which must still be able to wait for
// what is unwritten; and a write held there would hold the playback with it.
//
// Thread safety: every method may be called from any thread (the GUI thread, and the exit's
// thread for the last save while the GUI thread leaves the window alone); they share the lanes
// under one mutex and never wait on a write but in WaitUntilWritten. The aside jobs hold only the
// shared state, which they may outlive the writer with: a write held by the file system when the
// writer goes is left to end by itself.
#pragma once

#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class EditsWriter {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a write may wait for its folder before it counts as unsaved work: far above a
  // write on a slow disk, far below the exit's wait.
  static constexpr std::chrono::milliseconds kWaitingAfter{1000};

  // One write's outcome.
  struct Result {
    std::uint64_t ticket = 0;
    // The actor's results folder (UTF-8), as given to Write.
    std::string key;
    // Why the write failed, naming the file; empty when it went through.
    std::string error;
    // What the caller passed along with the write (see Write).
    bool last = false;
    std::string known_error;
  };

  // The newest document of an actor that is not known to be in what was read of its file.
  struct Newest {
    EditDocument document;
    // The write that carries it, and whether its outcome is still to come (queued or under way).
    std::uint64_t ticket = 0;
    bool pending = false;
  };

  EditsWriter();
  // Never waits on the file system: what is still queued or being written is left to the aside
  // jobs, which write it as the folders answer and then end.
  ~EditsWriter();
  EditsWriter(const EditsWriter&) = delete;
  EditsWriter& operator=(const EditsWriter&) = delete;

  // Queues the document of the actor whose results folder is `key`; returns the write's ticket
  // (increasing, never 0). A document of the same actor still queued is replaced by this one
  // (its ticket then never comes back as a Result). Before it writes, the writer checks that the
  // folder still belongs to a take (its take.json, or its parent's, or an imported clip's
  // "derived" folder): an edit after the take was renamed or deleted outside the application
  // fails rather than make its folder again. `last` and `known_error` come back unchanged with
  // the Result: a write made as the actor goes, and the failure already shown for it.
  std::uint64_t Write(const std::string& key,
                      EditDocument document,
                      FrameTimes times,
                      bool last = false,
                      std::string known_error = {});
  // The edits of the actors `keys` are given up: their queued writes are dropped, and a write
  // under way is undone once it returns (the file put back as it was before that write, when it
  // still holds what that write put there; "[Sequencer] discarded edits taken back out of
  // <file>", or "[Sequencer] cannot take discarded edits back out of <file>: <reason>" when the
  // file cannot be read or written then). None of them is Newest any more.
  void Discard(const std::vector<std::string>& keys);
  // The document of `key` newer than what was read of its file from `read_at` on: the one still
  // queued (else under way), or one whose write landed after `read_at`. A default `read_at`
  // (not known) asks for a queued or under-way one only. None after Discard.
  std::optional<Newest> NewestOf(const std::string& key, Clock::time_point read_at) const;
  // The outcomes of the writes that returned since the last call, in the order they returned.
  std::vector<Result> TakeResults();
  // Waits until nothing is queued or being written, at most `limit`; true when so.
  bool WaitUntilWritten(std::chrono::milliseconds limit);
  // The edits files still to write, each once; empty when none.
  std::vector<std::filesystem::path> Unwritten() const;
  // The keys with a write still to return whose lane has waited at least kWaitingAfter before
  // `now` on the write under way (counted from when that write began; with none under way, from
  // when the oldest write queued was handed over): writes that wait for their folder (not
  // counting discarded writes and their undoing, though a lane held by one waits behind it).
  std::vector<std::string> Waiting(Clock::time_point now = Clock::now()) const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& state, const std::string& key);

  std::shared_ptr<State> state_;
};

}  // namespace quorvel
