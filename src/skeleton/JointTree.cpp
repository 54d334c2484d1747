/*
 * Builds depths and child lists in one forward pass, then answers ancestry questions by climbing
 * parent links. Each climb ends at a negative parent, so its cost grows with the joint's depth.
 */
#include "skeleton/JointTree.h"

#include <algorithm>

namespace quorvel {

JointTree::JointTree(const Skeleton& skeleton)
    : skeleton_(&skeleton), depth_(skeleton.JointCount(), 0), children_(skeleton.JointCount()) {
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const int p = skeleton.JointAt(i).parent;
    if (p >= 0) {
      // Relies on parents having lower indices: the parent's depth is already final when the child
      // reads it.
      depth_[i] = depth_[static_cast<std::size_t>(p)] + 1;
      children_[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
    }
  }
}

int JointTree::Parent(int joint) const {
  return skeleton_->JointAt(static_cast<std::size_t>(joint)).parent;
}

bool JointTree::IsDescendant(int joint, int ancestor) const {
  for (int j = Parent(joint); j >= 0; j = Parent(j)) {
    if (j == ancestor) return true;
  }
  return false;
}

std::vector<int> JointTree::PathBetween(int ancestor, int joint) const {
  std::vector<int> path;
  for (int j = Parent(joint); j >= 0 && j != ancestor; j = Parent(j)) path.push_back(j);
  // The climb collects joints from the bottom up; callers index the path from the ancestor's side.
  std::reverse(path.begin(), path.end());
  return path;
}

void JointTree::FillChainGaps(std::array<int, 4>& chain) const {
  for (int i = 0; i < 3; ++i) {
    if (chain[i] < 0) continue;
    int j = i + 1;
    while (j < 4 && chain[j] < 0) ++j;
    if (j >= 4 || j == i + 1) continue;
    if (!IsDescendant(chain[j], chain[i])) continue;
    const std::vector<int> path = PathBetween(chain[i], chain[j]);
    // With chain {4, -1, -1, 9}, i is 0 and j is 3, so exactly two joints must lie between 4 and
    // 9. Any other number leaves the gap open, as it would be unclear which joint fills which
    // place.
    if (static_cast<int>(path.size()) != j - i - 1) continue;
    for (int k = 0; k < j - i - 1; ++k) chain[i + 1 + k] = path[k];
  }
}

}  // namespace quorvel
