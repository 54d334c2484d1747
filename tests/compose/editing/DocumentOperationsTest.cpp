/*
 * Checks the operations that edit a composition document: handing out ids, copying, pasting,
 * re-parenting and removing entities, and reading world matrices. Most checks are table rows,
 * where one function builds a document and a second runs the operation on it and compares the
 * outcome. A smaller table covers composition ids, and a plain test covers the ray that meets the
 * floor. The last test builds random trees from fixed seeds, removes or re-parents one entity in
 * each, and compares world matrices before and after with each other and with a product worked out
 * by hand.
 */
#include "compose/document/KeyTracks.h"
#include "compose/editing/DocumentOperations.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;

constexpr double kPi = 3.14159265358979323846;

// The turn is in degrees about the z axis and the scale is the same on the three axes. A scale of
// 0 is allowed and gives a transform whose matrix has no inverse, which some rows rely on.
Transform At(double x, double y, double z, double turn_z_deg = 0.0, double scale = 1.0) {
  Transform t;
  t.t = Eigen::Vector3d(x, y, z);
  t.r = Eigen::Quaterniond(Eigen::AngleAxisd(turn_z_deg * kPi / 180.0, Eigen::Vector3d::UnitZ()));
  t.s = Eigen::Vector3d::Constant(scale);
  return t;
}

// One row: a document, an operation on it, and a check of the outcome.
struct OperationCase {
  // Becomes part of the gtest test name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  std::string label;
  // A function rather than a finished document, so the document is built inside the running test
  // and rows share no state.
  std::function<CompositionDocument()> make;
  // Takes the document by mutable reference because the check runs the operation itself, often
  // several in a row, where later expectations depend on what earlier calls left behind.
  std::function<void(CompositionDocument&)> check;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.label; }

class DocumentOperationCaseTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(DocumentOperationCaseTest, GivesTheExpectedDocument) {
  CompositionDocument document = GetParam().make();
  GetParam().check(document);
}

CompositionDocument WithIds(std::vector<std::string> ids) {
  CompositionDocument d;
  for (const std::string& id : ids) d.entities.push_back(MakeEntity(id));
  return d;
}

// root with children a and b; b has child c. A sibling "other" stands apart.
CompositionDocument Tree() {
  CompositionDocument d;
  d.entities = {MakeEntity("e1"),
                MakeEntity("e2", "e1"),
                MakeEntity("e3", "e1"),
                MakeEntity("e4", "e3"),
                MakeEntity("other")};
  // The ids e1 to e4 are in use, so the first paste into this tree gets e5.
  d.next_id = 5;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    DocumentOperationCaseTest,
    ::testing::Values(
        OperationCase{"AddEntityAfterTheLargestGeneratedId",
                      [] {
                        return WithIds({"e3", "e10", "lamp"});
                      },
                      [](CompositionDocument& d) {
                        // The numbers are compared as numbers, not as text: 10 beats 3 although
                        // "e3" sorts after "e10", and "lamp" has no number to count. The new id is
                        // 10 + 1 and the counter moves on to 12.
                        EXPECT_EQ(AddEntity(d, "x"), "e11");
                        EXPECT_EQ(d.next_id, 12);
                      }},
        OperationCase{"AddEntityKeepsALargerStoredCounter",
                      [] {
                        auto d = WithIds({"e3"});
                        d.next_id = 40;
                        return d;
                      },
                      [](CompositionDocument& d) { EXPECT_EQ(AddEntity(d, "x"), "e40"); }},
        // Twenty digits overflowed the integer the number was read into.
        OperationCase{"AddEntityIgnoresIdsWithTooManyDigits",
                      [] {
                        return WithIds({"e99999999999999999999", "e1234567890", "e7"});
                      },
                      [](CompositionDocument& d) { EXPECT_EQ(AddEntity(d, "x"), "e8"); }},
        OperationCase{"AddEntityTakesNineDigits",
                      [] { return WithIds({"e999999998"}); },
                      [](CompositionDocument& d) { EXPECT_EQ(AddEntity(d, "x"), "e999999999"); }},
        // A file can hold the counter's last value: the ids handed out from there on, by adding,
        // pasting and duplicating, are still ones the document does not hold.
        OperationCase{"AddEntityAtTheTopOfTheRangeTakesTheSmallestFreeIds",
                      [] {
                        auto d = WithIds({"e1", "e3", "lamp"});
                        d.next_id = std::numeric_limits<std::int32_t>::max();
                        return d;
                      },
                      [](CompositionDocument& d) {
                        // The counter's last value is free, so it is used first. The counter
                        // cannot go up from there, and later ids fill the gaps from below.
                        EXPECT_EQ(AddEntity(d, "x"), "e2147483647");
                        // With e1 and e3 held, the free ids from below are e2, e4, e5 and e6. The
                        // add, paste and duplicate calls that follow take them in that order, so
                        // swapping these calls changes the expected ids.
                        EXPECT_EQ(AddEntity(d, "x"), "e2");
                        EXPECT_EQ(AddEntity(d, "x"), "e4");
                        EXPECT_EQ(PasteSubtree(d, CopySubtree(d, "e1"), std::nullopt), "e5");
                        EXPECT_EQ(DuplicateEntity(d, "lamp"), "e6");
                        // The counter must stay at its limit; one step more would overflow a
                        // 32-bit signed integer.
                        EXPECT_EQ(d.next_id, std::numeric_limits<std::int32_t>::max());
                        std::set<std::string> ids;
                        for (const Entity& e : d.entities) ids.insert(e.id);
                        EXPECT_EQ(ids.size(), d.entities.size()) << "an id was handed out twice";
                      }},
        // Ten digits are no generated id, yet the counter must not hand out one that is held.
        OperationCase{"AddEntityStepsOverAHeldIdAtTheCounter",
                      [] {
                        auto d = WithIds({"e1000000000", "e1000000001"});
                        d.next_id = 1000000000;
                        return d;
                      },
                      [](CompositionDocument& d) {
                        // The counter points at 1000000000, which is held, as is 1000000001, so
                        // the id is 1000000002. The counter then stands one past the id handed
                        // out, not one past where it started.
                        EXPECT_EQ(AddEntity(d, "x"), "e1000000002");
                        EXPECT_EQ(d.next_id, 1000000003);
                      }},
        OperationCase{"AddEntityIgnoresSignsAndLetters",
                      [] {
                        return WithIds({"e+5", "e-5", "e5a", "E9", "e"});
                      },
                      [](CompositionDocument& d) { EXPECT_EQ(AddEntity(d, "x"), "e1"); }},
        OperationCase{"NextClipId",
                      [] {
                        CompositionDocument d = WithIds({"a", "b"});
                        d.entities[0].animation.emplace();
                        for (const char* id : {"k1", "k4", "intro"}) {
                          ClipInstance c;
                          c.id = id;
                          d.entities[0].animation->push_back(c);
                        }
                        // An animation that is present but empty, as opposed to the default entity
                        // checked below, which had nothing put into it. Both start at k1.
                        d.entities[1].animation.emplace();
                        return d;
                      },
                      [](CompositionDocument& d) {
                        // Clip ids are counted within the one entity passed in: k1 and k4 lead to
                        // k5, "intro" is ignored, and the clips of the first entity have no effect
                        // on the second.
                        EXPECT_EQ(NextClipId(d.entities[0]), "k5");
                        EXPECT_EQ(NextClipId(d.entities[1]), "k1");
                        EXPECT_EQ(NextClipId(Entity()), "k1");
                      }},
        OperationCase{"PastingASubtreeTwiceMakesTwoIndependentCopies",
                      Tree,
                      [](CompositionDocument& d) {
                        // The copy is taken once and pasted twice, so pasting must leave the
                        // copied list as it was. It holds e3 and its child e4.
                        const auto copies = CopySubtree(d, "e3");
                        ASSERT_EQ(copies.size(), 2u);
                        const std::string first = PasteSubtree(d, copies, std::nullopt);
                        const std::string second = PasteSubtree(d, copies, std::nullopt);
                        // Each paste uses two ids, root first: e5 and e6, then e7 and e8. This is
                        // why the second root is e7 and not e6.
                        EXPECT_EQ(first, "e5");
                        EXPECT_EQ(second, "e7");
                        // Links inside the copy must point to the new ids. If they kept the old
                        // one, both pasted children would hang from the original e3.
                        EXPECT_EQ(d.FindEntity("e6")->parent->entity, "e5");
                        EXPECT_EQ(d.FindEntity("e8")->parent->entity, "e7");
                        // The copied root had e1 as its parent; pasting with no parent given
                        // leaves it at the top level.
                        EXPECT_FALSE(d.FindEntity("e5")->parent);
                        EXPECT_EQ(d.FindEntity("e5")->name, "e3 2");
                        EXPECT_EQ(d.FindEntity("e7")->name, "e3 3");
                      }},
        OperationCase{"PastingANumberedNameCountsOn",
                      [] {
                        CompositionDocument d;
                        d.entities = {MakeEntity("e1"), MakeEntity("e2")};
                        d.entities[0].name = "Chair";
                        d.entities[1].name = "Chair 2";
                        return d;
                      },
                      [](CompositionDocument& d) {
                        const std::string id = PasteSubtree(d, CopySubtree(d, "e2"), std::nullopt);
                        // The number at the end of the name is raised instead of a second one
                        // being added, so the copy of "Chair 2" is "Chair 3" and not "Chair 2 2".
                        EXPECT_EQ(d.FindEntity(id)->name, "Chair 3");
                      }},
        OperationCase{"PastedCharacterWithATakenColourGetsAFreeOne",
                      [] {
                        CompositionDocument d = WithIds({"e1", "e2"});
                        d.entities[0].character =
                            CharacterComponent{"hero", Eigen::Vector3d(0.36, 0.56, 0.92)};
                        d.entities[1].character =
                            CharacterComponent{"hero", Eigen::Vector3d(0.95, 0.56, 0.26)};
                        return d;
                      },
                      [](CompositionDocument& d) {
                        const std::string id = PasteSubtree(d, CopySubtree(d, "e1"), std::nullopt);
                        // The copied colour is still held by e1 and another one by e2, so the
                        // paste has to move on to a colour that neither uses.
                        EXPECT_TRUE(d.FindEntity(id)->character->color->isApprox(
                            Eigen::Vector3d(0.42, 0.76, 0.42)));
                      }},
        OperationCase{"DuplicateHangsFromTheSameJoint",
                      [] {
                        CompositionDocument d = WithIds({"e1", "e2"});
                        d.entities[1].parent = ParentRef{"e1", "RightHand"};
                        return d;
                      },
                      [](CompositionDocument& d) {
                        const std::string id = DuplicateEntity(d, "e2");
                        ASSERT_FALSE(id.empty());
                        // Both halves of the parent link have to survive, the entity and the
                        // joint; comparing the entity alone would miss a copy that dropped the
                        // joint.
                        EXPECT_EQ(*d.FindEntity(id)->parent, (ParentRef{"e1", "RightHand"}));
                        EXPECT_EQ(DuplicateEntity(d, "missing"), "");
                      }},
        OperationCase{
            "CopySubtreeOfACycleTakesEachOnce",
            [] {
              CompositionDocument d;
              // Each entity is a descendant of every other: b hangs from a, c from b, and a from c
              // again. The walk down must remember what it has taken, or it would come back to a
              // without end.
              d.entities = {MakeEntity("a", "c"), MakeEntity("b", "a"), MakeEntity("c", "b")};
              return d;
            },
            [](CompositionDocument& d) {
              EXPECT_EQ(CopySubtree(d, "a").size(), 3u);
              // An id that the document does not hold still comes back as the only member of its
              // own subtree, so a caller cannot use an empty result to detect it.
              EXPECT_EQ(CollectSubtree(d, "missing"), std::vector<std::string>{"missing"});
            }},
        OperationCase{"RemovingAParentRehangsTheChildInPlace",
                      [] {
                        CompositionDocument d = Tree();
                        // The 90 degree turn makes the order of the product visible. The child's
                        // (1, 0, 0) turns to (0, 1, 0), and adding the parent's (0, 0, 2) gives
                        // (0, 1, 2), now measured from e1.
                        d.FindEntity("e3")->transform = At(0, 0, 2, 90);
                        d.FindEntity("e4")->transform = At(1, 0, 0);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        ASSERT_TRUE(RemoveEntity(d, "e3", 0.0));
                        const Entity* child = d.FindEntity("e4");
                        EXPECT_EQ(child->parent->entity, "e1");
                        EXPECT_TRUE(child->transform.t.isApprox(Eigen::Vector3d(0, 1, 2), 1e-12));
                        // The entity is gone after the first call, so a second removal reports
                        // false.
                        EXPECT_FALSE(RemoveEntity(d, "e3", 0.0));
                      }},
        OperationCase{"RemovingTheActiveCameraClearsItAndItsShots",
                      [] {
                        CompositionDocument d = WithIds({"cam", "other"});
                        d.active_camera = "cam";
                        d.shots = {Shot{0.0, "cam"}, Shot{1.0, "other"}, Shot{2.0, "cam"}};
                        return d;
                      },
                      [](CompositionDocument& d) {
                        // Two of the three shots use the removed camera and go with it; the shot
                        // at 1.0 belongs to another camera and must stay.
                        RemoveEntity(d, "cam", 0.0);
                        EXPECT_EQ(d.active_camera, "");
                        ASSERT_EQ(d.shots.size(), 1u);
                        EXPECT_EQ(d.shots[0].camera, "other");
                      }},
        OperationCase{
            "RemovingAnAimTargetTurnsOrDropsTheAims",
            [] {
              CompositionDocument d = WithIds({"t", "u", "cam1", "cam2"});
              // The two cameras differ in one point: cam1 has a second aim key on another target,
              // while cam2 has nothing to fall back on.
              d.entities[2].aim =
                  AimComponent{AimTarget{"t", "Head", Eigen::Vector2d::Zero()}, 0.0};
              d.entities[2].keys.aim.resize(2);
              d.entities[2].keys.aim[0].v.entity = "t";
              d.entities[2].keys.aim[1].t = 1.0;
              d.entities[2].keys.aim[1].v = AimTarget{"u", "Hips", Eigen::Vector2d::Zero()};
              d.entities[3].aim = AimComponent{AimTarget{"t", "", Eigen::Vector2d::Zero()}, 0.0};
              return d;
            },
            [](CompositionDocument& d) {
              RemoveEntity(d, "t", 0.0);
              const Entity* cam1 = d.FindEntity("cam1");
              ASSERT_TRUE(cam1->aim);
              // The key on the removed target is dropped, and the aim itself turns to the target
              // of the key that is left, joint included. Without such a key the whole aim is
              // dropped, as for cam2.
              EXPECT_EQ(cam1->aim->target.entity, "u");
              EXPECT_EQ(cam1->aim->target.joint, "Hips");
              EXPECT_EQ(cam1->keys.aim.size(), 1u);
              EXPECT_FALSE(d.FindEntity("cam2")->aim);
            }},
        OperationCase{"ReparentOntoItselfOrADescendantIsRefused",
                      Tree,
                      [](CompositionDocument& d) {
                        // The whole document is compared at the end, so a refused call may not
                        // leave even part of a change, such as a raised counter or a cleared
                        // parent.
                        const CompositionDocument before = d;
                        EXPECT_FALSE(ReparentEntity(d, "e1", ParentRef{"e1", ""}, 0.0));
                        // e4 is a grandchild of e1, by way of e3, so looking at direct children is
                        // not enough to catch this cycle.
                        EXPECT_FALSE(ReparentEntity(d, "e1", ParentRef{"e4", ""}, 0.0));
                        EXPECT_FALSE(ReparentEntity(d, "e1", ParentRef{"missing", ""}, 0.0));
                        EXPECT_FALSE(ReparentEntity(d, "missing", std::nullopt, 0.0));
                        EXPECT_EQ(d, before);
                      }},
        OperationCase{"ReparentKeepsTheWorldPosition",
                      [] {
                        CompositionDocument d = WithIds({"up", "x"});
                        d.entities[0].transform = At(0, 0, 2);
                        d.entities[1].transform = At(1, 1, 1);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        ASSERT_TRUE(ReparentEntity(d, "x", ParentRef{"up", ""}, 0.0));
                        // The parent only shifts by (0, 0, 2), so the local position that keeps
                        // the place is (1, 1, 1) - (0, 0, 2) = (1, 1, -1).
                        EXPECT_TRUE(
                            d.FindEntity("x")->transform.t.isApprox(Eigen::Vector3d(1, 1, -1)));
                      }},
        // A parent scaled to nothing has no inverse: the values stay rather than become NaN.
        OperationCase{"ReparentOntoAScaleZeroParentKeepsFiniteValues",
                      [] {
                        CompositionDocument d = WithIds({"flat", "x"});
                        d.entities[0].transform = At(0, 0, 2, 0, 0.0);
                        d.entities[1].transform = At(1, 1, 1);
                        // A keyed value has to be converted to the new parent as well as the base
                        // transform, so it can go wrong in the same way and needs its own check.
                        d.entities[1].keys.transform.resize(1);
                        d.entities[1].keys.transform[0].t = 0.5;
                        d.entities[1].keys.transform[0].v = At(2, 0, 0);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        ASSERT_TRUE(ReparentEntity(d, "x", ParentRef{"flat", ""}, 0.0));
                        const Entity* x = d.FindEntity("x");
                        EXPECT_EQ(x->parent->entity, "flat");
                        // Compared exactly, without a tolerance, because the values must be left
                        // alone and not computed anew. The parent link still changes, so the
                        // entity may move in the world.
                        EXPECT_EQ(x->transform, At(1, 1, 1));
                        EXPECT_EQ(x->keys.transform[0].v, At(2, 0, 0));
                      }},
        OperationCase{"RemovingANonFiniteParentKeepsTheChildValues",
                      [] {
                        CompositionDocument d = Tree();
                        // One NaN in the parent's position would spread to the child through the
                        // matrix product.
                        d.FindEntity("e3")->transform.t.x() =
                            std::numeric_limits<double>::quiet_NaN();
                        d.FindEntity("e4")->transform = At(1, 0, 0);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        ASSERT_TRUE(RemoveEntity(d, "e3", 0.0));
                        // The removal still succeeds. The child keeps its local values as they
                        // were, since no finite place in the world could be worked out for it.
                        EXPECT_EQ(d.FindEntity("e4")->transform, At(1, 0, 0));
                      }},
        OperationCase{"WorldMatrixOfACycleOrJointChildIsNone",
                      [] {
                        CompositionDocument d;
                        // The parents of a and b form a cycle, and c is a plain top-level entity
                        // that serves as the parent for the joint case.
                        d.entities = {MakeEntity("a", "b"), MakeEntity("b", "a"), MakeEntity("c")};
                        d.entities.push_back(MakeEntity("hand"));
                        d.entities.back().parent = ParentRef{"c", "RightHand"};
                        d.entities.push_back(MakeEntity("orphan", "missing"));
                        d.entities.back().transform = At(3, 0, 0);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        EXPECT_FALSE(EntityWorldMatrix(d, "a", 0.0));
                        EXPECT_FALSE(EntityWorldMatrix(d, "hand", 0.0));
                        EXPECT_FALSE(EntityWorldMatrix(d, "none", 0.0));
                        // A parent id that the document does not hold counts as no parent, so the
                        // world matrix equals the local one. This differs from an unknown entity
                        // id, which gives none.
                        EXPECT_TRUE(
                            EntityWorldMatrix(d, "orphan", 0.0)->isApprox(At(3, 0, 0).ToMatrix()));
                      }},
        OperationCase{"ExtendRangeToClips",
                      [] {
                        CompositionDocument d = WithIds({"e1"});
                        d.entities[0].animation.emplace();
                        ClipInstance a;
                        a.start = 8.0;
                        a.out = 6.0;
                        a.speed = 2.0;
                        // The same clip with speed 0, where dividing by the speed would give an
                        // endless length.
                        ClipInstance still = a;
                        still.speed = 0.0;
                        d.entities[0].animation->push_back(a);
                        d.entities[0].animation->push_back(still);
                        return d;
                      },
                      [](CompositionDocument& d) {
                        d.ExtendRangeToClips();
                        // The end is the start plus the played length: 8 + 6 / 2 = 11. The clip
                        // with speed 0 must not push it any further.
                        EXPECT_EQ(d.range_end, 11.0);
                      }},
        OperationCase{"NextCompositionIdAndUniqueNames",
                      [] {
                        CompositionDocument d = WithIds({"e1", "e2"});
                        d.entities[0].name = "Camera";
                        d.entities[1].name = "Camera 2";
                        return d;
                      },
                      [](CompositionDocument& d) {
                        EXPECT_EQ(NextCompositionId({"c1", "c2", "mine", "c99999999999"}), "c3");
                        EXPECT_EQ(NextCompositionId({}), "c1");
                        // The plain name and the one numbered 2 are both taken, so 3 is next. A
                        // name that is free comes back without a number.
                        EXPECT_EQ(UniqueEntityName(d, "Camera"), "Camera 3");
                        EXPECT_EQ(UniqueEntityName(d, "Sun"), "Sun");
                      }},
        // A cycle among the parents ended the GUI in an endless walk upwards.
        OperationCase{"SelectionRootsStopAtACycle",
                      [] {
                        CompositionDocument d;
                        d.entities = {MakeEntity("a", "b"),
                                      MakeEntity("b", "c"),
                                      MakeEntity("c", "b"),
                                      MakeEntity("x", "a"),
                                      MakeEntity("y")};
                        return d;
                      },
                      [](CompositionDocument& d) {
                        // x goes because its ancestor a is selected too, the second y is a repeat,
                        // and "none" is not in the document. What is left keeps the order of the
                        // selection.
                        EXPECT_EQ(SelectionRoots(d, {"x", "y", "y", "none", "a"}),
                                  (std::vector<std::string>{"y", "a"}));
                        // The walk up from a enters the loop between b and c and never returns to
                        // a. Comparing only with the starting entity would therefore not end it.
                        EXPECT_EQ(SelectionRoots(d, {"a"}), std::vector<std::string>{"a"});
                      }},
        OperationCase{"TransformFromMatrixSplitsScaleAndTurn",
                      [] { return CompositionDocument(); },
                      [](CompositionDocument&) {
                        Transform t = At(1, 2, 3, 90);
                        t.s = Eigen::Vector3d(2, 1, 0.5);
                        const Transform back = TransformFromMatrix(t.ToMatrix());
                        EXPECT_TRUE(back.t.isApprox(t.t));
                        EXPECT_TRUE(back.s.isApprox(t.s));
                        // The turn is compared through the matrix, not as a quaternion, because q
                        // and -q stand for the same turn and either may come back.
                        EXPECT_TRUE(back.ToMatrix().isApprox(t.ToMatrix(), 1e-12));
                        Transform flat = At(0, 0, 0, 0, 0.0);
                        // With scale 0 the matrix columns have no length to divide by, so the
                        // split gives a scale of one in its place.
                        EXPECT_EQ(TransformFromMatrix(flat.ToMatrix()).s, Eigen::Vector3d::Ones());
                      }}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return info.param.label; });

// A new composition's id: one more than the largest generated one, and never an id in use,
// whatever its length.
struct CompositionIdCase {
  std::string label;
  std::vector<std::string> ids;
  std::string expected;
};

void PrintTo(const CompositionIdCase& c, std::ostream* os) { *os << c.label; }

class NextCompositionIdTest : public ::testing::TestWithParam<CompositionIdCase> {};

TEST_P(NextCompositionIdTest, IsFreeAmongTheIds) {
  const CompositionIdCase& c = GetParam();
  EXPECT_EQ(NextCompositionId(c.ids), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ids,
    NextCompositionIdTest,
    ::testing::Values(
        CompositionIdCase{"None", {}, "c1"},
        CompositionIdCase{"AfterTheLargest", {"c2", "c1", "mine"}, "c3"},
        CompositionIdCase{"TooLongToCountIsSkipped", {"c1", "c2", "c99999999999"}, "c3"},
        // Nine digits are the largest generated id: the next one has ten, and is in use.
        CompositionIdCase{"TenDigitsInUse", {"c999999999", "c1000000000"}, "c1000000001"},
        CompositionIdCase{"SeveralTenDigitsInUse",
                          {"c1000000001", "c999999999", "c1000000000", "c1000000003"},
                          "c1000000002"},
        CompositionIdCase{"OtherLettersDoNotCount", {"e5", "k9", "c2"}, "c3"}),
    testing::CaseLabel());

TEST(RayHitFloorTest, HitsOnlyGoingDownFromAbove) {
  // The direction is not of unit length, which does not matter since the result is a point: two
  // steps of (1, 0, -1) from height 2 reach (2, 0, 0).
  const auto hit = RayHitFloor(Eigen::Vector3d(0, 0, 2), Eigen::Vector3d(1, 0, -1));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->isApprox(Eigen::Vector3d(2, 0, 0)));
  EXPECT_FALSE(RayHitFloor(Eigen::Vector3d(0, 0, 2), Eigen::Vector3d(1, 0, 0)));
  // A ray that starts on the floor gives no hit, even when it points down; the start has to be
  // above it.
  EXPECT_FALSE(RayHitFloor(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, -1)));
  EXPECT_FALSE(RayHitFloor(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, 1)));
}

// --- Seeded random trees: re-parenting and removal keep every world matrix.

// The world matrix by hand: the product of local matrices up the chain; none for a cycle or a
// joint parent.
std::optional<Eigen::Matrix4d> ByHand(const CompositionDocument& d,
                                      const std::string& id,
                                      double t) {
  // An id that the document does not hold would leave this identity as the answer, so call it only
  // with ids taken from the same document.
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  const Entity* e = d.FindEntity(id);
  for (std::size_t steps = 0; e != nullptr; ++steps) {
    // A chain without a cycle visits each entity at most once, so more steps than there are
    // entities means the walk is going round.
    if (steps > d.entities.size()) return std::nullopt;
    // The parent's matrix goes on the left, because a point passes through the child's transform
    // first and through the parent's after it.
    m = TransformAt(*e, t).ToMatrix() * m;
    if (!e->parent) return m;
    if (!e->parent->joint.empty()) return std::nullopt;
    e = d.FindEntity(e->parent->entity);
  }
  // Reached when a parent id is not in the document. The last entity found then counts as the top,
  // which is how EntityWorldMatrix treats an orphan.
  return m;
}

Transform RandomTransform(std::mt19937& random) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Transform t;
  t.t = Eigen::Vector3d(u(random), u(random), u(random));
  // Scaled to unit length, since only a unit quaternion is a pure turn.
  t.r =
      Eigen::Quaterniond(Eigen::Vector4d(u(random), u(random), u(random), u(random)).normalized());
  // Uniform scale: a non-uniform parent would shear its children, which a Transform cannot
  // hold.
  t.s = Eigen::Vector3d::Constant(std::uniform_real_distribution<double>(0.5, 2.0)(random));
  return t;
}

// Entities e1..eN with random parents (some joints, some cycles), keyed at the same times.
// Either every entity is keyed at the key times or none is: an unkeyed entity under a keyed
// parent keeps its place only at the time of the change.
CompositionDocument RandomTree(std::mt19937& random, const std::vector<double>& key_times) {
  CompositionDocument d;
  // Drawn once for the whole document, not per entity, so that the rule above holds.
  const bool keyed = std::uniform_int_distribution<int>(0, 1)(random) == 0;
  const int count = std::uniform_int_distribution<int>(4, 12)(random);
  for (int i = 1; i <= count; ++i) {
    Entity e = MakeEntity("e" + std::to_string(i));
    e.transform = RandomTransform(random);
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    // Six draws in ten hang the entity from an earlier one, which by itself cannot close a cycle:
    // entity 5 picks from e1 to e4. The test for i > 1 also keeps the range 1 to i - 1 from being
    // empty for the first entity.
    if (i > 1 && kind < 6) {
      e.parent =
          ParentRef{"e" + std::to_string(std::uniform_int_distribution<int>(1, i - 1)(random)), ""};
    } else if (kind == 6) {
      // Any entity may be picked here, a later one or the entity itself, and this is where cycles
      // come from. The draws 8 and 9 set no parent, so they give further roots.
      e.parent =
          ParentRef{"e" + std::to_string(std::uniform_int_distribution<int>(1, count)(random)), ""};
    } else if (kind == 7 && i > 1) {
      e.parent = ParentRef{"e1", "Head"};
    }
    if (keyed) {
      for (const double t : key_times) {
        TransformKey key;
        key.t = t;
        key.v = RandomTransform(random);
        key.i = KeyInterpolation::kLinear;
        e.keys.transform.push_back(key);
      }
    }
    d.entities.push_back(std::move(e));
  }
  return d;
}

// Returns how many world matrices were compared.
int ExpectSameWorlds(const CompositionDocument& before,
                     const CompositionDocument& after,
                     const std::vector<double>& times) {
  int compared = 0;
  // Goes over the entities left after the change, so a removed one is not looked up.
  for (const Entity& e : after.entities) {
    for (const double t : times) {
      const auto old_world = EntityWorldMatrix(before, e.id, t);
      const auto new_world = EntityWorldMatrix(after, e.id, t);
      // Only what had a place, and still has one, can have kept it (a joint parent or a cycle
      // has none from the document alone).
      if (!old_world || !new_world) continue;
      ++compared;
      EXPECT_TRUE(old_world->isApprox(*new_world, 1e-9)) << e.id << " at " << t;
      // The two calls above share one implementation and could be wrong in the same way; the
      // separate product catches that. Its tolerance is tighter because it multiplies the same
      // local matrices, while the changed document has also been through an inverse.
      const auto hand = ByHand(after, e.id, t);
      EXPECT_TRUE(hand && hand->isApprox(*new_world, 1e-12)) << e.id << " at " << t;
    }
  }
  return compared;
}

TEST(DocumentOperationsTreeTest, ReparentAndRemoveKeepEveryWorldMatrix) {
  const std::vector<double> key_times = {0.0, 1.0, 2.5};
  const double t = 1.0;
  // Only the key times are compared. Between two keys, a product of interpolated transforms is in
  // general not the same as an interpolated product, so places there may differ.
  std::vector<double> times = key_times;
  int compared = 0;
  int moved_count = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    // Puts the seed in each failure message, so a single failing tree can be built again.
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const CompositionDocument before = RandomTree(random, key_times);
    const int n = static_cast<int>(before.entities.size());
    const std::string id = "e" + std::to_string(std::uniform_int_distribution<int>(1, n)(random));

    // The removal and the move each start from their own copy of the same tree, so neither sees
    // the result of the other.
    CompositionDocument removed = before;
    ASSERT_TRUE(RemoveEntity(removed, id, t));
    compared += ExpectSameWorlds(before, removed, times);

    CompositionDocument moved = before;
    std::optional<ParentRef> target;
    // Three draws in four name a parent; the fourth leaves the target unset and asks for the top
    // level.
    if (std::uniform_int_distribution<int>(0, 3)(random) != 0) {
      target =
          ParentRef{"e" + std::to_string(std::uniform_int_distribution<int>(1, n)(random)), ""};
    }
    // The random target can be the entity itself or one of its descendants. Such a move is
    // refused, and then the document must be equal to the one before it.
    if (ReparentEntity(moved, id, target, t)) {
      EXPECT_EQ(moved.FindEntity(id)->parent, target);
      compared += ExpectSameWorlds(before, moved, times);
      ++moved_count;
    } else {
      EXPECT_EQ(moved, before);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The trees are not all cycles and joints: most places are known and compared.
  EXPECT_GT(compared, 3000);
  // In the same way, a ReparentEntity that refused every move would satisfy the checks in the
  // loop, so a fair share of moves must have gone through.
  EXPECT_GT(moved_count, 100);
}

}  // namespace
}  // namespace quorvel
