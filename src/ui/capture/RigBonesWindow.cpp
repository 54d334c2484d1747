/*
 * Lets the user choose which joint of a character's rig plays each standard slot, and works out
 * which slots are left without one. Open fills working_ from the saved and guessed joints, the
 * combos edit that copy, and Apply posts it to the project. A changed bones_ pointer means the
 * project has reloaded the character, and comparing working_ with a newly built map shows whether
 * choices are still unapplied. Hovering a joint writes its name to the shared joint_marker_, which
 * Render clears at the start of each call.
 */
#include "ui/capture/RigBonesWindow.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"

#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 5> kFingers{"Thumb", "Index", "Middle", "Ring", "Pinky"};

// True when a finger name directly follows "Hand": "LeftHandIndex1" matches, "LeftHand" alone does
// not. The search resumes one character after each hit, so an earlier "Hand" without a finger does
// not hide a later one.
bool HandThenFinger(std::string_view slot) {
  constexpr std::string_view kHand = "Hand";
  for (std::size_t at = slot.find(kHand); at != std::string_view::npos;
       at = slot.find(kHand, at + 1)) {
    const std::string_view rest = slot.substr(at + kHand.size());
    for (std::string_view finger : kFingers) {
      if (rest.substr(0, finger.size()) == finger) return true;
    }
  }
  return false;
}

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 sequence pass through
// unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char* NoJointLabel(bool app_can_make) {
  return app_can_make ? "(made by the app)" : "(none)";
}

}  // namespace

// A saved entry wins over a guess. Every standard slot gets an entry, empty if need be, and saved
// keys outside the standard slots are dropped; two maps built from the same bones therefore have
// the same keys and can be compared with ==.
WorkingJointMap BuildWorkingJointMap(const RigBones& bones) {
  WorkingJointMap working;
  for (const std::string& slot : bones.standard_joints) {
    if (const auto saved = bones.saved_map.find(slot); saved != bones.saved_map.end()) {
      working[slot] = saved->second;
    } else if (const auto guess = bones.guessed_map.find(slot); guess != bones.guessed_map.end()) {
      working[slot] = guess->second;
    } else {
      working[slot] = std::nullopt;
    }
  }
  return working;
}

std::vector<std::string> MissingSlots(const RigBones& bones, const WorkingJointMap& map) {
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < bones.standard_joints.size(); ++i) {
    const std::string& slot = bones.standard_joints[i];
    const auto it = map.find(slot);
    if (it != map.end() && it->second.has_value()) continue;
    // end_joints runs parallel to standard_joints and marks the slots the app can make itself. It
    // may be shorter; a slot past its end counts as one the app cannot make.
    if (i < bones.end_joints.size() && bones.end_joints[i]) continue;
    missing.push_back(slot);
  }
  return missing;
}

std::vector<std::string> StoredMissingBones(const CharacterEntry& character) {
  if (!character.bones) return character.missing_joints;
  return MissingSlots(*character.bones, BuildWorkingJointMap(*character.bones));
}

// Five missing slots A to E read "5 bones not found: A, B, C and 2 more". An empty list would
// leave a bare colon at the end, so UnusableRigText checks for that first.
std::string BonesNotFoundText(const std::vector<std::string>& missing) {
  constexpr std::size_t kNamed = 3;
  std::string list;
  const std::size_t named = std::min(missing.size(), kNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) list += ", ";
    list += missing[i];
  }
  if (missing.size() > named) list += FormatTranslated(" and {} more", missing.size() - named);
  return CountText(static_cast<int>(missing.size()), "%d bone not found", "%d bones not found") +
         ": " + list;
}

std::string UnusableRigText(const CharacterEntry& character,
                            const std::vector<std::string>& missing) {
  std::string text = Translate("The rig cannot be used");
  if (!character.message.empty()) text += "\n" + character.message;
  if (!missing.empty()) text += "\n" + BonesNotFoundText(missing);
  const std::string file = character.rig_path.string();
  // The path is added only if the message does not already contain it.
  if (!file.empty() && character.message.find(file) == std::string::npos) text += "\n" + file;
  return text;
}

// Only finger slots belong to a hand tab: "LeftHand" itself is listed under the body. A finger
// slot that does not begin with "Left" counts as right.
SlotGroup SlotGroupOf(std::string_view slot) {
  if (!HandThenFinger(slot)) return SlotGroup::kBody;
  return slot.substr(0, 4) == "Left" ? SlotGroup::kLeftHand : SlotGroup::kRightHand;
}

bool JointFilterMatches(std::string_view name, std::string_view filter) {
  if (filter.empty()) return true;
  if (filter.size() > name.size()) return false;
  // The bound keeps start + i inside the name. The filter "arm" finds "LeftArm" at start 4.
  for (std::size_t start = 0; start + filter.size() <= name.size(); ++start) {
    std::size_t i = 0;
    while (i < filter.size() && AsciiLower(name[start + i]) == AsciiLower(filter[i])) ++i;
    if (i == filter.size()) return true;
  }
  return false;
}

RigBonesWindow::RigBonesWindow(ProjectController* project,
                               std::shared_ptr<JointMarker> joint_marker)
    : project_(project), joint_marker_(std::move(joint_marker)) {}

void RigBonesWindow::Open(const CharacterEntry& character) {
  // Returns before anything is changed, so a window already open for another character stays as it
  // is. Opening the same character again, by contrast, discards unapplied choices.
  if (!character.bones || IsBuiltinCharacterId(character.info.id)) return;
  open_ = true;
  character_id_ = character.info.id;
  rig_file_name_ = character.rig_path.filename().string();
  bones_ = character.bones;
  working_ = BuildWorkingJointMap(*bones_);
  filter_.clear();
}

std::vector<std::string> RigBonesWindow::MissingBones(const CharacterEntry& character) const {
  if (!character.bones) return character.missing_joints;
  // While the window shows these very bones, the unapplied choices count, so the answer follows
  // each click in the combos.
  if (open_ && character.info.id == character_id_ && character.bones == bones_) {
    return MissingSlots(*bones_, working_);
  }
  // Remembers the answer for one bones pointer, so repeated calls do not rebuild the map. Asking
  // for two characters in turn recomputes it each time.
  if (character.bones != stored_missing_of_) {
    stored_missing_ = StoredMissingBones(character);
    stored_missing_of_ = character.bones;
  }
  return stored_missing_;
}

// Compares with the guess, not with the saved map: a saved joint equal to the guess is not marked,
// and an emptied slot is marked if a guess exists. Needs bones_ to be set.
bool RigBonesWindow::SetByUser(const std::string& slot) const {
  const auto guess = bones_->guessed_map.find(slot);
  const auto it = working_.find(slot);
  const std::optional<std::string> chosen = it != working_.end() ? it->second : std::nullopt;
  if (guess == bones_->guessed_map.end()) return chosen.has_value();
  return !chosen.has_value() || *chosen != guess->second;
}

void RigBonesWindow::Render(const ProjectCharacters& characters) {
  // Cleared before the early returns, so that a closed window leaves no joint marked.
  if (joint_marker_) joint_marker_->joint.clear();
  if (!open_) return;

  const CharacterEntry* character = characters.FindCharacter(character_id_);
  if (character == nullptr || !character->bones ||
      characters.SelectedCharacter().info.id != character_id_) {
    open_ = false;
    return;
  }
  if (character->bones != bones_) {
    // The project reloaded its characters: what it stores now replaces unapplied choices.
    bones_ = character->bones;
    working_ = BuildWorkingJointMap(*bones_);
  }
  // Taken before the widgets run, so a choice made in this frame changes the status line and the
  // buttons in the next.
  const bool applied = working_ == BuildWorkingJointMap(*bones_);

  const ThemePalette& palette = ActivePalette();
  const float font_size = ImGui::GetFontSize();
  const float start_width = 30.0f * font_size;
  ImGui::SetNextWindowSize(ImVec2(start_width, 38.0f * font_size), ImGuiCond_FirstUseEver);
  // The title is shortened to its bar, with the whole file name as the bar's tooltip.
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string whole_title = FormatTranslated("Bones of {}", rig_file_name_);
  const std::string shown_title = FittedWindowTitle("###rig_bones", whole_title, start_width);
  // ImGui takes the window's identity from the part after "###" alone, so its place and size are
  // kept when the file name or the language changes.
  const std::string title = shown_title + "###rig_bones";
  if (!ImGui::Begin(title.c_str(), &open_, ImGuiWindowFlags_NoCollapse)) {
    // ImGui requires End even when Begin returns false.
    ImGui::End();
    return;
  }
  if (shown_title != whole_title) TitleBarTooltip(rig_file_name_.c_str());

  const std::vector<std::string>& slots = bones_->standard_joints;
  const int missing = static_cast<int>(MissingSlots(*bones_, working_).size());
  int placed = 0;
  for (const std::string& slot : slots) {
    if (working_[slot].has_value()) ++placed;
  }
  // MissingSlots leaves out the placed slots and those the app can make, so the remainder is what
  // the app makes: 50 slots with 40 placed and 2 missing leave 8.
  const int made = static_cast<int>(slots.size()) - placed - missing;
  ImGui::Text(Translate("%d of %d placed · %d made by the app"),
              placed,
              static_cast<int>(slots.size()),
              made);
  if (missing > 0) {
    ImGui::SameLine();
    const std::string text = std::string(kIconTriangleExclamation.utf8) + " " +
                             CountText(missing, "%d bone not found", "%d bones not found");
    ImGui::TextColored(palette.error, "%s", text.c_str());
  }

  // Tested first because usable and message describe the stored choices, not the ones being
  // edited.
  if (!applied) {
    HintText("%s", Translate("Not applied yet."));
  } else if (character->usable) {
    const std::string text = std::string(kIconCheck.utf8) + " " + Translate("The rig can be used.");
    ImGui::TextColored(ImGui::GetStyle().Colors[ImGuiCol_CheckMark], "%s", text.c_str());
  } else if (!character->message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette.error);
    ImGui::TextWrapped("%s", character->message.c_str());
    ImGui::PopStyleColor();
  }

  if (ImGui::BeginTabBar("##bone_groups")) {
    constexpr std::array<std::pair<const char*, SlotGroup>, 3> kTabs{
        {{"Body", SlotGroup::kBody},
         {"Left hand", SlotGroup::kLeftHand},
         {"Right hand", SlotGroup::kRightHand}}};
    for (const auto& [label, group] : kTabs) {
      // The untranslated label serves as the identity, so the open tab stays the same in another
      // language.
      const std::string tab = std::string(Translate(label)) + "###" + label;
      if (ImGui::BeginTabItem(tab.c_str())) {
        if (BeginPaddedChild("##slots", -2.0f * ImGui::GetFrameHeightWithSpacing())) {
          RenderSlotTable(group);
        }
        EndPaddedChild();
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }

  const std::string legend = std::string(kIconCircle.utf8) + " " +
                             Translate("set by you; the rest is guessed from the names");
  ImGui::TextDisabled("%s", legend.c_str());

  if (ImGui::Button(Translate("Reset to guess"))) {
    for (const std::string& slot : slots) {
      const auto guess = bones_->guessed_map.find(slot);
      // A slot without a guess is set to empty rather than erased, which keeps the keys equal for
      // the comparison with the stored map. Only working_ changes; Apply is still needed.
      working_[slot] = guess != bones_->guessed_map.end()
                           ? std::optional<std::string>(guess->second)
                           : std::nullopt;
    }
  }
  ItemTooltip(Translate("Forget what you set and take the guess for every slot"));

  const char* leave = Translate(applied ? "Close" : "Cancel");
  const char* apply = Translate("Apply");
  // Puts the two buttons at the right edge: with the edge at 600, widths of 70 and 60 and a
  // spacing of 8, the first starts at 462.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x -
                  (ButtonWidth(leave) + ButtonWidth(apply) + style.ItemSpacing.x));
  // working_ is left as it is: MissingBones ignores it once open_ is false, and Open builds it
  // anew.
  if (ImGui::Button(leave)) open_ = false;
  ImGui::SameLine();
  ImGui::BeginDisabled(applied);
  if (AccentButton(apply) && project_ != nullptr) {
    // Does not touch bones_, so the choices count as unapplied until the project delivers bones
    // that contain them.
    project_->Post(ProjectSetRigBonesCommand{character_id_, working_});
  }
  ImGui::EndDisabled();
  ImGui::End();
}

void RigBonesWindow::RenderSlotTable(SlotGroup group) {
  std::map<std::string, int> plays;
  // Counts over all groups, so a joint used in both the body and a hand is flagged in both tabs.
  for (const auto& [slot, joint] : working_) {
    if (joint) ++plays[*joint];
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg;
  if (!ImGui::BeginTable("##slot_table", 2, flags)) return;
  ImGui::TableSetupColumn("slot", ImGuiTableColumnFlags_WidthStretch, 0.42f);
  ImGui::TableSetupColumn("joint", ImGuiTableColumnFlags_WidthStretch, 0.58f);
  const ThemePalette& palette = ActivePalette();
  const std::vector<std::string>& slots = bones_->standard_joints;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::string& slot = slots[i];
    // Skips instead of building a shorter list, so that i stays valid as an index into end_joints
    // and for RenderJointCombo.
    if (SlotGroupOf(slot) != group) continue;
    // Every row's combo is called "##joint"; the slot name keeps their identities apart.
    ImGui::PushID(slot.c_str());
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    // A slot that follows the guess gets a fully transparent circle, which keeps the names
    // aligned.
    const ImVec4 marker = SetByUser(slot) ? palette.accent : ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    ImGui::TextColored(marker, "%s", kIconCircle.utf8);
    ImGui::SameLine();

    const std::optional<std::string>& joint = working_[slot];
    const bool can_make = i < bones_->end_joints.size() && bones_->end_joints[i];
    const bool unplayed = !joint.has_value() && !can_make;
    // The count includes this slot itself, hence more than 1.
    const bool doubled = joint.has_value() && plays[*joint] > 1;
    if (unplayed || doubled) {
      const std::string text = slot + " " + kIconTriangleExclamation.utf8;
      ImGui::TextColored(palette.error, "%s", text.c_str());
      ItemTooltip(Translate(unplayed ? "No joint plays this, and the app cannot make it"
                                     : "This joint plays another slot too"));
    } else {
      ImGui::TextUnformatted(slot.c_str());
    }
    ImGui::TableSetColumnIndex(1);
    RenderJointCombo(i);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void RigBonesWindow::RenderJointCombo(std::size_t slot_index) {
  const std::string& slot = bones_->standard_joints[slot_index];
  // A reference into working_, so a pick below is an edit at once, with no separate commit.
  std::optional<std::string>& joint = working_[slot];
  const bool can_make = slot_index < bones_->end_joints.size() && bones_->end_joints[slot_index];
  const char* none_label = Translate(NoJointLabel(can_make));

  ImGui::SetNextItemWidth(-1.0f);
  bool popup = false;
  if (joint.has_value()) {
    popup = ImGui::BeginCombo("##joint", joint->c_str(), ImGuiComboFlags_HeightLarge);
  } else {
    const ImVec4 colour =
        can_make ? ImGui::GetStyle().Colors[ImGuiCol_TextDisabled] : ActivePalette().error;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    popup = ImGui::BeginCombo("##joint", none_label, ImGuiComboFlags_HeightLarge);
    // Popped before the popup's content is drawn, so the list does not take on the colour of the
    // empty slot.
    ImGui::PopStyleColor();
  }
  if (!popup) {
    if (joint_marker_ && joint.has_value() && ImGui::IsItemHovered()) {
      joint_marker_->joint = *joint;
    }
    return;
  }

  // Inside the popup this refers to the popup's own window. All combos share filter_, so text left
  // from another slot is cleared on opening, and the focus goes to the filter field that comes
  // next.
  const bool first_frame = ImGui::IsWindowAppearing();
  if (first_frame) {
    filter_.clear();
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(-1.0f);
  ImGui::InputTextWithHint("##filter", Translate("Filter"), &filter_);
  if (ImGui::Selectable(none_label, !joint.has_value())) joint.reset();

  const std::vector<std::string>& names = bones_->joint_names;
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (!JointFilterMatches(names[j], filter_)) continue;
    // The index keeps joints of the same name apart.
    ImGui::PushID(static_cast<int>(j));
    // The tree is indented only without a filter, as the matches may lack their parents. Depth 3
    // at a font size of 15 gives 0.6 * 15 * 3 = 27 pixels.
    const float indent =
        filter_.empty() && j < bones_->joint_depths.size()
            ? 0.6f * ImGui::GetFontSize() * static_cast<float>(bones_->joint_depths[j])
            : 0.0f;
    // Indent(0) would apply ImGui's default indentation, so zero has to be skipped, here and at
    // the matching Unindent.
    if (indent > 0.0f) ImGui::Indent(indent);
    const bool selected = joint.has_value() && *joint == names[j];
    if (ImGui::Selectable(names[j].c_str(), selected)) joint = names[j];
    // Only on the first frame; repeated each frame, it would pull the list back whenever the user
    // scrolls.
    if (first_frame && selected) ImGui::SetScrollHereY(0.5f);
    if (joint_marker_ && ImGui::IsItemHovered()) joint_marker_->joint = names[j];
    if (indent > 0.0f) ImGui::Unindent(indent);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace quorvel
