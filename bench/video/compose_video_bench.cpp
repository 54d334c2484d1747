// The whole render of a composition by the render driver: 10 s at 30 fps, 1920 x 1080, two
// characters of about 20k vertices playing a take, a box, a sun and two shots, written once as
// MP4 videos and once as PNG sequences, each with depth and pose, through the real project and
// composition controller threads. The driver is ticked in windowless ImGui frames as fast as it
// goes (no vsync). Under Xvfb the GL context is Mesa's llvmpipe.
//
// Counters: the render's wall time and its ratio to the composition's 10 s; the driver's GUI
// work (render and read-back) per frame; the wait for the controller per batch; the worker's
// busy time per frame (ticks with jobs pending); the most jobs pending; the peak resident memory.
#include "app/CompositionMode.h"
#include "compose/editing/CameraSceneView.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "render/OffscreenTarget.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "support/ComposeProject.h"
#include "support/GlTestContext.h"
#include "support/ProjectControllerTesting.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "video/ComposeVideo.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace quorvel {

// The driver's run, read by the benchmark.
struct ComposeVideoTesting {
  // A run lasts as long as run_ is set; RenderComposition keeps drawing frames until it is null
  // again.
  static bool Running(const ComposeVideo& video) { return video.run_ != nullptr; }
  // Falls back to 0 once the run is gone, so the UI frame that ends a run cannot look like a
  // rendered batch to RenderComposition, which tests for a rise.
  static std::uint64_t Rendered(const ComposeVideo& video) {
    return video.run_ ? video.run_->rendered : 0;
  }
  // A request id other than 0 means that the driver has asked the controller for frames and has
  // not yet taken the answer.
  static bool Waiting(const ComposeVideo& video) {
    return video.run_ && video.run_->pending_request != 0;
  }
  static std::size_t Pending(const ComposeVideo& video) { return video.jobs_->PendingCount(); }
  static std::uint64_t Written(const ComposeVideo& video) { return video.frames_written_; }
  static const std::string& Message(const ComposeVideo& video) { return video.message_; }
  // Sets the options directly on the driver in place of its GUI, so it has to come before Start.
  static void Choose(ComposeVideo& video, bool mp4) {
    video.mp4_ = mp4;
    video.one_video_ = false;
    video.depth_ = true;
    video.pose_ = true;
  }
  static void Start(ComposeVideo& video, std::shared_ptr<const CompositionDocument> document) {
    video.Start(std::move(document));
  }
};

namespace {

// Has to equal the length of "range" in kComposition, because realtime_ratio divides by it.
constexpr double kSeconds = 10.0;
constexpr int kVerticesPerJoint = 308;

// Two shots split the 10 s at 5.0, first through e2 and then through e6. Both characters share the
// id "hero" and the take T001, the second as actor 1 and moved by 1 along x. BM_BareRenders looks
// up e2 by its id, so that entity must stay a camera.
constexpr const char* kComposition = R"({
  "format": "quorvel-composition/1",
  "id": "c1",
  "name": "Bench",
  "fps": 30.0,
  "range": [0.0, 10.0],
  "aspect": 1.7777777777777777,
  "active_camera": "e2",
  "next_id": 7,
  "shots": [{"start": 0.0, "camera": "e2"}, {"start": 5.0, "camera": "e6"}],
  "backdrop": {"sky": [0.2, 0.3, 0.9], "horizon": [0.2, 0.3, 0.9], "floor": [0.5, 0.5, 0.5]},
  "entities": [
    {"id": "e1", "name": "Sun", "light": {"kind": "sun"},
     "transform": {"t": [0.0, 0.0, 3.0], "r": [0.7071067811865476, -0.7071067811865476, 0.0, 0.0]}},
    {"id": "e2", "name": "Main", "camera": {"focal_mm": 24.0}, "transform": {"t": [0.0, -5.0, 1.0]}},
    {"id": "e6", "name": "Side", "camera": {"focal_mm": 24.0}, "transform": {"t": [0.5, -5.5, 1.2]}},
    {"id": "e3", "name": "Hero", "character": {"id": "hero"},
     "animation": {"clips": [{"id": "k1", "source": {"take": "T001"}, "in": 0.0, "out": 1.5}]}},
    {"id": "e5", "name": "Second", "character": {"id": "hero"}, "transform": {"t": [1.0, 0.0, 0.0]},
     "animation": {"clips": [{"id": "k2", "source": {"take": "T001", "actor": 1}, "in": 0.0, "out": 0.6}]}},
    {"id": "e4", "name": "Box", "prop": {"shape": "box", "size": [0.4, 0.4, 0.4]},
     "transform": {"t": [-0.8, -3.0, 0.2]}}
  ]
})";

// Linux gives ru_maxrss in kilobytes, so 524288 becomes 512 MB. It is the peak of the whole
// process and never falls: a benchmark that runs after another reports at least the other's peak.
double PeakResidentMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The project, the controllers, the open composition and the GL context of one benchmark.
struct BenchScene {
  // Members are destroyed in reverse order, so the GL context, declared first, outlives the
  // renderer, the UI harness and the video driver.
  testing::GlTestContext context;
  testing::TempDir dir;
  testing::PlaybackTake take;
  // The composition controller and the session are built on raw pointers to the project, so the
  // project is declared before them and goes after them.
  std::unique_ptr<ProjectController> project;
  std::unique_ptr<CompositionController> controller;
  std::unique_ptr<CompositionMode> mode;
  std::shared_ptr<ComposeSession> session;
  SceneRenderer renderer;
  testing::UiHarness ui;
  std::unique_ptr<ComposeVideo> video;
  std::size_t vertices = 0;

  // Empty, or what failed.
  std::string Open() {
    // This return leaves project null, which is why the destructor tests it before calling Stop.
    if (!context.error().empty()) return context.error();
    ::setenv("APPDATA", (dir / "user").c_str(), 1);
    // Everything the project needs is put on disk first: the rig with its skin and then the
    // composition are written into this take's project before the project controller starts.
    take = testing::WriteComposeProject(dir.path());
    {
      // The character's rig with a skin of about 20k vertices.
      const Skeleton rig = testing::SyntheticRig().Build();
      const SkinMesh skin = testing::SyntheticSkin(rig, 7, {}, kVerticesPerJoint);
      WriteFileAtomic(take.rig_file, testing::RigFbxText(rig, &skin));
      // Counted from the mesh that was built, so the "vertices" counter stays right when the rig
      // or kVerticesPerJoint changes.
      vertices = skin.vertices.size();
    }
    WriteFileAtomic(take.project / "compositions" / "c1.json", kComposition);
    project = testing::MakeProjectController(take.project);
    project->Start();
    controller = std::make_unique<CompositionController>(project.get());
    mode = std::make_unique<CompositionMode>(controller.get());
    mode->Start();
    session = std::make_shared<ComposeSession>(project.get(), controller.get());
    if (!renderer.Init()) return "the scene renderer did not initialise";
    video = std::make_unique<ComposeVideo>(session, &renderer);
    // The list of compositions arrives from another thread, so frames are drawn until it is there.
    // Draw ticks the video too, which is why the video is made before this first call.
    ui.FramesUntil(Draw(), [&] {
      const auto files = project->compositions();
      return files && !files->documents.empty();
    });
    session->Open(project->compositions()->documents.front());
    ui.FramesUntil(Draw(), [&] { return session->document() != nullptr; });
    return session->document() ? "" : "the composition did not open";
  }

  // The returned function holds a pointer to this scene, so the scene must neither move nor end
  // before it. The session is updated first, so the video's tick sees that frame's document.
  testing::UiHarness::DrawFn Draw() {
    return [this] {
      session->Update();
      video->Tick();
    };
  }

  // Takes users down before what they use: the video before the session and the renderer, and the
  // mode before the project stops. The renderer shuts down here because the context member is
  // still alive.
  ~BenchScene() {
    video.reset();
    session.reset();
    mode.reset();
    if (project) project->Stop();
    renderer.Shutdown();
  }
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times each UI frame and charges it by how the driver's state changed across it. Opening the
// scene happens before the state loop and is not measured.
void RenderComposition(benchmark::State& state, bool mp4) {
  BenchScene scene;
  if (const std::string error = scene.Open(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["vertices"] = static_cast<double>(scene.vertices);
  ComposeVideo& video = *scene.video;
  const auto draw = scene.Draw();
  double seconds = 0;
  double gui_s = 0;
  double wait_s = 0;
  double worker_s = 0;
  std::uint64_t frames = 0;
  std::uint64_t batches = 0;
  std::size_t most_pending = 0;
  for (auto _ : state) {
    ComposeVideoTesting::Choose(video, mp4);
    // Taken before Start, so the work Start does itself counts in render_s, although it belongs to
    // none of the per-frame sums.
    const auto start = Clock::now();
    ComposeVideoTesting::Start(video, scene.session->document());
    while (ComposeVideoTesting::Running(video)) {
      // These three are read before the frame because the tick changes them: the time is charged
      // to the state in which the frame began.
      const std::uint64_t before = ComposeVideoTesting::Rendered(video);
      const bool waiting = ComposeVideoTesting::Waiting(video);
      const std::size_t pending = ComposeVideoTesting::Pending(video);
      const auto tick = Clock::now();
      scene.ui.Frame(draw);
      const double spent = Since(tick);
      // A rise, say from 4 to 8, marks a frame that rendered a batch, and its whole time goes to
      // gui_s. A frame that neither rendered nor began with a request open goes to neither sum.
      if (ComposeVideoTesting::Rendered(video) > before) {
        gui_s += spent;
        ++batches;
      } else if (waiting) {
        wait_s += spent;
      }
      // Independent of the split above: a frame that renders while jobs are queued counts in both
      // gui_s and worker_s.
      if (pending > 0) worker_s += spent;
      most_pending = std::max(most_pending, pending);
    }
    seconds += Since(start);
    frames += ComposeVideoTesting::Written(video);
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!ComposeVideoTesting::Message(video).empty()) {
      state.SkipWithError(ComposeVideoTesting::Message(video).c_str());
      break;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["render_s"] = seconds / runs;
  // Below 1 is faster than real time: 25 s for the 10 s composition gives 2.5.
  state.counters["realtime_ratio"] = seconds / runs / kSeconds;
  state.counters["frames"] = static_cast<double>(frames) / runs;
  // A run that wrote nothing reports no per-frame counters, which avoids a division by zero.
  if (frames > 0) {
    state.counters["gui_ms_per_frame"] = 1000.0 * gui_s / static_cast<double>(frames);
    state.counters["worker_busy_ms_per_frame"] = 1000.0 * worker_s / static_cast<double>(frames);
  }
  if (batches > 0) state.counters["wait_ms_per_batch"] = 1000.0 * wait_s / batches;
  state.counters["most_jobs_pending"] = static_cast<double>(most_pending);
  state.counters["peak_rss_mb"] = PeakResidentMb();
}

// The bare renders the driver's run is made of: the same evaluated frames asked for in batches
// of 4 and drawn through the first shot's camera into an offscreen target of the same size,
// without read-back, conversion, encoding or writing.
void BM_BareRenders(benchmark::State& state) {
  BenchScene scene;
  if (const std::string error = scene.Open(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto document = scene.session->document();
  const std::vector<RenderJob> jobs = BuildRenderJobs(*document, ClipRules{0, 0, 1, 2, 0});
  const Entity* camera = document->FindEntity("e2");
  // Worked out once and used for every frame, those of the second shot included, so the camera is
  // the same throughout.
  const ViewpointCamera view = CameraSceneView(
      camera->transform.ToMatrix(), *camera->camera, document->aspect, 1920.0 / 1080.0);
  SceneRenderOptions options;
  // Everything is switched off before the mesh is switched on, so the other options add nothing to
  // the measured time.
  for (std::size_t t = 0; t < SceneRenderOptions::kCount; ++t) options[t] = false;
  options[SceneRenderOptions::kMesh] = true;
  const auto snapshot = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  OffscreenTarget target;
  std::uint64_t request = 1000;
  double render_s = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (const RenderJob& job : jobs) {
      // Steps through the times in fours with a shorter last batch: 10 times give 0 to 3, 4 to 7,
      // then 8 and 9.
      for (std::size_t at = 0; at < job.times.size(); at += 4) {
        CompositionRenderFramesCommand command;
        command.request_id = ++request;
        command.document = document;
        command.times.assign(
            job.times.begin() + static_cast<std::ptrdiff_t>(at),
            job.times.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4, job.times.size())));
        scene.controller->Post(std::move(command));
        std::shared_ptr<const CompositionRenderFrames> answer;
        // The controller may have no answer yet or still hold the previous one, so the loop polls
        // until the id matches. This wait stays out of render_s, whose clock starts at each frame
        // below.
        while (!(answer = scene.controller->RenderFrames()) || answer->request_id != request) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (const CompositionRenderFrame& frame : answer->frames) {
          const auto start = Clock::now();
          target.Bind(1920, 1080);
          scene.renderer.SetViewport(1920, 1080);
          scene.renderer.camera.view = view.view;
          scene.renderer.camera.eye = view.eye;
          scene.renderer.camera.projection = view.projection;
          // The conditional yields a temporary vector, so copying the actor list is part of the
          // timed work; a frame without actors draws an empty list.
          scene.renderer.Render(frame.actors ? *frame.actors : std::vector<ActorRenderView>{},
                                {},
                                *snapshot,
                                &options,
                                "",
                                frame.lights.get(),
                                frame.backdrop.get(),
                                nullptr);
          target.Resolve();
          // GL may only queue commands, so without this wait the clock would stop before the
          // drawing is done.
          glFinish();
          render_s += Since(start);
          ++frames;
        }
      }
    }
  }
  // Frees the target while the scene's GL context still exists.
  target.Release();
  if (frames > 0) state.counters["render_ms_per_frame"] = 1000.0 * render_s / frames;
  state.counters["render_s"] = render_s / static_cast<double>(state.iterations());
}

void BM_RenderCompositionMp4(benchmark::State& state) { RenderComposition(state, true); }
void BM_RenderCompositionPng(benchmark::State& state) { RenderComposition(state, false); }

// One iteration is already a whole render of the composition. Real time is used because much of
// the work runs on other threads, which the calling thread's processor time would miss.
BENCHMARK(BM_RenderCompositionMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RenderCompositionPng)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareRenders)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
