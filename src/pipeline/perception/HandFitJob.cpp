/*
 * Prepares and fits the trajectory of one hand over all frames of a take. Starting positions are
 * gathered first and then checked, so that a rejected point loses both its position and its
 * observations before gaps are filled. Complete hands then lend their shape to frames that still
 * lack points, placed on the wrist of the body fit, which therefore has to be finished. Bones,
 * sigmas and a wrist anchor complete the problem, and the fitter's result goes into the array
 * entry of this job.
 */
#include "pipeline/perception/HandFitJob.h"

#include "pipeline/perception/HandChecks.h"
#include "pipeline/perception/KeypointGapFill.h"
#include "pipeline/perception/TwoViewTriangulator.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

using HandSlots = std::span<Keypoint3D, kHandKeypointCount>;

// The view does not check the length, so the frame must hold at least 21 slots; the job sizes its
// starting positions to exactly that before it calls this.
HandSlots Slots(std::vector<Keypoint3D>& frame) {
  return HandSlots(frame.data(), kHandKeypointCount);
}

Eigen::Vector3d Position(const Keypoint3D& slot) { return {slot.x, slot.y, slot.z}; }

// Zeroes the score of slot `k` in every camera of one frame, so that the fit ignores it.
void ForgetObservations(std::vector<std::vector<TrajectoryFitter::Observation>>& frame,
                        std::size_t k) {
  for (std::vector<TrajectoryFitter::Observation>& camera : frame) camera[k].score = 0.0;
}

// The unweighted linear solution of one slot from every camera that sees it well enough.
std::optional<Eigen::Vector3d> MultiViewPoint(
    const std::vector<Eigen::Matrix<double, 3, 4>>& cameras,
    const std::vector<std::vector<TrajectoryFitter::Observation>>& observations,
    std::size_t k,
    double min_score) {
  std::vector<Eigen::RowVector4d> rows;
  for (std::size_t c = 0; c < cameras.size() && c < observations.size(); ++c) {
    const TrajectoryFitter::Observation& o = observations[c][k];
    // Written as a negated comparison so that a NaN score is skipped as well.
    if (!(o.score >= min_score)) continue;
    // With P the camera matrix and X the point, x = (P0 X) / (P2 X) becomes the linear equation (x
    // P2 - P0) X = 0; the next row does the same for y.
    rows.push_back(o.x * cameras[c].row(2) - cameras[c].row(0));
    rows.push_back(o.y * cameras[c].row(2) - cameras[c].row(1));
  }
  // Each camera adds two rows, so four rows mean two cameras, the fewest that fix a point in
  // depth.
  if (rows.size() < 4) return std::nullopt;
  Eigen::MatrixXd a(rows.size(), 4);
  for (std::size_t r = 0; r < rows.size(); ++r) a.row(r) = rows[r];
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  // Eigen sorts singular values in decreasing order, so the last column of V is the unit vector
  // that leaves the smallest residual.
  const Eigen::Vector4d x = svd.matrixV().col(3);
  // A homogeneous weight near 0 is a point at infinity, as nearly parallel rays give; the negation
  // also refuses NaN.
  if (!(std::abs(x[3]) >= 1e-12)) return std::nullopt;
  return Eigen::Vector3d(x.head<3>() / x[3]);
}

}  // namespace

TrajectoryFitter::Options HandFitterOptions(const KeypointFitOptions& options) {
  TrajectoryFitter::Options hand = options.fitter;
  hand.iterations = options.hand_iterations;
  if (options.hand_cauchy_scale > 0.0) hand.cauchy_scale = options.hand_cauchy_scale;
  hand.sigma_bone_m = options.hand_sigma_bone_m;
  return hand;
}

const std::vector<std::pair<std::size_t, std::size_t>>& HandFitJob::HandBones() {
  // Initialisation of a local static is thread-safe in C++, so both hand jobs may ask for the list
  // at the same time.
  static const std::vector<std::pair<std::size_t, std::size_t>> kBones = {
      {0, 1},  {1, 2},   {2, 3},   {3, 4},   {0, 5},  {5, 6},   {6, 7},   {7, 8},
      {0, 9},  {9, 10},  {10, 11}, {11, 12}, {0, 13}, {13, 14}, {14, 15}, {15, 16},
      {0, 17}, {17, 18}, {18, 19}, {19, 20}, {5, 9},  {9, 13},  {13, 17}};
  return kBones;
}

HandFitJob::HandFitJob(KeypointFitInput& input,
                       const std::vector<std::vector<Keypoint3D>>& fitted_body,
                       const KeypointFitOptions& options,
                       const ReconstructionConfig& settings,
                       double acceleration_factor,
                       const TrajectoryFitter& hand_fitter,
                       std::array<TrajectoryFitter::Result, 2>& results,
                       std::array<nlohmann::json, 2>& reports)
    : input_(input),
      fitted_body_(fitted_body),
      options_(options),
      settings_(settings),
      acceleration_factor_(acceleration_factor),
      hand_fitter_(hand_fitter),
      results_(results),
      reports_(reports) {}

// A problem can go through this only once: the sigmas, scales and the anchor are appended to its
// lists, and rejected observations stay zeroed.
void HandFitJob::operator()(std::size_t job) const {
  const bool left = job == 0;
  TrajectoryFitter::Problem& hand = left ? input_.left_hand : input_.right_hand;
  const std::size_t frames = input_.hands.size();
  const std::size_t wrist = left ? kLeftWrist : kRightWrist;
  const double min_score = options_.fitter.min_score;
  // One frame index addresses the hands, the observations and the fitted body below, so unequal
  // lengths are refused before the problem is changed.
  if (hand.observations.size() != frames || fitted_body_.size() != frames) {
    throw std::invalid_argument("hand fit: " + std::to_string(hand.observations.size()) +
                                " observation frames and " + std::to_string(fitted_body_.size()) +
                                " body frames for " + std::to_string(frames) + " frames");
  }

  hand.keypoint_count = kHandKeypointCount;
  hand.cameras = input_.body.cameras;

  // Starting positions: the triangulated hand where it passed, a multi-view solution where
  // enough cameras see a point that it lacks.
  hand.initial_positions.assign(frames, std::vector<Keypoint3D>(kHandKeypointCount));
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<Keypoint3D>& slots = hand.initial_positions[f];
    if (!input_.hands[f].empty()) {
      // Only the first hand record of a frame is used; further records are ignored.
      const auto side = input_.hands[f].front().Side(left);
      for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
        if (side[k].valid) slots[k] = side[k];
      }
    }
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      // A triangulated point takes precedence, so the multi-view solution fills only empty slots.
      if (slots[k].valid) continue;
      if (const auto x = MultiViewPoint(hand.cameras, hand.observations[f], k, min_score)) {
        slots[k] = {x->x(), x->y(), x->z(), true};
      }
    }
  }

  // Mirrored hands and impossible finger points leave the fit, observations and all.
  std::uint64_t mirrored = 0;
  std::uint64_t dropped = 0;
  const FingerLimits limits = FingerLimitsOf(settings_);
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<Keypoint3D>& slots = hand.initial_positions[f];
    // The multi-view points are already in place here, so a hand whose triangulation lacked a
    // knuckle can still be judged.
    if (!IsPlausibleChirality(HandChirality(Slots(slots)), left, settings_.min_hand_chirality)) {
      for (Keypoint3D& slot : slots) slot.valid = false;
      ++mirrored;
      for (std::size_t k = 0; k < kHandKeypointCount; ++k)
        ForgetObservations(hand.observations[f], k);
      continue;
    }
    // The check returns only a count; comparing with this copy shows which slots it cleared, and
    // so whose observations have to go too.
    const std::vector<Keypoint3D> before = slots;
    dropped += static_cast<std::uint64_t>(CheckFingerAngles(Slots(slots), limits, left));
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      if (before[k].valid && !slots[k].valid) ForgetObservations(hand.observations[f], k);
    }
  }
  reports_[job] = {{"mirrored_frames", mirrored}, {"fingers_dropped", dropped}};

  // The order matters: gaps are filled after the rejection, so that rejected points are not used
  // for it, and before the search for complete hands, so that filled frames can count as complete.
  FillKeypointGaps(hand, options_.max_gap_frames, min_score);

  // What is still missing takes the shape of the nearest complete hand, moved onto the body's
  // wrist (a tie keeps the later hand).
  std::vector<std::size_t> complete;
  // The list is gathered before any shape is borrowed, so a borrowed hand never becomes a model
  // for others. It is in ascending order, which the binary search below needs.
  for (std::size_t f = 0; f < frames; ++f) {
    const std::vector<Keypoint3D>& slots = hand.initial_positions[f];
    if (std::all_of(slots.begin(), slots.end(), [](const Keypoint3D& s) { return s.valid; })) {
      complete.push_back(f);
    }
  }
  if (!complete.empty()) {
    for (std::size_t f = 0; f < frames; ++f) {
      // Without a fitted wrist there is nowhere to place the shape, so the frame keeps its missing
      // slots.
      if (wrist >= fitted_body_[f].size() || !fitted_body_[f][wrist].valid) continue;
      // With complete hands at frames 2 and 8, frame 4 takes 2 (distance 2 against 4), frame 5
      // takes 8 on the tie at 3, and frame 9 falls back to 8, the last one.
      const auto at_or_after = std::lower_bound(complete.begin(), complete.end(), f);
      std::size_t g = at_or_after != complete.end() ? *at_or_after : complete.back();
      if (at_or_after != complete.begin()) {
        const std::size_t before = *(at_or_after - 1);
        const std::size_t g_distance = g >= f ? g - f : f - g;
        if (f - before < g_distance) g = before;
      }
      const std::vector<Keypoint3D>& shape = hand.initial_positions[g];
      const Eigen::Vector3d body_wrist = Position(fitted_body_[f][wrist]);
      std::vector<Keypoint3D>& slots = hand.initial_positions[f];
      for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
        if (slots[k].valid) continue;
        // The shape is shifted but not turned: a missing wrist slot lands exactly on the body's
        // wrist and the others keep their offsets from it. Slots that were already valid stay
        // where they are.
        const Eigen::Vector3d p = body_wrist + Position(shape[k]) - Position(shape[0]);
        slots[k] = {p.x(), p.y(), p.z(), true};
      }
    }
  }

  hand.bones = HandBones();
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    // The chain ends get their own acceleration sigma, slot 0 the wrist's and the remaining slots
    // the finger's.
    const bool tip = k == 4 || k == 8 || k == 12 || k == 16 || k == 20;
    const double sigma = k == 0 ? options_.acc_wrist : tip ? options_.acc_tip : options_.acc_finger;
    hand.acc_sigma.push_back(sigma * acceleration_factor_);
    hand.pixel_sigma_scale.push_back(1.0);
  }
  TrajectoryFitter::AnchorTerm anchor;
  anchor.keypoint = 0;
  anchor.sigma = options_.wrist_anchor_sigma_m;
  for (std::size_t f = 0; f < frames; ++f) {
    // A frame without a fitted wrist still adds an entry, which keeps the targets aligned with the
    // frame index.
    anchor.targets.push_back(wrist < fitted_body_[f].size() && fitted_body_[f][wrist].valid
                                 ? fitted_body_[f][wrist]
                                 : Keypoint3D{});
  }
  hand.anchors.push_back(std::move(anchor));

  results_[job] = hand_fitter_.Fit(hand, {});
}

}  // namespace quorvel
