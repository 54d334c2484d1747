/*
 * Draws one camera's detections in an ImGui draw list, with image positions passing through the
 * view's ToScreen so that the marks follow the picture. DrawKeypointOverlay picks the camera's
 * four lists, draws the boxes first and then goes person by person through body, left hand and
 * right hand. The actor labels choose the box colour and the skeleton's opacity: a negative label
 * marks a stranger.
 */
#include "ui/capture/KeypointOverlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quorvel {
namespace {

using Bone = std::pair<std::size_t, std::size_t>;

// The face first, then the limbs, trunk and feet of the 26-point body.
constexpr std::array<Bone, 28> kBodyBones{{
    {0, 1},   {0, 2},   {1, 3},   {2, 4},   {3, 4},   {15, 13}, {13, 11},
    {11, 19}, {16, 14}, {14, 12}, {12, 19}, {6, 5},   {5, 7},   {7, 9},
    {6, 8},   {8, 10},  {6, 12},  {5, 11},  {3, 5},   {4, 6},   {15, 20},
    {15, 22}, {15, 24}, {16, 21}, {16, 23}, {16, 25}, {18, 19}, {17, 18},
}};

// Wrist to each finger's base, then along the finger.
constexpr std::array<Bone, 20> kHandBones{{
    {0, 1},   {1, 2},   {2, 3},  {3, 4},   {0, 5},   {5, 6},   {6, 7},
    {7, 8},   {0, 9},   {9, 10}, {10, 11}, {11, 12}, {0, 13},  {13, 14},
    {14, 15}, {15, 16}, {0, 17}, {17, 18}, {18, 19}, {19, 20},
}};

// The bone tables index up to 25 for the body and 20 for a hand, so a list must have at least
// these sizes before a bone is looked up. A change to a table must keep its indices below them.
constexpr std::size_t kBodyKeypoints = 26;
constexpr std::size_t kHandKeypoints = 21;

const ImU32 kStrangerBox = IM_COL32(230, 40, 40, 255);
const ImU32 kActorBox = IM_COL32(0, 0, 255, 255);

ImVec2 Screen(const ImageView& view, const Keypoint2D& k) {
  return view.ToScreen(ImVec2(k.x, k.y));
}

// The list of `camera`, or null when the per-camera list does not reach it.
template <typename T>
const T* CameraList(const std::vector<T>& lists, std::size_t camera) {
  return camera < lists.size() ? &lists[camera] : nullptr;
}

void DrawBoxes(const std::vector<PersonBox>& boxes,
               std::size_t persons,
               const std::vector<std::int32_t>* actors,
               const ImageView& view,
               ImDrawList* draw_list) {
  // Labels only mean something when they describe these boxes one to one.
  const bool labelled = boxes.size() == persons;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const PersonBox& b = boxes[i];
    // With 3 boxes but 2 skeletons the labels are ignored and every box gets the actor colour. A
    // box beyond the end of the label list gets it too.
    const bool stranger = labelled && actors != nullptr && i < actors->size() && (*actors)[i] < 0;
    // The four corners are mapped one by one, so the outline stays right when the view is turned.
    draw_list->AddQuad(view.ToScreen(ImVec2(b.x1, b.y1)),
                       view.ToScreen(ImVec2(b.x2, b.y1)),
                       view.ToScreen(ImVec2(b.x2, b.y2)),
                       view.ToScreen(ImVec2(b.x1, b.y2)),
                       stranger ? kStrangerBox : kActorBox,
                       1.0f);
  }
}

void DrawBody(const std::vector<Keypoint2D>& body,
              const ImageView& view,
              ImDrawList* draw_list,
              int alpha) {
  if (body.size() < kBodyKeypoints) return;
  const auto seen = [&](std::size_t k) { return body[k].score >= kBodyScoreMin; };
  for (const auto& [from, to] : kBodyBones) {
    // A line needs both of its ends at the minimum score; one weak keypoint removes the bones that
    // meet in it but not the other ends' dots.
    if (!seen(from) || !seen(to)) continue;
    draw_list->AddLine(Screen(view, body[from]),
                       Screen(view, body[to]),
                       PackBgr(BoneColor(from, to), alpha),
                       2.0f);
  }
  // The dots come after all the lines so that they lie on top of them.
  for (std::size_t k = 0; k < kBodyKeypoints; ++k) {
    if (seen(k))
      draw_list->AddCircleFilled(Screen(view, body[k]), 3.0f, PackBgr(KeypointColor(k), alpha));
  }
}

}  // namespace

// BgrColour holds blue first while IM_COL32 takes red first, hence the reversed indices. Each
// value is truncated and then clamped: 127.9 becomes 127, 300 becomes 255 and -5 becomes 0.
ImU32 PackBgr(const BgrColour& colour, int alpha) {
  const auto channel = [](double value) {
    return static_cast<ImU32>(std::clamp(static_cast<int>(value), 0, 255));
  };
  return IM_COL32(channel(colour[2]), channel(colour[1]), channel(colour[0]), channel(alpha));
}

void DrawKeypointOverlay(const Keypoints2DFrame& keypoints,
                         std::size_t camera,
                         const ImageView& view,
                         ImDrawList* draw_list) {
  const auto* boxes = CameraList(keypoints.boxes, camera);
  const auto* bodies = CameraList(keypoints.body, camera);
  const auto* hands = CameraList(keypoints.hands, camera);
  const auto* actors = CameraList(keypoints.actors, camera);
  const std::size_t body_count = bodies != nullptr ? bodies->size() : 0;
  const std::size_t hand_count = hands != nullptr ? hands->size() : 0;

  // Passing true intersects the view with the clip rectangle already in force, so nothing spills
  // out of the surrounding window. The push must stay paired with the pop at the end, so no return
  // may come between them.
  draw_list->PushClipRect(view.min, view.max, true);
  if (boxes != nullptr) DrawBoxes(*boxes, body_count, actors, view, draw_list);
  // Runs to the longer of the two lists, so a person with hands but no body, or the reverse, is
  // still drawn.
  for (std::size_t i = 0; i < std::max(body_count, hand_count); ++i) {
    // A person without a label counts as an actor.
    const bool stranger = actors != nullptr && i < actors->size() && (*actors)[i] < 0;
    const int alpha = stranger ? kStrangerAlpha : 255;
    if (i < body_count) DrawBody((*bodies)[i], view, draw_list, alpha);
    if (i < hand_count) {
      DrawHandOverlay((*hands)[i].left, view, draw_list, alpha);
      DrawHandOverlay((*hands)[i].right, view, draw_list, alpha);
    }
  }
  draw_list->PopClipRect();
}

void DrawHandOverlay(const std::vector<Keypoint2D>& hand,
                     const ImageView& view,
                     ImDrawList* draw_list,
                     int alpha) {
  if (hand.size() < kHandKeypoints) return;
  const auto seen = [&](std::size_t k) { return hand[k].score >= kHandScoreMin; };
  for (const auto& [from, to] : kHandBones) {
    if (!seen(from) || !seen(to)) continue;
    draw_list->AddLine(Screen(view, hand[from]),
                       Screen(view, hand[to]),
                       PackBgr(HandBoneColor(from, to), alpha),
                       1.0f);
  }
  for (std::size_t k = 0; k < kHandKeypoints; ++k) {
    if (!seen(k)) continue;
    // The wrist, keypoint 0, gets a larger dot than the finger joints.
    draw_list->AddCircleFilled(
        Screen(view, hand[k]), k == 0 ? 3.0f : 2.0f, PackBgr(HandKeypointColor(k), alpha));
  }
}

}  // namespace quorvel
