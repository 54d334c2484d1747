/*
 * Runs commands on the document it owns and moves them between two stacks, whose last elements are
 * the next to undo and redo. Merging needs BeginMerge first and a command pushed since then to
 * merge into; EndMerge, an undo or a redo ends it.
 */
#include "ui/postprocess/EditHistory.h"

#include <utility>

namespace quorvel {

EditHistory::EditHistory(EditDocument document) : document_(std::move(document)) {}

bool EditHistory::Push(std::unique_ptr<EditCommand> command) {
  if (!command) return false;
  command->Apply(document_);
  ++revision_;
  redo_.clear();
  // The command has already changed the document, so merging only updates what the top command
  // stores, and the merged command is destroyed on return.
  if (merging_ && top_mergeable_ && !undo_.empty() && undo_.back()->MergeWith(*command)) {
    return false;
  }
  undo_.push_back(std::move(command));
  top_mergeable_ = merging_;
  if (undo_.size() > kMaxUndo) undo_.erase(undo_.begin());
  return true;
}

bool EditHistory::Undo() {
  if (undo_.empty()) return false;
  merging_ = false;
  top_mergeable_ = false;
  undo_.back()->Revert(document_);
  redo_.push_back(std::move(undo_.back()));
  undo_.pop_back();
  ++revision_;
  return true;
}

bool EditHistory::Redo() {
  if (redo_.empty()) return false;
  merging_ = false;
  top_mergeable_ = false;
  redo_.back()->Apply(document_);
  undo_.push_back(std::move(redo_.back()));
  redo_.pop_back();
  ++revision_;
  return true;
}

void EditHistory::BeginMerge() {
  merging_ = true;
  top_mergeable_ = false;
}

void EditHistory::EndMerge() {
  merging_ = false;
  top_mergeable_ = false;
}

void EditHistory::DropOldest() {
  if (!undo_.empty()) undo_.erase(undo_.begin());
}

std::string EditHistory::UndoName() const { return undo_.empty() ? "" : undo_.back()->Name(); }

std::string EditHistory::RedoName() const { return redo_.empty() ? "" : redo_.back()->Name(); }

}  // namespace quorvel
