// The colours of keypoints and of the bones between them, shared by the 3D scene and the 2D
// overlays on camera images so that both colour a body alike: the face, the left side, the right
// side and the centre line of the 26-point body ("halpe26" order) each have a colour, and each
// finger of the 21-point hand (0 the wrist, then four points per finger) has its own.
//
// A colour is four doubles from 0 to 255 in OpenCV scalar order: blue, green, red, then 0;
// callers convert and supply their own opacity. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>

namespace quorvel {

using BgrColour = std::array<double, 4>;

// The face colour for 0 to 4, the side or centre colour for 5 to 25, grey above.
BgrColour KeypointColor(std::size_t index);

// The group's colour when both ends lie in the same group, grey for a bone between groups.
BgrColour BoneColor(std::size_t from, std::size_t to);

// White for the wrist (0), the finger's colour for 1 to 20, grey above.
BgrColour HandKeypointColor(std::size_t index);

// The colour of the first keypoint, or of the second when the first is the wrist, so that the
// bone from the wrist to a finger's first joint has that finger's colour.
BgrColour HandBoneColor(std::size_t from, std::size_t to);

}  // namespace quorvel
