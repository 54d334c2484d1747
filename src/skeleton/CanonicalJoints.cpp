/*
 * Builds the fixed table of joint names with their parents and answers lookups in it. BuildTable
 * fills an ordered name list and a name-to-parent map together through Add, and Table keeps the
 * single instance that the lookups share. IsEndJoint does not use the table.
 */
#include "skeleton/CanonicalJoints.h"

#include "skeleton/JointNames.h"

#include <string_view>
#include <unordered_map>

namespace quorvel {
namespace {

struct CanonicalTable {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> parents;

  void Add(std::string name, std::string parent) {
    // The map copies `name` before the next line moves it away, so these two lines must keep their
    // order.
    parents.emplace(name, std::move(parent));
    names.push_back(std::move(name));
  }
};

CanonicalTable BuildTable() {
  CanonicalTable table;
  table.Add("Hips", "");
  table.Add("Spine", "Hips");
  table.Add("Spine1", "Spine");
  table.Add("Spine2", "Spine1");
  table.Add("Neck", "Spine2");
  table.Add("Head", "Neck");
  table.Add("HeadTop_End", "Head");
  for (const std::string_view side_view : kSideNames) {
    const std::string side(side_view);
    std::string parent = "Spine2";
    // Each part becomes the parent of the next: RightShoulder hangs on Spine2, RightArm on
    // RightShoulder, down to RightHand.
    for (const char* part : {"Shoulder", "Arm", "ForeArm", "Hand"}) {
      table.Add(side + part, parent);
      parent = side + part;
    }
  }
  for (const std::string_view side_view : kSideNames) {
    const std::string side(side_view);
    std::string parent = "Hips";
    for (const char* part : {"UpLeg", "Leg", "Foot", "ToeBase", "Toe_End"}) {
      table.Add(side + part, parent);
      parent = side + part;
    }
  }
  for (const std::string_view side_view : kSideNames) {
    const std::string hand = std::string(side_view) + "Hand";
    for (const std::string_view finger : kFingerNames) {
      std::string parent = hand;
      for (int segment = 1; segment <= kFingerSegments; ++segment) {
        // One digit is appended, as in RightHandPinky4, so this holds for segment numbers up to 9.
        std::string name = hand + std::string(finger) + static_cast<char>('0' + segment);
        table.Add(name, parent);
        parent = std::move(name);
      }
    }
  }
  return table;
}

const CanonicalTable& Table() {
  static const CanonicalTable table = BuildTable();
  return table;
}

}  // namespace

const std::vector<std::string>& CanonicalJointTable() { return Table().names; }

const std::string& FindCanonicalJoint(const std::string& name) {
  // Static, because a reference to it is returned and must outlive the call.
  static const std::string kNone;
  const auto& parents = Table().parents;
  const auto it = parents.find(name);
  return it == parents.end() ? kNone : it->second;
}

bool IsEndJoint(const std::string& name) {
  static constexpr std::string_view kToeEnd = "Toe_End";
  if (name == "HeadTop_End") return true;
  // The length check keeps the subtraction from wrapping around, which would make compare throw
  // for short names.
  if (name.size() >= kToeEnd.size() &&
      name.compare(name.size() - kToeEnd.size(), kToeEnd.size(), kToeEnd) == 0) {
    return true;
  }
  if (name.size() < 4) return false;
  return name.find("Hand") != std::string::npos && name.back() == '4';
}

}  // namespace quorvel
