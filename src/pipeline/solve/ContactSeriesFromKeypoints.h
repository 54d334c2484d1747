// The skeleton fitter's contact list from a take's foot contacts: every body slot of every
// contact site gets the site's per-frame contact values as its weights, so that the feet are
// held in place on the frames where they touch the floor.
//
// Thread safety: a pure function; safe from any thread.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/records/Keypoints3D.h"

#include <vector>

namespace quorvel {

// One entry of the skeleton fitter's contact list: a body slot and its per-frame weights.
using ContactSeries = SkeletonFitter::ContactTerm;

// For each contact site in order, and for each body slot the site lists in order, one series
// with that slot and a copy of the site's contact values, a NaN (frame without a value) read
// as 0. Throws std::runtime_error when a site has no contact track.
std::vector<ContactSeries> ContactSeriesFromKeypoints(const Keypoints3D& keypoints);

}  // namespace quorvel
