// The Library's detail area: the panel of the selected take, live result, actor performance or
// character result, the batch panel of several takes, and the status line of the selection's
// offline task.
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "ui/postprocess/LibraryWindow.h"

#include <imgui.h>

#include <algorithm>

namespace quorvel {
namespace {

// Callers put this in front of their own part; BeginDetailPanel joins the parts as they are and
// adds nothing between them.
constexpr const char* kSeparator = " \u203A ";
// What each part of a long header (the take, the actor, the character) keeps at least before
// the one after it is shortened too.
constexpr float kPartLeast_em = 6.0f;

// The detail's header, the take's name and then `rest` (the actor, the character, each with its
// separator): a long take name gives way first, so that what follows it stays readable; when
// that is too long as well, each part keeps its first few characters, the later ones the rest
// of the room. The whole title is the header's tooltip then.
Panel BeginDetailPanel(const std::string& take_name, const std::vector<std::string>& rest = {}) {
  std::vector<std::string> parts = {take_name};
  for (const std::string& part : rest) {
    // Empty parts are dropped, so ActorPart can return an empty string for a take of one actor
    // without leaving a gap or taking up a share of the room.
    if (!part.empty()) parts.push_back(part);
  }
  std::string whole;
  for (const std::string& part : parts) whole += part;
  // The minimum is given in font sizes so that it scales with the text: at a font size of 16 each
  // part keeps at least 96 pixels.
  const std::string shown =
      ElideParts(parts, PanelLabelWidth(false), kPartLeast_em * ImGui::GetFontSize());
  // With "###", ImGui takes the panel's identity from "###detail" alone, so it stays the same
  // panel while the title changes with the selection or is shortened. The tooltip is passed only
  // if something was cut.
  return BeginPanel(
      (shown + "###detail").c_str(), shown != whole ? whole.c_str() : nullptr, true, false);
}

// The pointer refers into the actor's own name, so it must not outlive the entry.
const char* ShownName(const TakeActorEntry& actor) {
  return actor.name.empty() ? "-" : actor.name.c_str();
}

// The part of a panel title that names the actor: " › name" for takes of several actors.
std::string ActorPart(const TakeInfo& take, const TakeActorEntry& actor) {
  if (take.actors.size() < 2) return std::string();
  return kSeparator + std::string(ShownName(actor));
}

// The text goes through "%s" because messages can hold percent signs, as in file names, which
// ImGui would otherwise read as format codes.
void ErrorText(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().error);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Half the line less the spacing between two buttons.
float HalfWidth() {
  // Measured from the current cursor, so it must be called before the first button of the line is
  // drawn. With 308 pixels free and a spacing of 8, each button gets 150.
  return (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
}

// The rows of each pair's own character that have a result.
std::vector<LibraryRow> OwnResultRows(const std::vector<TakeActorPair>& pairs,
                                      const ProjectCharacters& characters) {
  std::vector<LibraryRow> rows;
  for (const auto& [take, actor] : pairs) {
    LibraryRow row = MakeCharacterRow(*take, *actor, characters);
    if (row.has_result) rows.push_back(std::move(row));
  }
  return rows;
}

// Gives the batch panel its export count on each draw; the rows themselves are built by
// OwnResultRows only after a press.
std::size_t CountOwnResults(const std::vector<TakeActorPair>& pairs) {
  return static_cast<std::size_t>(
      std::count_if(pairs.begin(), pairs.end(), [](const TakeActorPair& p) {
        return HasResultFor(*p.second, p.second->character_id);
      }));
}

// Counts results, not actors: an actor with three outdated characters adds three.
std::size_t CountOutdated(const std::vector<TakeActorPair>& pairs) {
  std::size_t count = 0;
  for (const auto& pair : pairs) count += pair.second->outdated.size();
  return count;
}

// Counts actors, not takes: a take of two actors that kept its keypoints adds two, which matches
// the number of tasks queued for it.
std::size_t CountWithKeypoints(const std::vector<TakeActorPair>& pairs) {
  return static_cast<std::size_t>(std::count_if(
      pairs.begin(), pairs.end(), [](const TakeActorPair& p) { return p.first->has_keypoints2d; }));
}

// The pairs point into `take`, so they are valid only while it lives and its actor list is
// unchanged.
std::vector<TakeActorPair> PairsOfTake(const TakeInfo& take) {
  std::vector<TakeActorPair> pairs;
  for (const TakeActorEntry& actor : take.actors) pairs.emplace_back(&take, &actor);
  return pairs;
}

// Exporting is the default case, so a new task kind would be shown as an export until it gets a
// case here.
const char* KindText(TakeTask::Kind kind) {
  switch (kind) {
    case TakeTask::Kind::Process:
      return Translate("Processing");
    case TakeTask::Kind::Retarget:
      return Translate("Retargeting");
    default:
      return Translate("Exporting");
  }
}

}  // namespace

// The delete icon's button plus the gap before it. Callers pass it negated as a width, which ImGui
// reads as stopping that far short of the right edge.
float LibraryWindow::DeleteButtonRoom() const {
  return ButtonWidth(kIconTrashCan.utf8) + ImGui::GetStyle().ItemSpacing.x;
}

// Picks one panel from the selection on each draw: a batch panel for several takes, otherwise the
// panel for the single selected row's kind. The status line is drawn above the single-take panels
// only; the batch panel has none.
void LibraryWindow::RenderDetail(const PostProcessState* state) {
  // The take chosen last, while it waits for its folder; what was shown before plays on.
  const std::string waiting = OpeningWaitText(state);
  if (!waiting.empty()) ImGui::TextWrapped("%s", waiting.c_str());
  const SelectionSummary& summary = Summary();
  const std::vector<const TakeInfo*>& takes = summary.takes;
  // Without a selected take no task can be looked up, so the player's own message is all there is
  // to show.
  if (takes.empty()) {
    if (state != nullptr && !state->message.empty()) ErrorText(state->message);
    return;
  }
  if (takes.size() > 1) {
    RenderBatchPanel(summary.pairs, takes.size());
    return;
  }
  const TakeInfo& take = *takes.front();
  // Several rows of one take leave this null, and the take's panel is shown as if its take row
  // were selected.
  const LibraryRow* row = summary.rows.size() == 1 ? summary.rows.front() : nullptr;
  const bool take_panel = row == nullptr || row->kind == LibraryRowKind::Take;
  // The take panel stands on the first actor, so a take reaching this point must have one.
  const TakeActorEntry& actor = take_panel ? take.actors.front() : *row->actor;
  // Must come before the panels: they show and edit options_, and would otherwise draw the
  // previous actor's posture and height for a frame.
  FollowShownActor(take, actor);
  // Each null widens what the status covers: a character row looks for its own task, a live or
  // performance row for any task of the actor, and the take panel for any task of the take.
  RenderTaskStatus(
      take,
      take_panel ? nullptr : &actor,
      !take_panel && row->kind == LibraryRowKind::Character ? &row->character_id : nullptr,
      state);
  if (take_panel) {
    RenderTakePanel(take);
  } else if (row->kind == LibraryRowKind::LiveResult) {
    RenderLiveResultPanel(take, actor);
  } else if (row->kind == LibraryRowKind::Performance) {
    RenderPerformancePanel(take, actor);
  } else {
    RenderCharacterPanel(*row);
  }
}

void LibraryWindow::RenderTaskStatus(const TakeInfo& take,
                                     const TakeActorEntry* actor,
                                     const std::string* character_id,
                                     const PostProcessState* state) {
  const TaskQueueState& queue = *queue_;
  const TaskEntry* active = nullptr;
  // A character id needs an actor with it, since actor is dereferenced here without a check.
  if (character_id != nullptr) {
    active = queue.FindForCharacter(take.path, actor->index, *character_id);
  } else if (actor != nullptr) {
    active = queue.FindForActor(take.path, actor->index);
  } else {
    active = queue.FindForTake(take.path);
  }
  if (active != nullptr) {
    std::string text = std::string(KindText(active->task.kind)) + " - ";
    const bool running = active->status == TaskEntry::Status::Running;
    // Only a task that has started can show as paused while recording; one still waiting reads
    // "queued" whether or not a recording is on, and its bar stays at zero.
    if (!running) {
      text += Translate("queued");
    } else if (queue.pause_while_recording && queue.recording) {
      text += Translate("paused while recording");
    } else {
      text += TaskStageLabel(active->stage);
    }
    const char* cancel = Translate("Cancel");
    // Leaves room for the Cancel button on the same line: with 500 pixels free, a button of 80 and
    // a spacing of 8, the bar gets 412.
    const float width =
        ImGui::GetContentRegionAvail().x - ButtonWidth(cancel) - ImGui::GetStyle().ItemSpacing.x;
    ImGui::ProgressBar(
        running ? TaskOverallProgress(*active) : 0.0f, ImVec2(width, 0.0f), text.c_str());
    ImGui::SameLine();
    if (ImGui::Button(cancel)) tasks_->Cancel(active->id);
  } else {
    const TaskEntry* last = nullptr;
    // With no active task, the first matching entry in the list decides what is shown. The two
    // null checks widen the match in the same way as the lookups above.
    for (const TaskEntry& entry : queue.entries) {
      if (entry.task.take != take.path) continue;
      if (actor != nullptr && entry.task.options.actor != actor->index) continue;
      if (character_id != nullptr && entry.task.character != *character_id) continue;
      last = &entry;
      break;
    }
    // Only a finished export or a failure leaves a line behind. Processing or retargeting that
    // ended well shows nothing here, as its result appears in the Library itself.
    if (last != nullptr && last->status == TaskEntry::Status::Done &&
        last->task.kind == TakeTask::Kind::Export) {
      if (ImGui::Button(IconWord(kIconFolderOpen, "Show in folder").c_str())) {
        OpenInShell(last->task.output_dir);
      }
      ItemTooltip(last->task.output_dir.string().c_str());
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      // For a finished export the message holds the path of the written file; just its name is
      // shown, with the full path in the tooltip.
      const std::string file = std::filesystem::path(last->message).filename().string();
      // The translated text is itself the format string, so each translation must keep exactly one
      // %s.
      ImGui::TextDisabled(Translate("Exported %s"), file.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", last->message.c_str());
    } else if (last != nullptr && last->status == TaskEntry::Status::Failed) {
      ErrorText(last->message);
    }
  }
  // An active task's line takes precedence over the player's message, but a failed task's error
  // doesn't, so both texts can appear together.
  if (active == nullptr && state != nullptr && !state->message.empty()) ErrorText(state->message);
}

// All pairs must belong to one take, since the keypoint check, the queue lookup and the height are
// taken from the first pair's take.
void LibraryWindow::RenderProcessButton(const std::vector<TakeActorPair>& pairs, float width) {
  if (pairs.empty()) return;
  const TakeInfo& take = *pairs.front().first;
  // One pair asks about that actor alone; several ask about the whole take, so a queued Process of
  // one of its actors can change the label for all.
  const TaskEntry* entry = pairs.size() == 1
                               ? queue_->FindForActor(take.path, pairs.front().second->index)
                               : queue_->FindForTake(take.path);
  const bool queued_process = entry != nullptr && entry->status == TaskEntry::Status::Queued &&
                              entry->task.kind == TakeTask::Kind::Process;
  ImGui::BeginDisabled(!take.has_keypoints2d);
  const bool pressed = AccentButton(
      IconWord(kIconGears, queued_process ? "Process (update queued)" : "Process").c_str(),
      ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  if (!take.has_keypoints2d) {
    ItemTooltip(Translate("This take kept no keypoints"));
  } else if (queued_process) {
    ItemTooltip(Translate("It waits in the queue; this updates its options"));
  } else {
    ItemTooltip(
        Translate("Queue the offline pipeline on the take: the actor and its own character. The "
                  "other characters show out of date until you update them. Other work goes on "
                  "meanwhile"));
  }
  if (!pressed) return;
  for (const auto& [t, actor] : pairs) {
    // A single actor uses the values edited in the window, which FollowShownActor filled in. With
    // several actors those two fields are hidden, so each actor's own posture and the take's
    // height are used.
    if (pairs.size() == 1) {
      QueueProcess(*t, *actor, options_.posture_correction, options_.height_m);
    } else {
      QueueProcess(
          *t, *actor, actor->posture_correction, TakeActorHeight(*project_, take.actors.front()));
    }
  }
}

// window_posture is true only where the panel shows the posture checkbox for a single actor; it is
// handed on to QueueUpdates as the fallback for actors without packed options.
void LibraryWindow::RenderUpdateButton(const std::vector<TakeActorPair>& pairs,
                                       bool window_posture,
                                       float width) {
  const std::size_t outdated = CountOutdated(pairs);
  const std::string label = IconWord(kIconRotate, "Update") + " (" + std::to_string(outdated) + ")";
  ImGui::BeginDisabled(outdated == 0);
  const bool pressed = ImGui::Button(label.c_str(), ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(
      Translate("Retarget again the animations made from an actor, a rig or options that have "
                "changed since"));
  if (pressed && outdated > 0) QueueUpdates(pairs, *characters_, window_posture);
}

// A negative width aligns the button to that distance from the right edge, which lets callers keep
// room for a delete button after it.
void LibraryWindow::RenderExportButton(const LibraryRow& row, float width) {
  ImGui::BeginDisabled(!row.has_result);
  const bool pressed =
      ImGui::Button(IconWord(kIconFileArrowDown, "Export FBX").c_str(), ImVec2(width, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(Translate("Queue writing the character's FBX into the project's exports folder"));
  if (pressed && row.has_result) QueueExport(row);
}

void LibraryWindow::RenderBatchPanel(const std::vector<TakeActorPair>& pairs,
                                     std::size_t take_count) {
  // The same "###detail" identity as in BeginDetailPanel, so going from one selected take to
  // several keeps the same panel.
  const std::string title = FormatTranslated("{} takes", take_count) + "###detail";
  const Panel panel = BeginPanel(title.c_str(), nullptr, true, false);
  const ProjectCharacters& characters = *characters_;
  const std::size_t with_keypoints = CountWithKeypoints(pairs);
  const std::size_t exports = CountOwnResults(pairs);
  RenderOfflineOptions(true);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Must be measured before the first of the three buttons moves the cursor. With 616 pixels free
  // and a spacing of 8, each gets (616 - 16) / 3 = 200.
  const float third = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
  ImGui::BeginDisabled(with_keypoints == 0);
  const std::string process = std::string(kIconGears.utf8) + " " +
                              CountedLabel(Translate("Process"), with_keypoints, pairs.size());
  const bool process_pressed = AccentButton(process.c_str(), ImVec2(third, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(Translate(
      "Queue the takes that kept keypoints, each actor with their own posture correction and "
      "height"));
  if (process_pressed) {
    for (const auto& [take, actor] : pairs) {
      if (!take->has_keypoints2d) continue;
      QueueProcess(*take,
                   *actor,
                   actor->posture_correction,
                   TakeActorHeight(*project_, take->actors.front()));
    }
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(exports == 0);
  const std::string export_label = std::string(kIconFileArrowDown.utf8) + " " +
                                   CountedLabel(Translate("Export FBX"), exports, pairs.size());
  const bool export_pressed = ImGui::Button(export_label.c_str(), ImVec2(third, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(Translate("Queue the processed takes' FBX files"));
  if (export_pressed) {
    // Exports one file per actor, that of the actor's own character; results on other characters
    // are not part of the batch.
    for (const LibraryRow& row : OwnResultRows(pairs, characters)) QueueExport(row);
  }
  ImGui::SameLine();
  // The last button takes whatever width is left, so rounding of the thirds doesn't leave a ragged
  // right edge.
  RenderUpdateButton(pairs, false, -FLT_MIN);

  // The character to retarget the takes onto.
  const CharacterEntry* current = nullptr;
  // The choice is remembered by id and looked up on each draw, so it holds when the character list
  // is rebuilt and no stale pointer is kept.
  for (const CharacterEntry& character : characters.characters) {
    if (character.info.id == batch_character_id_) current = &character;
  }
  // Used before a choice is made and when the chosen character is gone. The first character may be
  // unusable, and an empty list leaves `current` null; can_retarget covers both.
  if (current == nullptr && !characters.characters.empty()) {
    current = &characters.characters.front();
  }
  ImGui::SetNextItemWidth(HalfWidth());
  if (ImGui::BeginCombo("##batch_character",
                        current != nullptr ? current->info.name.c_str() : "")) {
    for (const CharacterEntry& character : characters.characters) {
      const std::string label = character.info.name + "##" + character.info.id;
      if (ImGui::Selectable(label.c_str(),
                            &character == current,
                            character.usable ? 0 : ImGuiSelectableFlags_Disabled)) {
        batch_character_id_ = character.info.id;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  const bool can_retarget = current != nullptr && current->usable && with_keypoints > 0;
  ImGui::BeginDisabled(!can_retarget);
  const std::string retarget = std::string(kIconPeopleArrows.utf8) + " " +
                               CountedLabel(Translate("Retarget to"), with_keypoints, pairs.size());
  const bool retarget_pressed = ImGui::Button(retarget.c_str(), ImVec2(-FLT_MIN, 0.0f));
  ImGui::EndDisabled();
  ItemTooltip(Translate(
      "Put each take on this character. A take without the actor's performance is processed "
      "first."));
  if (retarget_pressed && can_retarget) {
    for (const auto& [take, actor] : pairs) {
      if (!take->has_keypoints2d) continue;
      QueueRetarget(
          *take, *actor, current->info.id, current->info.rig, actor->posture_correction, nullptr);
    }
  }
  EndPanel(panel);
}

void LibraryWindow::RenderTakePanel(const TakeInfo& take) {
  const Panel panel = BeginDetailPanel(take.name);
  const ProjectCharacters& characters = *characters_;
  const std::vector<TakeActorPair> pairs = PairsOfTake(take);
  // Built on each draw because a take of several actors needs the rows for both the button's count
  // and the export itself.
  const std::vector<LibraryRow> exports = OwnResultRows(pairs, characters);
  for (const TakeActorEntry& actor : take.actors) {
    const LibraryRow own = MakeCharacterRow(take, actor, characters);
    ImGui::TextDisabled(
        "%s %s   %s %s", kIconUser.utf8, ShownName(actor), kIconPerson.utf8, own.label.c_str());
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s",
                        Translate("The character the actor was captured onto. Processing solves "
                                  "the actor from its rig; the other characters are retargeted "
                                  "from the actor."));
    }
  }
  const TakeActorEntry& first = take.actors.front();
  // A stand-alone row for the whole take, since the selection may hold several rows and no take
  // row. It lives on the stack, so it serves the Play and Delete buttons during this draw only.
  LibraryRow take_row;
  take_row.kind = LibraryRowKind::Take;
  take_row.take = &take;
  take_row.actor = &first;
  take_row.id = RowId(take.name);
  const LibraryRow first_own = MakeCharacterRow(take, first, characters);
  const bool playable = ResultOfRow(take_row).kind != RowResult::Kind::None;
  ImGui::BeginDisabled(!playable);
  const bool play = ImGui::Button(IconWord(kIconPlay, "Play").c_str(), ImVec2(HalfWidth(), 0.0f));
  ImGui::EndDisabled();
  // The tooltip names what is played: the first actor's processed result if there is one,
  // otherwise the live recording.
  if (first_own.has_result) {
    ItemTooltip(Translate("Play the processed take"));
  } else if (!first.live_capture_fbx.empty()) {
    ItemTooltip(Translate("Play the animation recorded with the take"));
  } else {
    ItemTooltip(Translate("This take kept no animation"));
  }
  if (play && playable) OpenRow(take_row);
  ImGui::SameLine();
  if (take.actors.size() == 1) {
    RenderExportButton(first_own, -FLT_MIN);
  } else {
    ImGui::BeginDisabled(exports.empty());
    const std::string label =
        std::string(kIconFileArrowDown.utf8) + " " +
        CountedLabel(Translate("Export FBX"), exports.size(), take.actors.size());
    const bool pressed = ImGui::Button(label.c_str(), ImVec2(-FLT_MIN, 0.0f));
    ImGui::EndDisabled();
    ItemTooltip(Translate("Queue each processed actor's FBX into the project's exports folder"));
    if (pressed) {
      for (const LibraryRow& row : exports) QueueExport(row);
    }
  }
  // With two or more actors one posture checkbox can't stand for all, so the batch form is used,
  // in step with RenderProcessButton, which then reads each actor's own values.
  RenderOfflineOptions(take.actors.size() >= 2);
  // A performance alone is enough to offer Delete, even before a character has a result.
  const bool anything =
      std::any_of(take.actors.begin(), take.actors.end(), [](const TakeActorEntry& actor) {
        return !actor.result_characters.empty() || actor.has_performance;
      });
  if (!anything) {
    RenderProcessButton(pairs, -FLT_MIN);
  } else {
    const float room = DeleteButtonRoom();
    if (CountOutdated(pairs) > 0) {
      // Process and Update share what is left beside the delete button. With 408 pixels free and a
      // room of 48, Process gets 180 and Update fills up to 48 short of the edge.
      RenderProcessButton(pairs, (ImGui::GetContentRegionAvail().x - room) / 2.0f);
      ImGui::SameLine();
      // The window's posture applies only to a take of one actor, the same case in which its
      // checkbox is shown.
      RenderUpdateButton(pairs, take.actors.size() == 1, -room);
    } else {
      RenderProcessButton(pairs, -room);
    }
    ImGui::SameLine();
    RenderDeleteButton({&take_row});
  }
  EndPanel(panel);
}

// Offers playback alone: this animation was solved during the recording, so the offline options
// have no bearing on it. The file is opened directly instead of through OpenRow.
void LibraryWindow::RenderLiveResultPanel(const TakeInfo& take, const TakeActorEntry& actor) {
  const Panel panel = BeginDetailPanel(
      take.name, {ActorPart(take, actor), kSeparator + std::string(Translate("Live result"))});
  HintText(Translate("Solved while recording, onto %s"), CharacterLabel(actor).c_str());
  if (AccentButton(IconWord(kIconPlay, "Play").c_str(), ImVec2(-FLT_MIN, 0.0f))) {
    OpenLiveResult(actor.live_capture_fbx);
  }
  EndPanel(panel);
}

void LibraryWindow::RenderPerformancePanel(const TakeInfo& take, const TakeActorEntry& actor) {
  const Panel panel = BeginDetailPanel(take.name,
                                       {kSeparator + std::string(Translate("Actor performance")),
                                        std::string(" \u00B7 ") + ShownName(actor)});
  HintText("%s",
           Translate("The take solved once onto the actor's own body, from its keypoints. Each "
                     "character's result is retargeted from it."));
  RenderOfflineOptions(false);
  // Passing just this pair queues the shown actor alone, even in a take of several, and makes
  // RenderProcessButton use the posture and height edited above.
  RenderProcessButton({{&take, &actor}}, -DeleteButtonRoom());
  ImGui::SameLine();
  LibraryRow row;
  row.kind = LibraryRowKind::Performance;
  row.take = &take;
  row.actor = &actor;
  RenderDeleteButton({&row});
  EndPanel(panel);
}

void LibraryWindow::RenderCharacterPanel(const LibraryRow& row) {
  const TakeInfo& take = *row.take;
  const TakeActorEntry& actor = *row.actor;
  const Panel panel = BeginDetailPanel(take.name, {ActorPart(take, actor), kSeparator + row.label});
  // Without a result there is nothing to play, export or delete, and the panel begins with the
  // options.
  if (row.has_result) {
    if (AccentButton(IconWord(kIconPlay, "Play").c_str(), ImVec2(HalfWidth(), 0.0f))) {
      OpenRow(row);
    }
    ImGui::SameLine();
    RenderExportButton(row, -DeleteButtonRoom());
    ImGui::SameLine();
    RenderDeleteButton({&row});
  }
  RenderOfflineOptions(false);

  const TaskEntry* entry = queue_->FindForCharacter(take.path, actor.index, row.character_id);
  const bool queued_retarget = entry != nullptr && entry->status == TaskEntry::Status::Queued &&
                               entry->task.kind == TakeTask::Kind::Retarget;
  const bool outdated = row.outdated != nullptr;
  std::string label;
  if (queued_retarget) {
    label = IconWord(outdated ? kIconRotate : kIconPeopleArrows, "Retarget (update queued)");
  } else if (outdated) {
    label = IconWord(kIconRotate, "Update");
  } else {
    label = IconWord(kIconPeopleArrows, row.has_result ? "Retarget again" : "Retarget");
  }
  // Keypoints stand in for a missing performance because QueueRetarget then queues the processing
  // first. With neither there is no source to retarget from, and an unusable rig rules out both
  // ways.
  const bool enabled = row.rig_usable && (actor.has_performance || take.has_keypoints2d);
  ImGui::BeginDisabled(!enabled);
  const ImVec2 size(-FLT_MIN, 0.0f);
  // The accent marks the step that is still due: a missing or outdated result gets it, while
  // redoing a current one is a plain button.
  const bool pressed = row.has_result && !outdated ? ImGui::Button(label.c_str(), size)
                                                   : AccentButton(label.c_str(), size);
  ImGui::EndDisabled();
  if (!row.rig_usable) {
    ItemTooltip(Translate("This character's rig cannot be used"));
  } else if (actor.has_performance) {
    if (outdated) {
      ItemTooltip(OutOfDateText(*row.outdated).c_str());
    } else {
      ItemTooltip(
          Translate("Put the actor's performance on this character, with the options above"));
    }
  } else if (take.has_keypoints2d) {
    ItemTooltip(
        Translate("The take is processed first, since it holds no actor's performance "
                  "yet; then put on this character"));
  } else {
    ItemTooltip(Translate("This take kept no keypoints to solve the actor from"));
  }
  if (pressed && enabled) {
    // No packed options are passed, so the settings shown above apply even when the button reads
    // "Update". The update buttons of the other panels reuse the actor's own packed options
    // instead.
    QueueRetarget(take, actor, row.character_id, row.rig, options_.posture_correction, nullptr);
  }
  EndPanel(panel);
}

}  // namespace quorvel
