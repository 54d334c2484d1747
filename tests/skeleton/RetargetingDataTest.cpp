/*
 * Pins the fixed bone table and the JSON form of RetargetingData: key names, nesting, defaults and
 * key order. Sample fills most members with distinct values, RetargetingDataToJson turns them into
 * JSON, and the tests read the result back key by key or as text. Each bone entry takes its parent
 * and child from BonePairTable at the same index as its length, so the order of the table is part
 * of the output format.
 */
#include "skeleton/RetargetingData.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

TEST(BonePairTableTest, TreeFromTheHipCentreOverAll26Keypoints) {
  const auto& table = BonePairTable();
  ASSERT_EQ(table.size(), 25u);
  EXPECT_EQ(table.data(), &table[0]);
  // Only keypoint 19 counts as reached at the start, so each bone must hang from it or from the
  // child of an earlier bone. 25 bones with distinct children plus the root give the 26 below; if
  // 19 were also a child, the set would stop at 25.
  std::set<int> reached = {19};
  std::set<int> children;
  for (const BonePair& bone : table) {
    EXPECT_TRUE(reached.count(bone.parent)) << bone.parent << " before its children";
    EXPECT_TRUE(children.insert(bone.child).second) << bone.child << " is the child of one bone";
    reached.insert(bone.child);
  }
  EXPECT_EQ(reached.size(), 26u);
  EXPECT_EQ(table[2].parent, 19);
  EXPECT_EQ(table[2].child, 18);
  EXPECT_EQ(table[16].parent, 13);
  EXPECT_EQ(table[16].child, 15);
  EXPECT_EQ(table[24].parent, 16);
  EXPECT_EQ(table[24].child, 23);
}

RetargetingData Sample() {
  RetargetingData data;
  data.uniform_scale = 1.05;
  data.ankle_height = {0.081, 0.079};
  data.actor_hip_position = {0.01, -0.02, 0.98};
  // Bone b gets 0.1 + 0.01 * b, from 0.1 for bone 0 to 0.34 for bone 24, so a length written under
  // the wrong bone shows up.
  for (std::size_t b = 0; b < data.actor_bone_lengths.size(); ++b) {
    data.actor_bone_lengths[b] = 0.1 + 0.01 * static_cast<double>(b);
  }
  data.neutral_shoulder_dir = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(-1, 0, 0.5)};
  data.spine_chain = {{"Spine", "Spine1", "Spine2"}, {0.0, 0.4, 1.0}, 0.3};
  return data;
}

TEST(RetargetingDataTest, WritesEveryMemberUnderItsKey) {
  const nlohmann::json j = RetargetingDataToJson(Sample());
  EXPECT_EQ(j.at("uniform_scale"), 1.05);
  EXPECT_EQ(j.at("ankle_height"), nlohmann::json::parse("[0.081, 0.079]"));
  EXPECT_EQ(j.at("actor_hip_position"), nlohmann::json::parse("[0.01, -0.02, 0.98]"));
  EXPECT_EQ(j.at("neutral_shoulder_dir"),
            nlohmann::json::parse("[[1.0, 0.0, 0.0], [-1.0, 0.0, 0.5]]"));
  EXPECT_EQ(j.at("spine_chain"),
            nlohmann::json::parse(R"({"joint_names": ["Spine", "Spine1", "Spine2"],
                                      "cumulative_ratios": [0.0, 0.4, 1.0],
                                      "total_length_ratio": 0.3})"));
  EXPECT_EQ(j.at("additional_chains"), nlohmann::json::object());
  // An unset face matrix leaves its key out altogether; it is not written as null.
  EXPECT_FALSE(j.contains("neutral_face_in_torso"));
}

TEST(RetargetingDataTest, BonesFollowTheTableWhateverTheLengths) {
  RetargetingData data;
  const nlohmann::json bones = RetargetingDataToJson(data).at("actor_bone_lengths");
  ASSERT_EQ(bones.size(), 25u);
  for (std::size_t b = 0; b < 25; ++b) {
    EXPECT_EQ(bones[b].at("parent"), BonePairTable()[b].parent);
    EXPECT_EQ(bones[b].at("child"), BonePairTable()[b].child);
    // JSON numbers compare by value, so 19 and 19.0 would be equal above; the type needs its own
    // check.
    EXPECT_TRUE(bones[b].at("parent").is_number_integer());
    EXPECT_EQ(bones[b].at("length_m"), 0.0);
  }
  EXPECT_EQ(RetargetingDataToJson(Sample()).at("actor_bone_lengths")[24].at("length_m"),
            0.1 + 0.24);
}

TEST(RetargetingDataTest, FaceMatrixByRowsAndChainsByName) {
  RetargetingData data = Sample();
  Eigen::Matrix3d face;
  // Eigen's comma initialiser fills row by row, while its default storage runs by column. Writing
  // the raw storage would give 1, 4, 7 as the first row.
  face << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  data.neutral_face_in_torso = face;
  data.additional_chains["left_arm"] = {{"LeftArm", "LeftForeArm"}, {0.0, 1.0}, 0.6};
  data.additional_chains["empty"] = {};
  const nlohmann::json j = RetargetingDataToJson(data);
  EXPECT_EQ(j.at("neutral_face_in_torso"),
            nlohmann::json::parse("[[1.0,2.0,3.0],[4.0,5.0,6.0],[7.0,8.0,9.0]]"));
  EXPECT_EQ(j.at("additional_chains").at("left_arm").at("joint_names"),
            nlohmann::json::parse(R"(["LeftArm", "LeftForeArm"])"));
  EXPECT_EQ(j.at("additional_chains").at("empty"),
            nlohmann::json::parse(
                R"({"joint_names": [], "cumulative_ratios": [], "total_length_ratio": 1.0})"));
}

// The block is a record for outside readers: its keys come out in byte order.
TEST(RetargetingDataTest, SerialisedKeysAreInByteOrder) {
  RetargetingData data = Sample();
  data.neutral_face_in_torso = Eigen::Matrix3d::Identity();
  const std::string text = RetargetingDataToJson(data).dump();
  // The first key stands at position 1, after the opening brace, so starting from 0 lets it pass
  // the strict comparison.
  std::size_t last = 0;
  for (const char* key : {"\"actor_bone_lengths\"",
                          "\"actor_hip_position\"",
                          "\"additional_chains\"",
                          "\"ankle_height\"",
                          "\"neutral_face_in_torso\"",
                          "\"neutral_shoulder_dir\"",
                          "\"spine_chain\"",
                          "\"uniform_scale\""}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(text.rfind(R"({"actor_bone_lengths":[{"child":11,"length_m":0.1,"parent":19},)", 0),
            0u);
}

}  // namespace
}  // namespace quorvel
