// The runs of text a frame draws cut: partly on screen, the rest hidden by the clip rectangle
// they were drawn in (a window, a table cell, a field's frame) or by the display's edge. Every
// run of text ImGui and our widgets draw is seen through the ImGui text hook (ImGuiHooks.h) and
// measured whole, as CalcTextSize measures it; a run is cut when that whole extent passes its
// clip rectangle while some of it shows. A text deliberately elided ("Actor perf…") is drawn
// shortened and fits, so it is not cut. What a window only scrolled out of view is not cut
// either: a run cut at the left or right of a window that scrolls sideways, at the top of one
// scrolled down, or at the bottom of one whose content goes on below it.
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
  std::string text;
  std::string window;  // the ImGui window it was drawn in; empty outside one
  ImRect whole;        // where the whole text would be drawn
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
  void BeginFrame() { runs_.clear(); }
  // The runs drawn since BeginFrame that are cut, in the order drawn; called once the frame's
  // windows have ended (after ImGui::Render), while its windows still exist.
  std::vector<CutText> Find() const;

 private:
  struct Run {
    std::string text;
    ImGuiWindow* window = nullptr;
    ImRect whole;
    ImRect clip;
    float line_height = 0.0f;
  };

  void OnTextDrawn(const ImDrawList& list,
                   ImFont* font,
                   float font_size,
                   const ImVec2& pos,
                   const char* begin,
                   const char* end,
                   float wrap_width,
                   const ImVec4& clip) override;

  ImGuiContext* context_ = nullptr;
  std::vector<Run> runs_;
};

}  // namespace quorvel::testing
