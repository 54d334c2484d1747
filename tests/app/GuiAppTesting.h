// The GUI application's shutdown in its two parts, for tests that look at the GL objects after
// the scene is taken down and before the window goes, its frame's end without the swap, for
// tests that read the finished frame back from the back buffer, and the codec source of its
// render driver.
//
// Thread safety: the test's main thread.
#pragma once

#include "app/GuiApp.h"
#include "video/OpenH264.h"

#include <chrono>
#include <memory>
#include <utility>

namespace quorvel {

// Declared a friend by GuiApp.
class GuiAppTesting {
 public:
  // The windows, the modes, the camera textures and the renderer's GL objects.
  static void ReleaseScene(GuiApp& gui) { gui.ReleaseScene(); }
  // Dear ImGui, the window and GLFW.
  static void CloseWindow(GuiApp& gui) { gui.CloseWindow(); }
  // The About box reading its logo and notices from these files instead of beside the
  // executable.
  static void SetAboutFiles(GuiApp& gui, const std::string& logo, const std::string& notices) {
    gui.about_ = AboutBox(logo, notices);
  }
  static const AboutBox& About(const GuiApp& gui) { return gui.about_; }
  // The video render driver the workspaces made.
  static ComposeVideo* Video(const GuiApp& gui) { return gui.compose_video_.get(); }
  // The render driver made by the next Init takes its codec from `source`.
  static void SetCodecSource(GuiApp& gui, CodecSource source) {
    gui.codec_source_ = std::make_shared<const CodecSource>(std::move(source));
  }
  // The work that could not be saved, and its question.
  static const UnsavedWork& Unsaved(const GuiApp& gui) { return *gui.unsaved_; }
  // The frame rendered into the back buffer; the caller swaps.
  static void RenderFrame(GuiApp& gui) { gui.RenderFrame(); }
  // The New project dialog; after Init, one that looks through these looks takes its place.
  static const NewProjectDialog& NewProject(const GuiApp& gui) { return *gui.new_project_; }
  static void SetNewProjectLooks(GuiApp& gui,
                                 NewProjectDialog::TargetLook target_look,
                                 FolderLook folder_look,
                                 std::chrono::milliseconds wait) {
    gui.new_project_ = std::make_unique<NewProjectDialog>(
        gui.project_, std::move(target_look), std::move(folder_look), wait);
    gui.new_project_->SetUnsavedWork(gui.unsaved_.get());
  }
};

}  // namespace quorvel
