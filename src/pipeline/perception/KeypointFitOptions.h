// The options of one offline keypoint fit of a take (FitKeypoints), and the fit report: the
// JSON record of how a take's 3D keypoints were made, built at the end of a run from the
// options used and the values measured, and stored as the "source" of the 3D keypoint cache.
// Nothing reads the report back into a computation.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/perception/WorldCorrection.h"
#include "pipeline/solve/FootContacts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvel {

// Progress of an offline fit: the stage ("triangulate", "fit", "hands") and the fraction of it
// done; returning false cancels. May be empty: then nothing is reported and nothing cancels.
using KeypointFitProgress = std::function<bool(std::string_view stage, double fraction)>;

struct KeypointFitOptions {
  std::int32_t actor = 0;            // actor whose detections are fitted (set per task)
  TrajectoryFitter::Options fitter;  // the body trajectory fit
  ContactDetectionOptions contacts;  // foot contact detection, unchanged
  std::int32_t contact_rounds = 1;   // body refits with contact terms; negative counts as 0
  double acc_torso = 0.01;           // acceleration sigma, m/frame^2 at 30 fps: torso
  double acc_head = 0.015;           // nose, eyes, ears and head
  double acc_limb = 0.02;            // elbows and knees
  double acc_extremity = 0.035;      // wrists, ankles, toes and heels
  double max_reprojection_error_mrad = 38.0;  // of the triangulation passes
  std::uint64_t max_gap_frames = 15;          // longest gap the gap fill bridges
  bool world_correction = false;              // fit the floor and level the world (per task)
  double heel_floor_height_m = 0.02;          // height above the floor at which heels rest
  double actor_height_m = 0.0;     // above 0 the world is scaled to this height (per task)
  std::int32_t from_actor = 0;     // actor whose standing gives the correction; < 0: `actor`
  double border_margin_px = 12.0;  // 2D keypoints this near the image border are dropped
  bool fit_hands = false;          // the hand stage (set per task)
  std::int32_t hand_iterations = 40;
  double hand_sigma_bone_m = 0.004;
  double hand_cauchy_scale = 6.0;     // 0 or less: the body's cauchy_scale
  double acc_wrist = 0.02;            // acceleration sigma of the hand's wrist, m/frame^2
  double acc_finger = 0.03;           // of the finger joints
  double acc_tip = 0.04;              // of the four finger tips and the thumb tip
  double wrist_anchor_sigma_m = 0.1;  // holds the hand's wrist at the fitted body wrist
};

// What a run measured, for the report.
struct KeypointFitMeasures {
  nlohmann::json cache_metadata;                    // the 2D keypoint cache's metadata.json
  std::filesystem::path cache_folder;               // as given to the fit
  double fps = 0.0;                                 // the frame rate the fit used
  std::uint64_t border_dropped = 0;                 // 2D keypoints dropped at the image border
  WorldCorrection world_correction;                 // as applied
  std::vector<std::vector<double>> cost_per_round;  // per body fit, its costs
  bool hands_fitted = false;                        // the hand stage ran
  std::vector<std::vector<double>> hand_costs;      // left then right, when the hands were fitted
  nlohmann::json left_hand_gate;                    // null without the hand stage
  nlohmann::json right_hand_gate;
  double seconds = 0.0;  // body fits and hand stage, wall clock
};

// (30 / fps)^2 for fps above 0, else 1: the acceleration sigmas are given for 30 fps.
double AccelerationScale(double fps);

// The report {"fit", "input", "keypoints2d"}. "input" is the "input" member of the cache
// metadata's "source" object (null without one or with a null "source"; any other "source"
// that is not an object throws the JSON library's "cannot use value() with " error); "keypoints2d"
// is the cache folder made absolute (the file system's "absolute" error when it cannot be).
nlohmann::json MakeKeypointFitReport(const KeypointFitOptions& options,
                                     const KeypointFitMeasures& measures);

}  // namespace quorvel
