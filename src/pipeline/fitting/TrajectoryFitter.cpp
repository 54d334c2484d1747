// Fit's two paths share the window solve; this file holds the dispatch, the window cut and the
// parallel batch path with its cross-faded merge.
#include "pipeline/fitting/TrajectoryFitter.h"

#include "core/ParallelFor.h"
#include "pipeline/fitting/WindowMerge.h"
#include "pipeline/fitting/WindowProgress.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// Share of the progress of the first batch pass when a second pass follows.
constexpr double kFirstPassShare = 0.6;

// Per bone, the mean of the windows' positive lengths weighted by their frame counts; 0 for a
// bone that no window measured.
std::vector<double> AverageBoneLengths(const std::vector<FrameRange>& plan,
                                       const std::vector<TrajectoryFitter::Result>& windows) {
  // The first window sets the number of bones, so the list must not be empty; a window with fewer
  // entries is passed over for the bones it lacks.
  const size_t bones = windows.front().bone_lengths.size();
  std::vector<double> averaged(bones, 0.0);
  for (size_t b = 0; b < bones; ++b) {
    double sum = 0.0;
    double weight = 0.0;
    for (size_t i = 0; i < windows.size(); ++i) {
      // The negated comparison drops a NaN length as well as 0 and negative ones, so one bad
      // window cannot spoil the mean.
      if (b >= windows[i].bone_lengths.size() || !(windows[i].bone_lengths[b] > 0.0)) continue;
      // Frames in an overlap count once for each window that holds them. Windows of 100 and 50
      // frames that measured 0.30 and 0.36 give (30 + 18) / 150 = 0.32.
      const auto frames = static_cast<double>(plan[i].end - plan[i].start);
      sum += frames * windows[i].bone_lengths[b];
      weight += frames;
    }
    if (weight > 0.0) averaged[b] = sum / weight;
  }
  return averaged;
}

// Cross-fades the window results over their overlaps into one result of the whole take.
TrajectoryFitter::Result MergeWindows(const std::vector<FrameRange>& plan,
                                      const std::vector<TrajectoryFitter::Result>& windows,
                                      size_t keypoints,
                                      size_t cameras) {
  TrajectoryFitter::Result merged;
  // The take's length is read from the last window, so the plan has to be in frame order and end
  // at the last frame.
  const size_t T = plan.back().end;
  merged.positions.assign(T, std::vector<Keypoint3D>(keypoints));
  merged.reprojection_error_px.assign(T, std::vector<std::vector<double>>(cameras));
  // Both accumulators are flat and frame-major: slot k of frame j sits at j * keypoints + k.
  std::vector<Eigen::Vector3d> sums(T * keypoints, Eigen::Vector3d::Zero());
  std::vector<double> weights(T * keypoints, 0.0);
  for (size_t i = 0; i < plan.size(); ++i) {
    const FrameRange& range = plan[i];
    const auto& window = windows[i];
    for (size_t j = range.start; j < range.end; ++j) {
      // j counts frames of the take, while the window's own lists start at 0, hence the shift by
      // range.start.
      const double m = CrossFadeWeight(plan, i, j);
      const auto& frame = window.positions[j - range.start];
      for (size_t k = 0; k < keypoints; ++k) {
        // An invalid slot adds neither position nor weight. With weights 0.25 and 0.75 and x
        // values 1.0 and 2.0 the merged x is 1.75; if the second is invalid, 0.25 / 0.25 gives 1.0
        // instead of a point drawn towards the origin.
        if (!frame[k].valid) continue;
        sums[j * keypoints + k] += m * Eigen::Vector3d(frame[k].x, frame[k].y, frame[k].z);
        weights[j * keypoints + k] += m;
      }
      // Where both weights are 0.5 the later window is written last and wins.
      if (m >= 0.5) merged.reprojection_error_px[j] = window.reprojection_error_px[j - range.start];
    }
  }
  // Dividing by the weight gathered per slot, not per frame, is what lets a slot seen by a single
  // window keep that window's position.
  for (size_t j = 0; j < T; ++j) {
    for (size_t k = 0; k < keypoints; ++k) {
      const double w = weights[j * keypoints + k];
      // A slot that was valid in no window covering the frame keeps its default-constructed
      // keypoint, and the division by zero is avoided.
      if (!(w > 0.0)) continue;
      const Eigen::Vector3d p = sums[j * keypoints + k] / w;
      merged.positions[j][k] = Keypoint3D{p.x(), p.y(), p.z(), true};
    }
  }
  // Pointers spare a copy of the histories; they point into `windows`, which outlives the merge.
  std::vector<const std::vector<double>*> histories;
  histories.reserve(windows.size());
  for (const auto& window : windows) histories.push_back(&window.cost_history);
  merged.cost_history = MergeCostHistories(histories);
  return merged;
}

}  // namespace

// K, T and C come from keypoint_count, initial_positions and cameras; the other lists are measured
// against these three. The checks run in a fixed order and the first mismatch throws.
void TrajectoryFitter::CheckProblem(const Problem& problem) {
  const size_t K = problem.keypoint_count;
  const size_t T = problem.initial_positions.size();
  const size_t C = problem.cameras.size();
  const auto fail = [](const std::string& what) {
    throw std::invalid_argument("trajectory problem: " + what);
  };
  const auto count = [&](const char* name, size_t size, size_t expected) {
    if (size != expected) {
      fail(std::string(name) + " has " + std::to_string(size) + " entries, expected " +
           std::to_string(expected));
    }
  };
  // Slots are unsigned and count from 0, so k == K is already refused.
  const auto slot = [&](const std::string& name, size_t k) {
    if (k >= K) fail(name + " names slot " + std::to_string(k) + " of " + std::to_string(K));
  };
  count("acc_sigma", problem.acc_sigma.size(), K);
  count("pixel_sigma_scale", problem.pixel_sigma_scale.size(), K);
  for (size_t i = 0; i < problem.bones.size(); ++i) {
    slot("bone " + std::to_string(i), problem.bones[i].first);
    slot("bone " + std::to_string(i), problem.bones[i].second);
  }
  // These pairs index `bones`, not slots. The larger index is reported, since it is out of range
  // whenever either one is.
  for (const auto& [i, j] : problem.symmetric_bones) {
    if (i >= problem.bones.size() || j >= problem.bones.size()) {
      fail("symmetric_bones names bone " + std::to_string(std::max(i, j)) + " of " +
           std::to_string(problem.bones.size()));
    }
  }
  if (!problem.bone_lengths.empty()) {
    count("bone_lengths", problem.bone_lengths.size(), problem.bones.size());
  }
  for (size_t k : problem.floor_keypoints) slot("floor_keypoints", k);
  // Weights and targets must cover all T frames because SliceProblem cuts them with the same
  // iterator offsets as the observations.
  for (const auto& contact : problem.contacts) {
    slot("a contact", contact.keypoint);
    count("a contact's weights", contact.weights.size(), T);
  }
  for (const auto& anchor : problem.anchors) {
    slot("an anchor", anchor.keypoint);
    count("an anchor's targets", anchor.targets.size(), T);
  }
  // The outer length has to be checked before the loop below, which indexes observations[t] up to
  // T.
  count("observations", problem.observations.size(), T);
  for (size_t t = 0; t < T; ++t) {
    count("a frame of initial_positions", problem.initial_positions[t].size(), K);
    count("a frame of observations", problem.observations[t].size(), C);
    for (const auto& camera : problem.observations[t]) {
      count("a camera's observations", camera.size(), K);
    }
  }
}

// Only the slot and camera counts of `problem` matter here, so its per-frame lists may have any
// length. Contact weights and anchor targets may be left empty, but a partly filled list is
// refused.
void TrajectoryFitter::CheckFrame(const Problem& problem, const FrameInput& frame) {
  const size_t K = problem.keypoint_count;
  const auto fail = [](const char* name, size_t size, size_t expected) {
    throw std::invalid_argument("trajectory stream frame: " + std::string(name) + " has " +
                                std::to_string(size) + " entries, expected " +
                                std::to_string(expected));
  };
  if (frame.positions.size() != K) fail("positions", frame.positions.size(), K);
  if (frame.observations.size() != problem.cameras.size()) {
    fail("observations", frame.observations.size(), problem.cameras.size());
  }
  for (const auto& camera : frame.observations) {
    if (camera.size() != K) fail("a camera's observations", camera.size(), K);
  }
  if (!frame.contact_weights.empty() && frame.contact_weights.size() != K) {
    fail("contact_weights", frame.contact_weights.size(), K);
  }
  if (!frame.anchor_targets.empty() && frame.anchor_targets.size() != K) {
    fail("anchor_targets", frame.anchor_targets.size(), K);
  }
}

TrajectoryFitter::Result TrajectoryFitter::Fit(const Problem& problem,
                                               const std::function<bool(double)>& progress) const {
  // The check comes before the dispatch, so both paths can slice and index the lists without
  // testing sizes again.
  CheckProblem(problem);
  return options_.streaming.enabled ? FitStreaming(problem, progress) : FitBatch(problem, progress);
}

// Lists with one entry per frame are cut to the half-open range [start, end); the rest is copied
// whole, so slot and bone indices mean the same in the slice. The range must lie within the
// problem's frames, as the iterator arithmetic does not test it.
TrajectoryFitter::Problem TrajectoryFitter::SliceProblem(const Problem& problem,
                                                         const FrameRange& range) {
  const auto first = static_cast<std::ptrdiff_t>(range.start);
  const auto last = static_cast<std::ptrdiff_t>(range.end);
  Problem slice;
  slice.keypoint_count = problem.keypoint_count;
  slice.cameras = problem.cameras;
  slice.observations.assign(problem.observations.begin() + first,
                            problem.observations.begin() + last);
  slice.initial_positions.assign(problem.initial_positions.begin() + first,
                                 problem.initial_positions.begin() + last);
  slice.bones = problem.bones;
  slice.symmetric_bones = problem.symmetric_bones;
  slice.acc_sigma = problem.acc_sigma;
  slice.pixel_sigma_scale = problem.pixel_sigma_scale;
  slice.floor_keypoints = problem.floor_keypoints;
  slice.contacts.reserve(problem.contacts.size());
  for (const auto& contact : problem.contacts) {
    slice.contacts.push_back(
        {contact.keypoint,
         std::vector<double>(contact.weights.begin() + first, contact.weights.begin() + last)});
  }
  slice.anchors.reserve(problem.anchors.size());
  for (const auto& anchor : problem.anchors) {
    slice.anchors.push_back(
        {anchor.keypoint,
         std::vector<Keypoint3D>(anchor.targets.begin() + first, anchor.targets.begin() + last),
         anchor.sigma});
  }
  slice.bone_lengths = problem.bone_lengths;
  return slice;
}

// Solves the windows independently, averages their bone lengths and, when lengths are being
// fitted, solves each window again with the shared averages held fixed. The overlaps are then
// blended, which works better once neighbouring windows agree on the lengths.
TrajectoryFitter::Result TrajectoryFitter::FitBatch(
    const Problem& problem, const std::function<bool(double)>& progress) const {
  const std::vector<FrameRange> plan =
      PlanWindows(problem.initial_positions.size(), options_.window);
  // A single window has nothing to average or blend, so it is solved on the uncut problem, without
  // a second pass.
  if (plan.size() == 1) return SolveWindow(problem, options_, progress);

  const size_t N = plan.size();
  WindowProgress window_progress(N, progress);
  std::vector<Result> windows(N);
  // With a second pass, the first one reports progress from 0 to 0.6 and the second from 0.6 to 1;
  // otherwise the first covers the whole span.
  const double first_pass_end = options_.fit_bone_lengths ? kFirstPassShare : 1.0;
  // `windows` already has its full size and each task writes just its own element, so the results
  // need no lock.
  ParallelFor(N, options_.threads, [&](size_t i) {
    windows[i] = SolveWindow(
        SliceProblem(problem, plan[i]), options_, window_progress.For(i, 0.0, first_pass_end));
  });
  // Computed even without a second pass, because the merged result reports these lengths.
  const std::vector<double> averaged = AverageBoneLengths(plan, windows);

  // After a cancel the second pass is skipped and the first pass's windows are merged as they
  // stand.
  if (options_.fit_bone_lengths && !window_progress.Cancelled()) {
    Options fixed = options_;
    fixed.fit_bone_lengths = false;
    ParallelFor(N, options_.threads, [&](size_t i) {
      Problem slice = SliceProblem(problem, plan[i]);
      // The second solve starts from the first one's positions, which cover the same frames as the
      // slice. Moving them out is fine because windows[i] is replaced as a whole by the new
      // result.
      slice.initial_positions = std::move(windows[i].positions);
      slice.bone_lengths = averaged;
      windows[i] = SolveWindow(slice, fixed, window_progress.For(i, kFirstPassShare, 1.0));
    });
  }

  Result merged = MergeWindows(plan, windows, problem.keypoint_count, problem.cameras.size());
  // MergeWindows fills neither the bone lengths nor the cancelled flag, so both are set here.
  merged.bone_lengths = averaged;
  merged.cancelled = window_progress.Cancelled();
  return merged;
}

}  // namespace quorvel
