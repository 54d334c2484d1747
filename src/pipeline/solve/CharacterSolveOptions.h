// What the character solve is asked to do and what it hands back: the settings of its stages
// (retarget refit, hands, posture, joint limits) and, per frame, the rig's root and local
// rotations with the stages' reports.
//
// Thread safety: plain values.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/StreamingOptions.h"
#include "pipeline/solve/RigBodyFrame.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace quorvel {

struct CharacterSolveOptions {
  SkeletonFitter::Options fit;      // fitter settings of the refit
  bool use_contacts = true;         // pin the feet from the keypoints' contact sites
  bool refit = true;                // run the contact-pinned refit
  double contact_sigma_m = 0.03;    // sigma of a contact pin target
  double root_sigma_m = 0.05;       // sigma of the hip-centre target
  double pin_drift_m = 0.02;        // horizontal drift from the running mean that ends a segment
  int refit_iterations = 15;        // iteration limit of the refit's fitter
  StreamingOptions refit_prepass;   // copied over the fitter's streaming settings for the refit
  double refit_tolerance = 0.0001;  // relative cost-decrease tolerance of the refit's fitter
  bool hands = true;                // run the hand stage
  double rotation_cutoff_hz = 6.0;  // low-pass of hand and arm rotations; <= 0 turns it off
  RigFrameOffsets frame_offsets;    // offsets of the rig's keypoint attachments
  std::vector<std::uint64_t> standing_frames;  // frames of the standing calibration
  bool posture_correction = true;              // shoulder and head-pitch corrections
  JointLimiterConfig joint_limits;             // both joint-limit passes
};

struct CharacterSolveResult {
  std::vector<bool> observed;         // per frame: the performance's observed flag
  std::vector<Eigen::Vector3d> root;  // per frame: the rig's Hips in its parent's space
  std::vector<std::vector<Eigen::Quaterniond>> rotations;  // per frame: local, rig order
  double root_scale = 1.0;                                 // rig over actor rest hip height
  nlohmann::json retarget_report;                          // null unless the refit ran
  nlohmann::json posture_report;                           // null unless the posture stage ran
  nlohmann::json joint_limits_report;                      // null unless the joint-limit passes ran
};

}  // namespace quorvel
