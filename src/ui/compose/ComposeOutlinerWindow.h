// The Outliner: the compositions (choose, make, delete) and the entity tree of the open one,
// the Backdrop first. Rows select, hang from each other by drag and drop, and carry the add,
// cut, copy, paste, duplicate and delete menu and the eye that shows or hides them. The window
// owns no document data: it reads the session and edits only through its named edits.
//
// Thread safety: GUI thread only.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "app/toolkit/UnsavedWork.h"
#include "compose/document/CompositionDocument.h"
#include "compose/document/CompositionValidation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;

// The drag tag of an Outliner row; its bytes are the dragged entity's id.
inline constexpr const char* kComposeEntityPayload = "COMPOSE_ENTITY";

// The add menu's items for hanging new entities from `parent_id` (empty: at the root).
void RenderAddMenu(ComposeSession& session, const std::string& parent_id);

// A primitive shape as the add menu and the Place window list it: its label and description,
// both untranslated.
struct PrimitiveText {
  const char* label;
  const char* description;
};
// The text of `shape` (box to wedge); an empty label for a mesh or a number out of range.
PrimitiveText PrimitiveAddText(PrimitiveShape shape);

// The open composition's changes that could not be saved, counted, as unsaved work: another
// composition, another project and quitting lose them, and "Discard" stops the session sending
// them. Weak: the session goes with its workspace.
UnsavedWork::Entry UnsavedComposition(std::weak_ptr<ComposeSession> session);

class ComposeOutlinerWindow : public UiWindow {
 public:
  // Rows are drawn down to this depth below their root; deeper ones are not: the UI toolkit
  // keeps a tree's levels in 32-bit masks.
  static constexpr int kDeepestRow = 31;

  // With `unsaved`, choosing another composition or "+" asks first while the open one's last
  // changes could not be saved; without it, they open at once.
  explicit ComposeOutlinerWindow(std::shared_ptr<ComposeSession> session,
                                 std::shared_ptr<UnsavedWork> unsaved = nullptr);

 protected:
  void OnRender(const UiFrame& frame) override;
  // The composition waiting for its delete confirmation was one of the other project's.
  void OnProjectChanged() override { pending_delete_.clear(); }

 private:
  void RenderCompositionRow();
  // One row (document index `index`) and, when open, its children.
  void RenderEntity(std::size_t index, int depth);
  // The ids a drop of `dropped` moves: the selection roots when it is selected, else it alone.
  std::vector<std::string> DraggedEntityIds(const std::string& dropped) const;
  // Hangs `ids` from `parent` (none: the root) as one "Set Parent" edit at the playhead.
  void SetParent(const std::vector<std::string>& ids, const std::optional<ParentRef>& parent);

  std::shared_ptr<ComposeSession> session_;
  std::shared_ptr<UnsavedWork> unsaved_;
  CompositionCheck check_;
  std::string pending_delete_;
  // The selected row pressed without Ctrl or Shift, selected alone on a release without a drag.
  std::string pending_select_;
  // Rebuilt each frame from the check: per document index, the accepted parent id (empty for
  // a root), and per parent id the document indices hanging from it, in document order.
  std::vector<std::string> accepted_parent_;
  std::map<std::string, std::vector<std::size_t>> children_;
  // Per document index, whether an earlier entity has the same id.
  std::vector<bool> repeated_;
};

}  // namespace quorvel
