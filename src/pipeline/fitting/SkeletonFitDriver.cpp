// SkeletonFitter::Fit: a starting pose per frame (given, or a small Levenberg-Marquardt solve
// per frame warm-started from the previous frame), then the windows of frames refined by the
// window solve, in parallel in one or two passes or sequentially as a stream, merged and
// turned into per-joint local rotations.
#include "pipeline/fitting/SkeletonFitDriver.h"

#include "core/ParallelFor.h"
#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/FitWindow.h"
#include "pipeline/fitting/RotationMath.h"
#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "pipeline/fitting/WindowMerge.h"
#include "pipeline/fitting/WindowPlan.h"
#include "pipeline/fitting/WindowProgress.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// Share of the progress spent in the per-frame solve when it runs.
constexpr double kInitialShare = 0.3;
// The per-frame solve reports progress every this many frames.
constexpr std::size_t kProgressEvery = 50;
// Damping values tried per iteration of SolveFrame before it gives the frame up.
constexpr int kInitialTries = 5;
// Floor for the damping, so that a run of accepted steps cannot divide it down towards zero.
constexpr double kMinLambda = 1e-7;
// Keypoint slots that FirstFrameStart reads to place and turn the first pose.
constexpr std::size_t kHipCentre = 19;
constexpr std::size_t kLeftHip = 11;
constexpr std::size_t kRightHip = 12;

using Progress = std::function<bool(double)>;

std::string Count(std::size_t n) { return std::to_string(n); }

// Refuses indices and sizes that would make the fit read out of bounds.
void CheckProblem(const SkeletonFitter::Problem& problem, const SkeletonModel& model) {
  const std::size_t frames = problem.keypoints.size();
  const std::size_t joints = model.SkeletonJointCount();
  // An empty list passes as not given and a longer one is accepted; only a partly filled list is
  // refused. For 100 frames, 0 or 120 entries pass and 90 throw.
  const auto check_frames = [&](std::size_t size, const char* name) {
    if (size != 0 && size < frames) {
      throw std::invalid_argument(std::string("skeleton fit: ") + name + " holds " + Count(size) +
                                  " entries for " + Count(frames) + " frames");
    }
  };
  check_frames(problem.keypoint_sigma_m.size(), "keypoint_sigma_m");
  check_frames(problem.reference_rotations.size(), "reference_rotations");
  for (const std::vector<Eigen::Quaterniond>& rotations : problem.reference_rotations) {
    if (rotations.size() < joints) {
      throw std::invalid_argument("skeleton fit: a frame of reference_rotations holds " +
                                  Count(rotations.size()) + " rotations for " + Count(joints) +
                                  " joints");
    }
  }
  // The same condition by which Fit takes these rotations as starting poses; otherwise it runs the
  // per-frame solve and their joint counts are not checked here.
  if (problem.initial_rotations.size() == frames && problem.reference_roots.size() == frames) {
    for (const std::vector<Eigen::Quaterniond>& rotations : problem.initial_rotations) {
      if (rotations.size() < joints) {
        throw std::invalid_argument("skeleton fit: a frame of initial_rotations holds " +
                                    Count(rotations.size()) + " rotations for " + Count(joints) +
                                    " joints");
      }
    }
  }
  const std::size_t groups = model.SegmentNames().size();
  if (!problem.segment_scales.empty() && problem.segment_scales.size() != groups) {
    throw std::invalid_argument("skeleton fit: " + Count(problem.segment_scales.size()) +
                                " segment scales for " + Count(groups) + " segment groups");
  }

  // Every slot a term evaluates must be a body slot attached to two joints of the skeleton.
  std::array<bool, kBodyKeypointCount> used{};
  // A slot counts as used once it is valid in at least one frame. Slots that stay unused may carry
  // arbitrary joint indices, since the last loop skips them.
  for (const BodyKeypoints& frame : problem.keypoints) {
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) used[k] = used[k] || frame[k].valid;
  }
  // Floor and contact terms name their slot directly, so the slot is marked as used even if no
  // frame observes it. The range test has to come before the index into `used`.
  const auto use_slot = [&](std::int64_t slot, const char* what) {
    if (slot < 0 || slot >= static_cast<std::int64_t>(kBodyKeypointCount)) {
      throw std::invalid_argument(std::string("skeleton fit: ") + what + " slot " +
                                  std::to_string(slot) + " is not a body keypoint slot");
    }
    used[static_cast<std::size_t>(slot)] = true;
  };
  for (const FloorTerm& floor : problem.floor_terms) use_slot(floor.slot, "floor term");
  for (const SkeletonFitter::ContactTerm& contact : problem.contacts) {
    use_slot(contact.slot, "contact");
  }
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    if (!used[k]) continue;
    const KeypointSlot& slot = problem.slots[k];
    // Both joints are tested for being negative before the cast to an unsigned type, which would
    // turn -1 into a huge index.
    for (const std::int32_t joint : {slot.anchor_joint, slot.frame_joint}) {
      if (joint < 0 || static_cast<std::size_t>(joint) >= joints) {
        throw std::invalid_argument("skeleton fit: keypoint slot " + Count(k) +
                                    " is attached to joint " + std::to_string(joint) +
                                    ", not one of the " + Count(joints) + " skeleton joints");
      }
    }
  }
}

std::size_t ValidSlots(const BodyKeypoints& keypoints) {
  return static_cast<std::size_t>(std::count_if(
      keypoints.begin(), keypoints.end(), [](const Keypoint3D& k) { return k.valid; }));
}

// The default state turned to face the first observed frame: the root on the hip centre, the
// pelvis turned about the vertical so that the hips line up with the observed ones.
State FirstFrameStart(const SkeletonFitter::Problem& problem,
                      const SlotTable& slots,
                      const BodyKeypoints& keypoints,
                      State state) {
  // Without an observed hip centre the root stays where the passed state has it.
  if (keypoints[kHipCentre].valid) {
    state.root =
        Eigen::Vector3d(keypoints[kHipCentre].x, keypoints[kHipCentre].y, keypoints[kHipCentre].z);
  }
  if (keypoints[kLeftHip].valid && keypoints[kRightHip].valid) {
    // The model's hip line is measured in the skeleton's rest pose, with the slot offsets
    // included, so that it compares like with like against the observed keypoints.
    SkeletonPose rest(*problem.skeleton);
    const auto placed = [&](std::size_t k) {
      const KeypointSlot& s = slots[k];
      return Eigen::Vector3d(rest.GlobalPosition(s.anchor_joint) +
                             rest.GlobalRotation(s.frame_joint) * s.offset);
    };
    const Eigen::Vector3d model_left = placed(kLeftHip);
    const Eigen::Vector3d model_right = placed(kRightHip);
    const double a_model =
        std::atan2(model_left.y() - model_right.y(), model_left.x() - model_right.x());
    const Keypoint3D& left = keypoints[kLeftHip];
    const Keypoint3D& right = keypoints[kRightHip];
    const double a_obs = std::atan2(left.y - right.y, left.x - right.x);
    // A quaternion holds half the turning angle. With the model's hips at 0 and the observed ones
    // at 90 degrees, h is 45 degrees and the quaternion (0.707, 0, 0, 0.707) turns by 90. The
    // difference needs no wrapping: a full extra turn only flips the quaternion's sign, which is
    // the same rotation.
    const double h = 0.5 * (a_obs - a_model);
    // The turn multiplies from the left: it is about the world's vertical.
    state.rotations[0] =
        Eigen::Quaterniond(std::cos(h), 0.0, 0.0, std::sin(h)) * state.rotations[0];
  }
  return state;
}

// Solves frame j alone from `state` by damped Gauss-Newton steps.
void SolveFrame(const FitTerms& terms,
                const SkeletonFitter::Options& options,
                const SlotTable& slots,
                std::size_t frame,
                State& state) {
  const auto size = static_cast<Eigen::Index>(SkeletonModel::kFrameParameters);
  Eigen::MatrixXd h(size, size);
  Eigen::VectorXd g(size);
  // The damping carries over from one iteration to the next, so a frame that needed strong damping
  // starts its next iteration with it.
  double lambda = options.initial_lambda;
  for (int iteration = 0; iteration < options.init_iterations; ++iteration) {
    h.setZero();
    g.setZero();
    // This pass gathers the matrix and the gradient at the current state; its cost is the value
    // that the attempts below have to beat.
    NormalAccumulator linear;
    linear.frame_matrix = &h;
    linear.frame_gradient = &g;
    terms.AddFrame(frame, 0, state, slots, false, linear);
    bool kept = false;
    for (int attempt = 0; attempt < kInitialTries && !kept; ++attempt) {
      // Each attempt damps a fresh copy of h. Damping h in place would pile up the terms of the
      // rejected attempts.
      Eigen::MatrixXd a = h;
      // The damping follows the size of each diagonal entry but uses at least 1e-6 in its place,
      // so a parameter that no term touches still gets a positive pivot. With lambda 0.01, an
      // entry of 400 grows by 4 and an entry of 0 by 1e-8.
      for (Eigen::Index i = 0; i < size; ++i) a(i, i) += std::max(1e-6, h(i, i)) * lambda;
      // A failed factorisation gives a step whose cost is not finite or not lower: rejected.
      const Eigen::VectorXd step = a.llt().solve(-g);
      State candidate = state;
      ApplyFrameStep(candidate, step);
      // No matrix or gradient is attached, because only the candidate's cost is needed to decide
      // on the step.
      NormalAccumulator cost_only;
      terms.AddFrame(frame, 0, candidate, slots, false, cost_only);
      // The cost has to drop strictly, so an accepted step never leaves the frame worse than
      // before.
      if (std::isfinite(cost_only.cost) && cost_only.cost < linear.cost) {
        state = std::move(candidate);
        lambda = std::max(kMinLambda, lambda / 3.0);
        kept = true;
      } else {
        // Five rejections in a row multiply the damping by 100000, which shortens the step and
        // turns it towards the scaled downhill direction.
        lambda *= 10.0;
      }
    }
    // No attempt lowered the cost, so the state is left as the last accepted step made it and the
    // remaining iterations are dropped.
    if (!kept) break;
  }
}

// The per-frame initial solve. Returns false when the progress callback asked to stop.
bool InitialSolve(const SkeletonFitter::Problem& problem,
                  const SkeletonFitter::Options& options,
                  const SkeletonModel& model,
                  const SlotTable& slots,
                  const std::vector<bool>& observed,
                  const Progress& progress,
                  std::vector<State>& states) {
  const FitTerms terms(problem, options, model);
  const std::size_t frames = states.size();
  // Points into `states` at the latest solved frame. It stays valid because the vector is not
  // resized in this function.
  const State* last = nullptr;
  std::size_t first_observed = frames;
  for (std::size_t j = 0; j < frames; ++j) {
    // An empty callback is skipped. With 200 frames, the call at frame 100 reports 0.3 * 100 / 200
    // = 0.15.
    if (j % kProgressEvery == 0 && progress &&
        !progress(kInitialShare * static_cast<double>(j) / static_cast<double>(frames))) {
      return false;
    }
    // A frame with too few keypoints is not solved: it repeats the latest solved pose, or waits
    // for the loop at the end if there is none yet.
    if (!observed[j]) {
      if (last != nullptr) states[j] = *last;
      continue;
    }
    if (last != nullptr) {
      states[j] = *last;
    } else {
      // Only the first observed frame has no neighbour to start from, so it alone gets its
      // position and heading from the hips.
      states[j] = FirstFrameStart(problem, slots, problem.keypoints[j], states[j]);
      first_observed = j;
    }
    SolveFrame(terms, options, slots, j, states[j]);
    last = &states[j];
  }
  // Frames before the first observed one take its solved pose: if that is frame 3, frames 0 to 2
  // copy it. When no frame was observed, first_observed equals `frames`, the loop does not run and
  // the states stay as they were passed in.
  for (std::size_t j = 0; j < first_observed && first_observed < frames; ++j) {
    states[j] = states[first_observed];
  }
  return true;
}

}  // namespace

// Blends the window results into per-frame states, each window weighted by its cross-fade.
void BlendWindows(const std::vector<FrameRange>& plan,
                  const std::vector<Fitted>& windows,
                  Fitted& merged) {
  // The last window's end gives the frame count, so the plan must not be empty and has to run to
  // the last frame.
  const std::size_t frames = plan.back().end;
  merged.states.assign(frames, State());
  std::vector<double> weight_sums(frames, 0.0);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    for (std::size_t f = plan[i].start; f < plan[i].end; ++f) {
      const double h = CrossFadeWeight(plan, i, f);
      const State& s = windows[i].states[f - plan[i].start];
      State& m = merged.states[f];
      // A zero sum means that nothing has been added to this frame yet. The quaternions start at
      // all zeros rather than identity, so that they hold nothing but the weighted sum; the dot
      // product below is then 0 and the first one goes in with its own sign.
      if (weight_sums[f] == 0.0) {
        m.root = h * s.root;
        m.rotations.assign(s.rotations.size(), Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0));
      } else {
        m.root += h * s.root;
      }
      for (std::size_t k = 0; k < s.rotations.size(); ++k) {
        // q and -q are one rotation: add each in the sign that agrees with the sum so far.
        const double sign = m.rotations[k].coeffs().dot(s.rotations[k].coeffs()) < 0.0 ? -h : h;
        m.rotations[k].coeffs() += sign * s.rotations[k].coeffs();
      }
      weight_sums[f] += h;
    }
  }
  for (std::size_t f = 0; f < frames; ++f) {
    // Dividing by the sum means the weights need not add up to 1: roots at 0 and 3 with weights
    // 0.5 and 1 give 3 / 1.5 = 2. The quaternions need no such division, as normalising removes
    // their scale. Each frame needs a positive total weight.
    merged.states[f].root /= weight_sums[f];
    for (Eigen::Quaterniond& q : merged.states[f].rotations) {
      if (q.squaredNorm() > 0.0) q.normalize();
    }
  }
}

Fitted RunWindows(const SkeletonFitter::Problem& problem,
                  const SkeletonFitter::Options& options,
                  const std::vector<State>& states,
                  const std::vector<FrameRange>& plan,
                  const Progress& progress) {
  const std::size_t count = plan.size();
  // Only options that solve shared parameters call for a second pass, because otherwise there is
  // no body estimate for the windows to agree on.
  const bool two_pass = options.offset_mode > 0 || options.fit_segment_scales;
  WindowProgress window_progress(count, progress);
  std::vector<Fitted> windows(count);
  const auto threads = static_cast<std::size_t>(options.threads);

  // Each worker writes only its own element of `windows`, which was sized beforehand, so the
  // results need no lock.
  ParallelFor(count, threads, [&](std::size_t i) {
    const FrameRange& range = plan[i];
    // The window solve takes over its starting states, so each window gets a copy and overlapping
    // windows do not disturb each other.
    std::vector<State> start(states.begin() + static_cast<std::ptrdiff_t>(range.start),
                             states.begin() + static_cast<std::ptrdiff_t>(range.end));
    const SkeletonFitter::Problem window = CutProblem(problem, range);
    FitWindow(windows[i],
              window,
              options,
              std::move(start),
              window_progress.For(i, 0.0, two_pass ? 0.6 : 1.0));
  });

  Fitted merged;
  // Without a second pass the first window's scales stand for all windows, and the offsets stay
  // those of the problem.
  merged.scales = windows[0].scales;
  merged.offsets = problem.slots;
  if (two_pass) {
    // Every window measured the same body: hold it at the frame-weighted mean in pass 2.
    double total = 0.0;
    std::vector<double> scales(merged.scales.size(), 0.0);
    std::array<Eigen::Vector3d, kBodyKeypointCount> offsets;
    offsets.fill(Eigen::Vector3d::Zero());
    for (std::size_t i = 0; i < count; ++i) {
      // Longer windows count for more. Windows of 200 and 100 frames with scales 1.00 and 1.06
      // average to (200 + 106) / 300 = 1.02. Frames in an overlap count once for each window that
      // holds them.
      const auto w = static_cast<double>(plan[i].end - plan[i].start);
      total += w;
      for (std::size_t g = 0; g < scales.size(); ++g) scales[g] += w * windows[i].scales[g];
      for (std::size_t k = 0; k < kBodyKeypointCount; ++k)
        offsets[k] += w * windows[i].offsets[k].offset;
    }
    for (double& s : scales) s /= total;
    merged.scales = scales;
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k)
      merged.offsets[k].offset = offsets[k] / total;

    // After a cancel the second pass is skipped, but the windows still hold the states reached in
    // the first one, so the blend below has something to work on.
    if (!window_progress.Cancelled()) {
      // The averaged scales and offsets are written into each window's problem and their solving
      // is switched off, so this pass moves the poses only, all on one common body.
      SkeletonFitter::Options fixed = options;
      fixed.offset_mode = 0;
      fixed.fit_segment_scales = false;
      ParallelFor(count, threads, [&](std::size_t i) {
        SkeletonFitter::Problem window = CutProblem(problem, plan[i]);
        window.segment_scales = merged.scales;
        for (std::size_t k = 0; k < kBodyKeypointCount; ++k)
          window.slots[k].offset = merged.offsets[k].offset;
        // The second pass continues from the window's own first-pass poses. They are moved out
        // before the solve writes its new result into the same element.
        std::vector<State> start = std::move(windows[i].states);
        FitWindow(windows[i], window, fixed, std::move(start), window_progress.For(i, 0.6, 1.0));
      });
    }
  }

  BlendWindows(plan, windows, merged);
  // Pointers avoid copying the histories; `windows` outlives the merge that reads them.
  std::vector<const std::vector<double>*> histories;
  for (const Fitted& w : windows) histories.push_back(&w.cost_history);
  merged.cost_history = MergeCostHistories(histories);
  merged.cancelled = window_progress.Cancelled();
  return merged;
}

namespace {

// Windows one after another: each ends `lag` frames after the frames it commits and starts
// `history` frames before them.
Fitted StreamWindows(const SkeletonFitter::Problem& problem,
                     const SkeletonFitter::Options& options,
                     const std::vector<State>& states,
                     const Progress& progress) {
  const std::size_t frames = states.size();
  Fitted merged;
  // Starting from the initial states gives each window a pose for the frames it has not reached
  // yet, and leaves usable poses in the uncommitted frames after a cancel.
  merged.states = states;
  merged.offsets = problem.slots;
  // A stride of 0 would commit nothing and the loop would not advance.
  const std::size_t stride = std::max<std::size_t>(1, options.streaming.stride);
  const std::size_t lag = options.streaming.lag;
  const std::size_t history = options.streaming.history;
  SkeletonFitter::Options window_options = options;
  window_options.streaming.enabled = false;
  window_options.window.frames = 0;
  // Shared parameters are held fixed, since windows solved one after another would otherwise each
  // settle on a different body.
  window_options.fit_segment_scales = false;
  window_options.offset_mode = 0;
  if (options.streaming.iterations > 0) window_options.iterations = options.streaming.iterations;

  bool first = true;
  for (std::size_t f0 = 0; f0 < frames;) {
    // With stride 10, lag 5 and history 20, the window at f0 = 40 covers frames 20 up to 55 and
    // commits 40 up to 50. The lag frames give the committed ones a view ahead.
    const std::size_t end = std::min(f0 + stride + lag, frames);
    const std::size_t start = f0 < history ? 0 : f0 - history;
    // The frames before f0 come from results already committed, those from f0 on from the initial
    // states. What an earlier window found for its lag frames is not reused.
    std::vector<State> window_states(merged.states.begin() + static_cast<std::ptrdiff_t>(start),
                                     merged.states.begin() + static_cast<std::ptrdiff_t>(end));
    Fitted window;
    // No callback goes into the solve, so a stop request takes effect only between windows.
    FitWindow(window,
              CutProblem(problem, {start, end}),
              window_options,
              std::move(window_states),
              nullptr);
    // The scales are not fitted here, so the first window's are kept for the whole run.
    if (first) {
      merged.scales = window.scales;
      first = false;
    }
    // A window that reaches the last frame commits its lag as well, because no later window would.
    // With 55 frames in the example above, the window at f0 = 40 commits up to 55.
    const std::size_t commit_end = f0 + stride + lag < frames ? f0 + stride : frames;
    // History frames were solved again in the window but are not written back: a committed frame
    // does not change any more.
    for (std::size_t f = f0; f < commit_end; ++f) merged.states[f] = window.states[f - start];
    if (!window.cost_history.empty()) merged.cost_history.push_back(window.cost_history.back());
    // Called without a test for emptiness; Fit passes its `forward` wrapper, which deals with an
    // empty user callback.
    if (!progress(static_cast<double>(commit_end) / static_cast<double>(frames))) {
      merged.cancelled = true;
      break;
    }
    f0 = commit_end;
  }
  return merged;
}

}  // namespace

SkeletonFitter::Result SkeletonFitter::Fit(const Problem& problem, const Progress& progress) const {
  Result result;
  // With no frames or no skeleton there is nothing to fit, and the default result is returned
  // rather than an error.
  if (problem.keypoints.empty() || problem.skeleton == nullptr) return result;
  // The model is built before the check because the check needs its joint and segment group
  // counts.
  SkeletonModel model(problem, options_);
  CheckProblem(problem, model);

  const SlotTable slots = problem.slots;
  const std::size_t frames = problem.keypoints.size();
  // Both lists have to match the frame count exactly. If either does not, the per-frame solve
  // supplies the starting poses.
  const bool initial_poses =
      problem.initial_rotations.size() == frames && problem.reference_roots.size() == frames;
  result.observed.assign(frames, false);
  for (std::size_t k = 0; k < frames; ++k) {
    // Given starting poses mark each frame as observed whatever its keypoints. A min_keypoints of
    // 0 or below lets each frame through as well.
    result.observed[k] =
        initial_poses || ValidSlots(problem.keypoints[k]) >=
                             static_cast<std::size_t>(std::max(0, options_.min_keypoints));
  }

  std::vector<State> states(frames, model.RestState());
  double base = 0.0;
  if (initial_poses) {
    for (std::size_t l = 0; l < frames; ++l) {
      states[l].root = problem.reference_roots[l];
      for (std::size_t m = 0; m < model.Joints().size(); ++m) {
        // State rotations are ordered by model joint and the given ones by skeleton joint; `joint`
        // maps the first order to the second.
        states[l].rotations[m] =
            problem.initial_rotations[l][static_cast<std::size_t>(model.Joints()[m].joint)];
      }
    }
  } else {
    base = kInitialShare;
    if (!InitialSolve(problem, options_, model, slots, result.observed, progress, states)) {
      // Stopped this early, the result carries the observed flags and the cancel mark but no
      // poses.
      result.cancelled = true;
      return result;
    }
  }

  const std::vector<FrameRange> plan = PlanWindows(frames, options_.window);
  // Maps the window phase onto what the initial solve left of the progress: with base 0.3, a p of
  // 0.5 is reported as 0.65. An empty callback counts as a wish to go on.
  const Progress forward = [&progress, base](double p) {
    return !progress || progress(base + (1.0 - base) * p);
  };
  Fitted merged;
  // Streaming takes precedence over the window plan, which is then left unused.
  if (options_.streaming.enabled) {
    merged = StreamWindows(problem, options_, states, forward);
  } else if (plan.size() == 1) {
    // A single window covers all frames, so the problem goes in uncut and the states are handed
    // over without a copy.
    FitWindow(merged, problem, options_, std::move(states), forward);
  } else {
    merged = RunWindows(problem, options_, states, plan, forward);
  }

  result.cost_history = std::move(merged.cost_history);
  result.cancelled = result.cancelled || merged.cancelled;
  result.slots = merged.offsets;
  // The scales go into the model before its joint scales are read, so that the result describes
  // the fitted body.
  if (merged.scales.size() == model.SegmentNames().size()) model.SetSegmentScales(merged.scales);
  result.joint_scales = model.JointScale();
  for (std::size_t k = 0; k < merged.scales.size() && k < model.SegmentNames().size(); ++k) {
    result.segment_scales[model.SegmentNames()[k]] = merged.scales[k];
  }
  const std::size_t joint_count = model.SkeletonJointCount();
  // Joints that the model does not solve keep the rotation of their rest transform, so each frame
  // starts from this list and only the solved joints are overwritten.
  std::vector<Eigen::Quaterniond> rest(joint_count);
  for (std::size_t i = 0; i < joint_count; ++i) {
    rest[i] = QuaternionFromRotationBlock(problem.skeleton->JointAt(i).rest.topLeftCorner<3, 3>());
  }
  result.root_positions.reserve(frames);
  result.joint_rotations.reserve(frames);
  for (std::size_t l = 0; l < frames; ++l) {
    const State& state = merged.states[l];
    result.root_positions.push_back(state.root);
    std::vector<Eigen::Quaterniond> rotations = rest;
    for (std::size_t u = 0; u < model.Joints().size(); ++u) {
      rotations[static_cast<std::size_t>(model.Joints()[u].joint)] = state.rotations[u];
    }
    result.joint_rotations.push_back(std::move(rotations));
  }
  return result;
}

}  // namespace quorvel
