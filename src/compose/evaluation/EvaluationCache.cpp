/*
 * Finds kept transition runs by the values they depend on, not by the identity of a clip or
 * record. Follower and Locks write those values in a fixed order, add both performances and pass
 * the key to Lookup, which returns the matching run or an empty one for the caller to fill. An
 * edited value gives a different key, so no run has to be invalidated; in turn, a new input of a
 * run must be written to its key.
 */
#include "compose/evaluation/EvaluationCache.h"

#include <bit>

namespace quorvel {
namespace {

class KeyWriter {
 public:
  explicit KeyWriter(std::vector<std::uint64_t>& bits) : bits_(bits) {}
  // Bit patterns make the match exact: 0.0 and -0.0 differ, and a NaN matches itself, which it
  // would not as a double.
  void Add(double value) { bits_.push_back(std::bit_cast<std::uint64_t>(value)); }
  void Add(std::uint64_t value) { bits_.push_back(value); }
  template <class Derived>
  void Add(const Eigen::MatrixBase<Derived>& m) {
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
      for (Eigen::Index r = 0; r < m.rows(); ++r) Add(static_cast<double>(m(r, c)));
    }
  }
  void Add(const ClipInstance& clip) {
    Add(clip.start);
    Add(clip.in);
    Add(clip.out);
    Add(clip.speed);
  }

 private:
  std::vector<std::uint64_t>& bits_;
};

// What a follower reads: both clips' times, the later clip's anchor and transition, the rest
// orientation headings are measured from.
void AddFollowerValues(KeyWriter& writer,
                       const ClipRecord& earlier,
                       const ClipRecord& later,
                       const Skeleton& skeleton) {
  writer.Add(*earlier.clip);
  writer.Add(*later.clip);
  writer.Add(later.anchor);
  writer.Add(later.anchor_heading);
  writer.Add(later.transition_end);
  writer.Add(static_cast<std::uint64_t>(skeleton.JointCount()));
  if (skeleton.JointCount() > 0) writer.Add(skeleton.JointAt(0).rest.topLeftCorner<3, 3>());
}

}  // namespace

bool EvaluationCache::Key::operator==(const Key& other) const {
  // Performances match by address, not content. The key shares their ownership, so an address
  // cannot be reused while its entry lives.
  return bits == other.bits && performances == other.performances;
}

template <class Run>
Run& EvaluationCache::Lookup(std::deque<Entry<Run>>& entries, Key key) {
  for (Entry<Run>& entry : entries) {
    if (entry.key == key) return entry.run;
  }
  // The oldest entry goes, however recently it was used. References to the deque's other entries
  // survive, but one to the dropped run dangles.
  if (entries.size() >= kMaxRuns) entries.pop_front();
  entries.push_back(Entry<Run>{std::move(key), Run{}});
  return entries.back().run;
}

FollowerRun& EvaluationCache::Follower(const ClipRecord& earlier,
                                       const ClipRecord& later,
                                       const Skeleton& skeleton) {
  Key key;
  KeyWriter writer(key.bits);
  AddFollowerValues(writer, earlier, later, skeleton);
  key.performances = {earlier.performance, later.performance};
  return Lookup(followers_, std::move(key));
}

LockRun& EvaluationCache::Locks(const std::vector<ClipRecord>& records,
                                std::size_t i,
                                const Skeleton& skeleton,
                                const std::array<FootLockLeg, 2>& legs) {
  // Needs i of at least 1: the pair is the clip and the one before it.
  const ClipRecord& earlier = records[i - 1];
  const ClipRecord& later = records[i];
  Key key;
  KeyWriter writer(key.bits);
  AddFollowerValues(writer, earlier, later, skeleton);
  writer.Add(earlier.before);
  writer.Add(earlier.after);
  writer.Add(static_cast<std::uint64_t>(earlier.in_transition));
  writer.Add(earlier.transition_end);
  writer.Add(later.before);
  writer.Add(later.after);
  writer.Add(static_cast<std::uint64_t>(later.clip->offset.has_value()));
  if (later.clip->offset) {
    writer.Add(later.clip->offset->t);
    writer.Add(later.clip->offset->r.coeffs());
    writer.Add(later.clip->offset->s);
  }
  for (const FootLockLeg& leg : legs) {
    // The length goes first so that chains of different lengths cannot run together into equal
    // keys.
    writer.Add(static_cast<std::uint64_t>(leg.chain.size()));
    for (const std::int32_t joint : leg.chain) {
      writer.Add(static_cast<std::uint64_t>(joint));
      writer.Add(skeleton.JointAt(static_cast<std::size_t>(joint)).rest);
    }
    writer.Add(leg.reference_height);
  }
  key.performances = {earlier.performance, later.performance};
  return Lookup(locks_, std::move(key));
}

void EvaluationCache::Clear() {
  followers_.clear();
  locks_.clear();
}

}  // namespace quorvel
