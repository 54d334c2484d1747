// The Sequencer's writer of edits/actor.json: the window hands it copies of the actors' documents
// and goes on drawing, while one thread of its own looks at each take's folder and writes the
// file. A folder that does not answer then holds that thread only, never the window.
//
// One writer for all the actors of the window, so that no two writes of one file ever run at
// once: the writes of one actor are made in the order they were asked for, and a document asked
// for while an older one of the same actor still waits replaces it (the newest wins; the older
// is never written). Each write's outcome comes back as a Result, with the ticket Write gave it,
// for the window to show where the user is.
//
// It is the window's own, not the post-process controller's thread: that thread plays the take
// and is stopped at exit before the Sequencer's last save, which must still be able to wait for
// what is unwritten; and a write held there would hold the playback with it.
//
// Thread safety: Write, DropQueued, TakeResults, WaitUntilWritten and Unwritten may be called
// from any thread (the GUI thread, and the exit's thread for the last save while the GUI thread
// leaves the window alone); they share the queue under one mutex and never wait on a write but
// in WaitUntilWritten. The writing thread holds only the shared state, which it may outlive the
// writer with: a write held by the file system when the writer goes is left to end by itself.
#pragma once

#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

class EditsWriter {
 public:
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

  EditsWriter();
  // Never waits on the file system: what is still queued or being written is left to the thread,
  // which writes it as the folders answer and then ends.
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
  // Drops the queued (not started) writes of the actors `keys`.
  void DropQueued(const std::vector<std::string>& keys);
  // The outcomes of the writes that returned since the last call, in the order they returned.
  std::vector<Result> TakeResults();
  // Waits until nothing is queued or being written, at most `limit`; true when so.
  bool WaitUntilWritten(std::chrono::milliseconds limit);
  // The edits files still to write, the one being written first, each once; empty when none.
  std::vector<std::filesystem::path> Unwritten() const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  // Started by the first Write (under the state's mutex).
  std::thread thread_;
};

}  // namespace quorvel
