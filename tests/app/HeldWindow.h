// The set-up the held-folder tests share: the project's folder on a FUSE pass-through that the
// test holds (HeldFileSystem), the application's real window on its controllers over that folder,
// the driver that draws its frames and the watch that times them, with the hands and the hold
// every such test uses. A fixture derives from it beside its GoogleTest base: its SetUp calls
// Mount, its TearDown CloseWindow, then lets go of what it made of its own, then Unmount.
//
// Thread safety: the test's main thread, which is the window's.
#pragma once

#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/HeldWindowWatch.h"
#include "project/ProjectController.h"
#include "support/HeldFileSystem.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::testing {

class HeldWindow {
 public:
  // Mounts the held file system over a folder of the test's own and starts the watch; skips the
  // test (or fails it where the set-up must be met) without an X display or a FUSE mount.
  void Mount();
  // Whatever held call is left returns first, so that every thread can stop; then the window
  // closes.
  void CloseWindow();
  // The controllers end, then the watch and the mount.
  void Unmount();

  // The project's folder as the application sees it (on the mount) and where it lies.
  std::filesystem::path Project() const;
  std::filesystem::path Backed() const;

  // The built-in rigs Quor and Quorl, and the application's own controllers over Project() with
  // its project thread started.
  void StartControllers();
  // Once the window is open: only this test's pointer and buttons reach ImGui, and the watch
  // times every frame the driver draws.
  void StartDriving();

  void Frames(int count);
  // A click on the enabled item shown as `label`.
  void Click(const std::string& label);

  // Every call into `under` (relative to the mount, "" for all of it) is held from now on, for
  // `give_up` at the most; the calls noted so far are forgotten and the frames count anew.
  void HoldTheFolder(const std::string& under, std::chrono::milliseconds give_up);
  // Frames with the folder held until the held work waits on it, and `frames` more; then the
  // checks of a held folder: the frames came while it held, none waited for the hold, and the
  // window's thread was never held (HeldWindowWatch). Work
  // that has not reached the folder within `reach_within` fails the test, named as `what`
  // ("the action never reached the folder").
  void FramesWhileHeld(std::chrono::milliseconds reach_within, int frames, const std::string& what);

  TempDir dir_;
  // Where the built-in rigs lie.
  TempDir builtin_;
  std::unique_ptr<HeldFileSystem> folder_;
  std::optional<HeldWindowWatch> watch_;
  // The application's own controllers, when StartControllers made them.
  std::unique_ptr<AppControllers> controllers_;
  // The project's controller: that of controllers_, or one the fixture set up itself.
  ProjectController* project_ = nullptr;
  GuiApp gui_;
  // Whether the window was opened (and is to be shut down).
  bool open_ = false;
  std::unique_ptr<GuiAppDriver> driver_;
};

}  // namespace quorvel::testing
