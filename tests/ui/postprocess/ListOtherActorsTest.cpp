/*
 * Checks which other actors ListOtherActors returns when one actor of a take is opened, and what
 * each returned entry carries. Both parts start from the same made-up take of four actors, whose
 * results differ in whether they include the actor's own character. The table opens different
 * indices and compares names in order, while the last test opens one index and reads the entries
 * field by field.
 */
#include "support/CaseLabel.h"
#include "support/ListedTakes.h"
#include "ui/postprocess/ListOtherActors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::ElementsAreArray;

// Ann has her own result; Bob has a result only for a character that is not his; Cid has his
// own among others; Dee has nothing.
TakeInfo FourActorTake() {
  TakeInfo take;
  take.name = "T004";
  take.path = "/p/takes/T004";
  take.actors = {testing::ListedActor(take.path, 0, "Ann", "a", {"a"}),
                 testing::ListedActor(take.path, 1, "Bob", "b", {"x"}),
                 testing::ListedActor(take.path, 2, "Cid", "c", {"x", "c"}),
                 testing::ListedActor(take.path, 3, "Dee", "d", {})};
  return take;
}

// `opened` is a zero-based index into the take's actors, and `names` is the exact list expected,
// order included.
struct OthersCase {
  std::string label;
  std::size_t opened;
  std::vector<std::string> names;
};

void PrintTo(const OthersCase& c, std::ostream* os) { *os << c.label; }

class ListOtherActorsCases : public ::testing::TestWithParam<OthersCase> {};

TEST_P(ListOtherActorsCases, ListsTheOthersWithTheirOwnCharactersResult) {
  std::vector<std::string> names;
  for (const PostProcessRequestActor& other : ListOtherActors(FourActorTake(), GetParam().opened)) {
    names.push_back(other.actor_name);
  }
  EXPECT_THAT(names, ElementsAreArray(GetParam().names));
}

// Bob and Dee are missing from each row, since neither has a result for his or her own character.
// Opening index 0 also drops Ann, which leaves Cid. Index 7 matches no actor, so nobody is dropped
// as the opened one and the list is the same as for index 1 or 3.
const OthersCase kOthersCases[] = {
    {"FirstOpened", 0, {"Cid"}},
    {"ActorWithoutOwnResultOpened", 1, {"Ann", "Cid"}},
    {"OwnResultAmongOthersOpened", 2, {"Ann"}},
    {"LastOpened", 3, {"Ann", "Cid"}},
    {"IndexPastTheActors", 7, {"Ann", "Cid"}},
};
INSTANTIATE_TEST_SUITE_P(Takes,
                         ListOtherActorsCases,
                         ::testing::ValuesIn(kOthersCases),
                         testing::CaseLabel());

TEST(ListOtherActors, CarriesEachActorsFolderRigCharacterColourAndLiveFile) {
  TakeInfo take = FourActorTake();
  // Only Cid is given a colour and a live file, so Ann's entry covers the case where both are
  // absent.
  take.actors[2].color = std::array<double, 3>{0.1, 0.2, 0.3};
  take.actors[2].live_capture_fbx = "/p/takes/T004/live_capture_3.fbx";

  // Index 1 is Bob, who would not be listed anyway, so Ann and Cid both remain.
  const std::vector<PostProcessRequestActor> others = ListOtherActors(take, 1);

  ASSERT_EQ(others.size(), 2u);
  const PostProcessRequestActor& ann = others[0];
  EXPECT_EQ(ann.results_dir, "/p/takes/T004");
  EXPECT_EQ(ann.rig, "a_rig");
  EXPECT_EQ(ann.character, "a");
  EXPECT_FALSE(ann.colour.has_value());
  EXPECT_EQ(ann.live_file, "");
  const PostProcessRequestActor& cid = others[1];
  // Folder numbers count from one: the actor at index 2 has actor_3, while the first actor's
  // results lie in the take folder itself.
  EXPECT_EQ(cid.results_dir, "/p/takes/T004/actor_3");
  EXPECT_EQ(cid.rig, "c_rig");
  EXPECT_EQ(cid.character, "c");
  EXPECT_EQ(cid.actor_name, "Cid");
  ASSERT_TRUE(cid.colour.has_value());
  EXPECT_EQ(*cid.colour, (PostProcessColour{0.1, 0.2, 0.3}));
  EXPECT_EQ(cid.live_file, "/p/takes/T004/live_capture_3.fbx");
}

}  // namespace
}  // namespace quorvel
