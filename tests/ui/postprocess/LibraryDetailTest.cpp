// The header of the Library's detail panel for a character's result of a take of two actors, in
// a window as narrow as the default layout's Library: a long take name gives way first, then the
// actor and the character are shortened too, each keeping its first few characters; nothing is
// drawn cut, and a shortened header names the whole title in its tooltip.
#include "support/CaseLabel.h"
#include "ui/postprocess/LibraryTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LibraryHost;
using ::testing::Not;
using ::testing::StartsWith;
using testing::UiHarness;
using testing::UiItem;

constexpr const char* kLongTake = "Winter studio session two actors walking and waving take one";
constexpr const char* kLongCharacter =
    "Tall lanky robot courier with a satchel, a long coat and a limp";
constexpr const char* kActor = "Annabelle Fairweather";
constexpr const char* kLongActor =
    "Bartholomew_Featherstonehaugh_stunt_double_for_the_rooftop_chase_and_the_final_fall";
const std::string kSeparator = " \u203A ";

struct HeaderCase {
  std::string label;
  std::string take;
  std::string character;
  // What the header shows: how it begins and what it holds.
  std::string begins;
  std::vector<std::string> holds;
  bool shortened;
  std::string actor = kActor;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class LibraryDetailHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LibraryDetailHeaderTest, TheTakeGivesWayFirst) {
  const HeaderCase& c = GetParam();
  LibraryHost host;
  ProjectCharacters characters = testing::TwoCharacters();
  characters.characters.push_back(testing::Character("robot", c.character));
  host.SetCharacters(characters);
  TakeInfo take = host.Take(c.take, 2, {"robot"});
  take.actors[0].name = c.actor;
  take.actors[1].name = "Annabelle Fairbanks";
  host.SetTakes({take});
  // As narrow as the Library of the default layout at 1280 x 800.
  const UiHarness::DrawFn draw = [&] {
    testing::PinWindow(host.window, ImVec2(0.0f, 0.0f), ImVec2(440.0f, 760.0f));
    host.window.Render(host.frame);
  };
  UiHarness ui;
  ui.Frames(2, draw);
  TakeTask task;
  task.take = take.path;
  task.character = "robot";
  host.window.ShowTaskResult(task);
  ui.Frames(3, draw);

  const UiItem* header = nullptr;
  for (const UiItem& item : ui.Items()) {
    if (item.label.ends_with("###detail")) header = &item;
  }
  ASSERT_NE(header, nullptr) << ui.DrawnText();
  const std::string shown = header->label.substr(0, header->label.size() - 9);
  const std::string whole = c.take + kSeparator + c.actor + kSeparator + c.character;
  EXPECT_THAT(shown, StartsWith(c.begins));
  for (const std::string& part : c.holds) EXPECT_THAT(shown, HasSubstr(part));
  EXPECT_EQ(shown != whole, c.shortened) << shown;
  EXPECT_THAT(ui.CutTexts(), IsEmpty());

  if (!c.shortened) return;
  // Hovered long enough for a header's tooltip: the whole title.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(whole)));
  ui.HoverAt(header->rect.GetCenter(), draw);
  ui.Frames(60, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr(whole));
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    LibraryDetailHeaderTest,
    ::testing::Values(
        HeaderCase{"ShortNames", "T042", "Hero", "T042", {kActor, "Hero"}, false},
        HeaderCase{"LongTake",
                   kLongTake,
                   "Hero",
                   "Winter",
                   {kSeparator + kActor + kSeparator + "Hero"},
                   true},
        // The take keeps its first few characters; the actor stays whole, the character begins.
        HeaderCase{"LongTakeAndCharacter",
                   kLongTake,
                   kLongCharacter,
                   "Winter",
                   {kSeparator + kActor + kSeparator + "Tall lanky"},
                   true},
        HeaderCase{"LongCharacter",
                   "T042",
                   kLongCharacter,
                   "T042" + kSeparator + kActor,
                   {"Tall lanky"},
                   true},
        // Each of the three keeps its first few characters.
        HeaderCase{"LongTakeActorAndCharacter",
                   kLongTake,
                   kLongCharacter,
                   "Winter",
                   {kSeparator + "Barth", kSeparator + "Tall lanky"},
                   true,
                   kLongActor}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
