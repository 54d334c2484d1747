// The joint table that every pose, rig, solver and result is built on: joints in index order
// with names, parents and rest transforms, a name index, and the full names of the 22 standard
// body joints under the rig's name prefix.
//
// Thread safety: built joint by joint on one thread, then shared as a pointer to a constant
// and only read; concurrent reads are safe.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The skeleton library's own namespace; the application names these through quorvel.
namespace velkorn {

// One joint: its name (UTF-8, compared byte for byte), its parent's index (-1 for a root) and
// its rest transform relative to the parent (column-major, translation in the last column).
struct SkeletonJoint {
  std::string name;
  std::int32_t parent = -1;
  Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
};

// Standard joint id (0 to 21) to the joint's full name, prefix included.
using StandardJointNames = std::unordered_map<std::int32_t, std::string>;

// The table of the 22 standard body joints named prefix + standard name.
StandardJointNames BuildStandardJointNames(const std::string& prefix);

class Skeleton {
 public:
  // No joints; the standard names are those of the prefix "mixamorig:".
  Skeleton();

  // Appends a joint. Throws std::runtime_error "Joint already exists: <name>" or "Parent index
  // out of range: <parent>" (a parent not below the joint count; negative parents make roots),
  // leaving the skeleton unchanged.
  void AddJoint(const std::string& name, std::int32_t parent, const Eigen::Matrix4d& rest);

  std::size_t JointCount() const { return joints_.size(); }

  // Throws std::runtime_error "Joint index out of range: <index>". The reference stays valid
  // until the next AddJoint.
  const SkeletonJoint& JointAt(std::size_t index) const;

  // Both throw std::runtime_error "Joint not found: <name>".
  const SkeletonJoint& FindJoint(std::string_view name) const;
  std::int32_t JointIndex(std::string_view name) const;

  bool HasJoint(const std::string& name) const;

  void SetStandardJointNames(StandardJointNames names) { standard_names_ = std::move(names); }
  const StandardJointNames& StandardNames() const { return standard_names_; }

  // The lowest height (metres) the rig's skin mesh reaches in the rest pose, when the rig has
  // a skin; the rig's floor is found from it (RigFloorHeight). Not part of the joint table:
  // copies that rebuild the joints carry it over themselves.
  void SetRestSkinLowest(std::optional<double> z) { rest_skin_lowest_ = z; }
  std::optional<double> RestSkinLowest() const { return rest_skin_lowest_; }

 private:
  // Lets the name index be searched with a string_view without building a string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::unordered_map<std::string, std::int32_t, NameHash, std::equal_to<>> index_by_name_;
  std::vector<SkeletonJoint> joints_;
  StandardJointNames standard_names_;
  std::optional<double> rest_skin_lowest_;
};

}  // namespace velkorn

namespace quorvel {
using velkorn::BuildStandardJointNames;
using velkorn::Skeleton;
using velkorn::SkeletonJoint;
using velkorn::StandardJointNames;
}  // namespace quorvel
