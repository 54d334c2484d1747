// The built-in hand shapes: relaxed, fist, open, grip, point, pistol_support and handguard.
// Hands that are not tracked, or that the user wants held in a fixed pose, take one of these;
// a shape's angles become joint rotations through a hand rig (HandRig.h, PoseHandShape.h).
//
// Thread safety: the table is built once under thread-safe static initialisation and never
// changes; HandShapes and FindHandShape may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// One finger's angles in degrees. Positive bends curl toward the palm.
struct FingerAngles {
  double base = 0.0;    // bend of the first joint
  double middle = 0.0;  // bend of the second joint
  double tip = 0.0;     // bend of the third joint
  double spread = 0.0;  // sideways, away from the middle finger when positive
};

// The thumb's angles in degrees.
struct ThumbAngles {
  double flex = 0.0;      // first bone about the thumb axis, toward the palm when positive
  double swing = 0.0;     // first bone about the thumb normal, toward the middle finger
  double bend = 0.0;      // second bone (ThumbMode::kAngles only)
  double tip_bend = 0.0;  // third bone on top of `bend` (ThumbMode::kAngles only)
};

// How thumb bones 2 and 3 are placed.
enum class ThumbMode : std::int32_t {
  kAngles = 0,         // bent by `bend` and `tip_bend`
  kWrapOverIndex = 1,  // tip on the middle finger, middle joint bending toward the index
  kReachToMiddle = 2,  // tip on the middle finger, middle joint bending along the first bone
};

struct HandShape {
  std::string name;                       // matched exactly
  std::array<FingerAngles, 4> fingers{};  // index, middle, ring, pinky
  ThumbAngles thumb;
  ThumbMode thumb_mode = ThumbMode::kAngles;
};

// The preset table, in the order relaxed, fist, open, grip, point, pistol_support, handguard.
const std::vector<HandShape>& HandShapes();

// A shape as menus offer it: its name and its English display name (translated when drawn).
struct HandShapeChoice {
  const char* name;
  const char* label;
};

// The shapes offered to the user, in menu order: relaxed, fist, open, grip, pistol_support,
// handguard, point.
const std::vector<HandShapeChoice>& HandShapeChoices();

// The preset whose name equals `name` byte for byte, or null ("tracking", "", "Fist", ...).
// The pointer stays valid for the life of the process; callers compare pointers to tell
// shapes apart.
const HandShape* FindHandShape(const std::string& name);

}  // namespace quorvel
