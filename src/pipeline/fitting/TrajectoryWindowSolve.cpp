// The window solve of the trajectory fitter: robust Levenberg-Marquardt over all free keypoint
// positions of a window, with the reprojection and acceleration weights refreshed from the
// residuals at every outer iteration (iteratively reweighted least squares).
#include "core/Median.h"
#include "pipeline/fitting/TrajectoryBandedSolver.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/fitting/TrajectoryNormalEquations.h"
#include "pipeline/fitting/TrajectoryResiduals.h"
#include "pipeline/fitting/TrajectorySparseSolver.h"
#include "pipeline/fitting/TrajectoryTerms.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// Windows up to this many frames take the sparse path, longer ones the banded block path.
constexpr size_t kSparseMaxFrames = 128;
// Damped steps tried per outer iteration. After this many rejections in a row the solve ends with
// the positions it has.
constexpr int kMaxTries = 6;

// Returns a view into `positions`, not a copy: the vector must outlive it and keep its storage
// meanwhile. Slots are stored frame by frame, so with 20 keypoints frame 2, keypoint 3 starts at
// entry 3 * (2 * 20 + 3) = 129.
Eigen::Map<const Eigen::Vector3d> PositionOf(const Eigen::VectorXd& positions,
                                             size_t keypoints,
                                             size_t t,
                                             size_t k) {
  return Eigen::Map<const Eigen::Vector3d>(positions.data() + 3 * (t * keypoints + k));
}

}  // namespace

namespace {

// Sums the robust cost of every term.
struct CostSum {
  const TrajectoryFitter::Options& options;
  double cost = 0.0;

  void Inactive(size_t, size_t) {}
  // The score enters squared, so an observation of score 0.5 weighs a quarter of one with score 1.
  // The Jacobian argument must not be read here, because WindowCost walks the terms without
  // Jacobians and it is left unset.
  void Reprojection(
      size_t, size_t, double score, const Eigen::Vector2d& r, const Eigen::Matrix<double, 2, 3>&) {
    cost += score * score * CauchyCost(r.squaredNorm(), options.cauchy_scale);
  }
  // A bone without a direction still adds its cost; only its Jacobian would need one.
  void Bone(size_t, size_t, double rho, const Eigen::Vector3d&, bool) { cost += 0.5 * rho * rho; }
  void Floor(size_t, size_t, double r) { cost += 0.5 * r * r; }
  void Acceleration(size_t, size_t, const Eigen::Vector3d& r, double) {
    cost += CauchyCost(r.squaredNorm(), options.acc_cauchy_scale);
  }
  void Anchor(size_t, size_t, const Eigen::Vector3d& r, double) { cost += 0.5 * r.squaredNorm(); }
  // Unlike a score, `w` is used as it comes, since it is already the product of two frames'
  // contact weights.
  void Contact(size_t, size_t, double w, const Eigen::Vector3d& r) {
    cost += 0.5 * w * r.squaredNorm();
  }
};

}  // namespace

double TrajectoryFitter::WindowCost(const CostContext& context,
                                    const Eigen::VectorXd& positions,
                                    const std::vector<double>& bone_lengths) {
  CostSum sum{context.options};
  VisitTrajectoryTerms<false>(context, positions, bone_lengths, sum);
  return sum.cost;
}

// Both ends must be active in a frame to give a sample: inactive slots hold zeros, and a distance
// to the origin would pass for a bone length.
std::vector<double> TrajectoryFitter::MedianBoneLengths(const CostContext& context,
                                                        const Eigen::VectorXd& positions) {
  const auto& problem = context.problem;
  const size_t K = context.keypoints;
  std::vector<double> lengths(problem.bones.size(), 0.0);
  std::vector<double> samples;
  samples.reserve(context.frames);
  for (size_t i = 0; i < problem.bones.size(); ++i) {
    const auto [a, b] = problem.bones[i];
    samples.clear();
    for (size_t t = 0; t < context.frames; ++t) {
      if (!context.active[t * K + a] || !context.active[t * K + b]) continue;
      const double length =
          (PositionOf(positions, K, t, a) - PositionOf(positions, K, t, b)).norm();
      // A position that is not a number gives no sample (and would break the ordering).
      if (std::isfinite(length)) samples.push_back(length);
    }
    // The upper middle sample for an even count; a bone without samples keeps 0.
    if (const auto median = UpperMedian(samples)) lengths[i] = *median;
  }
  for (const auto& [i, j] : problem.symmetric_bones) {
    // A length of 0 means no samples, so it must not enter the mean: 0.40 and 0 would give both
    // sides 0.20. A lone measured side keeps its own length.
    if (lengths[i] > 0.0 && lengths[j] > 0.0) {
      const double mean = (lengths[i] + lengths[j]) / 2.0;
      lengths[i] = mean;
      lengths[j] = mean;
    }
  }
  return lengths;
}

TrajectoryFitter::Result TrajectoryFitter::SolveWindow(
    const Problem& problem, const Options& options, const std::function<bool(double)>& progress) {
  return SolveWindow(problem, options, progress, nullptr);
}

// Outer loop: build the normal equations at the current positions, then try damped steps until one
// lowers the cost. A null `sparse_solver` means a solver local to this call; the sparse one, given
// or local, is used only for windows of at most kSparseMaxFrames frames.
TrajectoryFitter::Result TrajectoryFitter::SolveWindow(const Problem& problem,
                                                       const Options& options,
                                                       const std::function<bool(double)>& progress,
                                                       TrajectorySparseSolver* sparse_solver) {
  CheckProblem(problem);
  Result result;
  const size_t T = problem.initial_positions.size();
  if (T == 0) return result;
  const size_t K = problem.keypoint_count;
  const size_t C = problem.cameras.size();

  // Set-up: the active mask and the current positions (inactive entries stay zero).
  std::vector<std::uint8_t> active(T * K, 0);
  Eigen::VectorXd positions = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(3 * K * T));
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      const Keypoint3D& p = problem.initial_positions[t][k];
      if (!p.valid) continue;
      active[t * K + k] = 1;
      positions.segment<3>(static_cast<Eigen::Index>(3 * (t * K + k))) =
          Eigen::Vector3d(p.x, p.y, p.z);
    }
  }
  const CostContext context{problem, options, active, T, K};
  // Given lengths are only a starting point when `fit_bone_lengths` is set: the first accepted
  // step replaces them with medians.
  std::vector<double> lengths =
      problem.bone_lengths.empty() ? MedianBoneLengths(context, positions) : problem.bone_lengths;
  double cost = WindowCost(context, positions, lengths);
  // The starting cost comes first, so the history holds one entry more than there were accepted
  // steps.
  result.cost_history.push_back(cost);

  const bool sparse = T <= kSparseMaxFrames;
  TrajectorySparseSolver local_sparse;
  TrajectoryBandedSolver banded;
  TrajectorySparseSolver* sparse_path = sparse_solver ? sparse_solver : &local_sparse;
  // Once per window is enough, as this depends on the counts and bones only and not on positions.
  if (sparse) sparse_path->Prepare(K, T, problem.bones);

  TrajectoryNormalEquations equations;
  Eigen::VectorXd step;
  Eigen::VectorXd candidate;
  double lambda = options.initial_lambda;
  for (int i = 0; i < options.iterations; ++i) {
    // The fraction is taken before the work of the iteration, so with 20 iterations the last
    // report is 0.95 and not 1. Cancelling still returns a filled result from the steps accepted
    // so far.
    if (progress && !progress(static_cast<double>(i) / static_cast<double>(options.iterations))) {
      result.cancelled = true;
      break;
    }
    const double cost_before = cost;
    // Built once per outer iteration; the tries below differ only in lambda, since `positions`
    // does not change until a step is accepted.
    equations.Build(context, positions, lengths);
    bool accepted = false;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
      const bool solved = sparse ? sparse_path->Solve(equations, lambda, &step)
                                 : banded.Solve(equations, lambda, &step);
      if (!solved) {
        lambda *= 10.0;
        continue;
      }
      candidate = positions;
      for (size_t j = 0; j < T * K; ++j) {
        // Inactive slots ignore whatever the solver wrote for them and so stay zero.
        if (active[j])
          candidate.segment<3>(static_cast<Eigen::Index>(3 * j)) +=
              step.segment<3>(static_cast<Eigen::Index>(3 * j));
      }
      const double candidate_cost = WindowCost(context, candidate, lengths);
      // Written so that a candidate cost that is not a number fails the test and the step is
      // rejected.
      if (cost > candidate_cost) {
        positions.swap(candidate);
        cost = candidate_cost;
        // The lower bound keeps lambda above zero, from where the factors 5 and 10 could not raise
        // it again. The value carries over into the next outer iteration.
        lambda = std::max(1e-7, lambda / 3.0);
        accepted = true;
        break;
      }
      lambda *= 5.0;
    }
    if (!accepted) break;
    if (options.fit_bone_lengths) {
      lengths = MedianBoneLengths(context, positions);
      // New lengths change the bone residuals, so the cost is taken again; otherwise the next
      // candidate would be compared with a cost for other lengths.
      cost = WindowCost(context, positions, lengths);
    }
    result.cost_history.push_back(cost);
    // Relative test: with a tolerance of 0.001 and a cost of 200 before, a drop below 0.2 ends the
    // solve. If refitted lengths raised the cost, the drop is negative and a tolerance of 0 or
    // more stops here too.
    if (options.tolerance * cost_before > cost_before - cost) break;
  }

  // The result: solved slots valid, errors in plain pixels where an observation counted.
  result.positions.assign(T, std::vector<Keypoint3D>(K));
  // NaN marks entries without a counted observation, which a 0 would make look like a perfect fit.
  result.reprojection_error_px.assign(
      T,
      std::vector<std::vector<double>>(
          C, std::vector<double>(K, std::numeric_limits<double>::quiet_NaN())));
  for (size_t t = 0; t < T; ++t) {
    for (size_t k = 0; k < K; ++k) {
      if (!active[t * K + k]) continue;
      const Eigen::Vector3d X = PositionOf(positions, K, t, k);
      result.positions[t][k] = Keypoint3D{X.x(), X.y(), X.z(), true};
      for (size_t c = 0; c < C; ++c) {
        const auto& obs = problem.observations[t][c][k];
        if (!(obs.score >= options.min_score)) continue;
        result.reprojection_error_px[t][c][k] =
            ReprojectionErrorPx(problem.cameras[c], X, obs.x, obs.y);
      }
    }
  }
  result.bone_lengths = std::move(lengths);
  return result;
}

}  // namespace quorvel
