/*
 * Holds the preset finger and thumb angles in one static table and the menu entries in another,
 * and finds a preset by scanning the first. The two tables are joined only by name, so a renamed
 * or new shape has to be changed in both.
 */
#include "pipeline/solve/HandShape.h"

namespace quorvel {
namespace {

HandShape Shape(std::string name,
                std::array<FingerAngles, 4> fingers,
                ThumbAngles thumb,
                ThumbMode mode) {
  // The braces fill HandShape by position, so the order here must follow its member order.
  return HandShape{std::move(name), fingers, thumb, mode};
}

// Every finger with the same bends and no spread.
std::array<FingerAngles, 4> Curled(double base, double middle, double tip) {
  const FingerAngles f{base, middle, tip, 0.0};
  return {f, f, f, f};
}

}  // namespace

const std::vector<HandShape>& HandShapes() {
  // Finger rows run index, middle, ring, pinky, each as base, middle, tip, spread; the thumb row
  // is flex, swing, bend, tip_bend. In "relaxed" the index bends 12, 20 and 10 degrees without
  // spread. The shapes that place the thumb tip on the middle finger leave the last two thumb
  // values at 0, as those count only for kAngles.
  static const std::vector<HandShape> shapes = {
      Shape("relaxed",
            {{{12, 20, 10, 0}, {16, 25, 12, 0}, {20, 30, 15, 0}, {25, 35, 18, 0}}},
            {-15, 5, 18, 40},
            ThumbMode::kAngles),
      Shape("fist", Curled(85, 100, 60), {18, 5, 0, 0}, ThumbMode::kWrapOverIndex),
      Shape("open",
            {{{0, 0, 0, 6}, {0, 0, 0, 0}, {0, 0, 0, 5}, {0, 0, 0, 10}}},
            {-15, -12, 0, 0},
            ThumbMode::kAngles),
      Shape("grip",
            {{{30, 45, 20, 0}, {80, 95, 55, 0}, {82, 95, 55, 0}, {85, 95, 55, 0}}},
            {18, 5, 0, 0},
            ThumbMode::kReachToMiddle),
      Shape("point",
            {{{0, 4, 0, 0}, {85, 100, 60, 0}, {85, 100, 60, 0}, {85, 100, 60, 0}}},
            {18, 5, 0, 0},
            ThumbMode::kReachToMiddle),
      Shape("pistol_support",
            {{{62, 70, 35, 0}, {65, 72, 38, 0}, {68, 75, 40, 0}, {70, 78, 42, 0}}},
            {0, 10, 12, 5},
            ThumbMode::kAngles),
      Shape("handguard",
            {{{45, 55, 30, 0}, {48, 58, 32, 0}, {50, 60, 34, 0}, {52, 62, 35, 0}}},
            {-5, 40, 10, 10},
            ThumbMode::kAngles),
  };
  return shapes;
}

const std::vector<HandShapeChoice>& HandShapeChoices() {
  static const std::vector<HandShapeChoice> choices = {
      {"relaxed", "Relaxed"},
      {"fist", "Fist"},
      {"open", "Open hand"},
      {"grip", "Pistol grip"},
      {"pistol_support", "Supporting a pistol"},
      {"handguard", "Rifle handguard"},
      {"point", "Pointing"},
  };
  return choices;
}

const HandShape* FindHandShape(const std::string& name) {
  // The loop variable must stay a reference: the returned address has to be that of the table's
  // element, not of a local copy.
  for (const HandShape& shape : HandShapes()) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

}  // namespace quorvel
