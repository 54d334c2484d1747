// One actor's edit document with its undo and redo lists. Every change is a pushed command;
// while a gesture (a mouse drag) runs, each command after the gesture's first merges into the
// one on top where its class allows, so the drag becomes one undo step. The revision counts
// every push, undo and redo: the Sequencer sends and saves the document when it moves.
//
// The history knows nothing of windows, actors or files; the Sequencer keeps one per actor and
// groups the steps of several actors itself.
//
// Thread safety: GUI thread only.
#pragma once

#include "takes/EditDocument.h"
#include "ui/postprocess/EditCommand.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class EditHistory {
 public:
  // The most commands the undo list keeps; older ones are destroyed.
  static constexpr std::size_t kMaxUndo = 200;

  EditHistory() = default;
  explicit EditHistory(EditDocument document);

  // Applies `command` (nothing at all for a null one), counts a revision, forgets the redo
  // list, then merges it into the top command or keeps it on the undo list. True when the
  // command was kept, false when it merged (or was null).
  bool Push(std::unique_ptr<EditCommand> command);
  // Reverts the top command onto the redo list; false (and no revision) when there is none.
  bool Undo();
  // Applies the last undone command again; false when there is none.
  bool Redo();
  // A gesture starts: the commands after its first may merge.
  void BeginMerge();
  void EndMerge();
  // Destroys the oldest command of the undo list (nothing when it is empty): the Sequencer
  // keeps its undo groups and the histories in step when it drops its oldest group.
  void DropOldest();

  const EditDocument& Document() const { return document_; }
  std::uint64_t Revision() const { return revision_; }
  bool Merging() const { return merging_; }
  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  // The name of the command the next Undo (Redo) takes back; empty when there is none.
  std::string UndoName() const;
  std::string RedoName() const;

 private:
  EditDocument document_;
  std::vector<std::unique_ptr<EditCommand>> undo_;
  std::vector<std::unique_ptr<EditCommand>> redo_;
  bool merging_ = false;
  bool top_mergeable_ = false;
  std::uint64_t revision_ = 0;
};

}  // namespace quorvel
