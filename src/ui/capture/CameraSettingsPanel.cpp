/*
 * Shows one camera's data and writes the user's changes into the edits of the current frame.
 * Unfinished input, such as a half-typed name or a preset awaiting confirmation, sits in the
 * record's settings, because the panel object itself does not last. A new preset takes a detour:
 * the combo only marks it as pending, Render opens the modal for it, and Apply turns it into an
 * edit. A lens goes from the record into the edits once the lens panel has been drawn.
 */
#include "ui/capture/CameraSettingsPanel.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "ui/capture/CameraCalibrationState.h"
#include "ui/capture/LensCalibrationPanel.h"

#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <cfloat>
#include <cstdint>
#include <string>

namespace quorvel {

void CameraSettingsPanel::Render(const CameraData& camera,
                                 const std::string& display_name,
                                 CameraEdits& edits) {
  // The camera's device id scopes the ids below, so the widgets of two cameras are not taken for
  // one another.
  ImGui::PushID(camera.id_path.c_str());
  LensCalibrationRecord::SettingsEdit& settings = record_.settings;
  // A name changed elsewhere shows at once, but never over the user's typing.
  if (!settings.editing_name) settings.name_text = camera.name;
  RenderCamera(camera, display_name, edits);
  // The popup is opened here and not in the combo, because its id depends on the id stack and must
  // match the one RenderConfirmation uses. The pending preset alone decides whether it opens.
  if (settings.pending_resolution) ImGui::OpenPopup("##res_confirm");
  RenderLens(camera, edits);
  RenderConfirmation(edits);
  ImGui::PopID();
}

void CameraSettingsPanel::RenderCamera(const CameraData& camera,
                                       const std::string& display_name,
                                       CameraEdits& edits) {
  LensCalibrationRecord::SettingsEdit& settings = record_.settings;
  // A long name is shortened in the header, whole in its tooltip and in the Name field.
  const std::string shown = ElideText(display_name, PanelLabelWidth());
  // The id after "###" stays the same while the shown name changes, so a rename does not make it a
  // new panel to ImGui.
  const std::string label = shown + "###camera";
  const Panel panel =
      BeginPanel(label.c_str(), shown != display_name ? display_name.c_str() : nullptr, true, true);
  if (panel.open && BeginPropertyTable("##camera")) {
    PropertyLabel(Translate("Name"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The whole name, however long: a fixed buffer would cut it, possibly inside a character.
    ImGui::InputTextWithHint("##name", display_name.c_str(), &settings.name_text);
    // Must directly follow the input field, as it asks about the last item. On the next frame the
    // flag tells Render whether it may overwrite the text.
    settings.editing_name = ImGui::IsItemActive();
    if (ImGui::IsItemDeactivatedAfterEdit() && settings.name_text != camera.name) {
      // The edit is made once, when the field is left with a changed name. An empty name is passed
      // on too, and the field then shows the display name as its hint.
      edits.SetName(settings.name_text);
    }

    PropertyLabel(Translate("Device"));
    ImGui::AlignTextToFramePadding();
    // The device id is shortened to its column, with the whole id as its tooltip.
    ImGui::TextDisabled("%s", ElideText(camera.id_path, ImGui::GetContentRegionAvail().x).c_str());
    ItemTooltip(camera.id_path.c_str());

    // A change of resolution or turn would spoil the views a calibration has collected.
    ImGui::BeginDisabled(record_.calibrator.state != IntrinsicCalibrator::Idle);
    PropertyLabel(Translate("Resolution"));
    const auto current = static_cast<std::int32_t>(camera.resolution);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (BeginLabelledCombo("##resolution", ResolutionName(camera.resolution))) {
      for (std::int32_t preset = 0; preset < kResolutionPresetCount; ++preset) {
        const bool selected = preset == current;
        // Picking the preset already in use asks for nothing, so no confirmation appears and the
        // calibration is kept.
        if (ImGui::Selectable(ResolutionName(static_cast<CameraResolution>(preset)), selected) &&
            !selected) {
          settings.pending_resolution = preset;
        }
        if (selected) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }

    PropertyLabel(Translate("Rotation"));
    // Brings any stored turn into 0 to 3, since % keeps the sign in C++: -1 gives -1 + 4 = 3, and
    // 5 gives 1 + 4 = 5, then 1.
    const std::int32_t rotation = ((static_cast<std::int32_t>(camera.rotation) % 4) + 4) % 4;
    // Adding 3 is one quarter turn back without going below zero: from 0 it gives 3, shown as 270
    // degrees.
    if (IconButton(kIconRotateLeft.utf8)) edits.rotation = (rotation + 3) % 4;
    ImGui::SameLine();
    if (IconButton(kIconRotateRight.utf8)) edits.rotation = (rotation + 1) % 4;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%d\u00B0", rotation * 90);
    ImGui::EndDisabled();
    EndPropertyTable();
  }
  EndPanel(panel);
}

void CameraSettingsPanel::RenderLens(const CameraData& camera, CameraEdits& edits) {
  IntrinsicCalibrator& calibrator = record_.calibrator;
  // The check mark or dash is part of the label, so the fixed id after "###" keeps the panel the
  // same when the lens becomes calibrated.
  const std::string label = std::string(Translate("Lens")) + "  " +
                            (LensCalibrated(camera) ? kIconCheck.utf8 : "-") + "###lens";
  const Panel panel = BeginPanel(
      label.c_str(),
      Translate("Focal length and lens distortion, from a checkerboard with 9 x 7 squares of 2.5 "
                "cm held in front of the camera at different angles. Needed before the floor."),
      true,
      true);
  if (panel.open) {
    if (record_.mocap_running) {
      HintText("%s", Translate("Stop mocap to calibrate the lens."));
    } else {
      LensCalibrationPanel(calibrator).RenderPanel(record_.connected);
      // Asked after the lens panel has run, so a lens saved during this frame can reach the edits
      // in the same frame.
      if (std::optional<CameraIntrinsics> lens = record_.TakeSavedLens()) {
        edits.intrinsics = std::move(*lens);
      }
    }
  }
  EndPanel(panel);
}

void CameraSettingsPanel::RenderConfirmation(CameraEdits& edits) {
  LensCalibrationRecord::SettingsEdit& settings = record_.settings;
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.4f));
  if (ImGui::BeginPopupModal("##res_confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(
        Translate("Changing resolution will reset\nintrinsic and extrinsic calibration data."));
    ImGui::Separator();
    if (ImGui::Button(Translate("Apply"))) {
      // The preset is copied into the edits before it is reset, or the edit would be empty.
      edits.resolution = settings.pending_resolution;
      settings.pending_resolution.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Cancel"))) {
      // Cancel must clear the pending preset as well as close the popup, or Render would open it
      // again on the next frame.
      settings.pending_resolution.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  // Stands outside the popup's branch, because the colour is pushed whether or not the popup is
  // open.
  ImGui::PopStyleColor();
}

}  // namespace quorvel
