/*
 * Checks the calculations behind the timeline's rows by calling them directly with small hand-made
 * inputs, with no window drawn. Tables of cases cover snapping a time to nearby marks, writing
 * seconds as text, and finding the key track that belongs to a row kind. The remaining tests build
 * the row list from a composition document and reduce each row to its kind, entity id and depth
 * before comparing. Two sets of entity ids pass through that call and are changed by it: the
 * expanded entities and those already expanded automatically. A caller has to keep both between
 * calls, which the camera test shows.
 */
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "ui/compose/TimelineRows.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;

// ---------------------------------------------------------------------------------------------
// SnapTime on a view of 4 px per frame from frame 0 at x = 0, 30 frames a second: 120 px/s.

struct SnapCase {
  std::string label;
  double t;                   // frames
  // In the order playhead, range start, range end, which is also the order in which ties are
  // settled.
  SnapMarks marks;            // frames
  std::vector<double> extra;  // frames
  double expected;            // frames
};
void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.label; }

class SnapTimeTest : public ::testing::TestWithParam<SnapCase> {};

// Cases are written in frames so that distances are easy to read, while SnapTime works in seconds;
// the test divides by 30 on the way in and multiplies on the way out. That round trip is not exact
// in floating point, hence the tolerance of 1e-9.
TEST_P(SnapTimeTest, SnapsToTheFirstStrictlyCloserCandidate) {
  const SnapCase& c = GetParam();
  TimelineView view;
  view.SetExtent(0.0f, 1000.0f);
  constexpr double kFps = 30.0;
  const SnapMarks marks{
      c.marks.playhead / kFps, c.marks.range_start / kFps, c.marks.range_end / kFps};
  std::vector<double> extra;
  for (double e : c.extra) extra.push_back(e / kFps);
  EXPECT_NEAR(SnapTime(view, kFps, marks, c.t / kFps, extra) * kFps, c.expected, 1e-9);
}

// Candidates are tried as playhead, range start, range end, then the extra times in their given
// order. At 31.5 the marks 30 and 33 are both 1.5 frames (6 px) away, so the playhead at 30 wins.
// At 100.5 the extras 101 and 100 are both 2 px away, and 101 wins because it is listed first, not
// because it is later.
INSTANTIATE_TEST_SUITE_P(
    Snap,
    SnapTimeTest,
    ::testing::ValuesIn(std::vector<SnapCase>{
        // 7.9 px is 1.975 frames; 8 px is 2 frames.
        {"PlayheadAt7_9PxSnaps", 31.975, {30.0, 200.0, 300.0}, {}, 30.0},
        {"PlayheadAt8PxDoesNot", 32.0, {30.0, 200.0, 300.0}, {}, 32.0},
        {"EqualDistancesTheEarlierCandidateWins", 31.5, {30.0, 33.0, 300.0}, {}, 30.0},
        {"ACloserLaterCandidateWins", 31.5, {29.0, 32.0, 300.0}, {}, 32.0},
        {"ExtraTimesAfterTheMarks", 100.5, {0.0, 0.0, 300.0}, {90.0, 101.0, 100.0}, 101.0},
        {"NothingNearKeepsTheTime", 150.0, {0.0, 0.0, 300.0}, {100.0}, 150.0},
    }),
    testing::CaseLabel());

// ---------------------------------------------------------------------------------------------

struct FormatCase {
  std::string label;
  double seconds;
  std::string expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class FormatSecondsTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSecondsTest, DropsTrailingZerosAndThePoint) {
  EXPECT_EQ(FormatSeconds(GetParam().seconds), GetParam().expected);
}

// Zeros go only after a decimal point: 2.0 becomes "2s", but 10 and 100 keep theirs, and 0 must
// not shrink to a bare "s".
INSTANTIATE_TEST_SUITE_P(Format,
                         FormatSecondsTest,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {"OneAndAHalf", 1.5, "1.5s"},
                             {"Two", 2.0, "2s"},
                             {"Hundred", 100.0, "100s"},
                             {"Quarter", 0.25, "0.25s"},
                             {"Zero", 0.0, "0s"},
                             {"Ten", 10.0, "10s"},
                         }),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------

struct KeyTimeCase {
  std::string label;
  TimelineRowKind kind;
  double expected;  // the time of key 1 of the row's track
};
void PrintTo(const KeyTimeCase& c, std::ostream* os) { *os << c.label; }

class KeyTimeAtTest : public ::testing::TestWithParam<KeyTimeCase> {};

// Key 1 has a different time in each track, 1 to 7, so reading the wrong track gives a wrong
// number. KeyCount is 2 for all of them and so cannot tell the tracks apart. A kind without a
// track of its own falls back to visibility, which is why Entity expects 5.
TEST_P(KeyTimeAtTest, ReadsTheRowKindsTrack) {
  // Every track has keys at 0 and at a time of its own.
  EntityKeys keys;
  keys.transform = {TransformKey{0.0}, TransformKey{1.0}};
  keys.aim = {AimKey{0.0}, AimKey{2.0}};
  keys.focal_mm = {ScalarKey{0.0}, ScalarKey{3.0}};
  keys.intensity = {ScalarKey{0.0}, ScalarKey{4.0}};
  keys.visible = {ScalarKey{0.0}, ScalarKey{5.0}};
  keys.pan_deg = {ScalarKey{0.0}, ScalarKey{6.0}};
  keys.tilt_deg = {ScalarKey{0.0}, ScalarKey{7.0}};
  EXPECT_EQ(KeyTimeAt(keys, GetParam().kind, 1), GetParam().expected);
  EXPECT_EQ(KeyCount(keys, GetParam().kind), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         KeyTimeAtTest,
                         ::testing::ValuesIn(std::vector<KeyTimeCase>{
                             {"Transform", TimelineRowKind::Transform, 1.0},
                             {"Aim", TimelineRowKind::Aim, 2.0},
                             {"FocalLength", TimelineRowKind::FocalLength, 3.0},
                             {"Intensity", TimelineRowKind::Intensity, 4.0},
                             {"Visibility", TimelineRowKind::Visibility, 5.0},
                             {"Pan", TimelineRowKind::Pan, 6.0},
                             {"Tilt", TimelineRowKind::Tilt, 7.0},
                             {"AnyOtherIsVisibility", TimelineRowKind::Entity, 5.0},
                         }),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// The row list, at a frame height of 20 px: the Shots row 24 px, entity rows 26, key rows 20.

struct RowLine {
  TimelineRowKind kind;
  std::string entity;
  int depth;
  bool operator==(const RowLine& other) const = default;
};
// GoogleTest prints the elements of a mismatched vector through this operator; the kind appears as
// its enum number.
std::ostream& operator<<(std::ostream& os, const RowLine& r) {
  return os << "{" << static_cast<int>(r.kind) << " " << r.entity << " " << r.depth << "}";
}

struct RowsCase {
  std::string label;
  // A function, so that each document is built when its test runs and not while the cases are
  // being registered.
  std::function<CompositionDocument()> document;
  std::set<std::string> expanded;
  std::vector<RowLine> expected;
};
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.label; }

// The Shots row has no entity and gets an empty id. Copying ids keeps the comparison independent
// of entity addresses.
std::vector<RowLine> Lines(const std::vector<TimelineRow>& rows) {
  std::vector<RowLine> lines;
  for (const TimelineRow& r : rows) {
    lines.push_back({r.kind, r.entity != nullptr ? r.entity->id : "", r.depth});
  }
  return lines;
}

CompositionDocument Entities(std::vector<Entity> entities) {
  CompositionDocument d;
  d.entities = std::move(entities);
  return d;
}

constexpr auto kShots = TimelineRowKind::Shots;
constexpr auto kEntity = TimelineRowKind::Entity;
constexpr auto kTransform = TimelineRowKind::Transform;
constexpr auto kVisibility = TimelineRowKind::Visibility;

class BuildRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(BuildRowsTest, ListsTheTreeWithKeyRowsOfExpandedEntities) {
  const CompositionDocument document = GetParam().document();
  // A copy, because the call may add cameras to the set and the test parameter is const.
  std::set<std::string> expanded = GetParam().expanded;
  std::set<std::string> auto_expanded;
  const std::vector<TimelineRow> rows =
      BuildTimelineRows(document, 100.0f, 20.0f, expanded, auto_expanded);
  EXPECT_EQ(Lines(rows), GetParam().expected);
  // The rows follow each other without gaps from the top.
  float y = 100.0f;
  // With p collapsed and c expanded the tops are 100, 124, 150, 176 and 196. These are whole
  // numbers, which floats hold exactly, so plain equality works.
  for (const TimelineRow& r : rows) {
    EXPECT_EQ(r.top, y);
    const float height = r.kind == kShots ? 24.0f : r.kind == kEntity ? 26.0f : 20.0f;
    EXPECT_EQ(r.height, height);
    y += r.height;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    BuildRowsTest,
    ::testing::ValuesIn(std::vector<RowsCase>{
        {"NoEntitiesShowsTheShotsRowOnly", [] { return Entities({}); }, {}, {{kShots, "", 0}}},
        {"CollapsingHidesKeyRowsOnly",
         [] {
           // The second argument names the parent. p is collapsed, yet c still shows beneath it:
           // collapsing hides an entity's own key rows and not its children.
           return Entities({MakeEntity("p"), MakeEntity("c", "p")});
         },
         {"c"},
         {{kShots, "", 0},
          {kEntity, "p", 0},
          {kEntity, "c", 1},
          {kTransform, "c", 2},
          {kVisibility, "c", 2}}},
        {"ChildrenInDocumentOrderUnderTheirParent",
         [] {
           // c2 stands before its parent in the document but is still listed below it; siblings
           // keep document order, so c2 precedes c1.
           return Entities({MakeEntity("c2", "p"), MakeEntity("p"), MakeEntity("c1", "p")});
         },
         {},
         {{kShots, "", 0}, {kEntity, "p", 0}, {kEntity, "c2", 1}, {kEntity, "c1", 1}}},
        {"PanAndTiltOnlyWithKeys",
         [] {
           // Only "light" is passed as expanded; the key rows of "cam" appear because a camera is
           // expanded on its first build. It has a tilt key but no pan key, so it gets a Tilt row
           // and no Pan row.
           auto d = Entities({MakeEntity("cam"), MakeEntity("light")});
           d.entities[0].camera = CameraComponent();
           d.entities[0].aim = AimComponent();
           d.entities[0].keys.tilt_deg = {ScalarKey{1.0}};
           d.entities[1].light = LightComponent();
           return d;
         },
         {"light"},
         {{kShots, "", 0},
          {kEntity, "cam", 0},
          {kTransform, "cam", 1},
          {TimelineRowKind::Aim, "cam", 1},
          {TimelineRowKind::FocalLength, "cam", 1},
          {TimelineRowKind::Tilt, "cam", 1},
          {kVisibility, "cam", 1},
          {kEntity, "light", 0},
          {kTransform, "light", 1},
          {TimelineRowKind::Intensity, "light", 1},
          {kVisibility, "light", 1}}},
        {"ACycleGivesRootsAtDepthZero",
         [] {
           // a and b are each other's parent, so neither can be reached from a real root. Both
           // must still be listed, once each.
           return Entities({MakeEntity("a", "b"), MakeEntity("b", "a"), MakeEntity("x", "a")});
         },
         {},
         // x hangs from a, which is outside the cycle's rows as a root.
         {{kShots, "", 0}, {kEntity, "a", 0}, {kEntity, "x", 1}, {kEntity, "b", 0}}},
        {"AJointOfANonCharacterGivesARoot",
         [] {
           // The parent reference names the joint "hand", but box has no character to supply it,
           // so cup is listed as a root at depth 0.
           auto d = Entities({MakeEntity("box"), MakeEntity("cup")});
           d.entities[1].parent = ParentRef{"box", "hand"};
           return d;
         },
         {},
         {{kShots, "", 0}, {kEntity, "box", 0}, {kEntity, "cup", 0}}},
    }),
    testing::CaseLabel());

// The first build gives five rows: Shots, the entity, and its transform, focal length and
// visibility. After the user's collapse only Shots and the entity remain. `auto_expanded` must be
// the same set in both calls, since it remembers that the camera has had its turn; a fresh one
// would open it again.
TEST(BuildRowsCameraTest, ExpandsACameraOnceAndKeepsItCollapsedAfter) {
  CompositionDocument document = Entities({MakeEntity("cam")});
  document.entities[0].camera = CameraComponent();
  std::set<std::string> expanded;
  std::set<std::string> auto_expanded;
  EXPECT_EQ(BuildTimelineRows(document, 0.0f, 20.0f, expanded, auto_expanded).size(), 5u);
  EXPECT_EQ(expanded, std::set<std::string>{"cam"});
  expanded.clear();  // the user collapses it
  EXPECT_EQ(BuildTimelineRows(document, 0.0f, 20.0f, expanded, auto_expanded).size(), 2u);
  EXPECT_TRUE(expanded.empty());
}

// Each entity is the child of the one before, so a builder that recursed per level could exhaust
// the stack, and one that walked up to the root for each entity would take billions of steps.
TEST(BuildRowsChainTest, AHundredThousandDeepChainRuns) {
  constexpr int kCount = 100000;
  CompositionDocument document;
  document.entities.reserve(kCount);
  document.entities.push_back(MakeEntity("e0"));
  for (int i = 1; i < kCount; ++i) {
    document.entities.push_back(MakeEntity("e" + std::to_string(i), "e" + std::to_string(i - 1)));
  }
  std::set<std::string> expanded;
  std::set<std::string> auto_expanded;
  const std::vector<TimelineRow> rows =
      BuildTimelineRows(document, 0.0f, 20.0f, expanded, auto_expanded);
  // One row per entity plus the Shots row. The assertion stops the test before `back()` is read
  // from a list of the wrong size.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount) + 1);
  EXPECT_EQ(rows.back().entity->id, "e99999");
  EXPECT_EQ(rows.back().depth, kCount - 1);
}

}  // namespace
}  // namespace quorvel
