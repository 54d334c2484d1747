// The runs of transition followers and foot locks kept between evaluations, so that an
// evaluation in the middle of a transition resumes from the last step before its time instead
// of simulating from the transition's start. A run is kept under the exact bits of every value
// it reads (clip times, placements, anchors, the skeleton's leg geometry) and the performances
// it samples, which the cache holds so that their addresses are not reused; a run resumed from
// the cache gives the same bits as one simulated from the start.
//
// Thread safety: none; one cache per evaluating thread, owned by the caller (the composition
// controller keeps one for its thread).
#pragma once

#include "compose/evaluation/ClipBlending.h"
#include "compose/evaluation/FootLocks.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace quorvel {

// States after 0, 1, 2, ... steps of one run; at most kMaxKeptSteps are kept, later ones are
// simulated again from the last kept.
template <class State>
struct TransitionRun {
  static constexpr std::size_t kMaxKeptSteps = 36000;
  std::vector<State> states;
  void Keep(int step, const State& state) {
    if (static_cast<std::size_t>(step) == states.size() && states.size() < kMaxKeptSteps) {
      states.push_back(state);
    }
  }
};

using FollowerRun = TransitionRun<RootFollower>;
using LockRun = TransitionRun<FootLockState>;

class EvaluationCache {
 public:
  // The run of the follower from `earlier` to `later`; an empty run when none is kept yet.
  FollowerRun& Follower(const ClipRecord& earlier,
                        const ClipRecord& later,
                        const Skeleton& skeleton);
  // The foot-lock run of records[i − 1] to records[i] with these legs.
  LockRun& Locks(const std::vector<ClipRecord>& records,
                 std::size_t i,
                 const Skeleton& skeleton,
                 const std::array<FootLockLeg, 2>& legs);

  // Forgets every run.
  void Clear();

 private:
  // The bits of every value a run reads, and the performances it samples.
  struct Key {
    std::vector<std::uint64_t> bits;
    std::vector<std::shared_ptr<const CharacterPerformance>> performances;
    bool operator==(const Key& other) const;
  };
  template <class Run>
  struct Entry {
    Key key;
    Run run;
  };
  template <class Run>
  static Run& Lookup(std::deque<Entry<Run>>& entries, Key key);

  // Runs of documents no longer evaluated are dropped oldest first beyond this many.
  static constexpr std::size_t kMaxRuns = 64;
  std::deque<Entry<FollowerRun>> followers_;
  std::deque<Entry<LockRun>> locks_;
};

}  // namespace quorvel
