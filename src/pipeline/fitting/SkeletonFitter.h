// Poses a Skeleton frame by frame so that the body keypoints it predicts match a take's 3-D
// body keypoints, with smooth motion, joint limits and an optional reference motion. The fit
// finds a starting pose per frame, refines overlapping windows of frames together by
// Levenberg-Marquardt (in parallel, in one or two passes) and merges them into per-joint local
// rotations.
//
// Conventions: metres in the take's world frame, z up (the floor is z = 0); quaternions are
// unit quaternions stored x, y, z, w and multiplied as Hamilton products; a rotation step is
// applied on the right (q * exp(d), d in radians in the joint's own frame). A slot is a body
// keypoint index 0..25 (halpe26 order); a skeleton joint index refers to the Skeleton's joint
// table, a model joint index to the SkeletonModel's list of 20 solved joints.
//
// Thread safety: a SkeletonFitter holds only its options; Fit is const and may run on several
// threads at once. Fit itself spreads windows over worker threads and calls the progress
// callback from them, one call at a time.
#pragma once

#include "pipeline/fitting/BodyKeypoints.h"
#include "pipeline/fitting/StreamingOptions.h"
#include "pipeline/fitting/WindowPlan.h"
#include "skeleton/KeypointSlot.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// One KeypointSlot per body slot.
using SlotTable = std::array<KeypointSlot, kBodyKeypointCount>;

// The predicted height of `slot` must not go below `min_height_m`.
struct FloorTerm {
  std::int64_t slot = 0;
  double min_height_m = 0.0;
};

// One frame's pose during the fit.
struct State {
  Eigen::Vector3d root = Eigen::Vector3d::Zero();  // world position of the root joint, metres
  std::vector<Eigen::Quaterniond> rotations;       // local rotation per model joint
};

// The result of one window solve, and of the merge of all windows.
struct Fitted {
  std::vector<State> states;         // one per frame
  std::vector<double> scales;        // one per segment group
  SlotTable offsets;                 // the slot table with the offsets as solved
  std::vector<double> cost_history;  // cost before the first iteration, then per accepted one
  bool cancelled = false;
};

class SkeletonFitter {
 public:
  // Keeps a keypoint slot from sliding horizontally while it is in contact.
  struct ContactTerm {
    std::int64_t slot = 0;
    std::vector<double> weights;  // per frame of the problem, contact weight 0..1
  };

  struct Problem {
    // Not owned; must outlive the fit. Null makes Fit return an empty result.
    const Skeleton* skeleton = nullptr;
    // Filled from the rig's body frame; every slot with observations, contacts or floor
    // terms must be attached.
    SlotTable slots;
    // One entry per frame of the take; its length is the frame count n of the fit.
    std::vector<BodyKeypoints> keypoints;
    // Per frame 26 sigmas in metres; a value above 0 replaces the option sigma. Empty: none.
    std::vector<std::array<double, kBodyKeypointCount>> keypoint_sigma_m;
    std::vector<ContactTerm> contacts;
    std::vector<FloorTerm> floor_terms;
    // Per frame the local rotations of a reference motion, indexed by skeleton joint. Empty:
    // no reference (the priors then pull towards the rest pose).
    std::vector<std::vector<Eigen::Quaterniond>> reference_rotations;
    // Per frame the root position of the reference motion.
    std::vector<Eigen::Vector3d> reference_roots;
    // Per frame local rotations indexed by skeleton joint. With `reference_roots` holding n
    // entries too, they give every frame's starting pose and the per-frame solve is skipped.
    std::vector<std::vector<Eigen::Quaterniond>> initial_rotations;
    // One length scale per segment group in group order; empty means all 1. Starting values,
    // or fixed values when the options do not fit scales.
    std::vector<double> segment_scales;
  };

  struct Options {
    int init_iterations = 12;        // iterations per frame of the per-frame initial solve
    int iterations = 20;             // outer iterations of a window solve
    double tolerance = 0.0001;       // a window stops when an iteration gains less than this share
    double sigma_keypoint_m = 0.01;  // base sigma of a keypoint residual
    double cauchy_scale = 3.0;       // Cauchy scale of the normalised keypoint residual
    // Per-slot factor on sigma_keypoint_m.
    std::array<double, kBodyKeypointCount> keypoint_sigma_scale = {
        2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 12, 1, 1, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5};
    // Rotation-from-rest prior: spine, neck, head, clavicle, limbs, foot, toe. 0 switches off.
    std::array<double, 7> sigma_rest_deg = {30, 30, 60, 15, 120, 45, 20};
    // Twist about the bone: clavicle, upper arm, forearm, thigh, shin. 0 switches off.
    std::array<double, 5> sigma_twist_deg = {5, 30, 45, 20, 10};
    // Largest rotation from rest, kinds spine to toe. 0 switches off.
    std::array<double, 10> max_angle_deg = {45, 50, 70, 35, 170, 160, 140, 165, 70, 50};
    double sigma_limit_deg = 2;            // excess over max_angle_deg
    double sigma_hinge_side_deg = 5;       // a hinge turning about its side axis
    double sigma_hyperextension_deg = 2;   // a hinge bent against its allowed sign
    double sigma_spine_chain_deg = 3;      // consecutive spine joints differing
    double sigma_spine_roll_deg = 0;       // spine roll; 0 switches it off
    double sigma_axis_acc_deg = 0.25;      // acceleration about the forward axis, pelvis and spine
    double sigma_spine_extension_deg = 4;  // spine bending backward (one-sided)
    double pelvis_follow_ratio = 1.0;      // share of the pelvis tilt the spine follows
    double sigma_pelvis_follow_deg = 10;   // 0 switches the pelvis-follow term off
    double sigma_neck_head_deg = 15;       // neck and head rotations differing
    double sigma_rot_acc_deg = 2;          // second difference of joint rotations
    double rot_acc_cauchy_scale = 2;  // Cauchy scale of the arm rotation acceleration; <= 0 plain
    double sigma_root_acc_m = 0.01;   // second difference of the root position
    double sigma_contact_step_m = 0.003;  // horizontal step of a slot in contact
    // Which slot offsets are solved: 0 none; 1 slots 5, 6, 11, 12, 18, 19; 2 those and 13, 14;
    // any other value all 26.
    int offset_mode = 1;
    double sigma_offset_m = 0.03;  // prior of a solved offset towards the problem's offset
    bool fit_segment_scales = true;
    double sigma_scale = 0.1;             // prior of a segment scale towards 1
    double sigma_reference_deg = 10;      // reference prior, kinds pelvis to forearm
    double sigma_reference_leg_deg = 20;  // reference prior, kinds thigh to toe
    double sigma_floor_m = 0.005;         // floor penalty
    double initial_lambda = 0.001;        // starting Levenberg-Marquardt damping
    WindowOptions window;                 // window plan of the batch fit
    std::uint64_t threads = 4;            // worker threads of the window passes
    StreamingOptions streaming;           // sequential window mode
    int min_keypoints = 8;  // a frame is observed with at least this many valid body slots

    // Throws std::invalid_argument naming the first sigma or scale that must be above 0 and
    // is not (those that divide a residual unconditionally), or a non-finite value.
    void Check() const;
  };

  struct Result {
    std::vector<Eigen::Vector3d> root_positions;  // per frame
    // Per frame the local rotation of every skeleton joint, indexed by skeleton joint.
    std::vector<std::vector<Eigen::Quaterniond>> joint_rotations;
    // Per frame: it had at least min_keypoints valid slots, or the problem gave initial poses.
    std::vector<bool> observed;
    SlotTable slots;                               // the slot table as fitted
    std::map<std::string, double> segment_scales;  // segment group name to fitted scale
    std::vector<double> joint_scales;  // per skeleton joint its group's scale, 1 outside groups
    std::vector<double> cost_history;
    bool cancelled = false;
  };

  // Checks the options (Options::Check).
  explicit SkeletonFitter(Options options);

  const Options& options() const { return options_; }

  // Fits the problem. Progress receives fractions in 0..1 and may answer false to stop the
  // fit early: the result then has `cancelled` set. Throws std::invalid_argument when an index
  // or size of the problem would read out of bounds, std::runtime_error when the skeleton
  // lacks a standard joint ("joint not found: ...") or its Hips is not a root joint.
  Result Fit(const Problem& problem, const std::function<bool(double)>& progress) const;

 private:
  Options options_;
};

// The problem of the frames [range.start, range.end): per-frame lists holding at least
// range.end entries are cut, shorter ones are left empty; contact weights likewise. The range
// is not checked; ranges come from PlanWindows and lie inside the frame count.
SkeletonFitter::Problem CutProblem(const SkeletonFitter::Problem& problem, const FrameRange& range);

// Whether `offset_mode` lets the fit move the offset of `slot`.
bool OffsetModeFreesSlot(int offset_mode, std::size_t slot);

}  // namespace quorvel
