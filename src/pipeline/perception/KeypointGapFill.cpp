/*
 * Gives invalid starting positions a value taken from valid frames of the same keypoint. For each
 * keypoint, one pass lists the valid frames and a second finds the nearest listed frame on either
 * side of each invalid one, then blends, copies or leaves it; camera observations decide the
 * distant cases. The list is complete before anything is written, so filled values do not feed one
 * another.
 */
#include "pipeline/perception/KeypointGapFill.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Frames before the first and after the last valid frame are bridged only this far.
constexpr std::uint64_t kEndReachFrames = 3;

// One camera is enough. A camera whose list is too short to hold the keypoint counts as not seeing
// it. The frame must lie within the observations, which FillKeypointGaps checks before its loops.
bool Sighted(const TrajectoryFitter::Problem& problem,
             std::size_t frame,
             std::size_t keypoint,
             double min_score) {
  for (const std::vector<TrajectoryFitter::Observation>& camera : problem.observations[frame]) {
    if (keypoint < camera.size() && camera[keypoint].score >= min_score) return true;
  }
  return false;
}

}  // namespace

void FillKeypointGaps(TrajectoryFitter::Problem& problem,
                      std::uint64_t reach_frames,
                      double min_score) {
  std::vector<std::vector<Keypoint3D>>& positions = problem.initial_positions;
  const std::size_t frames = positions.size();
  if (problem.observations.size() < frames) {
    throw std::invalid_argument("gap fill: " + std::to_string(problem.observations.size()) +
                                " observation frames for " + std::to_string(frames) +
                                " position frames");
  }
  std::vector<std::size_t> valid_frames;
  for (std::size_t k = 0; k < problem.keypoint_count; ++k) {
    valid_frames.clear();
    for (std::size_t f = 0; f < frames; ++f) {
      if (k < positions[f].size() && positions[f][k].valid) valid_frames.push_back(f);
    }
    if (valid_frames.empty()) continue;
    for (std::size_t f = 0; f < frames; ++f) {
      if (k >= positions[f].size() || positions[f][k].valid) continue;
      // Frame f is invalid and so not in the list: with valid frames 2 and 8 and f = 4, this finds
      // 8, and the entry before it is 2.
      const auto next_it = std::upper_bound(valid_frames.begin(), valid_frames.end(), f);
      const bool has_next = next_it != valid_frames.end();
      const bool has_prev = next_it != valid_frames.begin();
      const std::size_t next = has_next ? *next_it : 0;
      const std::size_t prev = has_prev ? *(next_it - 1) : 0;
      std::uint64_t distance = 0;
      std::uint64_t limit = kEndReachFrames;
      if (has_prev && has_next) {
        distance = std::min(f - prev, next - f);
        limit = reach_frames;
      } else {
        distance = has_next ? next - f : f - prev;
      }
      // With valid frames 10 and 20 and a reach of 3, frames 11 to 13 and 17 to 19 are filled
      // outright, while 14 to 16 need a sighting.
      if (distance > limit && !Sighted(problem, f, k, min_score)) continue;

      Keypoint3D& slot = positions[f][k];
      if (has_prev && has_next) {
        const Keypoint3D& a = positions[prev][k];
        const Keypoint3D& b = positions[next][k];
        // At least one invalid frame lies between the ends, so the divisor is 2 or more. For ends
        // 2 and 8, frame 4 gives t = 1/3, which weights the earlier end by 2/3.
        const double t = static_cast<double>(f - prev) / static_cast<double>(next - prev);
        slot = {
            (1.0 - t) * a.x + t * b.x, (1.0 - t) * a.y + t * b.y, (1.0 - t) * a.z + t * b.z, true};
      } else {
        slot = positions[has_next ? next : prev][k];
      }
    }
  }
}

}  // namespace quorvel
