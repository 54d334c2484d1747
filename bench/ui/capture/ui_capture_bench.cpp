// CPU time of one GUI frame of capture windows in a windowless ImGui context: the windows'
// drawing and ImGui's Render. The Camera View for 1, 2 and 4 cameras showing 3 people with their
// hands each (no camera textures: the tiles are black under the detections); the Session window
// alone over 10 and 1,000 takes with the newest take picked (its detail drawn); the Transport
// window alone over as many, with the live cameras or the newest take as its input; and the
// capture workspace's windows together (Transport, Session with 1,000 takes and the newest
// picked, a Camera View of 4 cameras with 3 people, the Actors window with 3 capture actors). A
// whole GUI frame has 16.7 ms.
#include "app/toolkit/ImGuiHooks.h"
#include "support/CaptureFrameBuilder.h"
#include "support/WindowlessFrames.h"
#include "ui/capture/CameraViewTesting.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace quorvel;

// Made before any benchmark runs, so the project controller never sees the real user folder.
const testing::TemporaryUserFolder kUserFolder;

// `cameras` studio cameras seeing three people apart, two of them captured actors.
std::shared_ptr<const FrameSnapshot> ThreePeople(int cameras) {
  std::vector<testing::StudioCamera> layout = testing::StudioCameras(cameras == 1 ? 2 : cameras);
  layout.resize(static_cast<std::size_t>(cameras));
  const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Cameras(layout)
          .Frames(4)
          .AddPerson({.start_m = {-0.9, 0.0}, .end_m = {-0.9, 0.1}})
          .AddPerson({.start_m = {0.0, 0.3}, .end_m = {0.0, 0.2}})
          .AddPerson({.start_m = {0.9, -0.2}, .end_m = {0.9, -0.3}})
          .Build();
  return testing::CaptureFrameBuilder(studio).Pictures(false).Actors({0, 1, -1}).Snapshot(2);
}

// Finds, in the frames it watches, the rectangle of the item whose label (the part before any
// "##") is `label`.
class ItemFinder : public ImGuiItemObserver {
 public:
  explicit ItemFinder(std::string label) : label_(std::move(label)) {}

  void OnItemAdd(ImGuiID id, const ImRect& rect, const ImGuiLastItemData* /*item*/) override {
    last_id_ = id;
    last_rect_ = rect;
  }
  // The info follows its item's add.
  void OnItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags /*flags*/) override {
    if (id != last_id_ || label == nullptr) return;
    const std::string_view text(label);
    if (text.substr(0, text.find("##")) == label_) found = last_rect_;
  }
  const char* ItemLabel(ImGuiID /*id*/) const override { return nullptr; }

  std::optional<ImRect> found;

 private:
  std::string label_;
  ImGuiID last_id_ = 0;
  ImRect last_rect_;
};

// Clicks the item labelled `label` (see ItemFinder) as a mouse would, then moves the mouse off
// the windows; false when the item is not drawn.
template <typename Frame>
bool Click(const std::string& label, const Frame& frame) {
  ItemFinder finder(label);
  SetImGuiItemObserver(ImGui::GetCurrentContext(), &finder);
  frame();
  SetImGuiItemObserver(ImGui::GetCurrentContext(), nullptr);
  if (!finder.found) return false;
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 at = finder.found->GetCenter();
  io.AddMousePosEvent(at.x, at.y);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame();
  io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  frame();
  return true;
}

// A windowless ImGui context for `state`'s loop: `draw` runs between NewFrame and Render.
// `prepare`, when given, runs after the first frames with a function that draws one frame, and
// answers whether the windows are in the state to measure; when not, the benchmark reports an
// error.
using Prepare = std::function<bool(const std::function<void()>& frame)>;
template <typename Draw>
void RunFrames(benchmark::State& state, Draw&& draw, const Prepare& prepare = Prepare()) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 800.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const std::function<void()> frame = [&] {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    testing::AcknowledgeTextureRequests();
  };
  frame();  // windows take their size in their second frame
  frame();
  if (prepare && !prepare(frame)) {
    state.SkipWithError("the windows could not be brought to the state to measure");
  }
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  ImGui::DestroyContext(context);
}

void BM_CameraViewFrame(benchmark::State& state) {
  testing::CameraViewHost host;
  host.size = ImVec2(1280.0f, 800.0f);
  host.window.SetSelection(std::make_shared<CameraSelection>());
  host.frame = MakeUiFrame(ThreePeople(static_cast<int>(state.range(0))));
  RunFrames(state, [&] { host.Draw(); });
}
BENCHMARK(BM_CameraViewFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The capture workspace's windows over made-up published state: `takes` complete takes (every
// fifth rated, every third with a note), three capture actors with their profiles, characters
// and models.
struct CaptureWindows : testing::TakeWindowsHost {
  explicit CaptureWindows(int takes) {
    std::vector<TakeInfo> list;
    for (int i = 1; i <= takes; ++i) {
      TakeInfo take =
          testing::MadeUpTake(project->ProjectPath(), TakeName(i), 12.5 * i, true, i % 7 == 0);
      take.rating = i % 5 == 0 ? 1 : 0;
      if (i % 3 == 0) take.note = "second half of the routine";
      list.push_back(std::move(take));
    }
    SetTakes(std::move(list));
    SetCaptureActors();
    SetActors(3, 0);
  }
  ~CaptureWindows() { textures.Release(); }

  static void Place(ImVec2 position, ImVec2 size) {
    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  }

  // The name of the `i`th take, from 1: "T001".
  static std::string TakeName(int i) {
    char name[16];
    std::snprintf(name, sizeof(name), "T%03d", i);
    return name;
  }

  // Three profiles, each captured with a colour, hand poses and a character of the project.
  void SetCaptureActors() {
    ProjectController::ActorProfiles profiles;
    ProjectCharacters characters;
    AppConfig config = *project->app_config();
    const char* const names[] = {"Ann", "Bo", "Cy"};
    for (int i = 0; i < 3; ++i) {
      auto profile = std::make_shared<ActorProfile>();
      profile->id = "actor" + std::to_string(i);
      profile->name = names[i];
      profile->height_m = 1.7f;
      profiles.push_back(std::move(profile));

      CharacterEntry character;
      character.info.id = i == 0 ? "default" : "character" + std::to_string(i);
      character.info.name = "Character " + std::to_string(i);
      character.usable = true;
      characters.characters.push_back(character);

      CaptureActor actor;
      actor.actor_id = "actor" + std::to_string(i);
      actor.character = character.info.id;
      actor.color = std::array<double, 3>{0.36, 0.56, 0.92};
      actor.hand_pose.left = "fist";
      actor.hand_pose.right = "relaxed";
      config.ui_config.capture_actors.push_back(std::move(actor));
    }
    characters.selected_id = "default";
    ProjectControllerTesting::SetActorProfiles(*project, std::move(profiles));
    ProjectControllerTesting::SetCharacters(*project, std::move(characters));
    ProjectControllerTesting::SetAppConfig(*project, std::move(config));
  }

  // Picks the newest of `takes` takes in the Session window, which `frame` draws.
  bool PickNewestTake(int takes, const std::function<void()>& frame) {
    const std::string newest = TakeName(takes);
    return Click(newest, frame) && session.SelectedTake() == newest;
  }

  CameraTextureCache textures;
  TransportWindow transport{project.get(), &mocap};
  SessionWindow session{project.get(), &mocap, nullptr};
  CameraViewWindow camera_view{"capture.camera_view", true, *project, textures};
  CaptureActorsWindow actors{project.get(), &mocap, {}};
};

// Range 0: the number of takes.
void BM_SessionFrame(benchmark::State& state) {
  const int takes = static_cast<int>(state.range(0));
  CaptureWindows windows(takes);
  const UiFrame frame = MakeUiFrame(nullptr);
  RunFrames(
      state,
      [&] {
        CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(460.0f, 800.0f));
        windows.session.Render(frame);
      },
      [&](const std::function<void()>& draw) { return windows.PickNewestTake(takes, draw); });
}
BENCHMARK(BM_SessionFrame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Range 0: the number of takes; range 1: 1 when the newest take is the input (its kind is found
// among all the takes), 0 for the live cameras.
void BM_TransportFrame(benchmark::State& state) {
  const int takes = static_cast<int>(state.range(0));
  CaptureWindows windows(takes);
  if (state.range(1) != 0) {
    windows.SetSource(
        (windows.project->ProjectPath() / "takes" / CaptureWindows::TakeName(takes)).string());
  }
  const UiFrame frame = MakeUiFrame(nullptr);
  RunFrames(state, [&] {
    CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(820.0f, 150.0f));
    windows.transport.Render(frame);
  });
}
BENCHMARK(BM_TransportFrame)
    ->ArgsProduct({{10, 1000}, {0, 1}})
    ->ArgNames({"takes", "source"})
    ->Unit(benchmark::kMicrosecond);

void BM_CaptureWindowsFrame(benchmark::State& state) {
  constexpr int kTakes = 1000;
  CaptureWindows windows(kTakes);
  const UiFrame frame = MakeUiFrame(ThreePeople(4));
  RunFrames(
      state,
      [&] {
        CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(460.0f, 800.0f));
        windows.session.Render(frame);
        CaptureWindows::Place(ImVec2(460.0f, 0.0f), ImVec2(820.0f, 150.0f));
        windows.transport.Render(frame);
        CaptureWindows::Place(ImVec2(460.0f, 150.0f), ImVec2(820.0f, 450.0f));
        windows.camera_view.Render(frame);
        CaptureWindows::Place(ImVec2(460.0f, 600.0f), ImVec2(820.0f, 200.0f));
        windows.actors.Render(frame);
      },
      [&](const std::function<void()>& draw) { return windows.PickNewestTake(kTakes, draw); });
}
BENCHMARK(BM_CaptureWindowsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
