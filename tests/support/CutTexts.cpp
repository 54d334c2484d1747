#include "support/CutTexts.h"

#include <cfloat>

namespace quorvel::testing {
namespace {

// Glyphs are placed on whole pixels and measured rounded up: a pixel of slack is no cut.
constexpr float kSlack_px = 1.0f;

bool ScrollsSideways(const ImGuiWindow& window) {
  return window.ScrollMax.x > 0.0f &&
         (window.Flags &
          (ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar)) != 0;
}

}  // namespace

void PrintTo(const CutText& cut, std::ostream* os) {
  *os << "\"" << cut.text << "\" in " << (cut.window.empty() ? "(no window)" : cut.window) << ": "
      << cut.whole.GetWidth() << " x " << cut.whole.GetHeight() << " px at (" << cut.whole.Min.x
      << ", " << cut.whole.Min.y << "), shown in (" << cut.shown.Min.x << ", " << cut.shown.Min.y
      << ") to (" << cut.shown.Max.x << ", " << cut.shown.Max.y << ")";
}

CutTextFinder::CutTextFinder() : context_(ImGui::GetCurrentContext()) {
  SetImGuiTextObserver(context_, this);
}

CutTextFinder::~CutTextFinder() { SetImGuiTextObserver(context_, nullptr); }

void CutTextFinder::OnTextDrawn(const ImDrawList& list,
                                ImFont* font,
                                float font_size,
                                const ImVec2& pos,
                                const char* begin,
                                const char* end,
                                float wrap_width,
                                const ImVec4& clip) {
  Run run;
  run.text.assign(begin, end);
  ImGuiWindow* window = GImGui->CurrentWindow;
  run.window = window != nullptr && window->DrawList == &list ? window : nullptr;
  const ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, wrap_width, begin, end);
  run.whole = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  run.clip = ImRect(clip.x, clip.y, clip.z, clip.w);
  run.line_height = font_size;
  runs_.push_back(std::move(run));
}

std::vector<CutText> CutTextFinder::Find() const {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect display(
      viewport->Pos,
      ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
  std::vector<CutText> cut;
  for (const Run& run : runs_) {
    // A window ImGui hides for a frame (one that measures its content first) shows nothing.
    if (run.window != nullptr && run.window->Hidden) continue;
    ImRect shown = run.clip;
    shown.ClipWithFull(display);
    // Not on screen at all: nothing of it is seen cut.
    if (shown.Min.x >= shown.Max.x || shown.Min.y >= shown.Max.y) continue;
    if (!shown.Overlaps(run.whole)) continue;
    bool sideways =
        run.whole.Min.x < shown.Min.x - kSlack_px || run.whole.Max.x > shown.Max.x + kSlack_px;
    bool top = run.whole.Min.y < shown.Min.y - kSlack_px;
    bool bottom = run.whole.Max.y > shown.Max.y + kSlack_px;
    if (const ImGuiWindow* window = run.window) {
      if (ScrollsSideways(*window)) sideways = false;
      if (window->Scroll.y > 0.0f) top = false;
      // Content that goes on below: the window scrolls to it, as a list scrolls to its rows.
      if (window->DC.CursorMaxPos.y > run.whole.Max.y + 0.5f * run.line_height) bottom = false;
    }
    if (!sideways && !top && !bottom) continue;
    cut.push_back({run.text, run.window != nullptr ? run.window->Name : "", run.whole, shown});
  }
  return cut;
}

}  // namespace quorvel::testing
