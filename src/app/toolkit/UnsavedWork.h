// The work that could not be saved, and the question asked before a step would drop it. Each
// kind of work is one entry (a take's Sequencer edits, the open composition's changes): it names
// what would be lost and says which ways of leaving lose it. A window about to leave hands its
// step to Leave (the Outliner opening another composition, the Library another take, the
// Project menu another project): the step runs at once when it loses nothing; otherwise a
// question names what would be lost, "Keep working" leaves everything as it was and "Discard"
// runs the step. Exit's quit confirmation names the same entries.
//
// A step that only starts when it runs (another project, opened on the project controller's
// thread, which may refuse it) goes through LeaveLater: the work "Discard" gave up for it goes
// only once the step went through; refused, the work stays as it was, unsaved, shown and asked
// about again.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class UnsavedWork {
 public:
  // What a way of leaving closes.
  enum class Leaving { kTake, kComposition, kProject };

  struct Entry {
    // The sentence that names what would be lost, or empty while it is all on disk. With
    // `quitting`, the quit confirmation's sentence, which says that quitting loses it.
    std::function<std::string(bool quitting)> describe;
    // The ways of leaving that lose it; quitting loses every entry.
    std::vector<Leaving> lost_by;
    // Run when "Discard" answers a question that named it, before the step (for LeaveLater,
    // once the step went through, while the entry still names that work): nothing more of the
    // work may be sent to be saved (may be empty).
    std::function<void()> discard = {};
  };
  // How a step of LeaveLater went, asked once a frame: none while it is under way, then true
  // (it went through) or false (refused).
  using Outcome = std::function<std::optional<bool>()>;

  void Add(Entry entry);

  // The sentences of what leaving that way would lose now, in the order of the entries; none
  // for `leaving`: what quitting would lose.
  std::vector<std::string> Lost(std::optional<Leaving> leaving) const;
  // What quitting would lose now, entry by entry: one sentence for each entry, in their order,
  // empty for an entry whose work is all on disk, so that the quit question can keep each
  // entry's sentence in its own place while it is up.
  std::vector<std::string> QuitSentences() const;

  // Runs `leave` now when it loses nothing; otherwise asks first and runs it on "Discard", or
  // `keep` (may be empty: the window changed nothing yet) on "Keep working". A step asked for
  // while the question waits is answered as kept at once.
  void Leave(Leaving leaving, std::function<void()> leave, std::function<void()> keep = {});
  // `leave` through `work`'s Leave, or at once without a list of unsaved work.
  static void Leave(UnsavedWork* work,
                    Leaving leaving,
                    std::function<void()> leave,
                    std::function<void()> keep = {});

  // Leave for a step that `start` starts and whose outcome it returns; the discards of a
  // "Discard" wait for that outcome. Without a list of unsaved work, `start` runs at once.
  void LeaveLater(Leaving leaving, std::function<Outcome()> start, std::function<void()> keep = {});
  static void LeaveLater(UnsavedWork* work,
                         Leaving leaving,
                         std::function<Outcome()> start,
                         std::function<void()> keep = {});

  // Once a frame, before the windows: the discards of a LeaveLater step that went through run,
  // those of a refused one are dropped (the work stays).
  void Follow();
  // True while a LeaveLater step waits for its outcome: the work it discards is still here and
  // must not be written meanwhile.
  bool Waiting() const { return !held_.empty(); }
  // Draws the question while a step waits for its answer; once a frame, after the windows.
  // Should the work reach the disk meanwhile (a save tried again), the step runs.
  void Render();
  bool asking() const { return pending_.has_value(); }

 private:
  struct Step {
    Leaving leaving = Leaving::kTake;
    std::function<void()> leave;
    std::function<void()> keep;
    // Set for LeaveLater: starts the step; `leave` is then empty.
    std::function<Outcome()> start;
  };
  // The work "Discard" gave up for a step that has not gone through yet: each entry (its index)
  // with the sentence that named it.
  struct Held {
    Outcome outcome;
    std::vector<std::pair<std::size_t, std::string>> work;
  };
  // Runs `step` at once when it loses nothing, keeps it while a question waits, else asks.
  void Ask(Step step);
  // Ends the question with the step's `leave` or `keep`.
  void Answer(bool discard);
  // The entries that leaving that way would lose now, with their sentences; none for
  // `leaving`: quitting.
  std::vector<std::pair<const Entry*, std::string>> Losing(std::optional<Leaving> leaving) const;

  std::vector<Entry> entries_;
  std::optional<Step> pending_;
  std::vector<Held> held_;
};

}  // namespace quorvel
