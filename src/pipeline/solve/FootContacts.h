// Offline foot contact detection: for every frame of a take, whether each part of each foot
// rests on the floor, and where that floor is, from the fitted 3D body keypoints alone. Each
// site runs a two-state hidden Markov model (free or in contact) over the whole take, whose
// emissions weigh the site's height above its floor and its speed; the floor height is
// re-estimated from the contact probabilities after every pass.
//
// Positions are metres with z up. Thread safety: pure functions of their arguments.
#pragma once

#include "pipeline/records/ContactRecords.h"
#include "pipeline/records/Keypoints.h"

#include <cstdint>
#include <vector>

namespace quorvel {

struct ContactDetectionOptions {
  double height_sigma_m = 0.015;          // height above the floor in contact, depth below it
  double contact_speed_sigma_m_s = 0.12;  // speed in contact
  double free_height_scale_m = 0.08;      // exponential scale of the height when free
  double free_speed_scale_m_s = 0.6;      // exponential scale of the speed when free
  double stay_probability = 0.95;         // of keeping the state per frame at 30 fps
  double speed_window_s = 0.067;          // half width of the speed's window
  double floor_speed_limit_m_s = 0.2;     // slower frames give the first floor estimate
  std::int32_t floor_iterations = 3;      // passes, each followed by a new floor estimate
};

// "left_heel" (24), "right_heel" (25), "left_toe" (20, 22), "right_toe" (21, 23), in this
// order, none with a fixed floor height.
std::vector<ContactSite> DefaultContactSites();

// One track per site, in site order, each with one probability per frame of `body` (NaN where
// the site is not observed: a slot of the site is invalid or beyond the frame's slots). No
// frames give no tracks. Never throws but for exhausted memory.
std::vector<ContactTrack> DetectContacts(const ContactDetectionOptions& options,
                                         const std::vector<std::vector<Keypoint3D>>& body,
                                         double fps,
                                         const std::vector<ContactSite>& sites);

}  // namespace quorvel
