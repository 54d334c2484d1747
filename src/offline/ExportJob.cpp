/*
 * Writes a processed animation to an FBX file resampled to 30 frames per second. ExportTakeTask
 * loads the stored animation, checks it against the rig, applies the take's edits and crops the
 * result. ExportAnimationJob then walks the output times, blends the two source frames around each
 * one, and passes the pose to the writer, converted to the imported rig when a mapping is given.
 * The file is either saved whole or discarded when anything throws.
 */
#include "offline/ExportJob.h"

#include "offline/ReadTakeCharacterAnimation.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/FindJoint.h"
#include "skeleton/RigSignature.h"
#include "takes/BakedEdits.h"
#include "takes/TakeEdits.h"
#include "takes/TakeNames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Spherical interpolation from a to b by w, along the shorter arc; nearly equal rotations are
// blended linearly (the pose normalises them).
Eigen::Quaterniond Slerp(const Eigen::Quaterniond& a, Eigen::Quaterniond b, double w) {
  // A quaternion and its negative are the same rotation, so flipping b when the dot product is
  // negative picks the shorter arc. The threshold further down keeps acos from receiving a value
  // above 1 and the weights from being divided by a sine of zero.
  double dot = a.coeffs().dot(b.coeffs());
  if (dot < 0.0) {
    b.coeffs() = -b.coeffs();
    dot = -dot;
  }
  double wa = 1.0 - w;
  double wb = w;
  if (dot < 0.9999999999999998) {
    const double theta = std::acos(dot);
    const double sin_theta = std::sin(theta);
    wa = std::sin((1.0 - w) * theta) / sin_theta;
    wb = std::sin(w * theta) / sin_theta;
  }
  Eigen::Quaterniond q;
  q.coeffs() = wa * a.coeffs() + wb * b.coeffs();
  return q;
}

}  // namespace

std::int64_t ExportFrameCount(std::int64_t t0_ms, std::int64_t t1_ms) {
  if (t1_ms <= t0_ms) return 1;
  // Stamps are whole milliseconds, so a frame may fall up to a millisecond before its exact
  // time: the last frame of a 30 fps take (0 ... 9966 ms) is the 300th, at 9966.7 ms. One
  // millisecond of allowance keeps it; an output time past the span takes the last frame.
  // Split before multiplying, so that no span overflows.
  const std::uint64_t span = static_cast<std::uint64_t>(t1_ms) - static_cast<std::uint64_t>(t0_ms);
  // For a span of 9966 ms this is 9 * 30 = 270, plus 967 * 30 / 1000 = 29, plus 1 for the frame at
  // time zero, giving 300. Without the extra millisecond the middle term would be 28 and the last
  // frame would be lost.
  return static_cast<std::int64_t>(span / 1000 * 30 + (span % 1000 + 1) * 30 / 1000 + 1);
}

std::string ExportBaseName(const TakeTask& task) {
  if (!task.export_name.empty()) return task.export_name;
  fs::path name = task.take.filename();
  // A path ending in a separator has an empty filename, so "takes/a/" takes its name from the
  // parent path and becomes "a_offline".
  if (name.empty()) name = task.take.parent_path().filename();
  return name.string() + "_offline";
}

fs::path ExportTakeTask(const TakeTask& task, const LoadedRig& rig) {
  const fs::path results =
      task.clip.empty() ? ActorResultsPath(task.take, task.options.actor) : task.take;
  const std::optional<CharacterPerformance> animation =
      ReadTakeCharacterAnimation(results, task.character);
  if (!animation) throw std::runtime_error("take is not processed yet");
  // The export pairs rotations with skeleton joints by index, so an animation made for another rig
  // would put them on the wrong joints.
  if (!RigMatchesAnimation(*animation, *rig.skeleton)) {
    throw std::runtime_error("take was processed with another rig");
  }
  const std::string base_name = ExportBaseName(task);
  // Edits are loaded and applied against the full animation, and cropping comes last.
  const EditDocument edits = TakeEdits::Load(results, *animation);
  const CharacterPerformance cut =
      CropToEditRange(ApplyTakeEdits(*animation, edits, *rig.skeleton), edits);
  return ExportAnimationJob(
      cut, *rig.skeleton, rig.imported_mesh, task.output_dir, base_name, rig.mapping.get());
}

fs::path ExportAnimationJob(const CharacterPerformance& animation,
                            const Skeleton& skeleton,
                            const std::shared_ptr<const SkinMesh>& mesh,
                            const fs::path& output_dir,
                            const std::string& base_name,
                            const RigMapping* mapping) {
  const std::size_t frames = animation.FrameCount();
  // The code below relies on at least one frame: ts.front(), ts.back() and frames - 1 have no
  // meaning on an empty animation.
  if (frames == 0) throw std::runtime_error("empty animation");
  std::error_code error;
  fs::create_directories(output_dir, error);
  if (error) throw fs::filesystem_error("create_directories", output_dir, error);

  FbxAnimationWriter writer(mesh);
  writer.Begin(output_dir.string(), base_name);
  try {
    const std::vector<std::int64_t>& ts = animation.ts_ms;
    const std::int64_t t0 = ts.front();
    const std::int64_t count = ExportFrameCount(t0, ts.back());
    const std::int32_t hips = FindJoint(skeleton, "Hips");
    const std::size_t joints = std::min(skeleton.JointCount(), animation.joints.size());
    std::size_t i = 0;
    for (std::int64_t g = 0; g < count; ++g) {
      // Output time is derived from g each time, so no error builds up. It only grows, which lets
      // i move forward and never restart, making the export a single pass over the source frames.
      const double time = static_cast<double>(t0) + static_cast<double>(g) * 1000.0 / 30.0;
      while (i + 1 < frames && time >= static_cast<double>(ts[i + 1])) ++i;
      // On the last source frame o equals i, so the weight stays 0 and that frame is held.
      // Otherwise, with stamps 0 and 40, output frame 1 at 33.3 ms gets a weight of about 0.83
      // towards the later frame.
      const std::size_t o = std::min(i + 1, frames - 1);
      double w = 0.0;
      if (ts[o] > ts[i]) {
        w = std::clamp(
            (time - static_cast<double>(ts[i])) / static_cast<double>(ts[o] - ts[i]), 0.0, 1.0);
      }
      SkeletonPose pose(skeleton);
      for (std::size_t j = 0; j < joints; ++j) {
        const auto joint = static_cast<std::int32_t>(j);
        // The recorded root drives only the hips; other joints keep the translation the fresh pose
        // starts with, so bone lengths are not animated.
        const Eigen::Vector3d translation =
            joint == hips ? Eigen::Vector3d((1.0 - w) * animation.root[i] + w * animation.root[o])
                          : pose.LocalTranslation(joint);
        pose.SetLocal(
            joint, Slerp(animation.rot.at(i).at(j), animation.rot.at(o).at(j), w), translation);
      }
      const double seconds = static_cast<double>(g) / 30.0;
      if (mapping) {
        writer.AddFrame(mapping->rig, mapping->ToRigPose(pose), seconds);
      } else {
        writer.AddFrame(skeleton, pose, seconds);
      }
    }
    // Saving happens inside the try so that an exception from it also leads to Discard.
    writer.Save();
  } catch (...) {
    // The destructor would save what was begun over an earlier good file.
    writer.Discard();
    throw;
  }
  return output_dir / (base_name + ".fbx");
}

}  // namespace quorvel
