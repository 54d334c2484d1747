// The Inspector of the composition workspace: shows and edits, as rows of property tables,
// what is selected in the open composition: the backdrop, an entity (its name, visibility,
// parent, transform and the panels of its kind) or, with nothing selected, the composition's
// own settings. It owns no document data: it reads the shared compose session and changes the
// document only through the session's named edits, each one undo step.
//
// Thread safety: GUI thread only.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "compose/document/CompositionDocument.h"
#include "ui/compose/InspectorValues.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;
class TaskQueue;

class ComposeInspectorWindow : public UiWindow {
 public:
  // `tasks` may be null (no retarget state then); it must outlive the window.
  ComposeInspectorWindow(std::shared_ptr<ComposeSession> session, TaskQueue* tasks);
  ~ComposeInspectorWindow() override;

  bool IsClosable() const override { return true; }

 protected:
  void OnRender(const UiFrame& frame) override;
  int WindowFlags() const override { return 0; }
  bool HasPadding() const override { return true; }

 private:
  void RenderBackdrop(const CompositionDocument& document);
  void RenderComposition(const CompositionDocument& document);
  void RenderEntity(const CompositionDocument& document, const Entity& entity);
  void RenderTransform(const CompositionDocument& document, const Entity& entity);
  void RenderTransformRow(TransformComponent component,
                          const char* id,
                          const std::vector<const Entity*>& list,
                          const Entity& primary,
                          float speed,
                          const char* format,
                          const char* label);
  void RenderCamera(const CompositionDocument& document, const Entity& entity);
  void RenderAim(const CompositionDocument& document, const Entity& entity);
  void RenderLight(const Entity& entity);
  void RenderProp(const Entity& entity);
  void RenderPrimitive(const Entity& entity);
  void RenderCharacter(const Entity& entity);
  void RenderClips(const Entity& entity);
  void RenderRetargetState(const Entity& entity, const ClipInstance& clip, const std::string* note);

  // Shared pieces of the panels.
  void RenderName(const std::string& subject);
  void RenderWarnings(const std::string& entity_id);
  // Applies `label` to the entity with `id` on a copy of the document.
  void EditEntity(const char* label,
                  const std::string& id,
                  const std::function<void(Entity&)>& edit);
  // A double drag field (speed per pixel, range, format) under the drag undo rule; the checked
  // value when it changed.
  std::optional<double> DragNumber(
      const char* id, double value, float speed, double min, double max, const char* format);
  // Two double drag fields in one row under the drag undo rule; the checked values.
  std::optional<std::array<double, 2>> DragPair(const char* id,
                                                std::array<double, 2> values,
                                                float speed,
                                                double min,
                                                double max,
                                                const char* format);
  // A colour field under the colour-gesture rule; true when `color` changed.
  bool ColorField(const char* id, Eigen::Vector3d& color);
  // Begins or ends the session's gesture as the last item becomes active or is released.
  void FollowDragGesture();
  // The selected ids that name an entity of `document`, in selection order.
  std::vector<const Entity*> SelectedEntities(const CompositionDocument& document) const;
  // The rename a click elsewhere would lose: applied before the buffer follows the selection.
  void FinishPendingRename(const std::optional<std::string>& shown_subject);

  std::shared_ptr<ComposeSession> session_;
  TaskQueue* tasks_ = nullptr;
  char rename_buffer_[128] = {};
  bool name_active_ = false;
  // Who the buffer was typed for ("" the composition, else an entity id) and whether it changed.
  std::string rename_subject_;
  bool rename_edited_ = false;
  double rotation_cache_[3] = {0.0, 0.0, 0.0};
  bool rotation_dragging_ = false;
  bool color_gesture_ = false;
};

}  // namespace quorvel
