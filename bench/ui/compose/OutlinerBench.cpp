// CPU time of one windowless GUI frame of the whole Outliner (the validation of the document,
// the tree's rows and ImGui's Render) over 500 entities: all at the root, in 50 groups of a
// parent and 9 children, and as 20 chains 25 deep. A whole GUI frame has 16.7 ms.
#include "ComposeBenchSession.h"
#include "app/toolkit/UiFrame.h"
#include "ui/compose/ComposeOutlinerWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

namespace {

using namespace quorvel;

enum class Shape { kFlat, kGroups, kChains };

CompositionDocument Entities(Shape shape) {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Crowd";
  for (int i = 0; i < 500; ++i) {
    Entity e;
    e.id = "e" + std::to_string(i + 1);
    e.name = "Entity " + std::to_string(i + 1);
    std::string parent;
    if (shape == Shape::kGroups && i % 10 != 0) parent = "e" + std::to_string(i / 10 * 10 + 1);
    if (shape == Shape::kChains && i % 25 != 0) parent = "e" + std::to_string(i);
    if (!parent.empty()) e.parent = ParentRef{parent, ""};
    d.entities.push_back(std::move(e));
  }
  d.next_id = 501;
  return d;
}

void BM_OutlinerFrame(benchmark::State& state) {
  testing::BenchUserFolder();
  testing::ComposeBenchSession bench;
  bench.Open(Entities(static_cast<Shape>(state.range(0))));
  ComposeOutlinerWindow window(bench.session());
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400.0f, 800.0f), ImGuiCond_Always);
    window.Render(frame);
  };
  bench.Frame(draw);
  bench.Frame(draw);
  for (auto _ : state) bench.Frame(draw);
  state.counters["entities"] = static_cast<double>(bench.session()->document()->entities.size());
}
BENCHMARK(BM_OutlinerFrame)
    ->ArgName("flat0_groups1_chains2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
