/*
 * Checks render planning, file name cleaning and picture sizing through tables of cases, with the
 * video presets checked by one plain test. For planning, a small composition and a set of clip
 * rules go to BuildRenderJobs, and the returned jobs are compared in order with a hand-written
 * list, down to the time of each frame. Each table row carries its own input and expectation, so
 * the rows share only constants and may run in any order. A row's label names the test and is what
 * a failure prints.
 */
#include "support/CaseLabel.h"
#include "video/RenderPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace quorvel {
namespace {

// A composition with two cameras ("c1" Main, "c2" Side) and a character without a camera part.
CompositionDocument Composition(double fps,
                                double range_start,
                                double range_end,
                                std::vector<Shot> shots) {
  CompositionDocument document;
  document.fps = fps;
  document.range_start = range_start;
  document.range_end = range_end;
  // Stands in wherever no shot has begun: with an empty shot list the whole range belongs to c1,
  // and so does the stretch before a first shot that starts late.
  document.active_camera = "c1";
  document.shots = std::move(shots);
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"c1", "Main"}, {"c2", "Side"}, {"a1", "Actor"}}) {
    Entity entity;
    entity.id = id;
    entity.name = name;
    if (id != "a1") entity.camera = CameraComponent{};
    document.entities.push_back(entity);
  }
  return document;
}

// At 16 fps a clip has at most 81 frames, and its length is a multiple of 4 plus 1: three seconds
// are 48 frames, which become 49.
const ClipRules kWan{16, 81, 4, 16, 0};
// A zero rate takes the composition's own, and a zero longest length leaves a clip uncut.
const ClipRules kNoRules{0, 0, 1, 2, 0};

// Works on a copy, so the shared constant keeps its overlap of 0 for the other rows.
ClipRules WithOverlap(ClipRules rules, int overlap) {
  rules.overlap = overlap;
  return rules;
}

// What a job is expected to be: its frames are first / fps, (first + 1) / fps, ...
struct ExpectedJob {
  // Counts from 1 over the shots that yield a job, not over the document's list: a shot with a
  // deleted camera leaves no gap.
  int shot = 0;
  // 0 for a shot rendered whole; the parts of a cut shot count from 1 and add _p1, _p2 to the
  // name.
  int part = 0;
  std::string camera;
  std::string name;
  // Counted from time zero, not from the job's start: a second shot at 1 s and 30 fps begins with
  // frame 30.
  std::int64_t first = 0;
  std::int64_t count = 0;
  double start = 0;
  // Padding does not move it: the 49 frames planned for three seconds at 16 fps still end at 3.
  double end = 0;
};

struct PlanCase {
  std::string label;
  CompositionDocument document;
  ClipRules rules;
  std::vector<ExpectedJob> jobs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type; otherwise a failure would dump the object's bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

class BuildRenderJobsTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(BuildRenderJobsTest, ClipsFollowTheShotsAndTheRules) {
  const PlanCase& c = GetParam();
  const std::vector<RenderJob> jobs = BuildRenderJobs(c.document, c.rules);
  // Stops here on a mismatch, since the loop indexes the expected jobs by the planned count.
  ASSERT_EQ(jobs.size(), c.jobs.size());
  const double fps = c.rules.fps > 0 ? c.rules.fps : c.document.fps;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(c.jobs[i].name);
    EXPECT_EQ(jobs[i].shot, c.jobs[i].shot);
    EXPECT_EQ(jobs[i].part, c.jobs[i].part);
    EXPECT_EQ(jobs[i].camera, c.jobs[i].camera);
    EXPECT_EQ(jobs[i].name, c.jobs[i].name);
    EXPECT_DOUBLE_EQ(jobs[i].start, c.jobs[i].start);
    EXPECT_DOUBLE_EQ(jobs[i].end, c.jobs[i].end);
    ASSERT_EQ(static_cast<std::int64_t>(jobs[i].times.size()), c.jobs[i].count);
    for (std::size_t j = 0; j < jobs[i].times.size(); ++j) {
      // Compared exactly, unlike start and end: a time has to be the frame index divided by the
      // rate, as in 79 / 16 = 4.9375, while a running sum of frame durations could drift.
      ASSERT_EQ(jobs[i].times[j], static_cast<double>(c.jobs[i].first + j) / fps) << j;
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// A last part is moved back to keep its full length: 160 frames in clips of 81 start at 0 and 79,
// and an overlap of 16 gives 0, 65 and 79. A limit of 80 drops to 77, the largest multiple of 4
// plus 1 below it. In the row with shots at 0.01 and 0.02, no frame at 30 fps falls between them,
// so c2 gets neither job nor number. The closing rows expect an empty plan for empty, non-finite
// or huge input; 900000 frames overlapping by 79 of 81 would multiply to some 36 million.
INSTANTIATE_TEST_SUITE_P(
    Compositions,
    BuildRenderJobsTest,
    ::testing::Values(
        PlanCase{"TwoPartsOfEightyOne",
                 Composition(30, 0, 10, {}),
                 kWan,
                 {{1, 1, "c1", "01_Main_p1", 0, 81, 0, 81 / 16.0},
                  {1, 2, "c1", "01_Main_p2", 79, 81, 79 / 16.0, 160 / 16.0}}},
        PlanCase{"OverlapSixteen",
                 Composition(30, 0, 10, {}),
                 WithOverlap(kWan, 16),
                 {{1, 1, "c1", "01_Main_p1", 0, 81, 0, 81 / 16.0},
                  {1, 2, "c1", "01_Main_p2", 65, 81, 65 / 16.0, 146 / 16.0},
                  {1, 3, "c1", "01_Main_p3", 79, 81, 79 / 16.0, 160 / 16.0}}},
        PlanCase{"ThreeSecondsPaddedToFortyNine",
                 Composition(30, 0, 3, {}),
                 kWan,
                 {{1, 0, "c1", "01_Main", 0, 49, 0, 3}}},
        PlanCase{"NoRulesTwoShots",
                 Composition(30, 0, 2, {{0, "c1"}, {1, "c2"}}),
                 kNoRules,
                 {{1, 0, "c1", "01_Main", 0, 30, 0, 1}, {2, 0, "c2", "02_Side", 30, 30, 1, 2}}},
        PlanCase{"EqualAndOutsideShots",
                 Composition(30, 0, 2, {{-1, "c2"}, {0, "c2"}, {1, "c1"}, {1, "c1"}, {5, "c2"}}),
                 kNoRules,
                 {{1, 0, "c2", "01_Side", 0, 30, 0, 1}, {2, 0, "c1", "02_Main", 30, 30, 1, 2}}},
        PlanCase{"DeletedCameraTakesNoNumber",
                 Composition(30, 0, 2, {{0, "gone"}, {1, "c2"}}),
                 kNoRules,
                 {{1, 0, "c2", "01_Side", 30, 30, 1, 2}}},
        PlanCase{"NotACamera",
                 Composition(30, 0, 2, {{0, "c2"}, {1, "a1"}}),
                 kNoRules,
                 {{1, 0, "c2", "01_Side", 0, 30, 0, 1}}},
        PlanCase{"SegmentShorterThanAFrame",
                 Composition(30, 0, 1, {{0.01, "c2"}, {0.02, "c1"}}),
                 kNoRules,
                 {{1, 0, "c1", "01_Main", 0, 1, 0, 0.01}, {2, 0, "c1", "02_Main", 1, 29, 0.02, 1}}},
        PlanCase{"LongestEightyIsSeventySeven",
                 Composition(30, 0, 10, {}),
                 ClipRules{16, 80, 4, 16, 0},
                 {{1, 1, "c1", "01_Main_p1", 0, 77, 0, 77 / 16.0},
                  {1, 2, "c1", "01_Main_p2", 77, 77, 77 / 16.0, 154 / 16.0},
                  {1, 3, "c1", "01_Main_p3", 83, 77, 83 / 16.0, 160 / 16.0}}},
        PlanCase{"NoLimitPadsAndNeverCuts",
                 Composition(30, 0, 10, {}),
                 ClipRules{0, 0, 4, 2, 0},
                 {{1, 0, "c1", "01_Main", 0, 301, 0, 10}}},
        PlanCase{"EmptyRange", Composition(30, 2, 2, {}), kNoRules, {}},
        PlanCase{"RangeOfATrillionSeconds", Composition(30, 0, 1e12, {}), kNoRules, {}},
        PlanCase{"InfiniteEnd", Composition(30, 0, kInf, {}), kNoRules, {}},
        PlanCase{"NotANumberStart", Composition(30, std::nan(""), 10, {}), kNoRules, {}},
        PlanCase{"BillionFramesPerSecond", Composition(30, 0, 10, {}), ClipRules{1e9}, {}},
        PlanCase{"NotANumberRate", Composition(30, 0, 10, {}), ClipRules{std::nan("")}, {}},
        PlanCase{"InfiniteCompositionRate", Composition(kInf, 0, 10, {}), kNoRules, {}},
        PlanCase{"OverAMillionFramesInParts",
                 Composition(30, 0, 30000, {}),
                 ClipRules{30, 81, 4, 2, 79},
                 {}}),
    testing::CaseLabel());

TEST(VideoPresetsTest, TheModelsPresets) {
  const std::vector<VideoPreset>& presets = VideoPresets();
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].name, "Wan 2.1 / 2.2 14B");
  EXPECT_EQ(presets[0].fps, 16);
  EXPECT_EQ(presets[0].sizes.size(), 2u);
  EXPECT_EQ(presets[1].name, "Wan 2.2 5B");
  EXPECT_EQ(presets[1].longest, 121);
  EXPECT_EQ(presets[1].sizes[0].height, 704);
  // Both calls must return the same object, so a reference kept by a caller stays good.
  EXPECT_EQ(&presets, &VideoPresets());
}

struct NameCase {
  std::string label;
  std::string text;
  std::string safe;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SafeFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileNameTest, Cleaned) { EXPECT_EQ(SafeFileName(GetParam().text), GetParam().safe); }

// Each reserved or control byte becomes one underscore, while dots and spaces at the end are
// dropped. A name left with nothing, as "..." is, becomes a single underscore.
INSTANTIATE_TEST_SUITE_P(
    Names,
    SafeFileNameTest,
    ::testing::Values(NameCase{"ReservedCharacters", "Shot: A/B?. ", "Shot_ A_B_"},
                      NameCase{"AllDots", "...", "_"},
                      NameCase{"Empty", "", "_"},
                      NameCase{"Utf8Kept", "Straße", "Straße"},
                      NameCase{"ControlBytes", "a\tb\x01", "a_b_"},
                      NameCase{"EveryReserved", "\"/:<>?\\|*", "_________"}),
    testing::CaseLabel());

struct SizeCase {
  std::string label;
  // Holds the call, not its result, so that it runs inside the test body and one table can serve
  // both sizing functions.
  std::function<PixelSize()> size;
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class SizeRulesTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeRulesTest, Sizes) {
  const PixelSize size = GetParam().size();
  EXPECT_EQ(size.width, GetParam().width);
  EXPECT_EQ(size.height, GetParam().height);
}

// A preset keeps its pixel area when the shape changes: 1280 x 720 made square is 960 x 960. A
// shape within about three percent keeps the preset's size. Sides round to the nearest multiple,
// so 1280 / 2.39 = 535.6 gives 528, and never fall below one multiple: 1280 / 1000 gives 16.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    SizeRulesTest,
    ::testing::Values(
        SizeCase{"PresetOwnShape", [] { return PresetSize(1280, 720, 16.0 / 9, 16); }, 1280, 720},
        SizeCase{"PresetUpright", [] { return PresetSize(1280, 720, 9.0 / 16, 16); }, 720, 1280},
        SizeCase{"PresetSquare", [] { return PresetSize(1280, 720, 1, 16); }, 960, 960},
        SizeCase{"PresetWithinThreePercent",
                 [] { return PresetSize(1280, 704, 16.0 / 9, 32); },
                 1280,
                 704},
        SizeCase{"PresetNarrowest", [] { return PresetSize(1280, 720, 1e-3, 16); }, 32, 30352},
        SizeCase{"PresetWidest", [] { return PresetSize(1280, 720, 1e3, 16); }, 30352, 32},
        SizeCase{"WidthFullHd", [] { return SizeForWidth(1920, 16.0 / 9, 2); }, 1920, 1080},
        SizeCase{"WidthScope", [] { return SizeForWidth(1280, 2.39, 16); }, 1280, 528},
        SizeCase{"WidthNarrowest", [] { return SizeForWidth(1280, 1e-3, 16); }, 1280, 1280000},
        SizeCase{"WidthWidest", [] { return SizeForWidth(1280, 1e3, 16); }, 1280, 16}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
