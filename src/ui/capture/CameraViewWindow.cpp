#include "ui/capture/CameraViewWindow.h"

#include "app/toolkit/CameraDisplayName.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/InputBuffer.h"
#include "project/ProjectController.h"
#include "render/CameraTextureCache.h"
#include "ui/capture/CameraGrid.h"
#include "ui/capture/FrameCamera.h"
#include "ui/capture/KeypointOverlay.h"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvel {
namespace {

const ImU32 kImageBackground = IM_COL32(0, 0, 0, 255);
const ImU32 kLabelBackground = IM_COL32(0, 0, 0, 160);
const ImU32 kLabelText = IM_COL32(255, 255, 255, 230);

// How many cameras the detections cover: the longest of their per-camera lists.
std::size_t DetectionCameraCount(const Keypoints2DFrame& keypoints) {
  return std::max({keypoints.boxes.size(),
                   keypoints.body.size(),
                   keypoints.hands.size(),
                   keypoints.actors.size()});
}

// Text clipped to `clip`, through ImGui's text renderer so that it is logged like any text.
void ClippedText(
    const char* text, ImVec2 min, ImVec2 max, ImVec2 align, ImU32 colour, ImRect clip) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextClipped(min, max, text, nullptr, nullptr, align, &clip);
  ImGui::PopStyleColor();
}

// The label of a camera of the frame: its name in the project's list (found by device), else
// its own, with its position in that list.
std::string ProjectCameraName(const CameraConfig* project,
                              const CameraData& camera,
                              std::size_t index) {
  if (project != nullptr) {
    for (std::size_t i = 0; i < project->cameras.size(); ++i) {
      if (project->cameras[i].id_path == camera.id_path) {
        return CameraDisplayName(project->cameras[i], i);
      }
    }
  }
  return CameraDisplayName(camera, index);
}

}  // namespace

CameraViewWindow::CameraViewWindow(std::string id,
                                   bool open,
                                   const ProjectController& project,
                                   const CameraTextureCache& textures)
    : UiWindow(std::move(id), "Camera View", open), project_(project), textures_(textures) {}

void CameraViewWindow::AddOverlay(Overlay overlay) { overlays_.push_back(std::move(overlay)); }

void CameraViewWindow::SetSelection(std::shared_ptr<CameraSelection> selection) {
  selection_ = std::move(selection);
}

int CameraViewWindow::WindowFlags() const {
  return ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
}

void CameraViewWindow::OnRender(const UiFrame& frame) {
  const FrameSnapshot& snapshot = *frame.snapshot;
  const std::vector<CameraData>* cameras = snapshot.cameras.get();
  // The names come from the project's list, which a rename changes at once; the running
  // capture keeps the cameras it was started with.
  const std::shared_ptr<const CameraConfig> project_cameras = project_.cameras();
  if ((cameras == nullptr || cameras->empty()) && project_cameras) {
    cameras = &project_cameras->cameras;
  }
  if (cameras == nullptr || cameras->empty()) {
    HintText("%s", Translate("No cameras configured."));
    return;
  }

  const ImVec2 region = ImGui::GetContentRegionAvail();
  if (region.x < 1.0f || region.y < 1.0f) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  const CameraData& first = cameras->front();
  const auto [width, height] = CaptureSize(first.resolution);
  const float aspect = ImageAspect(width, height, static_cast<int>(first.rotation));
  const int count = static_cast<int>(cameras->size());
  const CameraGrid grid = LayoutCameraGrid(count, region, ImGui::GetStyle().ItemSpacing.x, aspect);
  // Too many cameras for a tiny window leave no room for a tile.
  if (grid.tile.x >= 1.0f && grid.tile.y >= 1.0f) {
    for (int k = 0; k < count; ++k) {
      const ImVec2 offset = grid.TileOffset(k);
      const CameraData& camera = (*cameras)[static_cast<std::size_t>(k)];
      RenderTile(frame,
                 camera,
                 ProjectCameraName(project_cameras.get(), camera, static_cast<std::size_t>(k)),
                 ImVec2(origin.x + offset.x, origin.y + offset.y),
                 grid.tile);
    }
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(region);
}

void CameraViewWindow::RenderTile(const UiFrame& frame,
                                  const CameraData& camera,
                                  const std::string& label,
                                  ImVec2 tile_min,
                                  ImVec2 tile_size) {
  const FrameContext* context = frame.snapshot->frame.get();
  // A frame without any pictures (a replay of 2D keypoints) must not show the last live ones.
  const bool pictures = context == nullptr || !context->images.empty();
  const Texture* texture = pictures ? textures_.Find(camera.id_path) : nullptr;
  const int rotation = static_cast<int>(camera.rotation);
  int width = 0;
  int height = 0;
  if (texture != nullptr) {
    width = texture->width();
    height = texture->height();
  } else {
    std::tie(width, height) = CaptureSize(camera.resolution);
  }
  const ImageView view = FitImageView(tile_min, tile_size, width, height, rotation);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(view.min, view.max, kImageBackground);

  const std::optional<std::size_t> in_frame = FrameIndex(context, camera.id_path);
  const Keypoints2DFrame* detections = nullptr;
  if (in_frame) {
    detections =
        context->delayed_keypoints2d ? &*context->delayed_keypoints2d : &context->keypoints2d;
  }
  bool shown = false;
  if (texture != nullptr) {
    view.DrawImage(draw_list, static_cast<ImTextureID>(texture->id()));
    if (detections != nullptr) DrawKeypointOverlay(*detections, *in_frame, view, draw_list);
    shown = true;
  } else if (detections != nullptr && *in_frame < DetectionCameraCount(*detections)) {
    DrawKeypointOverlay(*detections, *in_frame, view, draw_list);
    shown = true;
  }
  const ImRect clip(view.min, view.max);
  if (shown) {
    for (const Overlay& overlay : overlays_) overlay(camera.id_path, view, draw_list);
  } else {
    ClippedText(Translate("No image"),
                view.min,
                view.max,
                ImVec2(0.5f, 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled),
                clip);
  }

  const ImVec2 view_size(view.max.x - view.min.x, view.max.y - view.min.y);
  const ThemePalette& palette = ActivePalette();
  // A view too small for a button (a tiny window) cannot be picked.
  if (selection_ != nullptr && view_size.x >= 1.0f && view_size.y >= 1.0f) {
    ImGui::PushID(camera.id_path.c_str());
    ImGui::SetCursorScreenPos(view.min);
    if (ImGui::InvisibleButton("##pick", view_size)) selection_->camera = camera.id_path;
    ImGui::PopID();
  }
  // Read after the button, so that the camera picked by this click is marked in this frame.
  const bool selected = selection_ != nullptr && selection_->camera == camera.id_path;
  if (selected) {
    draw_list->AddRect(view.min, view.max, ImGui::GetColorU32(palette.accent), 0.0f, 0, 2.0f);
  }

  // A name longer than the tile is shortened to it, and then named whole by its tooltip.
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const std::string name = ElideText(label, view_size.x - 2.0f * padding.x);
  const ImVec2 text = ImGui::CalcTextSize(name.c_str());
  const ImVec2 box_max(view.min.x + std::min(text.x + 2.0f * padding.x, view_size.x),
                       view.min.y + text.y + 2.0f * padding.y);
  draw_list->AddRectFilled(
      view.min, box_max, selected ? ImGui::GetColorU32(palette.accent) : kLabelBackground);
  ClippedText(name.c_str(),
              ImVec2(view.min.x + padding.x, view.min.y + padding.y),
              view.max,
              ImVec2(0.0f, 0.0f),
              selected ? ImGui::GetColorU32(palette.on_accent) : kLabelText,
              clip);
  if (name != label && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(view.min, box_max)) {
    ImGui::SetTooltip("%s", label.c_str());
  }
}

}  // namespace quorvel
