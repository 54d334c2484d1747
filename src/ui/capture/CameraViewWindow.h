// The Camera View window: every camera's latest picture in a grid of the largest tiles that fit,
// turned by the camera's quarter turns, with the frame's 2D detections over it and the extra
// drawings other windows register (the lens coverage). Given a camera selection (the
// calibration workspace), a click in a tile picks that camera for the other calibration windows.
//
// The cameras are those of the active mode's frame, else the project's; a tile is labelled
// with the camera's name in the project's list, so a rename shows at once. A camera shows its
// texture from the camera texture cache, except while the frame carries no pictures at all (a
// replay of 2D keypoints): then every tile is black under the replayed detections, rather than
// a frozen live picture.
//
// Thread safety: GUI thread only; snapshots are loaded once per frame and only read.
#pragma once

#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/ImageView.h"
#include "app/toolkit/UiWindow.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class CameraTextureCache;
class ProjectController;
struct CameraData;

class CameraViewWindow : public UiWindow {
 public:
  // Called for each camera that shows a picture or detections, after them, with the camera's
  // id path, its view and the window's draw list.
  using Overlay =
      std::function<void(const std::string& camera_id, const ImageView& view, ImDrawList* list)>;

  // `project` and `textures` outlive the window.
  CameraViewWindow(std::string id,
                   bool open,
                   const ProjectController& project,
                   const CameraTextureCache& textures);

  bool IsClosable() const override { return true; }

  // Overlays are called in the order added.
  void AddOverlay(Overlay overlay);
  // Clicks pick a camera into `selection`; null (the default) turns picking off.
  void SetSelection(std::shared_ptr<CameraSelection> selection);

 protected:
  void OnRender(const UiFrame& frame) override;
  int WindowFlags() const override;
  bool HasPadding() const override { return true; }

 private:
  void RenderTile(const UiFrame& frame,
                  const CameraData& camera,
                  const std::string& label,
                  ImVec2 tile_min,
                  ImVec2 tile_size);

  const ProjectController& project_;
  const CameraTextureCache& textures_;
  std::vector<Overlay> overlays_;
  std::shared_ptr<CameraSelection> selection_;
};

}  // namespace quorvel
