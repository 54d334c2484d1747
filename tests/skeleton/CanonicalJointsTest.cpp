/*
 * Pins down the canonical joint table: its size and order, the parent of each joint, the text rule
 * that marks end joints, and the sharing of one table between threads. The tests walk
 * CanonicalJointTable and feed its names to FindCanonicalJoint and IsEndJoint, so the three
 * functions are checked against each other as well as against literal names.
 */
#include "skeleton/CanonicalJoints.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quorvel {
namespace {

TEST(CanonicalJointsTest, TableHasTheFullSkeletonInOrder) {
  // The checked indices sit on group borders: 0 to 6 trunk and head, 7 to 14 arms, 15 to 24 legs,
  // then 20 joints for each hand, 65 in total. The set at the end rules out duplicates.
  const std::vector<std::string>& names = CanonicalJointTable();
  ASSERT_EQ(names.size(), 65u);
  EXPECT_EQ(names.front(), "Hips");
  EXPECT_EQ(names[6], "HeadTop_End");
  EXPECT_EQ(names[7], "LeftShoulder");
  EXPECT_EQ(names[14], "RightHand");
  EXPECT_EQ(names[15], "LeftUpLeg");
  EXPECT_EQ(names[19], "LeftToe_End");
  EXPECT_EQ(names[24], "RightToe_End");
  EXPECT_EQ(names[25], "LeftHandThumb1");
  EXPECT_EQ(names[45], "RightHandThumb1");
  EXPECT_EQ(names.back(), "RightHandPinky4");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 65u);
}

// Every parent is itself canonical and comes earlier, so the table is one tree from "Hips".
TEST(CanonicalJointsTest, ParentsFormOneTree) {
  const std::vector<std::string>& names = CanonicalJointTable();
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string& parent = FindCanonicalJoint(name);
    if (name == "Hips") {
      EXPECT_EQ(parent, "");
    } else {
      // The name is inserted only after this check, so a joint naming itself or a later joint as
      // its parent fails.
      EXPECT_TRUE(seen.count(parent)) << name << " has parent " << parent;
    }
    seen.insert(name);
  }
}

TEST(CanonicalJointsTest, ParentLookUp) {
  EXPECT_EQ(FindCanonicalJoint("LeftHandThumb1"), "LeftHand");
  EXPECT_EQ(FindCanonicalJoint("LeftHandThumb2"), "LeftHandThumb1");
  EXPECT_EQ(FindCanonicalJoint("RightShoulder"), "Spine2");
  EXPECT_EQ(FindCanonicalJoint("RightUpLeg"), "Hips");
  EXPECT_EQ(FindCanonicalJoint("RightToe_End"), "RightToeBase");
  // An empty result means either the root or an unknown name, so callers cannot tell the two apart
  // by it. The match is case-sensitive.
  EXPECT_EQ(FindCanonicalJoint("Hips"), "");
  EXPECT_EQ(FindCanonicalJoint("hips"), "");
  EXPECT_EQ(FindCanonicalJoint("LeftEye"), "");
  // Unknown names share one empty string.
  EXPECT_EQ(&FindCanonicalJoint("a"), &FindCanonicalJoint("b"));
}

// The rule looks at the text alone, so names outside the table can qualify: "xHandy4" does, while
// "H4" lacks "Hand" and "LeftHandPinky3" has the wrong digit.
TEST(CanonicalJointsTest, EndJointsByTheirText) {
  for (const char* name :
       {"HeadTop_End", "LeftToe_End", "LeftHandPinky4", "Toe_End", "Hand4", "xHandy4"}) {
    EXPECT_TRUE(IsEndJoint(name)) << name;
  }
  for (const char* name : {"Hand", "LeftHandPinky3", "Head", "", "Toe", "H4", "LeftToeBase"}) {
    EXPECT_FALSE(IsEndJoint(name)) << name;
  }
  int count = 0;
  for (const std::string& name : CanonicalJointTable()) count += IsEndJoint(name) ? 1 : 0;
  // The head top, two toe ends and ten fingertips make 13.
  EXPECT_EQ(count, 13);
}

TEST(CanonicalJointsTest, FirstUseFromSeveralThreadsSeesOneTable) {
  // Sized before the threads start, so each writes its own element without a lock or a
  // reallocation; the joins come before the reads.
  std::vector<const std::vector<std::string>*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CanonicalJointTable(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen.front());
}

}  // namespace
}  // namespace quorvel
