// The composition Timeline over a real compose session on a temporary project, with the
// composition controller's published state made up by the test and the commands the window
// posts read back; pixels of the canvas worked out from the window's own view.
//
// Thread safety: the test's main thread; no controller thread runs.
#pragma once

#include "app/toolkit/UiFrame.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "project/ProjectController.h"
#include "support/CompositionControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "video/ComposeVideo.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct TimelineHost {
  // First, so that the window goes before the ImGui context.
  UiHarness ui;
  TempDir dir;
  std::unique_ptr<ProjectController> project = MakeProjectController(dir / "project");
  CompositionController controller{project.get()};
  std::shared_ptr<ComposeSession> session =
      std::make_shared<ComposeSession>(project.get(), &controller);
  std::shared_ptr<ComposeVideo> video = std::make_shared<ComposeVideo>(session, nullptr);
  std::unique_ptr<ComposeTimelineWindow> window =
      std::make_unique<ComposeTimelineWindow>(session, video);
  UiFrame frame = MakeUiFrame(nullptr);
  ImVec2 size{1200.0f, 500.0f};
  CompositionState state;

  // Two frames of the bare window (the session not yet updated, so that the project's last
  // composition opens on the first real frame): ImGui knows the window and pins it before the
  // composition's first frame fits the view to its width.
  TimelineHost() {
    ui.Frames(2, [this] {
      PinWindow(*window, ImVec2(0.0f, 0.0f), size);
      ImGui::Begin(("Timeline###" + window->Id()).c_str());
      ImGui::End();
    });
  }

  UiHarness::DrawFn Draw() {
    return [this] {
      PinWindow(*window, ImVec2(0.0f, 0.0f), size);
      window->Render(frame);
    };
  }
  void Frames(int count = 1) { ui.Frames(count, Draw()); }

  // `document` as the project's only and last composition, opened and drawn; the commands it
  // posted taken out.
  void Open(const CompositionDocument& document) {
    ListAsLastComposition(*project, document);
    Publish();
    Frames(3);
    state.document = session->document();
    Publish();
    Frames(1);
    Drain();
  }

  void Publish() {
    state.document = session->document();
    CompositionControllerTesting::SetState(controller, std::make_shared<CompositionState>(state));
  }
  // The playhead at `t`, drawn.
  void SetTime(double t, bool playing = false) {
    state.time = t;
    state.playing = playing;
    Publish();
    Frames(1);
  }

  void Drain() {
    controller.DrainForTest();
    project->DrainForTest();
  }
  template <typename T>
  std::vector<T> Posted() {
    return TakePosted<T>(controller);
  }
  std::size_t Saves() { return TakePosted<ProjectSaveCompositionCommand>(*project).size(); }

  const CompositionDocument& Doc() const { return *session->document(); }
  const std::vector<CompositionHistory::Step>& Steps() const {
    return session->history().undo_steps();
  }

  // Layout of the last frame.
  ImRect Canvas() const {
    const UiItem* item = ui.FindItem("##canvas");
    return item != nullptr ? item->rect : ImRect();
  }
  float Fh() const { return ImGui::GetFrameHeight(); }
  float RowsTop() const { return Canvas().Min.y + Fh(); }
  float Px(double t) const { return window->view().ToPixel(window->fps() * t); }
  // The rows as the window lays them out (unscrolled).
  std::vector<TimelineRow> Rows() const {
    std::set<std::string> expanded = window->expanded();
    std::set<std::string> auto_expanded = expanded;
    for (const Entity& e : Doc().entities) {
      if (e.camera) auto_expanded.insert(e.id);
    }
    return BuildTimelineRows(Doc(), RowsTop(), Fh(), expanded, auto_expanded);
  }
  // The middle y of the n-th row of `kind` (of `entity` when given).
  float RowY(TimelineRowKind kind, const std::string& entity = "") const {
    for (const TimelineRow& r : Rows()) {
      if (r.kind == kind && (entity.empty() || (r.entity != nullptr && r.entity->id == entity))) {
        return r.top + r.height / 2.0f;
      }
    }
    return -1.0f;
  }
  // A drag with the left button from `from` to `to` in four steps.
  void DragAt(ImVec2 from, ImVec2 to) {
    ui.PressAt(from, Draw());
    for (int i = 1; i <= 4; ++i) {
      const float f = static_cast<float>(i) / 4.0f;
      ui.MoveTo(ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f), Draw());
    }
    ui.Release(Draw());
  }
};

// How many times the last frame's draw lists show `text` in the current font at its size, its
// first glyph inside `within`: the quads of its visible glyphs one after another, as
// ImFont::RenderText puts them (text a draw list got directly, which the harness's text log
// does not see). A glyph the font lacks is its fallback; blanks draw nothing ("0 s" shows "0s").
inline int DrawnLabelCount(std::string_view text,
                           const ImRect& within = ImRect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX)) {
  ImFontBaked* baked = ImGui::GetFont()->GetFontBaked(ImGui::GetFontSize());
  std::vector<ImVec2> corners;
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    unsigned int c = 0;
    s += ImTextCharFromUtf8(&c, s, end);
    const ImFontGlyph* glyph = baked->FindGlyph(static_cast<ImWchar>(c));
    if (glyph != nullptr && glyph->Visible) corners.emplace_back(glyph->U0, glyph->V0);
  }
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr || corners.empty()) return 0;
  const int span = 4 * static_cast<int>(corners.size());
  int count = 0;
  for (const ImDrawList* list : data->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + span <= v.Size; ++i) {
      bool all = true;
      for (std::size_t k = 0; k < corners.size() && all; ++k) {
        const ImVec2 uv = v[i + 4 * static_cast<int>(k)].uv;
        all = uv.x == corners[k].x && uv.y == corners[k].y;
      }
      if (all && within.Contains(v[i].pos)) ++count;
    }
  }
  return count;
}

// Whether the last frame's draw lists show `text` (see DrawnLabelCount).
inline bool DrawnLabel(std::string_view text) { return DrawnLabelCount(text) > 0; }

// The horizontal extent of the last frame's vertices of colour `colour` (min x, max x); an
// empty span (min above max) when there is none.
inline std::pair<float, float> DrawnSpan(ImU32 colour) {
  std::pair<float, float> span{1e9f, -1e9f};
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return span;
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col != colour) continue;
      span.first = std::min(span.first, v.pos.x);
      span.second = std::max(span.second, v.pos.x);
    }
  }
  return span;
}

}  // namespace quorvel::testing
