/*
 * Checks the undo history in two ways: long random runs compared step by step with a simple model,
 * and short scenarios with a fixed expected end. The model keeps a list of documents and a cursor,
 * and each random operation is applied to both sides before their whole visible state is compared.
 * Documents are compared by pointer, so undo and redo must give back the very objects that were
 * pushed. Gestures are the delicate part: edits between a begin and its end merge into one step,
 * and undo and redo are refused meanwhile.
 */
#include "compose/editing/CompositionHistory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Document = std::shared_ptr<const CompositionDocument>;

// The id is the same for every document, so two made with the same name have equal content but
// different addresses. The rows where a gesture returns to its beginning depend on that.
Document MakeDocument(const std::string& name) {
  auto document = std::make_shared<CompositionDocument>();
  document->id = "c1";
  document->name = name;
  return document;
}

// The history as a list of documents and a cursor: what a user expects of undo and redo.
struct HistoryModel {
  // Labels number one fewer than documents. Documents behind `oldest` stay in the list, so indices
  // never shift when undo steps run out.
  std::vector<Document> documents;
  std::vector<std::string> labels;  // labels[i]: the edit that led from documents[i] to i + 1
  std::size_t cursor = 0;
  std::size_t oldest = 0;  // the earliest document still reachable by Undo
  int depth = 0;
  // True once the innermost begun gesture has recorded its step; further edits then replace the
  // current document.
  bool merged = false;

  explicit HistoryModel(Document first) { documents.push_back(std::move(first)); }

  void Push(const Document& document, const std::string& label) {
    if (depth > 0 && merged) {
      // The gesture's first edit already cut off the redo part, and the cursor cannot move during
      // a gesture, so it stands on the last document here.
      documents[cursor] = document;
      return;
    }
    // A new edit drops what could be redone. With four documents and the cursor at 1, two
    // documents and one label remain; the push then makes it three and two, with the cursor at 2.
    documents.resize(cursor + 1);
    labels.resize(cursor);
    documents.push_back(document);
    labels.push_back(label);
    ++cursor;
    // One push adds one step, so moving the limit by one is enough. With a maximum of 200, the
    // 201st step moves `oldest` from 0 to 1.
    if (cursor - oldest > CompositionHistory::kMaxUndoSteps) ++oldest;
    if (depth > 0) merged = true;
  }
  bool Undo() {
    if (depth > 0 || cursor == oldest) return false;
    --cursor;
    return true;
  }
  bool Redo() {
    if (depth > 0 || cursor + 1 == documents.size()) return false;
    ++cursor;
    return true;
  }
  void Begin() {
    ++depth;
    // Cleared by a nested begin too, so the next edit makes a step of its own even inside an outer
    // gesture.
    merged = false;
  }
  void End() {
    // An end without a begin must not take the depth below zero, or the next begin would not open
    // a gesture.
    if (depth == 0) return;
    // An inner end leaves `merged` alone, so later edits of the outer gesture go on merging into
    // the last step.
    if (--depth == 0) merged = false;
  }
};

// A failed ASSERT leaves only this helper, so the caller has to check for a fatal failure itself.
void ExpectSame(const CompositionHistory& history, const HistoryModel& model) {
  ASSERT_EQ(history.current(), model.documents[model.cursor]);
  ASSERT_EQ(history.undo_steps().size(), model.cursor - model.oldest);
  ASSERT_EQ(history.redo_steps().size(), model.documents.size() - 1 - model.cursor);
  ASSERT_EQ(history.gesture(), model.depth > 0);
  for (std::size_t i = 0; i < history.undo_steps().size(); ++i) {
    // An undo step holds the document from before its edit, along with that edit's label. The
    // oldest step still kept comes first.
    const std::size_t index = model.oldest + i;
    ASSERT_EQ(history.undo_steps()[i].snapshot, model.documents[index]) << i;
    ASSERT_EQ(history.undo_steps()[i].label, model.labels[index]) << i;
  }
  const auto& redo = history.redo_steps();
  for (std::size_t i = 0; i < redo.size(); ++i) {
    // The most recently undone step is last.
    const std::size_t index = model.documents.size() - 1 - i;
    ASSERT_EQ(redo[i].snapshot, model.documents[index]) << i;
    // A redo step holds the document its edit led to, so the label sits one index lower. With
    // documents 0 to 4 and the cursor at 2, redo[0] is document 4 with labels[3], and redo[1] is
    // document 3 with labels[2].
    ASSERT_EQ(redo[i].label, model.labels[index - 1]) << i;
  }
}

TEST(CompositionHistoryTest, SeededRunsAgreeWithAListAndACursor) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const Document first = MakeDocument("start");
    CompositionHistory history(first);
    HistoryModel model(first);
    int made = 0;
    for (int op = 0; op < 2000; ++op) {
      // The bounds below are percentages: 45 push, 15 undo, 10 redo, 10 begin, 12 end and 8
      // replace. Ends outweigh begins, so nesting keeps falling back to zero and some ends come
      // without a begin.
      const int kind = std::uniform_int_distribution<int>(0, 99)(random);
      if (kind < 45) {
        // The counter makes every name unique, so no gesture can end on content equal to its
        // beginning. The model relies on this, as it does not drop such gestures.
        const Document next = MakeDocument("d" + std::to_string(++made));
        const std::string label = "edit " + std::to_string(made % 7);
        history.Push(next, label);
        model.Push(next, label);
      } else if (kind < 60) {
        EXPECT_EQ(history.Undo(), model.Undo());
      } else if (kind < 70) {
        EXPECT_EQ(history.Redo(), model.Redo());
      } else if (kind < 80) {
        history.BeginGesture();
        model.Begin();
      } else if (kind < 92) {
        history.EndGesture();
        model.End();
      } else {
        const Document follow = MakeDocument("follow" + std::to_string(++made));
        history.ReplaceCurrent(follow);
        // Replacing changes the document under the cursor and nothing else: no label, no step, and
        // the redo part stays.
        model.documents[model.cursor] = follow;
      }
      ExpectSame(history, model);
      // Stops at the first difference; later operations would only repeat it.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(CompositionHistoryTest, UndoingKStepsAndRedoingThemGivesBackTheVeryDocuments) {
  const Document first = MakeDocument("start");
  CompositionHistory history(first);
  std::vector<Document> made = {first};
  for (int i = 0; i < 250; ++i) {
    made.push_back(MakeDocument("d" + std::to_string(i)));
    // The labels are all alike, yet each push is a step of its own: merging depends on a gesture,
    // not on the label.
    history.Push(made.back(), "Move");
  }
  for (const std::size_t k : {std::size_t{1}, std::size_t{17}, std::size_t{200}}) {
    SCOPED_TRACE(k);
    for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(history.Undo());
    // made holds 251 documents, so 17 undos from index 250 must arrive at made[233]. Redoing them
    // all brings the next k back to the same starting point.
    EXPECT_EQ(history.current(), made[made.size() - 1 - k]);
    for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(history.Redo());
    EXPECT_EQ(history.current(), made.back());
  }
  // 250 edits keep 200 steps: the 201st Undo finds nothing.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(history.Undo());
  EXPECT_FALSE(history.Undo());
  // 250 less the 200 steps kept is 50; the documents before it are out of reach.
  EXPECT_EQ(history.current(), made[50]);
}

// One scenario per row: the calls made, then what current, undo and redo must be.
struct HistoryCase {
  std::string label;
  // Gets the history and the documents d[0] (the first) to d[5].
  std::function<void(CompositionHistory&, const std::vector<Document>&)> run;
  int current = 0;  // index into the documents
  // Oldest step first, the order in which undo_steps() lists them.
  std::vector<std::string> undo_labels;
  std::size_t redo = 0;
  bool gesture = false;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.label; }

class CompositionHistoryCaseTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(CompositionHistoryCaseTest, EndsInTheExpectedState) {
  const HistoryCase& c = GetParam();
  std::vector<Document> d;
  for (int i = 0; i < 6; ++i) d.push_back(MakeDocument("d" + std::to_string(i)));
  CompositionHistory history(d[0]);
  c.run(history, d);
  // A pointer comparison: a new document with the same content as d[c.current] does not pass.
  EXPECT_EQ(history.current(), d[c.current]);
  std::vector<std::string> labels;
  for (const auto& step : history.undo_steps()) labels.push_back(step.label);
  EXPECT_EQ(labels, c.undo_labels);
  EXPECT_EQ(history.redo_steps().size(), c.redo);
  EXPECT_EQ(history.gesture(), c.gesture);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    CompositionHistoryCaseTest,
    ::testing::Values(
        HistoryCase{"UndoOnEmpty",
                    [](CompositionHistory& h, const auto&) { EXPECT_FALSE(h.Undo()); },
                    0,
                    {},
                    0},
        HistoryCase{"RedoOnEmpty",
                    [](CompositionHistory& h, const auto&) { EXPECT_FALSE(h.Redo()); },
                    0,
                    {},
                    0},
        HistoryCase{"GestureOfFiveIsOneStepWithTheFirstLabel",
                    [](CompositionHistory& h, const auto& d) {
                      h.BeginGesture();
                      h.Push(d[1], "Move");
                      // The differing label shows that merged edits change the document but keep
                      // the step's first label.
                      for (int i = 2; i <= 5; ++i) h.Push(d[i], "Other");
                      h.EndGesture();
                    },
                    5,
                    {"Move"},
                    0},
        HistoryCase{"OneUndoAfterAGestureReturnsToBeforeIt",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "Add");
                      h.BeginGesture();
                      for (int i = 2; i <= 5; ++i) h.Push(d[i], "Move");
                      h.EndGesture();
                      // One undo passes over all four merged edits to d[1], and the gesture then
                      // counts as a single redo step.
                      EXPECT_TRUE(h.Undo());
                    },
                    1,
                    {"Add"},
                    1},
        HistoryCase{"GestureWithoutChangeLeavesNoStep",
                    [](CompositionHistory& h, const auto&) {
                      h.BeginGesture();
                      h.EndGesture();
                    },
                    0,
                    {},
                    0},
        HistoryCase{"NewEditEmptiesRedoAMergedOneDoesNotAgain",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "A");
                      h.Push(d[2], "B");
                      EXPECT_TRUE(h.Undo());
                      h.BeginGesture();
                      // The first drag edit empties redo, discarding B; the second merges into the
                      // same step, leaving A and Drag.
                      h.Push(d[3], "Drag");
                      h.Push(d[4], "Drag");
                      h.EndGesture();
                    },
                    4,
                    {"A", "Drag"},
                    0},
        // A drag there and back, or a colour typed over with itself: no step that changes
        // nothing, the very document from before it current again, and what was undone before
        // it can still be redone.
        HistoryCase{"GestureBackWhereItBeganLeavesNoStepAndKeepsRedo",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "A");
                      h.Push(d[2], "B");
                      EXPECT_TRUE(h.Undo());
                      h.BeginGesture();
                      h.Push(d[3], "Drag");
                      // Equal in content to d[1], which was current when the gesture began, but
                      // another object. The end must notice the equality, make d[1] itself current
                      // again and bring back the redo step that the first drag edit had removed.
                      h.Push(MakeDocument("d1"), "Drag");
                      h.EndGesture();
                    },
                    1,
                    {"A"},
                    1},
        HistoryCase{"GestureBackWhereItBeganInsideAnotherEndsWithTheOuter",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "A");
                      h.BeginGesture();
                      h.BeginGesture();
                      h.Push(d[2], "Drag");
                      h.Push(MakeDocument("d1"), "Drag");
                      h.EndGesture();
                      // The inner end must not drop the step yet, because the outer gesture is
                      // still running. Only the second end leaves A alone.
                      EXPECT_EQ(h.undo_steps().size(), 2u);
                      h.EndGesture();
                    },
                    1,
                    {"A"},
                    0},
        HistoryCase{"SecondBeginClearsMergedSoTheNextEditIsAStep",
                    [](CompositionHistory& h, const auto& d) {
                      h.BeginGesture();
                      h.Push(d[1], "First");
                      h.BeginGesture();
                      h.Push(d[2], "Second");
                      h.EndGesture();
                      h.EndGesture();
                    },
                    2,
                    {"First", "Second"},
                    0},
        // A drag under way: the step it recorded must not go to redo half done.
        HistoryCase{"UndoDuringAGestureIsRefused",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "Add");
                      h.BeginGesture();
                      h.Push(d[2], "Move");
                      EXPECT_FALSE(h.Undo());
                      // The refused undo must not disturb the gesture: this edit still merges into
                      // the Move step.
                      h.Push(d[3], "Move");
                      h.EndGesture();
                    },
                    3,
                    {"Add", "Move"},
                    0},
        HistoryCase{"RedoDuringAGestureIsRefused",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "Add");
                      EXPECT_TRUE(h.Undo());
                      h.BeginGesture();
                      // The refused redo leaves the undone step in place, and since the gesture
                      // changes nothing, it can still be redone afterwards.
                      EXPECT_FALSE(h.Redo());
                      h.EndGesture();
                    },
                    0,
                    {},
                    1},
        // Two interactions overlapping: the first end leaves the second's gesture running,
        // and its later edits merge instead of each making a step.
        HistoryCase{"OverlappingGesturesEndOnlyAtTheOuterEnd",
                    [](CompositionHistory& h, const auto& d) {
                      h.BeginGesture();
                      h.BeginGesture();
                      h.Push(d[1], "Move");
                      h.EndGesture();
                      for (int i = 2; i <= 5; ++i) h.Push(d[i], "Move");
                      // One begin is still open, so undo stays refused and the row ends with the
                      // gesture running.
                      EXPECT_FALSE(h.Undo());
                    },
                    5,
                    {"Move"},
                    0,
                    true},
        HistoryCase{"EndWithoutBeginChangesNothing",
                    [](CompositionHistory& h, const auto& d) {
                      // If this stray end were counted, the following begin would only cancel it
                      // and the two moves would become two steps.
                      h.EndGesture();
                      h.BeginGesture();
                      h.Push(d[1], "Move");
                      h.Push(d[2], "Move");
                      h.EndGesture();
                      // A second end too many; the Add after it must be an ordinary step and not
                      // merge into Move.
                      h.EndGesture();
                      h.Push(d[3], "Add");
                    },
                    3,
                    {"Move", "Add"},
                    0},
        HistoryCase{"ReplaceCurrentRecordsNoStep",
                    [](CompositionHistory& h, const auto& d) {
                      h.Push(d[1], "Add");
                      // d[2] takes the place of d[1] without a step. Undo goes to d[0], and redo
                      // must then return d[2], the document that was current when undo ran, not
                      // the d[1] first pushed.
                      h.ReplaceCurrent(d[2]);
                      EXPECT_TRUE(h.Undo());
                      EXPECT_TRUE(h.Redo());
                    },
                    2,
                    {"Add"},
                    0}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return info.param.label; });

}  // namespace
}  // namespace quorvel
