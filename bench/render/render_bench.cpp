// Cost of a whole 1920 x 1080 offscreen scene frame, resolve included: three skinned characters
// of about 20k vertices each with skeletons, shadows and outlines, and the empty scene (sky and
// floor); of uploading four 1280 x 720 BGR camera frames into the camera texture cache; and of a
// Scene window frame of that size over the three characters and four cameras, against the
// scene render alone that it contains (the difference is the window's own cost: input, target
// bind, resolve, the image and the overlays, drawn through ImGui's OpenGL3 renderer).
// Under Xvfb the context is Mesa's llvmpipe, a CPU renderer: the figures depend on the cores
// and LP_NUM_THREADS.
#include "render/CameraTextureCache.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderer.h"
#include "render/SceneWindow.h"
#include "support/GlTestContext.h"
#include "support/SyntheticCharacters.h"
#include "support/SyntheticRig.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using quorvel::ActorRenderView;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kVerticesPerJoint = 308;

std::vector<ActorRenderView> Characters() {
  return quorvel::testing::SyntheticCharacters(3, kVerticesPerJoint);
}

void RenderFrames(benchmark::State& state, bool with_characters) {
  quorvel::testing::GlTestContext context;
  if (!context.error().empty()) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  quorvel::SceneRenderer renderer;
  if (!renderer.Init()) {
    state.SkipWithError("the scene renderer did not initialise");
    return;
  }
  renderer.SetViewport(kWidth, kHeight);
  quorvel::OrbitCameraController orbit(&renderer.camera, {});
  orbit.UpdateView();
  const std::vector<ActorRenderView> actors =
      with_characters ? Characters() : std::vector<ActorRenderView>{};
  quorvel::SceneRenderOptions options;
  options[quorvel::SceneRenderOptions::kSkeleton] = with_characters;
  quorvel::OutlineRequest outline;
  for (const ActorRenderView& actor : actors) outline.ids.push_back(actor.id);
  outline.width = 2.0f;
  const quorvel::FrameSnapshot snapshot;
  quorvel::OffscreenTarget target;
  for (auto _ : state) {
    target.Bind(kWidth, kHeight);
    renderer.Render(
        actors, {}, snapshot, &options, "", nullptr, nullptr, with_characters ? &outline : nullptr);
    target.Resolve();
    glFinish();
  }
  if (!actors.empty())
    state.counters["vertices"] = static_cast<double>(actors[0].mesh->vertices.size());
  target.Release();
  renderer.Shutdown();
}

// Four cameras around the room, looking at its centre.
std::vector<quorvel::CameraData> FourCameras() {
  std::vector<quorvel::CameraData> cameras;
  for (int i = 0; i < 4; ++i) {
    const double angle = 0.785 + 1.571 * i;
    const cv::Vec3d position(3.5 * std::cos(angle), 3.5 * std::sin(angle), 2.0);
    const cv::Vec3d forward = -cv::normalize(cv::Vec3d(position[0], position[1], 0.0));
    const cv::Vec3d right = cv::normalize(forward.cross(cv::Vec3d(0.0, 0.0, 1.0)));
    const cv::Vec3d down = forward.cross(right);
    quorvel::CameraData camera;
    camera.id_path = "camera" + std::to_string(i);
    camera.extrinsics.R = (cv::Mat_<double>(3, 3) << right[0],
                           down[0],
                           forward[0],
                           right[1],
                           down[1],
                           forward[1],
                           right[2],
                           down[2],
                           forward[2]);
    camera.extrinsics.t = (cv::Mat_<double>(3, 1) << position[0], position[1], position[2]);
    cameras.push_back(camera);
  }
  return cameras;
}

// A Scene window frame of 1920 x 1080 (`whole`), or only the scene render inside it.
void SceneWindowFrames(benchmark::State& state, bool whole) {
  quorvel::testing::GlTestContext context;
  if (!context.error().empty()) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  quorvel::SceneRenderer renderer;
  if (!renderer.Init()) {
    state.SkipWithError("the scene renderer did not initialise");
    return;
  }
  quorvel::OrbitCameraController orbit(&renderer.camera, {});
  quorvel::SceneRenderOptions options;
  options[quorvel::SceneRenderOptions::kSkeleton] = true;
  std::vector<ActorRenderView> actors = Characters();
  for (ActorRenderView& actor : actors) actor.label = actor.id;
  actors[1].lost = true;
  const auto snapshot = quorvel::MakeFrameSnapshot(
      nullptr,
      std::make_shared<const std::vector<ActorRenderView>>(actors),
      std::make_shared<const std::vector<quorvel::CameraData>>(FourCameras()),
      nullptr,
      nullptr);
  const quorvel::UiFrame frame = quorvel::MakeUiFrame(snapshot);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(kWidth, kHeight + 40.0f);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_Init("#version 130");
  quorvel::OffscreenTarget screen;
  {
    quorvel::SceneWindow window("capture.scene", &renderer, &orbit, &options, nullptr);
    window.joint_marker = std::make_shared<quorvel::JointMarker>(
        quorvel::JointMarker{quorvel::testing::SyntheticRig().NameOf("LeftHand")});
    const auto draw_frame = [&] {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      const ImVec2 size(kWidth, kHeight + ImGui::GetFrameHeight());
      ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
      ImGui::SetNextWindowSizeConstraints(size, size);
      window.Render(frame);
      ImGui::Render();
      screen.Bind(static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glFinish();
    };
    // The first frames build the font atlas and the window's target.
    for (int i = 0; i < 3; ++i) draw_frame();
    quorvel::OffscreenTarget target;
    for (auto _ : state) {
      if (whole) {
        draw_frame();
      } else {
        target.Bind(kWidth, kHeight);
        renderer.SetViewport(kWidth, kHeight);
        renderer.Render(*snapshot->actors,
                        *snapshot->cameras,
                        *snapshot,
                        &options,
                        "",
                        nullptr,
                        nullptr,
                        nullptr);
        glFinish();
      }
    }
    target.Release();
  }
  screen.Release();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  renderer.Shutdown();
}

void BM_SceneFrameThreeCharacters(benchmark::State& state) { RenderFrames(state, true); }
void BM_SceneWindowFrame(benchmark::State& state) { SceneWindowFrames(state, true); }
void BM_SceneWindowRenderOnly(benchmark::State& state) { SceneWindowFrames(state, false); }
void BM_SceneFrameEmpty(benchmark::State& state) { RenderFrames(state, false); }

void BM_CameraTextureCacheFourFrames(benchmark::State& state) {
  quorvel::testing::GlTestContext context;
  if (!context.error().empty()) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  std::vector<cv::Mat> images;
  std::vector<std::string> ids;
  cv::RNG rng(3);
  for (int i = 0; i < 4; ++i) {
    cv::Mat image(720, 1280, CV_8UC3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    images.push_back(image);
    ids.push_back("camera" + std::to_string(i));
  }
  quorvel::CameraTextureCache cache;
  for (auto _ : state) {
    // A new frame context each time, as every captured frame brings.
    auto frame = std::make_shared<quorvel::FrameContext>();
    frame->camera_ids = ids;
    frame->images = images;
    quorvel::FrameSnapshot snapshot;
    snapshot.frame = frame;
    cache.Update(snapshot);
    glFinish();
  }
  cache.Release();
}

}  // namespace

BENCHMARK(BM_SceneFrameThreeCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneFrameEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraTextureCacheFourFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneWindowFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneWindowRenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
