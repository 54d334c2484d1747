/*
 * Draws the takes and imported clips that one chosen character can play, and turns clicks and
 * drags on them into session edits, project commands and retarget tasks. OnRender settles the
 * character first, then builds the rows against its id and passes them to RenderSourceTable, which
 * leaves the middle column to RenderState. The frame's view travels between these methods in
 * character_, tasks_ and primary_plays_chosen_, so the tables must be drawn from inside OnRender.
 * Deleting a clip takes several frames: the row's menu stores its id in pending_delete_, a
 * confirmation opens, and OnRender posts the command once it is accepted.
 */
#include "ui/compose/ComposeSourcesWindow.h"

#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/ComposeSession.h"
#include "offline/TaskQueue.h"
#include "offline/TaskQueueState.h"
#include "project/FileListings.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectCommand.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "ui/capture/RigBonesWindow.h"

#include <imgui.h>

#include <cstdio>
#include <utility>

namespace quorvel {

namespace {

// Translates `text` itself, so callers pass the untranslated words.
std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

// A glyph without a button, centred in its column, with a tooltip while hovered.
void CentredGlyph(const char* glyph, const ImVec4& colour, const std::string& tooltip) {
  const float width = ImGui::CalcTextSize(glyph).x;
  // Half the space left over goes before the glyph: in a column 24 px wide, a 14 px glyph moves
  // right by 5 px.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - width) * 0.5f);
  // Lowers the glyph to the text line of framed buttons, so rows with a glyph and rows with a
  // button line up.
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(colour, "%s", glyph);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip.c_str());
}

}  // namespace

// `title` and `tooltip` come in untranslated and are translated here. The title also scopes the
// ids, since the button's own label is the same wherever it is used.
void ImportFbxButton(const char* title,
                     const char* tooltip,
                     const std::string& start_folder,
                     const std::function<void(const std::string&)>& on_chosen) {
  ImGui::PushID(title);
  const std::string label = IconLabel(kIconFileImport, "Import FBX...");
  if (ImGui::Button(label.c_str(), ImVec2(ImGui::GetContentRegionAvail().x, 0.0f))) {
    const std::string path = PickFile(Translate(title), start_folder, "*.fbx", "FBX");
    // An empty path means no file was chosen; the callback is then skipped. Otherwise it runs
    // right here, within the frame, so it may refer to the caller's locals.
    if (!path.empty()) on_chosen(path);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate(tooltip));
  ImGui::PopID();
}

// `queue` may be null: the window then shows no running tasks and starts none.
ComposeSourcesWindow::ComposeSourcesWindow(std::shared_ptr<ComposeSession> session,
                                           TaskQueue* queue)
    : UiWindow("compose.sources", "Sources", true), session_(std::move(session)), queue_(queue) {}

void ComposeSourcesWindow::OnRender(const UiFrame&) {
  session_->Update();
  if (!session_->document()) {
    HintText("%s", Translate("Open or make a composition first."));
    return;
  }
  ProjectController& project = *session_->project();
  // This local holds the character list for the whole call; `character` and character_ point into
  // it.
  const auto characters = project.characters();
  if (!characters) return;
  const Entity* primary = session_->PrimaryEntity();
  // The primary entity decides the character on every frame, so selecting an entity in the scene
  // switches the list to what its character can play.
  if (primary != nullptr && primary->character) chosen_ = primary->character->id;
  const auto named = [&](const std::string& id) -> const CharacterEntry* {
    for (const CharacterEntry& entry : characters->characters) {
      if (entry.info.id == id) return &entry;
    }
    return nullptr;
  };
  // Nothing chosen yet, or the chosen character has left the project: fall back to the project's
  // selected one. If even that is not listed, nothing more is drawn.
  if (named(chosen_) == nullptr) chosen_ = characters->SelectedCharacter().info.id;
  const CharacterEntry* character = named(chosen_);
  if (character == nullptr) return;

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (BeginLabelledCombo("##character", character->info.name.c_str())) {
    for (const CharacterEntry& entry : characters->characters) {
      ImGui::PushID(entry.info.id.c_str());
      ImGui::BeginDisabled(!entry.usable);
      if (ImGui::Selectable(entry.info.name.c_str(), &entry == character)) {
        chosen_ = entry.info.id;
        // The primary entity would set chosen_ back on the next frame. With an entity of character
        // A selected, picking B here lasts only if that entity is deselected; an entity already
        // playing B stays selected.
        const Entity* now = session_->PrimaryEntity();
        if (now != nullptr && now->character && now->character->id != chosen_) {
          session_->Select("");
        }
      }
      ImGui::EndDisabled();
      // Greyed out, it says why when pointed at, as the Actor and Capture windows do.
      if (!entry.usable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ItemTooltip(UnusableRigText(entry, StoredMissingBones(entry)).c_str());
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // Looked up again because the combo may just have changed chosen_, and with it the selection.
  // What follows must agree on one character.
  character = named(chosen_);
  if (character == nullptr) return;
  primary = session_->PrimaryEntity();
  primary_plays_chosen_ =
      primary != nullptr && primary->character && primary->character->id == chosen_;

  // Both lists stay held until the end of the call: the rows built below keep pointers to their
  // entries.
  const auto takes = project.takes();
  const auto clips = project.animations();
  tasks_ = queue_ != nullptr ? queue_->State() : nullptr;
  character_ = character;

  std::vector<SourceRow> take_rows;
  if (takes) {
    for (const TakeInfo& take : *takes) {
      // Takes that are not complete are left out, and so are actors without character results.
      if (!take.complete) continue;
      for (const TakeActorEntry& actor : take.actors) {
        if (!actor.has_character_results) continue;
        SourceRow row;
        // Actors are told apart only where there are several. In a take "Walk" with two actors, an
        // unnamed one with index 1 is listed as "Walk · #2"; a lone actor's row is just "Walk".
        if (take.actors.size() > 1) {
          row.tail = " \u00B7 ";
          row.tail += actor.name.empty() ? "#" + std::to_string(actor.index + 1) : actor.name;
        }
        row.label = take.name + row.tail;
        row.source = ClipSource{ClipSourceKind::kTake, take.name, actor.index};
        row.length_s = take.duration_s;
        row.ref.take = &take;
        row.ref.actor = &actor;
        // Results and their note are asked for the chosen character, which is why rows are built
        // after the combo has been handled.
        row.has_results = row.ref.HasResultsFor(chosen_);
        row.note = row.ref.OutOfDateNote(chosen_);
        take_rows.push_back(std::move(row));
      }
    }
  }
  // Clip rows leave length_s at 0, so their tooltip gives no duration and the session receives 0
  // as the length when one is added or dragged.
  std::vector<SourceRow> clip_rows;
  if (clips) {
    for (const AnimationFileInfo& clip : *clips) {
      SourceRow row;
      row.label = clip.name;
      row.source = ClipSource{ClipSourceKind::kClip, clip.name, 0};
      row.ref.clip = &clip;
      row.has_results = row.ref.HasResultsFor(chosen_);
      row.note = row.ref.OutOfDateNote(chosen_);
      clip_rows.push_back(std::move(row));
    }
  }

  if (BeginOverlayChild("##sources", ImVec2(0.0f, 0.0f))) {
    const Panel takes_panel =
        BeginPanel(Translate("Takes"),
                   Translate("Takes finished in Post Process, as this character plays them."));
    if (takes_panel.open) RenderSourceTable("##takes", take_rows);
    EndPanel(takes_panel);
    const Panel clips_panel =
        BeginPanel(Translate("Clips (FBX)"),
                   Translate("Animations from elsewhere, put on this character here."));
    if (clips_panel.open) {
      RenderSourceTable("##clips", clip_rows);
      // Drawn in the panel's own window and id scope, the same one in which RenderSourceTable
      // opens the popup after closing its child. The two must stay in step, or the popup's id no
      // longer matches.
      if (ConfirmPopup("##delete_clip",
                       Translate("Delete this clip's file, and what it was put on for every "
                                 "character? A scene playing it shows it missing."),
                       Translate("Delete"))) {
        project.Post(ProjectDeleteAnimationCommand{pending_delete_});
      }
      ImportFbxButton("Import an animation FBX",
                      "An animation from elsewhere (Mixamo and the like), copied into the "
                      "project's animations folder. Retarget it onto a character to play it.",
                      project.ProjectPath().string(),
                      [&project](const std::string& path) {
                        project.Post(ProjectImportAnimationCommand{path});
                      });
    }
    EndPanel(clips_panel);
  }
  EndOverlayChild();
  // character_ points into the list held by this call's local, so it must not outlive the call.
  // Dropping tasks_ also releases the queue's snapshot until the next frame.
  character_ = nullptr;
  tasks_.reset();
}

// Draws one table of three columns: name, state and the add buttons. `id` names both the child and
// the table, so the two calls from OnRender need different ones.
void ComposeSourcesWindow::RenderSourceTable(const char* id, const std::vector<SourceRow>& rows) {
  bool open_delete = false;
  if (BeginPaddedChild(id, 0.0f)) {
    if (rows.empty()) {
      DisabledText(Translate("None"));
    } else if (ImGui::BeginTable(id, 3, ImGuiTableFlags_RowBg)) {
      const ImGuiStyle& style = ImGui::GetStyle();
      const float frame = ImGui::GetFrameHeight();
      ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("##state", ImGuiTableColumnFlags_WidthFixed, frame);
      // Room for two square buttons and the gap between them: with a frame height of 24 and a
      // spacing of 8, 56 px.
      ImGui::TableSetupColumn(
          "##add", ImGuiTableColumnFlags_WidthFixed, 2.0f * frame + style.ItemSpacing.x);
      for (const SourceRow& row : rows) {
        // Scoped by the source itself: same-named actors of a take share their label.
        ImGui::PushID(row.source.id.c_str());
        ImGui::PushID(static_cast<int>(row.source.kind));
        ImGui::PushID(static_cast<int>(row.source.actor));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        // The label always ends with the tail, so cutting the tail's bytes off the end leaves the
        // head. The head alone gives way when the column is narrow; with an empty tail the whole
        // label can be shortened.
        const std::string shown =
            ElideHeadKeepTail(row.label.substr(0, row.label.size() - row.tail.size()),
                              row.tail,
                              ImGui::GetContentRegionAvail().x);
        ImGui::TextUnformatted(shown.c_str());
        bool dragging = false;
        // Plain text has no ImGui id of its own, and without this flag it could not start a drag.
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
          dragging = true;
          // The payload carries nothing but its type, which tells drop targets what is being
          // dragged. The source itself travels through the session, set again on each frame of the
          // drag.
          ImGui::SetDragDropPayload(kComposeSourcePayload, nullptr, 0);
          session_->SetDraggedSource(
              ComposeSession::DraggedSource{chosen_, row.source, row.length_s});
          ImGui::TextUnformatted(row.label.c_str());
          DisabledText(
              Translate("Let go on the timeline: on a character's row, its next clip; "
                        "elsewhere, a new character"));
          ImGui::EndDragDropSource();
        }
        // A shortened row names its whole source in its tooltip, above the take's length.
        if (!dragging && (shown != row.label || row.length_s > 0.0) && ImGui::IsItemHovered() &&
            ImGui::GetDragDropPayload() == nullptr) {
          // A shortened take of 3.2 s shows its full label with "3.2 s" below it; one that fits
          // shows the length alone.
          std::string tooltip = shown != row.label ? row.label : std::string();
          if (row.length_s > 0.0) {
            if (!tooltip.empty()) tooltip += "\n";
            char length[64];
            std::snprintf(length, sizeof(length), Translate("%.1f s"), row.length_s);
            tooltip += length;
          }
          ImGui::SetTooltip("%s", tooltip.c_str());
        }
        if (row.source.kind == ClipSourceKind::kClip) {
          if (ImGui::BeginPopupContextItem("##clip_menu")) {
            // It takes the clip's retargets on every character with it: asked first.
            if (ImGui::MenuItem(Translate("Delete the file"))) {
              // The popup is not opened here: inside this menu and the row's id scopes, its name
              // would give a different id from the one OnRender asks for. The flag carries the
              // request out of the table.
              pending_delete_ = row.source.id;
              open_delete = true;
            }
            if (ImGui::IsItemHovered()) {
              ImGui::SetTooltip("%s",
                                Translate("Removes it from the project, with what it was put "
                                          "on. A scene playing it shows it missing."));
            }
            ImGui::EndPopup();
          }
        }
        ImGui::TableNextColumn();
        RenderState(row);
        ImGui::TableNextColumn();
        if (ToolButton(kIconCirclePlus.utf8, Translate("Add to the scene as a new character"))) {
          // The last argument says which entity to extend: empty makes a new character, while the
          // button beside it passes the primary entity's id. The rows do not point into the
          // document, so the loop can go on after an edit.
          session_->AddSource(chosen_, row.source, row.length_s, "");
        }
        ImGui::SameLine();
        const char* after_tip =
            primary_plays_chosen_
                ? Translate(
                      "Play it after the selected entity's last clip, on from where that "
                      "one ends")
                : Translate("Select an entity of this character to add it after its last clip");
        // Disabled unless the primary entity plays the chosen character, so a source is not
        // appended to an entity of another one.
        if (ToolButton(kIconForwardStep.utf8, after_tip, primary_plays_chosen_)) {
          session_->AddSource(chosen_, row.source, row.length_s, session_->PrimaryId());
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  EndPaddedChild();
  // Opened after the child has ended, back in the window where OnRender draws the confirmation.
  if (open_delete) ImGui::OpenPopup("##delete_clip");
}

// Picks one glyph or button for the row, and the order of the cases matters. A running task comes
// first and hides the retarget buttons, so the same retarget is not asked for twice. Next come the
// rows that can be retargeted here, with results missing or out of date, and then those that
// cannot, which get a glyph without a button.
void ComposeSourcesWindow::RenderState(const SourceRow& row) {
  const ImVec4 disabled = ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
  const TaskEntry* task = tasks_ ? row.ref.FindRetargetTask(*tasks_, chosen_) : nullptr;
  const bool can = row.ref.CanRetarget();
  // Both buttons below share this. character_ is set while OnRender draws the tables, and the null
  // queue is allowed for here.
  const auto retarget = [&] {
    if (queue_ != nullptr && character_ != nullptr) {
      RetargetSource(*session_->project(), *queue_, row.ref, character_->info);
    }
  };
  if (task != nullptr) {
    char text[256];
    std::snprintf(text,
                  sizeof(text),
                  Translate("Retargeting onto this character: %.0f%%"),
                  TaskOverallProgress(*task) * 100.0);
    CentredGlyph(kIconClock.utf8, disabled, text);
  } else if (can && !row.has_results) {
    if (ToolButton(kIconPeopleArrows.utf8,
                   Translate("Retarget it onto this character. Added before, it stands in its "
                             "rest pose until then."))) {
      retarget();
    }
  } else if (can && row.note != nullptr) {
    if (ToolButton(kIconRotate.utf8,
                   Translate("Out of date: retarget it onto this character again"))) {
      retarget();
    }
  } else if (row.has_results && row.note != nullptr) {
    // There are results, but they cannot be renewed from here, so a warning takes the place of the
    // button.
    CentredGlyph(kIconRotate.utf8,
                 ActivePalette().warning,
                 Translate("Out of date: it plays as it is; Update in Post Process brings it up "
                           "to date."));
  } else if (row.has_results) {
    CentredGlyph(kIconCheck.utf8, disabled, Translate("On this character"));
  } else {
    // Neither results nor anything to retarget from: the row can still be added, and the tooltip
    // says what that gives.
    CentredGlyph("-",
                 disabled,
                 Translate("Not on this character yet, and the take kept no actor's performance "
                           "to put on it: process it again in Library. Added, it stands in its "
                           "rest pose until then."));
  }
}

}  // namespace quorvel
