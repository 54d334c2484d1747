// CPU time of one GUI frame of the Sequencer window in a windowless ImGui context (the window's
// drawing and ImGui's Render) over a 9,000-frame take with 200 hand-shape sections (2 actors, 2
// tracks each, 50 sections per track, all with blends): at the fitted view, zoomed in to about
// 4 px per frame, and on a frame of a section drag (the push that merges into the drag's
// command, and the document copy posted to the controller). The counters give the vertices of
// the frame and of its largest draw list, which must stay under 65,536 (16-bit indices).
#include "offline/OfflineJobs.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/WindowlessFrames.h"
#include "ui/postprocess/SequencerWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace quorvel;

constexpr std::int32_t kFrames = 9000;
constexpr int kSectionsPerTrack = 50;
// ImGui tells windows apart by what follows "###": the window's id.
constexpr const char* kWindowName = "###post_process.timeline";

// Two hand tracks of 50 sections each, 180 frames apart, 120 long, with blends of 20.
EditDocument FullDocument() {
  EditDocument document;
  std::uint64_t id = 1;
  for (const char* target : {"left", "right"}) {
    EditTrack track;
    track.id = id++;
    track.target = target;
    for (int k = 0; k < kSectionsPerTrack; ++k) {
      EditSection section;
      section.id = id++;
      section.start = k * 180;
      section.end = section.start + 120;
      section.ease_in = 20;
      section.ease_out = 20;
      section.payload = HandShapePayload{k % 2 == 0 ? "fist" : "open"};
      track.sections.push_back(section);
    }
    document.tracks.push_back(track);
  }
  document.next_id = id;
  return document;
}

FrameTimes Clock() {
  FrameTimes times;
  for (std::int32_t i = 0; i < kFrames; ++i) times.ts_ms.push_back(33 * std::int64_t{i});
  return times;
}

// The Sequencer over a made-up open take of two actors, in its own ImGui context.
class SequencerBench {
 public:
  SequencerBench() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600.0f, 500.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    const std::filesystem::path take = testing::BenchUserFolder().path() / "take";
    std::filesystem::create_directories(take);
    // A recorded take has its take.json: the window writes edits only into such a take.
    std::ofstream(take / "take.json") << "{}";
    project_ = testing::MakeProjectController(testing::BenchUserFolder().path() / "project");
    tasks_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
    controller_ = std::make_unique<PostProcessController>(*project_, *tasks_);
    window_ = std::make_unique<SequencerWindow>(controller_.get());
    // Nothing open yet: the window exists and takes its size before the take's first fit.
    Frame();

    const std::string key = take.string();
    auto edits = std::make_shared<OpenedEdits>();
    edits->generation = 1;
    edits->key = key;
    edits->edits = FullDocument();
    edits->times = Clock();
    edits->label = "Ann";
    edits->others.push_back({key + "/actor_2", "Bob", FullDocument(), Clock()});
    PostProcessControllerTesting::SetEdits(*controller_, edits);
    auto state = std::make_shared<PostProcessState>();
    state->open = true;
    state->kind = 2;
    state->path = key;
    state->frame_count = kFrames;
    state->fps = 30.0f;
    PostProcessControllerTesting::SetState(*controller_, state);
    PostProcessControllerTesting::SetRunState(*controller_, PostProcessRunState::kOpen);
    for (int i = 0; i < 3; ++i) Frame();
  }
  ~SequencerBench() {
    window_.reset();
    controller_.reset();
    tasks_.reset();
    project_.reset();
    ImGui::DestroyContext(context_);
  }

  void Frame() {
    ImGui::NewFrame();
    if (ImGui::FindWindowByName(kWindowName) != nullptr) {
      ImGui::SetWindowPos(kWindowName, ImVec2(0.0f, 0.0f), ImGuiCond_Always);
      ImGui::SetWindowSize(kWindowName, ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    }
    window_->Render(frame_);
    ImGui::Render();
    testing::AcknowledgeTextureRequests();
    controller_->DrainForTest();
  }

  // Ctrl and the wheel over the canvas until the view shows about 4 px per frame.
  void ZoomIn() {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(800.0f, 200.0f);
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    Frame();
    while (window_->View().scale < 4.0) {
      io.AddMouseWheelEvent(0.0f, 1.0f);
      Frame();
    }
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    Frame();
  }

  // Presses the left button in the middle of a right-hand section in view.
  void StartDrag() {
    const TimelineView& view = window_->View();
    const double frame = std::max(view.start, 0.0) + 0.5 * view.Span();
    const int k = static_cast<int>(frame / 180);
    const float x = view.ToPixel(k * 180 + 60.0);
    const float h = ImGui::GetFrameHeight();
    // The canvas starts below the transport row; its track rows below ruler, used row and
    // header: the first actor's right-hand track.
    const float canvas_top = ImGui::GetStyle().WindowPadding.y + 2.0f * h +
                             ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
    drag_y_ = canvas_top + 3.0f * h + 1.5f * std::round(1.4f * h);
    drag_x_ = x;
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(x, drag_y_);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
  }
  // One drag frame, the mouse a few pixels left or right of where it began.
  void DragFrame(int step) {
    ImGui::GetIO().AddMousePosEvent(drag_x_ + static_cast<float>((step % 20) * 6), drag_y_);
    Frame();
  }
  bool Dragging() const { return window_->Drag() != kDragNone; }

  // Vertices of the last frame, all lists and the largest list.
  std::pair<int, int> Vertices() const {
    const ImDrawData* data = ImGui::GetDrawData();
    int largest = 0;
    for (const ImDrawList* list : data->CmdLists) largest = std::max(largest, list->VtxBuffer.Size);
    return {data->TotalVtxCount, largest};
  }

 private:
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<TaskQueue> tasks_;
  std::unique_ptr<PostProcessController> controller_;
  std::unique_ptr<SequencerWindow> window_;
  UiFrame frame_ = MakeUiFrame(nullptr);
  float drag_x_ = 0.0f;
  float drag_y_ = 0.0f;
};

void Report(benchmark::State& state, const SequencerBench& bench) {
  const auto [total, largest] = bench.Vertices();
  state.counters["vertices"] = total;
  state.counters["largest_list"] = largest;
}

void BM_SequencerFitted(benchmark::State& state) {
  SequencerBench bench;
  for (auto _ : state) bench.Frame();
  Report(state, bench);
}
BENCHMARK(BM_SequencerFitted)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_SequencerFourPxPerFrame(benchmark::State& state) {
  SequencerBench bench;
  bench.ZoomIn();
  for (auto _ : state) bench.Frame();
  Report(state, bench);
}
BENCHMARK(BM_SequencerFourPxPerFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_SequencerDragFrame(benchmark::State& state) {
  SequencerBench bench;
  bench.ZoomIn();
  bench.StartDrag();
  if (!bench.Dragging()) {
    state.SkipWithError("the press did not start a section drag");
    return;
  }
  int step = 0;
  for (auto _ : state) bench.DragFrame(++step);
  Report(state, bench);
}
BENCHMARK(BM_SequencerDragFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
