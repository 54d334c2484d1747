// A motion-capture clip read from a BVH file: the joint hierarchy with its offsets and
// channels, and the channel values of every frame, with forward kinematics per frame.
//
// Positions stay in the file's units and axes (BVH is Y-up); callers convert.
#pragma once

#include <Eigen/Geometry>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

class BvhMotion {
 public:
  struct Joint {
    std::string name;
    int parent = -1;
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    std::vector<std::string> channels;  // e.g. "Xposition", "Zrotation"
    int first_channel = 0;              // index of its first value in a frame
    bool end_site = false;              // an "End Site" leaf, named after its parent + "_end"
  };

  // Reads the file. Throws std::runtime_error naming the file when it cannot be read or is
  // not a BVH clip.
  static BvhMotion Load(const std::filesystem::path& path);

  const std::vector<Joint>& Joints() const { return joints_; }
  int JointIndex(const std::string& name) const;  // throws when unknown
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  double FrameTimeS() const { return frame_time_s_; }

  // The world transform of every joint (end sites included) in `frame`, in joint order.
  std::vector<Eigen::Isometry3d> GlobalTransforms(int frame) const;

 private:
  std::vector<Joint> joints_;
  std::vector<std::vector<double>> frames_;
  double frame_time_s_ = 0.0;
};

}  // namespace quorvel::testing
