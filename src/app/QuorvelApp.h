// The one application object of the process: builds the controllers and the GUI application
// in a fixed order, runs the frame loop and takes everything down in reverse.
//
// Thread safety: main thread only.
#pragma once

#include "core/UserSettings.h"

#include <filesystem>
#include <memory>

namespace quorvel {

class GuiApp;

class QuorvelApp {
 public:
  explicit QuorvelApp(const std::filesystem::path& executable_dir);
  ~QuorvelApp();
  QuorvelApp(const QuorvelApp&) = delete;
  QuorvelApp& operator=(const QuorvelApp&) = delete;

  // Opens the window and runs the frame loop until the window is to close. Throws
  // std::runtime_error "the window could not be opened: the graphics driver needs OpenGL 3.3
  // or newer" when the GUI cannot be initialised.
  void Run();

 private:
  std::filesystem::path executable_dir_;
  // Loaded first; handed on to the project controller once it exists.
  UserSettings settings_;
  std::unique_ptr<GuiApp> gui_;
};

}  // namespace quorvel
