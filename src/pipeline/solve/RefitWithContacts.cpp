/*
 * Turns foot contacts into position targets for a skeleton fit and merges the answer back into the
 * retargeted motion. RefitWithContacts has BuildRefitProblem pose the rig for the hip targets,
 * then map the actor's keypoints from PerformanceKeypoints onto the rig over the segments that
 * ContactPinSegments cuts. The pins use the scale and anchor of `placed` while the hip targets use
 * the roots of `motion`, so both must come from the same placement. The motion is not written
 * until the fit has returned, so a cancelled or failed fit leaves it as it was.
 */
#include "pipeline/solve/RefitWithContacts.h"

#include "core/Median.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "pipeline/solve/ContactSeriesFromKeypoints.h"
#include "pipeline/solve/FitterOptionsForFrameRate.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/RigFloor.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Inclusive, and shared by the pin segments and the floor median, so a pinned frame has also given
// its height to the median.
constexpr double kContactThreshold = 0.5;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

Keypoint3D ValidPoint(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z(), true}; }

Eigen::Vector3d RestAttachmentPosition(const KeypointAttachment& a, SkeletonPose& rest) {
  return AttachmentPosition(
      a, rest.GlobalPosition(a.anchor_joint), rest.GlobalRotation(a.frame_joint));
}

}  // namespace

std::vector<BodyKeypoints> PerformanceKeypoints(const ActorPerformance& performance) {
  const auto joints = static_cast<std::int32_t>(performance.skeleton.JointCount());
  SlotTable slots;
  for (std::size_t k = 0; k < kKeypointAttachmentCount; ++k) {
    const KeypointAttachment& a = performance.keypoints[k];
    // Both indices are checked once here, before a pose is asked for them; an index equal to the
    // joint count is already out of range.
    if (a.anchor_joint < 0 || a.anchor_joint >= joints || a.frame_joint < 0 ||
        a.frame_joint >= joints) {
      throw std::invalid_argument("performance keypoints entry " + std::to_string(k) +
                                  " names no joint of its skeleton");
    }
    slots[k] = a;
  }
  std::vector<BodyKeypoints> keypoints;
  keypoints.reserve(performance.FrameCount());
  for (std::size_t f = 0; f < performance.FrameCount(); ++f) {
    SkeletonPose pose = performance.PoseAt(f);
    keypoints.push_back(AttachedKeypoints(slots, pose));
  }
  return keypoints;
}

// One greedy pass: a frame that drifts too far closes the segment and, being still in contact,
// opens the next one, so no contact frame is dropped. With a drift of 0.02 m and x at 0, 0.01 and
// 0.03, the third frame lies 0.025 from the mean 0.005, which gives the segments [0, 2) and [2,
// 3).
std::vector<ContactSegment> ContactPinSegments(const std::vector<double>& contact,
                                               const std::vector<bool>& observed,
                                               const std::vector<Eigen::Vector2d>& xy,
                                               double pin_drift_m) {
  // The shortest of the three series bounds the scan, so surplus entries in the others are
  // ignored.
  const std::size_t frames = std::min({contact.size(), observed.size(), xy.size()});
  const auto in_contact = [&](std::size_t f) {
    return contact[f] >= kContactThreshold && observed[f];
  };
  std::vector<ContactSegment> segments;
  std::size_t f = 0;
  while (f < frames) {
    if (!in_contact(f)) {
      ++f;
      continue;
    }
    const std::size_t first = f;
    Eigen::Vector2d sum = xy[f];
    ++f;
    // The mean is that of the frames already in the segment, the candidate left out.
    while (f < frames && in_contact(f) &&
           (xy[f] - sum / static_cast<double>(f - first)).norm() <= pin_drift_m) {
      sum += xy[f];
      ++f;
    }
    segments.push_back({first, f});
  }
  return segments;
}

RefitProblem BuildRefitProblem(const Skeleton& rig,
                               const ActorPerformance& performance,
                               const Keypoints3D& keypoints,
                               const CharacterSolveOptions& options,
                               const PlacedRoot& placed,
                               const std::vector<bool>& observed,
                               const RigMotion& motion) {
  const std::size_t frames = motion.root.size();
  RefitProblem refit;
  SkeletonFitter::Problem& problem = refit.problem;
  // Only a pointer is kept, so the caller's rig must outlive the problem.
  problem.skeleton = &rig;
  problem.slots = RigBodyFrame(rig, options.frame_offsets);
  problem.keypoints.assign(frames, BodyKeypoints{});
  // A sigma stays 0 wherever no target is written below.
  problem.keypoint_sigma_m.assign(frames, std::array<double, kBodyKeypointCount>{});
  problem.reference_rotations = motion.rotations;
  // The same rotations serve as reference and as start, so the fit sets out from the retargeted
  // pose.
  problem.initial_rotations = motion.rotations;
  problem.reference_roots = motion.root;

  for (std::size_t f = 0; f < frames; ++f) {
    // An unobserved frame gets no hip target here and no pin later, since the segments also
    // require an observed frame.
    if (!observed[f]) continue;
    SkeletonPose pose = PoseFromRotations(rig, motion.root[f], motion.rotations[f]);
    const KeypointAttachment& hip = problem.slots[kHipCentre];
    problem.keypoints[f][kHipCentre] = ValidPoint(AttachmentPosition(
        hip, pose.GlobalPosition(hip.anchor_joint), pose.GlobalRotation(hip.frame_joint)));
    problem.keypoint_sigma_m[f][kHipCentre] = options.root_sigma_m;
  }

  if (options.use_contacts) problem.contacts = ContactSeriesFromKeypoints(keypoints);
  // Without a contact series the hip targets stand alone and both counters stay 0; the
  // performance's attachments are then not checked either.
  if (problem.contacts.empty()) return refit;

  const std::vector<BodyKeypoints> actor = PerformanceKeypoints(performance);
  SkeletonPose rest(rig);
  // Heights over the rig's own floor, which the root placement has put on the world floor.
  const double rig_floor = RigFloorHeight(rig);
  for (const SkeletonFitter::ContactTerm& series : problem.contacts) {
    const auto k = static_cast<std::size_t>(series.slot);
    // The keypoint's clearance over the rig's own floor, wherever the rig's origin lies: a
    // keypoint at -0.85 over a floor at -0.90 gives 0.05.
    const double rest_height = RestAttachmentPosition(problem.slots[k], rest).z() - rig_floor;
    problem.floor_terms.push_back({series.slot, rest_height});

    std::vector<double> contact_heights;
    std::vector<Eigen::Vector2d> xy(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      xy[f] = At(actor[f][k]).head<2>();
      if (series.weights[f] >= kContactThreshold && observed[f])
        contact_heights.push_back(actor[f][k].z);
    }
    // The actor's own floor level for this keypoint. The fallback of 0 moves no pin: without a
    // contact frame there is no segment either.
    const double floor = UpperMedian(contact_heights).value_or(0.0);

    for (const ContactSegment& segment :
         ContactPinSegments(series.weights, observed, xy, options.pin_drift_m)) {
      // The segment is complete now, so the pin sits at the mean of all its frames rather than at
      // the running mean that cut it.
      Eigen::Vector2d mean = Eigen::Vector2d::Zero();
      for (std::size_t f = segment.first; f < segment.end; ++f) mean += xy[f];
      mean /= static_cast<double>(segment.end - segment.first);
      // The same mapping PlaceRoot gives the root's x and y, which keeps the pins in step with the
      // hips: with the anchor at 1, a scale of 0.5 and a mean of 3, the pin lands at 2.
      const Eigen::Vector2d pin_xy = (mean - placed.anchor) * placed.root_scale + placed.anchor;
      for (std::size_t f = segment.first; f < segment.end; ++f) {
        // Unlike x and y, the height follows each frame, so a foot can still roll while pinned.
        // Heights under the actor's floor are clamped to it. With a floor of 0.10, a scale of 0.5
        // and a rest height of 0.05, an actor height of 0.12 gives 0.06 and one of 0.08 gives
        // 0.05.
        const double z = std::max(actor[f][k].z - floor, 0.0) * placed.root_scale + rest_height;
        problem.keypoints[f][k] = ValidPoint({pin_xy.x(), pin_xy.y(), z});
        problem.keypoint_sigma_m[f][k] = options.contact_sigma_m;
      }
      ++refit.contact_segments;
      // Counted per keypoint, so two keypoints pinned on one frame add two.
      refit.pinned_keypoint_frames += segment.end - segment.first;
    }
  }
  return refit;
}

SkeletonFitter::Options RefitFitterOptions(const CharacterSolveOptions& options,
                                           const Keypoints3D& keypoints) {
  SkeletonFitter::Options fit = FitterOptionsForFrameRate(options.fit, keypoints);
  // The refit's own settings are written after the frame-rate adjustment, so they win over
  // whatever it returned.
  fit.iterations = options.refit_iterations;
  fit.tolerance = options.refit_tolerance;
  fit.offset_mode = 0;
  fit.fit_segment_scales = false;
  fit.streaming = options.refit_prepass;
  return fit;
}

nlohmann::json RefitWithContacts(const Skeleton& rig,
                                 const ActorPerformance& performance,
                                 const Keypoints3D& keypoints,
                                 const CharacterSolveOptions& options,
                                 const PlacedRoot& placed,
                                 const std::vector<bool>& observed,
                                 RigMotion& motion,
                                 const SolveProgress& progress) {
  const RefitProblem refit =
      BuildRefitProblem(rig, performance, keypoints, options, placed, observed, motion);
  const SkeletonFitter::Options fit_options = RefitFitterOptions(options, keypoints);
  const SkeletonFitter fitter(fit_options);
  // Only the fit itself is timed; building the problem and merging the result are left out.
  const auto start = std::chrono::steady_clock::now();
  SkeletonFitter::Result fitted = FitReportingProgress(fitter, refit.problem, progress, "retarget");
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

  // The fitter answers the rest rotation for every joint it does not solve; those joints
  // (hands, fingers, twist and extra joints) keep what the retargeting gave them.
  const SkeletonModel model(refit.problem, fit_options);
  // The model is built from the same problem and options as the fit, so its joints tell which of
  // the fitted rotations to take over.
  std::vector<bool> solved(rig.JointCount(), false);
  for (const ModelJoint& joint : model.Joints())
    solved[static_cast<std::size_t>(joint.joint)] = true;
  for (std::size_t f = 0; f < fitted.joint_rotations.size() && f < motion.rotations.size(); ++f) {
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      if (solved[j]) motion.rotations[f][j] = fitted.joint_rotations[f][j];
    }
  }
  // Roots are taken from the fit whole, for unobserved frames too, unlike the rotations, which are
  // merged joint by joint.
  motion.root = std::move(fitted.root_positions);

  return {{"contact_segments", refit.contact_segments},
          {"pinned_keypoint_frames", refit.pinned_keypoint_frames},
          {"contact_sigma_m", options.contact_sigma_m},
          {"root_sigma_m", options.root_sigma_m},
          {"cost_per_iteration", fitted.cost_history},
          {"seconds", seconds.count()}};
}

}  // namespace quorvel
