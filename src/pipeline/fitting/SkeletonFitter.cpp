/*
 * Checks the fitter's options and cuts a problem down to one window of frames. The constructor
 * runs Options::Check, so a fitter cannot come into being with options that fail it. CutProblem
 * copies what belongs to the whole body and passes the per-frame lists through CutList, so that
 * index 0 of a window means the window's first frame in each of them. OffsetModeFreesSlot tells
 * which keypoint offsets a given mode lets the solve move.
 */
#include "pipeline/fitting/SkeletonFitter.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

template <typename T>
std::vector<T> CutList(const std::vector<T>& list, const FrameRange& range) {
  // A list that does not reach the end of the range is treated as not given and yields an empty
  // one, never a partial cut. For the range 50 to 100, an empty list or one of 80 entries gives
  // none, while one of 120 gives 50.
  if (list.size() < range.end) return {};
  const auto first = list.begin() + static_cast<std::ptrdiff_t>(range.start);
  const auto last = list.begin() + static_cast<std::ptrdiff_t>(range.end);
  return std::vector<T>(first, last);
}

void RequirePositive(double value, const char* name) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused too.
  if (!(value > 0.0) || !std::isfinite(value)) {
    throw std::invalid_argument(std::string("skeleton fitter option ") + name +
                                " must be a finite value above 0, not " + std::to_string(value));
  }
}

void RequireFinite(double value, const char* name) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(std::string("skeleton fitter option ") + name +
                                " must be finite, not " + std::to_string(value));
  }
}

}  // namespace

// Throws at the first value that fails, naming the option. The list is kept by hand, so a new
// option is checked only once it is added here.
void SkeletonFitter::Options::Check() const {
  RequirePositive(sigma_keypoint_m, "sigma_keypoint_m");
  RequirePositive(cauchy_scale, "cauchy_scale");
  for (const double factor : keypoint_sigma_scale) {
    RequirePositive(factor, "keypoint_sigma_scale");
  }
  RequirePositive(sigma_limit_deg, "sigma_limit_deg");
  RequirePositive(sigma_hinge_side_deg, "sigma_hinge_side_deg");
  RequirePositive(sigma_hyperextension_deg, "sigma_hyperextension_deg");
  RequirePositive(sigma_spine_chain_deg, "sigma_spine_chain_deg");
  RequirePositive(sigma_neck_head_deg, "sigma_neck_head_deg");
  RequirePositive(sigma_rot_acc_deg, "sigma_rot_acc_deg");
  RequirePositive(sigma_root_acc_m, "sigma_root_acc_m");
  RequirePositive(sigma_contact_step_m, "sigma_contact_step_m");
  RequirePositive(sigma_offset_m, "sigma_offset_m");
  RequirePositive(sigma_scale, "sigma_scale");
  RequirePositive(sigma_reference_deg, "sigma_reference_deg");
  RequirePositive(sigma_reference_leg_deg, "sigma_reference_leg_deg");
  RequirePositive(sigma_floor_m, "sigma_floor_m");
  // The terms these switch off at 0 or below need no check beyond being numbers.
  for (const double value : sigma_rest_deg) RequireFinite(value, "sigma_rest_deg");
  for (const double value : sigma_twist_deg) RequireFinite(value, "sigma_twist_deg");
  for (const double value : max_angle_deg) RequireFinite(value, "max_angle_deg");
  RequireFinite(sigma_spine_roll_deg, "sigma_spine_roll_deg");
  RequireFinite(sigma_axis_acc_deg, "sigma_axis_acc_deg");
  RequireFinite(sigma_spine_extension_deg, "sigma_spine_extension_deg");
  RequireFinite(pelvis_follow_ratio, "pelvis_follow_ratio");
  RequireFinite(sigma_pelvis_follow_deg, "sigma_pelvis_follow_deg");
  RequireFinite(rot_acc_cauchy_scale, "rot_acc_cauchy_scale");
  RequireFinite(tolerance, "tolerance");
  RequirePositive(initial_lambda, "initial_lambda");
}

// The check runs on the stored member, since the parameter has already been moved from.
SkeletonFitter::SkeletonFitter(Options options) : options_(std::move(options)) { options_.Check(); }

SkeletonFitter::Problem CutProblem(const SkeletonFitter::Problem& problem,
                                   const FrameRange& range) {
  SkeletonFitter::Problem window;
  window.skeleton = problem.skeleton;
  window.slots = problem.slots;
  window.floor_terms = problem.floor_terms;
  window.segment_scales = problem.segment_scales;
  window.keypoints = CutList(problem.keypoints, range);
  window.keypoint_sigma_m = CutList(problem.keypoint_sigma_m, range);
  window.reference_rotations = CutList(problem.reference_rotations, range);
  window.reference_roots = CutList(problem.reference_roots, range);
  window.initial_rotations = CutList(problem.initial_rotations, range);
  // A contact whose weights are cut to nothing is still kept, so the contacts have the same number
  // and order in each window as in the whole problem.
  window.contacts.reserve(problem.contacts.size());
  for (const SkeletonFitter::ContactTerm& contact : problem.contacts) {
    window.contacts.push_back({contact.slot, CutList(contact.weights, range)});
  }
  return window;
}

// Mode 2 frees the slots of mode 1 and also 13 and 14. Values other than 0, 1 and 2 free each
// slot.
bool OffsetModeFreesSlot(int offset_mode, std::size_t slot) {
  switch (offset_mode) {
    case 0:
      return false;
    case 1:
      return slot == 5 || slot == 6 || slot == 11 || slot == 12 || slot == 18 || slot == 19;
    case 2:
      return slot == 5 || slot == 6 || slot == 11 || slot == 12 || slot == 13 || slot == 14 ||
             slot == 18 || slot == 19;
    default:
      return true;
  }
}

}  // namespace quorvel
