/*
 * Draws the modal About popup and loads its two resources, the logo and the notices, only when
 * they are needed. RequestOpen sets a flag that the next Render turns into an open popup. While
 * the popup is open, Render has RenderLogo compare its background with the one under the current
 * texture, and CompositeOver blends the logo again only if they differ. RenderNotices runs only
 * while the licences panel is open. Release drops the texture but keeps the pixels read from the
 * file, so a later Render can rebuild the logo without reading it again.
 */
#include "app/AboutBox.h"

#include "app/ProcessEntry.h"
#include "app/ResourceImage.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "core/Paths.h"

#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>

namespace quorvel {
namespace {

// The icon font's licence asks for this attribution wherever the icons are shown.
constexpr const char* kIconFontAttribution =
    "Icons: Font Awesome Free 6.7.2 by Fonticons, Inc. (https://fontawesome.com), used under "
    "the Creative Commons Attribution 4.0 International licence "
    "(https://creativecommons.org/licenses/by/4.0/).";

}  // namespace

cv::Mat CompositeOver(const cv::Mat& bgra, const ImVec4& background) {
  // The loop below reads four bytes per pixel, so any other type has to stop here. RenderLogo
  // takes the empty result to mean that there is no logo.
  if (bgra.empty() || bgra.type() != CV_8UC4) return cv::Mat();
  // The background in the image's channel order: blue, green, red.
  const float bg[3] = {background.z, background.y, background.x};
  cv::Mat out(bgra.rows, bgra.cols, CV_8UC3);
  for (int y = 0; y < bgra.rows; ++y) {
    const cv::Vec4b* in_row = bgra.ptr<cv::Vec4b>(y);
    cv::Vec3b* out_row = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgra.cols; ++x) {
      const float a = in_row[x][3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        // For a channel of 200, an alpha of 128 and a background of 0.1, this is 100.4 + 12.7,
        // rounded to 113.
        const float value = std::round(in_row[x][c] * a + bg[c] * 255.0f * (1.0f - a));
        // A background outside 0 to 1 could leave the byte range, and casting such a float to
        // unsigned char is undefined.
        out_row[x][c] = static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

AboutBox::AboutBox(std::string logo_file, std::string notices_file)
    : logo_file_(std::move(logo_file)), notices_file_(std::move(notices_file)) {}

void AboutBox::Release() {
  logo_.Release();
  logo_background_.reset();
}

void AboutBox::Render() {
  // OpenPopup must run at the same level of ImGui's ID stack as BeginPopupModal, so a request is
  // only noted and carried out here. Clearing the flag makes one request open the box once.
  if (open_request_) {
    open_request_ = false;
    ImGui::OpenPopup("###about");
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const float width = 32.0f * ImGui::GetFontSize();
  // Equal minimum and maximum fix the width, while the height follows the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
  // ImGui takes the ID from "###about" on, so a translated title still matches the OpenPopup call,
  // provided the translation keeps that suffix.
  if (!ImGui::BeginPopupModal(
          Translate("About###about"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // EndPopup may be called only after BeginPopupModal returned true.
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  RenderLogo(style.Colors[ImGuiCol_PopupBg]);
  if (logo_.id() != 0) {
    const float side = 4.0f * ImGui::GetFontSize();
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(logo_.id())),
                 ImVec2(side, side),
                 ImVec2(0.0f, 0.0f),
                 ImVec2(1.0f, 1.0f));
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  FontSet::Instance().Push(FontWeight::Bold);
  ImGui::TextUnformatted("quorvel");
  FontSet::Instance().Pop();
  ImGui::Text("%s %s", Translate("Version"), kVersion);
  HintText("%s", Translate("Multi-camera markerless motion capture"));
  ImGui::EndGroup();

  ImGui::Dummy(ImVec2(0.0f, style.ItemSpacing.y));
  const Panel software = BeginPanel(Translate("Third-party software"), nullptr, true, true);
  if (software.open) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(Translate(kIconFontAttribution));
    ImGui::PopTextWrapPos();
  }
  EndPanel(software);
  const Panel licences = BeginPanel(Translate("Licences"), nullptr, false, true);
  if (licences.open) RenderNotices();
  EndPanel(licences);

  ImGui::Dummy(ImVec2(0.0f, style.ItemSpacing.y));
  if (ImGui::Button(Translate("Close"), ImVec2(ImGui::GetContentRegionAvail().x, 0.0f))) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void AboutBox::RenderLogo(const ImVec4& background) {
  const std::array<float, 3> wanted = {background.x, background.y, background.z};
  // An unset logo_background_ compares unequal to any colour, so the first logo is always made.
  if (logo_.id() != 0 && logo_background_ == wanted) return;
  // A missing, unreadable or opaque (three-channel) file shows no logo and is tried again on
  // the next frame; nothing is logged. A usable one is read once and laid over each new
  // background from memory.
  if (logo_bgra_.empty()) {
    cv::Mat image = ReadResourceImage(logo_file_);
    // An empty image has a type other than CV_8UC4, so this test also turns away a failed read.
    if (image.type() == CV_8UC4) logo_bgra_ = std::move(image);
  }
  const cv::Mat composited = CompositeOver(logo_bgra_, background);
  if (composited.empty()) {
    logo_.Release();
    logo_background_.reset();
    return;
  }
  // The colour is recorded only after a successful upload; otherwise the mismatch remains and the
  // next frame tries again.
  if (logo_.SetImage(composited)) logo_background_ = wanted;
}

void AboutBox::RenderNotices() {
  if (!notices_loaded_) {
    // Set before the read, so a missing file is not looked for again on each frame and its message
    // stays.
    notices_loaded_ = true;
    std::ifstream file(ResolveResourcePath(notices_file_));
    if (file) {
      notices_text_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
      notices_text_ = Translate("THIRD-PARTY-NOTICES.txt was not found beside the application.");
    }
    // "A\n\nB" splits into the intro "A" and the text "B". Without a blank line, as in the
    // not-found message, the whole text becomes the intro and notices_text_ ends up empty.
    const std::size_t blank = notices_text_.find("\n\n");
    notices_intro_ = notices_text_.substr(0, blank);
    notices_text_.erase(0, blank == std::string::npos ? notices_text_.size() : blank + 2);
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  // As tall as the screen allows below what is already drawn, within 6 and 20 lines.
  const float room =
      0.9f * ImGui::GetMainViewport()->WorkSize.y -
      (2.0f * style.ItemSpacing.y + ImGui::GetCursorPosY() + ImGui::GetFrameHeightWithSpacing());
  // With a 16-pixel font the limits are 96 and 320: a room of 250 is used as it is, and a room of
  // 50 gives 96.
  const float height = std::min(20.0f * font, std::max(6.0f * font, room));
  if (ImGui::BeginChild("##notices",
                        ImVec2(-FLT_MIN, height),
                        ImGuiChildFlags_Borders,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    // Wrapped at the box's edge as it opens; it scrolls sideways with the licences below.
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x -
                           ImGui::GetCurrentWindow()->ScrollbarSizes.x);
    ImGui::TextUnformatted(notices_intro_.c_str());
    ImGui::PopTextWrapPos();
    if (!notices_text_.empty()) {
      ImGui::TextUnformatted(notices_text_.data(), notices_text_.data() + notices_text_.size());
    }
  }
  // ImGui needs EndChild even when BeginChild returned false, so it stands outside the block.
  ImGui::EndChild();
}

}  // namespace quorvel
