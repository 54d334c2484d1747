#include "support/CutTexts.h"

#include <cfloat>
#include <cstddef>

namespace quorvel::testing {
namespace {

// Glyphs are placed on whole pixels and measured rounded up: a pixel of slack is no cut. Runs
// and items that only touch (a row's text and the row below) are not drawn over one another.
constexpr float kSlack_px = 1.0f;

bool ScrollsSideways(const ImGuiWindow& window) {
  return window.ScrollMax.x > 0.0f &&
         (window.Flags &
          (ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar)) != 0;
}

// A child region of its window that scrolls, as a list's rows do; not a docked window, which
// ImGui also marks a child (of its dock host).
bool ScrollingList(const ImGuiWindow& window) {
  return (window.Flags & ImGuiWindowFlags_ChildWindow) != 0 && !window.DockIsActive &&
         window.ScrollMax.y > 0.0f;
}

ImRect Display() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return ImRect(viewport->Pos,
                ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
}

// The part of `a` that `b` covers, empty (Min past Max) when they do not meet.
ImRect Common(const ImRect& a, const ImRect& b) {
  return ImRect(ImMax(a.Min, b.Min), ImMin(a.Max, b.Max));
}

// `a` and `b` share more than a sliver.
bool Meet(const ImRect& a, const ImRect& b) {
  const ImRect common = Common(a, b);
  return common.GetWidth() > kSlack_px && common.GetHeight() > kSlack_px;
}

bool Inside(const ImRect& inner, const ImRect& outer) {
  ImRect loose = outer;
  loose.Expand(kSlack_px);
  return loose.Contains(inner);
}

// A window of its own that the user sees, floating or docked: not a child region of another
// (ImGui marks a docked window a child of its dock host), not hidden.
bool ShownWindow(const ImGuiWindow* window) {
  return window != nullptr && window->Active && !window->Hidden &&
         ((window->Flags & ImGuiWindowFlags_ChildWindow) == 0 || window->DockIsActive);
}

}  // namespace

void PrintTo(const CutText& cut, std::ostream* os) {
  *os << cut.fault << ": \"" << cut.text << "\" in "
      << (cut.window.empty() ? "(no window)" : cut.window);
  if (!cut.over.empty()) *os << " over \"" << cut.over << "\"";
  *os << ": " << cut.whole.GetWidth() << " x " << cut.whole.GetHeight() << " px at ("
      << cut.whole.Min.x << ", " << cut.whole.Min.y << "), shown in (" << cut.shown.Min.x << ", "
      << cut.shown.Min.y << ") to (" << cut.shown.Max.x << ", " << cut.shown.Max.y << ")";
}

CutTextFinder::CutTextFinder() : context_(ImGui::GetCurrentContext()) {
  SetImGuiTextObserver(context_, this);
}

CutTextFinder::~CutTextFinder() { SetImGuiTextObserver(context_, nullptr); }

void CutTextFinder::AddItem(ImGuiID id, const ImRect& rect, ImGuiItemFlags flags) {
  if ((flags & ImGuiItemFlags_NoNav) != 0) return;
  items_.push_back({id, "", GImGui->CurrentWindow, rect});
}

void CutTextFinder::ItemLabel(ImGuiID id, const char* label) {
  if (!items_.empty() && items_.back().id == id && label != nullptr) items_.back().label = label;
}

void CutTextFinder::OnTextDrawn(const ImDrawList& list,
                                ImFont* font,
                                float font_size,
                                const ImVec2& pos,
                                const char* begin,
                                const char* end,
                                float wrap_width,
                                const ImVec4& clip,
                                bool in_field) {
  Run run;
  run.in_field = in_field;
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
  std::vector<CutText> found;
  FindOverlaps(FindCut(found), found);
  FindWindowsPastTheDisplay(found);
  FindControlsOutOfView(found);
  return found;
}

std::string CutTextFinder::TooltipText() const {
  std::string text;
  for (const Run& run : runs_) {
    const ImGuiWindow* window = run.window;
    if (window == nullptr || window->Hidden || (window->Flags & ImGuiWindowFlags_Tooltip) == 0) {
      continue;
    }
    text += run.text;
    text += '\n';
  }
  return text;
}

std::vector<bool> CutTextFinder::FindCut(std::vector<CutText>& found) const {
  const ImRect display = Display();
  std::vector<bool> cut(runs_.size(), false);
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Run& run = runs_[i];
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
    if (run.in_field) sideways = false;
    if (const ImGuiWindow* window = run.window) {
      if (ScrollsSideways(*window)) sideways = false;
      if (window->Scroll.y > 0.0f) top = false;
      // Content that goes on below, or a list that scrolls further down (a child region of its
      // window): it scrolls to the rest, as a list scrolls to its rows.
      if (window->DC.CursorMaxPos.y > run.whole.Max.y + 0.5f * run.line_height ||
          (ScrollingList(*window) && window->Scroll.y < window->ScrollMax.y)) {
        bottom = false;
      }
    }
    if (!sideways && !top && !bottom) continue;
    cut[i] = true;
    found.push_back(
        {"cut", run.text, run.window != nullptr ? run.window->Name : "", "", run.whole, shown});
  }
  return cut;
}

void CutTextFinder::FindOverlaps(const std::vector<bool>& cut, std::vector<CutText>& found) const {
  const ImRect display = Display();
  // Where each run can be seen; empty for one not seen at all.
  std::vector<ImRect> seen(runs_.size(), ImRect(0, 0, 0, 0));
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Run& run = runs_[i];
    if (run.window == nullptr || run.window->Hidden) continue;
    ImRect shown = run.clip;
    shown.ClipWithFull(display);
    seen[i] = Common(run.whole, shown);
  }
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Run& run = runs_[i];
    if (cut[i] || !Meet(seen[i], seen[i])) continue;
    const char* over = nullptr;
    for (const Item& item : items_) {
      // A run shown inside an item belongs to it (a label, a row's text, a field's value).
      if (item.window != run.window || Inside(seen[i], item.rect)) continue;
      if (Meet(seen[i], item.rect)) {
        over = item.label.c_str();
        break;
      }
    }
    // Runs drawn twice on purpose (a label over its shadow) say the same.
    for (std::size_t j = i + 1; over == nullptr && j < runs_.size(); ++j) {
      if (runs_[j].window == run.window && runs_[j].text != run.text && Meet(seen[i], seen[j])) {
        over = runs_[j].text.c_str();
      }
    }
    if (over == nullptr) continue;
    found.push_back({"over another item", run.text, run.window->Name, over, run.whole, seen[i]});
  }
}

void CutTextFinder::FindWindowsPastTheDisplay(std::vector<CutText>& found) const {
  const ImRect display = Display();
  for (ImGuiWindow* window : GImGui->Windows) {
    if (!ShownWindow(window) || Inside(window->Rect(), display)) continue;
    found.push_back({"past the display",
                     window->Name,
                     window->Name,
                     "",
                     window->Rect(),
                     Common(window->Rect(), display)});
  }
}

void CutTextFinder::FindControlsOutOfView(std::vector<CutText>& found) const {
  for (const Item& item : items_) {
    const ImGuiWindow* window = item.window;
    // A list's rows scroll in a child of their window, and a popup's entries in the popup.
    if (!ShownWindow(window) ||
        (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) {
      continue;
    }
    // The window's title bar and tabs are no content of it.
    if (item.rect.Min.y < window->InnerRect.Min.y) continue;
    const ImRect& view = window->InnerClipRect;
    const bool below = item.rect.Max.y > view.Max.y + kSlack_px;
    const bool right = item.rect.Max.x > view.Max.x + kSlack_px && !ScrollsSideways(*window);
    if (!below && !right) continue;
    found.push_back(
        {"out of view", item.label, window->Name, "", item.rect, Common(item.rect, view)});
  }
}

}  // namespace quorvel::testing
