// The camera control of the composition workspace's Scene window: looking through the editor's
// own view, a composition camera or the shot cuts, and driving the looked-through camera. A
// piloted camera is flown with the mouse and W/A/S/D/Q/E ("Pilot Camera"; an aiming camera has
// its place in frame moved instead, "Aim Frame"); an operated camera pans and tilts under a
// left drag while the composition plays, and what it did becomes its pan and tilt keys
// ("Operate Camera").
//
// Thread safety: GUI thread only, inside the Scene window's frame.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "render/OrbitCameraController.h"
#include "render/SceneCamera.h"
#include "render/SceneViewpoint.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;

class ComposeViewpoint : public SceneViewpoint {
 public:
  // The camera looked through, as shown at the playhead.
  struct LookedThrough {
    Entity entity;
    // Camera entity to world with the scale taken out.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    CameraComponent lens;
  };
  // A running operate of one camera.
  struct OperateState {
    std::string camera;
    // The composition the camera belongs to: entity ids repeat across compositions.
    std::string composition;
    bool recording = false;
    // Pan and tilt in degrees: asked for by the drag, shown, and the rate of the shown.
    Eigen::Vector2d target = Eigen::Vector2d::Zero();
    Eigen::Vector2d current = Eigen::Vector2d::Zero();
    Eigen::Vector2d velocity = Eigen::Vector2d::Zero();
    // Sample times on the frame grid, with the (pan, tilt) shown at each.
    std::vector<double> times;
    std::vector<Eigen::Vector2d> samples;
  };

  // `editor_camera` (may be null; not owned, outlives the viewpoint) is the Scene window's
  // renderer camera: while no camera is looked through it shows the editor's own view, which
  // the viewpoint hands to the session as the place new entities are put.
  explicit ComposeViewpoint(std::shared_ptr<ComposeSession> session,
                            const SceneCamera* editor_camera = nullptr);
  // Ends an open pilot gesture; a running operate is dropped without writing.
  ~ComposeViewpoint() override;

  std::optional<ViewpointCamera> LookThroughView(ImVec2 size) override;
  void Drive(const OrbitCameraController::Input& input, bool active) override;
  void RenderToolbar() override;

  // The open document's camera named by the session's look-through id, or none.
  std::optional<LookedThrough> LookThroughCamera();
  void StartOperating(const Entity& camera);
  void UpdateOperating(const Entity& camera, const OrbitCameraController::Input& input);

  const std::optional<OperateState>& operate() const { return operate_; }
  bool gesture_open() const { return gesture_open_; }

 private:
  // Ends the operate and writes its samples as the camera's pan and tilt keys.
  void StopOperating();
  void EndGesture();
  // The composition's frame rate, 30 when not above 0.
  double Fps() const;

  std::shared_ptr<ComposeSession> session_;
  const SceneCamera* editor_camera_;
  // The previous frame's view looked through a camera: the renderer camera still holds it.
  bool looked_through_ = false;
  bool gesture_open_ = false;
  std::optional<OperateState> operate_;
};

}  // namespace quorvel
