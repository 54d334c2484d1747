/*
 * Feeds small composition documents to the validator and checks which problems it reports and how
 * it plans the entities around them. Table cases start as JSON text, pass through the reader, may
 * then be altered in memory, and are compared with an exact problem list and, where given, an
 * exact order. Seeded random documents have no expected text; there the test rebuilds the id and
 * parent relations itself and checks the plan's properties against them. Both ways rely on the
 * check's order, parents and aims sharing one index.
 */
#include "compose/document/CompositionFile.h"
#include "compose/document/CompositionValidation.h"
#include "support/CaseLabel.h"
#include "support/RandomComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using Problems = std::vector<std::pair<std::string, std::string>>;

struct ValidationCase {
  // Identifies the row in failure output, through PrintTo below.
  const char* label;
  // The document's entities as they would stand in its file.
  const char* entities;
  // Changes beyond what the file can say (numbers that are not finite); may be null.
  void (*change)(CompositionDocument&);
  // Pairs of entity id and message, in the order the validator must report them. An empty id
  // stands for a problem of the composition itself, and an empty list demands that nothing is
  // reported.
  Problems problems;
  // The evaluation order; not checked when empty.
  std::vector<std::string> order;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.label; }

// The argument must be a whole JSON array, since it is pasted in as the value of "entities".
// Malformed JSON makes the parser throw, which fails the test before any validation happens.
CompositionDocument Document(const std::string& entities) {
  return CompositionFromJson(nlohmann::json::parse(
      R"({"format": "quorvel-composition/1", "entities": )" + entities + "}"));
}

class CompositionValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(CompositionValidationTest, FindsTheProblemsAndPlansAroundThem) {
  CompositionDocument document = Document(GetParam().entities);
  // Runs after reading and before validation, because JSON has no literal for NaN and some cases
  // need one in the document.
  if (GetParam().change != nullptr) GetParam().change(document);
  const CompositionCheck check = ValidateComposition(document);
  Problems problems;
  // Flattened to plain pairs so that one comparison covers the number, the order and the exact
  // wording of the problems.
  for (const CompositionProblem& p : check.problems) problems.emplace_back(p.entity, p.message);
  EXPECT_EQ(problems, GetParam().problems);
  // An empty list means "not checked", so a row cannot use it to demand an empty order.
  if (!GetParam().order.empty()) {
    EXPECT_EQ(check.order, GetParam().order);
  }
}

// A NaN compares false with everything, so range checks need care with it: the SmoothingNaN row
// expects both the "below 0" problem and the one about a number that is not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Problems do not remove an entity from the plan, except a repeated id: in DuplicateId the second
// e1 is reported once, its missing parent zz is not, and c hangs from the e1 that stays. In Cycle,
// A and B are reported but C, which only hangs from the loop, is not, and all three are still
// planned. In ChildBeforeParent, x and p need no parent and keep their file order, c follows p,
// and g follows c.
const ValidationCase kCases[] = {
    {"Clean", R"([{"id": "a"}, {"id": "b", "parent": "a"}])", nullptr, {}, {"a", "b"}},
    {"DuplicateId",
     R"([{"id": "e1"}, {"id": "e1", "parent": "zz"}, {"id": "c", "parent": "e1"}])",
     nullptr,
     {{"e1", "another entity has the id e1"}},
     {"e1", "c"}},
    {"MissingParent",
     R"([{"id": "a", "parent": "zz"}])",
     nullptr,
     {{"a", "its parent zz is not in the composition"}},
     {"a"}},
    {"JointOfNoCharacter",
     R"([{"id": "p"}, {"id": "a", "parent": {"entity": "p", "joint": "Hand"}}])",
     nullptr,
     {{"a", "it hangs from a joint of p, which has no character"}},
     {"p", "a"}},
    {"Cycle",
     R"([{"id": "A", "parent": "B"}, {"id": "B", "parent": "A"}, {"id": "C", "parent": "A"}])",
     nullptr,
     {{"A", "its parents come back to it"}, {"B", "its parents come back to it"}},
     {"A", "B", "C"}},
    {"OwnParent",
     R"([{"id": "A", "parent": "A"}])",
     nullptr,
     {{"A", "its parents come back to it"}},
     {"A"}},
    {"ChildBeforeParent",
     R"([{"id": "c", "parent": "p"}, {"id": "x"}, {"id": "p"}, {"id": "g", "parent": "c"}])",
     nullptr,
     {},
     {"x", "p", "c", "g"}},
    {"CameraAimsAtItself",
     R"([{"id": "cam", "camera": {}, "aim": {"entity": "cam"}}])",
     nullptr,
     {{"cam", "it aims at itself or at what hangs from it"}},
     {}},
    {"CameraAimsAtItsChild",
     R"([{"id": "cam", "camera": {}, "aim": {"entity": "kid"}}, {"id": "kid", "parent": "cam"}])",
     nullptr,
     {{"cam", "it aims at itself or at what hangs from it"}},
     {}},
    {"LightAimsAtAnAimingCamera",
     R"([{"id": "t"}, {"id": "cam", "camera": {}, "aim": {"entity": "t"}},
         {"id": "lamp", "light": {}, "aim": {"entity": "cam"}}])",
     nullptr,
     {{"lamp", "it aims at what hangs from cam, which aims too"}},
     {}},
    {"AimKeyAtAMissingEntity",
     R"([{"id": "cam", "camera": {}, "aim": {"entity": "cam2"},
          "keys": {"aim": [{"t": 0, "v": {"entity": "gone"}}]}},
         {"id": "cam2", "camera": {}}])",
     nullptr,
     {{"cam", "it aims at gone, which is not in the composition"}},
     {}},
    {"EmptyTarget",
     R"([{"id": "cam", "camera": {}, "aim": {"entity": ""}}])",
     nullptr,
     {{"cam", "it aims at , which is not in the composition"}},
     {}},
    {"JointOfATargetWithoutCharacter",
     R"([{"id": "t"}, {"id": "cam", "camera": {}, "aim": {"entity": "t", "joint": "Head"}}])",
     nullptr,
     {{"cam", "it aims at a joint of t, which has no character"}},
     {}},
    {"PropAims",
     R"([{"id": "t"}, {"id": "box", "prop": {}, "aim": {"entity": "t"}}])",
     nullptr,
     {{"box", "only a camera or a light can aim"}},
     {}},
    {"SmoothingOfNegativeZero",
     R"([{"id": "t"}, {"id": "cam", "camera": {}, "aim": {"entity": "t", "smoothing": -0.0}}])",
     nullptr,
     {},
     {}},
    {"SmoothingNaN",
     R"([{"id": "t"}, {"id": "cam", "camera": {}, "aim": {"entity": "t"}}])",
     [](CompositionDocument& d) { d.entities[1].aim->smoothing = kNaN; },
     {{"cam", "its aim's smoothing is below 0"}, {"cam", "it holds a number that is not finite"}},
     {}},
    {"ZeroScale",
     R"([{"id": "a", "transform": {"s": [1, 0, 1]}}])",
     nullptr,
     {{"a", "its scale is not above 0"}},
     {}},
    {"CharacterUnderAScaledParent",
     R"([{"id": "p", "transform": {"s": [2, 1, 1]}},
         {"id": "c", "parent": "p", "character": {"id": "hero"}}])",
     nullptr,
     {{"c", "a character is not scaled: pick a character of the size instead"}},
     {}},
    {"AnimationWithoutCharacter",
     R"([{"id": "a", "animation": {}}])",
     nullptr,
     {{"a", "it has an animation but no character"}},
     {}},
    {"CameraCharacter",
     R"([{"id": "a", "camera": {}, "character": {"id": "hero"}}])",
     nullptr,
     {{"a", "a camera cannot be a character too"}},
     {}},
    {"NearEqualsFar",
     R"([{"id": "cam", "camera": {"near": 0.1, "far": 0.1}}])",
     nullptr,
     {{"cam", "its camera's lens, sensor or range is not a real one"}},
     {}},
    {"PropLightCamera",
     R"([{"id": "a", "prop": {}, "light": {}, "camera": {}}])",
     nullptr,
     {{"a", "a prop cannot be a character, a camera or a light too"},
      {"a", "a light cannot be a character or a camera too"}},
     {}},
    {"LightOfIntensity0",
     R"([{"id": "l", "light": {"intensity": 0, "range": 5}}])",
     nullptr,
     {},
     {}},
    {"LightOfRange0",
     R"([{"id": "l", "light": {"range": 0}}])",
     nullptr,
     {{"l", "its light's intensity or range is not a real one"}},
     {}},
    {"Clips",
     R"([{"id": "c", "character": {"id": "hero"}, "animation": {"clips": [
          {"id": "k1", "source": {"take": "T1"}, "in": 0, "out": 1},
          {"id": "k1", "source": {"take": ""}, "in": 2, "out": 2, "speed": 0}]}}])",
     nullptr,
     {{"c", "two of its clips are k1"},
      {"c", "clip k1 names no source"},
      {"c", "clip k1 ends before it starts"},
      {"c", "clip k1 plays at a speed not above 0"}},
     {}},
    {"KeysWithoutParts",
     R"([{"id": "a", "keys": {"focal_mm": [{"t": 0, "v": 0}], "tilt_deg": [{"t": 0, "v": 1}],
          "intensity": [{"t": 0, "v": -1}, {"t": 1, "v": -2}, {"t": 2, "v": -3}],
          "transform": [{"t": 0, "v": {"s": [1, -1, 1]}}], "visible": [{"t": 0, "v": -5}]}}])",
     nullptr,
     {{"a", "it keys a lens but has no camera"},
      {"a", "it keys a camera's pan or tilt but has no camera"},
      {"a", "it keys a light's intensity but has no light"},
      {"a", "a key of its light's intensity is below 0"},
      {"a", "a key of its light's intensity is below 0"},
      {"a", "a key of its light's intensity is below 0"},
      {"a", "a key of its lens is not a real one"},
      {"a", "a key of its transform has a scale not above 0"}},
     {}},
    {"TheCompositionItself",
     R"([{"id": "cam", "camera": {}}, {"id": "x"}])",
     [](CompositionDocument& d) {
       // One shot through a real camera, one through an entity without a camera, one through an id
       // that does not exist. The last two must give the same wording, in shot order.
       d.shots = {Shot{0, "cam"}, Shot{1, "x"}, Shot{2, "gone"}};
       // The entity x exists but has no camera, so existing is not enough for the active camera.
       d.active_camera = "x";
       // Zero is the boundary value: a frame rate has to be strictly above it.
       d.fps = 0;
       d.aspect = -1;
       // Start and end are equal here, so a range of no length counts as ending before it starts.
       d.range_start = 5;
       d.range_end = 5;
     },
     {{"", "a shot is seen through x, which is not a camera"},
      {"", "a shot is seen through gone, which is not a camera"},
      {"", "the active camera x is not a camera of the composition"},
      {"", "its frame rate is not above 0"},
      {"", "its aspect is not above 0"},
      {"", "its range ends before it starts"}},
     {}},
    {"NonFiniteEntityNumbersOncePerEntity",
     R"([{"id": "a"}, {"id": "b"}])",
     [](CompositionDocument& d) {
       // Two bad numbers in one entity, one in its transform and one in a key, must still give a
       // single problem, and the entity must stay in the order.
       d.entities[1].transform.t.x() = kNaN;
       d.entities[1].keys.visible = {ScalarKey{0, kNaN}};
     },
     {{"b", "it holds a number that is not finite"}},
     {"a", "b"}},
    {"NonFiniteDocumentNumber",
     R"([])",
     [](CompositionDocument& d) {
       // The document's own numbers are also reported once, however many are bad. Neither the NaN
       // end nor the infinite frame rate may add a range or frame rate problem beside it.
       d.range_end = kNaN;
       d.fps = std::numeric_limits<double>::infinity();
     },
     {{"", "it holds a number that is not finite"}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         CompositionValidationTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

// Over seeded random graphs (ids from a small pool: duplicates, dangling parents, cycles): the
// order holds each first-occurring id once, parents come before their children, and no applied
// aim looks at an aiming entity or at what hangs from one.
TEST(CompositionValidationTest, PlansEveryRandomGraphSoundly) {
  // The seed fixes the document, so the number in the trace is enough to reproduce a failure.
  for (std::uint32_t seed = 0; seed < 500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const CompositionDocument document = testing::RandomComposition(seed, {.max_entities = 12});
    const CompositionCheck check = ValidateComposition(document);
    // Ids in file order without repeats. The emplace below succeeds just for the first entity of
    // an id, so by_id points at that one, and its pointers stay valid because the document is
    // const.
    std::vector<std::string> first;
    std::map<std::string, const Entity*> by_id;
    for (const Entity& e : document.entities) {
      if (by_id.emplace(e.id, &e).second) first.push_back(e.id);
    }
    // The loops below index parents and aims by the position in order, so a size mismatch has to
    // stop the test here.
    ASSERT_EQ(check.parents.size(), check.order.size());
    ASSERT_EQ(check.aims.size(), check.order.size());
    // Sorting both sides compares which ids are planned and how often; the sequence itself is
    // judged by the parent check below.
    std::vector<std::string> sorted_order = check.order;
    std::sort(sorted_order.begin(), sorted_order.end());
    std::sort(first.begin(), first.end());
    ASSERT_EQ(sorted_order, first);

    // Filled while walking the order, so a parent that is planned later is not in it yet and fails
    // the assertion.
    std::map<std::string, std::size_t> place;
    std::map<std::string, std::string> parent_of;
    for (std::size_t i = 0; i < check.order.size(); ++i) {
      place[check.order[i]] = i;
      // An entity without an entry here is a root in the plan, whatever its parent field in the
      // document says.
      if (!check.parents[i]) continue;
      const std::string& parent = check.parents[i]->entity;
      ASSERT_TRUE(place.count(parent)) << check.order[i] << " comes before its parent " << parent;
      // Holds the parents the plan uses, not those written in the document, so the climb below
      // follows the graph that is actually evaluated.
      parent_of[check.order[i]] = parent;
    }
    for (std::size_t i = 0; i < check.order.size(); ++i) {
      if (!check.aims[i]) continue;
      const Entity& aiming = *by_id.at(check.order[i]);
      ASSERT_TRUE(aiming.aim);
      // Keyed targets count as much as the static one, since a key can make any of them the
      // current target.
      std::vector<std::string> targets = {aiming.aim->target.entity};
      for (const AimKey& key : aiming.keys.aim) targets.push_back(key.v.entity);
      // Taken by value because the climb overwrites it with each parent in turn.
      for (std::string at : targets) {
        for (;;) {
          ASSERT_TRUE(by_id.count(at));
          // Tests for an aim component, whether or not the plan applies it. The target and each of
          // its ancestors must be free of one, up to a root of the plan.
          EXPECT_FALSE(by_id.at(at)->aim) << check.order[i] << " aims through " << at;
          const auto up = parent_of.find(at);
          if (up == parent_of.end()) break;
          at = up->second;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
