// CPU time of one GUI frame of the Library window in a windowless ImGui context (the window's
// drawing and ImGui's Render) over 1,000 takes of 3 actors and 4 characters: every take
// closed; 50 takes open; every take open (about 19,000 rows); and every take open with every
// row selected (Ctrl+A) and the row menu open. A whole GUI frame has 16.7 ms.
#include "offline/PostProcessController.h"
#include "offline/StubJobs.h"
#include "offline/TaskQueue.h"
#include "support/ProjectControllerTesting.h"
#include "support/WindowlessFrames.h"
#include "ui/postprocess/LibraryWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

// The Library over 1,000 processed takes of three actors recorded live, four characters each:
// 19 rows per open take.
struct Library {
  Library() {
    ProjectCharacters characters;
    for (const char* id : {"default", "quorl", "hero", "villain"}) {
      CharacterEntry entry;
      entry.info.id = id;
      entry.info.name = id;
      entry.info.rig = std::string(id) + "_rig";
      entry.usable = true;
      characters.characters.push_back(entry);
    }
    ProjectControllerTesting::SetCharacters(*project, characters);
    std::vector<TakeInfo> takes;
    for (int i = 1; i <= 1000; ++i) {
      char name[8];
      std::snprintf(name, sizeof(name), "T%03d", i);
      TakeInfo take;
      take.name = name;
      take.path = project->ProjectPath() / "takes" / name;
      take.complete = true;
      take.duration_s = 12.5 * i;
      take.has_keypoints2d = true;
      take.has_live_capture = true;
      take.rating = i % 5 == 0 ? 1 : 0;
      take.actors.clear();
      for (std::size_t a = 0; a < 3; ++a) {
        TakeActorEntry actor;
        actor.index = a;
        actor.name = "actor" + std::to_string(a + 1);
        actor.character_id = "default";
        actor.results_dir = a == 0 ? take.path : take.path / ("actor_" + std::to_string(a + 1));
        actor.live_capture_fbx = take.path / ("live_capture_" + std::to_string(a + 1) + ".fbx");
        actor.result_characters = {"default", "hero"};
        actor.has_character_results = actor.has_performance = true;
        if (i % 7 == 0) actor.outdated = {OutdatedResult{"hero", true, false, false, false}};
        take.actors.push_back(actor);
      }
      takes.push_back(take);
    }
    ProjectControllerTesting::SetTakes(*project, takes);
  }
  ~Library() { jobs.OpenAll(); }

  // Opens the first `count` takes (highest names first).
  void Open(int count) {
    const auto takes = project->takes();
    for (int i = 0; i < count; ++i) {
      LibraryRow row;
      row.take = &(*takes)[takes->size() - 1 - static_cast<std::size_t>(i)];
      row.actor = &row.take->actors.front();
      window.SetExpanded(row, true);
    }
  }

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(1280.0f, 800.0f), ImGuiCond_Always);
    window.Render(frame);
  }

  testing::StubJobs jobs;
  std::unique_ptr<ProjectController> project =
      testing::MakeProjectController(testing::BenchUserFolder().path() / "project");
  TaskQueue tasks{jobs.Jobs()};
  PostProcessController post_process{*project, tasks};
  LibraryWindow window{project.get(), &post_process, &tasks};
  UiFrame frame = MakeUiFrame(nullptr);
};

void RunFrames(benchmark::State& state, Library& library, bool select_all) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 800.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const std::function<void()> frame = [&] {
    ImGui::NewFrame();
    library.Draw();
    ImGui::Render();
    testing::AcknowledgeTextureRequests();
  };
  frame();
  frame();
  if (select_all) {
    // A click on the first row focuses the table, Ctrl+A selects every row, and a right click
    // on that row opens its menu.
    const ImVec2 row(300.0f, 80.0f);
    io.AddMousePosEvent(row.x, row.y);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    frame();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    frame();
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Right, true);
    frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Right, false);
    frame();
    if (library.window.SelectionSize() < 19000) {
      state.SkipWithError("not every row is selected");
    } else if (ImGui::GetCurrentContext()->OpenPopupStack.Size == 0) {
      state.SkipWithError("the row menu is not open");
    }
  }
  for (auto _ : state) frame();
  state.counters["selected"] = library.window.SelectionSize();
  ImGui::DestroyContext(context);
}

void BM_LibraryFrame(benchmark::State& state) {
  Library library;
  const int open = static_cast<int>(state.range(0));
  library.Open(open);
  RunFrames(state, library, state.range(1) != 0);
}
BENCHMARK(BM_LibraryFrame)
    ->ArgNames({"open", "select_all"})
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
