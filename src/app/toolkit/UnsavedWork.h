// The work that could not be saved, and the question asked before a step would drop it. Each
// kind of work is one entry (a take's Sequencer edits, the open composition's changes): it names
// what would be lost and says which ways of leaving lose it. A window about to leave hands its
// step to Leave (the Outliner opening another composition, the Library another take, the
// Project menu another project): the step runs at once when it loses nothing; otherwise a
// question names what would be lost, "Keep working" leaves everything as it was and "Discard"
// has each entry it named drop its work (so nothing of it is written later), then runs the step.
// Exit's quit confirmation names the same entries.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <functional>
#include <optional>
#include <string>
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
    // "Discard" was answered to a question that named it: the holder drops the work, before
    // the step runs. May be empty.
    std::function<void()> discard = {};
  };

  void Add(Entry entry);

  // The sentences of what leaving that way would lose now, in the order of the entries; none
  // for `leaving`: what quitting would lose.
  std::vector<std::string> Lost(std::optional<Leaving> leaving) const;

  // Runs `leave` now when it loses nothing; otherwise asks first and runs it on "Discard", or
  // `keep` (may be empty: the window changed nothing yet) on "Keep working". A step asked for
  // while the question waits is answered as kept at once.
  void Leave(Leaving leaving, std::function<void()> leave, std::function<void()> keep = {});
  // `leave` through `work`'s Leave, or at once without a list of unsaved work.
  static void Leave(UnsavedWork* work,
                    Leaving leaving,
                    std::function<void()> leave,
                    std::function<void()> keep = {});

  // Draws the question while a step waits for its answer; once a frame, after the windows.
  // Should the work reach the disk meanwhile (a save tried again), the step runs.
  void Render();
  bool asking() const { return pending_.has_value(); }

 private:
  struct Step {
    Leaving leaving = Leaving::kTake;
    std::function<void()> leave;
    std::function<void()> keep;
  };
  // The entries that leaving that way (none: quitting) would lose now, in their order.
  std::vector<const Entry*> Losing(std::optional<Leaving> leaving) const;
  // Ends the question with the step's `leave` or `keep`.
  void Answer(bool discard);

  std::vector<Entry> entries_;
  std::optional<Step> pending_;
};

}  // namespace quorvel
