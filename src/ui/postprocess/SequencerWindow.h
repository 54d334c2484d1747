// The Sequencer: the dockable window of the post-process workspace in which the user plays the
// opened take and edits what is kept of it: the playhead and transport, a play range that
// playback loops round, the used range that export and compositions cut to, and hand-shape
// sections on a left-hand and a right-hand track of every actor of the take.
//
// Every edit is an undoable command on the actor's EditHistory; a user action that changes
// several actors makes one undo group. Each changed document is posted to the post-process
// controller at once, so playback shows it, and handed, when the gesture that made it ends, to
// the window's EditsWriter, which writes the actor's edits/actor.json aside, one lane per actor:
// a take's folder that does not answer never holds the window, nor the writes of another take;
// a take opened again before its write landed shows the document still being written. A write
// that waits for its folder is shown as not saved yet. A write's outcome is taken up in a
// later frame and shown only while no newer document of that actor was handed over; a write that
// failed is tried again about once a second, whatever the workspace shows (RetryFailedSaves),
// until it goes through or the edits are discarded. The window reads the controller's published
// state and edits each frame and talks to it only through Post; it never reads an edits file.
//
// The window's operations (SequencerWindow.cpp), its controls and menus
// (SequencerControls.cpp) and its timeline canvas (SequencerCanvas.cpp) share the fields below.
//
// Thread safety: GUI thread only (SaveLastEdits also on the exit's thread while the GUI thread
// leaves the window alone); documents leave it as copies inside posted commands and writes.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "app/toolkit/UnsavedWork.h"
#include "core/ExitWait.h"
#include "core/SaveRetry.h"
#include "offline/PostProcessState.h"
#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"
#include "ui/postprocess/EditCommand.h"
#include "ui/postprocess/EditHistory.h"
#include "ui/postprocess/EditsWriter.h"
#include "ui/postprocess/TimelineView.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class PostProcessController;
class ProjectController;

// One actor of the opened take.
struct SequencerActor {
  // The actor's results folder (UTF-8): names the actor towards the controller, and its
  // edits file lives below it.
  std::string key;
  std::string name;
  EditHistory history;
  FrameTimes times;
  // The primary actor's frame at which this actor's first frame lies; 0 for the primary.
  std::int32_t offset = 0;
  std::int32_t frame_count = 0;
  std::uint64_t posted_revision = 0;
  // The revision last handed to the writer.
  std::uint64_t saved_revision = 0;
  // The ticket of that write, and whether its outcome is still to come.
  std::uint64_t write_ticket = 0;
  bool write_pending = false;
  // Whether the last write failed, tried again about once a second until one goes through.
  SaveRetry save_retry;
  // Why the last write failed, naming the file; empty once one went through.
  std::string save_error;
  bool folded = false;
};

// A range of timeline frames [first, end) and whether it is set.
struct SequencerRange {
  std::int64_t first = 0;
  std::int64_t end = 0;
  bool set = false;
  bool operator==(const SequencerRange&) const = default;
};

// The canvas's drags.
enum SequencerDrag : std::int32_t {
  kDragNone = 0,
  kDragScrub = 1,
  kDragPan = 2,
  kDragMove = 3,
  kDragTrimStart = 4,
  kDragTrimEnd = 5,
  kDragBlendIn = 6,
  kDragBlendOut = 7,
  kDragPlayStart = 8,
  kDragPlayEnd = 9,
  kDragUsedStart = 10,
  kDragUsedEnd = 11,
};

// The hand shapes' display names through Translate; any other name unchanged.
std::string ShapeDisplayName(const std::string& name);
// A command's name through Translate when it is one of the edit commands' names, else itself.
std::string TranslateEditName(const std::string& name);
// The shape a section holds.
const std::string& SectionShape(const EditSection& section);

class SequencerWindow;

// The window's edits of the opened take that could not be saved, as unsaved work: another take,
// another project and quitting lose them, and "Discard" drops them from the window. Edits whose
// write waits for its folder (of the opened take or one opened before) are lost by quitting
// only, and the quit question names them too. Weak: the window goes with its workspace.
UnsavedWork::Entry UnsavedTakeEdits(std::weak_ptr<SequencerWindow> window);

class SequencerWindow : public UiWindow {
 public:
  // An undo group: the actor index of every command kept for one user action.
  using Group = std::vector<std::size_t>;
  // The most undo groups kept.
  static constexpr std::size_t kMaxGroups = 200;

  // `controller` outlives the window, and so does `project` when given: while another project
  // the user asked for opens, the failed saves wait to be tried again until it is open (the
  // edits are then dropped, or written, as the user answered) or refused.
  explicit SequencerWindow(PostProcessController* controller,
                           const ProjectController* project = nullptr);
  // Writes what is still unsaved, once (SaveLastEdits with the last save's wait), unless
  // SaveLastEdits already ran.
  ~SequencerWindow() override;
  // How long the last save, when the window goes without the exit having made it, may take
  // before it is given up (kExitWait; a test shortens it).
  void SetLastSaveWait(std::chrono::milliseconds wait) { last_save_wait_ = wait; }
  // The last save at exit: every actor's edits not yet on disk are handed to the writer, which
  // makes them one after another after the writes it still had (queued or under way), and the
  // whole is waited for once, at most `limit` (not `limit` per actor). True when every write
  // returned; a failed one is logged ("[Sequencer] cannot save edits: <reason>" and "[Sequencer]
  // edits lost: <edits file>"), as nothing more can be done about it. False when they were given
  // up (a folder that does not answer): the error "[Sequencer] not saved: <edits file>" is
  // logged for each file not written, and the writes are left to end by themselves. Makes no
  // ImGui call, so that the exit may wait on a thread of its own while the GUI thread leaves the
  // window alone; the window writes nothing more afterwards.
  bool SaveLastEdits(std::chrono::milliseconds limit);

  // Its Close asks first while edits could not be saved; without it, Close closes at once.
  void SetUnsavedWork(std::shared_ptr<UnsavedWork> work) { unsaved_ = std::move(work); }

  // Takes over the controller's opened edits when a new generation was published.
  void SyncEdits(const PostProcessState& state);
  // Pushes onto actor `actor`'s history and records the undo group; an index out of range
  // destroys the command.
  void PushCommand(std::size_t actor, std::unique_ptr<EditCommand> command);
  void Undo();
  void Redo();
  // The name of a group's step in the tooltips; `undo` picks the undo or the redo side.
  std::string HistoryLabel(const Group& group, bool undo) const;
  void EditSelectedSection(const EditSection& value, const char* name);
  void AddSection(std::size_t actor,
                  std::uint64_t track_id,
                  std::int64_t frame,
                  const std::string& shape);
  void DuplicateSection();
  void DeleteSection();
  // Sets (or clears) the used range of every actor, in timeline frames; one undo group.
  void SetUsedRange(std::int64_t first, std::int64_t end, bool set, std::int64_t frame_count);
  // Posts changed documents and hands those no gesture holds to the writer.
  void SaveEdits();
  // Once per frame whatever the workspace and whether the window is drawn or not: takes up the
  // writes' outcomes and hands over again the edits whose last write failed, once their retry
  // is due and no other project opens. Posts nothing.
  void RetryFailedSaves();
  // "Discard" answered to the question before leaving the take: the actors and their histories
  // go without being written, now or later (a write of them already under way is undone once it
  // lands: the file holds what it held before); the next opened take's edits are taken from the
  // controller as read from disk.
  void DiscardUnsavedEdits();
  // Posts the effective play range when it changed.
  void SyncPlayRange(std::int64_t frame_count);
  // The used frames of the take: the primary actor's, or (0, n) without actors.
  std::pair<std::int64_t, std::int64_t> UsedFrames(std::int64_t frame_count) const;
  // A section frame of the dragged section's actor snapped to 0, n, the playhead or another
  // section of its track within 8 px.
  std::int64_t SnapFrame(std::int64_t frame, std::int64_t frame_count, std::int64_t playhead) const;

  // A gesture: the commands until its end make one undo group.
  void BeginGesture();
  void EndGesture();
  bool InGesture() const { return group_merging_; }

  // What the tests and the canvas read.
  const std::vector<SequencerActor>& Actors() const { return actors_; }
  const std::vector<Group>& UndoGroups() const { return undo_groups_; }
  const std::vector<Group>& RedoGroups() const { return redo_groups_; }
  // Each failing actor's file with its reason, one a line, and each file whose write waits for
  // its folder ("cannot write <file> yet: the folder does not answer"); empty while every write
  // went through.
  const std::string& SaveError() const { return save_error_; }
  // The name of the opened take while an actor's edits could not be saved (its last save
  // failed and it has not been saved since); empty while every edit is on disk.
  std::string UnsavedTake() const;
  // The names of the takes whose edits wait for their folder to answer their write (longer than
  // EditsWriter::kWaitingAfter), the opened take's and those of takes opened before; each once.
  std::vector<std::string> WaitingTakes() const;
  const SequencerRange& PlayRange() const { return play_range_; }
  bool HasSelection() const { return has_selection_; }
  std::size_t SelectedActor() const { return selected_actor_; }
  std::uint64_t SelectedSection() const { return selected_section_; }
  const std::string& DefaultShape() const { return default_shape_; }
  const TimelineView& View() const { return view_; }
  std::int32_t Drag() const { return drag_; }

 protected:
  void OnRender(const UiFrame& frame) override;

 private:
  // Controls and menus (SequencerControls.cpp).
  void HandleShortcuts(const PostProcessState& state);
  void RenderTransport(const PostProcessState& state);
  void RenderSectionDetails();
  void RenderSectionMenu();
  void RenderTrackMenu();
  void RenderRulerMenu(std::int64_t frame_count);
  // The canvas (SequencerCanvas.cpp).
  void RenderTimeline(const PostProcessState& state);
  void DrawEaseRamp(ImDrawList* draw_list,
                    const EditSection& section,
                    const EditSection* previous,
                    const EditSection* next,
                    std::int32_t offset,
                    std::int32_t from,
                    std::int32_t to,
                    float top,
                    float bottom,
                    float alpha) const;
  void DimOutsideUsedRange(ImDrawList* draw_list, float top, float bottom, std::int64_t n) const;
  // Applies a section drag (3 to 7) for the mouse at `mouse_x`.
  void DragSection(float mouse_x);

  // The selected section and its track, or nulls.
  std::pair<const EditTrack*, const EditSection*> Selected() const;
  void Seek(std::int64_t frame, std::int64_t frame_count);
  // Hands the actor's document to the writer; `last` when the actor goes.
  void QueueWrite(SequencerActor& actor, bool last);
  // Takes up the outcomes of the writes that returned: each actor's newest write shows its
  // failure or its success (and logs them); the failure of one made as its actor went is logged
  // as lost. True when an actor's outcome changed.
  bool TakeWriteResults();
  // Takes up the writes' outcomes, then hands over each actor's document that changed (when no
  // gesture holds it) or whose retry is due (while no other project opens and no write of it
  // is under way).
  void WriteEdits(bool changed_too);
  // Hands every actor's unsaved document to the writer once more before they are replaced; what
  // fails is logged as lost when the write answers.
  void FlushEdits();
  // Forgets the actors, their histories and the undo groups; with `write`, FlushEdits first.
  void DropActors(bool write = true);
  // The same take opened again with its actors in another order (another actor's row chosen):
  // the actors, with their histories and unsaved edits, take the new order, and the undo groups
  // and the selection follow them. False, changing nothing, unless `keys` are the actors' keys,
  // each once.
  bool ReorderActors(const std::vector<std::string>& keys);
  // The window's save error from the actors' own and the waiting writes: each failing or
  // waiting file with its reason.
  void GatherSaveErrors();
  std::int32_t FrameCountOf(std::size_t actor) const;

  PostProcessController* controller_;
  const ProjectController* project_;
  std::shared_ptr<UnsavedWork> unsaved_;
  std::vector<SequencerActor> actors_;
  std::vector<Group> undo_groups_;
  std::vector<Group> redo_groups_;
  bool group_merging_ = false;
  bool group_top_mergeable_ = false;
  std::uint64_t opened_serial_ = 0;
  std::string save_error_;
  // The actors' keys (of any take) whose writes wait for their folder, as last seen.
  std::vector<std::string> waiting_;
  std::chrono::milliseconds last_save_wait_ = kExitWait;
  // SaveLastEdits ran: the window writes nothing more.
  bool last_save_made_ = false;
  std::size_t selected_actor_ = 0;
  std::uint64_t selected_section_ = 0;
  bool has_selection_ = false;
  std::string default_shape_ = "fist";
  TimelineView view_;
  bool fit_pending_ = true;
  std::int32_t drag_ = kDragNone;
  double drag_start_time_ = 0.0;
  EditSection drag_section_;
  bool resume_after_scrub_ = false;
  std::size_t menu_actor_ = 0;
  std::uint64_t menu_track_ = 0;
  std::int32_t menu_frame_ = 0;
  bool live_result_ = false;
  float compare_gap_ = 1.0f;
  SequencerRange play_range_;
  std::string source_;
  SequencerRange posted_play_range_;
  bool play_range_posted_ = false;
  // The frame field's text between frames.
  char frame_field_[24] = {};
  bool frame_field_active_ = false;
  // The state of this frame, for the operations that need the playhead.
  PostProcessState state_;
  // Writes the edits files off the window's thread.
  EditsWriter writer_;
};

}  // namespace quorvel
