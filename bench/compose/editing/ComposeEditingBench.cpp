// The composition controller and the compose session under load.
//
// Tick: the controller ticked on this thread with a made-up clock and no sleep while it plays
// 8 heroes, each in a continue transition with foot locks (two clips of T001 overlapping by
// 0.5 s), 2 cameras (one aiming at a hero), a sun and 10 primitive props. Counters: the tick's
// median_ms and p99_ms, and the same for its steps measured apart: evaluate_ms
// (EvaluateComposition with the controller's cache), views_ms (BuildRenderViews), resolve_ms
// (a resolving pass with nothing changed, once a second).
//
// RenderFrames: 30 frames asked as requests of 4 and answered in one tick (ticked_ms); then
// on the controller's own thread, the time from the first post to the last answer
// (threaded_ms).
//
// Edits: a session over 200 entities (keyed cameras and props, characters with clips); 1,000
// edits through Apply, then 1,000 Undo and 1,000 Redo. Counters: apply_ms, undo_ms, redo_ms
// (medians), and the live documents (a weak-pointer census) and heap in use (mallinfo2) after
// 200, 500 and 1,000 edits.
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ResolveLookups.h"
#include "project/ProjectController.h"
#include "support/ComposeProject.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's samples stay in the order they were taken. The rank is
// rounded down without interpolation: 600 samples at p = 0.99 give 0.99 * 599 = 593.01, so
// values[593], with six samples ranked above it. There must be at least one sample, since size() -
// 1 wraps on an empty vector.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Drops whatever f returns, so a result needed later has to be written through a captured
// reference, and that assignment is part of the measured time.
template <typename F>
double Timed(F&& f) {
  const auto start = Clock::now();
  f();
  return Milliseconds(Clock::now() - start);
}

// 8 heroes in continue transitions, 2 cameras, a sun, 10 props.
std::shared_ptr<const CompositionDocument> PlaybackScene() {
  auto d = std::make_shared<CompositionDocument>();
  d->id = "c1";
  // The end of the second clip, which starts at 0.3 s and plays 1.2 - 0.2 = 1.0 s of its source.
  d->range_end = 1.3;
  for (int i = 0; i < 8; ++i) {
    Entity hero;
    hero.id = "hero" + std::to_string(i);
    hero.character = CharacterComponent{"hero", std::nullopt};
    hero.transform.t = Eigen::Vector3d(i, 0, 0);
    ClipInstance first;
    first.id = "k1";
    first.source.id = "T001";
    first.out = 0.8;
    // Copied before the root mode is set, so k1 keeps the default mode and only k2 continues.
    ClipInstance second = first;
    second.id = "k2";
    second.start = 0.3;
    second.in = 0.2;
    second.out = 1.2;
    second.root = RootMode::kContinue;
    hero.animation = std::vector<ClipInstance>{first, second};
    d->entities.push_back(std::move(hero));
  }
  for (int i = 0; i < 2; ++i) {
    Entity camera;
    camera.id = "cam" + std::to_string(i);
    camera.camera = CameraComponent();
    camera.transform.t = Eigen::Vector3d(i * 3.0, -6, 1.5);
    if (i == 0) camera.aim = AimComponent{AimTarget{"hero0", "Head", Eigen::Vector2d::Zero()}, 0.0};
    d->entities.push_back(std::move(camera));
  }
  Entity sun;
  sun.id = "sun";
  sun.light = LightComponent();
  d->entities.push_back(std::move(sun));
  for (int i = 0; i < 10; ++i) {
    Entity prop;
    prop.id = "prop" + std::to_string(i);
    prop.prop = PropComponent();
    // Cycles through the enumerator values 1 to 5, two props each (i = 0 and i = 5 both give 1),
    // and passes over 0. Reordering the enumeration changes which shapes are measured.
    prop.prop->shape = static_cast<PrimitiveShape>(1 + i % 5);
    prop.transform.t = Eigen::Vector3d(i, 2, 0);
    d->entities.push_back(std::move(prop));
  }
  return d;
}

// The members depend on their order: the project is written into dir, then the controller is made
// from the path in take. Destruction runs backwards, so the controller is gone before the folder
// it reads.
struct Fixture {
  quorvel::testing::TempDir dir;
  quorvel::testing::PlaybackTake take = quorvel::testing::WriteComposeProject(dir.path());
  std::unique_ptr<ProjectController> project =
      quorvel::testing::MakeProjectController(take.project);
};

void BM_PlaybackTick(benchmark::State& state) {
  Fixture fixture;
  std::int64_t now_ns = 1'000'000'000'000;
  // The clock reads now_ns by reference, so time moves only where the loop below adds to it, and
  // the empty sleep lets a tick return without waiting.
  CompositionController controller(
      fixture.project.get(),
      CompositionController::Pacing{[&] { return now_ns; }, [](std::chrono::nanoseconds) {}});
  // No thread is started in this benchmark, so OnStart and the ticks are called by hand.
  controller.OnStart();
  const auto document = PlaybackScene();
  controller.Post(CompositionSetDocumentCommand{document});
  controller.Post(CompositionPlayCommand{true});
  // An untimed tick takes in the document and the play command, which keeps that first work out of
  // the samples.
  controller.Tick();
  std::vector<double> ticks;
  for (auto _ : state) {
    // 600 steps of 15 ms make 9 s of playback time. The clock moves before each tick, so every
    // sample has new time to play.
    for (int i = 0; i < 600; ++i) {
      now_ns += 15'000'000;
      ticks.push_back(Timed([&] { controller.Tick(); }));
    }
  }
  // The steps apart, at the same times.
  const CompositionCheck check = ValidateComposition(*document);
  const ResolveLookups lookups = MakeResolveLookups(ResolveListings{fixture.project->characters(),
                                                                    fixture.project->animations(),
                                                                    fixture.project->takes(),
                                                                    fixture.project->props()},
                                                    fixture.project->TakesFolder(),
                                                    fixture.project->ProjectPath());
  // The first pass has no earlier result to reuse, so it is left untimed; the timed passes below
  // start from what it loaded.
  ResolvedComposition resolved = ResolveComposition(*document, lookups, nullptr);
  // One cache serves all 600 evaluations. Only the first finds it empty, and as six samples rank
  // above the 99th percentile, that one alone can't set it.
  EvaluationCache cache;
  std::vector<double> evaluate, views, resolve;
  for (int i = 0; i < 600; ++i) {
    // Sweeps from 0.3 s to just under 1.3 s, the span of the second clip, and jumps back: i = 66
    // gives 1.29 and i = 67 gives 0.305. About half of each sweep lies in the overlap, which ends
    // at 0.8 s.
    const double t = 0.3 + std::fmod(i * 0.015, 1.0);
    ScenePose pose;
    evaluate.push_back(
        Timed([&] { pose = EvaluateComposition(*document, check, resolved, t, &cache); }));
    views.push_back(Timed([&] { CompositionController::BuildRenderViews(*document, pose); }));
    // 60 steps of 15 ms are 0.9 s, so this gives ten samples. Each pass is handed the previous
    // result and then replaces it.
    if (i % 60 == 0) {
      resolve.push_back(
          Timed([&] { resolved = ResolveComposition(*document, lookups, &resolved); }));
    }
  }
  state.counters["median_ms"] = Percentile(ticks, 0.5);
  state.counters["p99_ms"] = Percentile(ticks, 0.99);
  state.counters["evaluate_median_ms"] = Percentile(evaluate, 0.5);
  state.counters["evaluate_p99_ms"] = Percentile(evaluate, 0.99);
  state.counters["views_median_ms"] = Percentile(views, 0.5);
  state.counters["resolve_median_ms"] = Percentile(resolve, 0.5);
  state.counters["posed"] = static_cast<double>(controller.Frame()->actors->size());
}
BENCHMARK(BM_PlaybackTick)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RenderFrames(benchmark::State& state) {
  Fixture fixture;
  const auto document = PlaybackScene();
  std::vector<double> ticked, threaded;
  for (auto _ : state) {
    {
      CompositionController controller(
          fixture.project.get(),
          CompositionController::Pacing{nullptr, [](std::chrono::nanoseconds) {}});
      controller.Post(CompositionSetDocumentCommand{document});
      // Takes in the document before the timing starts, so the timed tick has only the frame
      // requests to answer.
      controller.Tick();
      ticked.push_back(Timed([&] {
        // Seven requests of four frames and a last one of two (frames 28 and 29), with ids 1 to 8.
        // At 24 fps the last time is 29 / 24 = 1.21 s, still inside the scene's 1.3 s.
        for (std::uint64_t r = 0; r < 8; ++r) {
          std::vector<double> times;
          for (int f = 0; f < 4 && r * 4 + f < 30; ++f) times.push_back((r * 4 + f) / 24.0);
          controller.Post(CompositionRenderFramesCommand{r + 1, document, times});
        }
        controller.Tick();
      }));
    }
    {
      CompositionController controller(fixture.project.get());
      controller.Post(CompositionSetDocumentCommand{document});
      // From here the controller's own thread handles the commands. The wait below compares
      // document pointers, so timing starts only once the posted document shows in the published
      // state.
      controller.Start();
      while (controller.State()->document != document) std::this_thread::yield();
      // Ends when the published answer carries id 8, the last request posted, so the time includes
      // the hand-over between the threads and this thread's polling.
      threaded.push_back(Timed([&] {
        for (std::uint64_t r = 0; r < 8; ++r) {
          std::vector<double> times;
          for (int f = 0; f < 4 && r * 4 + f < 30; ++f) times.push_back((r * 4 + f) / 24.0);
          controller.Post(CompositionRenderFramesCommand{r + 1, document, times});
        }
        while (controller.RenderFrames()->request_id != 8) std::this_thread::yield();
      }));
      controller.Stop();
    }
  }
  state.counters["ticked_ms"] = Percentile(ticked, 0.5);
  state.counters["threaded_ms"] = Percentile(threaded, 0.5);
}
BENCHMARK(BM_RenderFrames)->Iterations(5)->Unit(benchmark::kMillisecond);

// 200 entities: 60 keyed cameras, 100 keyed props, 40 characters with two clips.
std::shared_ptr<const CompositionDocument> EditScene() {
  auto d = std::make_shared<CompositionDocument>();
  d->id = "c1";
  for (int i = 0; i < 200; ++i) {
    Entity e;
    e.id = "e" + std::to_string(i + 1);
    e.name = e.id;
    if (i < 60) e.camera = CameraComponent();
    if (i >= 60 && i < 160) {
      e.prop = PropComponent();
      e.prop->shape = PrimitiveShape::kBox;
    }
    if (i < 160) {
      for (int k = 0; k < 5; ++k) {
        TransformKey key;
        key.t = k;
        key.v.t = Eigen::Vector3d(i, k, 0);
        e.keys.transform.push_back(key);
      }
    } else {
      e.character = CharacterComponent{"hero", Eigen::Vector3d(0.5, 0.5, 0.5)};
      ClipInstance clip;
      clip.id = "k1";
      clip.source.id = "T001";
      clip.out = 1.0;
      ClipInstance second = clip;
      second.id = "k2";
      // Starts where the first clip ends, so these characters have no transition.
      second.start = 1.0;
      e.animation = std::vector<ClipInstance>{clip, second};
    }
    d->entities.push_back(std::move(e));
  }
  // One past the last id given above, e200, so that the counter does not point at an id already in
  // use.
  d->next_id = 201;
  return d;
}

void BM_Edits(benchmark::State& state) {
  Fixture fixture;
  // Never started: its commands wait until drain runs them on this thread, which keeps the edits
  // free of a second thread's timing.
  CompositionController controller(fixture.project.get());
  ComposeSession session(fixture.project.get(), &controller);
  // Frames retire the documents replaced during the one before.
  quorvel::testing::UiHarness ui;
  const auto frame = [&] { ui.Frame([&] { session.Update(); }); };
  frame();
  std::vector<double> apply, undo, redo;
  // Weak pointers do not keep a document alive, so the census counts only those that something
  // else still holds.
  std::vector<std::weak_ptr<const CompositionDocument>> made;
  const auto drain = [&] {
    fixture.project->DrainForTest();
    controller.DrainForTest();
  };
  const auto census = [&] {
    return static_cast<double>(
        std::count_if(made.begin(), made.end(), [](const auto& w) { return !w.expired(); }));
  };
  for (auto _ : state) {
    session.Open(EditScene());
    drain();
    made.push_back(session.document());
    for (int i = 1; i <= 1000; ++i) {
      // Steps through all the entities, so consecutive edits touch different ones: i = 1 moves e2,
      // i = 199 moves e200 and i = 200 moves e1. Over 1,000 edits each entity is moved five times.
      const std::string id = "e" + std::to_string(1 + i % 200);
      apply.push_back(Timed([&] {
        session.Apply("Move",
                      [&](CompositionDocument& d) { d.FindEntity(id)->transform.t.x() += 0.01; });
      }));
      made.push_back(session.document());
      // Draining and the frame stay outside the timing. They run after every edit, so commands do
      // not pile up and replaced documents are retired before the census.
      drain();
      frame();
      if (i == 200 || i == 500 || i == 1000) {
        const std::string n = std::to_string(i);
        state.counters["live_after_" + n] = census();
        state.counters["heap_mb_after_" + n] =
            static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
      }
    }
    // As many undos as there were edits, then as many redos, so both walk the whole run of edits.
    // The live and heap counters were taken before this.
    for (int i = 0; i < 1000; ++i) {
      undo.push_back(Timed([&] { session.Undo(); }));
      drain();
      frame();
    }
    for (int i = 0; i < 1000; ++i) {
      redo.push_back(Timed([&] { session.Redo(); }));
      drain();
      frame();
    }
  }
  state.counters["apply_ms"] = Percentile(apply, 0.5);
  state.counters["apply_p99_ms"] = Percentile(apply, 0.99);
  state.counters["undo_ms"] = Percentile(undo, 0.5);
  state.counters["undo_p99_ms"] = Percentile(undo, 0.99);
  state.counters["redo_ms"] = Percentile(redo, 0.5);
  state.counters["redo_p99_ms"] = Percentile(redo, 0.99);
}
// The counters hold one run: a second iteration would overwrite the live and heap figures and add
// its documents to the same census.
BENCHMARK(BM_Edits)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
