// Windowed robust least-squares fit of 3-D keypoint trajectories (one body or one hand) to the
// 2-D observations of all calibrated cameras, with bone-length, acceleration, floor, anchor and
// contact terms. Offline it fits a whole take in overlapping windows in parallel (Fit); live it
// runs as a Stream that returns each frame a few frames after it was pushed.
//
// Thread safety: a TrajectoryFitter is a plain value; Fit and the static members keep no shared
// state, so several threads may fit at once. A Stream is used by one thread at a time.
#pragma once

#include "pipeline/fitting/StreamingOptions.h"
#include "pipeline/fitting/WindowPlan.h"
#include "pipeline/records/Keypoints.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

class TrajectorySparseSolver;

class TrajectoryFitter {
 public:
  struct Options {
    int iterations = 15;                  // maximum outer iterations of one window solve
    double tolerance = 1e-4;              // stop when an iteration gains less than this share
    double sigma_px = 2.0;                // reprojection sigma in pixels
    double min_score = 0.35;              // observations scoring below this are ignored
    double cauchy_scale = 3.0;            // Cauchy scale of the normalised reprojection residual
    double acc_cauchy_scale = 0.0;        // Cauchy scale of the acceleration; <= 0 is quadratic
    double sigma_bone_m = 0.01;           // bone-length sigma
    double sigma_floor_m = 0.005;         // sigma of floor keypoints below height 0
    double sigma_contact_step_m = 0.003;  // sigma of a contact keypoint's frame-to-frame step
    bool fit_bone_lengths = true;         // re-estimate bone lengths (and a second batch pass)
    WindowOptions window;                 // window plan of the batch fit
    size_t threads = 4;                   // worker threads of the batch passes
    StreamingOptions streaming;           // selects and tunes the streaming fit
    double initial_lambda = 0.01;         // starting damping of every window solve
  };

  // One 2-D detection of a slot in one camera; a missing detection has score 0.
  struct Observation {
    double x = 0.0;  // pixels
    double y = 0.0;  // pixels
    double score = 0.0;
  };

  // Ties a slot's position between consecutive frames t-1 and t with strength w(t) * w(t-1).
  struct ContactTerm {
    size_t keypoint = 0;
    std::vector<double> weights;  // one per frame
  };

  // Pulls a slot towards a target position in every frame whose target is valid.
  struct AnchorTerm {
    size_t keypoint = 0;
    std::vector<Keypoint3D> targets;  // one per frame
    double sigma = 0.01;              // metres
  };

  // The frames of one fit. T frames, C cameras, K slots; the caller keeps the list sizes
  // consistent (see each field).
  struct Problem {
    size_t keypoint_count = 0;  // K
    // Per camera P: P * (X, Y, Z, 1) = (u * w, v * w, w), w being the depth.
    std::vector<Eigen::Matrix<double, 3, 4>> cameras;
    // Per frame, per camera, per slot.
    std::vector<std::vector<std::vector<Observation>>> observations;
    // Per frame, per slot: a valid slot is solved for in that frame, an invalid one is not.
    std::vector<std::vector<Keypoint3D>> initial_positions;
    std::vector<std::pair<size_t, size_t>> bones;            // slot pairs
    std::vector<std::pair<size_t, size_t>> symmetric_bones;  // (left, right) bone indices
    std::vector<double> acc_sigma;                           // per slot, metres per frame squared
    std::vector<double> pixel_sigma_scale;                   // per slot, factor on sigma_px
    std::vector<size_t> floor_keypoints;                     // slots penalised below height 0
    std::vector<ContactTerm> contacts;
    std::vector<AnchorTerm> anchors;
    std::vector<double> bone_lengths;  // one per bone; empty asks for estimates
  };

  struct Result {
    std::vector<std::vector<Keypoint3D>> positions;  // per frame, per slot
    std::vector<double> bone_lengths;                // one per bone
    std::vector<double> cost_history;  // at the start and after every accepted iteration
    bool cancelled = false;            // the progress callback answered false
    // Per frame, per camera, per slot the pixel distance of the fitted position's projection
    // from the observation; NaN where none was computed.
    std::vector<std::vector<std::vector<double>>> reprojection_error_px;
  };

  // One frame pushed into a Stream.
  struct FrameInput {
    std::vector<std::vector<Observation>> observations;  // per camera, per slot
    std::vector<Keypoint3D> positions;                   // starting positions, per slot
    std::vector<double> contact_weights;                 // per slot; empty = all 0
    std::vector<Keypoint3D> anchor_targets;              // per slot; empty = no targets
  };

  // One frame returned by a Stream.
  struct FrameOutput {
    size_t frame = 0;  // counted from the first frame pushed
    std::vector<Keypoint3D> positions;
    std::vector<std::vector<double>> reprojection_error_px;  // per camera, per slot
  };

  // What the cost of a set of positions depends on besides the positions.
  struct CostContext {
    const Problem& problem;
    const Options& options;
    const std::vector<std::uint8_t>& active;  // frame-major, one flag per frame and slot
    size_t frames;                            // T
    size_t keypoints;                         // K
  };

  // The streaming fit: frames are pushed one at a time and come back fitted once `lag` later
  // frames have arrived, solved in a window that also holds `history` returned frames.
  class Stream {
   public:
    Stream(const Problem& problem, const Options& options);
    ~Stream();
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;

    // Takes one frame; returns the frames that became final, in increasing frame order.
    std::vector<FrameOutput> Push(FrameInput input);

    // Solves the window that ends at `end` and returns the frames from the first one not yet
    // returned up to `emit_end`; Push repeats it and the streaming Fit calls it once more.
    std::vector<FrameOutput> SolveAndEmit(size_t end, size_t emit_end);

    size_t HeldFrames() const { return held_frames_.size(); }
    size_t Pushed() const { return pushed_; }
    size_t Emitted() const { return emitted_; }
    const std::vector<double>& BoneLengths() const { return bone_lengths_; }
    const std::vector<double>& CostHistory() const { return cost_history_; }

   private:
    void LearnBoneLengths(const Problem& window, const Result& solved);

    Problem problem_;
    Options options_;
    Options solve_options_;
    std::deque<FrameInput> held_frames_;
    std::deque<std::vector<Keypoint3D>> solutions_;
    size_t base_frame_ = 0;
    size_t pushed_ = 0;
    size_t emitted_ = 0;
    std::vector<double> bone_lengths_;
    std::vector<double> cost_history_;
    std::vector<std::deque<double>> bone_length_history_;
    // Keeps the symbolic analysis of the sparse system between windows of equal length; it
    // does not change what a window solve returns.
    std::unique_ptr<TrajectorySparseSolver> sparse_solver_;
  };

  TrajectoryFitter() = default;
  explicit TrajectoryFitter(const Options& options) : options_(options) {}

  const Options& options() const { return options_; }

  // Fits every frame of the problem: through a Stream when `streaming.enabled` is set,
  // otherwise in parallel windows. Progress gets fractions in [0, 1] and may be empty; when it
  // answers false the fit stops early and returns with `cancelled` set (never throws for it).
  Result Fit(const Problem& problem, const std::function<bool(double)>& progress) const;

  // Solves one window of frames by robust Levenberg-Marquardt. Throws only what the progress
  // callback throws, or std::bad_alloc.
  static Result SolveWindow(const Problem& problem,
                            const Options& options,
                            const std::function<bool(double)>& progress);
  // The same, keeping the sparse symbolic analysis in `sparse_solver` for the next call with
  // the same slot count, frame count and bones (may be null).
  static Result SolveWindow(const Problem& problem,
                            const Options& options,
                            const std::function<bool(double)>& progress,
                            TrajectorySparseSolver* sparse_solver);

  // The robust cost of `positions` (frame-major, 3 values per slot; inactive slots unread).
  static double WindowCost(const CostContext& context,
                           const Eigen::VectorXd& positions,
                           const std::vector<double>& bone_lengths);

  // Per bone the (upper) median of its length over the frames where both slots are active,
  // symmetric pairs averaged when both are measured; 0 for a bone without samples.
  static std::vector<double> MedianBoneLengths(const CostContext& context,
                                               const Eigen::VectorXd& positions);

  // The problem of the frames of one window; frame t of the window is frame start + t.
  static Problem SliceProblem(const Problem& problem, const FrameRange& range);

  // Throws std::invalid_argument naming the first list whose size or slot, bone or camera
  // index does not fit the problem, so that a malformed problem is refused instead of read out
  // of bounds. Fit, SolveWindow and the Stream check what they are given.
  static void CheckProblem(const Problem& problem);
  // The same for one frame pushed into a stream of `problem`.
  static void CheckFrame(const Problem& problem, const FrameInput& frame);

 private:
  Result FitBatch(const Problem& problem, const std::function<bool(double)>& progress) const;
  Result FitStreaming(const Problem& problem, const std::function<bool(double)>& progress) const;

  Options options_;
};

}  // namespace quorvel
