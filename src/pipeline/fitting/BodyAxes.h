// Orientation axes of the torso and of the head measured from one frame of body keypoints. The
// body solvers compare them (observed against a rig's rest pose, head against torso).
//
// Both results hold, as columns, the side axis (towards the body's right), the up axis and the
// forward axis: unit vectors, mutually orthogonal, with forward = up x side, so the matrix has
// determinant -1. Callers use the columns as named axes, never as a rotation.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/fitting/BodyKeypoints.h"

#include <Eigen/Core>

#include <optional>

namespace quorvel {

// Columns: side, up, forward. Absent when the keypoints do not define the axes.
using BodyAxes = std::optional<Eigen::Matrix3d>;

// From the hips (11, 12), the neck (18) and the hip centre (19): up runs from the hip centre
// to the neck, side from the left to the right hip made orthogonal to up. Absent when a slot
// is invalid or a direction is shorter than 1e-6.
BodyAxes TorsoFrameFromKeypoints(const BodyKeypoints& keypoints);

// From the ears (3, 4) or else the eyes (1, 2) for the side axis and the ear-to-eye
// directions for forward. Absent when neither pair is complete, a direction is shorter than
// 1e-6, or the ears lie below the neck (18) along the head's up axis.
BodyAxes HeadFrameFromKeypoints(const BodyKeypoints& keypoints);

}  // namespace quorvel
