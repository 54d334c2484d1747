#include "ui/capture/CamerasWindow.h"

#include "app/toolkit/CameraDisplayName.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/CameraDevices.h"
#include "project/ProjectController.h"
#include "ui/capture/CameraCalibrationState.h"
#include "ui/capture/CameraSettingsPanel.h"
#include "ui/capture/FloorSheetCalibrationPanel.h"
#include "ui/capture/FrameCamera.h"
#include "ui/capture/LensCalibrationPanel.h"

#include <algorithm>
#include <cfloat>
#include <set>
#include <utility>

namespace quorvel {
namespace {

const std::vector<CameraData>& NoCameras() {
  static const std::vector<CameraData> none;
  return none;
}

// The width of a status badge showing `text`.
float BadgeWidth(const char* text) { return ImGui::CalcTextSize(text).x + 8.0f; }

// A box with `text`, filled green when done, outlined in the disabled colour when not; an item
// of one frame height whose tooltip tells the label and the state.
void CameraStatusBadge(const char* text, bool done, const char* label) {
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const float frame_height = ImGui::GetFrameHeight();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 box(BadgeWidth(text), text_size.y + 2.0f);
  const ImVec2 min(cursor.x, cursor.y + (frame_height - box.y) * 0.5f - 1.0f);
  const ImVec2 max(min.x + box.x, min.y + box.y);
  const ImVec2 text_at(min.x + 4.0f, min.y + 1.0f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (done) {
    list->AddRectFilled(min, max, IM_COL32(60, 170, 90, 255), 3.0f);
    list->AddText(text_at, IM_COL32_WHITE, text);
  } else {
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    list->AddRect(min, max, disabled, 3.0f, 0, 1.0f);
    list->AddText(text_at, disabled, text);
  }
  ImGui::PushID(text);
  ImGui::InvisibleButton("##badge", ImVec2(box.x, frame_height));
  ImGui::PopID();
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s: %s", label, Translate(done ? "done" : "not yet"));
  }
}

}  // namespace

CamerasWindow::CamerasWindow(ProjectController& project,
                             CaptureLink capture,
                             std::shared_ptr<CameraSelection> selection,
                             SteadyClock clock)
    : UiWindow("calibration.cameras", "Cameras", true),
      project_(project),
      capture_(std::move(capture)),
      selection_(selection ? std::move(selection) : std::make_shared<CameraSelection>()),
      clock_(clock ? std::move(clock) : FloorPanelClock::System().steady_ns) {
  last_refresh_ns_ = clock_();
}

CamerasWindow::CamerasWindow(ProjectController& project,
                             MocapController& mocap,
                             std::shared_ptr<CameraSelection> selection)
    : CamerasWindow(project, MakeCaptureLink(mocap), std::move(selection)) {}

LensCalibrationRecord* CamerasWindow::Record(const std::string& camera_id) {
  const auto found = records_.find(camera_id);
  return found != records_.end() ? found->second.get() : nullptr;
}

void CamerasWindow::DrawCameraOverlay(const std::string& camera_id,
                                      const ImageView& view,
                                      ImDrawList* list) {
  if (LensCalibrationRecord* record = Record(camera_id)) {
    LensCalibrationPanel(record->calibrator).DrawCoverage(view, list);
  }
}

void CamerasWindow::SyncRecords(const std::vector<CameraData>& cameras) {
  std::set<std::string> ids;
  for (const CameraData& camera : cameras) {
    ids.insert(camera.id_path);
    if (records_.count(camera.id_path) != 0) continue;
    auto record = std::make_unique<LensCalibrationRecord>(camera.id_path, clock_);
    record->calibrator.SetTranslator(InterfaceTranslator());
    records_.emplace(camera.id_path, std::move(record));
  }
  // A removed camera's calibration in progress goes with it.
  std::erase_if(records_, [&](const auto& entry) { return ids.count(entry.first) == 0; });
}

void CamerasWindow::OnProjectChanged() {
  for (auto& [id, record] : records_) {
    IntrinsicCalibrator& calibrator = record->calibrator;
    calibrator.Reset();
    if (calibrator.detection.HasTask() || calibrator.solve.HasTask()) {
      dropped_records_.push_back(std::move(record));
    }
  }
  records_.clear();
  adding_.clear();
  // The devices not in the project are listed again for this one.
  last_refresh_ns_ = 0;
}

bool CamerasWindow::DevicePresent(const std::string& camera_id) const {
  // An empty id path is no device, whatever a source lists.
  return !camera_id.empty() &&
         std::any_of(listed_.begin(), listed_.end(), [&](const platform::CameraDeviceInfo& d) {
           return d.id == camera_id;
         });
}

void CamerasWindow::RefreshDevices(const std::vector<CameraData>& cameras, std::int64_t now) {
  listed_ = capture_.devices != nullptr ? EnumerateCameras(*capture_.devices) : EnumerateCameras();
  devices_.clear();
  for (const platform::CameraDeviceInfo& device : listed_) {
    const bool in_project = std::any_of(cameras.begin(), cameras.end(), [&](const CameraData& c) {
      return c.id_path == device.id;
    });
    if (!in_project) devices_.push_back(device);
  }
  last_refresh_ns_ = now;
}

void CamerasWindow::OnRender(const UiFrame& frame) {
  // Polling a task marked to be dropped brings nothing; once none is left, the record goes
  // without waiting.
  std::erase_if(dropped_records_, [](const std::unique_ptr<LensCalibrationRecord>& record) {
    IntrinsicCalibrator& calibrator = record->calibrator;
    calibrator.detection.Poll();
    calibrator.solve.Poll();
    return !calibrator.detection.HasTask() && !calibrator.solve.HasTask();
  });
  const std::shared_ptr<const CameraConfig> config = project_.cameras();
  const std::vector<CameraData>& cameras = config ? config->cameras : NoCameras();
  SyncRecords(cameras);

  const std::int64_t now = clock_();
  if (now - last_refresh_ns_ > kRefreshGap_ns) RefreshDevices(cameras, now);

  // Each record takes its camera's image of the frame; a frame of replayed keypoints carries no
  // images, and then the records keep theirs.
  const FrameContext* context = frame.snapshot->frame.get();
  const bool capturing = capture_.Capturing();
  // The window's one device listing answers the connection check of every record that is due,
  // so an unplugged camera shows within a second; a record younger than a second keeps "not
  // connected".
  const LensCalibrationRecord::DeviceCheck present = [this](const std::string& id) {
    return DevicePresent(id);
  };
  for (auto& [id, record] : records_) record->Update(FrameImage(context, id), capturing, present);

  DrawAddCamera(cameras);
  // While cameras.json cannot be written the list shows edits that are not on disk (and go at
  // a restart): said here until a later save succeeds. On one line, the whole message its
  // tooltip, so that the list and the settings below it (their Start capture among them) keep
  // their room.
  if (const std::shared_ptr<const CommandFailure> failure =
          project_.command_failure(CommandArea::kCameras)) {
    ImGui::AlignTextToFramePadding();
    OneLineErrorLine(failure->message.c_str());
  }
  if (cameras.empty()) {
    HintText("%s", Translate("Add at least two cameras to capture."));
    return;
  }

  const std::size_t n = cameras.size();
  const auto lenses =
      static_cast<std::size_t>(std::count_if(cameras.begin(), cameras.end(), LensCalibrated));
  const auto positions =
      static_cast<std::size_t>(std::count_if(cameras.begin(), cameras.end(), HasPosition));
  ImGui::TextDisabled(Translate("Lens %zu/%zu    Position %zu/%zu"), lenses, n, positions, n);

  std::size_t picked = n;
  // The list gives up rows, down to two, and scrolls before the settings and the lens
  // calibration below it (their Start capture among them) would leave the window.
  const float rows = PaddedChildHeight(static_cast<float>(n) * ImGui::GetFrameHeight());
  const float room =
      ImGui::GetContentRegionAvail().y - settings_height_ - ImGui::GetStyle().ItemSpacing.y;
  const float least = std::min(rows, PaddedChildHeight(2.0f * ImGui::GetFrameHeight()));
  const float list_height = rows <= room ? 0.0f : std::max(room, least);
  if (BeginPaddedChild("##cameras", list_height, 0.0f)) {
    for (std::size_t i = 0; i < n; ++i) {
      const CameraData& camera = cameras[i];
      // SyncRecords made a record for every camera of the list.
      LensCalibrationRecord& record = *records_.at(camera.id_path);
      const std::string display = CameraDisplayName(camera, i);
      CameraEdits edits;
      if (DrawRow(record, camera, display, selection_->camera == camera.id_path, edits)) {
        selection_->camera = camera.id_path;
      }
      ApplyEdits(camera.id_path, edits);
      if (picked == n && selection_->camera == camera.id_path) picked = i;
    }
  }
  EndPaddedChild();
  if (picked < n && selection_->camera == adding_) adding_.clear();
  if (picked == n) {
    picked = 0;
    // A camera just added stays picked until the project lists it.
    if (adding_.empty() || selection_->camera != adding_) selection_->camera = cameras[0].id_path;
  }

  const CameraData& camera = cameras[picked];
  const float settings_top = ImGui::GetCursorPosY();
  if (LensCalibrationRecord* record = Record(camera.id_path)) {
    CameraEdits edits;
    CameraSettingsPanel(*record).Render(camera, CameraDisplayName(camera, picked), edits);
    ApplyEdits(camera.id_path, edits);
  }
  settings_height_ = ImGui::GetCursorPosY() - settings_top;
}

void CamerasWindow::DrawAddCamera(const std::vector<CameraData>& cameras) {
  const std::string preview = IconLabel(kIconCirclePlus, "Add camera");
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (!BeginLabelledCombo("##add_camera", preview.c_str(), ImGuiComboFlags_HeightLarge)) return;
  if (devices_.empty()) ImGui::TextDisabled("%s", Translate("No Available Cameras"));
  for (const platform::CameraDeviceInfo& device : devices_) {
    const std::string label = (device.name.empty() ? device.id : device.name) + "##" + device.id;
    const bool chosen = ImGui::Selectable(label.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", device.id.c_str());
    if (!chosen) continue;
    CameraData camera;
    camera.id_path = device.id;
    camera.name = "Camera " + std::to_string(cameras.size() + 1);
    // Preset 640x360, no turn: the defaults.
    ClearCalibration(camera);
    project_.Post(ProjectAddCameraCommand{std::move(camera)});
    selection_->camera = device.id;
    adding_ = device.id;
    last_refresh_ns_ = 0;
    break;  // the list changes on the next refresh
  }
  ImGui::EndCombo();
}

bool CamerasWindow::DrawRow(LensCalibrationRecord& record,
                            const CameraData& camera,
                            const std::string& display_name,
                            bool selected,
                            CameraEdits& edits) {
  ImGui::PushID(camera.id_path.c_str());
  StripeRow();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame_height = ImGui::GetFrameHeight();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::Selectable(
      "##row", selected, ImGuiSelectableFlags_AllowOverlap, ImVec2(0.0f, frame_height));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", camera.id_path.c_str());

  ImGui::SetCursorScreenPos(ImVec2(start.x + style.FramePadding.x, start.y));
  ImGui::AlignTextToFramePadding();
  const ThemePalette& palette = ActivePalette();
  ImGui::TextColored(record.connected ? palette.success : palette.error, "%s", kIconCircle.utf8);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", Translate(record.connected ? "Connected" : "Not connected"));
  }
  ImGui::SameLine();
  // A long name is shortened so that both badges stay clear of the trash button.
  constexpr float kBadgeGap = 4.0f;
  const float badges = BadgeWidth("K") + kBadgeGap + BadgeWidth("RT");
  const float name_room =
      right - frame_height - badges - 2.0f * style.ItemSpacing.x - ImGui::GetCursorScreenPos().x;
  ElidedText(display_name, name_room);
  ImGui::SameLine();
  CameraStatusBadge("K", LensCalibrated(camera), Translate("Lens (checkerboard)"));
  ImGui::SameLine(0.0f, kBadgeGap);
  CameraStatusBadge("RT", HasPosition(camera), Translate("Position (A4 floor)"));

  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(right - frame_height, start.y));
  if (ToolButton(kIconTrashCan.utf8, Translate("Remove camera"))) {
    ImGui::OpenPopup("##remove_camera");
  }
  const std::string message = FormatTranslated("Remove {}? Its calibration is lost.", display_name);
  if (ConfirmPopup("##remove_camera", message.c_str(), Translate("Remove"))) edits.remove = true;
  ImGui::PopID();
  return clicked;
}

void CamerasWindow::ApplyEdits(const std::string& camera_id, CameraEdits& edits) {
  if (edits.remove) {
    project_.Post(ProjectRemoveCameraCommand{camera_id});
    last_refresh_ns_ = 0;
    return;
  }
  if (edits.resolution) {
    project_.Post(ProjectSetCameraResolutionCommand{camera_id, *edits.resolution});
  }
  if (edits.name) project_.Post(ProjectSetCameraNameCommand{camera_id, std::move(*edits.name)});
  if (edits.rotation) project_.Post(ProjectSetCameraRotationCommand{camera_id, *edits.rotation});
  if (edits.intrinsics) {
    project_.Post(
        ProjectSetCameraIntrinsicsCommand{camera_id, edits.intrinsics->K, edits.intrinsics->D});
  }
}

}  // namespace quorvel
