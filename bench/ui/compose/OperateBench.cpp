// CPU time of stopping an operate of 2 minutes at 60 frames a second (7,200 samples of a
// hand-like pan and tilt: slow sweeps, a tremor and small corrections), which fits and writes
// the camera's pan and tilt keys on the GUI thread in one frame: one hitch the user sees when
// it passes a frame. The counters give the keys written.
#include "ComposeBenchSession.h"
#include "render/OrbitCameraController.h"
#include "ui/compose/ComposeViewpoint.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <random>

namespace {

using namespace quorvel;

constexpr double kFps = 60.0;
constexpr int kSamples = 7200;

CompositionDocument OneCamera() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Operated";
  d.fps = kFps;
  d.range_end = kSamples / kFps + 1.0;
  Entity camera;
  camera.id = "e1";
  camera.name = "Camera";
  camera.camera = CameraComponent();
  d.entities = {camera};
  d.active_camera = "e1";
  d.next_id = 2;
  return d;
}

void BM_StopOperating(benchmark::State& state) {
  testing::BenchUserFolder();
  testing::ComposeBenchSession bench;
  bench.Open(OneCamera());
  const auto& session = bench.session();
  std::size_t pan_keys = 0;
  std::size_t tilt_keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session->LookThrough("e1");
    ComposeViewpoint viewpoint(session);
    const Entity camera = *session->document()->FindEntity("e1");
    viewpoint.StartOperating(camera);
    std::mt19937 random(7);
    std::normal_distribution<double> tremor(0.0, 0.6);
    for (int i = 0; i < kSamples; ++i) {
      const double t = i / kFps;
      bench.SetPlayhead(t, true);
      OrbitCameraController::Input input;
      input.left = true;
      // Pixels a frame: sweeps of a few seconds, a correction every 1.7 s, a hand's tremor.
      input.dx =
          static_cast<float>(6.0 * std::sin(t * 0.9) + 2.0 * std::sin(t * 3.7) + tremor(random));
      input.dy = static_cast<float>(2.5 * std::sin(t * 0.6 + 1.0) +
                                    (std::fmod(t, 1.7) < 0.1 ? 4.0 : 0.0) + tremor(random));
      // One GUI frame per sample: the session takes up the controller's state once a frame.
      bench.Frame([&] {
        session->Update();
        viewpoint.UpdateOperating(camera, input);
      });
    }
    // No camera looked through any more: the next drive ends the operate and writes its keys.
    session->LookThrough("");
    state.ResumeTiming();
    viewpoint.Drive(OrbitCameraController::Input{}, false);
    state.PauseTiming();
    const Entity* written = session->document()->FindEntity("e1");
    pan_keys = written->keys.pan_deg.size();
    tilt_keys = written->keys.tilt_deg.size();
    session->Undo();
    bench.Drain();
    state.ResumeTiming();
  }
  if (pan_keys == 0) state.SkipWithError("no pan keys were written");
  state.counters["pan_keys"] = static_cast<double>(pan_keys);
  state.counters["tilt_keys"] = static_cast<double>(tilt_keys);
  state.counters["samples"] = kSamples;
}
BENCHMARK(BM_StopOperating)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
