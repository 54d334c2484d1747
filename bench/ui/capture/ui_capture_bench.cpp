// CPU time of one GUI frame of capture windows in a windowless ImGui context: the windows'
// drawing and ImGui's Render. The Camera View for 1, 2 and 4 cameras showing 3 people with their
// hands each (no camera textures: the tiles are black under the detections); the Session window
// alone over 10 and 1,000 takes; the Transport window alone over as many; and the capture
// workspace's windows together (Transport, Session with 1,000 takes, a Camera View of 4 cameras
// with 3 people, 3 capture actors). A whole GUI frame has 16.7 ms.
#include "support/CaptureFrameBuilder.h"
#include "ui/capture/CameraViewTesting.h"
#include "ui/capture/SessionWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;

// Keeps the project controller's settings.json out of the real per-user folder; the folder is
// fixed at its first use, so this runs before the first controller.
class UserFolder {
 public:
  UserFolder() {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel-bench-user-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("APPDATA", folder_.string().c_str(), 1);
  }
  ~UserFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path folder_;
};

// Marks the font atlas's texture requests done, as a renderer would.
void AcknowledgeTextures() {
  for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
    if (texture->Status == ImTextureStatus_WantCreate) {
      texture->SetTexID(static_cast<ImTextureID>(texture->UniqueID + 1));
    }
    if (texture->Status == ImTextureStatus_WantCreate ||
        texture->Status == ImTextureStatus_WantUpdates) {
      texture->SetStatus(ImTextureStatus_OK);
    } else if (texture->Status == ImTextureStatus_WantDestroy) {
      texture->SetTexID(ImTextureID_Invalid);
      texture->SetStatus(ImTextureStatus_Destroyed);
    }
  }
}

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

// A windowless ImGui context for `state`'s loop: `draw` runs between NewFrame and Render.
template <typename Draw>
void RunFrames(benchmark::State& state, Draw&& draw) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 800.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const auto frame = [&] {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    AcknowledgeTextures();
  };
  frame();  // windows take their size in their second frame
  frame();
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  ImGui::DestroyContext(context);
}

void BM_CameraViewFrame(benchmark::State& state) {
  static UserFolder user_folder;
  testing::CameraViewHost host;
  host.size = ImVec2(1280.0f, 800.0f);
  host.window.SetSelection(std::make_shared<CameraSelection>());
  host.frame = MakeUiFrame(ThreePeople(static_cast<int>(state.range(0))));
  RunFrames(state, [&] { host.Draw(); });
}
BENCHMARK(BM_CameraViewFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The capture workspace's windows over made-up published state: `takes` complete takes (every
// fifth rated, every third with a note), three capture actors with their models.
struct CaptureWindows : testing::TakeWindowsHost {
  explicit CaptureWindows(int takes) {
    std::vector<TakeInfo> list;
    for (int i = 1; i <= takes; ++i) {
      char name[16];
      std::snprintf(name, sizeof(name), "T%03d", i);
      TakeInfo take = testing::MadeUpTake(project->ProjectPath(), name, 12.5 * i, true, i % 7 == 0);
      take.rating = i % 5 == 0 ? 1 : 0;
      if (i % 3 == 0) take.note = "second half of the routine";
      list.push_back(std::move(take));
    }
    SetTakes(std::move(list));
    SetActors(3, 0);
  }
  ~CaptureWindows() { textures.Release(); }

  static void Place(ImVec2 position, ImVec2 size) {
    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  }

  CameraTextureCache textures;
  TransportWindow transport{project.get(), &mocap};
  SessionWindow session{project.get(), &mocap, nullptr};
  CameraViewWindow camera_view{"capture.camera_view", true, *project, textures};
};

void BM_SessionFrame(benchmark::State& state) {
  static UserFolder user_folder;
  CaptureWindows windows(static_cast<int>(state.range(0)));
  const UiFrame frame = MakeUiFrame(nullptr);
  RunFrames(state, [&] {
    CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(460.0f, 800.0f));
    windows.session.Render(frame);
  });
}
BENCHMARK(BM_SessionFrame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TransportFrame(benchmark::State& state) {
  static UserFolder user_folder;
  CaptureWindows windows(static_cast<int>(state.range(0)));
  const UiFrame frame = MakeUiFrame(nullptr);
  RunFrames(state, [&] {
    CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(820.0f, 150.0f));
    windows.transport.Render(frame);
  });
}
BENCHMARK(BM_TransportFrame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CaptureWindowsFrame(benchmark::State& state) {
  static UserFolder user_folder;
  CaptureWindows windows(1000);
  const UiFrame frame = MakeUiFrame(ThreePeople(4));
  RunFrames(state, [&] {
    CaptureWindows::Place(ImVec2(0.0f, 0.0f), ImVec2(460.0f, 800.0f));
    windows.session.Render(frame);
    CaptureWindows::Place(ImVec2(460.0f, 0.0f), ImVec2(820.0f, 150.0f));
    windows.transport.Render(frame);
    CaptureWindows::Place(ImVec2(460.0f, 150.0f), ImVec2(820.0f, 650.0f));
    windows.camera_view.Render(frame);
  });
}
BENCHMARK(BM_CaptureWindowsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
