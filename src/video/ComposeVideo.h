// The video render driver of the composition workspace: one for the whole application, made
// with the workspaces from the shared compose session and the application's scene renderer.
// For now it holds what the Timeline asks of it: the request to open the render dialog.
//
// Thread safety: GUI thread only.
#pragma once

#include <memory>

namespace quorvel {

class ComposeSession;
class SceneRenderer;

class ComposeVideo {
 public:
  // `renderer` is not owned and must outlive the driver.
  ComposeVideo(std::shared_ptr<ComposeSession> session, SceneRenderer* renderer);

  const std::shared_ptr<ComposeSession>& session() const { return session_; }
  SceneRenderer* renderer() const { return renderer_; }

  // Set by the Timeline's Render button; taken by the next Tick that opens the dialog.
  bool open_requested = false;

 private:
  std::shared_ptr<ComposeSession> session_;
  SceneRenderer* renderer_;
};

}  // namespace quorvel
