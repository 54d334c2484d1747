// Cost of one frame of the GUI application (BeginFrame, Frame and EndFrame) at 1280 x 800 in
// the capture workspace, with its Camera View open, on a full snapshot: four cameras with their
// pictures and detections, three captured people and three skinned characters of about 20k
// vertices each. Against it, the scene render alone at the capture Scene window's size: the
// difference is the rest of the frame (the capture windows, the camera view's images and
// overlays, ImGui's drawing, the swap). The variant with a new frame record every frame also
// uploads the four camera pictures, as while capture runs.
// Under Xvfb the context is Mesa's llvmpipe, a CPU renderer: the figures depend on the cores
// and LP_NUM_THREADS.
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/toolkit/FontSet.h"
#include "render/OffscreenTarget.h"
#include "support/CaptureFrameBuilder.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCharacters.h"
#include "support/SyntheticStudio.h"
#include "support/TempDir.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kVerticesPerJoint = 308;

// The capture workspace of an application over a calibrated project with a measured actor.
// The capture thread is stopped once the window is up, so that the made-up snapshots stay the
// published ones.
struct CaptureApp {
  CaptureApp()
      : studio(testing::StudioBuilder()
                   .Cameras(4)
                   .Frames(4)
                   .AddPerson({.start_m = {-0.7, 0.05}, .end_m = {-0.65, 0.0}})
                   .AddPerson({.start_m = {0.7, -0.05}, .end_m = {0.65, 0.0}})
                   .AddPerson({.start_m = {0.0, 0.8}, .end_m = {0.05, 0.8}})
                   .Build()),
        controllers(dir / "project") {
    const testing::CaptureFrameBuilder frames(studio);
    ProjectControllerTesting::SetCameras(*controllers.project, frames.Cameras());
    auto profile = std::make_shared<ActorProfile>();
    profile->id = "a1";
    ProjectControllerTesting::SetActorProfiles(*controllers.project, {profile});
    auto actors = std::make_shared<const std::vector<ActorRenderView>>(
        testing::SyntheticCharacters(3, kVerticesPerJoint));
    auto cameras = std::make_shared<const std::vector<CameraData>>(frames.Cameras());
    for (int i = 0; i < 2; ++i) {
      snapshots[i] = MakeFrameSnapshot(frames.Context(i), actors, cameras, nullptr, nullptr);
    }
  }

  // Empty when the window is up in the capture workspace.
  std::string Open() {
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
    if (!gui.Init(controllers.project.get(),
                  controllers.mocap.get(),
                  controllers.post_process.get(),
                  controllers.actor_profile.get(),
                  controllers.composition.get(),
                  controllers.tasks.get())) {
      return "the window did not open";
    }
    opened = true;
    ImGui::GetIO().IniFilename = nullptr;
    if (gui.active_workspace() != gui.capture_workspace()) return "not in the capture workspace";
    controllers.mocap->Stop();
    MocapControllerTesting::SetFrame(*controllers.mocap, snapshots[0]);
    // The Camera View, closed at first, shows the pictures.
    gui.capture_workspace()->windows[1]->SetOpen(true);
    for (int i = 0; i < 5; ++i) RunFrame();
    return "";
  }

  void RunFrame() {
    gui.BeginFrame();
    gui.Frame();
    gui.EndFrame();
    glFinish();
  }

  ~CaptureApp() {
    if (opened) gui.Shutdown();
  }

  testing::TempDir dir;
  testing::SyntheticStudio studio;
  testing::AppControllers controllers;
  std::array<std::shared_ptr<const FrameSnapshot>, 2> snapshots;
  GuiApp gui;
  bool opened = false;
};

// The application, or null after the state was told why it is skipped.
std::unique_ptr<CaptureApp> OpenCaptureApp(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display");
    return nullptr;
  }
  auto app = std::make_unique<CaptureApp>();
  if (const std::string error = app->Open(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return app;
}

// state.range(0): 1 for a new frame record every frame (the pictures uploaded each time).
void BM_CaptureWorkspaceFrame(benchmark::State& state) {
  const std::unique_ptr<CaptureApp> app = OpenCaptureApp(state);
  if (app == nullptr) return;
  const bool new_frames = state.range(0) != 0;
  int next = 0;
  for (auto _ : state) {
    if (new_frames) {
      next = 1 - next;
      MocapControllerTesting::SetFrame(*app->controllers.mocap, app->snapshots[next]);
    }
    app->RunFrame();
  }
}

// The scene render the capture Scene window makes each frame, alone, at its size.
void BM_CaptureSceneRenderOnly(benchmark::State& state) {
  const std::unique_ptr<CaptureApp> app = OpenCaptureApp(state);
  if (app == nullptr) return;
  const auto* scene =
      dynamic_cast<const SceneWindow*>(app->gui.capture_workspace()->windows[0].get());
  const int width = scene->target().width();
  const int height = scene->target().height();
  const FrameSnapshot& snapshot = *app->snapshots[0];
  SceneRenderer& renderer = app->gui.scene_renderer();
  OffscreenTarget target;
  for (auto _ : state) {
    target.Bind(width, height);
    renderer.SetViewport(width, height);
    renderer.Render(*snapshot.actors,
                    *snapshot.cameras,
                    snapshot,
                    &app->gui.render_options(),
                    "",
                    nullptr,
                    nullptr,
                    nullptr);
    target.Resolve();
    glFinish();
  }
  state.counters["width"] = width;
  state.counters["height"] = height;
  target.Release();
}

}  // namespace

BENCHMARK(BM_CaptureWorkspaceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureSceneRenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
