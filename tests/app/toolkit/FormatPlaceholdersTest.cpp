/*
 * Compares the printf conversions and brace fields that FormatPlaceholders finds in a text, in
 * order of appearance, with the list in each row. Unfinished pieces are listed too, while escaped
 * percent signs and braces are not.
 */
#include "app/toolkit/FormatPlaceholders.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

struct PlaceholderCase {
  std::string label;
  std::string text;
  std::vector<std::string> placeholders;
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.label; }

class FormatPlaceholdersTest : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(FormatPlaceholdersTest, FindsThePlaceholdersInOrder) {
  EXPECT_EQ(FormatPlaceholders(GetParam().text), GetParam().placeholders);
}

// A space is a printf flag, so "100 % done" holds the conversion "% d", which takes the first
// letter of "done". In "{:.0f}%" the field ends at its brace and the percent sign left at the end
// counts as an unfinished conversion.
const PlaceholderCase kCases[] = {
    {"PlainText", "Cameras", {}},
    {"PrintfWithLengths", "Cameras %d/%zu calibrated", {"%d", "%zu"}},
    {"PrintfFlagsWidthPrecision", "%-8.2f m and %+05lld", {"%-8.2f", "%+05lld"}},
    {"PrintfStarWidth", "%*s|%.*f", {"%*s", "%.*f"}},
    {"PercentEscape", "100%% done", {}},
    {"PercentBeforeSpaceIsAConversion", "100 % done", {"% d"}},
    {"UnfinishedConversion", "50%", {"%"}},
    {"WritesThroughN", "%s%s%n", {"%s", "%s", "%n"}},
    {"FmtFields", "{} {} - {} {:.0f}%", {"{}", "{}", "{}", "{:.0f}", "%"}},
    {"FmtIndexedFields", "{1} before {0}", {"{1}", "{0}"}},
    {"FmtNestedSpec", "{:>{}}", {"{:>{}}"}},
    {"BraceEscapes", "{{literal}}", {}},
    {"UnclosedField", "Use { here", {"{"}},
    {"LoneClosingBrace", "a } b", {"}"}},
    {"Mixed", "%d of {}", {"%d", "{}"}},
};

INSTANTIATE_TEST_SUITE_P(Texts,
                         FormatPlaceholdersTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
