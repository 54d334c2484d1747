// The one-euro filter (Casiez, Roussel and Vogel, CHI 2012) applied to a block of 3D keypoints:
// an adaptive low-pass whose cutoff rises with the keypoint's filtered speed, so a still
// keypoint is smoothed strongly and a fast one follows with little lag. Shared by the body and
// hand keypoint filters; a lost keypoint may be held at its last filtered position for a while.
//
// Thread safety: none; each block belongs to one lane's filter on the pipeline thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/records/Keypoints.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// The filter's memory of one keypoint.
struct OneEuroKeypointState {
  Eigen::Vector3d last_raw = Eigen::Vector3d::Zero();
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();  // m/s
  Eigen::Vector3d filtered = Eigen::Vector3d::Zero();
  bool initialised = false;
  double missing_time = 0.0;  // seconds
};

// One block of N keypoints filtered together: the group of each keypoint selects its
// parameters (a group other than 1 or 2 uses group 0).
template <std::size_t N>
struct OneEuroBlock {
  // How long a lost keypoint keeps its last filtered position, seconds; set by the owner.
  double hold_time = 0.0;
  std::array<std::int32_t, N> groups{};
  std::array<OneEuroConfig, 3> params{};
  double d_cutoff = 1.0;
  std::array<OneEuroKeypointState, N> states{};
};

// A setting below 0 (or not a number) read as 0: a negative cutoff or speed coefficient would
// give a smoothing factor outside [0, 1] and a filter that diverges; a 0 cutoff holds the
// keypoint.
double NonNegative(double value);
OneEuroConfig NonNegative(const OneEuroConfig& params);

// Filters `in` into `out` with one time step. `first` marks the block's first call; `dt` is
// the time since the previous call (the block freezes when it is not positive).
template <std::size_t N>
void FilterBlock(OneEuroBlock<N>& block,
                 const std::array<Keypoint3D, N>& in,
                 std::array<Keypoint3D, N>& out,
                 bool first,
                 double dt);

}  // namespace quorvel
