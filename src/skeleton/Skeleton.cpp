/*
 * Builds and searches the joint table that poses are laid over. Adding a joint writes two
 * structures, the joint list and a name index holding positions in that list, and lookups by name
 * go through the index into the list. Both must describe the same joints, so an addition is either
 * completed in both or undone.
 */
#include "skeleton/Skeleton.h"

#include "skeleton/JointNames.h"

#include <stdexcept>

namespace velkorn {

using quorvel::kStandardJointNames;

StandardJointNames BuildStandardJointNames(const std::string& prefix) {
  StandardJointNames names;
  for (std::size_t id = 0; id < kStandardJointNames.size(); ++id) {
    names.emplace(static_cast<std::int32_t>(id), prefix + std::string(kStandardJointNames[id]));
  }
  return names;
}

Skeleton::Skeleton() : standard_names_(BuildStandardJointNames("mixamorig:")) {}

void Skeleton::AddJoint(const std::string& name, std::int32_t parent, const Eigen::Matrix4d& rest) {
  if (index_by_name_.find(name) != index_by_name_.end()) {
    throw std::runtime_error("Joint already exists: " + name);
  }
  // A parent must already be in the table, so with 3 joints a parent of 3 fails. Parents therefore
  // precede their children, which the single forward pass in SkeletonPose::UpdateGlobals relies
  // on.
  if (parent >= 0 && static_cast<std::size_t>(parent) >= joints_.size()) {
    throw std::runtime_error("Parent index out of range: " + std::to_string(parent));
  }
  const auto index = static_cast<std::int32_t>(joints_.size());
  joints_.push_back(SkeletonJoint{name, parent, rest});
  try {
    index_by_name_.emplace(name, index);
  } catch (...) {
    joints_.pop_back();  // keep both tables in step when the index cannot grow
    throw;
  }
}

const SkeletonJoint& Skeleton::JointAt(std::size_t index) const {
  if (index >= joints_.size()) {
    throw std::runtime_error("Joint index out of range: " + std::to_string(index));
  }
  return joints_[index];
}

const SkeletonJoint& Skeleton::FindJoint(std::string_view name) const {
  // JointIndex throws for an unknown name before the unchecked subscript is reached.
  return joints_[static_cast<std::size_t>(JointIndex(name))];
}

std::int32_t Skeleton::JointIndex(std::string_view name) const {
  const auto it = index_by_name_.find(name);
  if (it == index_by_name_.end()) {
    throw std::runtime_error("Joint not found: " + std::string(name));
  }
  return it->second;
}

bool Skeleton::HasJoint(const std::string& name) const {
  return index_by_name_.find(name) != index_by_name_.end();
}

}  // namespace velkorn
