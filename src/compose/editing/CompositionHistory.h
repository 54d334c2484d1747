// The undo history of the composition editor: whole-document snapshots, not commands. Every
// named edit hands the history its changed copy with the edit's label; undoing and redoing make
// an earlier or later snapshot current again. Documents are shared constants, so a step costs
// one pointer and the same snapshot may be in the history, the controller and the project.
//
// A continuous interaction (a drag) runs as a gesture: all its edits collapse into one step.
// Gestures nest by count, so that an interaction that starts while another one still runs does
// not end the first one's gesture; Undo and Redo are refused while any gesture runs, so that a
// drag's step is never taken apart half way. A gesture that ends where it began (a drag there
// and back, a colour typed over with itself) leaves no step: every step changes the document,
// and the redo list is kept as it was before the gesture.
//
// Thread safety: GUI thread only; one per compose session, never shared.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class CompositionHistory {
 public:
  static constexpr std::size_t kMaxUndoSteps = 200;

  struct Step {
    // The document as it was before the step.
    std::shared_ptr<const CompositionDocument> snapshot;
    std::string label;
  };

  // A history around `document` (null: no composition open), both lists empty, no gesture.
  explicit CompositionHistory(std::shared_ptr<const CompositionDocument> document = nullptr);

  // `document` (non-null, already different from current) becomes current as the result of
  // the edit `label`. Outside a gesture, and for a gesture's first edit, a step is recorded and
  // the redo list emptied; the gesture's later edits only replace current.
  void Push(std::shared_ptr<const CompositionDocument> document, std::string label);
  // Makes `document` current without recording a step: a change the user did not make (a clip
  // following its source's used range). Undo then returns to what preceded the last step.
  void ReplaceCurrent(std::shared_ptr<const CompositionDocument> document);

  // Step back or forward; false when the list is empty or a gesture runs (nothing changes).
  bool Undo();
  bool Redo();

  // A gesture begins (or a nested one): its next edit records a step of its own.
  void BeginGesture();
  // Ends one gesture begun before; the outermost end returns to idle, dropping the gesture's
  // step when the document is equal to the one before it (current is that document again).
  // Without a gesture, nothing.
  void EndGesture();

  const std::shared_ptr<const CompositionDocument>& current() const { return current_; }
  bool gesture() const { return gesture_depth_ > 0; }
  const std::vector<Step>& undo_steps() const { return undo_; }
  const std::vector<Step>& redo_steps() const { return redo_; }

 private:
  std::shared_ptr<const CompositionDocument> current_;
  std::vector<Step> undo_;
  // The most recently undone last.
  std::vector<Step> redo_;
  // How many gestures were begun and not ended yet.
  int gesture_depth_ = 0;
  // The running gesture has recorded its step.
  bool merged_ = false;
  // The redo list as the running gesture's step found it, back in place when the step goes.
  std::vector<Step> gesture_redo_;
};

}  // namespace quorvel
