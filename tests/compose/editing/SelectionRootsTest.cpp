// Selection roots: what a drag, copy or gizmo of a selection acts on, including the parent
// cycles a hand-edited file may hold.
#include "compose/editing/DocumentOperations.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeEntity;
using Ids = std::vector<std::string>;

struct RootsCase {
  std::string label;
  // (id, parent id) in document order; an empty parent id is a root.
  std::vector<std::pair<std::string, std::string>> tree;
  Ids selection;
  Ids expected;
};

void PrintTo(const RootsCase& c, std::ostream* os) { *os << c.label; }

class SelectionRootsTest : public ::testing::TestWithParam<RootsCase> {};

TEST_P(SelectionRootsTest, KeepsOnlyTheUppermostListed) {
  CompositionDocument document;
  for (const auto& [id, parent] : GetParam().tree) {
    document.entities.push_back(MakeEntity(id, parent));
  }
  EXPECT_EQ(SelectionRoots(document, GetParam().selection), GetParam().expected);
}

const std::vector<std::pair<std::string, std::string>> kChain = {
    {"a", ""}, {"b", "a"}, {"c", "b"}, {"d", ""}};

INSTANTIATE_TEST_SUITE_P(
    Selections,
    SelectionRootsTest,
    ::testing::Values(
        RootsCase{"Empty", kChain, {}, {}},
        RootsCase{"NoneNamesAnEntity", kChain, {"x", "y"}, {}},
        RootsCase{"ParentThenChild", kChain, {"a", "b"}, {"a"}},
        RootsCase{"ChildThenParent", kChain, {"b", "a"}, {"a"}},
        RootsCase{"GrandchildWithoutItsParent", kChain, {"c", "d", "a"}, {"d", "a"}},
        RootsCase{"RepeatedKeptOnceAtItsFirstPlace", kChain, {"d", "b", "d"}, {"d", "b"}},
        RootsCase{"MissingParentIsARoot", {{"a", "gone"}, {"b", "a"}}, {"b", "a"}, {"a"}},
        RootsCase{"TwoInACycleBothKept", {{"a", "b"}, {"b", "a"}}, {"a", "b"}, {"a", "b"}},
        // c hangs below the cycle a <-> b: the cycle's members are roots, c is below them.
        RootsCase{"BelowACycleAllListed",
                  {{"a", "b"}, {"b", "a"}, {"c", "a"}},
                  {"c", "a", "b"},
                  {"a", "b"}},
        RootsCase{"BelowACycleOnlyItListed", {{"a", "b"}, {"b", "a"}, {"c", "a"}}, {"c"}, {"c"}},
        RootsCase{"SelfParent", {{"a", "a"}, {"b", "a"}}, {"b", "a"}, {"a"}},
        RootsCase{"CycleAboveAListedAncestorless",
                  {{"a", "b"}, {"b", "c"}, {"c", "b"}, {"x", "a"}, {"y", ""}},
                  {"x", "y", "y", "none", "a"},
                  {"y", "a"}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
