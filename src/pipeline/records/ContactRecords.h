// Foot contacts of a take: the named contact sites (parts of a foot, each the mean of a few
// body keypoints) and, per site, the detected floor height and one contact probability per
// frame. The contact detection makes them, the 3D keypoint cache stores them, the character
// solve pins feet with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One named part of a foot.
struct ContactSite {
  // "left_..." or "right_..." for the default sites, which tells the side.
  std::string name;
  // Body keypoint slots (halpe26, 0 to 25) whose mean position is the site's position.
  std::vector<std::uint64_t> keypoints;
  // When set, the site's floor height (z, metres) is this and is not estimated. The 3D
  // keypoint cache keeps floor heights in the tracks, so a site read from it has none.
  std::optional<double> fixed_floor_height_m;
};

// The contacts of one site over a take; track i of a list belongs to site i.
struct ContactTrack {
  std::string name;  // the site's name
  double floor_height_m = 0.0;
  std::vector<double> keypoint_floor_heights_m;  // one per keypoint of the site, same order
  // One per frame: the probability in [0, 1] that the site touches the floor; NaN on frames
  // where the site is not observed. 0.5 or more counts as contact.
  std::vector<double> probabilities;
};

}  // namespace quorvel
