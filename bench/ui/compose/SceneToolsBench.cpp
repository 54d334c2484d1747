// The composition view's scene tools on one core, in a windowless ImGui context, timing only the
// tool's own call inside each frame:
// - ComposeGizmo::Draw with one prop picked and the mouse away (idle);
// - ComposeGizmo::Draw on every frame of a move drag of 50 picked roots in a composition of 58
//   entities and 1,000 transform keys, the mouse moving each frame: the 50 transforms rebuilt
//   from their start and the session's edit (auto-key on: keys written into a document copy;
//   off: live changes);
// - the whole tool chain (markers, gizmo, path, picker, drop target) with a path of 108,000
//   frames (two keys an hour apart at 30 fps) selected.
#include "ComposeBenchSession.h"
#include "compose/editing/ComposeSession.h"
#include "ui/compose/ComposeGizmo.h"
#include "ui/compose/ComposeSceneTools.h"
#include "ui/compose/SceneViewTesting.h"

#include <ImGuizmo.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kRoots = 50;
constexpr int kKeysPerRoot = 20;

Entity MakeBox(const std::string& id, const Eigen::Vector3d& at) {
  Entity e;
  e.id = id;
  e.name = id;
  e.prop = PropComponent();
  e.prop->shape = PrimitiveShape::kBox;
  e.transform.t = at;
  e.transform.s = Eigen::Vector3d::Constant(0.2);
  return e;
}

// 50 boxes on a 10 x 5 grid in front of the view, 20 keys each, and 4 cameras, 2 lights and 2
// empties: 58 entities, 1,000 keys. The primary box stands at (0, 0, 1).
CompositionDocument Crowd() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene 1";
  d.fps = 30.0;
  d.range_end = 60.0;
  for (int i = 0; i < kRoots; ++i) {
    const Eigen::Vector3d at(0.4 * (i % 10) - 1.8, 1.0 + 0.5 * (i / 10), 0.2 + 0.15 * (i % 3));
    Entity box = MakeBox("b" + std::to_string(i), at);
    for (int k = 0; k < kKeysPerRoot; ++k) {
      TransformKey key{k * 2.0, box.transform};
      key.v.t.z() += 0.05 * (k % 4);
      box.keys.transform.push_back(key);
    }
    d.entities.push_back(std::move(box));
  }
  d.entities.back().transform.t = Eigen::Vector3d(0.0, 0.0, 1.0);
  for (TransformKey& key : d.entities.back().keys.transform) key.v.t = Eigen::Vector3d(0, 0, 1);
  for (int i = 0; i < 8; ++i) {
    Entity e;
    e.id = "o" + std::to_string(i);
    e.name = e.id;
    e.transform.t = Eigen::Vector3d(-2.0 + 0.6 * i, 3.0, 1.5);
    if (i < 4) {
      e.camera = CameraComponent();
    } else if (i < 6) {
      e.light = LightComponent();
      e.light->kind = i == 4 ? LightKind::kSun : LightKind::kPoint;
    }
    d.entities.push_back(std::move(e));
  }
  d.next_id = 100;
  return d;
}

class ToolsBench {
 public:
  explicit ToolsBench(CompositionDocument document)
      : gizmo_(bench_.session()), tools_(bench_.session()) {
    bench_.List(std::move(document));
    Frame([] {});
    bench_.SetPlayhead(0.0, false);
    Frame([] {});
  }

  // One frame with `tool` run inside the view's window; the seconds `tool` took.
  double Frame(const std::function<void()>& tool) {
    ImGui::NewFrame();
    ImGuizmo::BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("view",
                 nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    bench_.session()->Update();
    const auto start = std::chrono::steady_clock::now();
    tool();
    const auto end = std::chrono::steady_clock::now();
    ImGui::End();
    ImGui::Render();
    testing::AcknowledgeTextureRequests();
    bench_.Drain();
    return std::chrono::duration<double>(end - start).count();
  }

  double DrawGizmo() {
    return Frame([this] { over_ = gizmo_.Draw(view_.View()); });
  }
  double RunTools() {
    return Frame([this] { tools_.Run(view_.View()); });
  }

  // Hovers along the screen's +x from the pivot until the gizmo's X handle is under the mouse,
  // then presses there; false when no handle was found.
  bool PressXHandle() {
    const ImVec2 o = view_.Pinhole(Eigen::Vector3d(0, 0, 1));
    for (int k = 20; k <= 200; k += 3) {
      Move(ImVec2(o.x + static_cast<float>(k), o.y));
      if (over_) {
        press_at_ = ImVec2(o.x + static_cast<float>(k + 6), o.y);
        Move(press_at_);
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        DrawGizmo();
        return gizmo_.dragging();
      }
    }
    return false;
  }
  void Move(ImVec2 p) {
    ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    DrawGizmo();
    DrawGizmo();
  }
  // The mouse a few pixels along the X handle, different each frame.
  void DragTo(int step) {
    ImGui::GetIO().AddMousePosEvent(press_at_.x + static_cast<float>(1 + step % 40) * 2.0f,
                                    press_at_.y);
  }

  ComposeSession& session() { return *bench_.session(); }
  const ComposeGizmo& gizmo() const { return gizmo_; }

 private:
  // First, so that the tools go before the session and the ImGui context.
  testing::ComposeBenchSession bench_;
  ComposeGizmo gizmo_;
  ComposeSceneTools tools_;
  testing::PinholeView view_;
  bool over_ = false;
  ImVec2 press_at_{0, 0};
};

void BM_GizmoDrawIdle(benchmark::State& state) {
  testing::PinToOneCore();
  ToolsBench bench(Crowd());
  bench.session().Select("b" + std::to_string(kRoots - 1));
  ImGui::GetIO().AddMousePosEvent(1100.0f, 700.0f);
  bench.DrawGizmo();
  for (auto _ : state) state.SetIterationTime(bench.DrawGizmo());
}
BENCHMARK(BM_GizmoDrawIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Argument: auto-key on (1) or off (0).
void BM_GizmoDrawDragging50Roots(benchmark::State& state) {
  testing::PinToOneCore();
  ToolsBench bench(Crowd());
  bench.session().auto_key = state.range(0) != 0;
  std::vector<std::string> ids;
  for (int i = 0; i < kRoots; ++i) ids.push_back("b" + std::to_string(i));
  bench.session().SetSelection(ids);
  if (!bench.PressXHandle()) {
    state.SkipWithError("no handle under the mouse");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    bench.DragTo(++step);
    state.SetIterationTime(bench.DrawGizmo());
  }
  if (!bench.gizmo().dragging()) state.SkipWithError("the drag ended");
  state.counters["roots"] = kRoots;
  // How far the primary box stands from where it began, shown or stored: the drag did move it.
  const Entity* primary = bench.session().PrimaryEntity();
  state.counters["moved_m"] =
      (bench.session().WorldMatrix(*primary).block<3, 1>(0, 3) - Eigen::Vector3d(0, 0, 1)).norm();
}
BENCHMARK(BM_GizmoDrawDragging50Roots)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ToolChainLongPath(benchmark::State& state) {
  testing::PinToOneCore();
  CompositionDocument document = Crowd();
  Entity& walker = document.entities[kRoots - 1];
  walker.keys.transform = {TransformKey{0.0, walker.transform},
                           TransformKey{3600.0, walker.transform}};
  walker.keys.transform[1].v.t = Eigen::Vector3d(1.5, 2.0, 1.0);
  document.range_end = 3600.0;
  const std::string id = walker.id;
  ToolsBench bench(std::move(document));
  bench.session().Select(id);
  ImGui::GetIO().AddMousePosEvent(700.0f, 300.0f);
  bench.RunTools();
  for (auto _ : state) state.SetIterationTime(bench.RunTools());
  state.counters["frames"] = 3600.0 * 30.0;
}
BENCHMARK(BM_ToolChainLongPath)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
