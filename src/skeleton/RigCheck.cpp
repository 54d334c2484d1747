/*
 * Tests a skeleton for the joint names of a Mixamo rig. CheckRigJoints takes the text before the
 * hips' name as the prefix, has ExpectedRigJoints form the full list of names with it, and looks
 * each one up in the skeleton.
 */
#include "skeleton/RigCheck.h"

#include "skeleton/JointNames.h"

namespace quorvel {

std::optional<std::string> FindJointPrefix(const Skeleton& skeleton) {
  static constexpr std::string_view kHips = "Hips";
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const std::string& name = skeleton.JointAt(i).name;
    // The size test must come first: the subtraction would wrap around for a name shorter than
    // "Hips".
    if (name.size() >= kHips.size() &&
        name.compare(name.size() - kHips.size(), kHips.size(), kHips) == 0) {
      // "mixamorig:Hips" gives "mixamorig:". Plain "Hips" gives an empty prefix, which callers
      // must tell apart from no value.
      return name.substr(0, name.size() - kHips.size());
    }
  }
  return std::nullopt;
}

std::vector<std::string> FingerJointNames(const std::string& prefix, const std::string& side) {
  std::vector<std::string> names;
  names.reserve(kFingerNames.size() * kFingerSegments);
  for (const std::string_view finger : kFingerNames) {
    for (int segment = 1; segment <= kFingerSegments; ++segment) {
      // The segment is written as a single digit, as in "LeftHandThumb1", so this form holds for
      // at most nine segments.
      names.push_back(prefix + side + "Hand" + std::string(finger) +
                      static_cast<char>('0' + segment));
    }
  }
  return names;
}

std::vector<std::string> ExpectedRigJoints(const std::string& prefix) {
  std::vector<std::string> names;
  const StandardJointNames standard = BuildStandardJointNames(prefix);
  for (std::size_t id = 0; id < kStandardJointNames.size(); ++id) {
    names.push_back(standard.at(static_cast<std::int32_t>(id)));
  }
  for (const std::string_view end : kBodyEndJointNames) names.push_back(prefix + std::string(end));
  for (const std::string_view side : kSideNames) {
    for (std::string& name : FingerJointNames(prefix, std::string(side))) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

RigReport CheckRigJoints(const Skeleton& skeleton) {
  RigReport report;
  report.joint_count = skeleton.JointCount();
  const std::optional<std::string> prefix = FindJointPrefix(skeleton);
  if (!prefix) {
    // Without a prefix no expected name can be formed, so `missing` stays empty here and only `ok`
    // and `error` show the failure.
    report.error = kNoHipsMessage;
    return report;
  }
  report.prefix = *prefix;
  for (std::string& name : ExpectedRigJoints(*prefix)) {
    if (!skeleton.HasJoint(name)) report.missing.push_back(std::move(name));
  }
  report.ok = report.missing.empty();
  return report;
}

}  // namespace quorvel
