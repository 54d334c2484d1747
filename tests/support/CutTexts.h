// What a frame shows badly: runs of text drawn cut or over another item, windows that reach
// past the display, controls that their window leaves out of view.
//
// - Cut: partly on screen, the rest hidden by the clip rectangle the run was drawn in (a
//   window, a table column, a field's or a progress bar's frame) or by the display's edge.
//   Every run of text ImGui and our widgets draw is seen through the ImGui text hook
//   (ImGuiHooks.h) and measured whole, as CalcTextSize measures it; a run is cut when that
//   whole extent passes its clip rectangle while some of it shows. A text deliberately elided
//   ("Actor perf…") is drawn shortened and fits, so it is not cut. What a window only scrolled
//   out of view is not cut either: a run cut at the left or right of a window that scrolls
//   sideways or of a text field (which scrolls to where the user types), at the top of one
//   scrolled down, or at the bottom of one whose content goes on below it or of a list (a
//   child region) that scrolls further down, its last row half shown above its padding.
// - Over another item: a run that shows partly over a control of its window (a label running
//   under an icon button), or over another run of its window. A run inside an item (a button's
//   label, a row's text) belongs to it.
// - Past the display: a window or popup of the frame not wholly on the display.
// - Out of view: a control of a window (not of a list scrolling in a child of it) below or right
//   of the window's visible area, reached only by scrolling.
//
// Items reach the finder from whoever observes the context's items (AddItem, ItemLabel).
//
//   CutTextFinder finder;           // on the current ImGui context
//   finder.BeginFrame(); ...frame...; EXPECT_THAT(finder.Find(), IsEmpty());
//
// Thread safety: the thread that runs the context's frames; one finder at a time.
#pragma once

#include "app/toolkit/ImGuiHooks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel::testing {

struct CutText {
  std::string fault;   // "cut", "over another item", "past the display" or "out of view"
  std::string text;    // the run of text; a window's name, a control's label
  std::string window;  // the ImGui window it was drawn in; empty outside one
  std::string over;    // what it is drawn over: a control's label or another run of text
  ImRect whole;        // where the whole text, window or control would be drawn
  ImRect shown;        // where it can be seen
};

void PrintTo(const CutText& cut, std::ostream* os);

class CutTextFinder : private ImGuiTextObserver {
 public:
  // Observes the text of the current context.
  CutTextFinder();
  ~CutTextFinder() override;
  CutTextFinder(const CutTextFinder&) = delete;
  CutTextFinder& operator=(const CutTextFinder&) = delete;

  // Forgets the runs drawn so far: called before a frame begins.
  void BeginFrame() {
    runs_.clear();
    items_.clear();
  }
  // An item of the frame with its id, rectangle and flags, in the current window; then its
  // label. A window's own parts (its scrollbars, resize grips and borders, which ImGui keeps out
  // of keyboard navigation) are no controls of it and are not kept.
  void AddItem(ImGuiID id, const ImRect& rect, ImGuiItemFlags flags);
  void ItemLabel(ImGuiID id, const char* label);
  // Everything the frame since BeginFrame shows badly: the runs cut, then the runs over another
  // item, in the order drawn, then the windows past the display and the controls out of view;
  // called once the frame's windows have ended (after ImGui::Render), while they still exist.
  std::vector<CutText> Find() const;
  // The runs of text the frame's tooltips show, one per line, in the order drawn: a tooltip
  // that another replaced within the frame is hidden, and shows nothing.
  std::string TooltipText() const;

 private:
  struct Run {
    std::string text;
    ImGuiWindow* window = nullptr;
    ImRect whole;
    ImRect clip;
    float line_height = 0.0f;
    // A text field's content, which scrolls sideways inside its frame.
    bool in_field = false;
  };
  struct Item {
    ImGuiID id = 0;
    std::string label;
    ImGuiWindow* window = nullptr;
    ImRect rect;
  };

  // Returns which runs are cut: a run cut is reported once, as cut.
  std::vector<bool> FindCut(std::vector<CutText>& found) const;
  void FindOverlaps(const std::vector<bool>& cut, std::vector<CutText>& found) const;
  void FindWindowsPastTheDisplay(std::vector<CutText>& found) const;
  void FindControlsOutOfView(std::vector<CutText>& found) const;

  void OnTextDrawn(const ImDrawList& list,
                   ImFont* font,
                   float font_size,
                   const ImVec2& pos,
                   const char* begin,
                   const char* end,
                   float wrap_width,
                   const ImVec4& clip,
                   bool in_field) override;

  ImGuiContext* context_ = nullptr;
  std::vector<Run> runs_;
  std::vector<Item> items_;
};

}  // namespace quorvel::testing
