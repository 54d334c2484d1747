// The hierarchy of a skeleton as depths and child lists, with the path and chain helpers that
// joint-name matching and rig mapping choose joints by.
//
// Thread safety: built and used on one thread; only reads its skeleton.
#pragma once

#include "skeleton/Skeleton.h"

#include <array>
#include <vector>

namespace quorvel {

class JointTree {
 public:
  // One pass over the joints in index order (parents come before their children). The
  // skeleton must outlive the tree.
  explicit JointTree(const Skeleton& skeleton);

  const Skeleton& skeleton() const { return *skeleton_; }
  // Number of ancestors of each joint (0 for a root).
  const std::vector<int>& Depth() const { return depth_; }
  // Children of each joint, in increasing index order.
  const std::vector<std::vector<int>>& Children() const { return children_; }

  // True when `joint` lies strictly below `ancestor`.
  bool IsDescendant(int joint, int ancestor) const;

  // The joints strictly between `ancestor` and `joint` on the joint's parent chain, top-down.
  // Empty when the ancestor is the joint's parent. Stops where the chain ends.
  std::vector<int> PathBetween(int ancestor, int joint) const;

  // Fills gaps of a chain of four joints (-1 = missing) from the hierarchy: a gap between two
  // found entries is filled when the lower is a descendant of the upper and exactly as many
  // joints lie between them as the gap has positions. Ends are never filled.
  void FillChainGaps(std::array<int, 4>& chain) const;

 private:
  int Parent(int joint) const;

  const Skeleton* skeleton_;
  std::vector<int> depth_;
  std::vector<std::vector<int>> children_;
};

}  // namespace quorvel
