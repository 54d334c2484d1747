// The renderer's camera for looking through a composition camera. The composition view and the
// video frames both go through it, so the view frames exactly what the video gets.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "render/ViewpointCamera.h"

#include <Eigen/Core>

namespace quorvel {

// The camera at `pose` (camera entity to world, scale taken out: it looks along its +Y with +Z
// up) with `lens`, drawn into an output of `output_aspect` (width / height). The composition's
// frame of `frame_aspect`, whose horizontal field follows from the sensor width and the focal
// length, fits inside the output: a wider output shows the frame at full height, a narrower
// one at full width. Degenerate lenses (a sensor width, near or far read from a hand-edited
// file) are held to the smallest sound values, so the matrices stay finite.
ViewpointCamera CameraSceneView(const Eigen::Matrix4d& pose,
                                const CameraComponent& lens,
                                double frame_aspect,
                                double output_aspect);

}  // namespace quorvel
