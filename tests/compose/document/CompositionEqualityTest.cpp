/*
 * Fixes what equality of compositions means: an exact comparison of members in which the order of
 * lists counts and a NaN makes a document unequal even to its copy. Each table case changes a copy
 * of one base document and compares the two in both directions. The last test does the same for
 * seeded random documents and for the separate comparisons of entity and shot lists.
 */
#include "compose/document/CompositionDocument.h"
#include "support/CaseLabel.h"
#include "support/RandomComposition.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace quorvel {
namespace {

struct EqualityCase {
  const char* label;
  // Changes the second of two copies.
  void (*change)(CompositionDocument&);
  bool equal;
};
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.label; }

// Two entities: e1 a camera with two focal keys, e2 with a transform key.
CompositionDocument Base() {
  // The cases index straight into these lists, so both shots, both focal keys and the transform
  // key have to exist. Each pair differs in its times, or a swap would change nothing.
  CompositionDocument d;
  d.shots = {Shot{0, "e1"}, Shot{2, "e1"}};
  d.entities.resize(2);
  d.entities[0].id = "e1";
  d.entities[0].camera = CameraComponent();
  d.entities[0].keys.focal_mm = {ScalarKey{0, 35}, ScalarKey{1, 50}};
  d.entities[1].id = "e2";
  d.entities[1].keys.transform = {TransformKey()};
  return d;
}

class CompositionEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(CompositionEqualityTest, ComparesEveryMemberExactly) {
  const CompositionDocument a = Base();
  CompositionDocument b = a;
  GetParam().change(b);
  EXPECT_EQ(a == b, GetParam().equal);
  EXPECT_EQ(b == a, GetParam().equal);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NegativeZero is equal because doubles are compared by value, not by bits. RotationSign is
// unequal although a quaternion and its negative describe the same rotation: the coefficients are
// compared. A part holding only defaults still differs from no part.
const EqualityCase kCases[] = {
    {"Copy", [](CompositionDocument&) {}, true},
    {"NegativeZero", [](CompositionDocument& d) { d.entities[1].transform.t.x() = -0.0; }, true},
    {"Name", [](CompositionDocument& d) { d.name = "x"; }, false},
    {"DefaultCameraAgainstNone",
     [](CompositionDocument& d) { d.entities[0].camera.reset(); },
     false},
    {"DefaultLightAgainstNone",
     [](CompositionDocument& d) { d.entities[1].light = LightComponent(); },
     false},
    {"EmptyAnimationAgainstNone",
     [](CompositionDocument& d) { d.entities[1].animation.emplace(); },
     false},
    {"KeptEntityKey", [](CompositionDocument& d) { d.entities[1].extra["x"] = 1; }, false},
    {"KeptDocumentKey", [](CompositionDocument& d) { d.extra["x"] = nullptr; }, false},
    {"ZeroHandleAgainstNone",
     [](CompositionDocument& d) { d.entities[1].keys.transform[0].hi = Eigen::Vector3d::Zero(); },
     false},
    {"EntitiesReordered",
     [](CompositionDocument& d) { std::swap(d.entities[0], d.entities[1]); },
     false},
    {"ShotsReordered", [](CompositionDocument& d) { std::swap(d.shots[0], d.shots[1]); }, false},
    {"KeysReordered",
     [](CompositionDocument& d) {
       auto& keys = d.entities[0].keys.focal_mm;
       std::swap(keys[0], keys[1]);
     },
     false},
    {"RotationSign",
     [](CompositionDocument& d) { d.entities[1].transform.r.coeffs() *= -1.0; },
     false},
    {"Timing", [](CompositionDocument& d) { d.entities[1].keys.timing.even = true; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         CompositionEqualityTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

// An edit of a document that holds a NaN is never taken for a no-op.
TEST(CompositionEqualityTest, ANaNIsNotEqualEvenToItsCopy) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    CompositionDocument d = testing::RandomComposition(seed);
    EXPECT_TRUE(d == CompositionDocument(d));
    d.range_end = kNaN;
    EXPECT_FALSE(d == CompositionDocument(d));
  }
  CompositionDocument d = Base();
  d.entities[0].keys.focal_mm[1].v = kNaN;
  EXPECT_FALSE(d == CompositionDocument(d));
  // The same list on both sides: being one object does not make it equal. The shots hold no NaN,
  // so they still compare equal.
  EXPECT_FALSE(EntitiesEqual(d.entities, d.entities));
  EXPECT_TRUE(ShotsEqual(d.shots, d.shots));
}

}  // namespace
}  // namespace quorvel
