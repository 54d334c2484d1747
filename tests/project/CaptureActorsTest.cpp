#include "project/CaptureActors.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr ActorColor kNoColor = {-1, -1, -1};

struct PickCase {
  const char* label;
  std::vector<ActorColor> used;
  ActorColor expected;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.label; }

class PickActorColorTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickActorColorTest, TakesTheFirstFreePaletteColour) {
  const PickCase& c = GetParam();
  EXPECT_EQ(PickActorColor(c.used), c.expected);
}

std::vector<ActorColor> WholePaletteAnd(std::vector<ActorColor> more) {
  std::vector<ActorColor> used(kActorPalette.begin(), kActorPalette.end());
  used.insert(used.end(), more.begin(), more.end());
  return used;
}

const PickCase kPickCases[] = {
    {"Empty", {}, {0.36, 0.56, 0.92}},
    {"FirstTwoUsed", {kActorPalette[0], kActorPalette[1]}, {0.42, 0.76, 0.42}},
    {"UsedOutOfOrder", {kActorPalette[1], kActorPalette[0], kActorPalette[3]}, kActorPalette[2]},
    {"NoColourBlocksNothing", {kNoColor}, kActorPalette[0]},
    {"EightWithoutColour", std::vector<ActorColor>(8, kNoColor), kActorPalette[0]},
    {"WithinTolerance", {{0.36 + 5e-7, 0.56 - 5e-7, 0.92}}, kActorPalette[1]},
    {"BeyondTolerance", {{0.36 + 2e-6, 0.56, 0.92}}, kActorPalette[0]},
    {"AllEightUsed", WholePaletteAnd({}), kActorPalette[0]},
    {"AllEightUsedNineEntries", WholePaletteAnd({kNoColor}), kActorPalette[1]},
    {"AllEightUsedSeventeenEntries", WholePaletteAnd(WholePaletteAnd({})), kActorPalette[0]},
};

INSTANTIATE_TEST_SUITE_P(Colours,
                         PickActorColorTest,
                         ::testing::ValuesIn(kPickCases),
                         testing::CaseLabel());

struct FindCase {
  const char* label;
  std::string id;
  std::string name;
  // Index into the profile list below, or -1 for none.
  int expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class FindActorProfileTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindActorProfileTest, ByIdThenByName) {
  const FindCase& c = GetParam();
  auto make = [](std::string id, std::string name) {
    ActorProfile profile;
    profile.id = std::move(id);
    profile.name = std::move(name);
    return std::make_shared<const ActorProfile>(profile);
  };
  const std::vector<std::shared_ptr<const ActorProfile>> profiles = {
      make("anna", "Anna"), make("ben", "Ben"), make("ben", "Second Ben"), make("", "")};
  TakeActorEntry actor;
  actor.id = c.id;
  actor.name = c.name;
  const std::shared_ptr<const ActorProfile> found = FindActorProfile(profiles, actor);
  if (c.expected < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    EXPECT_EQ(found, profiles[static_cast<std::size_t>(c.expected)]);
  }
}

const FindCase kFindCases[] = {
    {"ById", "anna", "", 0},
    {"FirstOfEqualIds", "ben", "", 1},
    {"IdWinsOverName", "ben", "Anna", 1},
    {"UnknownIdIgnoresName", "carl", "Anna", -1},
    {"ByNameWithoutId", "", "Second Ben", 2},
    {"UnknownName", "", "Dora", -1},
    {"CaseSensitive", "Anna", "", -1},
    {"NeitherIdNorName", "", "", -1},
};

INSTANTIATE_TEST_SUITE_P(Profiles,
                         FindActorProfileTest,
                         ::testing::ValuesIn(kFindCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
