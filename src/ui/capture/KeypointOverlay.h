// A frame's 2D detections drawn over one camera image: person boxes, whole-body skeletons and
// hands, mapped through the image's view so that they follow its turn. Strangers (people who
// are not captured actors) get a red box and a faint skeleton.
//
// The four per-camera lists of the detections need not cover the same cameras or people (hands
// are empty when hand processing is off, a replayed cache may carry fewer labels): every index
// is bounded by the list it reads, so a short list only leaves out what it would have drawn.
//
// Thread safety: GUI thread only, while an ImGui frame is built; the detections are only read.
#pragma once

#include "app/toolkit/ImageView.h"
#include "pipeline/records/Keypoints.h"
#include "pipeline/records/Keypoints2DFrame.h"
#include "render/KeypointColors.h"

#include <imgui.h>

#include <cstddef>
#include <vector>

namespace quorvel {

// Body keypoints and their lines are drawn from this score on.
inline constexpr float kBodyScoreMin = 0.5f;
// Hand keypoints and their lines are drawn from this score on.
inline constexpr float kHandScoreMin = 0.3f;
// Opacity of the skeleton and hands of a person who is not a captured actor.
inline constexpr int kStrangerAlpha = 80;

// A blue, green, red colour (0 to 255) as an ImGui colour with `alpha`, each component truncated.
ImU32 PackBgr(const BgrColour& colour, int alpha);

// One camera's boxes, skeletons and hands, clipped to the view; nothing for a camera that the
// lists do not reach.
void DrawKeypointOverlay(const Keypoints2DFrame& keypoints,
                         std::size_t camera,
                         const ImageView& view,
                         ImDrawList* draw_list);

// One hand of 21 keypoints: its bones, then the wrist and the finger joints; nothing for a hand
// of 20 keypoints or fewer.
void DrawHandOverlay(const std::vector<Keypoint2D>& hand,
                     const ImageView& view,
                     ImDrawList* draw_list,
                     int alpha);

}  // namespace quorvel
