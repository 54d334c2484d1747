// CPU time of one GUI frame of the composition Timeline at 1600 × 900 in a windowless ImGui
// context (the window's drawing and ImGui's Render), over 20 characters of 500 transform keys
// each across 100 s, 30 clips in overlapping pairs and 4 shots: the range fitted with every
// character expanded (a key row each), fitted with every character collapsed (the key summary
// on each header), and expanded and zoomed in to 10 s. The counters give the vertices of the
// frame and of its largest draw list.
#include "ComposeBenchSession.h"
#include "compose/editing/ComposeSession.h"
#include "ui/compose/ComposeTimelineWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvel;

// Made before any benchmark runs, so the project controller never sees the real user folder.

constexpr int kCharacters = 20;
constexpr int kKeys = 500;
constexpr int kClipPairs = 15;
constexpr double kRange = 100.0;
// ImGui tells windows apart by what follows "###": the window's id.
constexpr const char* kWindowName = "###compose.timeline";

CompositionDocument Document() {
  CompositionDocument d;
  d.id = "bench";
  d.name = "Bench";
  d.fps = 30.0;
  d.range_start = 0.0;
  d.range_end = kRange;
  for (int c = 0; c < kCharacters; ++c) {
    Entity e;
    e.id = "e" + std::to_string(c);
    e.name = "Character " + std::to_string(c + 1);
    e.character = CharacterComponent{"hero", Eigen::Vector3d(0.8, 0.4, 0.2)};
    e.animation = std::vector<ClipInstance>{};
    for (int k = 0; k < kKeys; ++k) {
      TransformKey key;
      key.t = kRange * k / kKeys;
      key.i = static_cast<KeyInterpolation>(k % 3);
      key.v.t = Eigen::Vector3d(0.01 * k, 0.0, 0.0);
      e.keys.transform.push_back(key);
    }
    if (c < kClipPairs) {
      for (int p = 0; p < 2; ++p) {
        ClipInstance clip;
        clip.id = "k" + std::to_string(2 * c + p);
        clip.source = ClipSource{ClipSourceKind::kTake, "T001", 0};
        clip.start = 5.0 + 35.0 * p + c;
        clip.out = 45.0;
        e.animation->push_back(clip);
      }
    }
    d.entities.push_back(e);
  }
  Entity cam;
  cam.id = "cam";
  cam.name = "Camera";
  cam.camera = CameraComponent();
  d.entities.push_back(cam);
  d.active_camera = "cam";
  for (int s = 0; s < 4; ++s) d.shots.push_back(Shot{25.0 * s, "cam"});
  d.next_id = 100;
  return d;
}

class TimelineBench {
 public:
  TimelineBench() : window_(bench_.session(), nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600.0f, 900.0f);
    // As the OpenGL 3 backend: lists beyond 65,536 vertices are drawn in parts.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The bare window first (the session not yet updated, so that the project's last
    // composition opens on the first real frame): it takes its size before the first fit.
    for (int i = 0; i < 2; ++i) {
      bench_.Frame([] {
        Pin();
        ImGui::Begin((std::string("Timeline") + kWindowName).c_str());
        ImGui::End();
      });
    }

    bench_.List(Document());
    Publish();
    for (int i = 0; i < 3; ++i) Frame();
    Publish();
    for (int i = 0; i < 2; ++i) Frame();
    // The pointer away from the canvas.
    io.AddMousePosEvent(5.0f, 895.0f);
    Frame();
  }

  void Frame() {
    bench_.Frame([this] {
      Pin();
      window_.Render(frame_);
    });
    bench_.Drain();
  }

  // Every character expanded by a click on its expander, scrolling the rows with the wheel to
  // reach those below the canvas; then scrolled back to the top.
  bool ExpandAll() {
    ImGuiIO& io = ImGui::GetIO();
    for (int guard = 0; guard < 400; ++guard) {
      const auto [canvas, found] = Canvas();
      if (!found) return false;
      const float fh = ImGui::GetFrameHeight();
      std::set<std::string> expanded = window_.expanded();
      std::set<std::string> auto_expanded = expanded;
      auto_expanded.insert("cam");
      const std::vector<TimelineRow> rows =
          BuildTimelineRows(*bench_.session()->document(),
                            canvas.Min.y + fh - window_.view().scroll,
                            fh,
                            expanded,
                            auto_expanded);
      const TimelineRow* next = nullptr;
      for (const TimelineRow& row : rows) {
        if (row.kind == TimelineRowKind::Entity && row.entity->character &&
            window_.expanded().count(row.entity->id) == 0) {
          next = &row;
          break;
        }
      }
      if (next == nullptr) break;
      const float y = next->top + next->height / 2.0f;
      const float x =
          canvas.Min.x - 12.0f * ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.x + 3.0f;
      if (y > canvas.Max.y - fh) {
        io.AddMousePosEvent(canvas.GetCenter().x, canvas.GetCenter().y);
        io.AddMouseWheelEvent(0.0f, -1.0f);
        Frame();
        continue;
      }
      io.AddMousePosEvent(x, y);
      Frame();
      io.AddMouseButtonEvent(0, true);
      Frame();
      io.AddMouseButtonEvent(0, false);
      Frame();
    }
    io.AddMousePosEvent(Canvas().first.GetCenter().x, Canvas().first.GetCenter().y);
    for (int i = 0; i < 100 && window_.view().scroll > 0.0f; ++i) {
      io.AddMouseWheelEvent(0.0f, 1.0f);
      Frame();
    }
    io.AddMousePosEvent(5.0f, 895.0f);
    Frame();
    return static_cast<int>(window_.expanded().size()) >= kCharacters;
  }

  // Ctrl and the wheel over the canvas until the view spans 10 s or less.
  void ZoomTo10s() {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(Canvas().first.GetCenter().x, Canvas().first.GetCenter().y);
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    Frame();
    while (window_.view().Span() / window_.fps() > 10.0) {
      io.AddMouseWheelEvent(0.0f, 1.0f);
      Frame();
    }
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddMousePosEvent(5.0f, 895.0f);
    Frame();
  }

  // Vertices of the last frame, all lists and the largest list.
  std::pair<int, int> Vertices() const {
    const ImDrawData* data = ImGui::GetDrawData();
    int largest = 0;
    for (const ImDrawList* list : data->CmdLists) largest = std::max(largest, list->VtxBuffer.Size);
    return {data->TotalVtxCount, largest};
  }
  double SpanSeconds() const { return window_.view().Span() / window_.fps(); }

 private:
  static void Pin() {
    if (ImGui::FindWindowByName(kWindowName) == nullptr) return;
    ImGui::SetWindowPos(kWindowName, ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetWindowSize(kWindowName, ImGui::GetIO().DisplaySize, ImGuiCond_Always);
  }
  void Publish() { bench_.SetPlayhead(12.0, false); }
  // The canvas's rectangle of the last frame.
  std::pair<ImRect, bool> Canvas() const {
    const ImGuiWindow* window = ImGui::FindWindowByName(kWindowName);
    if (window == nullptr) return {ImRect(), false};
    // The canvas fills the window right of the header column, below the transport row.
    const float fh = ImGui::GetFrameHeight();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float top = window->Pos.y + fh + style.WindowPadding.y + fh + style.ItemSpacing.y;
    const float left = window->Pos.x + style.WindowPadding.x + 12.0f * ImGui::GetFontSize();
    return {ImRect(left,
                   top,
                   window->Pos.x + window->Size.x - style.WindowPadding.x,
                   window->Pos.y + window->Size.y - style.WindowPadding.y),
            true};
  }

  // First, so that the window goes before the session and the ImGui context.
  testing::ComposeBenchSession bench_;
  ComposeTimelineWindow window_;
  UiFrame frame_ = MakeUiFrame(nullptr);
};

void Report(benchmark::State& state, const TimelineBench& bench) {
  const auto [total, largest] = bench.Vertices();
  state.counters["vertices"] = total;
  state.counters["largest_list"] = largest;
  state.counters["span_s"] = bench.SpanSeconds();
}

void BM_TimelineExpanded(benchmark::State& state) {
  TimelineBench bench;
  if (!bench.ExpandAll()) {
    state.SkipWithError("not every character could be expanded");
    return;
  }
  for (auto _ : state) bench.Frame();
  Report(state, bench);
}
BENCHMARK(BM_TimelineExpanded)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_TimelineCollapsed(benchmark::State& state) {
  TimelineBench bench;
  for (auto _ : state) bench.Frame();
  Report(state, bench);
}
BENCHMARK(BM_TimelineCollapsed)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_TimelineExpandedZoomedTo10s(benchmark::State& state) {
  TimelineBench bench;
  if (!bench.ExpandAll()) {
    state.SkipWithError("not every character could be expanded");
    return;
  }
  bench.ZoomTo10s();
  for (auto _ : state) bench.Frame();
  Report(state, bench);
}
BENCHMARK(BM_TimelineExpandedZoomedTo10s)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
