/*
 * Draws two panels from the controller's snapshots and turns clicks into posted commands, so a
 * change shows only once a later snapshot carries it. What must survive between frames is kept
 * here: the name being typed, one row with an editor per actor id, and the ids already deleted.
 * The actor list first matches its rows to the snapshot, then draws them, and applies deletions
 * last. Serials and a held snapshot mark which errors are old. Switching projects clears the typed
 * name and the rows, so nothing is carried over to actors or characters of another project.
 */
#include "ui/capture/ActorsWindow.h"

#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectController.h"

#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

constexpr const char* kCharacterTooltip =
    "What the actor's motion is put on: a rig, under a name of its own. Any FBX with a humanoid "
    "rig works: the body bones and three joints a finger. Joints named as Mixamo, Unreal, VRoid "
    "or Character Creator name them are found by themselves; Bones sets the rest. Importing "
    "copies it into the project and makes a character on it, and the scene shows it in T-pose.";

}  // namespace

ActorsWindow::ActorsWindow(ProjectController* project, std::shared_ptr<JointMarker> joint_marker)
    : UiWindow("actor.actors", "Actors", true),
      project_(project),
      rig_bones_(project, std::move(joint_marker)) {
  // A failure the project already holds, say serial 7, becomes the floor, so only a later serial
  // counts as news for this window.
  if (const auto failure = project_->command_failure()) failure_floor_ = failure->serial;
}

ActorsWindow::~ActorsWindow() = default;

void ActorsWindow::OnRender(const UiFrame& /*frame*/) {
  RenderCharacterPanel();
  const Panel panel = BeginPanel(Translate("Actors"), nullptr, true, true);
  if (panel.open) {
    // A save the project could not write: the row shows the saved profile again, and this says
    // why.
    CommandFailureLine(project_->command_failure(), CommandArea::kActors, failure_floor_);
    RenderActorList();
  }
  EndPanel(panel);
}

// Draws nothing until the project has a characters snapshot. The import check and the rig bones
// window come after EndPanel, so they run even while the panel is folded.
void ActorsWindow::RenderCharacterPanel() {
  const std::shared_ptr<const ProjectCharacters> characters = project_->characters();
  if (!characters) return;
  const Panel panel = BeginPanel(Translate("Character"), Translate(kCharacterTooltip), true, true);
  if (panel.open) {
    // A rig the project could not take in (a read-only project): said here, where it was
    // imported. Each error keeps to one line, whole in its tooltip, so that the actors' list
    // below keeps its room.
    OneLineCommandFailureLine(
        project_->command_failure(), CommandArea::kCharacters, failure_floor_);
    // The chosen character is kept in config.json.
    OneLineCommandFailureLine(
        project_->command_failure(CommandArea::kProjectConfig), CommandArea::kProjectConfig, 0);
    RenderCharacterRows(characters);
  }
  EndPanel(panel);

  // A changed serial marks a newly added character. It is stored before anything else, so one
  // import opens the bones window at most once, and closing that window does not bring it back on
  // the next frame.
  if (characters->added_serial != seen_import_count_) {
    seen_import_count_ = characters->added_serial;
    const CharacterEntry* added =
        characters->added_id.empty() ? nullptr : characters->FindCharacter(characters->added_id);
    // The bones window opens by itself only for a rig that cannot be used yet. The entry is null
    // when the snapshot names no added id or no longer holds that character.
    if (added != nullptr && !added->usable) rig_bones_.Open(*added);
  }
  rig_bones_.Render(*characters);
}

// Takes the shared pointer and not just the characters, because the pointer itself is compared
// with the import floor and is kept there when an import starts.
void ActorsWindow::RenderCharacterRows(
    const std::shared_ptr<const ProjectCharacters>& characters_snapshot) {
  const ProjectCharacters& characters = *characters_snapshot;
  const CharacterEntry& selected = characters.SelectedCharacter();
  const bool builtin = IsBuiltinCharacterId(selected.info.id);
  const ThemePalette& palette = ActivePalette();
  const ImGuiStyle& style = ImGui::GetStyle();

  // The bones the rig bones window counts, from the same joint map, so the two agree while a
  // bone is placed there.
  const std::vector<std::string> missing = rig_bones_.MissingBones(selected);
  ImGui::AlignTextToFramePadding();
  if (selected.usable) {
    ImGui::TextColored(style.Colors[ImGuiCol_CheckMark], "%s", kIconCheck.utf8);
  } else {
    ImGui::TextColored(palette.error, "%s", kIconTriangleExclamation.utf8);
    if (ImGui::IsItemHovered()) WrappedItemTooltip(UnusableRigText(selected, missing).c_str());
  }
  ImGui::SameLine();

  const std::string rig_path = selected.rig_path.string();
  // The combo takes the rest of the line less the remove button and one gap, so the button stays
  // on the same line.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ButtonWidth(kIconTrashCan.utf8) -
                          style.ItemSpacing.x);
  // A long name is shortened to the field; the tooltip names it whole above its rig file.
  if (BeginLabelledCombo("##character", selected.info.name.c_str())) {
    for (const CharacterEntry& entry : characters.characters) {
      ImGui::PushID(entry.info.id.c_str());
      if (ImGui::Selectable(entry.info.name.c_str(), entry.info.id == selected.info.id)) {
        // Nothing is selected locally: the combo keeps showing the old character until a snapshot
        // with the new choice arrives.
        project_->Post(ProjectSelectCharacterCommand{entry.info.id});
      }
      ItemTooltip(entry.rig_path.string().c_str());
      ImGui::PopID();
    }
    ImGui::EndCombo();
  } else {
    ItemTooltip((selected.info.name + "\n" + rig_path).c_str());
  }

  ImGui::SameLine();
  ImGui::BeginDisabled(builtin);
  if (ImGui::Button(kIconTrashCan.utf8)) ImGui::OpenPopup("##remove_character");
  ImGui::EndDisabled();
  ItemTooltip(Translate("Remove this character from the project"));
  const std::string remove = FormatTranslated("Remove the character {}?", selected.info.name);
  // Runs on each frame and not just after the click, since the popup stays open over many frames.
  // It must use the same text id, at the same level of the id stack, as the OpenPopup call above.
  if (ConfirmPopup("##remove_character", remove.c_str(), Translate("Remove"))) {
    project_->Post(ProjectRemoveCharacterCommand{selected.info.id});
  }

  if (!builtin && !selected.info.id.empty()) RenderCharacterName(selected);

  // Why the rig cannot be used keeps to one line, whole in its tooltip: a long reason would
  // push the actors' list out of the window.
  if (!selected.message.empty()) {
    const std::string reason = ElideText(selected.message, ImGui::GetContentRegionAvail().x);
    ImGui::TextDisabled("%s", reason.c_str());
    if (reason != selected.message) ItemTooltip(selected.message.c_str());
  }
  if (!missing.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette.warning);
    const std::string text = BonesNotFoundText(missing);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
  }
  // The last import's refusal, in place of the one before: a file that is no rig is an error.
  // Once another import was asked for, the refusal these characters still hold is older than
  // its failure (a rig that could not be copied in), which says its own.
  if (!characters.import_error.empty() && characters_snapshot != import_floor_) {
    OneLineErrorLine(characters.import_error.c_str());
  }

  const float half = (ImGui::GetContentRegionAvail().x - style.ItemSpacing.x) / 2.0f;
  const std::string bones_label = std::string(kIconBone.utf8) + " " + Translate("Bones...");
  const bool has_bones = selected.bones != nullptr;
  ImGui::BeginDisabled(builtin || !has_bones);
  // The button is accented when the rig has bones but cannot be used, as setting them is then the
  // next step. Without bones, or for a built-in character, it is disabled and cannot be pressed.
  const bool bones_pressed = !selected.usable && has_bones
                                 ? AccentButton(bones_label.c_str(), ImVec2(half, 0.0f))
                                 : ImGui::Button(bones_label.c_str(), ImVec2(half, 0.0f));
  ImGui::EndDisabled();
  if (bones_pressed) rig_bones_.Open(selected);
  ItemTooltip(Translate(builtin ? "The app's own rig is read as it is"
                                : "Which joint of the rig plays each bone the app moves"));

  ImGui::SameLine();
  if (ImGui::Button(Translate("Import FBX..."), ImVec2(-1.0f, 0.0f))) {
    const std::string path = PickFile(Translate("Import a rig FBX"), rig_path, "*.fbx", "FBX");
    // With no path the floors stay as they are and no command is posted, so errors already on show
    // remain.
    if (!path.empty()) {
      // The floor is raised before the command is posted. A failure held now, say serial 4, is
      // then hidden, while one that this import causes gets past the floor.
      if (const auto failure = project_->command_failure()) failure_floor_ = failure->serial;
      import_floor_ = characters_snapshot;
      project_->Post(ProjectImportRigCommand{path});
    }
  }
}

// Dropping the rows also closes their editors. The deleted ids must go too, or an actor of the
// next project with the same id would stay hidden. Clearing the name's owner makes the name field
// load afresh.
void ActorsWindow::OnProjectChanged() {
  name_active_ = false;
  name_owner_.clear();
  import_floor_.reset();
  rows_.clear();
  to_delete_.clear();
  deleted_.clear();
}

void ActorsWindow::RenderCharacterName(const CharacterEntry& selected) {
  // The field follows the snapshot except while this same character's name is being typed.
  // Choosing another character changes the owner, so text typed for one is not shown as the name
  // of the next.
  if (!name_active_ || name_owner_ != selected.info.id) {
    name_ = selected.info.name;
    name_owner_ = selected.info.id;
  }
  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputText("##character_name", &name_);
  // IsItemActive speaks of the last item drawn, so it has to follow the input field directly. The
  // flag is used on the next frame, which lets the text survive the frame on which the field loses
  // focus and the rename is posted.
  name_active_ = ImGui::IsItemActive();
  if (ImGui::IsItemDeactivatedAfterEdit() && name_ != selected.info.name) {
    project_->Post(ProjectRenameCharacterCommand{selected.info.id, name_});
  }
}

// Works in a fixed order: forget deleted ids that the snapshot has dropped, add or refresh rows,
// drop rows whose actor is gone, draw, then carry out the deletions. A missing profile list counts
// as an empty one.
void ActorsWindow::RenderActorList() {
  const std::shared_ptr<const AppConfig> config = project_->app_config();
  std::shared_ptr<const ProjectController::ActorProfiles> profiles = project_->actor_profiles();
  if (!profiles) profiles = std::make_shared<const ProjectController::ActorProfiles>();

  const auto listed = [&](const std::string& id) {
    return std::any_of(
        profiles->begin(), profiles->end(), [&](const auto& p) { return p && p->id == id; });
  };
  // A deleted id is remembered while the snapshot still lists it, so the row does not come back
  // before the project has handled the removal. Once unlisted it is forgotten, and an actor that
  // later has this id is shown.
  for (auto it = deleted_.begin(); it != deleted_.end();) {
    it = listed(*it) ? std::next(it) : deleted_.erase(it);
  }
  for (const std::shared_ptr<const ActorProfile>& profile : *profiles) {
    if (!profile || deleted_.count(profile->id) > 0) continue;
    const auto row = rows_.find(profile->id);
    if (row == rows_.end()) {
      auto fresh = std::make_unique<ActorRow>();
      fresh->profile = profile;
      rows_.emplace(profile->id, std::move(fresh));
    } else if (!row->second->editor.IsOpen() && !row->second->save_requested) {
      // With its editor closed, a row follows the snapshot, so a rename the project did not take
      // falls back to the stored name. While the editor is open, the row keeps the profile it was
      // opened with.
      row->second->profile = profile;
    }
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    it = listed(it->first) ? std::next(it) : rows_.erase(it);
  }

  if (BeginPaddedChild("##actors", 0.0f, 0.0f)) {
    if (rows_.empty()) DisabledText(Translate("No actors yet. Measure one below."));
    for (const std::shared_ptr<const ActorProfile>& profile : *profiles) {
      if (!profile) continue;
      const auto found = rows_.find(profile->id);
      // A listed actor has no row when it was deleted here and the snapshot has yet to catch up.
      if (found == rows_.end()) continue;
      ActorRow& row = *found->second;
      bool chosen = false;
      if (config) {
        const auto& actors = config->ui_config.capture_actors;
        chosen = std::any_of(actors.begin(), actors.end(), [&](const CaptureActor& a) {
          return a.actor_id == found->first;
        });
      }
      RenderActorRow(row, chosen);
      // The request is cleared as it is handled, so one press of Save posts one update. As with an
      // import, the failure floor rises before the post.
      if (row.save_requested) {
        row.save_requested = false;
        if (const auto failure = project_->command_failure()) failure_floor_ = failure->serial;
        project_->Post(ProjectUpdateActorProfileCommand{row.profile});
      }
      // The id is copied and the row is left in place, because erasing it here would destroy the
      // row still being worked on.
      if (row.delete_confirmed) to_delete_.push_back(found->first);
    }
  }
  EndPaddedChild();

  for (const std::string& id : to_delete_) {
    rows_.erase(id);
    project_->Post(ProjectRemoveActorProfileCommand{id});
    deleted_.insert(id);
  }
  to_delete_.clear();
}

void ActorsWindow::RenderActorRow(ActorRow& row, bool chosen) {
  const ActorProfile& profile = *row.profile;
  const ImGuiStyle& style = ImGui::GetStyle();
  // All rows use the same button labels and popup name, and the actor's id keeps them apart.
  // Opening and drawing the delete popup must both stay between this and PopID.
  ImGui::PushID(profile.id.c_str());
  StripeRow();
  ImGui::AlignTextToFramePadding();
  if (chosen) {
    ImGui::TextColored(style.Colors[ImGuiCol_CheckMark], "%s", kIconUser.utf8);
    ItemTooltip(Translate("Chosen for capture"));
  } else {
    ImGui::TextDisabled("%s", kIconUser.utf8);
  }
  ImGui::SameLine();
  // A long name gives way, whole in its tooltip: the height, Edit and Delete stay in view.
  const std::string height = Printf("%.2f m", profile.height_m);
  const float buttons = 2.0f * ImGui::GetFrameHeight();
  // The name gets what the fixed parts leave. With 300 available, a height text of 50, buttons of
  // 48 and gaps of 8, that is 300 - 50 - 48 - 16 = 186.
  ElidedText(profile.name,
             ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(height.c_str()).x - buttons -
                 2.0f * style.ItemSpacing.x);
  ImGui::SameLine();
  ImGui::TextDisabled("%s", height.c_str());
  ImGui::SameLine();
  AlignRight(buttons);
  // The width reserved for the buttons is two frame heights with no gap, so item spacing is set to
  // zero while they are drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  if (ToolButton(kIconGear.utf8, Translate("Edit the actor"), true, false)) {
    row.editor.Open(row.profile);
  }
  ImGui::SameLine();
  if (ToolButton(kIconTrashCan.utf8, Translate("Delete"), true, false)) {
    ImGui::OpenPopup("##delete_actor");
  }
  ImGui::PopStyleVar();
  const std::string message = FormatTranslated("Delete the actor {}?", profile.name);
  if (ConfirmPopup("##delete_actor", message.c_str(), Translate("Delete"))) {
    row.delete_confirmed = true;
  }
  ImGui::PopID();

  // Comes last because a save replaces the row's profile, which the reference at the top of this
  // method was taken from. The new profile is posted by RenderActorList right after this call.
  if (row.editor.IsOpen()) {
    if (std::optional<ActorProfile> saved = row.editor.Render()) {
      row.profile = std::make_shared<const ActorProfile>(std::move(*saved));
      row.save_requested = true;
    }
  }
}

}  // namespace quorvel
