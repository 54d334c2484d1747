// Help > About: a modal box with the product, its version and the notices of the software it
// ships. The logo is composited over the popup's own background colour, so that it follows the
// theme, and made again from the file read once whenever that colour changes. The notices file is
// read the first time the "Licences" panel opens and kept for the run.
//
// Thread safety: GUI thread only, inside an ImGui frame, with the application's OpenGL context
// current (the logo is a texture).
#pragma once

#include "render/Texture.h"

#include <imgui.h>
#include <opencv2/core/mat.hpp>

#include <array>
#include <optional>
#include <string>

namespace quorvel {

// The logo's 8-bit BGRA pixels laid over `background` (RGB from 0 to 1): each colour channel
// becomes round(c × a + bg × 255 × (1 − a)), a being the pixel's alpha over 255. Returns an
// 8-bit BGR image; an empty one for anything but an 8-bit four-channel image.
cv::Mat CompositeOver(const cv::Mat& bgra, const ImVec4& background);

class AboutBox {
 public:
  // The logo and the notices file, each through ResolveResourcePath (a relative path lies
  // beside the executable).
  explicit AboutBox(std::string logo_file = "assets/logo/icon-128.png",
                    std::string notices_file = "THIRD-PARTY-NOTICES.txt");

  // Asks the next Render to open the box (Help > About).
  void RequestOpen() { open_request_ = true; }
  // Opens the box on request and draws it while it is open.
  void Render();
  // Deletes the logo's GL texture; called while the context still exists.
  void Release();

  const Texture& logo() const { return logo_; }

 private:
  void RenderLogo(const ImVec4& background);
  void RenderNotices();

  std::string logo_file_;
  std::string notices_file_;
  bool open_request_ = false;
  // The logo file's pixels once a four-channel image was read; empty until then.
  cv::Mat logo_bgra_;
  Texture logo_;
  // The popup background the logo was composited over; none before the first logo.
  std::optional<std::array<float, 3>> logo_background_;
  bool notices_loaded_ = false;
  // The notices' opening paragraph (up to the first blank line), our own prose, which wraps in
  // the box; then the licences, whose lines are drawn as their authors broke them.
  std::string notices_intro_;
  std::string notices_text_;
};

}  // namespace quorvel
