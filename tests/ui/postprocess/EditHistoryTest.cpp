/*
 * Checks the undo history of an edit document in two ways: a table of small scenarios, and random
 * runs of commands against a reference list of document states. Scenarios start from a history
 * over the same two-section document, push commands, and look at step counts, names, revision and
 * content. In the random runs the model hears of every push, undo and redo just after the history
 * does, and what Push returns decides whether the model adds a state or replaces the current one.
 * Documents are compared with SameEdits, so next ids and the order of sections with equal starts
 * do not count.
 */
#include "support/CaseLabel.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/EditHistory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeSection;
using testing::SameEdits;
using testing::TwoHandDocument;

// A right-hand track holding sections 10 (10-20) and 11 (40-50).
EditDocument TwoSections() {
  EditDocument document = TwoHandDocument();
  document.tracks[1].sections = {MakeSection(10, 10, 20), MakeSection(11, 40, 50)};
  // One past the highest id in use, so that a section added with next_id cannot clash with 10 or
  // 11.
  document.next_id = 12;
  return document;
}

// Start and end are absolute frames, and the whole section is replaced: eases go to 0 and the
// shape to the default, which is what TwoSections has too.
std::unique_ptr<EditCommand> Move(std::uint64_t id, std::int32_t start, std::int32_t end) {
  return std::make_unique<SetSectionCommand>(MakeSection(id, start, end), "Move section");
}

struct HistoryCase {
  std::string label;
  std::function<void(EditHistory&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HistoryCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.label; }

class EditHistoryCases : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(EditHistoryCases, Behaves) {
  EditHistory history(TwoSections());
  GetParam().check(history);
}

const HistoryCase kHistoryCases[] = {
    {"MissingSectionCountsButChangesNothing",
     [](EditHistory& history) {
       // The push and undo leave one redo step, so that the RedoCount of 0 below shows that even a
       // command without a target drops it.
       history.Push(Move(10, 12, 22));
       ASSERT_TRUE(history.Undo());
       const std::uint64_t revision = history.Revision();
       history.Push(Move(99, 0, 5));
       EXPECT_EQ(history.Revision(), revision + 1);
       EXPECT_EQ(history.RedoCount(), 0u);
       EXPECT_TRUE(SameEdits(history.Document(), TwoSections()));
       // The push for the unknown id 99 took a step of its own, so there is something to undo
       // although the document stays the same.
       EXPECT_TRUE(history.Undo());
       EXPECT_TRUE(SameEdits(history.Document(), TwoSections()));
     }},
    {"SameSectionMergesInAGesture",
     [](EditHistory& history) {
       history.BeginMerge();
       history.Push(Move(10, 12, 22));
       // Push returns false when the command went into the last step. The single undo below
       // therefore goes from 15 straight back to 10, not to 12.
       EXPECT_FALSE(history.Push(Move(10, 15, 25)));
       history.EndMerge();
       EXPECT_EQ(history.UndoCount(), 1u);
       EXPECT_EQ(history.Document().tracks[1].sections[0].start, 15);
       history.Undo();
       EXPECT_TRUE(SameEdits(history.Document(), TwoSections()));
     }},
    {"OtherSectionsStayApart",
     [](EditHistory& history) {
       history.BeginMerge();
       history.Push(Move(10, 12, 22));
       EXPECT_TRUE(history.Push(Move(11, 41, 51)));
       history.EndMerge();
       EXPECT_EQ(history.UndoCount(), 2u);
     }},
    {"FirstOfAGestureNeverMergesBackwards",
     [](EditHistory& history) {
       // Same kind of command as those in the gesture, so only BeginMerge keeps the next push from
       // joining it. {3, 7} then merges into {2, 6}, and one undo gives {1, 5}.
       history.Push(std::make_unique<SetRangeCommand>(EditRange{1, 5}));
       history.BeginMerge();
       EXPECT_TRUE(history.Push(std::make_unique<SetRangeCommand>(EditRange{2, 6})));
       EXPECT_FALSE(history.Push(std::make_unique<SetRangeCommand>(EditRange{3, 7})));
       history.EndMerge();
       EXPECT_EQ(history.UndoCount(), 2u);
       history.Undo();
       ASSERT_TRUE(history.Document().used_range.has_value());
       EXPECT_EQ(history.Document().used_range->start, 1);
     }},
    {"KeepsTheLast200",
     [](EditHistory& history) {
       // 201 moves are one more than is kept: the step from 10-20 to 0-10 drops out, and 200 undos
       // stop at start 0 instead of 10.
       for (int i = 0; i < 201; ++i) history.Push(Move(10, i, i + 10));
       EXPECT_EQ(history.UndoCount(), 200u);
       while (history.Undo()) {
       }
       // The first move (to 0-10) can no longer be undone.
       EXPECT_EQ(history.Document().tracks[1].sections[0].start, 0);
     }},
    {"PushAfterUndoForgetsRedo",
     [](EditHistory& history) {
       history.Push(Move(10, 12, 22));
       history.Undo();
       history.Push(Move(10, 13, 23));
       EXPECT_FALSE(history.Redo());
     }},
    {"UndoOnEmptyKeepsTheRevision",
     [](EditHistory& history) {
       EXPECT_FALSE(history.Undo());
       EXPECT_EQ(history.Revision(), 0u);
     }},
    {"RemovedSectionGoesBackToItsIndexThenSorts",
     [](EditHistory& /*history*/) {
       // The command runs on a bare document, because the sections have to change between Apply
       // and Revert.
       EditDocument document = TwoSections();
       RemoveSectionCommand remove(11);
       remove.Apply(document);
       // Two sections gained in front: the old index 1 now lies among them.
       auto& sections = document.tracks[1].sections;
       // The track now holds 12, 13, 10. Putting 11 back at index 1 gives 12, 11, 13, 10, and
       // sorting by start (0, 2, 10, 40) moves it to the end.
       sections.insert(sections.begin(), {MakeSection(12, 0, 5), MakeSection(13, 2, 6)});
       remove.Revert(document);
       ASSERT_EQ(sections.size(), 4u);
       EXPECT_EQ(sections[0].id, 12u);
       EXPECT_EQ(sections[1].id, 13u);
       EXPECT_EQ(sections[2].id, 10u);
       EXPECT_EQ(sections[3].id, 11u);
       EXPECT_EQ(sections[3].start, 40);
     }},
    {"TrackFlagNames",
     [](EditHistory& history) {
       history.Push(std::make_unique<SetTrackFlagsCommand>(2, false, false));
       EXPECT_EQ(history.UndoName(), "Mute track");
       history.Push(std::make_unique<SetTrackFlagsCommand>(1, true, true));
       EXPECT_EQ(history.UndoName(), "Lock track");
       history.Push(std::make_unique<SetTrackFlagsCommand>(2, true, false));
       // Track 2 was muted two steps earlier, so undoing this step leaves it disabled again.
       EXPECT_EQ(history.UndoName(), "Show track");
       history.Undo();
       EXPECT_FALSE(history.Document().tracks[1].enabled);
     }},
    {"ClearRangeKeepsNoValues",
     [](EditHistory& history) {
       history.Push(std::make_unique<SetRangeCommand>(EditRange{4, 9}));
       history.Push(std::make_unique<SetRangeCommand>(std::nullopt));
       EXPECT_EQ(history.UndoName(), "Clear range");
       EXPECT_FALSE(history.Document().used_range.has_value());
       history.Undo();
       ASSERT_TRUE(history.Document().used_range.has_value());
       EXPECT_EQ(history.Document().used_range->end, 9);
     }},
    {"AddTakesItsIdForGood",
     [](EditHistory& history) {
       history.Push(std::make_unique<AddSectionCommand>(1, MakeSection(12, 0, 5), "Add section"));
       history.Undo();
       // The section is gone but its id 12 stays taken, so a redo cannot bring back an id that
       // another section got meanwhile.
       EXPECT_EQ(history.Document().next_id, 13u);
       EXPECT_EQ(history.RedoName(), "Add section");
     }},
};
INSTANTIATE_TEST_SUITE_P(Commands,
                         EditHistoryCases,
                         ::testing::ValuesIn(kHistoryCases),
                         testing::CaseLabel());

// A reference model: the list of documents the kept steps lead through, and where the history
// stands in it.
class HistoryModel {
 public:
  // The list is never empty: index 0 is the oldest document that undo can reach, and the cursor is
  // both the current index and the number of steps that can be undone.
  explicit HistoryModel(EditDocument start) : states_{std::move(start)} {}
  void Kept(const EditDocument& document) {
    // Cuts off the states after the cursor, as a new step forgets what could be redone.
    states_.resize(cursor_ + 1);
    states_.push_back(document);
    ++cursor_;
    // N steps join N + 1 documents. With 200 steps kept, the 201st push makes 202 states; dropping
    // the first shifts all indices down, so the cursor goes from 201 to 200.
    if (states_.size() > EditHistory::kMaxUndo + 1) {
      states_.erase(states_.begin());
      --cursor_;
    }
  }
  // A merged push changes the document without a new step: the current state is overwritten and
  // the cursor stays.
  void Merged(const EditDocument& document) {
    states_[cursor_] = document;
    states_.resize(cursor_ + 1);
  }
  // Neither this nor Redone checks bounds, so call them only after the history's own Undo or Redo
  // returned true.
  void Undone() { --cursor_; }
  void Redone() { ++cursor_; }
  const EditDocument& Current() const { return states_[cursor_]; }
  const EditDocument& Oldest() const { return states_.front(); }
  std::size_t Steps() const { return cursor_; }

 private:
  std::vector<EditDocument> states_;
  std::size_t cursor_ = 0;
};

// A random command on the document: add, move, remove, flags or range.
std::unique_ptr<EditCommand> RandomCommand(const EditDocument& document, std::mt19937& random) {
  std::vector<std::uint64_t> ids;
  for (const EditTrack& track : document.tracks) {
    for (const EditSection& section : track.sections) ids.push_back(section.id);
  }
  // 0 and 1 move, 2 removes, 3 sets flags, 4 sets the range and 5 adds. Without sections, 0 to 2
  // fall through to the add, so an emptied document fills up again.
  const int kind = std::uniform_int_distribution<int>(0, 5)(random);
  const auto frame = [&] { return std::uniform_int_distribution<int>(0, 90)(random); };
  if (!ids.empty() && kind <= 2) {
    const std::uint64_t id = ids[random() % ids.size()];
    if (kind == 2) return std::make_unique<RemoveSectionCommand>(id);
    const int start = frame();
    // The length is 1 to 9 frames, so the section is never empty.
    return std::make_unique<SetSectionCommand>(MakeSection(id, start, start + 1 + frame() % 9),
                                               "Move section");
  }
  if (kind == 3) {
    return std::make_unique<SetTrackFlagsCommand>(1 + random() % 2, random() % 2, random() % 2);
  }
  if (kind == 4) {
    if (random() % 3 == 0) return std::make_unique<SetRangeCommand>(std::nullopt);
    const int start = frame();
    return std::make_unique<SetRangeCommand>(EditRange{start, start + 5});
  }
  const int start = frame();
  return std::make_unique<AddSectionCommand>(
      1 + random() % 2, MakeSection(document.next_id, start, start + 10), "Add section");
}

TEST(EditHistoryModel, FollowsTheReferenceListOfDocuments) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    EditHistory history(TwoSections());
    HistoryModel model(TwoSections());
    // Past the 200 kept steps first, so that the oldest are dropped.
    for (int i = 0; i < 250; ++i) {
      // Outside a gesture each push must be a step of its own, hence the assertion on the result.
      ASSERT_TRUE(history.Push(RandomCommand(history.Document(), random)));
      model.Kept(history.Document());
    }
    EXPECT_EQ(history.UndoCount(), EditHistory::kMaxUndo);
    for (int op = 0; op < 600; ++op) {
      const int what = std::uniform_int_distribution<int>(0, 9)(random);
      if (what <= 4) {
        auto command = RandomCommand(history.Document(), random);
        if (history.Push(std::move(command))) {
          model.Kept(history.Document());
        } else {
          model.Merged(history.Document());
        }
      } else if (what <= 6) {
        // A gesture: the same section dragged over several frames leaves at most one step.
        const std::size_t before = history.UndoCount();
        const std::size_t steps = model.Steps();
        const EditDocument& document = history.Document();
        // Nothing has been pushed yet, so skipping the comparison at the end of the loop loses
        // nothing.
        if (document.tracks[1].sections.empty()) continue;
        // Copied once, so that all five moves go to the same section, whichever is in front later.
        const std::uint64_t id = document.tracks[1].sections.front().id;
        history.BeginMerge();
        for (int frame = 0; frame < 5; ++frame) {
          if (history.Push(Move(id, frame * 3, frame * 3 + 4))) {
            model.Kept(history.Document());
          } else {
            model.Merged(history.Document());
          }
        }
        history.EndMerge();
        // A full history stays at the limit: from 200 steps, a new one still leaves 200, not 201.
        EXPECT_LE(history.UndoCount(), std::min(before + 1, EditHistory::kMaxUndo));
        EXPECT_LE(model.Steps(), steps + 1);
      } else if (what <= 8) {
        const bool undone = history.Undo();
        // Compared before the model moves, while its step count still tells whether an undo was
        // possible.
        EXPECT_EQ(undone, model.Steps() > 0);
        if (undone) model.Undone();
      } else {
        // k undos then k redos come back to the same document.
        const EditDocument start = history.Document();
        int k = 0;
        // The limit is tested first, so an eighth undo is never made; k counts only undos that
        // happened, which is how many redos must succeed.
        while (k < 7 && history.Undo()) {
          model.Undone();
          ++k;
        }
        for (int i = 0; i < k; ++i) {
          ASSERT_TRUE(history.Redo());
          model.Redone();
        }
        EXPECT_TRUE(SameEdits(history.Document(), start));
      }
      ASSERT_TRUE(SameEdits(history.Document(), model.Current())) << "after operation " << op;
    }
    while (history.Undo()) model.Undone();
    // Not TwoSections: the first 250 pushes have already dropped the earliest states.
    EXPECT_TRUE(SameEdits(history.Document(), model.Oldest()));
  }
}

TEST(EditHistoryModel, UndoingEverythingRestoresTheStartWithin200Steps) {
  std::mt19937 random(7);
  EditHistory history(TwoSections());
  // Exactly as many pushes as steps are kept, so the starting document can still be reached; one
  // more step would lose it.
  for (int i = 0; i < 200; ++i) history.Push(RandomCommand(history.Document(), random));
  while (history.Undo()) {
  }
  EXPECT_TRUE(SameEdits(history.Document(), TwoSections()));
}

}  // namespace
}  // namespace quorvel
