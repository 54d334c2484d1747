/*
 * Checks how names for takes and actors are formed and read back, mostly on strings and paths
 * alone. One table drives NextTakeName, a second maps actor indexes to result folders and live
 * capture names, and a third goes the other way, from a results path to the name shown for it.
 * Only the last test needs real files, because LiveCaptureFbxPath answers by what is on disk.
 */
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "takes/TakeNames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The unnamed namespace matters here: the layout tests define a struct of the same name with other
// fields, and two such types with external linkage would clash in one program.
struct NextNameCase {
  const char* label;
  std::vector<std::string> names;
  std::string expected;
};

void PrintTo(const NextNameCase& c, std::ostream* os) { *os << c.label; }

class NextTakeNameTest : public ::testing::TestWithParam<NextNameCase> {};

TEST_P(NextTakeNameTest, NamesTheTakeAfterTheHighestNumber) {
  const NextNameCase& c = GetParam();
  EXPECT_EQ(NextTakeName(c.names), c.expected);
}

// Only a capital T followed by ASCII digits alone counts, so "T+5" and "T1 " are passed over
// although a lenient number parser would take them. Numbers are compared by value: T0042 leads to
// T043, and T1000 beats T999. T99999999999 does not fit in 32 bits and is ignored, which leaves
// T004 to decide.
const NextNameCase kNextNameCases[] = {
    {"NoNames", {}, "T001"},
    {"NoneMatch", {"t001", "T5_retake", "calibration", "T", "T-1", "T+5", " T1", "T1 "}, "T001"},
    {"GapsAreNotFilled", {"T001", "T002", "T007"}, "T008"},
    {"AnyOrder", {"T007", "T001", "T002"}, "T008"},
    {"LeadingZeros", {"T0042"}, "T043"},
    {"ManyLeadingZeros", {"T00000000000000000000000012"}, "T013"},
    {"MoreThanThreeDigits", {"T999"}, "T1000"},
    {"NumberNotText", {"T1000", "T999"}, "T1001"},
    {"TooLargeForThirtyTwoBits", {"T99999999999", "T004"}, "T005"},
    {"LargestNumberHasNoSuccessor", {"T2147483647"}, "T001"},
    {"LastNumberWithASuccessor", {"T2147483646", "T2147483647"}, "T2147483647"},
    {"NonAsciiDigits", {"T\xd9\xa1"}, "T001"},
};

INSTANTIATE_TEST_SUITE_P(Names,
                         NextTakeNameTest,
                         ::testing::ValuesIn(kNextNameCases),
                         testing::CaseLabel());

struct ActorNameCase {
  const char* label;
  std::size_t index;
  std::string results;  // relative to the take folder; "" is the folder itself
  std::string live_capture;
};

void PrintTo(const ActorNameCase& c, std::ostream* os) { *os << c.label; }

class ActorNamesTest : public ::testing::TestWithParam<ActorNameCase> {};

TEST_P(ActorNamesTest, SecondAndLaterActorsCarryTheirNumber) {
  const ActorNameCase& c = GetParam();
  const std::filesystem::path take = "/project/takes/T001";
  // Appending an empty path would add a trailing separator and make the two paths unequal, so the
  // first actor is compared with the take folder itself.
  EXPECT_EQ(ActorResultsPath(take, c.index), c.results.empty() ? take : take / c.results);
  EXPECT_EQ(LiveCaptureName(c.index), c.live_capture);
}

const ActorNameCase kActorNameCases[] = {
    {"FirstActor", 0, "", "live_capture"},
    {"SecondActor", 1, "actor_2", "live_capture_2"},
    {"TenthActor", 9, "actor_10", "live_capture_10"},
};

INSTANTIATE_TEST_SUITE_P(Actors,
                         ActorNamesTest,
                         ::testing::ValuesIn(kActorNameCases),
                         testing::CaseLabel());

struct ShownNameCase {
  const char* label;
  std::string path;
  std::string shown;
};

void PrintTo(const ShownNameCase& c, std::ostream* os) { *os << c.label; }

class ResultsShownNameTest : public ::testing::TestWithParam<ShownNameCase> {};

TEST_P(ResultsShownNameTest, NamesTheTakeOfAnActorsResults) {
  EXPECT_EQ(ResultsShownName(GetParam().path), GetParam().shown);
}

// A last folder is dropped only if it is actor_N with N from 2 up and no leading zero, the form
// that ActorResultsPath produces; other endings are shown as they stand.
const ShownNameCase kShownNameCases[] = {
    {"FirstActorsTakeFolder", "/project/takes/T001", "T001"},
    {"SecondActor", "/project/takes/T001/actor_2", "T001"},
    {"TwelfthActorWithATrailingSeparator", "/project/takes/walk/actor_12/", "walk"},
    {"AnFbxFile", "/project/animations/actor_2.fbx", "actor_2.fbx"},
    {"NoActorOne", "/project/takes/T001/actor_1", "actor_1"},
    {"NoLeadingZero", "/project/takes/T001/actor_02", "actor_02"},
    {"NoNumber", "/project/takes/T001/actor_", "actor_"},
    {"NotOnlyDigits", "/project/takes/T001/actor_2b", "actor_2b"},
};

INSTANTIATE_TEST_SUITE_P(Paths,
                         ResultsShownNameTest,
                         ::testing::ValuesIn(kShownNameCases),
                         testing::CaseLabel());

// The index is zero-based, so 1 finds live_capture_2.fbx and 0 looks for a file that was not
// written. A missing file and a missing folder both give an empty path.
TEST(LiveCaptureFbxPathTest, OnlyAFileThatWasWritten) {
  testing::TempDir take;
  testing::WriteFile(take / "live_capture_2.fbx", "fbx");
  EXPECT_EQ(LiveCaptureFbxPath(take.path(), 1), take / "live_capture_2.fbx");
  EXPECT_EQ(LiveCaptureFbxPath(take.path(), 0), std::filesystem::path());
  EXPECT_EQ(LiveCaptureFbxPath(take / "missing", 1), std::filesystem::path());
}

}  // namespace
}  // namespace quorvel
