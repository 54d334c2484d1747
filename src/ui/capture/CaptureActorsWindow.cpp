/*
 * Draws the list of who is captured: an add menu on top, a table with one row per capture actor,
 * and a floating settings window for at most one of those rows. Every frame OnRender takes the
 * project controller's config, profiles and characters into members, and the methods below it read
 * these instead of asking again. An edit leaves the shown rows alone: a widget changes a copy of
 * the row's CaptureActor and posts it as a command with the row's index, so the change shows once
 * the controller returns a config that has it. That index also picks the row's model and its lane
 * in the frame. Who is captured, the character and the posture correction are locked during mocap,
 * while colour and hand pose stay editable.
 */
#include "ui/capture/CaptureActorsWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/solve/HandShape.h"
#include "project/CaptureActors.h"
#include "project/ProjectController.h"
#include "ui/capture/RigBonesWindow.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quorvel {
namespace {

// An actor without a colour of its own shows the mesh's off-white.
constexpr ImVec4 kNoColor{245.0f / 255.0f, 242.0f / 255.0f, 235.0f / 255.0f, 1.0f};

// A static list, so that CaptureRows can return a reference even when there is no config.
const std::vector<CaptureActor>& NoCaptureActors() {
  static const std::vector<CaptureActor> none;
  return none;
}

// These are untranslated texts; each use passes them through Translate when it draws, so that they
// follow the interface language.
constexpr const char* kStopToChangeWho = "Stop mocap to change who is captured";
constexpr const char* kChooseAnother = "Choose another one in Actor.";

// The result is opaque whatever the actor's colour, and no colour gives kNoColor, so swatches can
// call this without checking first.
ImVec4 ShownColor(const std::optional<ActorColor>& color) {
  if (!color) return kNoColor;
  return ImVec4(static_cast<float>((*color)[0]),
                static_cast<float>((*color)[1]),
                static_cast<float>((*color)[2]),
                1.0f);
}

// Why the character's rig cannot be used, and what to do instead.
std::string UnusableRigTooltip(const CharacterEntry& character) {
  return UnusableRigText(character, StoredMissingBones(character)) + "\n" +
         Translate(kChooseAnother);
}

// Looks for the preset with exactly this left and right shape; left "grip" with right "handguard"
// is "rifle_left", while "fist" with "open" matches none and gives null. The pointer goes into the
// static preset list, so it stays valid and RenderHandPose can compare it by address.
const HandPosePreset* MatchingPreset(const HandPoseSetting& pose) {
  for (const HandPosePreset& preset : HandPosePresets()) {
    if (pose.left == preset.left && pose.right == preset.right) return &preset;
  }
  return nullptr;
}

// A key that is not in the list is returned as it is, so an unknown shape in the config still
// shows as something.
std::string PerHandLabel(const std::string& key) {
  for (const HandPose& pose : PerHandPoses()) {
    if (key == pose.key) return Translate(pose.label);
  }
  return key;
}

// The calibration progress bar of a lane, with its tooltip.
void CalibrationBar(const std::optional<LaneCalibration>& calibration) {
  // Stays 0 without a calibration or when the progress is zero, negative or not a number, since
  // the comparison fails for all of these; more than 1 is cut to 1. A progress of 0.456 shows as
  // 46%.
  float fraction = 0.0f;
  if (calibration && calibration->progress > 0.0f) {
    fraction = std::min(calibration->progress, 1.0f);
  }
  const std::string percent = Printf("%d%%", static_cast<int>(std::lround(fraction * 100.0f)));
  const std::string whole = std::string(Translate("Calibrating")) + " " + percent;
  // The bar fills the column, less one pixel; ImGui keeps its inner spacing free at the right
  // of the overlay. In a narrow column the word is shortened, never the percentage.
  const float room = ImGui::GetContentRegionAvail().x - 1.0f - ImGui::GetStyle().ItemInnerSpacing.x;
  // With 200 pixels left in the column and an inner spacing of 4, the overlay gets 195. It is
  // compared with the whole text below, so that the tooltip repeats that text only when the bar
  // had to shorten it.
  const std::string overlay = ElideHeadKeepTail(Translate("Calibrating"), " " + percent, room);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ActivePalette().accent);
  ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), overlay.c_str());
  ImGui::PopStyleColor();
  std::string tooltip = overlay != whole ? whole + "\n" : std::string();
  tooltip += Translate(
      "Stand with both feet on the floor, arms relaxed at your sides, head straight, and hold "
      "still.");
  // A lane without calibration data gets the same advice as code 1. The hint is null for a status
  // that needs none, and then no line is added.
  const char* hint = calibration ? CalibrationHint(calibration->status)
                                 : Translate("Step where every camera sees all of you.");
  if (hint != nullptr) tooltip += std::string("\n") + hint;
  ItemTooltip(tooltip.c_str());
}

// An icon, a space and a text in `color`, aligned to frame padding, shortened to the column;
// its tooltip is `hint` (may be null), after the whole text when that was shortened.
void StateText(const Icon* icon,
               const char* text,
               const ImVec4& color,
               const char* hint = nullptr) {
  ImGui::AlignTextToFramePadding();
  // The icon counts towards the width to be fitted, but the tooltip below repeats only the text
  // without it.
  const std::string whole = icon != nullptr ? std::string(icon->utf8) + " " + text : text;
  const std::string shown = ElideText(whole, ImGui::GetContentRegionAvail().x);
  ImGui::TextColored(color, "%s", shown.c_str());
  std::string tooltip = shown != whole ? text : "";
  if (hint != nullptr) tooltip += (tooltip.empty() ? "" : "\n") + std::string(hint);
  if (!tooltip.empty()) ItemTooltip(tooltip.c_str());
}

}  // namespace

// Each entry is a key, an untranslated label, the left shape and the right shape. The menu shows
// them in this order. No two entries may have the same pair of shapes, as MatchingPreset returns
// the first match and the later one could never show as chosen.
const std::vector<HandPosePreset>& HandPosePresets() {
  static const std::vector<HandPosePreset> presets = {
      {"tracking", "Live capture", "tracking", "tracking"},
      {"relaxed", "Relaxed", "relaxed", "relaxed"},
      {"fist", "Fists", "fist", "fist"},
      {"open", "Open hands", "open", "open"},
      {"pistol_right", "Pistol, right-handed", "pistol_support", "grip"},
      {"pistol_left", "Pistol, left-handed", "grip", "pistol_support"},
      {"rifle_right", "Rifle, right-handed", "handguard", "grip"},
      {"rifle_left", "Rifle, left-handed", "grip", "handguard"},
      {"point_right", "Pointing, right hand", "relaxed", "point"},
      {"point_left", "Pointing, left hand", "point", "relaxed"},
  };
  return presets;
}

// Built on the first call and kept, with labels still untranslated; PerHandLabel and the hand
// menus translate them at each draw.
const std::vector<HandPose>& PerHandPoses() {
  // "Live capture", then the shapes every menu offers.
  static const std::vector<HandPose> poses = [] {
    std::vector<HandPose> list = {{"tracking", "Live capture"}};
    for (const HandShapeChoice& choice : HandShapeChoices()) {
      list.push_back({choice.name, choice.label});
    }
    return list;
  }();
  return poses;
}

// Takes the key of a preset, not of a hand shape; an unknown key comes back unchanged.
std::string HandPosePresetLabel(const std::string& key) {
  for (const HandPosePreset& preset : HandPosePresets()) {
    if (key == preset.key) return Translate(preset.label);
  }
  return key;
}

// Codes other than 1 to 4 give null, which callers must check before using the text.
const char* CalibrationHint(std::int32_t code) {
  switch (code) {
    case 1:
      return Translate("Step where every camera sees all of you.");
    case 2:
      return Translate("Keep both feet on the floor.");
    case 3:
      return Translate("Stand upright.");
    case 4:
      return Translate("Hold still a moment.");
    default:
      return nullptr;
  }
}

// Both controllers must be non-null and outlive the window, as OnRender uses them every frame
// without a check. `measure_new_actor` may be empty; choosing its menu item then does nothing.
CaptureActorsWindow::CaptureActorsWindow(ProjectController* project,
                                         MocapController* mocap,
                                         std::function<void()> measure_new_actor)
    : UiWindow("capture.actors", "Actors", true),
      project_(project),
      mocap_(mocap),
      measure_new_actor_(std::move(measure_new_actor)) {}

CaptureActorsWindow::~CaptureActorsWindow() = default;

void CaptureActorsWindow::OnRender(const UiFrame& frame) {
  // Read once and handed down, so that the whole window agrees on the mode within a frame even if
  // it changes meanwhile.
  const bool in_mocap = mocap_->GetState() == MocapController::kMocap;
  // The rows, and the pointers FindCharacter returns, refer to what these members hold. Replace
  // the members only here, before anything is drawn from them.
  config_ = project_->app_config();
  profiles_ = project_->actor_profiles();
  characters_ = project_->characters();

  // Why Start did not capture (no camera, a missing model, a replay that is gone): told beside
  // the actors, which would otherwise look ready, or wait to be found for ever. Beside the add
  // combo, which then keeps only the room of its label, shortened to the rest of the line with
  // the whole message its tooltip: the pane is short, and a line of its own would push the
  // actors' rows out of view below it.
  const std::shared_ptr<const std::string> error = in_mocap ? nullptr : mocap_->LastError();
  RenderAddActorCombo(in_mocap, error != nullptr);
  if (error) {
    ImGui::SameLine();
    OneLineErrorLine(error->c_str());
  }
  // The capture actors and their settings live in config.json: while it cannot be written,
  // the rows show edits that are not on disk, and this says so.
  // On one line, the whole message its tooltip, so that the rows below keep their room.
  OneLineCommandFailureLine(
      project_->command_failure(CommandArea::kProjectConfig), CommandArea::kProjectConfig, 0);
  ImGui::Spacing();

  const std::vector<CaptureActor>& rows = CaptureRows();
  // The row may have gone since the last frame: with the settings open on index 2 and only two
  // rows left, they close. This must come before `rows[settings_index_]` is read below; the gear
  // buttons in between only set indices of existing rows.
  if (settings_open_ && settings_index_ >= rows.size()) settings_open_ = false;

  const FrameContext* context = frame.snapshot->frame.get();
  if (BeginPaddedChild("##capture_actors", ImGui::GetContentRegionAvail().y, 0.0f)) {
    if (rows.empty()) {
      DisabledText(Translate("No one is captured yet. Add an actor above."));
    } else if (ImGui::BeginTable("##capture_actor_rows",
                                 5,
                                 ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      // The colour and gear columns are one square button wide; the other three share the rest as
      // 1 : 1 : 1.3, so 330 pixels would be split into 100, 100 and 130. RenderRow must fill the
      // cells in this order.
      const float square = ImGui::GetFrameHeight();
      ImGui::TableSetupColumn("##color", ImGuiTableColumnFlags_WidthFixed, square);
      ImGui::TableSetupColumn("##actor", ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn("##character", ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn("##state", ImGuiTableColumnFlags_WidthStretch, 1.3f);
      ImGui::TableSetupColumn("##settings", ImGuiTableColumnFlags_WidthFixed, square);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Every row uses the same widget names, such as "##color", so the index keeps their ImGui
        // IDs apart. An actor id would not do, as it may be empty in several rows.
        ImGui::PushID(static_cast<int>(i));
        RenderRow(i, rows[i], context, in_mocap);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  // Called whatever BeginPaddedChild returned, unlike EndTable, which may only follow a BeginTable
  // that returned true.
  EndPaddedChild();

  // Drawn after the rows, so that a gear clicked in this frame opens its settings in the same
  // frame.
  if (settings_open_) {
    ImGui::PushID(static_cast<int>(settings_index_));
    RenderSettings(settings_index_, rows[settings_index_], in_mocap);
    ImGui::PopID();
  }
}

// `narrow` shrinks the field to its own label to leave room for the error beside it; otherwise it
// fills the line.
void CaptureActorsWindow::RenderAddActorCombo(bool in_mocap, bool narrow) {
  const std::string preview = IconLabel(kIconUserPlus, "Add actor");
  ImGui::BeginDisabled(in_mocap);
  ImGui::SetNextItemWidth(narrow ? ButtonWidth(preview.c_str()) : -1.0f);
  const bool open =
      BeginLabelledCombo("##add_capture_actor", preview.c_str(), ImGuiComboFlags_NoArrowButton);
  ItemTooltip(Translate(in_mocap ? kStopToChangeWho
                                 : "Each actor is found by their measurements, calibrates on "
                                   "their own and drives their own character."));
  if (open) {
    if (profiles_) {
      for (const std::shared_ptr<const ActorProfile>& profile : *profiles_) {
        // No row is exempt here, so a profile that any row already captures is not offered again.
        if (!profile || CapturedByOtherRow(profile->id, kNoRow)) continue;
        // Two profiles may have the same name, so the ID comes from the profile's id.
        ImGui::PushID(profile->id.c_str());
        if (ImGui::Selectable(profile->name.c_str())) {
          project_->Post(ProjectAddCaptureActorCommand{profile->id});
        }
        ImGui::PopID();
      }
    }
    MeasureNewActorItem();
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

// The reference is good only while config_ keeps its value, that is until the next OnRender.
const std::vector<CaptureActor>& CaptureActorsWindow::CaptureRows() const {
  return config_ ? config_->ui_config.capture_actors : NoCaptureActors();
}

// `except` is the row being edited, whose own actor must stay in its menu. With rows A and B, the
// menu of row 0 offers A but not B.
bool CaptureActorsWindow::CapturedByOtherRow(const std::string& profile_id,
                                             std::size_t except) const {
  const std::vector<CaptureActor>& rows = CaptureRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != except && rows[i].actor_id == profile_id) return true;
  }
  return false;
}

// The last entry of both actor menus; call it only between a successful BeginLabelledCombo and its
// EndCombo.
void CaptureActorsWindow::MeasureNewActorItem() {
  ImGui::Separator();
  const std::string label = IconLabel(kIconUserPlus, "Measure a new actor...");
  if (ImGui::Selectable(label.c_str()) && measure_new_actor_) measure_new_actor_();
}

void CaptureActorsWindow::RenderRow(std::size_t index,
                                    const CaptureActor& actor,
                                    const FrameContext* frame,
                                    bool in_mocap) {
  const ThemePalette& palette = ActivePalette();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Taken before the gear below can change it, so one value decides both the row's highlight and
  // what the click does.
  const bool settings_here = settings_open_ && settings_index_ == index;
  const float square = ImGui::GetFrameHeight();
  ImGui::TableNextRow();
  if (settings_here) {
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_Header));
  }

  ImGui::TableNextColumn();
  // Only shows the colour: a click is ignored here, and the choice is made in the settings window.
  ImGui::ColorButton("##color",
                     ShownColor(actor.color),
                     ImGuiColorEditFlags_NoPicker | ImGuiColorEditFlags_NoTooltip,
                     ImVec2(square, square));

  // Names longer than their column are shortened with the whole name as the tooltip, so that
  // two names that begin alike still tell their rows apart.
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  // Empty when no actor is chosen, and also when the chosen id is in no profile; both show "Choose
  // actor" in the disabled colour.
  const std::string name = ProfileName(actor.actor_id);
  if (name.empty()) ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
  ElidedText(name.empty() ? std::string(Translate("Choose actor")) : name,
             ImGui::GetContentRegionAvail().x);
  if (name.empty()) ImGui::PopStyleColor();

  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  const CharacterEntry* character = FindCharacter(actor.character);
  // Either the characters are not there yet or none of them has this id.
  if (character == nullptr) {
    ImGui::TextDisabled("?");
  } else if (character->usable) {
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
    ElidedText(character->info.name, ImGui::GetContentRegionAvail().x);
    ImGui::PopStyleColor();
  } else {
    const std::string text =
        std::string(kIconTriangleExclamation.utf8) + " " + character->info.name;
    const std::string shown = ElideText(text, ImGui::GetContentRegionAvail().x);
    ImGui::TextColored(palette.warning, "%s", shown.c_str());
    // The explanation is put together only for the row under the mouse, not for every unusable
    // character in every frame. The name comes first only if the column cut it.
    if (ImGui::IsItemHovered()) {
      const std::string tooltip = (shown != text ? character->info.name + "\n" : std::string()) +
                                  UnusableRigTooltip(*character);
      WrappedItemTooltip(tooltip.c_str());
    }
  }

  ImGui::TableNextColumn();
  RenderLiveState(index, frame, in_mocap);

  ImGui::TableNextColumn();
  if (ToolButton(kIconGear.utf8, Translate("Settings"), true, settings_here)) {
    // The gear of the open row closes the settings, and the gear of another row moves them to that
    // row.
    settings_open_ = !settings_here;
    settings_index_ = index;
  }
}

// Outside mocap the state tells whether the row's model could be built; during mocap it comes from
// the lane with the row's index.
void CaptureActorsWindow::RenderLiveState(std::size_t index,
                                          const FrameContext* frame,
                                          bool in_mocap) {
  const ThemePalette& palette = ActivePalette();
  const ImVec4 disabled = ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
  if (!in_mocap) {
    const std::shared_ptr<const MocapController::ActorModels> models = mocap_->Models();
    // The list may be absent, shorter than the rows, or hold an empty entry for this row; each of
    // these counts as not built.
    if (models && index < models->size() && (*models)[index]) {
      StateText(nullptr, Translate("Ready"), disabled);
    } else {
      StateText(&kIconTriangleExclamation,
                Translate("Cannot be built"),
                palette.error,
                Translate("Choose an actor, and a character whose rig can be used."));
    }
    return;
  }
  // Checked before the lanes, so that a missing frame or one from the preparation phase does not
  // read as an actor being looked for.
  if (frame == nullptr || frame->phase == "preparation") {
    StateText(nullptr,
              Translate("Getting ready"),
              disabled,
              Translate("Loading the models; the calibration comes next."));
    return;
  }
  // A frame may have fewer lanes than there are rows, for example three rows and two lanes. The
  // third row then counts as kEmpty and shows "Looking for them".
  const ActorLane* lane = index < frame->lanes.size() ? &frame->lanes[index] : nullptr;
  const std::int32_t status = lane != nullptr ? lane->status : ActorLane::kEmpty;
  switch (status) {
    case ActorLane::kEmpty:
      StateText(&kIconMagnifyingGlass,
                Translate("Looking for them"),
                disabled,
                Translate("Step where every camera sees all of you; the actor is found by their "
                          "measurements."));
      break;
    case ActorLane::kCalibrating:
      // `lane` cannot be null here, because a missing lane was given the status kEmpty above.
      CalibrationBar(lane->calibration);
      break;
    case ActorLane::kPosed:
      StateText(&kIconCheck, Translate("Capturing"), palette.success);
      break;
    case ActorLane::kUnposed:
      StateText(
          &kIconTriangleExclamation,
          Translate("Lost"),
          palette.warning,
          Translate(
              "Not seen well enough this frame; the last pose holds until they are found again."));
      break;
    // A status without a case of its own leaves the cell blank.
    default:
      break;
  }
}

void CaptureActorsWindow::RenderSettings(std::size_t index,
                                         const CaptureActor& actor,
                                         bool in_mocap) {
  std::string name = ProfileName(actor.actor_id);
  if (name.empty()) name = Translate("Choose actor");
  // Placed at the mouse only when the window appears; after that it stays where the user moves it.
  ImGui::SetNextWindowPos(ImGui::GetMousePos(), ImGuiCond_Appearing, ImVec2(0.0f, 0.0f));
  // The window is as wide as its table: a long name is shortened to the title bar, whole as the
  // bar's tooltip.
  const float table_width = 22.0f * ImGui::GetFontSize();
  // The title has to fit the table plus the padding on both sides: with a 13-pixel font and 8
  // pixels of padding that is 286 + 16 = 302 pixels.
  const std::string whole_title = FormatTranslated("Settings of {}", name);
  const std::string shown_title =
      FittedWindowTitle("###capture_actor_settings",
                        whole_title,
                        table_width + 2.0f * ImGui::GetStyle().WindowPadding.x);
  // ImGui identifies a window by what follows "###", so the title can change with the actor's name
  // or the language and it is still the same window. All rows share it, which is why another row's
  // gear does not open a second one.
  const std::string title = shown_title + "###capture_actor_settings";
  bool open = true;
  if (ImGui::Begin(
          title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    KeepWindowInsideDisplay();
    if (shown_title != whole_title) TitleBarTooltip(whole_title.c_str());
    if (BeginPropertyTable("##actor_settings", table_width)) {
      PropertyLabel(Translate("Actor"));
      RenderActorCombo(index, actor, in_mocap);
      PropertyLabel(Translate("Character"));
      RenderCharacterCombo(index, actor, in_mocap);
      PropertyLabel(Translate("Color"));
      // Takes no mocap flag, like RenderHandPose below: both can be changed while capturing.
      RenderColorPicker(index, actor);

      PropertyLabel(Translate("Posture correction"));
      // A copy for the checkbox to write to, since `actor` belongs to the config read this frame.
      // Until the controller returns the edit, the box goes back to the old value.
      bool posture = actor.posture_correction;
      ImGui::BeginDisabled(in_mocap);
      if (ImGui::Checkbox("##posture", &posture)) {
        CaptureActor edited = actor;
        edited.posture_correction = posture;
        PostEdit(index, edited);
      }
      ImGui::EndDisabled();
      ItemTooltip(Translate(
          in_mocap ? "Stop mocap to change this"
                   : "On: how the actor stands at calibration becomes the character's rest pose, "
                     "so a shoulder held high is not carried over. Off: the actor's own posture "
                     "shows, for a digital double or posture analysis. Offline processing "
                     "follows the take's choice."));

      PropertyLabel(Translate("Hands"));
      RenderHandPose(index, actor);
      EndPropertyTable();
    }

    ImGui::Spacing();
    ImGui::BeginDisabled(in_mocap);
    const std::string take_off = IconLabel(kIconXmark, "Take off the capture");
    if (ImGui::Button(take_off.c_str())) {
      project_->Post(ProjectRemoveCaptureActorCommand{index});
      // Closed at once, because after the removal the index means the next row: when row 1 of
      // three goes, the former row 2 becomes row 1 and its settings would appear in their place.
      settings_open_ = false;
    }
    ImGui::EndDisabled();
    if (in_mocap) ItemTooltip(Translate(kStopToChangeWho));
  }
  // ImGui needs End after every Begin, even one that returned false because nothing of the window
  // is visible.
  ImGui::End();
  // `open` turns false when the title bar's close button is clicked.
  if (!open) settings_open_ = false;
}

void CaptureActorsWindow::RenderActorCombo(std::size_t index,
                                           const CaptureActor& actor,
                                           bool in_mocap) {
  std::string name = ProfileName(actor.actor_id);
  if (name.empty()) name = Translate("Choose actor");
  const std::string preview = std::string(kIconUser.utf8) + "  " + name;
  ImGui::BeginDisabled(in_mocap);
  ImGui::SetNextItemWidth(-1.0f);
  const bool open = BeginLabelledCombo("##actor", preview.c_str());
  if (in_mocap) ItemTooltip(Translate("Stop mocap to change the actor"));
  if (open) {
    const ProjectController::ActorProfiles none;
    for (const std::shared_ptr<const ActorProfile>& profile : profiles_ ? *profiles_ : none) {
      // Passing the row's own index keeps its present actor in the menu, where it is marked as
      // selected.
      if (!profile || CapturedByOtherRow(profile->id, index)) continue;
      ImGui::PushID(profile->id.c_str());
      if (ImGui::Selectable(profile->name.c_str(), profile->id == actor.actor_id)) {
        // Only the actor id changes; the new actor takes over the row's character, colour, posture
        // correction and hand pose.
        CaptureActor edited = actor;
        edited.actor_id = profile->id;
        PostEdit(index, edited);
      }
      ImGui::PopID();
    }
    MeasureNewActorItem();
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void CaptureActorsWindow::RenderCharacterCombo(std::size_t index,
                                               const CaptureActor& actor,
                                               bool in_mocap) {
  const CharacterEntry* found = FindCharacter(actor.character);
  // A character that was not found keeps the person icon with "?"; the warning is for one that was
  // found but whose rig cannot be used.
  const Icon& icon = found != nullptr && !found->usable ? kIconTriangleExclamation : kIconPerson;
  const std::string preview =
      std::string(icon.utf8) + "  " + (found != nullptr ? found->info.name : std::string("?"));
  ImGui::BeginDisabled(in_mocap);
  ImGui::SetNextItemWidth(-1.0f);
  const bool open = BeginLabelledCombo("##character", preview.c_str());
  // The whole name first, which the field may show shortened, then why it cannot change now, or
  // the rig it plays with or why that rig cannot be used.
  std::string tooltip = found != nullptr ? found->info.name + "\n" : std::string();
  if (in_mocap) {
    tooltip += Translate("Stop mocap to change the character");
  } else if (found != nullptr && found->usable) {
    // The reason the rig cannot be used is only worked out while the field is hovered; without
    // hover the tooltip holds just the name and is not shown.
    tooltip += found->rig_path.string();
  } else if (found != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    tooltip += UnusableRigTooltip(*found);
  }
  if (!tooltip.empty()) ItemTooltip(tooltip.c_str());
  if (open) {
    if (characters_) {
      for (const CharacterEntry& entry : characters_->characters) {
        ImGui::PushID(entry.info.id.c_str());
        // Compared by address, so that the marked entry is the very one FindCharacter resolved the
        // stored id to. Unusable characters are listed as well, and choosing one shows the warning
        // in the row.
        if (ImGui::Selectable(entry.info.name.c_str(), &entry == found)) {
          CaptureActor edited = actor;
          // The built-in character is what an empty choice means.
          edited.character = entry.info.id == "default" ? std::string() : entry.info.id;
          PostEdit(index, edited);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void CaptureActorsWindow::RenderColorPicker(std::size_t index, const CaptureActor& actor) {
  const float square = ImGui::GetFrameHeight();
  if (ImGui::ColorButton("##color",
                         ShownColor(actor.color),
                         ImGuiColorEditFlags_NoTooltip,
                         ImVec2(square, square))) {
    // OpenPopup and BeginPopup must run at the same level of the ID stack, as ImGui makes the
    // popup's ID from both the name and the stack.
    ImGui::OpenPopup("##colors");
  }
  ItemTooltip(Translate("The mesh's colour in the scene"));
  if (!ImGui::BeginPopup("##colors")) return;
  for (std::size_t i = 0; i < kActorPalette.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // Puts all swatches on one line; the first one has no item before it to continue.
    if (i > 0) ImGui::SameLine();
    if (ImGui::ColorButton("##swatch",
                           ShownColor(kActorPalette[i]),
                           ImGuiColorEditFlags_NoTooltip,
                           ImVec2(square, square))) {
      CaptureActor edited = actor;
      edited.color = kActorPalette[i];
      PostEdit(index, edited);
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
  if (ImGui::Selectable(Translate("The mesh's own colour"), !actor.color.has_value())) {
    CaptureActor edited = actor;
    // No colour is stored as an absent value rather than as off-white, which is what marks this
    // entry as selected when the popup opens again.
    edited.color.reset();
    PostEdit(index, edited);
  }
  ImGui::EndPopup();
}

void CaptureActorsWindow::RenderHandPose(std::size_t index, const CaptureActor& actor) {
  const HandPoseSetting& pose = actor.hand_pose;
  const HandPosePreset* matching = MatchingPreset(pose);
  // Remembers, per actor, that "Per hand" was chosen although the shapes still match a preset.
  // Without it, setting both hands to "fist" one by one would match "Fists" and the two hand menus
  // would vanish. The first lookup of an actor adds an entry that is false.
  bool& chosen_per_hand = per_hand_[actor.actor_id];
  // Shapes that match no preset always show the hand menus, since no preset entry could describe
  // them.
  const bool per_hand = matching == nullptr || chosen_per_hand;

  const std::string preview =
      matching != nullptr ? std::string(Translate(matching->label)) : Translate("Per hand");
  ImGui::SetNextItemWidth(-1.0f);
  // Tall enough for every preset and "Per hand" without scrolling.
  const bool open = BeginLabelledCombo("##hand_pose", preview.c_str(), ImGuiComboFlags_HeightLarge);
  ItemTooltip(Translate(
      "Live capture follows the actor's fingers; a shape holds them in it while the wrists "
      "still follow the actor."));
  if (open) {
    for (const HandPosePreset& preset : HandPosePresets()) {
      ImGui::PushID(preset.key);
      // While the hand menus are shown, "Per hand" carries the mark instead of the preset, even if
      // the field itself names a matching preset.
      if (ImGui::Selectable(Translate(preset.label), &preset == matching && !per_hand)) {
        chosen_per_hand = false;
        SetCaptureActorHandPose(index, actor, preset.left, preset.right);
      }
      ImGui::PopID();
    }
    ImGui::Separator();
    // Posts nothing, as the shapes stay as they are; from the next frame on the two hand menus
    // appear below.
    if (ImGui::Selectable(Translate("Per hand"), per_hand)) chosen_per_hand = true;
    ImGui::EndCombo();
  }
  if (!per_hand) return;

  // `key` refers to the string inside `actor`, so a Side must not be kept beyond this call.
  struct Side {
    const char* id;
    const char* name;
    const std::string& key;
    bool left;
  };
  const Side sides[] = {{"##hand_left", "Left", pose.left, true},
                        {"##hand_right", "Right", pose.right, false}};
  for (const Side& side : sides) {
    const std::string side_preview =
        std::string(Translate(side.name)) + ": " + PerHandLabel(side.key);
    ImGui::SetNextItemWidth(-1.0f);
    // Goes on to the other hand when this menu is closed; EndCombo may only follow a menu that is
    // open.
    if (!BeginLabelledCombo(side.id, side_preview.c_str())) continue;
    for (const HandPose& hand : PerHandPoses()) {
      ImGui::PushID(hand.key);
      if (ImGui::Selectable(Translate(hand.label), side.key == hand.key)) {
        // The command holds both hands, so the untouched one is passed along unchanged. From fist
        // and fist, choosing "tracking" on the left posts tracking and fist, which matches no
        // preset, and the field then reads "Per hand".
        SetCaptureActorHandPose(
            index, actor, side.left ? hand.key : pose.left, side.left ? pose.right : hand.key);
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Sets both hands in a single edit, so that no config with only one of them changed comes in
// between.
void CaptureActorsWindow::SetCaptureActorHandPose(std::size_t index,
                                                  const CaptureActor& actor,
                                                  const std::string& left,
                                                  const std::string& right) {
  CaptureActor edited = actor;
  edited.hand_pose.left = left;
  edited.hand_pose.right = right;
  PostEdit(index, edited);
}

// Sends the whole actor, not just the changed field. Put changes that belong together into one
// copy: a second edit of the row in the same frame would start from the same old actor and carry
// the old value of what the first one changed.
void CaptureActorsWindow::PostEdit(std::size_t index, const CaptureActor& edited) {
  project_->Post(ProjectSetCaptureActorCommand{index, edited});
}

// Gives an empty string when the profiles are not there, the id is empty or no profile has it;
// callers show "Choose actor" for all three.
std::string CaptureActorsWindow::ProfileName(const std::string& actor_id) const {
  if (!profiles_ || actor_id.empty()) return std::string();
  for (const std::shared_ptr<const ActorProfile>& profile : *profiles_) {
    if (profile && profile->id == actor_id) return profile->name;
  }
  return std::string();
}

// Null when there are no characters or none fits the id, so callers must check. The result is for
// use within the frame, as the next OnRender replaces characters_.
const CharacterEntry* CaptureActorsWindow::FindCharacter(const std::string& id) const {
  return characters_ ? characters_->FindCharacter(id) : nullptr;
}

}  // namespace quorvel
