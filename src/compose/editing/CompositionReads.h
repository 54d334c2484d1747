// The reads of the files a composition names (their stamps and, where these changed, their
// contents), run aside in a lane of their own per project folder, so that the composition
// thread never waits for a folder: a folder that stops answering holds only the reads of its own
// lane, and the reads of another project go on. The newest read of a lane that has not started
// takes the place of the one before it.
//
// A read may outlive its owner: a held one is left to end by itself, and the process's end does
// not wait for it (the exit neither waits for nor names a look). But a read that still works
// when the owner goes uses what the process's end takes down (the loaders' tables), so the
// destruction waits for it while it works, and leaves it once it has spent no processor time for
// kLeftIdleAfter: a read held by a folder that does not answer never holds the quit.
//
// Thread safety: Post, TakeDone and RunHere are called on the owner's thread (the composition
// controller's, or a test's that ticks it by hand). The reads share only the lanes' state and
// the progress below, which they hold themselves.
#pragma once

#include "compose/evaluation/ResolvedComposition.h"
#include "project/FileLanes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class CompositionReads {
 public:
  // A read under way that spent no processor time for this long waits for its folder.
  static constexpr std::chrono::milliseconds kLeftIdleAfter{500};
  // The destruction waits at most this long for a read that works.
  static constexpr std::chrono::milliseconds kWaitAtMost{10000};

  using Read = std::function<ResolvedComposition()>;
  using Done = std::function<void(std::shared_ptr<const ResolvedComposition>)>;

  CompositionReads();
  // Reads that have not started never start; the read under way is waited for while it works.
  ~CompositionReads();
  CompositionReads(const CompositionReads&) = delete;
  CompositionReads& operator=(const CompositionReads&) = delete;

  // Queues `read` on the lane of `folder`; `done` gets its result (null when it failed) at the
  // next TakeDone (at once while the reads run here). A read replaced before it started never
  // calls its `done`.
  void Post(const std::string& folder, Read read, Done done);
  void TakeDone();
  // From now on each read runs on the posting thread (true, the default) or aside (false).
  void RunHere(bool here);

 private:
  struct Progress;
  std::shared_ptr<Progress> progress_;
  FileLanes lanes_{"the read of", AsideWork::Kind::kLook};
};

}  // namespace quorvel
