/*
 * Maps the pipeline settings to and from JSON through one list of keys per group. Reading and
 * writing both walk the same VisitJsonFields lists, so a key cannot be read under one name and
 * written under another. PipelineConfig's list names the other groups as members, which nests
 * their objects inside its own. Enumerations pass through the JsonEnumNames tables as text. A
 * member missing from its list is neither loaded nor saved, and nothing reports it.
 */
#include "core/PipelineConfig.h"

#include "core/JsonFields.h"

namespace quorvel {

// These specialisations have to stand before any code that would instantiate JsonEnumNames for the
// same enumeration, so they come ahead of the group lists and the conversion functions.
template <>
struct JsonEnumNames<RootHorizontalMode> {
  // The size is written out and must follow the enumeration: a fourth pair does not compile
  // against 3, but a size of 4 with three pairs does, and adds an entry of enumerator 0 with a
  // null name.
  static constexpr std::array<std::pair<RootHorizontalMode, const char*>, 3> kNames{{
      {RootHorizontalMode::scaled_from_origin, "scaled_from_origin"},
      {RootHorizontalMode::actor, "actor"},
      {RootHorizontalMode::scaled_from_calibration, "scaled_from_calibration"},
  }};
};

template <>
struct JsonEnumNames<RootVerticalMode> {
  static constexpr std::array<std::pair<RootVerticalMode, const char*>, 2> kNames{{
      {RootVerticalMode::scaled, "scaled"},
      {RootVerticalMode::foot_anchored, "foot_anchored"},
  }};
};

template <>
struct JsonEnumNames<BoneLengthMode> {
  static constexpr std::array<std::pair<BoneLengthMode, const char*>, 3> kNames{{
      {BoneLengthMode::none, "none"},
      {BoneLengthMode::preserve_direction, "preserve_direction"},
      {BoneLengthMode::position_based, "position_based"},
  }};
};

// Every list in this file has the same signature, and only the requires clause tells the overloads
// apart. Self is deduced, so that one list can take a group to fill as well as a const group to
// write. The key strings are the file format: renaming a member is harmless, but changing its
// string makes existing files fall back to the default for it.
template <typename Self, typename Visit>
requires JsonGroupOf<Self, ReconstructionConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("max_reprojection_error_mrad", c.max_reprojection_error_mrad);
  visit("recover_from_single_view", c.recover_from_single_view);
  visit("max_recovered_frames", c.max_recovered_frames);
  visit("max_recovery_jump_m", c.max_recovery_jump_m);
  visit("max_hand_span_m", c.max_hand_span_m);
  visit("max_hand_wrist_gap_m", c.max_hand_wrist_gap_m);
  visit("max_finger_flexion_pip_deg", c.max_finger_flexion_pip_deg);
  visit("max_finger_flexion_dip_deg", c.max_finger_flexion_dip_deg);
  visit("max_finger_hyperextension_deg", c.max_finger_hyperextension_deg);
  visit("max_thumb_bend_deg", c.max_thumb_bend_deg);
  visit("min_hand_chirality", c.min_hand_chirality);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, TrackingConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  // The limits here mix units: 60 mrad is about 3.4 degrees, and the waits count frames, so 30
  // frames last one second at 30 frames per second but half a second at 60.
  visit("match_gate_mrad", c.match_gate_mrad);
  visit("min_common_joints", c.min_common_joints);
  visit("confirm_frames", c.confirm_frames);
  visit("lost_frames", c.lost_frames);
  visit("bone_tolerance", c.bone_tolerance);
  visit("max_speed_mps", c.max_speed_mps);
  visit("profile_wait_frames", c.profile_wait_frames);
  visit("acceleration_noise", c.acceleration_noise);
  visit("measurement_noise_m", c.measurement_noise_m);
  visit("follow_recorded_actors", c.follow_recorded_actors);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, StreamingFitConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("enabled", c.enabled);
  // lag and history are std::size_t, unlike the signed iterations, so a negative number has no
  // meaning for them.
  visit("lag", c.lag);
  visit("history", c.history);
  visit("iterations", c.iterations);
  visit("sigma_px", c.sigma_px);
  visit("cauchy_scale", c.cauchy_scale);
  visit("min_score", c.min_score);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, BodySolverConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("root_horizontal", c.root_horizontal);
  visit("root_vertical", c.root_vertical);
  visit("head_pitch_offset_deg", c.head_pitch_offset_deg);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, BoneLengthConstraintConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("mode", c.mode);
  visit("iterations", c.iterations);
  visit("stiffness", c.stiffness);
  visit("before_smoothing", c.before_smoothing);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, FootContactConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  // By default each engage threshold lies below its release partner (0.04 against 0.07 m, 0.25
  // against 0.6 m/s). This list does not compare them, so a file can set them in either order.
  visit("engage_lift_m", c.engage_lift_m);
  visit("release_lift_m", c.release_lift_m);
  visit("engage_speed_m_s", c.engage_speed_m_s);
  visit("release_speed_m_s", c.release_speed_m_s);
  visit("engage_time_s", c.engage_time_s);
  visit("release_time_s", c.release_time_s);
  visit("support_lift_m", c.support_lift_m);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, LegIkConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("enabled", c.enabled);
  visit("max_lock_drift_m", c.max_lock_drift_m);
  visit("lock_follow_speed_m_s", c.lock_follow_speed_m_s);
  visit("double_support_lock_drift_m", c.double_support_lock_drift_m);
  visit("max_leg_extension", c.max_leg_extension);
  visit("max_pull_down_m", c.max_pull_down_m);
  visit("fade_offset_start_m", c.fade_offset_start_m);
  visit("fade_offset_end_m", c.fade_offset_end_m);
  // Separate from the foot_contact key of the same name, since each group is its own JSON object;
  // the defaults differ, 0.2 here and 0.12 there.
  visit("release_time_s", c.release_time_s);
  visit("level_planted_feet", c.level_planted_feet);
  visit("level_fade_start_deg", c.level_fade_start_deg);
  visit("level_fade_end_deg", c.level_fade_end_deg);
}

template <typename Self, typename Visit>
requires JsonGroupOf<Self, OneEuroConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  visit("min_cutoff", c.min_cutoff);
  visit("beta", c.beta);
}

// A one-euro key that is present is read from a zero OneEuroConfig, an absent one keeps the
// smoothing default: both follow from the member-wise rule.
template <typename Self, typename Visit>
requires JsonGroupOf<Self, SmoothingConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  // For example, {"body_root": {"beta": 5}} gives a min_cutoff of 0 and a beta of 5, while leaving
  // body_root out gives 1.2 and 8.
  visit("body_root", c.body_root);
  visit("body_limb", c.body_limb);
  visit("body_extremity", c.body_extremity);
  visit("arm_limb", c.arm_limb);
  visit("arm_extremity", c.arm_extremity);
  visit("hand", c.hand);
  visit("d_cutoff", c.d_cutoff);
  visit("hold_missing_s", c.hold_missing_s);
}

// In reading order; joint_limiter is left out on purpose.
template <typename Self, typename Visit>
requires JsonGroupOf<Self, PipelineConfig>
void VisitJsonFields(Self& c, Visit&& visit) {
  // A file without this key reads as kCurrentVersion, so the loaded struct cannot show that the
  // version was absent; that has to be checked on the JSON itself.
  visit("config_version", c.config_version);
  visit("rtm_det_path", c.rtm_det_path);
  visit("rtm_pose_path", c.rtm_pose_path);
  visit("inference_device", c.inference_device);
  visit("hand_pipeline_enabled", c.hand_pipeline_enabled);
  visit("posture_correction", c.posture_correction);
  visit("body_solver", c.body_solver);
  visit("bone_length_constraint", c.bone_length_constraint);
  visit("foot_contact", c.foot_contact);
  visit("leg_ik", c.leg_ik);
  visit("reconstruction", c.reconstruction);
  visit("tracking", c.tracking);
  visit("streaming_fit", c.streaming_fit);
  visit("smoothing", c.smoothing);
  // The list for this group stands in UiConfig.h, because ui_config uses the same type.
  visit("hand_pose", c.hand_pose);
}

PipelineConfig PipelineConfigFromJson(const nlohmann::json& value) {
  return JsonGroupFrom<PipelineConfig>(value);
}

// A changed joint_limiter is lost on the way through JSON: a limit_scale of 0.5 comes back as 1.0,
// and the two configs then compare unequal.
nlohmann::json PipelineConfigToJson(const PipelineConfig& config) { return JsonMember(config); }

}  // namespace quorvel
