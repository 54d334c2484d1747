// CPU time of one GUI frame of the Camera View in a windowless ImGui context: the window's
// drawing and ImGui's Render, for 1, 2 and 4 cameras showing 3 people with their hands each
// (no camera textures: the tiles are black under the detections). A whole GUI frame has 16.7 ms.
#include "support/CaptureFrameBuilder.h"
#include "ui/capture/CameraViewTesting.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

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

void BM_CameraViewFrame(benchmark::State& state) {
  static UserFolder user_folder;
  const auto cameras = static_cast<int>(state.range(0));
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

  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 800.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  {
    testing::CameraViewHost host;
    host.size = ImVec2(1280.0f, 800.0f);
    host.window.SetSelection(std::make_shared<CameraSelection>());
    host.frame = MakeUiFrame(
        testing::CaptureFrameBuilder(studio).Pictures(false).Actors({0, 1, -1}).Snapshot(2));
    const auto frame = [&] {
      ImGui::NewFrame();
      host.Draw();
      ImGui::Render();
      AcknowledgeTextures();
    };
    frame();  // the window takes its size in its second frame
    frame();
    for (auto _ : state) frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_CameraViewFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
