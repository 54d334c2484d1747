#include "ui/capture/TransportWindow.h"

#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr float kButtonWidth_px = 110.0f;
constexpr float kTwoColumnsFrom_px = 720.0f;
constexpr float kComboWidth_px = 230.0f;
// The error goes beside Start when at least this many font sizes are left of its row.
constexpr float kErrorBesideStartFrom_em = 8.0f;
const ImVec4 kRecordingRed(1.0f, 0.3f, 0.3f, 1.0f);

}  // namespace

bool IsKeypointOnlyTakeSource(const fs::path& source, const std::vector<TakeInfo>& takes) {
  for (const TakeInfo& take : takes) {
    if (take.path == source) return take.has_keypoints2d && !take.has_images;
  }
  return false;
}

TransportWindow::TransportWindow(ProjectController* project,
                                 MocapController* mocap,
                                 FolderLook input_folder_look,
                                 std::chrono::milliseconds wait)
    : UiWindow("capture.transport", "Transport", true),
      project_(project),
      mocap_(mocap),
      link_(MakeCaptureLink(*mocap)),
      input_pick_(std::move(input_folder_look), wait) {}

TransportWindow::~TransportWindow() = default;

void TransportWindow::OnRender(const UiFrame& /*frame*/) {
  if (ImGui::GetContentRegionAvail().x >= kTwoColumnsFrom_px &&
      ImGui::BeginTable(
          "##transport", 2, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_BordersInnerV)) {
    ImGui::TableNextColumn();
    RenderRunControls();
    ImGui::TableNextColumn();
    const float indent = ImGui::GetStyle().ItemSpacing.x;
    ImGui::Indent(indent);
    RenderRecordControls();
    ImGui::Unindent(indent);
    ImGui::EndTable();
    return;
  }
  RenderRunControls();
  ImGui::Separator();
  RenderRecordControls();
}

void TransportWindow::RenderRunControls() {
  const bool in_mocap = link_.Capturing();
  const bool all_buildable = link_.ActorsReady();

  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", Translate("Input"));
  ImGui::SameLine();
  RenderInputSourceCombo(in_mocap);

  const std::string label = in_mocap ? IconLabel(kIconStop, "Stop") : IconLabel(kIconPlay, "Start");
  ImGui::BeginDisabled(!in_mocap && !all_buildable);
  const bool pressed = AccentButton(label.c_str(), ImVec2(kButtonWidth_px, 0.0f));
  ImGui::EndDisabled();
  if (!all_buildable) {
    ItemTooltip(Translate("Add an actor in Actors, each with a character whose rig can be used."));
  }
  if (pressed) {
    // The input is chosen before the capture starts: a folder still to be picked would come
    // too late for this run, and would only be taken for the input of what it captures.
    if (!in_mocap) input_pick_.Cancel();
    link_.RequestRun(!in_mocap);
  }

  // What went wrong in the capture (nothing to capture from, a pipeline that could not be built,
  // a take that could not start or be written), where Start and REC are pressed. Beside Start,
  // on one line: the pane is sized for two rows and has none to spare.
  if (const std::shared_ptr<const std::string> error = mocap_->LastError()) {
    const float left = ImGui::GetContentRegionAvail().x - ImGui::GetItemRectSize().x -
                       ImGui::GetStyle().ItemSpacing.x;
    if (left >= kErrorBesideStartFrom_em * ImGui::GetFontSize()) {
      ImGui::SameLine();
    }
    ImGui::AlignTextToFramePadding();
    OneLineErrorLine(error->c_str());
  }
}

void TransportWindow::RenderInputSourceCombo(bool disabled) {
  // A capture that started while the picker waited for its look (Start stays enabled) runs on
  // the input it started with: a folder picked now would be shown, and recorded in its takes,
  // as the input of a run that does not replay it.
  if (disabled) input_pick_.Cancel();
  const std::shared_ptr<const std::string> source = mocap_->InputSource();
  const bool has_source = source != nullptr && !source->empty();
  std::shared_ptr<const std::vector<TakeInfo>> takes = project_->takes();
  if (!takes) takes = std::make_shared<const std::vector<TakeInfo>>();
  const fs::path source_folder = has_source ? fs::path(*source) : fs::path();

  std::string preview = IconLabel(kIconVideo, "Live cameras");
  if (input_pick_.Waiting()) {
    preview = FormatTranslated("Looking at {}...", FolderName(input_pick_.StartFolder()));
  } else if (has_source) {
    const Icon& glyph = KeypointOnlySource(takes, source) ? kIconKeypoints : kIconFilm;
    preview = std::string(glyph.utf8) + "  " + FolderName(source_folder);
  }

  // Waiting for the picker, the list has been chosen from already.
  ImGui::BeginDisabled(disabled || input_pick_.Waiting());
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, kComboWidth_px));
  if (BeginLabelledCombo("##source", preview.c_str())) {
    if (ImGui::Selectable(IconLabel(kIconVideo, "Live cameras").c_str(), !has_source)) {
      mocap_->Post(MocapInputSourceCommand{nullptr});
    }
    bool heading = false;
    for (const TakeInfo& take : *takes) {
      if (!take.complete || !(take.has_images || take.has_keypoints2d)) continue;
      if (!heading) {
        ImGui::SeparatorText(Translate("Takes"));
        heading = true;
      }
      const std::string label =
          std::string(take.has_images ? kIconFilm.utf8 : kIconKeypoints.utf8) + "  " + take.name +
          "  " + FormatMinutesSeconds(take.duration_s) + "##" + take.name;
      if (ImGui::Selectable(label.c_str(), has_source && source_folder == take.path)) {
        mocap_->Post(
            MocapInputSourceCommand{std::make_shared<const std::string>(take.path.string())});
      }
      ItemTooltip(Translate(take.has_images
                                ? "Replays the camera frames; detection runs again"
                                : "Replays the 2D keypoints without images; the rest of the "
                                  "pipeline runs as live"));
    }
    ImGui::Separator();
    if (ImGui::Selectable(IconLabel(kIconFolder, "Other folder...").c_str(), false)) {
      const std::shared_ptr<const AppConfig> config = project_->app_config();
      input_pick_.Request(Translate("Select Input Output Directory"),
                          config ? config->ui_config.default_input_record_path : "");
    }
    ImGui::EndCombo();
  } else if (input_pick_.Waiting()) {
    ItemTooltip(input_pick_.StartFolder().c_str());
  } else if (has_source) {
    ItemTooltip(source->c_str());
  }
  ImGui::EndDisabled();
  // The picker holds this thread while it is open, not the capture: a run that started
  // meanwhile (a Start posted before the picker opened) keeps its input too.
  if (const std::optional<std::string> folder = input_pick_.Poll();
      folder && !folder->empty() && !link_.Capturing()) {
    mocap_->Post(MocapInputSourceCommand{std::make_shared<const std::string>(*folder)});
    project_->Post(ProjectSetDefaultInputRecordPathCommand{*folder});
  }
}

const std::string& TransportWindow::NextTakeName(const std::string& made_take) {
  // The list is replaced whole when it changes, so its pointer tells whether the name is still
  // right; matching every take's name each frame costs most of a frame's time with many takes.
  std::shared_ptr<const std::vector<TakeInfo>> takes = project_->takes();
  if (takes != next_name_for_ || made_take != next_name_made_ || next_name_.empty()) {
    // The writer names a take after what the takes folder holds, which a listing on a slow
    // share shows only much later: the take it made there counts already.
    std::vector<std::string> made;
    const fs::path made_folder(made_take);
    if (!made_take.empty() && made_folder.parent_path() == project_->TakesFolder()) {
      made.push_back(made_folder.filename().string());
    }
    next_name_ = NextTakeNameFor(takes ? *takes : std::vector<TakeInfo>(), made);
    next_name_for_ = std::move(takes);
    next_name_made_ = made_take;
  }
  return next_name_;
}

bool TransportWindow::KeypointOnlySource(const std::shared_ptr<const std::vector<TakeInfo>>& takes,
                                         const std::shared_ptr<const std::string>& source) {
  // The list and the source are each replaced whole when they change, so their pointers tell
  // whether the answer is still right; comparing the source with every take's folder each frame
  // costs much of a frame's time with many takes.
  if (takes != source_kind_takes_ || source != source_kind_source_) {
    keypoint_only_source_ = IsKeypointOnlyTakeSource(fs::path(*source), *takes);
    source_kind_takes_ = takes;
    source_kind_source_ = source;
  }
  return keypoint_only_source_;
}

void TransportWindow::RenderRecordControls() {
  std::shared_ptr<const RecordingState> recording = mocap_->Recording();
  if (!recording) recording = std::make_shared<const RecordingState>();
  const bool armed = recording->requested;

  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", Translate("Keep"));
  ImGui::SameLine();

  // While armed the boxes show what the request carries, and cannot change it.
  bool keypoints = armed ? recording->keep_keypoints : keep_keypoints_;
  bool animation = armed ? recording->keep_animation : keep_animation_;
  ImGui::BeginDisabled(armed);
  if (ImGui::Checkbox(Translate("Keypoints"), &keypoints) && !armed) keep_keypoints_ = keypoints;
  ItemTooltip(Translate("2D keypoints, timestamps and calibration, to process offline"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* animation_label = Translate("Animation");
  WrapIfNarrow(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
               ImGui::CalcTextSize(animation_label, nullptr, true).x);
  if (ImGui::Checkbox(animation_label, &animation) && !armed) keep_animation_ = animation;
  ItemTooltip(Translate("The solved animation as FBX"));
  ImGui::EndDisabled();

  if (armed) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.75f, 0.15f, 0.15f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.86f, 0.22f, 0.22f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.62f, 0.10f, 0.10f, 1.0f));
  }
  const bool pressed = ImGui::Button(IconWord(armed ? kIconSquare : kIconCircle, "REC").c_str(),
                                     ImVec2(kButtonWidth_px, 0.0f));
  if (armed) ImGui::PopStyleColor(3);
  ItemTooltip(Translate(armed ? "Stop recording"
                              : "Record the run as a take, from the moment every actor is "
                                "calibrated; it can be armed before Start"));
  if (pressed) {
    mocap_->Post(MocapRecordCommand{.start = !armed,
                                    .keypoints = keep_keypoints_,
                                    .images = false,
                                    .animation = keep_animation_});
  }

  std::string status;
  ImVec4 colour = kRecordingRed;
  if (recording->recording) {
    status = recording->take_name + "  " + FormatMinutesSeconds(recording->duration_s);
  } else if (recording->waiting) {
    status = Translate("Starts once every actor is calibrated");
  } else if (armed) {
    status = Translate("Starts with mocap, once every actor is calibrated");
  } else {
    status = Printf(Translate("Next: %s"), NextTakeName(recording->made_take).c_str());
    colour = style.Colors[ImGuiCol_TextDisabled];
  }
  WrapIfNarrow(ImGui::CalcTextSize(status.c_str()).x);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(status.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  // The live view and the solve go on meanwhile: only the take's files wait.
  if (!recording->waiting_take.empty()) {
    const std::string waiting =
        FormatTranslated("Writing {}: waiting for its folder to answer", recording->waiting_take);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(waiting.c_str());
    ImGui::PopTextWrapPos();
  }
}

}  // namespace quorvel
