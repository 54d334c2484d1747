// The Library: the take browser of the post-process workspace. It lists every complete take of
// the open project, highest name first, with its rating, length and result state; an open take
// shows per actor its live result, its actor performance and one row per project character. A
// search field and three toggles narrow the list. The selection (mouse and keyboard,
// multi-selection) drives the detail area under the table; a single selected row is opened
// paused in the player, and a double-click or Enter plays it. The row menu and the detail
// panels queue processing, retargeting, updates and FBX exports, rate takes, open the take's
// folder and delete results after a confirmation; a status line shows the selection's task.
//
// It never writes project files: every change is a command posted to the project or
// post-process controller, or a task handed to the task queue; what it shows next comes from
// their published snapshots.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "app/toolkit/UnsavedWork.h"
#include "offline/PostProcessCommand.h"
#include "offline/PostProcessState.h"
#include "offline/TakeTask.h"
#include "offline/TaskQueueState.h"
#include "project/ProjectCharacters.h"
#include "project/TakeInfo.h"
#include "ui/postprocess/LibraryActions.h"
#include "ui/postprocess/LibraryRows.h"

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

class PostProcessController;
class ProjectController;
class TaskQueue;

// The offline options the recipes read.
struct LibraryOfflineOptions {
  // Pin foot contacts on the rig (off: copy rotations, scale the root).
  bool retarget = true;
  // Fit the floor from the feet and rescale the world to the actor's height.
  bool refloor = false;
  // Fit the fingers too.
  bool hands = true;
  // The shown actor's standing height, 0.5 to 3 m.
  float height_m = 1.75f;
  // The shown actor's posture correction.
  bool posture_correction = true;
};

class LibraryWindow : public UiWindow {
 public:
  // What the selection covers, worked out once per change of the rows, the queue state or the
  // selection: the row menu and the detail area read it every frame.
  struct SelectionSummary {
    // The selected rows, in row order.
    std::vector<const LibraryRow*> rows;
    // Their distinct takes and take actor pairs, first met first.
    std::vector<const TakeInfo*> takes;
    std::vector<TakeActorPair> pairs;
    // Pairs whose take kept keypoints, and the out-of-date results of the pairs' actors.
    std::size_t with_keypoints = 0;
    std::size_t outdated = 0;
    // The character rows with a result among the rows; when none, the pairs of the other rows
    // whose own character has a result (a character row never stands for another character).
    std::size_t exports = 0;
    std::vector<PendingDeletion> deletions;
  };

  // The controllers and the queue outlive the window; none may be null.
  LibraryWindow(ProjectController* project, PostProcessController* post_process, TaskQueue* tasks);

  // One frame of the window's content for the player's state (null: nothing open).
  void RenderTakesTab(const PostProcessState* state);

  // Selects the take's row alone and makes it the focused take: once listed, filters that hide
  // it are cleared and its row is scrolled to. The row is found by its take once the rows are
  // built, since its id is not its name's when another row's id collided with it.
  void SelectTake(const TakeInfo& take);
  // After the player was asked from outside the window to show a task's result (the task list,
  // a toast): selects that result's row, expands its take and actor, scrolls to the take, and
  // remembers the result as followed, so that following the selection does not replace it. The
  // row is found as SelectTake's is.
  void ShowTaskResult(const TakeTask& task);

  // The recipes. Each fills a task and hands it to the queue.
  void QueueProcess(const TakeInfo& take,
                    const TakeActorEntry& actor,
                    bool posture_correction,
                    float height_m);
  // `packed` is the actor's own animation options (used when present), or none.
  void QueueRetarget(const TakeInfo& take,
                     const TakeActorEntry& actor,
                     const std::string& character_id,
                     const std::string& rig,
                     bool posture_correction,
                     const AnimationOptions* packed);
  // A retarget per out-of-date result whose character exists with a usable rig; with
  // `window_posture` the window's posture correction, else each actor's captured one.
  void QueueUpdates(const std::vector<TakeActorPair>& pairs,
                    const ProjectCharacters& characters,
                    bool window_posture);
  void QueueExport(const LibraryRow& row);

  // Every way of opening something in the player closes what it shows: while the Sequencer's
  // edits of it could not be saved, the unsaved work asks first (`keep` runs on "Keep
  // working"). Without unsaved work set, it opens at once.
  void SetUnsavedWork(std::shared_ptr<UnsavedWork> work) { unsaved_ = std::move(work); }

  // Explicit opening (double-click, Enter, Play): posts close and open, playing.
  void OpenRow(const LibraryRow& row);
  void OpenLiveResult(const std::filesystem::path& live_fbx,
                      bool paused = false,
                      std::function<void()> keep = {});
  void OpenCharacterResult(const TakeInfo& take,
                           const TakeActorEntry& actor,
                           const std::string& character_id,
                           const std::string& rig,
                           bool paused,
                           std::function<void()> keep = {});
  // Opens the single selected row's result paused, once per change of its result key.
  void FollowSelection(const LibraryRow& row, const PostProcessState* state);
  // Resets posture correction and height when another actor is shown.
  void FollowShownActor(const TakeInfo& take, const TakeActorEntry& actor);

  // Take rows are open when their take name was opened; actor rows unless they were closed. Both
  // remembered by name for the whole run.
  bool IsExpanded(const LibraryRow& row) const;
  void SetExpanded(const LibraryRow& row, bool open);

  LibraryOfflineOptions& options() { return options_; }
  // What the selection holds and follows, for the application and the tests.
  bool IsRowSelected(ImGuiID id) const { return selection_.Contains(id); }
  int SelectionSize() const { return selection_.Size; }
  const std::string& FocusedTake() const { return focused_take_; }
  const std::string& LastFollowedKey() const { return last_followed_key_; }
  const std::vector<PendingDeletion>& PendingDeletions() const { return pending_deletions_; }
  const std::set<std::string, std::less<>>& ExpandedTakes() const { return expanded_takes_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // A new project: what was picked in the old one and the deletions waiting for their
  // confirmation are forgotten.
  void OnProjectChanged() override;
  int WindowFlags() const override;

 private:
  // The ids of the frame's rows by index, for ImGui's multi-selection.
  static ImGuiID RowIdAt(ImGuiSelectionBasicStorage* self, int index);

  // Selects the wanted row alone once the rows hold it.
  void SelectWantedRow();
  void RenderHeader();
  void RenderTable(float height, bool& enter_pressed);
  void RenderRow(int index);
  void RenderResultState(const LibraryRow& row);
  void RenderTakeState(const TakeInfo& take);
  bool PassesFilters(const TakeInfo& take) const;
  LibraryFilters Filters() const;

  // The row menu and the options table.
  void RenderRowMenu();
  // The summary of the current selection over the frame's rows.
  const SelectionSummary& Summary();
  // The rows the summary's export count stands for (character rows made on demand).
  std::vector<LibraryRow> ExportRows(const SelectionSummary& summary) const;
  void RenderOfflineOptions(bool batch);

  // Deletion.
  void RenderDeleteButton(const std::vector<const LibraryRow*>& rows);
  void RenderDeleteConfirmation(const PostProcessState* state);
  void RequestDeletions(std::vector<PendingDeletion> deletions);

  // The detail area and its panels.
  void RenderDetail(const PostProcessState* state);
  void RenderTaskStatus(const TakeInfo& take,
                        const TakeActorEntry* actor,
                        const std::string* character_id,
                        const PostProcessState* state);
  void RenderBatchPanel(const std::vector<TakeActorPair>& pairs, std::size_t take_count);
  void RenderTakePanel(const TakeInfo& take);
  void RenderLiveResultPanel(const TakeInfo& take, const TakeActorEntry& actor);
  void RenderPerformancePanel(const TakeInfo& take, const TakeActorEntry& actor);
  void RenderCharacterPanel(const LibraryRow& row);
  void RenderProcessButton(const std::vector<TakeActorPair>& pairs, float width);
  void RenderUpdateButton(const std::vector<TakeActorPair>& pairs,
                          bool window_posture,
                          float width);
  void RenderExportButton(const LibraryRow& row, float width);
  // The width of the delete button and the spacing before it.
  float DeleteButtonRoom() const;

  // Posts close and `open` to the player once leaving its take is answered (see
  // SetUnsavedWork); at once when `open` shows the open take with the same actors (another
  // actor's row of it), which leaves nothing.
  void OpenInPlayer(PostProcessCommand open, std::function<void()> keep);

  ProjectController* project_;
  PostProcessController* post_process_;
  TaskQueue* tasks_;
  std::shared_ptr<UnsavedWork> unsaved_;

  ImGuiSelectionBasicStorage selection_;
  std::set<std::string, std::less<>> expanded_takes_;
  std::set<std::string, std::less<>> collapsed_actors_;
  std::string focused_take_;
  std::string last_followed_key_;
  // The selection while the player showed what it followed: "Keep working" selects it again.
  ImGuiSelectionBasicStorage followed_selection_;
  // The row SelectTake or ShowTaskResult asked for, until the rows hold it or the user selects
  // something else: a take row (actor and character unused) or a character row. Its key's id is
  // selected meanwhile; the row's own id differs when another row's id collided with it.
  struct WantedRow {
    LibraryRowKind kind = LibraryRowKind::Take;
    // The take's folder.
    std::filesystem::path take;
    std::size_t actor = 0;
    std::string character_id;
    ImGuiID key_id = 0;
  };
  std::optional<WantedRow> wanted_row_;
  std::vector<PendingDeletion> pending_deletions_;
  // The result keys of confirmed deletions ("...#offline:" alone stands for every character of
  // an actor) and the take list they were confirmed under: until the project publishes the
  // list again, the deleted rows are still listed, and following must not open them again.
  std::vector<std::string> deleted_keys_;
  const void* deleted_under_ = nullptr;
  bool confirm_requested_ = false;
  float detail_height_ = 0.0f;
  char search_[64] = {};
  bool good_only_ = false;
  bool hide_ng_ = false;
  bool unprocessed_only_ = false;
  LibraryOfflineOptions options_;
  std::string shown_actor_key_;
  std::string batch_character_id_;

  // The frame's snapshots and rows; they live from the start of RenderTakesTab to its end.
  std::shared_ptr<const std::vector<TakeInfo>> takes_;
  std::shared_ptr<const ProjectCharacters> characters_;
  std::shared_ptr<const TaskQueueState> queue_;
  std::vector<LibraryRow> rows_;
  // What the rows were built from; they are built again only when it changes.
  struct RowsSource {
    const void* takes = nullptr;
    const void* characters = nullptr;
    std::string search;
    bool good_only = false;
    bool hide_ng = false;
    bool unprocessed_only = false;
    std::uint64_t expansion = 0;
    std::string language;
    bool operator==(const RowsSource&) const = default;
  };
  RowsSource rows_source_;
  bool rows_built_ = false;
  // Counts every change of the expansion sets and every rebuild of the rows.
  std::uint64_t expansion_serial_ = 0;
  std::uint64_t rows_serial_ = 0;
  SelectionSummary summary_;
  struct SummarySource {
    std::uint64_t rows = 0;
    const void* queue = nullptr;
    // A hash of the selected ids.
    std::uint64_t selection = 0;
    bool operator==(const SummarySource&) const = default;
  };
  SummarySource summary_source_;
};

}  // namespace quorvel
