/*
 * Turns the options and measurements of a fit into one JSON object, without running or changing
 * the fit. Most values are copied as they stand; a few are settled on the way, namely the
 * acceleration scale, the actor that gave the correction and the hand costs. The nested fit object
 * is filled first and then moved into the report, beside the input description and the cache
 * folder.
 */
#include "pipeline/perception/KeypointFitOptions.h"

namespace quorvel {

using nlohmann::json;

// At 60 fps the factor is 0.25 and at 15 fps it is 4, since the movement per frame squared shrinks
// with the square of the frame time. A rate left at its default of 0 gives 1 instead of a division
// by zero.
double AccelerationScale(double fps) { return fps > 0.0 ? (30.0 / fps) * (30.0 / fps) : 1.0; }

json MakeKeypointFitReport(const KeypointFitOptions& options, const KeypointFitMeasures& measures) {
  const TrajectoryFitter::Options& fitter = options.fitter;
  const WorldCorrection& correction = measures.world_correction;

  json fit = json::object();
  fit["iterations"] = fitter.iterations;
  fit["sigma_px"] = fitter.sigma_px;
  fit["sigma_bone_m"] = fitter.sigma_bone_m;
  fit["cauchy_scale"] = fitter.cauchy_scale;
  // These stay the 30 fps values: at 60 fps a torso sigma of 0.01 is still written as 0.01, next
  // to an acc_scale of 0.25.
  fit["acc_m_per_frame2"] = {{"torso", options.acc_torso},
                             {"head", options.acc_head},
                             {"limb", options.acc_limb},
                             {"extremity", options.acc_extremity}};
  fit["fps"] = measures.fps;
  fit["acc_scale"] = AccelerationScale(measures.fps);
  fit["fit_bone_lengths"] = fitter.fit_bone_lengths;
  fit["border_margin_px"] = options.border_margin_px;
  fit["border_dropped_detections"] = measures.border_dropped;
  fit["contact_rounds"] = options.contact_rounds;
  // A negative from_actor is resolved here, so from_actor -1 with actor 2 is reported as 2.
  fit["world_correction"] = {
      {"floor_tilt_deg", correction.floor_tilt_deg},
      {"floor_shift_m", correction.floor_shift_m},
      {"floor_samples", correction.floor_samples},
      {"scale", correction.scale},
      {"actor_height_m", options.actor_height_m},
      {"from_actor", options.from_actor >= 0 ? options.from_actor : options.actor},
      {"standing_head_height_m", correction.standing_head_height_m}};
  fit["sigma_contact_step_m"] = fitter.sigma_contact_step_m;
  fit["cost_per_round"] = measures.cost_per_round;
  fit["window"] = {{"frames", static_cast<std::uint64_t>(fitter.window.frames)},
                   {"overlap", static_cast<std::uint64_t>(fitter.window.overlap)},
                   {"threads", static_cast<std::uint64_t>(fitter.threads)}};
  fit["streaming"] = {{"enabled", fitter.streaming.enabled},
                      {"lag", static_cast<std::uint64_t>(fitter.streaming.lag)},
                      {"history", static_cast<std::uint64_t>(fitter.streaming.history)},
                      {"stride", static_cast<std::uint64_t>(fitter.streaming.stride)},
                      {"iterations", fitter.streaming.iterations}};
  fit["fit_hands"] = options.fit_hands;
  fit["hand"] = {
      {"iterations", options.hand_iterations},
      {"sigma_bone_m", options.hand_sigma_bone_m},
      {"cauchy_scale", options.hand_cauchy_scale},
      {"acc_m_per_frame2",
       {{"wrist", options.acc_wrist}, {"finger", options.acc_finger}, {"tip", options.acc_tip}}},
      {"wrist_anchor_sigma_m", options.wrist_anchor_sigma_m}};
  // Without the hand stage this is an empty array, whatever hand_costs holds.
  fit["hand_cost_per_iteration"] =
      measures.hands_fitted ? json(measures.hand_costs) : json::array();
  fit["hand_gate"] = {{"left", measures.left_hand_gate}, {"right", measures.right_hand_gate}};
  fit["seconds"] = measures.seconds;

  // A null "source" counts as none; any other value that is not an object fails the run.
  json input = nullptr;
  // The metadata is const here, and indexing a const object with a missing key is undefined, so
  // contains must be tested before the brackets are used.
  if (measures.cache_metadata.is_object() && measures.cache_metadata.contains("source") &&
      !measures.cache_metadata["source"].is_null()) {
    input = measures.cache_metadata["source"].value("input", json());
  }
  json report = json::object();
  report["input"] = std::move(input);
  report["keypoints2d"] = std::filesystem::absolute(measures.cache_folder).string();
  report["fit"] = std::move(fit);
  return report;
}

}  // namespace quorvel
