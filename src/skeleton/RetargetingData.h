// An actor's retargeting block: the measurements the standing calibration takes from the
// actor's standing pose (scale, ankle heights, hip position, body bone lengths, neutral
// directions, joint chains), and its JSON form, which a take stores under "retargeting" in
// the actor's calibration file. The block is written for outside readers and never read back.
//
// Thread safety: plain values and pure functions.
#pragma once

#include "skeleton/BonePairTable.h"

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// One chain of skeleton joints with the share of the chain's length reached at each joint.
struct RetargetingChain {
  std::vector<std::string> joint_names;
  // One per joint, from 0 at the first joint to 1 at the last.
  std::vector<double> cumulative_ratios;
  // The actor's length of the chain over its rest length; 1 until measured.
  double total_length_ratio = 1.0;
};

struct RetargetingData {
  double uniform_scale = 1.0;
  std::array<double, 2> ankle_height{};                          // metres
  Eigen::Vector3d actor_hip_position = Eigen::Vector3d::Zero();  // metres
  // Metres, one per bone of BonePairTable, in table order.
  std::array<double, kBonePairCount> actor_bone_lengths{};
  std::array<Eigen::Vector3d, 2> neutral_shoulder_dir = {Eigen::Vector3d::Zero(),
                                                         Eigen::Vector3d::Zero()};
  // The face's neutral orientation in the torso frame; present only when the producer set it.
  std::optional<Eigen::Matrix3d> neutral_face_in_torso;
  RetargetingChain spine_chain;
  std::unordered_map<std::string, RetargetingChain> additional_chains;
};

// {"joint_names": [...], "cumulative_ratios": [...], "total_length_ratio": x}.
nlohmann::json RetargetingChainToJson(const RetargetingChain& chain);

// The block's JSON object: "uniform_scale", "neutral_shoulder_dir", "ankle_height",
// "actor_hip_position", "actor_bone_lengths" (25 objects {"parent", "child", "length_m"} in
// bone-table order), "spine_chain", "additional_chains" and, when set,
// "neutral_face_in_torso" (three rows).
nlohmann::json RetargetingDataToJson(const RetargetingData& data);

}  // namespace quorvel
