// CPU time of one GUI frame of the composition Inspector in a windowless ImGui context: the
// window's drawing (its OnRender, the session's Update included) and ImGui's Render, on the
// benchmark's one core, over 1,000 frames. Counters: median_us and p99_us.
//
// Faces: a character playing 20 clips, every panel open, 10 of them blending with the clip
// before, 3 with a retarget queued (the project lists `takes` takes of 2 actors each and 50
// imported clips; the clips' sources are spread over the whole list); a camera aiming with 20
// aim keys; and, with nothing picked, the Composition panel. A whole GUI frame has 16.7 ms.
#include "ComposeBenchSession.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "offline/OfflineJobs.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TaskQueueTesting.h"
#include "support/WindowlessFrames.h"
#include "ui/compose/ComposeInspectorWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sched.h>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

// Made before any benchmark runs, so the project controller never sees the real user folder.

// ImGui finds the window by what follows "###": its id.
constexpr const char* kWindow = "Inspector###compose.inspector";
constexpr int kClips = 20;
constexpr int kFrames = 1000;
// The clips whose sources have no results for the character and a retarget queued.
constexpr int kRetargeted[] = {2, 9, 16};

enum Face : int { kCharacterFace = 0, kCameraFace = 1, kCompositionFace = 2 };

bool Retargeted(int clip) {
  return std::find(std::begin(kRetargeted), std::end(kRetargeted), clip) != std::end(kRetargeted);
}

std::string TakeName(int number) {
  char name[16];
  std::snprintf(name, sizeof(name), "T%04d", number);
  return name;
}

std::string ClipName(int number) {
  char name[16];
  std::snprintf(name, sizeof(name), "clip%02d", number);
  return name;
}

// The take clip `i` plays (with its actor i % 2): each pair of clips a take of its own, spread
// from the first of `takes` to the last.
int SourceTake(int i, int takes) { return 1 + (i / 2) * (takes - 1) / (kClips / 2 - 1); }

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(t);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Every clip source of the document has results for "hero" unless a retarget of it is queued.
struct InspectorScene {
  explicit InspectorScene(int takes) : takes_(takes) {
    ProjectCharacters characters;
    for (const char* id : {"hero", "villain"}) {
      CharacterEntry entry;
      entry.info.id = id;
      entry.info.name = std::string("The ") + id;
      entry.info.rig = std::string(id) + "_rig";
      entry.usable = true;
      characters.characters.push_back(entry);
    }
    ProjectControllerTesting::SetCharacters(*project, characters);
    ProjectControllerTesting::SetTakes(*project, Takes());
    ProjectControllerTesting::SetAnimations(*project, Clips());
    TaskQueueTesting::SetState(tasks, QueuedRetargets());

    document = testing::ListAsLastComposition(*project, Document());
  }
  ~InspectorScene() {
    project->DrainForTest();
    controller.DrainForTest();
  }

  std::vector<TakeInfo> Takes() const {
    std::vector<TakeInfo> list;
    for (int i = 1; i <= takes_; ++i) {
      TakeInfo take;
      take.name = TakeName(i);
      take.path = project->ProjectPath() / "takes" / take.name;
      take.complete = true;
      take.duration_s = 30.0;
      take.actors.clear();
      for (std::size_t a = 0; a < 2; ++a) {
        TakeActorEntry actor;
        actor.index = a;
        actor.name = "actor" + std::to_string(a + 1);
        actor.character_id = "hero";
        actor.results_dir = a == 0 ? take.path : take.path / ("actor_" + std::to_string(a + 1));
        actor.result_characters = {"hero", "villain"};
        actor.has_character_results = actor.has_performance = true;
        take.actors.push_back(actor);
      }
      list.push_back(take);
    }
    // The queued retargets' sources have results only for the other character.
    for (int clip : kRetargeted) {
      TakeActorEntry& actor = list[SourceTake(clip, takes_) - 1].actors[clip % 2];
      actor.result_characters = {"villain"};
    }
    return list;
  }

  std::vector<AnimationFileInfo> Clips() const {
    std::vector<AnimationFileInfo> list;
    for (int i = 1; i <= 50; ++i) {
      AnimationFileInfo clip;
      clip.name = ClipName(i);
      clip.path = project->ProjectPath() / "animations" / (clip.name + ".fbx");
      clip.results_dir = project->ProjectPath() / "derived" / clip.name;
      clip.result_characters = {"hero"};
      list.push_back(clip);
    }
    return list;
  }

  TaskQueueState QueuedRetargets() const {
    TaskQueueState state;
    std::uint64_t id = 1;
    for (int clip : kRetargeted) {
      TaskEntry entry;
      entry.id = id++;
      entry.task.kind = TakeTask::Kind::Retarget;
      entry.task.take = project->ProjectPath() / "takes" / TakeName(SourceTake(clip, takes_));
      entry.task.character = "hero";
      entry.task.options.actor = static_cast<std::uint64_t>(clip % 2);
      state.entries.push_back(entry);
    }
    state.entries.front().status = TaskEntry::Status::Running;
    state.entries.front().stage = "retarget";
    state.entries.front().progress = 0.4f;
    return state;
  }

  // The character "hero" with 20 clips of 3 s; each of the first 10 after the first starts
  // 0.5 s before the one before it ends. Every fifth clip is an imported one. A camera aims at
  // the character with 20 aim keys.
  CompositionDocument Document() const {
    CompositionDocument d;
    d.id = "c1";
    d.name = "Inspector";
    d.fps = 30.0;
    d.next_id = 3;
    Entity hero;
    hero.id = "e1";
    hero.name = "Hero";
    hero.character = CharacterComponent{"hero", Eigen::Vector3d(0.8, 0.3, 0.2)};
    std::vector<ClipInstance> clips;
    double start = 0.0;
    for (int i = 0; i < kClips; ++i) {
      ClipInstance clip;
      clip.id = "k" + std::to_string(i + 1);
      if (i % 5 == 4 && !Retargeted(i)) {
        clip.source.kind = ClipSourceKind::kClip;
        clip.source.id = ClipName(1 + i * 49 / (kClips - 1));
      } else {
        clip.source.id = TakeName(SourceTake(i, takes_));
        clip.source.actor = static_cast<std::uint64_t>(i % 2);
      }
      clip.in = 0.0;
      clip.out = 3.0;
      clip.follow_range = false;
      if (i > 0) start += i <= 10 ? 2.5 : 3.0;
      clip.start = start;
      clips.push_back(clip);
    }
    hero.animation = clips;
    d.range_end = start + 3.0;
    d.entities.push_back(hero);

    Entity camera;
    camera.id = "e2";
    camera.name = "Camera";
    camera.camera = CameraComponent();
    camera.aim = AimComponent();
    camera.aim->target.entity = "e1";
    for (int k = 0; k < 20; ++k) {
      AimKey key;
      key.t = 0.5 * k;
      key.v.entity = "e1";
      key.v.frame = Eigen::Vector2d(0.0, 0.01 * k);
      camera.keys.aim.push_back(key);
    }
    d.entities.push_back(camera);
    return d;
  }

  // The controller's published state at 1 s: the character plays its first clip.
  void Publish() {
    auto state = std::make_shared<CompositionState>();
    state->document = document;
    state->time = 1.0;
    auto pose = std::make_shared<ScenePose>();
    pose->time = 1.0;
    for (const Entity& entity : document->entities) {
      EntityPose entry;
      entry.id = entity.id;
      if (entity.character) entry.clip = "k1";
      pose->entities.push_back(entry);
    }
    state->pose = pose;
    CompositionControllerTesting::SetState(controller, std::move(state));
  }

  int takes_;
  std::unique_ptr<ProjectController> project =
      testing::MakeProjectController(testing::BenchUserFolder().path() / "project");
  CompositionController controller{project.get()};
  std::shared_ptr<ComposeSession> session =
      std::make_shared<ComposeSession>(project.get(), &controller);
  TaskQueue tasks{OfflineJobs{}};
  ComposeInspectorWindow window{session, &tasks};
  std::shared_ptr<const CompositionDocument> document;
};

void BM_InspectorFrame(benchmark::State& state) {
  testing::PinToOneCore();

  const auto face = static_cast<Face>(state.range(0));
  InspectorScene scene(static_cast<int>(state.range(1)));
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  // Tall enough that every panel of the 20 clips is on screen and drawn.
  io.DisplaySize = ImVec2(1280.0f, 8000.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const UiFrame ui_frame = MakeUiFrame(nullptr);
  double drawn = 0.0;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetWindowPos(kWindow, ImVec2(0.0f, 0.0f));
    ImGui::SetWindowSize(kWindow, ImVec2(480.0f, 8000.0f));
    const double start = ThreadCpuSeconds();
    scene.window.Render(ui_frame);
    ImGui::Render();
    drawn = ThreadCpuSeconds() - start;
    testing::AcknowledgeTextureRequests();
  };
  frame();  // opens the composition
  scene.Publish();
  if (face == kCharacterFace) scene.session->SetSelection({"e1"});
  if (face == kCameraFace) scene.session->SetSelection({"e2"});
  for (int i = 0; i < 3; ++i) frame();
  scene.project->DrainForTest();
  scene.controller.DrainForTest();
  if (scene.session->document() != scene.document) {
    state.SkipWithError("the composition did not open");
  }

  std::vector<double> times;
  times.reserve(kFrames);
  int vertices = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      frame();
      times.push_back(drawn * 1e6);
    }
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["median_us"] = Percentile(times, 0.5);
  state.counters["p99_us"] = Percentile(times, 0.99);
  state.counters["vertices"] = vertices;
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_InspectorFrame)
    ->ArgNames({"face", "takes"})
    ->Args({kCharacterFace, 10})
    ->Args({kCharacterFace, 1000})
    ->Args({kCameraFace, 1000})
    ->Args({kCompositionFace, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
