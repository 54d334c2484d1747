/*
 * Runs one actor's solve in two steps: a body shape is settled first, either measured from the
 * keypoints or given, and the fitter then solves the motion on the skeleton of that shape. The
 * fitter's scale factors are applied on top of that shape to make the performance's skeleton. The
 * options and problem builders can also be called separately, so that another caller can set up
 * the same fit.
 */
#include "pipeline/solve/SolveActor.h"

#include "pipeline/solve/ContactSeriesFromKeypoints.h"
#include "pipeline/solve/FitBodyShape.h"
#include "pipeline/solve/FitterOptionsForFrameRate.h"
#include "skeleton/RigSignature.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

constexpr double kMinTranslation = 1e-9;

// A list longer than the joint count passes; a shorter one is refused here, before it reaches the
// scaling.
void CheckBodyShape(const Skeleton& skeleton, const std::optional<BodyShape>& body_shape) {
  if (body_shape && body_shape->joint_scales.size() < skeleton.JointCount()) {
    throw std::invalid_argument(
        "body shape joint_scales holds " + std::to_string(body_shape->joint_scales.size()) +
        " values for a skeleton of " + std::to_string(skeleton.JointCount()) + " joints");
  }
}

// Both skeletons must share one joint order, since joints are paired by index. A joint resting on
// its parent's origin has no length to divide by and keeps 1.
std::vector<double> TranslationRatios(const Skeleton& input, const Skeleton& solved) {
  std::vector<double> ratios(input.JointCount(), 1.0);
  for (std::size_t i = 0; i < input.JointCount(); ++i) {
    const double before = input.JointAt(i).rest.block<3, 1>(0, 3).norm();
    if (before > kMinTranslation) {
      ratios[i] = solved.JointAt(i).rest.block<3, 1>(0, 3).norm() / before;
    }
  }
  return ratios;
}

}  // namespace

SkeletonFitter::Options ActorFitterOptions(const ActorSolveOptions& options,
                                           const Keypoints3D& keypoints,
                                           bool fixed_shape) {
  SkeletonFitter::Options fit = FitterOptionsForFrameRate(options.fit, keypoints);
  // Set after the frame-rate conversion, so a fixed shape overrides whatever the caller's options
  // ask for.
  if (fixed_shape) {
    fit.offset_mode = 0;
    fit.fit_segment_scales = false;
  }
  return fit;
}

SkeletonFitter::Problem ActorFitProblem(const Skeleton& shape_skeleton,
                                        const Keypoints3D& keypoints,
                                        const ActorSolveOptions& options,
                                        const std::optional<BodyShape>& body_shape) {
  SkeletonFitter::Problem problem;
  // The problem holds a pointer, not a copy, so the skeleton must stay alive and in place until
  // the fit is done.
  problem.skeleton = &shape_skeleton;
  problem.slots = RigBodyFrame(shape_skeleton, options.offsets);
  // Replaces the offsets alone: the anchor and frame joints still come from the rig's body frame,
  // and the stored offsets must be in the axes of those frame joints.
  if (body_shape) {
    for (std::size_t k = 0; k < kKeypointAttachmentCount; ++k) {
      problem.slots[k].offset = body_shape->offsets[k];
    }
  }
  problem.keypoints.reserve(keypoints.body.size());
  for (const std::vector<Keypoint3D>& frame : keypoints.body) {
    BodyKeypoints targets{};
    for (std::size_t k = 0; k < kBodyKeypointCount && k < frame.size(); ++k) {
      // The coordinates of an invalid keypoint are dropped. Slots past the end of a short frame
      // likewise keep their value-initialised state, and slots beyond the 26th are ignored.
      if (frame[k].valid) targets[k] = frame[k];
    }
    // A frame without a valid keypoint still adds an entry, which keeps the problem's indices in
    // step with the take's frames.
    problem.keypoints.push_back(targets);
  }
  if (options.contacts) problem.contacts = ContactSeriesFromKeypoints(keypoints);
  return problem;
}

ActorSolveResult SolveActor(const Skeleton& skeleton,
                            const Keypoints3D& keypoints,
                            const ActorSolveOptions& options,
                            const std::optional<BodyShape>& body_shape,
                            const SolveProgress& progress) {
  CheckBodyShape(skeleton, body_shape);

  BodyShapeFit shape = FitBodyShape(skeleton, options.offsets, keypoints);
  const double fps = KeypointFrameRate(keypoints.fps, keypoints.ts_ms);
  const SkeletonFitter::Options fit_options =
      ActorFitterOptions(options, keypoints, body_shape.has_value());
  if (body_shape) {
    // The given factors apply to the input skeleton, not to the one just measured, so the two
    // shapes never multiply. The report is replaced along with it to match.
    shape.skeleton = ScaleSkeleton(skeleton, body_shape->joint_scales);
    shape.report = {{"shape_from", "fixed"}};
  }

  ActorSolveResult result;
  result.shape_report = shape.report;

  SkeletonFitter::Result fitted;
  {
    const SkeletonFitter::Problem problem =
        ActorFitProblem(shape.skeleton, keypoints, options, body_shape);
    const SkeletonFitter fitter(fit_options);
    const auto start = std::chrono::steady_clock::now();
    fitted = FitReportingProgress(fitter, problem, progress, "solve");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    result.fit_seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
        1e9;
    // These are the starting attachments; the ones the fitter returns go into the performance's
    // keypoints below.
    result.attachments = problem.slots;
  }
  result.cost_history = std::move(fitted.cost_history);
  for (const auto& [name, scale] : fitted.segment_scales) result.fitted_scale_report[name] = scale;

  ActorPerformance& performance = result.performance;
  // A fit without frames may leave the factors out; the skeleton then keeps its shape.
  fitted.joint_scales.resize(shape.skeleton.JointCount(), 1.0);
  performance.skeleton = ScaleSkeleton(shape.skeleton, fitted.joint_scales);
  // Taken from the unscaled input skeleton, so that retargeting recognises that same rig and hands
  // it the roots and rotations unchanged.
  performance.base_rig_signature = RigSignature(skeleton);
  // std::copy checks no bounds: the performance's array must have room for all the fitted slots.
  std::copy(fitted.slots.begin(), fitted.slots.end(), performance.keypoints.begin());
  performance.fps = fps;
  performance.frame = keypoints.frame;
  performance.ts_ms = keypoints.ts_ms;
  performance.observed = std::move(fitted.observed);
  performance.root = std::move(fitted.root_positions);
  performance.rot = std::move(fitted.joint_rotations);
  performance.info = {{"bone_scale", result.shape_report},
                      {"bone_scale_fitted", result.fitted_scale_report},
                      {"fit_seconds", result.fit_seconds}};

  // Covers both scalings: a 0.40 m bone measured at 0.44 m and then fitted with a factor of 1.05
  // ends at 0.462 m, a ratio of 1.155.
  result.joint_scales = TranslationRatios(skeleton, performance.skeleton);
  return result;
}

}  // namespace quorvel
