// The question before leaving work that could not be saved, in the windowless harness: every
// way of leaving with the take's edits, the composition's changes, both or nothing unsaved,
// answered "Keep working" or "Discard"; the step runs at once when it loses nothing, and once
// the work reached the disk while the question waited. "Discard" drops the work it named, and
// only that.
#include "app/toolkit/UnsavedWork.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Leaving = UnsavedWork::Leaving;
using testing::UiHarness;

constexpr const char* kTakeText = "The Sequencer edits of T001 could not be saved.";
constexpr const char* kCompositionText = "The last 2 changes to Stage could not be saved.";

enum class Answer { kNone, kKeepWorking, kDiscard };

struct LeaveCase {
  std::string label;
  Leaving leaving;
  bool take_unsaved;
  bool composition_unsaved;
  Answer answer;
  // What the question must say last.
  const char* consequence;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.label; }

std::vector<LeaveCase> LeaveCases() {
  struct Way {
    const char* name;
    Leaving leaving;
    const char* consequence;
  };
  const Way ways[] = {
      {"Take", Leaving::kTake, "Leaving this take discards what could not be saved."},
      {"Composition",
       Leaving::kComposition,
       "Leaving this composition discards what could not be saved."},
      {"Project", Leaving::kProject, "Leaving this project discards what could not be saved."},
  };
  std::vector<LeaveCase> cases;
  for (const Way& way : ways) {
    for (const bool take : {false, true}) {
      for (const bool composition : {false, true}) {
        const bool lost = (take && way.leaving != Leaving::kComposition) ||
                          (composition && way.leaving != Leaving::kTake);
        std::vector<Answer> answers = {Answer::kNone};
        if (lost) answers = {Answer::kKeepWorking, Answer::kDiscard};
        for (const Answer answer : answers) {
          std::string label = std::string("Leaving") + way.name;
          if (take) label += "UnsavedTakeEdits";
          if (composition) label += "UnsavedComposition";
          if (!take && !composition) label += "AllSaved";
          if (answer == Answer::kKeepWorking) label += "KeepWorking";
          if (answer == Answer::kDiscard) label += "Discard";
          cases.push_back({label, way.leaving, take, composition, answer, way.consequence});
        }
      }
    }
  }
  return cases;
}

// The unsaved work with the two kinds the application has, each lost as there.
struct LeaveHost {
  LeaveHost() {
    work.Add({[this](bool quitting) {
                if (!take_unsaved) return std::string();
                return std::string(quitting ? "quit take" : kTakeText);
              },
              {Leaving::kTake, Leaving::kProject},
              [this] { ++take_discarded; }});
    work.Add({[this](bool quitting) {
                if (!composition_unsaved) return std::string();
                return quitting ? std::string("quit composition") : composition_text;
              },
              {Leaving::kComposition, Leaving::kProject},
              [this] { ++composition_discarded; }});
  }

  void Leave(Leaving leaving) {
    work.Leave(
        leaving, [this] { ++left; }, [this] { ++kept; });
  }
  bool Asking() const { return ui.FindItem("Keep working") != nullptr; }
  bool Shows(const char* text) const { return ui.DrawnText().find(text) != std::string::npos; }

  UiHarness ui;
  UnsavedWork work;
  bool take_unsaved = false;
  bool composition_unsaved = false;
  // What the composition's entry says of its unsaved changes.
  std::string composition_text = kCompositionText;
  int left = 0;
  int kept = 0;
  // How often each entry was told its work was discarded.
  int take_discarded = 0;
  int composition_discarded = 0;
  UiHarness::DrawFn draw = [this] { work.Render(); };
};

class UnsavedWorkTest : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(UnsavedWorkTest, AsksOnlyWhenTheStepLosesSomething) {
  const LeaveCase& c = GetParam();
  LeaveHost host;
  host.take_unsaved = c.take_unsaved;
  host.composition_unsaved = c.composition_unsaved;
  host.ui.Frames(2, host.draw);
  testing::LogCapture log;

  host.Leave(c.leaving);
  if (c.answer == Answer::kNone) {
    EXPECT_EQ(host.left, 1) << "nothing is lost: the step runs at once";
    host.ui.Frame(host.draw);
    EXPECT_FALSE(host.Asking());
    EXPECT_EQ(host.take_discarded + host.composition_discarded, 0);
    return;
  }
  EXPECT_EQ(host.left, 0) << "the step waits for the answer";
  // The popup takes clicks once it has been laid out.
  host.ui.Frames(3, host.draw);
  ASSERT_TRUE(host.Asking());
  EXPECT_TRUE(host.work.asking());
  const bool take_lost = c.take_unsaved && c.leaving != Leaving::kComposition;
  const bool composition_lost = c.composition_unsaved && c.leaving != Leaving::kTake;
  EXPECT_EQ(host.Shows(kTakeText), take_lost) << host.ui.DrawnText();
  EXPECT_EQ(host.Shows(kCompositionText), composition_lost) << host.ui.DrawnText();
  EXPECT_TRUE(host.Shows(c.consequence)) << host.ui.DrawnText();
  EXPECT_EQ(host.left + host.kept, 0);

  // A second step meanwhile is kept at once; the first still waits.
  host.Leave(c.leaving);
  EXPECT_EQ(host.kept, 1);
  EXPECT_EQ(host.left, 0);
  host.kept = 0;

  ASSERT_TRUE(host.ui.Click(c.answer == Answer::kDiscard ? "Discard" : "Keep working", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.Asking());
  EXPECT_FALSE(host.work.asking());
  EXPECT_EQ(host.left, c.answer == Answer::kDiscard ? 1 : 0);
  EXPECT_EQ(host.kept, c.answer == Answer::kKeepWorking ? 1 : 0);
  const bool discarded = c.answer == Answer::kDiscard;
  EXPECT_EQ(host.take_discarded, discarded && take_lost ? 1 : 0);
  EXPECT_EQ(host.composition_discarded, discarded && composition_lost ? 1 : 0);
  // What was discarded is logged; keeping logs nothing.
  const bool logged = log.Text().find("[UnsavedWork] discarded: ") != std::string::npos;
  EXPECT_EQ(logged, c.answer == Answer::kDiscard) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         UnsavedWorkTest,
                         ::testing::ValuesIn(LeaveCases()),
                         testing::CaseLabel());

// Work saved while the question waits (a failed save tried again): the step runs, nothing is
// discarded.
TEST(UnsavedWorkSaved, MeanwhileTheStepRunsWithoutAnAnswer) {
  LeaveHost host;
  host.composition_unsaved = true;
  host.ui.Frames(2, host.draw);
  testing::LogCapture log;
  host.Leave(Leaving::kComposition);
  host.ui.Frames(3, host.draw);
  ASSERT_TRUE(host.Asking());

  host.composition_unsaved = false;
  host.ui.Frame(host.draw);
  EXPECT_EQ(host.left, 1);
  EXPECT_EQ(host.kept, 0);
  host.ui.Frame(host.draw);
  EXPECT_FALSE(host.Asking());
  EXPECT_EQ(log.Text().find("discarded"), std::string::npos) << log.Text();
  EXPECT_EQ(host.composition_discarded, 0);
}

// A step that goes through later (another project, opened on the project's thread): "Discard"
// starts it, and the work it named goes only once it went through, and only while the entry
// still names that work; refused, the work stays, asked about again, and quitting names it.
enum class Settled { kWentThrough, kRefused, kWentThroughOtherWork };

struct LaterCase {
  std::string label;
  Settled settled;
};

void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.label; }

class UnsavedWorkLaterTest : public ::testing::TestWithParam<LaterCase> {};

TEST_P(UnsavedWorkLaterTest, DiscardsOnlyOnceTheStepWentThrough) {
  const LaterCase& c = GetParam();
  LeaveHost host;
  host.take_unsaved = true;
  host.composition_unsaved = true;
  std::optional<bool> outcome;
  int started = 0;
  const auto leave_later = [&] {
    host.work.LeaveLater(Leaving::kProject, [&]() -> UnsavedWork::Outcome {
      ++started;
      return [&] { return outcome; };
    });
  };
  host.ui.Frames(2, host.draw);
  testing::LogCapture log;
  leave_later();
  host.ui.Frames(3, host.draw);
  ASSERT_TRUE(host.Asking());
  ASSERT_TRUE(host.ui.Click("Discard", host.draw));
  host.ui.Frame(host.draw);
  EXPECT_EQ(started, 1);

  // Under way: nothing is discarded yet, and quitting still names the work.
  host.work.Follow();
  host.work.Follow();
  EXPECT_EQ(host.take_discarded + host.composition_discarded, 0);
  EXPECT_EQ(host.work.Lost(std::nullopt).size(), 2u);
  EXPECT_EQ(log.Text().find("[UnsavedWork] discarded: "), std::string::npos) << log.Text();

  outcome = c.settled != Settled::kRefused;
  // The take's edits were saved meanwhile and the composition now holds other changes: none of
  // that is the work the question named.
  if (c.settled == Settled::kWentThroughOtherWork) {
    host.take_unsaved = false;
    host.composition_text = "The last 3 changes to Stage could not be saved.";
  }
  // An entry added meanwhile does not confuse which entry the held work belongs to.
  host.work.Add({[](bool) { return std::string(); }, {Leaving::kProject}});
  host.work.Follow();
  host.work.Follow();
  const bool discards = c.settled == Settled::kWentThrough;
  EXPECT_EQ(host.take_discarded, discards ? 1 : 0);
  EXPECT_EQ(host.composition_discarded, discards ? 1 : 0);
  EXPECT_EQ(log.Count(std::string("warning|[UnsavedWork] discarded: ") + kTakeText),
            discards ? 1 : 0)
      << log.Text();
  EXPECT_EQ(log.Count(std::string("info|[UnsavedWork] kept: ") + kCompositionText),
            c.settled == Settled::kRefused ? 1 : 0)
      << log.Text();
  if (c.settled != Settled::kRefused) return;

  // Refused: the work stays as it was; leaving asks again, and quitting names it.
  EXPECT_EQ(host.work.Lost(std::nullopt).size(), 2u);
  outcome.reset();
  leave_later();
  host.ui.Frames(3, host.draw);
  EXPECT_TRUE(host.Asking());
  EXPECT_TRUE(host.Shows(kTakeText)) << host.ui.DrawnText();
  EXPECT_TRUE(host.Shows(kCompositionText)) << host.ui.DrawnText();
  EXPECT_EQ(started, 1) << "the step waits for the answer";
}

INSTANTIATE_TEST_SUITE_P(Outcomes,
                         UnsavedWorkLaterTest,
                         ::testing::Values(LaterCase{"WentThrough", Settled::kWentThrough},
                                           LaterCase{"Refused", Settled::kRefused},
                                           LaterCase{"WentThroughWithOtherWorkShown",
                                                     Settled::kWentThroughOtherWork}),
                         testing::CaseLabel());

// Quitting loses every entry, in their order and in their quitting form.
TEST(UnsavedWorkQuit, QuittingLosesEveryEntry) {
  LeaveHost host;
  EXPECT_TRUE(host.work.Lost(std::nullopt).empty());
  host.take_unsaved = true;
  host.composition_unsaved = true;
  EXPECT_EQ(host.work.Lost(std::nullopt),
            (std::vector<std::string>{"quit take", "quit composition"}));
}

}  // namespace
}  // namespace quorvel
