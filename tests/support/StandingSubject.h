// A studio actor who stands still in the middle of the room for the whole take, and what
// measuring that actor should find: the segment lengths, the pelvis offset and the height
// between the actor's true keypoints, with the head, neck and hip centre formed from them as
// the pose conversion forms them from the detected ones (the measurement sees those).
#pragma once

#include "support/SyntheticStudio.h"

#include <Eigen/Core>

#include <cstddef>
#include <map>
#include <string>

namespace quorvel::testing {

// Holds still at the room's centre, upright, in a standing frame of the studio's clip.
StudioPerson StandingPerson();

// Body slot k of the person as the pose conversion forms it: the neck between the shoulders,
// the hip centre between the hips, the head beyond the ears away from the neck; the other
// slots as they are.
Eigen::Vector3d ConvertedSlot(const PersonTruth& person, std::size_t k);

struct MeasuredTruth {
  // The twelve profile segments and "pelvis_spine_offset".
  std::map<std::string, double> lengths_m;
  // The head's height above the lowest heel or toe.
  double height_m = 0.0;
};

MeasuredTruth TrueMeasures(const PersonTruth& person);

}  // namespace quorvel::testing
