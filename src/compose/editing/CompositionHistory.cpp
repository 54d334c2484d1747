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
  if (undo_.size() > kMaxUndoSteps) undo_.erase(undo_.begin());
  redo_.clear();
  current_ = std::move(document);
  if (gesture()) merged_ = true;
}

void CompositionHistory::ReplaceCurrent(std::shared_ptr<const CompositionDocument> document) {
  current_ = std::move(document);
}

bool CompositionHistory::Undo() {
  if (gesture() || undo_.empty()) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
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
  if (--gesture_depth_ == 0) merged_ = false;
}

}  // namespace quorvel
