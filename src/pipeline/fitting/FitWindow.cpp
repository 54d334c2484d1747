/*
 * Fits the states of a window of frames, and optionally shared scales and offsets, by damped least
 * squares in the Levenberg-Marquardt manner. FitWindow checks the sizes, then in each iteration
 * linearises the cost once and tries steps under growing damping until one lowers it. Accumulate
 * computes the linearisation and the trial costs from the same terms, so the two agree. The terms
 * hold the model by reference, so its segment scales must be set before they are evaluated.
 */
#include "pipeline/fitting/FitWindow.h"

#include "pipeline/fitting/BlockSystem.h"
#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/RotationMath.h"
#include "pipeline/fitting/SkeletonModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// Added to the diagonal of an unknown that is to stay put: a gradient of 1e4 then moves it by
// about 1e-8.
constexpr double kFrozen = 1e12;
constexpr int kMaxTries = 10;
// Keeps lambda above zero, from where multiplying by ten could not raise it again.
constexpr double kMinLambda = 1e-7;

// The cost of states, scales and slots; with a system also its linearisation.
double Accumulate(const FitTerms& terms,
                  SkeletonModel& model,
                  const std::vector<State>& states,
                  const std::vector<double>& scales,
                  const SlotTable& slots,
                  bool shared,
                  BlockSystem* system) {
  model.SetSegmentScales(scales);
  NormalAccumulator accumulator;
  accumulator.system = system;
  const bool with_shared = shared && system != nullptr;
  for (std::size_t t = 0; t < states.size(); ++t) {
    terms.AddFrame(t, static_cast<std::int64_t>(t), states[t], slots, with_shared, accumulator);
  }
  terms.AddTemporalTerms(states, slots, with_shared, accumulator);
  // The priors count in cost-only calls too, so trial costs stay comparable. Their weight is the
  // number of frames, which keeps their pull in proportion as the window grows.
  if (shared) terms.AddPriorTerms(scales, slots, static_cast<double>(states.size()), accumulator);
  return accumulator.cost;
}

}  // namespace

void FitWindow(Fitted& result,
               const SkeletonFitter::Problem& problem,
               const SkeletonFitter::Options& options,
               std::vector<State> states,
               const std::function<bool(double)>& progress) {
  SkeletonModel model(problem, options);
  const std::size_t frames = problem.keypoints.size();
  const std::size_t joint_count = model.Joints().size();
  if (states.size() != frames) {
    throw std::invalid_argument("skeleton window: " + std::to_string(states.size()) +
                                " starting states for " + std::to_string(frames) + " frames");
  }
  for (const State& state : states) {
    if (state.rotations.size() != joint_count) {
      throw std::invalid_argument("skeleton window: a starting state holds " +
                                  std::to_string(state.rotations.size()) + " rotations, not " +
                                  std::to_string(joint_count));
    }
  }
  const std::size_t segments = model.SegmentNames().size();
  if (!problem.segment_scales.empty() && problem.segment_scales.size() != segments) {
    throw std::invalid_argument(
        "skeleton window: " + std::to_string(problem.segment_scales.size()) +
        " segment scales for " + std::to_string(segments) + " groups");
  }
  FitTerms terms(problem, options, model);

  // The size checks come first, so a throw from them leaves the caller's result as it was.
  result = Fitted();
  SlotTable slots = problem.slots;
  std::vector<double> scales =
      problem.segment_scales.empty() ? std::vector<double>(segments, 1.0) : problem.segment_scales;
  const bool shared = options.offset_mode > 0 || options.fit_segment_scales;
  // Segment scales come first, then three values per keypoint, the layout AddPriorTerms writes to.
  // Unknowns that are not solved for still take their place in it.
  const std::size_t shared_count = shared ? segments + 3 * kBodyKeypointCount : 0;
  const std::size_t block_size = 3 + 3 * joint_count;

  double cost = Accumulate(terms, model, states, scales, slots, shared, nullptr);
  result.cost_history.push_back(cost);

  double lambda = options.initial_lambda;
  std::vector<Eigen::VectorXd> rhs(frames);
  std::vector<Eigen::VectorXd> steps;
  Eigen::VectorXd shared_rhs;
  Eigen::VectorXd shared_step;
  for (int i = 0; i < options.iterations; ++i) {
    // Cancelling keeps the last accepted states, which are still handed over at the end.
    if (progress && !progress(static_cast<double>(i) / options.iterations)) {
      result.cancelled = true;
      break;
    }
    const double cost_before = cost;
    bool accepted = false;
    {
      BlockSystem system(frames, block_size, shared_count);
      Accumulate(terms, model, states, scales, slots, shared, &system);
      if (shared) {
        // Shared unknowns the options do not solve stay in the system, held by a huge diagonal.
        for (std::size_t g = 0; g < segments && !options.fit_segment_scales; ++g) {
          system.shared_diagonal(static_cast<Eigen::Index>(g), static_cast<Eigen::Index>(g)) +=
              kFrozen;
        }
        for (std::size_t j = 0; j < kBodyKeypointCount; ++j) {
          if (OffsetModeFreesSlot(options.offset_mode, j)) continue;
          for (std::size_t c = 0; c < 3; ++c) {
            const auto e = static_cast<Eigen::Index>(segments + 3 * j + c);
            system.shared_diagonal(e, e) += kFrozen;
          }
        }
      }
      for (std::size_t t = 0; t < frames; ++t) rhs[t] = -system.gradient[t];
      shared_rhs = -system.shared_gradient;

      // The linearisation is reused from try to try and lambda alone changes, so a retry costs one
      // solve and at most one cost evaluation.
      for (int attempt = 0; attempt < kMaxTries && !accepted; ++attempt) {
        if (!system.Solve(
                lambda, rhs, steps, shared_rhs, shared_count > 0 ? &shared_step : nullptr)) {
          lambda *= 10.0;
          continue;
        }
        // Trials work on copies, so a rejected step leaves the accepted values untouched.
        std::vector<State> candidate = states;
        for (std::size_t t = 0; t < frames; ++t) ApplyFrameStep(candidate[t], steps[t]);
        std::vector<double> candidate_scales = scales;
        SlotTable candidate_slots = slots;
        if (shared_count > 0) {
          for (std::size_t g = 0; g < segments; ++g) {
            candidate_scales[g] += shared_step(static_cast<Eigen::Index>(g));
          }
          for (std::size_t j = 0; j < kBodyKeypointCount; ++j) {
            candidate_slots[j].offset +=
                shared_step.segment<3>(static_cast<Eigen::Index>(segments + 3 * j));
          }
        }
        const double candidate_cost =
            Accumulate(terms, model, candidate, candidate_scales, candidate_slots, shared, nullptr);
        // The cost must strictly fall, and a NaN or infinite cost counts as a rejection. Starting
        // from lambda 0.001, two rejections give 0.1 and an acceptance then about 0.033.
        if (std::isfinite(candidate_cost) && candidate_cost < cost) {
          states = std::move(candidate);
          scales = std::move(candidate_scales);
          slots = candidate_slots;
          cost = candidate_cost;
          lambda = std::max(kMinLambda, lambda / 3.0);
          accepted = true;
        } else {
          lambda *= 10.0;
        }
      }
    }
    if (!accepted) break;
    result.cost_history.push_back(cost);
    // Stops on a small relative gain: with a tolerance of 1e-4 and a cost of 100, a drop of less
    // than 0.01 ends the loop, with that last step kept.
    if (options.tolerance * cost_before > cost_before - cost) break;
  }

  result.states = std::move(states);
  result.scales = std::move(scales);
  result.offsets = slots;
}

}  // namespace quorvel
