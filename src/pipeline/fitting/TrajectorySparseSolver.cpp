/*
 * Turns one window's damped normal equations into a step by direct factorisation, with the
 * symbolic work split from the numeric work. Prepare must come first: it fixes the elimination
 * order, the block pattern of L and the place where every coupling lands. Solve then overwrites
 * the numeric blocks with the damped matrix, has Factorise turn them into L in place, and runs
 * both substitutions on a work vector in elimination order. Since each Solve reassembles all
 * blocks, a failed factorisation leaves nothing behind that the next attempt, say with a larger
 * lambda, depends on.
 */
#include "pipeline/fitting/TrajectorySparseSolver.h"

#include <Eigen/Cholesky>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>

#include <algorithm>

namespace quorvel {

// The bone list is compared element by element, so the same bones in another order count as a new
// shape and are analysed again. A repeated empty shape is also a hit and returns the stored false.
bool TrajectorySparseSolver::Prepare(size_t keypoints, size_t frames, const Bones& bones) {
  if (prepared_ && keypoints == keypoints_ && frames == frames_ && bones == bones_) {
    return analysed_;
  }
  keypoints_ = keypoints;
  frames_ = frames;
  bones_ = bones;
  prepared_ = true;
  Analyse();
  return analysed_;
}

void TrajectorySparseSolver::Analyse() {
  ++analysis_count_;
  analysed_ = false;
  const size_t K = keypoints_;
  const size_t T = frames_;
  const auto n = static_cast<int>(K * T);
  order_.clear();
  position_.clear();
  first_.assign(1, 0);
  rows_.clear();
  row_first_.assign(1, 0);
  row_columns_.clear();
  row_places_.clear();
  // Leaves analysed_ false, which makes both Prepare and Solve report failure for zero slots or
  // zero frames.
  if (n == 0) return;

  // The node graph: slots of one frame joined by bones, each slot joined to itself one and two
  // frames later.
  std::vector<std::pair<int, int>> edges;
  edges.reserve(T * (bones_.size() + 2 * K));
  const auto node = [K](size_t t, size_t k) { return static_cast<int>(t * K + k); };
  for (size_t t = 0; t < T; ++t) {
    for (const auto& [a, b] : bones_) {
      // A bone from a slot to itself has no off-diagonal block; the same test guards the place
      // table below and the assembly in Solve, and the three must stay in step.
      if (a != b) edges.emplace_back(node(t, a), node(t, b));
    }
    for (size_t k = 0; k < K; ++k) {
      if (t + 1 < T) edges.emplace_back(node(t, k), node(t + 1, k));
      if (t + 2 < T) edges.emplace_back(node(t, k), node(t + 2, k));
    }
  }
  std::vector<Eigen::Triplet<double, int>> entries;
  entries.reserve(2 * edges.size() + static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) entries.emplace_back(i, i, 1.0);
  for (const auto& [a, b] : edges) {
    entries.emplace_back(a, b, 1.0);
    entries.emplace_back(b, a, 1.0);
  }
  Eigen::SparseMatrix<double, Eigen::ColMajor, int> graph(n, n);
  graph.setFromTriplets(entries.begin(), entries.end());
  Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> amd;
  Eigen::AMDOrdering<int>()(graph, amd);
  order_.assign(amd.indices().data(), amd.indices().data() + n);
  position_.assign(static_cast<size_t>(n), 0);
  // Inverts order_: if node 7 is eliminated first, order_[0] = 7 and position_[7] = 0.
  for (int p = 0; p < n; ++p) position_[static_cast<size_t>(order_[static_cast<size_t>(p)])] = p;

  // Block pattern of L: column p holds its graph neighbours eliminated later, merged with the
  // columns of its children in the elimination tree (less p itself).
  std::vector<std::vector<int>> below(static_cast<size_t>(n));
  for (const auto& [a, b] : edges) {
    const int pa = position_[static_cast<size_t>(a)];
    const int pb = position_[static_cast<size_t>(b)];
    below[static_cast<size_t>(std::min(pa, pb))].push_back(std::max(pa, pb));
  }
  std::vector<std::vector<int>> children(static_cast<size_t>(n));
  std::vector<int> merged;
  // Columns are finished in ascending order, and a child always precedes its parent, so its rows
  // are complete when read here. The parent is the column's smallest row, and passing rows only to
  // the parent suffices because it hands them on in turn. Example: if column 0 holds rows 1 and 2,
  // its parent is 1, and column 1 gains row 2 as fill even when no edge joins nodes 1 and 2.
  for (int p = 0; p < n; ++p) {
    auto& column = below[static_cast<size_t>(p)];
    for (int child : children[static_cast<size_t>(p)]) {
      const size_t from = static_cast<size_t>(first_[static_cast<size_t>(child)]);
      const size_t to = static_cast<size_t>(first_[static_cast<size_t>(child) + 1]);
      for (size_t e = from; e < to; ++e) {
        if (rows_[e] != p) column.push_back(rows_[e]);
      }
    }
    std::sort(column.begin(), column.end());
    column.erase(std::unique(column.begin(), column.end()), column.end());
    rows_.insert(rows_.end(), column.begin(), column.end());
    first_.push_back(static_cast<int>(rows_.size()));
    if (!column.empty()) children[static_cast<size_t>(column.front())].push_back(p);
    column.clear();
    column.shrink_to_fit();
  }

  // Row lists: for row p, every column k < p holding a block in row p.
  std::vector<int> count(static_cast<size_t>(n), 0);
  // Transposes the column lists by counting sort. With first_ = 0, 2, 3, 3 and rows_ = 1, 2, 2,
  // the counts are 0, 1, 2 and row_first_ becomes 0, 0, 1, 3; row 2 then lists columns 0 and 1 at
  // places 1 and 2.
  for (int r : rows_) ++count[static_cast<size_t>(r)];
  row_first_.assign(static_cast<size_t>(n) + 1, 0);
  for (int p = 0; p < n; ++p) {
    row_first_[static_cast<size_t>(p) + 1] =
        row_first_[static_cast<size_t>(p)] + count[static_cast<size_t>(p)];
  }
  row_columns_.assign(rows_.size(), 0);
  row_places_.assign(rows_.size(), 0);
  std::vector<int> fill(row_first_.begin(), row_first_.end() - 1);
  for (int k = 0; k < n; ++k) {
    for (int e = first_[static_cast<size_t>(k)]; e < first_[static_cast<size_t>(k) + 1]; ++e) {
      const int r = rows_[static_cast<size_t>(e)];
      const int slot = fill[static_cast<size_t>(r)]++;
      row_columns_[static_cast<size_t>(slot)] = k;
      row_places_[static_cast<size_t>(slot)] = e;
    }
  }

  // Places of the couplings of the normal equations in the block pattern.
  const auto place = [&](int a, int b) {
    const int pa = position_[static_cast<size_t>(a)];
    const int pb = position_[static_cast<size_t>(b)];
    const int column = std::min(pa, pb);
    const int row = std::max(pa, pb);
    const auto begin = rows_.begin() + first_[static_cast<size_t>(column)];
    const auto end = rows_.begin() + first_[static_cast<size_t>(column) + 1];
    // The binary search needs the ascending rows made by the sort above, and finds an exact match
    // because every coupling looked up here was entered as an edge.
    return static_cast<int>(std::lower_bound(begin, end, row) - rows_.begin());
  };
  bone_places_.assign(T * bones_.size(), 0);
  next_places_.assign(T * K, 0);
  second_places_.assign(T * K, 0);
  for (size_t t = 0; t < T; ++t) {
    for (size_t i = 0; i < bones_.size(); ++i) {
      const auto [a, b] = bones_[i];
      if (a == b) continue;
      const int at = place(node(t, a), node(t, b));
      // The stored block is H(a, b); it lands as is when a is the later row.
      const bool transposed =
          position_[static_cast<size_t>(node(t, a))] < position_[static_cast<size_t>(node(t, b))];
      // Shifting by one keeps place 0 distinguishable: transposed it is stored as -1, and Solve
      // recovers it as -(-1) - 1 = 0.
      bone_places_[t * bones_.size() + i] = transposed ? -(at + 1) : at;
    }
    for (size_t k = 0; k < K; ++k) {
      if (t + 1 < T) next_places_[t * K + k] = place(node(t, k), node(t + 1, k));
      if (t + 2 < T) second_places_[t * K + k] = place(node(t, k), node(t + 2, k));
    }
  }
  blocks_.assign(rows_.size(), Eigen::Matrix3d::Zero());
  diagonal_.assign(static_cast<size_t>(n), Eigen::Matrix3d::Zero());
  scatter_.assign(static_cast<size_t>(n), -1);
  analysed_ = true;
}

// On entry diagonal_ and blocks_ hold the assembled matrix, on success the factor L. On false the
// columns before the failing pivot are already factored and the rest are not, so the contents are
// unusable until reassembled.
bool TrajectorySparseSolver::Factorise() {
  const auto n = static_cast<int>(diagonal_.size());
  for (int j = 0; j < n; ++j) {
    const int begin = first_[static_cast<size_t>(j)];
    const int end = first_[static_cast<size_t>(j) + 1];
    for (int e = begin; e < end; ++e)
      scatter_[static_cast<size_t>(rows_[static_cast<size_t>(e)])] = e;
    Eigen::Matrix3d& pivot = diagonal_[static_cast<size_t>(j)];
    // Left-looking: subtract every earlier column with a block in row j.
    for (int r = row_first_[static_cast<size_t>(j)]; r < row_first_[static_cast<size_t>(j) + 1];
         ++r) {
      const int k = row_columns_[static_cast<size_t>(r)];
      const int at = row_places_[static_cast<size_t>(r)];
      const Eigen::Matrix3d ljk = blocks_[static_cast<size_t>(at)];
      pivot.noalias() -= ljk * ljk.transpose();
      const int k_end = first_[static_cast<size_t>(k) + 1];
      for (int e = at + 1; e < k_end; ++e) {
        // The rows of column k after row j are a subset of column j's pattern, since the symbolic
        // merge carried them up the tree. So each lookup hits an entry set for this j, and
        // scatter_ needs no clearing between columns.
        const int target = scatter_[static_cast<size_t>(rows_[static_cast<size_t>(e)])];
        blocks_[static_cast<size_t>(target)].noalias() -=
            blocks_[static_cast<size_t>(e)] * ljk.transpose();
      }
    }
    const Eigen::LLT<Eigen::Matrix3d> llt(pivot);
    if (llt.info() != Eigen::Success) return false;
    pivot = llt.matrixL();
    // Below the pivot, L(i, j) = A(i, j) L(j, j)^-T, so one triangular inverse is computed and
    // applied to the whole column.
    const Eigen::Matrix3d inverse_transposed =
        pivot.triangularView<Eigen::Lower>().solve(Eigen::Matrix3d::Identity()).transpose();
    for (int e = begin; e < end; ++e) {
      blocks_[static_cast<size_t>(e)] =
          (blocks_[static_cast<size_t>(e)] * inverse_transposed).eval();
    }
  }
  return true;
}

// The equations must have the slots, frames and bones of the last Prepare, as all places come from
// that analysis. The step is written only on success and has the frame-major layout of the
// gradient, 3 values at 3 * (t * K + k).
bool TrajectorySparseSolver::Solve(const TrajectoryNormalEquations& equations,
                                   double lambda,
                                   Eigen::VectorXd* step) {
  if (!analysed_) return false;
  const size_t K = keypoints_;
  const size_t T = frames_;
  const size_t B = bones_.size();
  const auto n = static_cast<int>(K * T);

  // Scatter the damped matrix into the block pattern.
  for (auto& block : blocks_) block.setZero();
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      Eigen::Matrix3d& d = diagonal_[static_cast<size_t>(position_[t * K + k])];
      d = equations.SlotBlock(t, k);
      // With lambda = 0.01 an entry of 4 becomes 4.04, and an entry of 0 becomes 1e-8, so a
      // direction without curvature still gets a positive diagonal when lambda is positive.
      for (int c = 0; c < 3; ++c) d(c, c) = DampedDiagonal(d(c, c), lambda);
    }
    for (size_t i = 0; i < B; ++i) {
      if (bones_[i].first == bones_[i].second) continue;
      const int at = bone_places_[t * B + i];
      const Eigen::Matrix3d& coupling = equations.BoneBlock(t, i);
      if (at >= 0) {
        // Adding rather than assigning lets a pair listed twice in the bones sum into its shared
        // block.
        blocks_[static_cast<size_t>(at)] += coupling;
      } else {
        blocks_[static_cast<size_t>(-at - 1)] += coupling.transpose();
      }
    }
    for (size_t k = 0; k < K; ++k) {
      if (t + 1 < T) {
        // Couplings between frames link a coordinate only with itself, so just the block's
        // diagonal is filled. It is symmetric and needs no transposed case.
        blocks_[static_cast<size_t>(next_places_[t * K + k])].diagonal() +=
            Eigen::Map<const Eigen::Vector3d>(equations.NextFrame(t) + 3 * k);
      }
      if (t + 2 < T) {
        blocks_[static_cast<size_t>(second_places_[t * K + k])].diagonal() +=
            Eigen::Map<const Eigen::Vector3d>(equations.SecondFrame(t) + 3 * k);
      }
    }
  }
  if (!Factorise()) return false;

  // Forward and backward substitution in elimination order.
  const Eigen::VectorXd& gradient = equations.Gradient();
  work_.resize(3 * n);
  for (int p = 0; p < n; ++p) {
    work_.segment<3>(3 * p) = -gradient.segment<3>(3 * order_[static_cast<size_t>(p)]);
  }
  // Forward pass for L y = -g: once y for column j is final, its effect is pushed to the later
  // rows.
  for (int j = 0; j < n; ++j) {
    auto y = work_.segment<3>(3 * j);
    diagonal_[static_cast<size_t>(j)].triangularView<Eigen::Lower>().solveInPlace(y);
    for (int e = first_[static_cast<size_t>(j)]; e < first_[static_cast<size_t>(j) + 1]; ++e) {
      work_.segment<3>(3 * rows_[static_cast<size_t>(e)]).noalias() -=
          blocks_[static_cast<size_t>(e)] * y;
    }
  }
  // Backward pass for L^T x = y: all rows below j are already solved, so they are gathered first
  // and the pivot is solved last.
  for (int j = n - 1; j >= 0; --j) {
    auto x = work_.segment<3>(3 * j);
    for (int e = first_[static_cast<size_t>(j)]; e < first_[static_cast<size_t>(j) + 1]; ++e) {
      x.noalias() -= blocks_[static_cast<size_t>(e)].transpose() *
                     work_.segment<3>(3 * rows_[static_cast<size_t>(e)]);
    }
    diagonal_[static_cast<size_t>(j)].transpose().triangularView<Eigen::Upper>().solveInPlace(x);
  }
  step->resize(3 * n);
  for (int p = 0; p < n; ++p) {
    step->segment<3>(3 * order_[static_cast<size_t>(p)]) = work_.segment<3>(3 * p);
  }
  return true;
}

}  // namespace quorvel
