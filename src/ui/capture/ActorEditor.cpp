/*
 * Draws a small ImGui window from a shared, constant profile and a separate string that holds the
 * name being typed. Open must come first: it fills both and raises the flag, and Render draws
 * nothing until then. Typing changes only the string. Save copies the profile, puts the string in
 * the copy and returns it, so the caller has to store and post the result.
 */
#include "ui/capture/ActorEditor.h"

#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <fmt/format.h>
#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <utility>

namespace quorvel {

namespace {

// A read-only value of the property table.
void ReadOnlyValue(const std::string& text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", text.c_str());
}

}  // namespace

// Opening again replaces whatever was typed before with the name of the given profile. A null
// profile gives an empty name, and Render then draws nothing.
void ActorEditor::Open(std::shared_ptr<const ActorProfile> profile) {
  profile_ = std::move(profile);
  open_ = true;
  name_ = profile_ ? profile_->name : std::string();
}

std::optional<ActorProfile> ActorEditor::Render() {
  if (!open_ || !profile_) return std::nullopt;
  std::optional<ActorProfile> result;
  ImGui::SetNextWindowSize(ImVec2(360.0f, 0.0f), ImGuiCond_FirstUseEver);
  // The window is as wide as its table: a long name is shortened to the title bar, whole as the
  // bar's tooltip. The id after "###" keeps the window whatever its title shows.
  const float width = 22.0f * ImGui::GetFontSize();
  const std::string id = "###edit_actor." + profile_->id;
  const std::string whole_title = "Edit Actor: " + profile_->name;
  // The title bar spans the table and the window padding on both sides, so the padding is added
  // twice to the width the title must fit.
  const std::string shown_title =
      FittedWindowTitle(id.c_str(), whole_title, width + 2.0f * ImGui::GetStyle().WindowPadding.x);
  const std::string title = shown_title + id;
  const bool visible = ImGui::Begin(
      title.c_str(), &open_, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
  if (!visible) {
    // ImGui wants End for each Begin, even when Begin returns false for a window that is not
    // visible.
    ImGui::End();
    return result;
  }
  if (shown_title != whole_title) TitleBarTooltip(whole_title.c_str());

  if (BeginPropertyTable("##actor", width)) {
    PropertyLabel(Translate("Name"));
    ImGui::InputText("##name", &name_);
    PropertyLabel(Translate("ID"));
    ReadOnlyValue(profile_->id);
    PropertyLabel(Translate("Created"));
    ReadOnlyValue(profile_->created_at);
    PropertyLabel(Translate("Topology"));
    ReadOnlyValue(profile_->keypoint_topology);
    PropertyLabel(Translate("Height"));
    ReadOnlyValue(fmt::format("{:.3f} m", profile_->height_m));
    EndPropertyTable();
  }

  ImGui::AlignTextToFramePadding();
  ImGui::Text(Translate("Bone lengths (%zu)"), profile_->bone_lengths_m.size());
  if (BeginPaddedChild("##bones", 7.0f * ImGui::GetFrameHeight(), width)) {
    for (const auto& [bone, length] : profile_->bone_lengths_m) {
      StripeRow();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(bone.c_str());
      ImGui::SameLine();
      const std::string value = fmt::format("{:.3f} m", length);
      AlignRight(ImGui::CalcTextSize(value.c_str()).x);
      ImGui::TextDisabled("%s", value.c_str());
    }
  }
  EndPaddedChild();

  ImGui::Spacing();
  // Two buttons and the one gap between them fill the table's width: 308 wide with a gap of 8
  // gives (308 - 8) / 2 = 150 each.
  const float button = (width - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
  // An empty name cannot be saved, since Save is disabled until the field holds some text.
  ImGui::BeginDisabled(name_.empty());
  if (ImGui::Button(Translate("Save"), ImVec2(button, 0.0f))) {
    // The shared profile is constant, so the new name goes into a copy, which keeps the id and the
    // measured values.
    result = *profile_;
    result->name = name_;
    open_ = false;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(Translate("Cancel"), ImVec2(button, 0.0f))) open_ = false;
  ImGui::End();
  return result;
}

}  // namespace quorvel
