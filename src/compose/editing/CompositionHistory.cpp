/*
 * Keeps the current document between two stacks: an edit moves it onto the undo stack, and Undo
 * and Redo pass snapshots across through it. As both refuse to run during a gesture, the last undo
 * step is still the gesture's own when EndGesture compares it.
 */
#include "compose/editing/CompositionHistory.h"

#include <utility>

namespace quorvel {

CompositionHistory::CompositionHistory(std::shared_ptr<const CompositionDocument> document)
    : current_(std::move(document)) {}

void CompositionHistory::Push(std::shared_ptr<const CompositionDocument> document,
                              std::string label) {
  if (gesture() && merged_) {
    current_ = std::move(document);
    return;
  }
  undo_.push_back(Step{std::move(current_), std::move(label)});
  // The oldest step is dropped: the 201st push leaves 200.
  if (undo_.size() > kMaxUndoSteps) undo_.erase(undo_.begin());
  if (gesture()) {
    gesture_redo_ = std::move(redo_);
    merged_ = true;
  }
  // A new edit makes the undone steps unreachable; it also empties the list after the move above.
  redo_.clear();
  current_ = std::move(document);
}

void CompositionHistory::ReplaceCurrent(std::shared_ptr<const CompositionDocument> document) {
  current_ = std::move(document);
}

bool CompositionHistory::Undo() {
  if (gesture() || undo_.empty()) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  // The label goes along, so it names the same edit on either list.
  redo_.push_back(Step{std::move(current_), step.label});
  current_ = std::move(step.snapshot);
  return true;
}

bool CompositionHistory::Redo() {
  if (gesture() || redo_.empty()) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back(Step{std::move(current_), step.label});
  current_ = std::move(step.snapshot);
  return true;
}

void CompositionHistory::BeginGesture() {
  ++gesture_depth_;
  merged_ = false;
}

void CompositionHistory::EndGesture() {
  if (gesture_depth_ == 0) return;
  if (--gesture_depth_ > 0) return;
  // The step came back to where it began: nothing to undo.
  if (merged_ && !undo_.empty() && *undo_.back().snapshot == *current_) {
    current_ = std::move(undo_.back().snapshot);
    undo_.pop_back();
    redo_ = std::move(gesture_redo_);
  }
  merged_ = false;
  gesture_redo_.clear();
}

}  // namespace quorvel
