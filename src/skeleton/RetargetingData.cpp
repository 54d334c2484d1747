/*
 * Writes an actor's measurements as one JSON object. RetargetingDataToJson builds the block, using
 * VectorToJson for directions and positions and RetargetingChainToJson for the spine and each
 * additional chain.
 */
#include "skeleton/RetargetingData.h"

namespace quorvel {
namespace {

nlohmann::json VectorToJson(const Eigen::Vector3d& v) {
  return nlohmann::json::array({v.x(), v.y(), v.z()});
}

}  // namespace

nlohmann::json RetargetingChainToJson(const RetargetingChain& chain) {
  nlohmann::json j = nlohmann::json::object();
  j["joint_names"] = chain.joint_names;
  j["cumulative_ratios"] = chain.cumulative_ratios;
  j["total_length_ratio"] = chain.total_length_ratio;
  return j;
}

nlohmann::json RetargetingDataToJson(const RetargetingData& data) {
  nlohmann::json j = nlohmann::json::object();
  j["uniform_scale"] = data.uniform_scale;
  j["neutral_shoulder_dir"] = nlohmann::json::array(
      {VectorToJson(data.neutral_shoulder_dir[0]), VectorToJson(data.neutral_shoulder_dir[1])});
  j["ankle_height"] = nlohmann::json::array({data.ankle_height[0], data.ankle_height[1]});
  j["actor_hip_position"] = VectorToJson(data.actor_hip_position);
  nlohmann::json bones = nlohmann::json::array();
  const auto& table = BonePairTable();
  // The length at index b belongs to row b of the bone table. Writing both joint names beside it
  // lets a reader match bones without knowing the table's order.
  for (std::size_t b = 0; b < table.size(); ++b) {
    bones.push_back({{"parent", table[b].parent},
                     {"child", table[b].child},
                     {"length_m", data.actor_bone_lengths[b]}});
  }
  j["actor_bone_lengths"] = std::move(bones);
  j["spine_chain"] = RetargetingChainToJson(data.spine_chain);
  nlohmann::json chains = nlohmann::json::object();
  // The map is unordered, but nlohmann::json keeps object keys sorted, so the output does not
  // depend on the map's iteration order.
  for (const auto& [name, chain] : data.additional_chains)
    chains[name] = RetargetingChainToJson(chain);
  j["additional_chains"] = std::move(chains);
  if (data.neutral_face_in_torso) {
    const Eigen::Matrix3d& m = *data.neutral_face_in_torso;
    nlohmann::json rows = nlohmann::json::array();
    // Indexing by row and column writes true rows, although Eigen stores this matrix column by
    // column.
    for (int r = 0; r < 3; ++r) rows.push_back(nlohmann::json::array({m(r, 0), m(r, 1), m(r, 2)}));
    j["neutral_face_in_torso"] = std::move(rows);
  }
  return j;
}

}  // namespace quorvel
