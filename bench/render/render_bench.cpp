// Cost of a whole 1920 x 1080 offscreen scene frame, resolve included: three skinned characters
// of about 20k vertices each with skeletons, shadows and outlines, and the empty scene (sky and
// floor); and of uploading four 1280 x 720 BGR camera frames into the camera texture cache.
// Under Xvfb the context is Mesa's llvmpipe, a CPU renderer: the figures depend on the cores
// and LP_NUM_THREADS.
#include "render/CameraTextureCache.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderer.h"
#include "support/GlTestContext.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using quorvel::ActorRenderView;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kVerticesPerJoint = 308;

std::vector<ActorRenderView> Characters() {
  auto skeleton =
      std::make_shared<const quorvel::Skeleton>(quorvel::testing::SyntheticRig().Build());
  auto mesh = std::make_shared<const quorvel::SkinMesh>(
      quorvel::testing::SyntheticSkin(*skeleton, 11, {}, kVerticesPerJoint));
  std::vector<ActorRenderView> actors;
  for (int i = 0; i < 3; ++i) {
    ActorRenderView view;
    view.id = "character" + std::to_string(i);
    view.skeleton = skeleton;
    view.mesh = mesh;
    view.pose = quorvel::SkeletonPose(*skeleton);
    view.pose.SetLocal(0,
                       view.pose.LocalRotation(0),
                       view.pose.LocalTranslation(0) + Eigen::Vector3d(i - 1.0, 0.3 * i, 0.0));
    actors.push_back(view);
  }
  return actors;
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

void BM_SceneFrameThreeCharacters(benchmark::State& state) { RenderFrames(state, true); }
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

BENCHMARK_MAIN();
