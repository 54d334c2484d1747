/*
 * Smooths blocks of 3D keypoints with a low-pass filter whose cutoff rises with speed, so still
 * points are steadied and fast ones lag less. Each keypoint has its own state, carried from call
 * to call, and starts at its first valid sample. During a short dropout the last filtered position
 * is repeated, and after that the output is invalid.
 */
#include "pipeline/solve/OneEuroFilter.h"

namespace quorvel {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The weight of the new sample: 1 Hz at dt = 1/30 gives tau = 0.159 and a weight of 0.17. A cutoff
// of 0 makes tau infinite and the weight 0, so the old value stays. dt must be positive.
double Alpha(double cutoff_hz, double dt) {
  const double tau = 1.0 / (kTwoPi * cutoff_hz);
  return 1.0 / (1.0 + tau / dt);
}

Keypoint3D Output(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z(), true}; }

void Initialise(OneEuroKeypointState& state, const Eigen::Vector3d& x) {
  state.last_raw = x;
  state.filtered = x;
  state.velocity.setZero();
  state.initialised = true;
}

}  // namespace

// NaN fails the comparison and becomes 0 as well.
double NonNegative(double value) { return value > 0.0 ? value : 0.0; }

OneEuroConfig NonNegative(const OneEuroConfig& params) {
  return {NonNegative(params.min_cutoff), NonNegative(params.beta)};
}

template <std::size_t N>
void FilterBlock(OneEuroBlock<N>& block,
                 const std::array<Keypoint3D, N>& in,
                 std::array<Keypoint3D, N>& out,
                 bool first,
                 double dt) {
  // Clears the flags before the input is read, so in and out must be different arrays.
  for (Keypoint3D& k : out) k.valid = false;
  for (std::size_t k = 0; k < N; ++k) {
    OneEuroKeypointState& state = block.states[k];
    const Eigen::Vector3d x(in[k].x, in[k].y, in[k].z);
    if (first) {
      if (in[k].valid) {
        Initialise(state, x);
        out[k] = Output(x);
      }
      continue;
    }
    // Without elapsed time there is no speed to compute; the last position is repeated and the
    // state stays as it was.
    if (dt <= 0.0) {
      if (state.initialised) out[k] = Output(state.filtered);
      continue;
    }
    if (!in[k].valid) {
      state.missing_time += dt;
      if (state.initialised && state.missing_time <= block.hold_time) {
        out[k] = Output(state.filtered);
      }
      continue;
    }
    state.missing_time = 0.0;
    if (!state.initialised) {
      Initialise(state, x);
      out[k] = Output(x);
      continue;
    }
    // Any group other than 1 or 2 uses the parameters of group 0, which keeps the index in range.
    const std::int32_t g = block.groups[k] == 1 || block.groups[k] == 2 ? block.groups[k] : 0;
    const OneEuroConfig& params = block.params[static_cast<std::size_t>(g)];
    const double alpha_d = Alpha(block.d_cutoff, dt);
    state.velocity = alpha_d * (x - state.last_raw) / dt + (1.0 - alpha_d) * state.velocity;
    // With min_cutoff 1, beta 0.5 and a speed of 2, the cutoff is 2 Hz.
    const double cutoff = params.min_cutoff + params.beta * state.velocity.norm();
    const double alpha = Alpha(cutoff, dt);
    state.filtered = alpha * x + (1.0 - alpha) * state.filtered;
    state.last_raw = x;
    out[k] = Output(state.filtered);
  }
}

// The template's body is in this source file, so each size used elsewhere must be instantiated
// here to link.
template void FilterBlock<kBodyKeypointCount>(OneEuroBlock<kBodyKeypointCount>&,
                                              const std::array<Keypoint3D, kBodyKeypointCount>&,
                                              std::array<Keypoint3D, kBodyKeypointCount>&,
                                              bool,
                                              double);
// kHandKeypointCount differs from kBodyKeypointCount, so this is a second instantiation.
template void FilterBlock<kHandKeypointCount>(OneEuroBlock<kHandKeypointCount>&,
                                              const std::array<Keypoint3D, kHandKeypointCount>&,
                                              std::array<Keypoint3D, kHandKeypointCount>&,
                                              bool,
                                              double);

}  // namespace quorvel
