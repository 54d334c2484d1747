#include "ui/postprocess/SequencerWindow.h"

#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "offline/PostProcessController.h"
#include "pipeline/solve/HandShape.h"
#include "project/ProjectController.h"
#include "takes/TakeEdits.h"
#include "takes/TakeNames.h"
#include "ui/postprocess/LibraryActions.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// The names of the edit commands, as Name returns them.
constexpr const char* kEditNames[] = {
    "Add section",
    "Duplicate section",
    "Delete section",
    "Move section",
    "Trim section",
    "Change blend",
    "Change shape",
    "Change curve",
    "Lock track",
    "Unlock track",
    "Show track",
    "Mute track",
    "Set range",
    "Clear range",
};

// A repeated section or track id (a hand-edited file) takes a fresh id from next_id, so that
// every command reaches the one section or track it was made for.
void RenumberRepeatedIds(EditDocument& document) {
  std::set<std::uint64_t> seen;
  auto fresh = [&](std::uint64_t& id) {
    if (seen.insert(id).second) return;
    id = document.next_id++;
    seen.insert(id);
  };
  for (EditTrack& track : document.tracks) fresh(track.id);
  for (EditTrack& track : document.tracks) {
    for (EditSection& section : track.sections) fresh(section.id);
  }
}

// ImGui's clock; 0 without a context (the window's destructor may run after it went).
double NowSeconds() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; }

struct IncomingActor {
  std::string key;
  std::string name;
  const EditDocument* document;
  const FrameTimes* times;
};

}  // namespace

std::string ShapeDisplayName(const std::string& name) {
  for (const HandShapeChoice& choice : HandShapeChoices()) {
    if (name == choice.name) return Translate(choice.label);
  }
  return name;
}

std::string TranslateEditName(const std::string& name) {
  for (const char* known : kEditNames) {
    if (name == known) return Translate(known);
  }
  return name;
}

const std::string& SectionShape(const EditSection& section) {
  return std::get<HandShapePayload>(section.payload).shape;
}

SequencerWindow::SequencerWindow(PostProcessController* controller,
                                 const ProjectController* project)
    : UiWindow("post_process.timeline", "Sequencer", true),
      controller_(controller),
      project_(project) {}

SequencerWindow::~SequencerWindow() {
  try {
    // The window goes at exit: its last save must not hold the exit on a folder that does not
    // answer, any more than a thread may.
    if (!last_save_made_) SaveLastEdits(last_save_wait_);
  } catch (...) {  // a destructor never throws; SaveLastEdits logs what it loses
  }
}

void SequencerWindow::OnRender(const UiFrame& /*frame*/) {
  const std::shared_ptr<const PostProcessState> state = controller_->State();
  // The take chosen last, while it waits for its folder: what was shown before plays on, and
  // its edits stay what the window edits until the chosen take's edits were read.
  const std::string waiting = OpeningWaitText(state.get());
  if (controller_->RunState() != PostProcessRunState::kOpen || !state || !state->open) {
    ImGui::TextUnformatted(waiting.empty() ? Translate("Play a take from the Library.")
                                           : waiting.c_str());
    // A player that opens the same source again (its thread started again) starts without a
    // play range: it is posted anew.
    play_range_posted_ = false;
    return;
  }
  state_ = *state;
  if (state_.path != source_) {
    play_range_ = {};
    source_ = state_.path;
    play_range_posted_ = false;
  }
  SyncEdits(state_);
  HandleShortcuts(state_);
  if (!waiting.empty()) ImGui::TextUnformatted(waiting.c_str());
  RenderTransport(state_);

  const ImGuiStyle& style = ImGui::GetStyle();
  const float details_width = actors_.empty() ? 0.0f : 17.0f * ImGui::GetFontSize();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float timeline_width =
      details_width > 0.0f ? available.x - details_width - style.ItemSpacing.x : 0.0f;
  if (ImGui::BeginChild("##timeline",
                        ImVec2(timeline_width, std::max(available.y, 1.0f)),
                        ImGuiChildFlags_Borders,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    RenderTimeline(state_);
  }
  ImGui::EndChild();
  if (details_width > 0.0f) {
    ImGui::SameLine();
    if (BeginOverlayChild("##details", ImVec2(details_width, std::max(available.y, 1.0f)))) {
      RenderSectionDetails();
    }
    EndOverlayChild();
  }
  // A details field's gesture ends when the field is released; should the field vanish
  // while held (its section gone), nothing is active any more and the gesture ends here.
  if (group_merging_ && drag_ == kDragNone && !ImGui::IsAnyItemActive()) EndGesture();
  SaveEdits();
  SyncPlayRange(static_cast<std::int64_t>(state_.frame_count));
}

void SequencerWindow::DropActors(bool write) {
  if (write) FlushEdits();
  actors_.clear();
  undo_groups_.clear();
  redo_groups_.clear();
  group_merging_ = false;
  group_top_mergeable_ = false;
  has_selection_ = false;
  drag_ = kDragNone;
}

void SequencerWindow::SyncEdits(const PostProcessState& state) {
  if (state.kind != 2) {
    if (!actors_.empty() || !undo_groups_.empty() || !redo_groups_.empty()) DropActors();
    has_selection_ = false;
    return;
  }
  const std::shared_ptr<const OpenedEdits> opened = controller_->Edits();
  if (!opened || opened->generation == opened_serial_) return;
  opened_serial_ = opened->generation;

  std::vector<IncomingActor> incoming;
  incoming.push_back({opened->key, opened->label, &opened->edits, &opened->times});
  for (const OpenedEditsEntry& entry : opened->others) {
    incoming.push_back({entry.key, entry.label, &entry.edits, &entry.times});
  }
  std::vector<std::string> keys;
  for (const IncomingActor& in : incoming) keys.push_back(in.key);
  const bool same = ReorderActors(keys);
  const auto timing = [&](SequencerActor& actor, const IncomingActor& in, std::size_t i) {
    actor.times = *in.times;
    actor.offset = 0;
    if (i > 0 && !in.times->ts_ms.empty()) {
      actor.offset = incoming[0].times->FrameAt(in.times->ts_ms.front());
    }
    actor.frame_count = static_cast<std::int32_t>(in.times->ts_ms.size());
  };
  if (same) {
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      timing(actors_[i], incoming[i], i);
      actors_[i].posted_revision = actors_[i].history.Revision() + 1;
    }
    play_range_posted_ = false;
    return;
  }
  DropActors();
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    SequencerActor actor;
    actor.key = incoming[i].key;
    actor.name = incoming[i].name;
    // A document of this actor still queued or being written (the take was left and opened
    // again before its write landed), or written after the open read the file, is newer than
    // what was read: it is shown, sent to the player, and what the next edit builds on, and
    // the write that carries it answers to this actor.
    std::optional<EditsWriter::Newest> newest = writer_.NewestOf(actor.key, opened->read_at);
    EditDocument document = newest ? std::move(newest->document) : *incoming[i].document;
    RenumberRepeatedIds(document);
    actor.history = EditHistory(std::move(document));
    if (newest) {
      actor.posted_revision = actor.history.Revision() + 1;
      actor.write_ticket = newest->ticket;
      actor.write_pending = newest->pending;
    }
    timing(actor, incoming[i], i);
    actors_.push_back(std::move(actor));
  }
  live_result_ = !opened->live_file.empty();
  play_range_posted_ = false;
  // The new actors have no failure yet; writes that still wait (of takes opened before, or of
  // these actors) stay shown.
  GatherSaveErrors();
  has_selection_ = false;
  fit_pending_ = true;
}

bool SequencerWindow::ReorderActors(const std::vector<std::string>& keys) {
  if (keys.size() != actors_.size()) return false;
  // moved_to[old index] = new index.
  std::vector<std::size_t> moved_to(actors_.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t found = actors_.size();
    for (std::size_t old = 0; old < actors_.size(); ++old) {
      if (actors_[old].key == keys[i] && moved_to[old] == keys.size()) {
        found = old;
        break;
      }
    }
    if (found == actors_.size()) return false;
    moved_to[found] = i;
  }
  bool in_order = true;
  for (std::size_t old = 0; old < moved_to.size(); ++old)
    in_order = in_order && moved_to[old] == old;
  if (in_order) return true;
  std::vector<SequencerActor> reordered(actors_.size());
  for (std::size_t old = 0; old < actors_.size(); ++old) {
    reordered[moved_to[old]] = std::move(actors_[old]);
  }
  actors_ = std::move(reordered);
  const auto renumber = [&](std::size_t& index) {
    if (index < moved_to.size()) index = moved_to[index];
  };
  for (std::vector<Group>* groups : {&undo_groups_, &redo_groups_}) {
    for (Group& group : *groups) {
      for (std::size_t& index : group) renumber(index);
    }
  }
  renumber(selected_actor_);
  renumber(menu_actor_);
  return true;
}

void SequencerWindow::PushCommand(std::size_t actor, std::unique_ptr<EditCommand> command) {
  if (actor >= actors_.size() || !command) return;
  const bool joins = group_merging_ && group_top_mergeable_ && !undo_groups_.empty();
  if (!joins && undo_groups_.size() >= kMaxGroups) {
    // The oldest group goes with each of its commands, before the push: a history that drops
    // its own oldest command first would lose one more here and get out of step.
    for (const std::size_t index : undo_groups_.front()) {
      if (index < actors_.size()) actors_[index].history.DropOldest();
    }
    undo_groups_.erase(undo_groups_.begin());
  }
  const bool kept = actors_[actor].history.Push(std::move(command));
  if (joins) {
    // Every kept command is listed, so the group's Undo takes back exactly what it did.
    if (kept) undo_groups_.back().push_back(actor);
  } else {
    undo_groups_.push_back(Group{actor});
    group_top_mergeable_ = group_merging_;
  }
  redo_groups_.clear();
}

void SequencerWindow::Undo() {
  while (!undo_groups_.empty()) {
    Group group = std::move(undo_groups_.back());
    undo_groups_.pop_back();
    bool any = false;
    for (const std::size_t index : group) {
      if (index < actors_.size()) any = actors_[index].history.Undo() || any;
    }
    if (any) {
      redo_groups_.push_back(std::move(group));
      return;
    }
  }
}

void SequencerWindow::Redo() {
  while (!redo_groups_.empty()) {
    Group group = std::move(redo_groups_.back());
    redo_groups_.pop_back();
    bool any = false;
    for (const std::size_t index : group) {
      if (index < actors_.size()) any = actors_[index].history.Redo() || any;
    }
    if (any) {
      undo_groups_.push_back(std::move(group));
      return;
    }
  }
}

std::string SequencerWindow::HistoryLabel(const Group& group, bool undo) const {
  if (group.empty() || group.front() >= actors_.size()) return "";
  const SequencerActor& actor = actors_[group.front()];
  std::string label = TranslateEditName(undo ? actor.history.UndoName() : actor.history.RedoName());
  if (group.size() == 1 && actors_.size() > 1) label = actor.name + ": " + label;
  return label;
}

std::pair<const EditTrack*, const EditSection*> SequencerWindow::Selected() const {
  if (!has_selection_ || selected_actor_ >= actors_.size()) return {nullptr, nullptr};
  return actors_[selected_actor_].history.Document().FindSection(selected_section_);
}

void SequencerWindow::EditSelectedSection(const EditSection& value, const char* name) {
  const auto [track, section] = Selected();
  if (section == nullptr || track->locked) return;
  EditSection changed = value;
  changed.id = section->id;
  if (SameSection(changed, *section)) return;
  PushCommand(selected_actor_, std::make_unique<SetSectionCommand>(changed, name));
}

void SequencerWindow::AddSection(std::size_t actor_index,
                                 std::uint64_t track_id,
                                 std::int64_t frame,
                                 const std::string& shape) {
  if (actor_index >= actors_.size()) return;
  SequencerActor& actor = actors_[actor_index];
  const EditTrack* track = FindTrack(actor.history.Document().tracks, track_id);
  if (track == nullptr || track->locked || actor.frame_count <= 0) return;
  EditSection section;
  section.id = actor.history.Document().next_id;
  const std::int64_t start =
      std::clamp<std::int64_t>(frame - actor.offset, 0, actor.frame_count - 1);
  section.start = static_cast<std::int32_t>(start);
  section.end = static_cast<std::int32_t>(std::min<std::int64_t>(start + 30, actor.frame_count));
  section.ease_in = section.ease_out = std::min((section.end - section.start) / 2, 6);
  section.curve = EditCurve::kSmooth;
  section.payload = HandShapePayload{shape};
  has_selection_ = true;
  selected_actor_ = actor_index;
  selected_section_ = section.id;
  default_shape_ = shape;
  PushCommand(actor_index,
              std::make_unique<AddSectionCommand>(track_id, std::move(section), "Add section"));
}

void SequencerWindow::DuplicateSection() {
  const auto [track, section] = Selected();
  if (section == nullptr || track->locked) return;
  const std::int32_t count = FrameCountOf(selected_actor_);
  EditSection copy = *section;
  const std::int32_t length = section->end - section->start;
  copy.start = std::min(section->end, count - 1);
  copy.end = std::min(count, copy.start + length);
  if (copy.start >= copy.end) return;
  copy.id = actors_[selected_actor_].history.Document().next_id;
  selected_section_ = copy.id;
  PushCommand(selected_actor_,
              std::make_unique<AddSectionCommand>(track->id, std::move(copy), "Duplicate section"));
}

void SequencerWindow::DeleteSection() {
  const auto [track, section] = Selected();
  if (section == nullptr || track->locked) return;
  PushCommand(selected_actor_, std::make_unique<RemoveSectionCommand>(section->id));
  has_selection_ = false;
}

void SequencerWindow::SetUsedRange(std::int64_t first,
                                   std::int64_t end,
                                   bool set,
                                   std::int64_t frame_count) {
  if (actors_.empty()) return;
  const std::optional<EditRange>& primary = actors_[0].history.Document().used_range;
  if (set && first <= 0 && end >= frame_count) {
    set = false;
    if (!primary) return;
  } else if (set ? (primary && primary->start == first && primary->end == end) : !primary) {
    return;
  }
  const bool began = !group_merging_;
  if (began) BeginGesture();
  for (std::size_t i = 0; i < actors_.size(); ++i) {
    const SequencerActor& actor = actors_[i];
    const std::int64_t count = actor.frame_count;
    const std::int64_t a =
        std::clamp<std::int64_t>(first - actor.offset, 0, std::max<std::int64_t>(count, 1) - 1);
    std::int64_t b = a + 1;
    if (end - actor.offset > count) {
      b = count;
    } else if (end - actor.offset > a) {
      b = end - actor.offset;
    }
    const std::optional<EditRange>& current = actor.history.Document().used_range;
    if (set && (a > 0 || b < count)) {
      if (current && current->start == a && current->end == b) continue;
      PushCommand(i,
                  std::make_unique<SetRangeCommand>(
                      EditRange{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)}));
    } else {
      if (!current) continue;
      PushCommand(i, std::make_unique<SetRangeCommand>(std::nullopt));
    }
  }
  if (began) EndGesture();
}

void SequencerWindow::BeginGesture() {
  for (SequencerActor& actor : actors_) actor.history.BeginMerge();
  group_merging_ = true;
  group_top_mergeable_ = false;
}

void SequencerWindow::EndGesture() {
  for (SequencerActor& actor : actors_) actor.history.EndMerge();
  group_merging_ = false;
  group_top_mergeable_ = false;
}

void SequencerWindow::QueueWrite(SequencerActor& actor, bool last) {
  actor.saved_revision = actor.history.Revision();
  actor.write_ticket =
      writer_.Write(actor.key, actor.history.Document(), actor.times, last, actor.save_error);
  actor.write_pending = true;
}

bool SequencerWindow::TakeWriteResults() {
  bool answered = false;
  for (const EditsWriter::Result& result : writer_.TakeResults()) {
    const auto actor = std::find_if(actors_.begin(), actors_.end(), [&](const SequencerActor& a) {
      return a.write_ticket == result.ticket;
    });
    if (actor == actors_.end()) {
      // A document written as its actor went (another take opened): what failed is lost. Any
      // other outcome without its actor was superseded by a later write of the same actor,
      // whose own outcome is the one that counts.
      if (result.last && !result.error.empty()) {
        if (result.error != result.known_error) {
          LogLine(kLogWarning) << "[Sequencer] cannot save edits: " << result.error;
        }
        LogLine(kLogError) << "[Sequencer] edits lost: "
                           << TakeEdits::FilePath(std::filesystem::u8path(result.key)).string();
      }
      continue;
    }
    answered = true;
    actor->write_pending = false;
    if (!result.error.empty()) {
      actor->save_error = result.error;
      if (actor->save_retry.Failed(result.error, NowSeconds())) {
        LogLine(kLogWarning) << "[Sequencer] cannot save edits: " << result.error;
      }
      continue;
    }
    actor->save_error.clear();
    if (actor->save_retry.Succeeded()) {
      LogLine(kLogInfo) << "[Sequencer] edits saved again: "
                        << TakeEdits::FilePath(std::filesystem::u8path(actor->key)).string();
    }
  }
  return answered;
}

bool SequencerWindow::SaveLastEdits(std::chrono::milliseconds limit) {
  last_save_made_ = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (SequencerActor& actor : actors_) {
    // A failed write whose retry is under way is waited for with the rest.
    const bool retry = actor.save_retry.Failing() && !actor.write_pending;
    if (actor.history.Revision() != actor.saved_revision || retry) QueueWrite(actor, true);
  }
  // Once for all actors, whatever was queued before: each folder's writes go on beside the
  // others', so that a folder that does not answer holds only its own.
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool written = writer_.WaitUntilWritten(std::max(left, std::chrono::milliseconds(0)));
    bool again = false;
    for (const EditsWriter::Result& result : writer_.TakeResults()) {
      const auto actor = std::find_if(actors_.begin(), actors_.end(), [&](const SequencerActor& a) {
        return a.write_ticket == result.ticket;
      });
      if (actor != actors_.end()) {
        actor->write_pending = false;
        // An edit's write that failed under the exit's wait is tried once more, as any failed
        // save is at exit (while the wait lasts).
        if (written && !result.error.empty() && !result.last) {
          QueueWrite(*actor, true);
          again = true;
          continue;
        }
      } else if (!result.last) {
        continue;  // superseded by a later write of its actor
      }
      if (result.error.empty()) continue;
      LogLine(kLogWarning) << "[Sequencer] cannot save edits: " << result.error;
      LogLine(kLogError) << "[Sequencer] edits lost: "
                         << TakeEdits::FilePath(std::filesystem::u8path(result.key)).string();
    }
    if (!written) {
      // Given up (a folder that does not answer): the writer makes them when it may. What
      // returned meanwhile was said above; only what is still held is named here.
      for (const std::filesystem::path& file : writer_.Unwritten()) {
        LogLine(kLogError) << "[Sequencer] not saved: " << file.string();
      }
      return false;
    }
    if (!again) return true;
  }
}

void SequencerWindow::SaveEdits() {
  for (SequencerActor& actor : actors_) {
    if (actor.history.Revision() != actor.posted_revision) {
      controller_->Post(PostProcessSetEditsCommand{actor.key, actor.history.Document()});
      actor.posted_revision = actor.history.Revision();
    }
  }
  WriteEdits(/*changed_too=*/true);
}

void SequencerWindow::RetryFailedSaves() { WriteEdits(/*changed_too=*/false); }

void SequencerWindow::WriteEdits(bool changed_too) {
  if (last_save_made_) return;
  const double now = NowSeconds();
  const bool answered = TakeWriteResults();
  // Writes that wait for their folder are unsaved work: shown with the failed saves.
  std::vector<std::string> waiting = writer_.Waiting();
  const bool waiting_changed = waiting != waiting_;
  waiting_ = std::move(waiting);
  // While another project the user asked for opens, edits the user chose to discard on leaving
  // are still here: a retry then could write what was discarded. They wait until that project
  // opened and the discard went through (the open may be published before the frame settles
  // the discard), and go on should that project be refused.
  const bool retries_wait = (project_ != nullptr && project_->open_under_way() != nullptr) ||
                            (unsaved_ != nullptr && unsaved_->Waiting());
  for (SequencerActor& actor : actors_) {
    if (actor.history.Merging()) continue;
    const bool changed = changed_too && actor.history.Revision() != actor.saved_revision;
    // A retry waits for the outcome of the write under way: a newer document may succeed it.
    const bool retry = !retries_wait && !actor.write_pending && actor.save_retry.Due(now);
    if (changed || retry) QueueWrite(actor, false);
  }
  if (answered || waiting_changed) GatherSaveErrors();
}

void SequencerWindow::GatherSaveErrors() {
  save_error_.clear();
  const auto add = [this](const std::string& line) {
    if (!save_error_.empty()) save_error_ += '\n';
    save_error_ += line;
  };
  const auto waits = [this](const std::string& key) {
    return std::find(waiting_.begin(), waiting_.end(), key) != waiting_.end();
  };
  const auto waiting_line = [](const std::string& key) {
    return "cannot write " + TakeEdits::FilePath(std::filesystem::u8path(key)).string() +
           " yet: the folder does not answer";
  };
  for (const SequencerActor& actor : actors_) {
    if (waits(actor.key)) {
      add(waiting_line(actor.key));
    } else if (actor.save_retry.Failing() && !actor.save_error.empty()) {
      add(actor.save_error);
    }
  }
  // The writes of takes opened before, still waiting.
  for (const std::string& key : waiting_) {
    const bool shown = std::any_of(
        actors_.begin(), actors_.end(), [&](const SequencerActor& a) { return a.key == key; });
    if (!shown) add(waiting_line(key));
  }
}

void SequencerWindow::DiscardUnsavedEdits() {
  std::vector<std::string> keys;
  for (const SequencerActor& actor : actors_) keys.push_back(actor.key);
  // Also a write already under way: undone once it lands, so that the file holds what it held
  // before the discarded edits.
  writer_.Discard(keys);
  DropActors(/*write=*/false);
  waiting_ = writer_.Waiting();
  GatherSaveErrors();
}

std::string SequencerWindow::UnsavedTake() const {
  const bool unsaved = std::any_of(actors_.begin(), actors_.end(), [](const SequencerActor& actor) {
    return actor.save_retry.Failing();
  });
  return unsaved ? ResultsShownName(std::filesystem::u8path(source_)) : std::string();
}

std::vector<std::string> SequencerWindow::WaitingTakes() const {
  std::vector<std::string> takes;
  for (const std::string& key : writer_.Waiting()) {
    const std::string take = ResultsShownName(std::filesystem::u8path(key));
    if (std::find(takes.begin(), takes.end(), take) == takes.end()) takes.push_back(take);
  }
  return takes;
}

UnsavedWork::Entry UnsavedTakeEdits(std::weak_ptr<SequencerWindow> window) {
  return {[window](bool quitting) {
            const auto kept = window.lock();
            if (!kept) return std::string();
            const std::string take = kept->UnsavedTake();
            if (!quitting) {
              return take.empty()
                         ? std::string()
                         : FormatTranslated("The Sequencer edits of {} could not be saved.", take);
            }
            std::string sentence;
            if (!take.empty()) {
              sentence = FormatTranslated(
                  "The Sequencer edits of {} could not be saved; quitting loses them.", take);
            }
            // A write that waits for its folder is lost by quitting only: leaving the take or
            // the project leaves it to land.
            std::string waiting;
            for (const std::string& other : kept->WaitingTakes()) {
              if (other == take) continue;
              if (!waiting.empty()) waiting += ", ";
              waiting += other;
            }
            if (!waiting.empty()) {
              if (!sentence.empty()) sentence += '\n';
              sentence += FormatTranslated(
                  "The Sequencer edits of {} wait for their folder to answer; quitting may lose "
                  "them.",
                  waiting);
            }
            return sentence;
          },
          {UnsavedWork::Leaving::kTake, UnsavedWork::Leaving::kProject},
          [window] {
            if (const auto kept = window.lock()) kept->DiscardUnsavedEdits();
          }};
}

void SequencerWindow::FlushEdits() {
  if (last_save_made_) return;
  for (SequencerActor& actor : actors_) {
    const bool unsaved = actor.history.Revision() != actor.saved_revision ||
                         actor.save_retry.Failing() || actor.write_pending;
    if (unsaved) QueueWrite(actor, /*last=*/true);
  }
}

std::pair<std::int64_t, std::int64_t> SequencerWindow::UsedFrames(std::int64_t frame_count) const {
  if (actors_.empty()) return {0, frame_count};
  const auto [first, end] = actors_[0].history.Document().UsedFrames(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(frame_count, 0, INT32_MAX)));
  return {first, end};
}

void SequencerWindow::SyncPlayRange(std::int64_t frame_count) {
  const auto [used_first, used_end] = UsedFrames(frame_count);
  SequencerRange range;
  if (play_range_.set) {
    range.first = std::clamp(play_range_.first, used_first, std::max(used_end - 1, used_first));
    if (play_range_.end > used_end) {
      range.end = used_end;
    } else if (play_range_.end > range.first) {
      range.end = play_range_.end;
    } else {
      range.end = range.first + 1;
    }
    range.set = true;
  } else if (used_first > 0 || used_end < frame_count) {
    range = {used_first, used_end, true};
  }
  if (!range.set) range.first = range.end = 0;
  if (play_range_posted_ && posted_play_range_ == range) return;
  posted_play_range_ = range;
  play_range_posted_ = true;
  PostProcessSetPlayRangeCommand command;
  if (range.set) {
    command.range = std::make_pair(static_cast<std::uint64_t>(range.first),
                                   static_cast<std::uint64_t>(range.end));
  }
  controller_->Post(command);
}

std::int32_t SequencerWindow::FrameCountOf(std::size_t actor) const {
  return actor < actors_.size() ? actors_[actor].frame_count : 0;
}

void SequencerWindow::Seek(std::int64_t frame, std::int64_t frame_count) {
  if (frame_count <= 0) return;
  controller_->Post(PostProcessSeekCommand{
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(frame, 0, frame_count - 1))});
}

}  // namespace quorvel
