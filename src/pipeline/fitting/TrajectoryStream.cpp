// The streaming trajectory fit: frames come in one at a time and each window solve ends at the
// newest frame, so a frame is returned `lag` frames late, smoothed against a little of the future
// and the already returned past.
#include "core/Median.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/fitting/TrajectorySparseSolver.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quorvel {
namespace {

// Bone-length histories keep at most this many windows.
constexpr size_t kBoneHistoryLength = 600;

}  // namespace

// The stored problem becomes a template without per-frame data, which SolveAndEmit copies and
// fills for each window. A streaming iteration count of 0 keeps the general one.
TrajectoryFitter::Stream::Stream(const Problem& problem, const Options& options)
    : problem_(problem),
      options_(options),
      solve_options_(options),
      bone_lengths_(problem.bone_lengths),
      bone_length_history_(problem.bones.size()),
      sparse_solver_(std::make_unique<TrajectorySparseSolver>()) {
  // Per-frame values arrive with the pushed frames; only the terms' slots and sigmas stay.
  problem_.observations.clear();
  problem_.initial_positions.clear();
  for (auto& contact : problem_.contacts) contact.weights.clear();
  for (auto& anchor : problem_.anchors) anchor.targets.clear();
  if (options.streaming.iterations > 0) solve_options_.iterations = options.streaming.iterations;
  CheckProblem(problem_);
}

TrajectoryFitter::Stream::~Stream() = default;
TrajectoryFitter::Stream::Stream(Stream&&) noexcept = default;
TrajectoryFitter::Stream& TrajectoryFitter::Stream::operator=(Stream&&) noexcept = default;

// Keeps pushed_ below emitted_ + lag + stride between calls, so one push triggers at most one
// solve and otherwise returns nothing. With lag 5 and stride 2 the 7th push solves frames 0 to 6
// and returns 0 and 1; the 9th returns 2 and 3.
std::vector<TrajectoryFitter::FrameOutput> TrajectoryFitter::Stream::Push(FrameInput input) {
  CheckFrame(problem_, input);
  held_frames_.push_back(std::move(input));
  // Grows in step with held_frames_, so that one index, the frame number less base_frame_, serves
  // both queues.
  solutions_.emplace_back(problem_.keypoint_count);
  ++pushed_;
  const size_t stride = std::max<size_t>(options_.streaming.stride, 1);
  const size_t lag = options_.streaming.lag;
  std::vector<FrameOutput> output;
  while (pushed_ >= emitted_ + lag + stride) {
    auto frames = SolveAndEmit(emitted_ + lag + stride, emitted_ + stride);
    for (auto& frame : frames) output.push_back(std::move(frame));
  }
  return output;
}

// Solves frames start to end - 1 and returns emitted_ to emit_end - 1. With history 10, lag 5,
// stride 2 and 20 frames returned, the window is 10 to 26 and frames 20 and 21 come out. The final
// flush passes the same value for both arguments, which returns everything left.
std::vector<TrajectoryFitter::FrameOutput> TrajectoryFitter::Stream::SolveAndEmit(size_t end,
                                                                                  size_t emit_end) {
  const size_t history = options_.streaming.history;
  const size_t start = emitted_ >= history ? emitted_ - history : 0;
  const size_t K = problem_.keypoint_count;

  Problem window = problem_;
  window.bone_lengths.clear();
  const size_t frames = end - start;
  window.observations.reserve(frames);
  window.initial_positions.reserve(frames);
  for (auto& contact : window.contacts) contact.weights.reserve(frames);
  for (auto& anchor : window.anchors) anchor.targets.reserve(frames);
  for (size_t j = start; j < end; ++j) {
    const FrameInput& held = held_frames_[j - base_frame_];
    window.observations.push_back(held.observations);
    window.initial_positions.push_back(held.positions);
    if (j < emitted_) {
      // A returned frame starts from what was returned.
      const auto& solved = solutions_[j - base_frame_];
      auto& starting = window.initial_positions.back();
      for (size_t k = 0; k < K; ++k) {
        // A slot without a valid returned position keeps the position it was pushed with.
        if (solved[k].valid) starting[k] = solved[k];
      }
    }
    // Held values are indexed by slot while the window wants one series per term, hence the lookup
    // through the term's keypoint. A frame pushed without contact weights counts as weight 0.
    for (auto& contact : window.contacts) {
      contact.weights.push_back(
          held.contact_weights.empty() ? 0.0 : held.contact_weights[contact.keypoint]);
    }
    for (auto& anchor : window.anchors) {
      anchor.targets.push_back(held.anchor_targets.empty() ? Keypoint3D{}
                                                           : held.anchor_targets[anchor.keypoint]);
    }
  }

  // The window's frame count grows until the history is full and can differ again at the flush;
  // between those, the shared solver sees one constant shape.
  Result solved = SolveWindow(window, solve_options_, {}, sparse_solver_.get());
  if (!solved.bone_lengths.empty()) LearnBoneLengths(window, solved);
  if (!solved.cost_history.empty()) cost_history_.push_back(solved.cost_history.back());

  std::vector<FrameOutput> output;
  output.reserve(emit_end - emitted_);
  for (size_t j = emitted_; j < emit_end; ++j) {
    FrameOutput frame;
    frame.frame = j;
    frame.positions = solved.positions[j - start];
    if (!solved.reprojection_error_px.empty()) {
      frame.reprojection_error_px = solved.reprojection_error_px[j - start];
    }
    // Stored so that later windows reaching back to this frame start from the returned result.
    solutions_[j - base_frame_] = frame.positions;
    output.push_back(std::move(frame));
  }
  emitted_ = emit_end;
  // The next window starts at emit_end - history, so older frames are dropped. The first test
  // keeps the unsigned difference from wrapping while fewer than history frames have been
  // returned.
  while (emit_end >= history && base_frame_ < emit_end - history) {
    held_frames_.pop_front();
    solutions_.pop_front();
    ++base_frame_;
  }
  return output;
}

// All bones are checked before any history is touched, so a rejected window changes no history and
// the histories stay equally long.
void TrajectoryFitter::Stream::LearnBoneLengths(const Problem& window, const Result& solved) {
  const size_t bones = solved.bone_lengths.size();
  if (bone_lengths_.size() != bones) bone_lengths_.assign(bones, 0.0);
  // A window counts for learning only when every bone has a length and was seen well (both
  // slots valid and each observed by two cameras) in at least half of its frames, so that a
  // short occlusion cannot corrupt the lengths.
  const size_t frames = window.initial_positions.size();
  const auto seen_twice = [&](size_t t, size_t k) {
    int cameras = 0;
    for (const auto& camera : window.observations[t]) {
      if (camera[k].score >= options_.min_score) ++cameras;
    }
    return cameras >= 2;
  };
  for (size_t i = 0; i < bones; ++i) {
    // Written as a negation so that NaN is rejected along with zero and negative lengths.
    if (!(solved.bone_lengths[i] > 0.0)) return;
    const auto [a, b] = window.bones[i];
    size_t count = 0;
    for (size_t t = 0; t < frames; ++t) {
      const auto& starting = window.initial_positions[t];
      if (starting[a].valid && starting[b].valid && seen_twice(t, a) && seen_twice(t, b)) ++count;
    }
    // Exactly half is enough: 3 of 6 frames pass, while 7 frames need 4.
    if (2 * count < frames) return;
  }
  std::vector<double> sorted;
  for (size_t i = 0; i < bones; ++i) {
    auto& history = bone_length_history_[i];
    if (history.size() >= kBoneHistoryLength) history.pop_front();
    history.push_back(solved.bone_lengths[i]);
    // The median works on a copy, so the history keeps its arrival order and pop_front drops the
    // oldest window.
    sorted.assign(history.begin(), history.end());
    bone_lengths_[i] = *UpperMedian(sorted);
  }
}

// Replays a whole recording through Push, so its frames take the same path as live ones. Frames
// not reached after a cancel keep default positions and NaN errors.
TrajectoryFitter::Result TrajectoryFitter::FitStreaming(
    const Problem& problem, const std::function<bool(double)>& progress) const {
  const size_t T = problem.initial_positions.size();
  const size_t K = problem.keypoint_count;
  const size_t C = problem.cameras.size();
  Stream stream(problem, options_);
  Result result;
  result.positions.assign(T, std::vector<Keypoint3D>(K));
  result.reprojection_error_px.assign(
      T,
      std::vector<std::vector<double>>(
          C, std::vector<double>(K, std::numeric_limits<double>::quiet_NaN())));
  const auto take = [&](std::vector<FrameOutput>& frames) {
    for (auto& frame : frames) {
      result.positions[frame.frame] = std::move(frame.positions);
      if (!frame.reprojection_error_px.empty()) {
        result.reprojection_error_px[frame.frame] = std::move(frame.reprojection_error_px);
      }
    }
  };
  for (size_t t = 0; t < T; ++t) {
    FrameInput input;
    input.observations = problem.observations[t];
    input.positions = problem.initial_positions[t];
    if (!problem.contacts.empty()) {
      // Spreads the per-term series into one value per slot, the form a pushed frame carries;
      // slots without a contact stay at 0.
      input.contact_weights.assign(K, 0.0);
      for (const auto& contact : problem.contacts) {
        input.contact_weights[contact.keypoint] = contact.weights[t];
      }
    }
    if (!problem.anchors.empty()) {
      input.anchor_targets.assign(K, Keypoint3D{});
      for (const auto& anchor : problem.anchors) {
        input.anchor_targets[anchor.keypoint] = anchor.targets[t];
      }
    }
    auto frames = stream.Push(std::move(input));
    if (frames.empty()) continue;
    const size_t last = frames.back().frame;
    take(frames);
    // Progress is reported only when frames come out, as the share returned so far: last = 24 of T
    // = 100 gives 0.25. A false return cancels and also skips the flush.
    if (progress && !progress(static_cast<double>(last + 1) / static_cast<double>(T))) {
      result.cancelled = true;
      break;
    }
  }
  // The loop leaves up to lag + stride - 1 frames waiting for future ones that never come. One
  // last window returns them all; a recording shorter than lag + stride is solved entirely here.
  if (!result.cancelled && stream.Emitted() < stream.Pushed()) {
    auto frames = stream.SolveAndEmit(stream.Pushed(), stream.Pushed());
    take(frames);
  }
  result.bone_lengths = stream.BoneLengths();
  result.cost_history = stream.CostHistory();
  return result;
}

}  // namespace quorvel
