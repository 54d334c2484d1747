/*
 * Checks which stored animation ReadTakeCharacterAnimation returns for a take folder and a
 * character id. Each table case writes animations into a fresh temporary folder, gives each
 * storage place its own rig name, and reads one back, so the rig name shows which place was read.
 * Two further tests cover failures: a damaged file in the character's own folder and an id that
 * contains a path.
 */
#include "offline/ReadTakeCharacterAnimation.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// A two-frame animation told apart from the others by its rig name.
CharacterPerformance Animation(const std::string& rig) {
  CharacterPerformance a;
  a.joints = {"Hips"};
  a.rig = rig;
  for (int f = 0; f < 2; ++f) {
    // Each per-frame list gets one entry per pass, so the lists stay the same length: frames 0 and
    // 1 at 0 and 33 ms.
    a.frame.push_back(f);
    a.ts_ms.push_back(33 * f);
    a.observed.push_back(true);
    a.root.emplace_back(0.0, 0.0, 1.0);
    a.rot.push_back({Eigen::Quaterniond::Identity()});
  }
  return a;
}

enum class Stored { kCharacter, kOtherCharacter, kOlderLayout };

struct Case {
  std::string label;
  std::vector<Stored> stored;
  std::string character;
  std::string found_rig;  // empty: none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ReadTakeCharacterAnimationTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadTakeCharacterAnimationTest, PrefersTheCharacterFolderOverTheOlderLayout) {
  const Case& c = GetParam();
  TempDir dir;
  for (Stored s : c.stored) {
    switch (s) {
      case Stored::kCharacter:
        WriteCharacterPerformance(TakeCharacterResultsDir(dir.path(), c.character),
                                  Animation("own"));
        break;
      case Stored::kOtherCharacter:
        WriteCharacterPerformance(TakeCharacterResultsDir(dir.path(), "someone"),
                                  Animation("other"));
        break;
      case Stored::kOlderLayout:
        WriteCharacterPerformance(TakeOfflineDir(dir.path()), Animation("older"));
        break;
    }
  }
  const std::optional<CharacterPerformance> read =
      ReadTakeCharacterAnimation(dir.path(), c.character);
  if (c.found_rig.empty()) {
    EXPECT_FALSE(read.has_value());
  } else {
    // Stops the test here when nothing was found, because the next lines dereference the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rig, c.found_rig);
    EXPECT_EQ(read->FrameCount(), 2u);
  }
}

// In "OlderLayoutForAnyId" the folder of "someone" and the older layout are filled and "quorl" is
// asked for, so "older" must come back. With an empty id, the write and the read both start from
// the same empty id.
const Case kCases[] = {
    {"Nothing", {}, "quorl", ""},
    {"OwnFolder", {Stored::kCharacter}, "quorl", "own"},
    {"EmptyIdReadsDefault", {Stored::kCharacter}, "", "own"},
    {"OtherCharacterIsNotTaken", {Stored::kOtherCharacter}, "quorl", ""},
    {"OlderLayoutForAnyId", {Stored::kOtherCharacter, Stored::kOlderLayout}, "quorl", "older"},
    {"OwnFolderBeforeOlderLayout", {Stored::kOlderLayout, Stored::kCharacter}, "quorl", "own"},
};

INSTANTIATE_TEST_SUITE_P(Layouts,
                         ReadTakeCharacterAnimationTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

TEST(ReadTakeCharacterAnimationErrors, ADamagedAnimationIsAnErrorNotAFallBack) {
  TempDir dir;
  // This animation is intact, so a reader that fell back to it would return "older" and throw
  // nothing.
  WriteCharacterPerformance(TakeOfflineDir(dir.path()), Animation("older"));
  const std::filesystem::path own = TakeCharacterResultsDir(dir.path(), "quorl");
  WriteCharacterPerformance(own, Animation("own"));
  WriteFile(own / "animation.jsonl", "{not json\n");
  const std::string error = Thrown([&] { ReadTakeCharacterAnimation(dir.path(), "quorl"); });
  EXPECT_NE(error.find((own / "animation.jsonl").string()), std::string::npos) << error;
}

TEST(ReadTakeCharacterAnimationErrors, AnIdThatIsNoFileNameIsRefused) {
  TempDir dir;
  // The take is empty, so a lookup without a check of the id would merely find nothing, as in
  // "Nothing" above; the exception shows that the id itself is examined.
  EXPECT_THROW(ReadTakeCharacterAnimation(dir.path(), "../quorl"), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
