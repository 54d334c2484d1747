#include "pipeline/fitting/TrajectorySparseSolver.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr int kLowerRows[6] = {0, 1, 2, 1, 2, 2};
constexpr int kLowerCols[6] = {0, 0, 0, 1, 1, 2};

}  // namespace

bool TrajectorySparseSolver::Prepare(size_t keypoints, size_t frames, const Bones& bones) {
  if (prepared_ && keypoints == keypoints_ && frames == frames_ && bones == bones_) {
    return analysed_;
  }
  keypoints_ = keypoints;
  frames_ = frames;
  bones_ = bones;
  prepared_ = true;
  BuildPattern();
  return analysed_;
}

void TrajectorySparseSolver::BuildPattern() {
  const size_t K = keypoints_;
  const size_t T = frames_;
  const size_t B = bones_.size();
  const size_t width = 3 * K;
  const auto n = static_cast<Eigen::Index>(width * T);
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(T * (6 * K + 9 * B + 2 * width));
  const auto add = [&](size_t row, size_t col) {
    entries.emplace_back(static_cast<int>(row), static_cast<int>(col), 0.0);
  };
  for (size_t t = 0; t < T; ++t) {
    const size_t base = t * width;
    for (size_t k = 0; k < K; ++k) {
      for (int e = 0; e < 6; ++e) add(base + 3 * k + kLowerRows[e], base + 3 * k + kLowerCols[e]);
    }
    for (const auto& [a, b] : bones_) {
      if (a == b) continue;
      const size_t hi = std::max(a, b);
      const size_t lo = std::min(a, b);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) add(base + 3 * hi + r, base + 3 * lo + c);
      }
    }
    for (size_t offset = 1; offset <= 2; ++offset) {
      if (t + offset >= T) continue;
      for (size_t j = 0; j < width; ++j) add(base + offset * width + j, base + j);
    }
  }
  matrix_.resize(n, n);
  matrix_.setFromTriplets(entries.begin(), entries.end());
  matrix_.makeCompressed();

  // Locates (row, col) in the compressed columns.
  const auto find = [&](size_t row, size_t col) {
    const int* inner = matrix_.innerIndexPtr();
    const int* first = inner + matrix_.outerIndexPtr()[col];
    const int* last = inner + matrix_.outerIndexPtr()[col + 1];
    return static_cast<int>(std::lower_bound(first, last, static_cast<int>(row)) - inner);
  };
  slot_entries_.resize(T * K);
  bone_entries_.resize(T * B);
  next_entries_.resize(T > 1 ? (T - 1) * width : 0);
  second_entries_.resize(T > 2 ? (T - 2) * width : 0);
  for (size_t t = 0; t < T; ++t) {
    const size_t base = t * width;
    for (size_t k = 0; k < K; ++k) {
      for (int e = 0; e < 6; ++e) {
        slot_entries_[t * K + k][e] =
            find(base + 3 * k + kLowerRows[e], base + 3 * k + kLowerCols[e]);
      }
    }
    for (size_t i = 0; i < B; ++i) {
      const auto [a, b] = bones_[i];
      if (a == b) continue;
      const size_t hi = std::max(a, b);
      const size_t lo = std::min(a, b);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
          bone_entries_[t * B + i][3 * r + c] = find(base + 3 * hi + r, base + 3 * lo + c);
        }
      }
    }
    for (size_t j = 0; j < width; ++j) {
      if (t + 1 < T) next_entries_[t * width + j] = find(base + width + j, base + j);
      if (t + 2 < T) second_entries_[t * width + j] = find(base + 2 * width + j, base + j);
    }
  }
  ++analysis_count_;
  analysed_ = false;
  if (n == 0) return;
  factor_.analyzePattern(matrix_);
  analysed_ = factor_.info() == Eigen::Success;
}

bool TrajectorySparseSolver::Solve(const TrajectoryNormalEquations& equations,
                                   double lambda,
                                   Eigen::VectorXd* step) {
  if (!analysed_ || matrix_.rows() == 0) return false;
  const size_t K = keypoints_;
  const size_t T = frames_;
  const size_t B = bones_.size();
  const size_t width = 3 * K;
  double* values = matrix_.valuePtr();
  std::fill(values, values + matrix_.nonZeros(), 0.0);
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      const Eigen::Matrix3d& block = equations.SlotBlock(t, k);
      const auto& at = slot_entries_[t * K + k];
      for (int e = 0; e < 6; ++e) {
        const double v = block(kLowerRows[e], kLowerCols[e]);
        values[at[e]] += kLowerRows[e] == kLowerCols[e] ? DampedDiagonal(v, lambda) : v;
      }
    }
    for (size_t i = 0; i < B; ++i) {
      const auto [a, b] = bones_[i];
      if (a == b) continue;
      // The block is H(a, b); the lower triangle holds H(max, min).
      const Eigen::Matrix3d& block = equations.BoneBlock(t, i);
      const bool transposed = a < b;
      const auto& at = bone_entries_[t * B + i];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) values[at[3 * r + c]] += transposed ? block(c, r) : block(r, c);
      }
    }
    if (t + 1 < T) {
      const double* next = equations.NextFrame(t);
      for (size_t j = 0; j < width; ++j) values[next_entries_[t * width + j]] += next[j];
    }
    if (t + 2 < T) {
      const double* second = equations.SecondFrame(t);
      for (size_t j = 0; j < width; ++j) values[second_entries_[t * width + j]] += second[j];
    }
  }
  factor_.factorize(matrix_);
  if (factor_.info() != Eigen::Success) return false;
  rhs_ = -equations.Gradient();
  *step = factor_.solve(rhs_);
  return factor_.info() == Eigen::Success;
}

}  // namespace quorvel
