// The Sources window: the takes and imported clips one character can play, with how each stands
// on it (up to date, out of date, being retargeted, not yet, not retargetable). From it the user
// retargets, adds a source to the scene or drags it onto the timeline, deletes an imported
// clip's file and imports new FBX animations. The document changes only through the session.
//
// Thread safety: GUI thread only.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "compose/document/CompositionDocument.h"
#include "ui/compose/SourceLookups.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;
class TaskQueue;

// The "Import FBX..." button: a file dialog for one FBX file; `on_chosen` gets the chosen path.
void ImportFbxButton(const char* title,
                     const char* tooltip,
                     const std::string& start_folder,
                     const std::function<void(const std::string&)>& on_chosen);

class ComposeSourcesWindow : public UiWindow {
 public:
  // One listed take actor or clip, rebuilt every frame.
  struct SourceRow {
    std::string label;
    // The end of the label that tells a take's actors apart (" · " and the actor's name),
    // kept whole when the label is shortened; empty for a clip or a take of one actor.
    std::string tail;
    ClipSource source;
    // The take's recorded duration; 0 for a clip.
    double length_s = 0.0;
    bool has_results = false;
    const OutdatedResult* note = nullptr;
    SourceRef ref;
  };

  // The queue outlives the window.
  ComposeSourcesWindow(std::shared_ptr<ComposeSession> session, TaskQueue* queue);

  const std::string& chosen_character() const { return chosen_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // The clip waiting for its delete confirmation was one of the other project's.
  void OnProjectChanged() override { pending_delete_.clear(); }

 private:
  void RenderSourceTable(const char* id, const std::vector<SourceRow>& rows);
  void RenderState(const SourceRow& row);

  std::shared_ptr<ComposeSession> session_;
  TaskQueue* queue_;
  std::string chosen_;
  // The clip whose file waits for the delete confirmation.
  std::string pending_delete_;
  // The frame's view, set by OnRender for RenderSourceTable.
  const struct CharacterEntry* character_ = nullptr;
  std::shared_ptr<const struct TaskQueueState> tasks_;
  bool primary_plays_chosen_ = false;
};

}  // namespace quorvel
