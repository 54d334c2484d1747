// Every tunable of live capture and solving (the pipeline_config part of config.json), each with
// its default. Pipeline nodes take a PipelineConfig by const reference; the actor lanes copy the
// solving groups (body_solver, bone_length_constraint, foot_contact, leg_ik, joint_limiter,
// smoothing) into each lane. Plain values, copied and compared whole.
#pragma once

#include "core/UiConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

// Enumerations of the solving groups. In JSON they are the enumerators' names; any other value
// reads as the first enumerator.
enum class RootHorizontalMode : std::int32_t {
  scaled_from_origin = 0,
  actor = 1,
  scaled_from_calibration = 2,
};
enum class RootVerticalMode : std::int32_t {
  scaled = 0,
  foot_anchored = 1,
};
enum class BoneLengthMode : std::int32_t {
  none = 0,
  preserve_direction = 1,
  position_based = 2,
};

// Perception and tracking groups.

struct ReconstructionConfig {
  double max_reprojection_error_mrad = 38.0;
  bool recover_from_single_view = true;
  std::int32_t max_recovered_frames = 15;
  double max_recovery_jump_m = 0.3;
  double max_hand_span_m = 0.25;
  double max_hand_wrist_gap_m = 0.15;
  double max_finger_flexion_pip_deg = 150.0;
  double max_finger_flexion_dip_deg = 120.0;
  double max_finger_hyperextension_deg = 45.0;
  double max_thumb_bend_deg = 110.0;
  double min_hand_chirality = 0.05;

  bool operator==(const ReconstructionConfig&) const = default;
};

struct TrackingConfig {
  double match_gate_mrad = 60.0;
  std::int32_t min_common_joints = 6;
  std::int32_t confirm_frames = 5;
  std::int32_t lost_frames = 30;
  double bone_tolerance = 0.08;
  double max_speed_mps = 3.0;
  std::int32_t profile_wait_frames = 30;
  double acceleration_noise = 3.0;
  double measurement_noise_m = 0.02;
  bool follow_recorded_actors = true;

  bool operator==(const TrackingConfig&) const = default;
};

struct StreamingFitConfig {
  bool enabled = false;
  std::size_t lag = 3;
  std::size_t history = 15;
  std::int32_t iterations = 2;
  double sigma_px = 2.0;
  double cauchy_scale = 3.0;
  double min_score = 0.35;

  bool operator==(const StreamingFitConfig&) const = default;
};

// Solving and smoothing groups.

struct BodySolverConfig {
  RootHorizontalMode root_horizontal = RootHorizontalMode::actor;
  RootVerticalMode root_vertical = RootVerticalMode::foot_anchored;
  double head_pitch_offset_deg = 0.0;

  bool operator==(const BodySolverConfig&) const = default;
};

struct BoneLengthConstraintConfig {
  BoneLengthMode mode = BoneLengthMode::position_based;
  std::int32_t iterations = 2;
  double stiffness = 0.3;
  bool before_smoothing = true;

  bool operator==(const BoneLengthConstraintConfig&) const = default;
};

struct FootContactConfig {
  double engage_lift_m = 0.04;
  double release_lift_m = 0.07;
  double engage_speed_m_s = 0.25;
  double release_speed_m_s = 0.6;
  double engage_time_s = 0.08;
  double release_time_s = 0.12;
  double support_lift_m = 0.1;

  bool operator==(const FootContactConfig&) const = default;
};

struct LegIkConfig {
  bool enabled = true;
  double max_lock_drift_m = 0.12;
  double lock_follow_speed_m_s = 0.5;
  double double_support_lock_drift_m = 0.05;
  double max_leg_extension = 0.995;
  double max_pull_down_m = 0.0;
  double fade_offset_start_m = 0.2;
  double fade_offset_end_m = 0.32;
  double release_time_s = 0.2;
  bool level_planted_feet = true;
  double level_fade_start_deg = 60.0;
  double level_fade_end_deg = 90.0;

  bool operator==(const LegIkConfig&) const = default;
};

// Never stored in config.json: always these values.
struct JointLimiterConfig {
  // The joint limiters of the live solver do nothing when false.
  bool enabled = true;
  // Factor on the limiters' built-in angle limits (they use at least 0.001).
  double limit_scale = 1.0;

  bool operator==(const JointLimiterConfig&) const = default;
};

// Parameters of the One Euro filter (Casiez, Roussel and Vogel, CHI 2012): minimum cutoff
// frequency and speed coefficient. Default-constructed it holds zeros; the smoothing defaults
// belong to SmoothingConfig, so a group present in a file but lacking a key reads that key as 0.
struct OneEuroConfig {
  double min_cutoff = 0.0;
  double beta = 0.0;

  bool operator==(const OneEuroConfig&) const = default;
};

struct SmoothingConfig {
  OneEuroConfig body_root{1.2, 8.0};
  OneEuroConfig body_limb{0.9, 3.2};
  OneEuroConfig body_extremity{0.95, 3.8};
  OneEuroConfig arm_limb{1.2, 8.0};
  OneEuroConfig arm_extremity{1.2, 10.0};
  OneEuroConfig hand{0.8, 3.0};
  // Cutoff frequency of the derivative.
  double d_cutoff = 1.0;
  double hold_missing_s = 0.0;

  bool operator==(const SmoothingConfig&) const = default;
};

struct PipelineConfig {
  // Version of the config.json format; loading upgrades older files to this one.
  static constexpr std::int32_t kCurrentVersion = 3;

  std::int32_t config_version = kCurrentVersion;
  // Model folders, relative to the executable's folder unless absolute.
  std::string rtm_det_path = "models/rtmdet-nano";
  std::string rtm_pose_path = "models/rtmw-l-fp16";
  // Stored as written; the inference code accepts "cpu", "dml" and "cuda".
  std::string inference_device = "cuda";
  bool hand_pipeline_enabled = true;
  bool posture_correction = true;
  BodySolverConfig body_solver;
  BoneLengthConstraintConfig bone_length_constraint;
  ReconstructionConfig reconstruction;
  TrackingConfig tracking;
  StreamingFitConfig streaming_fit;
  SmoothingConfig smoothing;
  FootContactConfig foot_contact;
  LegIkConfig leg_ik;
  JointLimiterConfig joint_limiter;  // never read from or written to JSON
  HandPoseSetting hand_pose;

  bool operator==(const PipelineConfig&) const = default;
};

// Member-wise from a default PipelineConfig (null reads the defaults; see UiConfigFromJson for
// the rule). Keys are read in this order, which decides the error reported when several values
// are wrong: config_version, rtm_det_path, rtm_pose_path, inference_device,
// hand_pipeline_enabled, posture_correction, body_solver, bone_length_constraint,
// foot_contact, leg_ik, reconstruction, tracking, streaming_fit, smoothing, hand_pose.
// joint_limiter keeps its default.
PipelineConfig PipelineConfigFromJson(const nlohmann::json& value);

// The fifteen keys above with every member of every group; joint_limiter is not written.
nlohmann::json PipelineConfigToJson(const PipelineConfig& config);

}  // namespace quorvel
