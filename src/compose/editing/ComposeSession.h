// The one editing session of the composition workspace. Every composition window, the scene
// tools and the video rendering share it: through it they see the same open document,
// selection, look-through camera and playhead, and they change the document only through its
// named edits or Apply. Each edit is one undoable step (a drag, run as a gesture, is one step
// saved once), is sent to the composition controller and saved through the project.
//
// The session sits between three owners of state: its own CompositionHistory (the document
// being edited), the CompositionController (which receives every changed document and whose
// published state, playhead and pose the session reads once per frame) and the
// ProjectController (which saves, lists and deletes compositions and remembers the last one).
// What it sends the project about a composition is made for the project the composition was
// opened in, so that none of it lands in a project opened since.
//
// Values "as shown" can differ from the document: live overrides (changes of keyed data with
// auto-key off) and the live pan and tilt of an operated camera are not in it until keyed.
//
// Thread safety: GUI thread only; no locks. Documents leave it only as shared pointers to
// constants, so the controller and the project may use one while the session edits a newer
// copy.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/KeyChannel.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/CompositionHistory.h"
#include "compose/editing/CompositionState.h"
#include "project/CommandFailure.h"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class CompositionController;
class ProjectController;
struct CompositionFiles;
enum class CommandPoster;

class ComposeSession {
 public:
  // Own saves remembered to recognise them when the project lists them again: as many as the
  // project's command ring can hold waiting.
  static constexpr std::size_t kMaxOwnDocuments = 255;

  // A key of a motion path, or one of its handles, picked in the composition view.
  struct PathPoint {
    std::string entity;
    double time = 0.0;
    // 0 the key, 1 its in-handle, 2 its out-handle.
    int which = 0;
  };
  // What the Place window drags: a project prop (shape mesh, named) or a primitive.
  struct Placeable {
    PrimitiveShape shape = PrimitiveShape::kMesh;
    std::string prop;
  };
  // A take or clip dragged from the Sources window.
  struct DraggedSource {
    std::string character;
    ClipSource source;
    double length_s = 0.0;
  };
  // Live changes of one entity not keyed yet.
  struct LiveOverride {
    std::optional<Transform> transform;
    std::map<KeyChannel, double> values;
  };
  // Live pan and tilt of the camera being operated.
  struct OperateValues {
    std::string camera;
    double pan_deg = 0.0;
    double tilt_deg = 0.0;
  };
  // A copied subtree: the root first, then what hangs below it, and where the root hung.
  struct ClipboardItem {
    std::vector<Entity> entities;
    std::optional<ParentRef> parent;
  };
  enum class NewEntity : int { Empty = 0, Camera = 1, Sun = 2, PointLight = 3 };

  // Neither pointer is owned; both must outlive the session.
  ComposeSession(ProjectController* project, CompositionController* controller);

  // Once per ImGui frame (later calls in the same frame do nothing): reads the controller's
  // state, runs WatchSaves, follows clip source ranges and runs the shortcuts. Run by the
  // composition windows while they are drawn.
  void Update();
  // Once per ImGui frame whatever is shown (Update runs it too; later calls in the same frame
  // do nothing): follows the open project (another one closes the composition and opens its
  // own last one) and its composition list, adopting outside changes of the open composition;
  // notes whether its last save failed, and then sends it again about once a second (not while
  // another project the user asked for opens), so that it reaches the disk once it can; and
  // notes how a deletion ended.
  void WatchSaves();
  // The answer "Discard" to the question before leaving: the failed save of the open
  // composition is neither shown nor sent again, even when a save already on its way fails
  // too, and the project forgets that it failed. A later edit is saved as usual.
  void DiscardUnsavedChanges();

  // --- Compositions.
  void Open(std::shared_ptr<const CompositionDocument> document);
  void NewComposition();
  // Asks the project to delete the composition's file; the open composition closes meanwhile
  // and comes back as it was (history, unsaved changes, selection) should the file stay.
  void DeleteComposition(const std::string& id);
  std::shared_ptr<const ::quorvel::CompositionFiles> CompositionFiles() const;
  void Close();
  void OpenLastComposition();

  // --- Edits and history.
  // Runs `edit` on a copy of the open document; a changed copy becomes one step (or joins the
  // running gesture's step), is sent to the controller and saved. An edit that changes nothing,
  // or leaves a number that is not finite (which the file cannot hold), leaves no trace.
  void Apply(const char* label, const std::function<void(CompositionDocument&)>& edit);
  void Commit();
  void PublishDocument();
  void BeginGesture();
  void EndGesture();
  void Undo();
  void Redo();

  // --- Selection.
  void Select(const std::string& id);
  void SetSelection(std::vector<std::string> ids);
  void ClickSelect(const std::string& id);
  bool IsSelected(const std::string& id) const;
  const std::string& PrimaryId() const;
  const Entity* PrimaryEntity() const;
  std::vector<std::string> SelectionWithDescendants() const;

  // --- Looking through cameras and values as shown.
  void FollowCuts();
  void LookThrough(const std::string& id);
  Transform LocalTransform(const Entity& entity) const;
  Eigen::Matrix4d WorldMatrix(const Entity& entity) const;
  Eigen::Matrix4d ParentWorldMatrix(const Entity& entity) const;
  std::optional<CameraComponent> SampledCamera(const Entity& entity) const;
  double ChannelValue(const Entity& entity, KeyChannel channel) const;
  std::optional<PathPoint> SelectedPathPoint() const;
  std::optional<Eigen::Vector3d> PathPointPosition(const PathPoint& point) const;

  // --- Clipboard.
  void Copy(const std::vector<std::string>& ids);

  // --- Named edits.
  void SetTransforms(const char* label,
                     const std::vector<std::pair<std::string, Transform>>& pairs);
  void SetTransform(const char* label, const std::string& id, const Transform& transform);
  void SetValue(const char* label, const std::string& id, KeyChannel channel, double value);
  void KeyTransform(const std::string& id);
  void KeyValue(const std::string& id, KeyChannel channel);
  void KeyAim(const std::string& id);
  void EditAim(const char* label,
               const std::string& id,
               const std::function<void(AimTarget&)>& change);
  void AddSource(const std::string& character_id,
                 const ClipSource& source,
                 double length_s,
                 const std::string& entity_id,
                 std::optional<double> start = std::nullopt);
  void MovePathPoint(const PathPoint& point, const Eigen::Vector3d& position);
  void ResetPathHandles(const std::string& id, double time);
  void AddNew(NewEntity kind, const std::string& parent_id);
  void Add(const Placeable& placeable,
           const std::string& parent_id,
           std::optional<Eigen::Vector3d> position = std::nullopt);
  void Duplicate(const std::vector<std::string>& ids);
  void RemoveEntities(const std::vector<std::string>& ids);
  void Cut(const std::vector<std::string>& ids);
  void Paste();

  // --- The operated camera and overrides, for the view's tools.
  // Shows `camera` with this pan and tilt until ClearLivePanTilt (not in the document).
  void SetLivePanTilt(const std::string& camera, double pan_deg, double tilt_deg);
  void ClearLivePanTilt();
  // Fills the dragged source slot; a drag from the Sources window writes it every frame.
  void SetDraggedSource(DraggedSource source) { dragged_source = std::move(source); }
  // Fills the dragged placeable slot; a drag from the Place window writes it every frame.
  void SetDraggedPlaceable(Placeable placeable) { dragged_placeable = std::move(placeable); }
  bool HasOverride(const std::string& id) const { return overrides_.count(id) != 0; }

  // --- Read by the windows.
  ProjectController* project() const { return project_; }
  // The project the open composition was opened or made in (a published project path; null
  // before any): what is made of the composition goes there, whatever is open now.
  const std::shared_ptr<const std::string>& document_project() const { return document_project_; }
  CompositionController* controller() const { return controller_; }
  const CompositionHistory& history() const { return history_; }
  const std::shared_ptr<const CompositionDocument>& document() const { return history_.current(); }
  const std::shared_ptr<const CompositionState>& state() const { return state_; }
  double Playhead() const { return state_->time; }
  const std::vector<std::string>& selection() const { return selection_; }
  const std::vector<ClipboardItem>& clipboard() const { return clipboard_; }
  const std::string& look_through_id() const { return look_through_id_; }
  bool follow_cuts() const { return follow_cuts_; }
  const std::map<std::string, LiveOverride>& overrides() const { return overrides_; }
  const std::optional<OperateValues>& operate_values() const { return operate_values_; }
  // The project's failure to save the open composition, while its last edit is not on disk;
  // null once a later save of it succeeded (or another composition is open).
  const std::shared_ptr<const CommandFailure>& save_failure() const { return save_failure_; }
  // The project's failure to delete a composition's file, until another composition opens (null:
  // none).
  const std::shared_ptr<const CommandFailure>& delete_failure() const { return delete_failure_; }
  // While the open composition's last save failed: how many steps of its history its file
  // lacks (at least one; a composition never saved counts its making as one). 0 otherwise.
  std::size_t UnsavedChanges() const;

  // --- Written and read by the windows.
  bool backdrop_selected = false;
  std::optional<PathPoint> selected_path_point;
  std::optional<DraggedSource> dragged_source;
  std::optional<Placeable> dragged_placeable;
  bool focus_view_requested = false;
  bool pilot = true;
  bool auto_key = false;
  // Camera to world of the editor's own view; new entities are placed by it.
  Eigen::Matrix4d editor_view_pose = Eigen::Matrix4d::Identity();

 private:
  // The time an edit keys at: the playhead on the document's frame grid.
  double EditTime() const;
  // Moves the current document to `retired_`, which keeps it alive until the next frame.
  void Retire();
  // Open's work for a document made for the project document_project_ names; `poster` says
  // whose doing the opening is (the user's, or the program's when it opens the last composition
  // again with its project).
  void OpenInItsProject(std::shared_ptr<const CompositionDocument> document, CommandPoster poster);
  // A new history around `document`, which counts as the session's own.
  void ResetHistory(std::shared_ptr<const CompositionDocument> document);
  void RememberOwn(const std::shared_ptr<const CompositionDocument>& document);
  void DropOverrides();
  // Undo or Redo of the history, ignored during a gesture.
  void StepHistory(bool (CompositionHistory::*step)());
  // A sun light 3 m up, shining down along the default sun direction.
  static void MakeDefaultSun(Entity& entity);
  // The steps of WatchSaves.
  void ExamineCompositionFiles();
  void NoteSaveFailure();
  void RetryFailedSave();
  void NoteDeletion();
  // Sends `document` to the project for saving, made for the open composition's project.
  void PostSave(const std::shared_ptr<const CompositionDocument>& document);
  void FollowSourceRanges();
  void HandleShortcuts();
  // The aim of `entity` as shown at `t`.
  AimTarget AimAt(const Entity& entity, double t) const;

  // The open composition, closed while the project deletes its file, as it was.
  struct Deleting {
    CompositionHistory history;
    std::shared_ptr<const CompositionDocument> saved_document;
    std::shared_ptr<const CompositionDocument> on_disk;
    std::shared_ptr<const CommandFailure> save_failure;
    std::shared_ptr<const std::string> project;
    std::vector<std::string> selection;
    // The project's composition list when the deletion was asked for: a later one without the
    // composition tells that its file went.
    std::shared_ptr<const quorvel::CompositionFiles> files;
  };

  ProjectController* project_;
  CompositionController* controller_;
  CompositionHistory history_;
  // The project path published when the open composition was opened or made.
  std::shared_ptr<const std::string> document_project_;
  std::shared_ptr<const CompositionDocument> saved_document_;
  // The open composition as its file holds it (the project lists a document once saved); null
  // while it was never saved.
  std::shared_ptr<const CompositionDocument> on_disk_;
  // When a save was last sent (ImGui's clock): a failed save is sent again SaveRetry's pace
  // after it.
  double last_save_post_ = 0.0;
  // The documents the session opened, adopted or sent for saving, oldest first.
  std::deque<std::shared_ptr<const CompositionDocument>> saved_snapshots_;
  std::string project_path_;
  std::shared_ptr<const quorvel::CompositionFiles> composition_files_;
  // A list seen during a gesture waits to be examined until the gesture ends.
  bool files_unexamined_ = false;
  std::shared_ptr<const CompositionState> state_;
  std::vector<std::string> selection_;
  std::string look_through_id_;
  bool follow_cuts_ = false;
  std::map<std::string, LiveOverride> overrides_;
  std::optional<OperateValues> operate_values_;
  double overrides_time_ = 0.0;
  std::vector<ClipboardItem> clipboard_;
  std::vector<std::shared_ptr<const CompositionDocument>> retired_;
  int last_frame_ = -1;
  int watched_frame_ = -1;
  // The serial of the project's last failure looked at, and the one that holds while the open
  // composition's last edit is not on disk.
  std::uint64_t failure_seen_ = 0;
  std::shared_ptr<const CommandFailure> save_failure_;
  // The document whose failed save was discarded: a failure of its save is not taken up again.
  std::shared_ptr<const CompositionDocument> discarded_;
  std::optional<Deleting> deleting_;
  // The serial of the project's last deletion failure looked at, and the one shown.
  std::uint64_t delete_failure_seen_ = 0;
  std::shared_ptr<const CommandFailure> delete_failure_;
};

// The fixed rotation from a camera entity's axes (looking along +Y, +Z up) to the render
// camera's (looking along −z, y up): rows (1, 0, 0), (0, 0, 1), (0, −1, 0).
Eigen::Matrix3d CameraBasis();

}  // namespace quorvel
