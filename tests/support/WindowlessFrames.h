// What a benchmark of windows in a windowless ImGui context needs around its frames: a
// per-user folder of its own, so that the project controller's settings.json stays out of the
// real one, and the font atlas's texture requests marked done, as a renderer would.
//
// Thread safety: the benchmark's main thread.
#pragma once

#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quorvel::testing {

// Points APPDATA at a fresh temporary folder for the life of the object. The per-user folder is
// fixed at its first use, so make one before anything reads it.
class TemporaryUserFolder {
 public:
  TemporaryUserFolder() {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel-bench-user-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("APPDATA", folder_.string().c_str(), 1);
  }
  ~TemporaryUserFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TemporaryUserFolder(const TemporaryUserFolder&) = delete;
  TemporaryUserFolder& operator=(const TemporaryUserFolder&) = delete;

  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The one temporary user folder of the benchmark program, made at its first use, before the
// first project controller, so the project controllers never see the real user folder. One per
// program: two on the one path would each remove it while the other is in use.
inline const TemporaryUserFolder& BenchUserFolder() {
  static const TemporaryUserFolder folder;
  return folder;
}

// Marks the current context's texture requests done.
inline void AcknowledgeTextureRequests() {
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

}  // namespace quorvel::testing
