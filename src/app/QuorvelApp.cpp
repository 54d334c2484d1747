#include "app/QuorvelApp.h"

#include "app/GuiApp.h"

#include <stdexcept>

namespace quorvel {

QuorvelApp::QuorvelApp(const std::filesystem::path& executable_dir)
    : executable_dir_(executable_dir),
      // A settings value of the wrong type throws here, and start-up reports it as fatal.
      settings_(LoadUserSettings()),
      gui_(std::make_unique<GuiApp>()) {}

QuorvelApp::~QuorvelApp() = default;

void QuorvelApp::Run() {
  if (!gui_->Init()) {
    throw std::runtime_error(
        "the window could not be opened: the graphics driver needs OpenGL 3.3 or newer");
  }
  while (!gui_->ShouldClose()) {
    gui_->BeginFrame();
    gui_->Frame();
    gui_->EndFrame();
  }
  gui_->Shutdown();
}

}  // namespace quorvel
