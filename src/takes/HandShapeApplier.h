// Applies the hand-shape sections of a take's edits to one pose at one frame: each enabled
// hand-shape track pulls the finger joints of its hand toward the preset of each section, by
// the section's eased weight, later sections blending from what earlier ones left. Take
// playback calls it on every seek; baking (BakedEdits.h) calls it on every frame.
//
// Thread safety: fills its preset cache while applying, so one instance serves one thread at a
// time; own one per playback source or baking run.
#pragma once

#include "pipeline/solve/HandRig.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "takes/EditDocument.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

class HandShapeApplier {
 public:
  // Builds the rigs of both hands (index 0 left, 1 right) of `skeleton`. A hand without all
  // its finger joints is invalid and skipped when applying. Throws std::out_of_range when the
  // skeleton's standard names hold no hand at all.
  explicit HandShapeApplier(const Skeleton& skeleton);

  // The finger-joint rotations of a preset on one hand (in the order of that hand's rig
  // joints), computed on first use and then cached; null when no preset has that name.
  const std::vector<Eigen::Quaterniond>* PresetRotations(int hand, const std::string& shape);

  // Changes the local rotations of the finger joints of `pose` (a pose of the skeleton given
  // at construction) by the document's hand-shape sections at `frame`; local translations
  // stay.
  void Apply(const EditDocument& document, std::int32_t frame, SkeletonPose& pose);

  // The rig of one hand (0 left, 1 right).
  const HandRig& Hand(int hand) const { return hands_[static_cast<std::size_t>(hand)]; }

 private:
  std::array<HandRig, 2> hands_;
  std::array<std::unordered_map<std::string, std::vector<Eigen::Quaterniond>>, 2> cache_;
};

// Spherical interpolation from a to b (unit quaternions) by w, along the shorter path: linear
// weights when the two are within one double epsilon of parallel; the result is normalised.
Eigen::Quaterniond SlerpShortest(const Eigen::Quaterniond& a,
                                 const Eigen::Quaterniond& b,
                                 double w);

}  // namespace quorvel
