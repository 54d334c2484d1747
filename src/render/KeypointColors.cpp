/*
 * Sorts a keypoint index into a body group or a finger and looks up that group's colour. Bones
 * reuse the same lookup on their two ends, so a bone and its keypoints cannot drift apart in
 * colour. Indices outside the known ranges fall through to grey and never index the finger table.
 */
#include "render/KeypointColors.h"

namespace quorvel {
namespace {

enum class BodyGroup { kFace, kLeft, kRight, kCentre, kNone };

constexpr BgrColour kFace = {255.0, 153.0, 51.0, 0.0};
constexpr BgrColour kLeft = {0.0, 255.0, 0.0, 0.0};
constexpr BgrColour kRight = {0.0, 128.0, 255.0, 0.0};
constexpr BgrColour kCentre = {0.0, 255.0, 255.0, 0.0};
constexpr BgrColour kGrey = {128.0, 128.0, 128.0, 0.0};
constexpr BgrColour kWhite = {255.0, 255.0, 255.0, 0.0};

// Thumb, index, middle, ring and little finger.
constexpr std::array<BgrColour, 5> kFingers = {{{0.0, 128.0, 255.0, 0.0},
                                                {255.0, 153.0, 255.0, 0.0},
                                                {255.0, 178.0, 102.0, 0.0},
                                                {51.0, 51.0, 255.0, 0.0},
                                                {0.0, 255.0, 0.0, 0.0}}};

BodyGroup GroupOf(std::size_t index) {
  if (index < 5) return BodyGroup::kFace;
  // Tested before the parity rule below, which would otherwise put 18 on the left and 17 and 19 on
  // the right.
  if (index >= 17 && index <= 19) return BodyGroup::kCentre;
  if (index > 25) return BodyGroup::kNone;
  // From the shoulders on, the left side has the odd indices up to 15 and the even feet points
  // 20, 22, 24; the right side the rest.
  const bool left = index <= 16 ? (index % 2 == 1) : (index % 2 == 0);
  return left ? BodyGroup::kLeft : BodyGroup::kRight;
}

BgrColour GroupColour(BodyGroup group) {
  switch (group) {
    case BodyGroup::kFace:
      return kFace;
    case BodyGroup::kLeft:
      return kLeft;
    case BodyGroup::kRight:
      return kRight;
    case BodyGroup::kCentre:
      return kCentre;
    case BodyGroup::kNone:
      break;
  }
  return kGrey;
}

}  // namespace

BgrColour KeypointColor(std::size_t index) { return GroupColour(GroupOf(index)); }

// 5 to 7 is left to left and gets green; 5 to 6 crosses sides and gets grey. Two ends above 25
// share kNone, which is grey as well.
BgrColour BoneColor(std::size_t from, std::size_t to) {
  const BodyGroup group = GroupOf(from);
  return group == GroupOf(to) ? GroupColour(group) : kGrey;
}

BgrColour HandKeypointColor(std::size_t index) {
  // Must come before the division below: the index is unsigned, so 0 - 1 would wrap round and read
  // far outside the table.
  if (index == 0) return kWhite;
  if (index > 20) return kGrey;
  // Integer division groups by four: 1 to 4 give finger 0, 5 to 8 give 1, 17 to 20 give 4.
  return kFingers[(index - 1) / 4];
}

BgrColour HandBoneColor(std::size_t from, std::size_t to) {
  return HandKeypointColor(from == 0 ? to : from);
}

}  // namespace quorvel
