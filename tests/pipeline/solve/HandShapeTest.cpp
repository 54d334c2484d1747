/*
 * Checks the table of hand shape presets: looking up a name must return the table's own entry or
 * null, and selected values of the presets are pinned. The lookup cases also fix the order of the
 * table through their indices.
 */
#include "pipeline/solve/HandShape.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

struct LookupCase {
  std::string label;
  std::string name;
  int index;  // -1: no preset
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class FindHandShapeTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindHandShapeTest, MatchesNamesExactly) {
  const HandShape* shape = FindHandShape(GetParam().name);
  if (GetParam().index < 0) {
    EXPECT_EQ(shape, nullptr);
  } else {
    // Compares addresses, so a copy with equal contents would fail.
    EXPECT_EQ(shape, &HandShapes()[static_cast<std::size_t>(GetParam().index)]);
  }
}

// Matching is case-sensitive and does not trim, and the empty name finds nothing. The name
// "tracking" is no preset either.
const LookupCase kLookupCases[] = {
    {"Relaxed", "relaxed", 0},
    {"Fist", "fist", 1},
    {"Open", "open", 2},
    {"Grip", "grip", 3},
    {"Point", "point", 4},
    {"PistolSupport", "pistol_support", 5},
    {"Handguard", "handguard", 6},
    {"OtherCase", "Fist", -1},
    {"Tracking", "tracking", -1},
    {"Empty", "", -1},
    {"TrailingSpace", "fist ", -1},
};

INSTANTIATE_TEST_SUITE_P(Names,
                         FindHandShapeTest,
                         ::testing::ValuesIn(kLookupCases),
                         testing::CaseLabel());

TEST(HandShapesTest, OnlyTheOpenHandSpreadsItsFingers) {
  ASSERT_EQ(HandShapes().size(), 7u);
  for (const HandShape& shape : HandShapes()) {
    // The order is index, middle, ring, pinky. The middle finger has zero spread even in the open
    // hand.
    const double expected[4] = {shape.name == "open" ? 6.0 : 0.0,
                                0.0,
                                shape.name == "open" ? 5.0 : 0.0,
                                shape.name == "open" ? 10.0 : 0.0};
    for (int f = 0; f < 4; ++f) EXPECT_EQ(shape.fingers[f].spread, expected[f]) << shape.name;
  }
  EXPECT_EQ(FindHandShape("fist")->thumb_mode, ThumbMode::kWrapOverIndex);
  EXPECT_EQ(FindHandShape("point")->fingers[0].middle, 4.0);
}

}  // namespace
}  // namespace quorvel
