/*
 * Reads a BVH clip token by token into a flat list of joints and one row of channel values per
 * frame, and turns a chosen frame into global transforms. Joints are stored in file order, so a
 * parent comes before its children, and GlobalTransforms needs that to work in a single pass. Each
 * joint's first_channel links the two halves: it says where the joint's values start in a frame's
 * row. Errors in the structure are thrown with the path of the clip.
 */
#include "support/BvhMotion.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error("not a BVH clip: " + path.string() + ": " + what);
}

// Any letter other than X or Y counts as Z.
Eigen::Matrix3d AxisRotation(char axis, double degrees) {
  const double radians = degrees * EIGEN_PI / 180.0;
  const Eigen::Vector3d unit = axis == 'X'   ? Eigen::Vector3d::UnitX()
                               : axis == 'Y' ? Eigen::Vector3d::UnitY()
                                             : Eigen::Vector3d::UnitZ();
  return Eigen::AngleAxisd(radians, unit).toRotationMatrix();
}

}  // namespace

BvhMotion BvhMotion::Load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  BvhMotion motion;
  std::string token;
  in >> token;
  if (token != "HIERARCHY") Fail(path, "no HIERARCHY");

  // The top of the stack is the joint whose braces are open: it receives OFFSET and CHANNELS and
  // becomes the parent of the next joint read.
  std::vector<int> stack;  // open joints
  int channel_count = 0;
  int pending = -1;  // joint whose "{" comes next
  while (in >> token) {
    if (token == "ROOT" || token == "JOINT" || token == "End") {
      Joint joint;
      if (token == "End") {
        in >> token;  // "Site"
        if (stack.empty()) Fail(path, "End Site outside a joint");
        // An end site has no name of its own, so it borrows its parent's: under "Head" it becomes
        // "Head_end".
        joint.name = motion.joints_[stack.back()].name + "_end";
        joint.end_site = true;
      } else {
        in >> joint.name;
      }
      joint.parent = stack.empty() ? -1 : stack.back();
      motion.joints_.push_back(joint);
      pending = static_cast<int>(motion.joints_.size()) - 1;
    } else if (token == "{") {
      if (pending < 0) Fail(path, "unexpected {");
      // A joint is opened only by its brace, not by its keyword. Clearing pending afterwards makes
      // a second brace in a row an error.
      stack.push_back(pending);
      pending = -1;
    } else if (token == "}") {
      if (stack.empty()) Fail(path, "unbalanced }");
      stack.pop_back();
    } else if (token == "OFFSET") {
      if (stack.empty()) Fail(path, "OFFSET outside a joint");
      Eigen::Vector3d& offset = motion.joints_[stack.back()].offset;
      in >> offset.x() >> offset.y() >> offset.z();
    } else if (token == "CHANNELS") {
      if (stack.empty()) Fail(path, "CHANNELS outside a joint");
      Joint& joint = motion.joints_[stack.back()];
      int count = 0;
      in >> count;
      if (count < 0 || count > 6) Fail(path, "bad channel count");
      // The running total is the joint's start in a row. A root with 6 channels starts at 0, a
      // following joint with 3 starts at 6 and the one after it at 9; the final total is the row's
      // width.
      joint.first_channel = channel_count;
      joint.channels.resize(static_cast<std::size_t>(count));
      for (std::string& channel : joint.channels) in >> channel;
      channel_count += count;
    } else if (token == "MOTION") {
      break;
    } else {
      Fail(path, "unexpected token " + token);
    }
  }
  // A file that ends without MOTION gets here too. If its braces balance, it fails at the frame
  // count below instead.
  if (!stack.empty() || motion.joints_.empty()) Fail(path, "incomplete hierarchy");

  int frame_count = 0;
  in >> token >> frame_count;  // "Frames:"
  if (token != "Frames:" || frame_count <= 0) Fail(path, "no frame count");
  in >> token >> token >> motion.frame_time_s_;  // "Frame Time:"
  // The negated comparison refuses NaN as well as zero and negative times.
  if (!(motion.frame_time_s_ > 0.0)) Fail(path, "no frame time");
  motion.frames_.assign(static_cast<std::size_t>(frame_count),
                        std::vector<double>(static_cast<std::size_t>(channel_count)));
  for (std::vector<double>& frame : motion.frames_) {
    for (double& value : frame) {
      // Exactly frame_count times channel_count numbers are read; whatever follows them is
      // ignored.
      if (!(in >> value)) Fail(path, "truncated motion data");
    }
  }
  return motion;
}

int BvhMotion::JointIndex(const std::string& name) const {
  // If a name occurs twice, the first joint in file order is returned.
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    if (joints_[i].name == name) return static_cast<int>(i);
  }
  throw std::runtime_error("BVH joint not found: " + name);
}

std::vector<Eigen::Isometry3d> BvhMotion::GlobalTransforms(int frame) const {
  if (frame < 0 || frame >= FrameCount()) {
    throw std::out_of_range("BVH frame out of range: " + std::to_string(frame));
  }
  const std::vector<double>& values = frames_[static_cast<std::size_t>(frame)];
  std::vector<Eigen::Isometry3d> global(joints_.size());
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    const Joint& joint = joints_[i];
    // Position channels add to the offset and do not replace it: an offset of 2 along Y with a
    // Yposition of 5 gives 7.
    Eigen::Vector3d translation = joint.offset;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    // Channels apply in the order listed: rotation = R(first) * R(second) * R(third).
    for (std::size_t c = 0; c < joint.channels.size(); ++c) {
      const std::string& channel = joint.channels[c];
      const double value = values[static_cast<std::size_t>(joint.first_channel) + c];
      // The first letter of the channel name selects the axis; for "Yposition", 'Y' - 'X' gives
      // component 1.
      const char axis = channel.empty() ? 'X' : channel[0];
      if (channel.find("position") != std::string::npos) {
        translation[axis - 'X'] += value;
      } else {
        rotation = rotation * AxisRotation(axis, value);
      }
    }
    Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
    local.linear() = rotation;
    local.translation() = translation;
    // The parent's entry is already final here because its index is lower. A root's local
    // transform is its global one.
    global[i] = joint.parent < 0 ? local : global[static_cast<std::size_t>(joint.parent)] * local;
  }
  return global;
}

}  // namespace quorvel::testing
