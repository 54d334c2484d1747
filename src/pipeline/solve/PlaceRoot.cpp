#include "pipeline/solve/PlaceRoot.h"

#include "core/Median.h"
#include "skeleton/FindJoint.h"
#include "skeleton/RigFloor.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

constexpr double kContactThreshold = 0.5;
constexpr double kNoHeight = 1e9;

// The largest contact value at `frame` among the sites whose name starts with `prefix`; NaN
// values are skipped, and 0 when none is left.
double SideContact(const Keypoints3D& keypoints, const std::string& prefix, std::size_t frame) {
  double best = 0.0;
  bool any = false;
  for (std::size_t s = 0; s < keypoints.contact_sites.size() && s < keypoints.contacts.size();
       ++s) {
    const std::vector<double>& values = keypoints.contacts[s].probabilities;
    if (keypoints.contact_sites[s].name.rfind(prefix, 0) != 0 || frame >= values.size()) continue;
    const double value = values[frame];
    if (std::isnan(value)) continue;
    best = any ? std::max(best, value) : value;
    any = true;
  }
  return any ? best : 0.0;
}

// The lowest height of a side's foot joints in a pose.
double LowestFootHeight(SkeletonPose& pose, const std::array<std::int32_t, 3>& joints) {
  double lowest = kNoHeight;
  for (const std::int32_t joint : joints) lowest = std::min(lowest, pose.GlobalPosition(joint).z());
  return lowest;
}

}  // namespace

double RestHipHeight(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  return rest.GlobalPosition(FindJoint(skeleton, "Hips")).z() -
         rest.GlobalPosition(FindJoint(skeleton, "LeftToeBase")).z();
}

PlacedRoot PlaceRoot(const Skeleton& rig,
                     const Skeleton& performance_skeleton,
                     const RigMotion& motion,
                     const std::vector<bool>& observed,
                     const Keypoints3D& keypoints) {
  const double rig_height = RestHipHeight(rig);
  const double actor_height = RestHipHeight(performance_skeleton);
  PlacedRoot placed;
  placed.root_scale = rig_height / actor_height;
  // A height at or below the toes would mirror or blow up every stored root.
  if (!(actor_height > 0.0) || !std::isfinite(placed.root_scale) || !(placed.root_scale > 0.0)) {
    std::ostringstream message;
    message << "rest hip heights of the rig (" << rig_height << " m) and the performance ("
            << actor_height << " m) give no root scale";
    throw std::invalid_argument(message.str());
  }

  const std::size_t frames = motion.root.size();
  for (std::size_t f = 0; f < frames; ++f) {
    if (observed[f]) {
      placed.anchor = motion.root[f].head<2>();
      break;
    }
  }
  placed.root.reserve(frames);
  for (const Eigen::Vector3d& root : motion.root) {
    Eigen::Vector3d scaled;
    scaled.head<2>() = (root.head<2>() - placed.anchor) * placed.root_scale + placed.anchor;
    scaled.z() = root.z() * placed.root_scale;
    placed.root.push_back(scaled);
  }

  // The joints of a side are looked up on its first contact only: a rig may lack a toe end
  // on a side that never touches the floor.
  struct Side {
    std::string site_prefix;
    std::string joint_prefix;
    std::optional<std::array<std::int32_t, 3>> joints;
    double rest_lowest = kNoHeight;
  };
  std::array<Side, 2> sides = {Side{"left_", "Left", std::nullopt, kNoHeight},
                               Side{"right_", "Right", std::nullopt, kNoHeight}};
  SkeletonPose rest(rig);
  // Feet in contact meet the world floor where the rig's rest feet stand over its own floor.
  const double rig_floor = RigFloorHeight(rig);
  std::vector<double> samples;
  for (std::size_t f = 0; f < frames; ++f) {
    if (!observed[f]) continue;
    std::optional<SkeletonPose> pose;
    for (Side& side : sides) {
      if (SideContact(keypoints, side.site_prefix, f) < kContactThreshold) continue;
      if (!side.joints) {
        side.joints = {FindJoint(rig, side.joint_prefix + "Foot"),
                       FindJoint(rig, side.joint_prefix + "ToeBase"),
                       FindJoint(rig, side.joint_prefix + "Toe_End")};
        side.rest_lowest = LowestFootHeight(rest, *side.joints) - rig_floor;
      }
      if (!pose) pose = PoseFromRotations(rig, placed.root[f], motion.rotations[f]);
      samples.push_back(LowestFootHeight(*pose, *side.joints) - side.rest_lowest);
    }
  }
  if (const std::optional<double> median = UpperMedian(samples)) placed.ground_offset_m = -*median;
  for (Eigen::Vector3d& root : placed.root) root.z() += placed.ground_offset_m;
  return placed;
}

}  // namespace quorvel
