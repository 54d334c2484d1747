// The Library's helpers as one table of texts: row ids (checked against a second, independent
// FNV-1a), actor keys and character labels, counted labels and out-of-date texts, the actor
// height the offline options start from (with implausible profile heights ignored and typed
// heights clamped), export names and take lengths.
#include "app/toolkit/LabelText.h"
#include "core/ActorProfile.h"
#include "support/CaseLabel.h"
#include "ui/postprocess/LibraryActions.h"
#include "ui/postprocess/LibraryRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The row id of a key written out once more from the definition, as a hex text.
std::string IndependentId(const std::string& key) {
  // The 64-bit FNV-1a: each byte is xored in before the multiplication, and the product wraps
  // modulo 2^64, which unsigned arithmetic defines. The other order would be FNV-1 and give other
  // ids.
  std::uint64_t h = 14695981039346656037ull;
  // Read as unsigned char: a signed char above 0x7f would be sign-extended and flip the upper bits
  // of the hash too.
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Folds the hash to 32 bits by xoring its upper half into its lower half, so both halves count
  // in the id.
  std::uint32_t id = static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(h >> 32);
  // ImGui takes an id of 0 for "no item", so a key that folds to 0 gets 1.
  if (id == 0) id = 1;
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", id);
  return text;
}

// The same eight padded digits as IndependentId gives, so that one literal in the table can check
// both.
std::string Hex(ImGuiID id) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", id);
  return text;
}

// Builds the take in memory only; the path is just text. Each actor's index equals its place,
// counted from 0, while keys count from 1: index 1 of T004 has the key "T004#2".
TakeInfo Take(const std::string& name, int actors) {
  TakeInfo take;
  take.name = name;
  take.path = "/p/takes/" + name;
  take.actors.resize(static_cast<std::size_t>(actors));
  for (int i = 0; i < actors; ++i) take.actors[static_cast<std::size_t>(i)].index = i;
  return take;
}

// Either text may be empty: the label cases go from the character's name to the rig, and to the
// default's label when both are empty.
TakeActorEntry Actor(const std::string& character_name, const std::string& rig) {
  TakeActorEntry actor;
  actor.character_name = character_name;
  actor.rig = rig;
  return actor;
}

// A take actor named "ann" and her profile with the two heights.
std::string HeightOf(float measured_m, float entered_m, bool with_profile = true) {
  // Stays empty without a profile, so that the actor's id finds nothing and the default height is
  // expected.
  std::vector<std::shared_ptr<const ActorProfile>> profiles;
  if (with_profile) {
    auto profile = std::make_shared<ActorProfile>();
    profile->id = "ann";
    profile->measured_height_m = measured_m;
    profile->height_m = entered_m;
    profiles.push_back(profile);
  }
  TakeActorEntry actor;
  actor.id = "ann";
  char text[16];
  // Two decimals hide the float noise of the sum. A plausible measured height wins as it is (1.80
  // over an entered 1.70); otherwise the entered one counts plus 0.05, so 175 measured and 1.60
  // entered give 1.65; with neither usable the result is 1.75.
  std::snprintf(text, sizeof(text), "%.2f", TakeActorHeight(profiles, actor));
  return text;
}

// Typed heights end between 0.50 and 3.00: 175 gives 3.00 and 0.1 gives 0.50. Not-a-number
// compares false with both bounds, so it needs its own answer, 1.75.
std::string Height(float typed_m) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.2f", ClampActorHeight(typed_m));
  return text;
}

// The helper's call is kept as a function, so it runs inside its own test and not while the table
// is built.
struct HelperCase {
  std::string label;
  std::function<std::string()> actual;
  std::string expected;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HelperCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.label; }

class LibraryHelpersTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(LibraryHelpersTest, GivesTheExpectedText) {
  EXPECT_EQ(GetParam().actual(), GetParam().expected);
}

// At namespace scope, so that the table's lambdas can use it without a capture.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// A row id checked twice has the same literal in both rows: if only the RowId row fails, the
// hashing changed; if both fail, the literal is wrong.
const HelperCase kHelperCases[] = {
    // Row ids.
    {"RowIdOfATake", [] { return Hex(RowId("T004")); }, "4a325d47"},
    {"RowIdOfATakeIndependently", [] { return IndependentId("T004"); }, "4a325d47"},
    {"RowIdOfASecondActorsCharacter",
     [] {
       // Adding the pieces one after another must give the id of the joined key,
       // "T004#2#character:hero", which the next row hashes in one go.
       const TakeInfo take = Take("T004", 2);
       return Hex(ActorKeyHash(take, 1).Add("#character:").Add("hero").Id());
     },
     "b55287fe"},
    {"RowIdOfASecondActorsCharacterIndependently",
     [] { return IndependentId("T004#2#character:hero"); },
     "b55287fe"},
    {"CollidingKeysShareAnIdBeforeTheMend",
     [] {
       // Two different keys that fold to the same 32 bits: RowId alone does not keep rows apart.
       return Hex(RowId("T225#3#character:char29")) + " " + Hex(RowId("T271#character:char2"));
     },
     "31bc3a47 31bc3a47"},
    // Actor keys and character labels.
    {"ActorKeyOfTheFirstActor", [] { return ActorKey(Take("T004", 2), 0); }, "T004"},
    {"ActorKeyOfTheSecondActor", [] { return ActorKey(Take("T004", 2), 1); }, "T004#2"},
    {"CharacterLabelIsTheCharacterName",
     [] { return CharacterLabel(Actor("Hero", "hero_rig")); },
     "Hero"},
    {"CharacterLabelFallsToTheRig",
     [] { return CharacterLabel(Actor("", "hero_rig")); },
     "hero_rig"},
    {"CharacterLabelOfTheDefaultRig",
     [] { return CharacterLabel(Actor("", "")); },
     "Default (Quor)"},
    // Counted labels and out-of-date texts.
    {"CountedLabelOfOneItem", [] { return CountedLabel("Export FBX", 1, 1); }, "Export FBX"},
    {"CountedLabelOfNoneOfOne",
     [] { return CountedLabel("Delete results", 0, 1); },
     "Delete results"},
    {"CountedLabelOfTwoOfThree", [] { return CountedLabel("Process", 2, 3); }, "Process (2)"},
    {"CountedLabelOfNoneOfTwo", [] { return CountedLabel("Process", 0, 2); }, "Process (0)"},
    {"OutOfDateTextWithOneReason",
     [] {
       // Only one flag is set, so the text must hold the opening line and a single reason.
       OutdatedResult result;
       result.rig_changed = true;
       return OutOfDateText(result);
     },
     "Out of date: retarget it again to bring it up to date.\n"
     "The character's rig changed since."},
    {"OutOfDateTextWithEveryReasonInOrder",
     [] {
       // Filled by position: the text first, then the four flags, all set, so that every reason
       // appears and their order is checked.
       OutdatedResult result{"hero", true, true, true, true};
       return OutOfDateText(result);
     },
     "Out of date: retarget it again to bring it up to date.\n"
     "The actor performance was solved again since.\n"
     "The clip file changed since.\n"
     "The character's rig changed since.\n"
     "The take was processed with other options since."},
    // Actor heights.
    {"MeasuredHeight", [] { return HeightOf(1.80f, 1.70f); }, "1.80"},
    {"EnteredHeightPlusFiveCentimetres", [] { return HeightOf(0.0f, 1.70f); }, "1.75"},
    {"NoProfile", [] { return HeightOf(0.0f, 0.0f, false); }, "1.75"},
    {"MeasuredInCentimetresFallsToTheEnteredHeight",
     [] { return HeightOf(175.0f, 1.60f); },
     "1.65"},
    {"MeasuredNotANumberFallsToTheEnteredHeight", [] { return HeightOf(kNan, 1.60f); }, "1.65"},
    {"BothImplausibleGiveTheDefault", [] { return HeightOf(175.0f, 180.0f); }, "1.75"},
    {"TypedCentimetresAreClamped", [] { return Height(175.0f); }, "3.00"},
    {"TypedTooSmallIsClamped", [] { return Height(0.1f); }, "0.50"},
    {"TypedPlausibleStays", [] { return Height(1.82f); }, "1.82"},
    {"TypedNotANumberIsTheDefault", [] { return Height(kNan); }, "1.75"},
    // Export names.
    {"ExportNameOfTheFirstActor",
     [] { return ExportName(Take("T010", 3), 0, "hero"); },
     "T010_hero"},
    {"ExportNameOfTheThirdActor",
     [] { return ExportName(Take("T010", 3), 2, "hero"); },
     "T010_hero_3"},
    // Take lengths.
    {"LengthJustUnderAMinute", [] { return FormatMinutesSeconds(59.99); }, "00:59"},
    {"LengthOfAHundredMinutes", [] { return FormatMinutesSeconds(6000.0); }, "100:00"},
    {"NegativeLength", [] { return FormatMinutesSeconds(-5.0); }, "00:00"},
    {"HugeLength", [] { return FormatMinutesSeconds(1e300); }, "00:00"},
};

// A new row in the table becomes a test without further code. Googletest wants the names unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Helpers,
                         LibraryHelpersTest,
                         ::testing::ValuesIn(kHelperCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
