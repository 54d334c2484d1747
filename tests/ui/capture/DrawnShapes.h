// What a drawing put into an ImGui draw list, taken apart into its shapes: drawn without
// anti-aliasing, every filled circle and every line segment is a separate group of vertices
// joined by its triangles, so the groups of the index buffer are the shapes. A shape of four
// vertices is a line segment (its two ends and thickness recovered); a larger one is a dot.
//
// Thread safety: the test's main thread, inside a UiHarness frame.
#pragma once

#include "support/UiHarness.h"

#include <imgui.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace quorvel::testing {

struct DrawnShape {
  ImU32 colour = 0;
  std::vector<ImVec2> points;
  ImVec2 centre{0, 0};  // mean of the vertices
  bool line = false;    // four vertices: a line segment
  ImVec2 from{0, 0};    // a line's ends
  ImVec2 to{0, 0};
  float thickness = 0.0f;  // a line's thickness
  float radius = 0.0f;     // a dot's largest vertex distance from its centre
};

inline float Distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Where ImDrawList::AddLine puts an end given at `p`: half a pixel on, so that a thin line
// covers whole pixels.
inline ImVec2 LineEnd(ImVec2 p) { return {p.x + 0.5f, p.y + 0.5f}; }

// The shapes of the vertices and indices from `first_vertex` and `first_index` on.
inline std::vector<DrawnShape> ShapesOf(const ImDrawList& list, int first_vertex, int first_index) {
  const int count = list.VtxBuffer.Size - first_vertex;
  std::vector<int> parent(static_cast<std::size_t>(count));
  std::iota(parent.begin(), parent.end(), 0);
  const std::function<int(int)> root = [&](int v) {
    while (parent[static_cast<std::size_t>(v)] != v) v = parent[static_cast<std::size_t>(v)];
    return v;
  };
  for (int i = first_index; i < list.IdxBuffer.Size; i += 3) {
    const int a = root(list.IdxBuffer[i] - first_vertex);
    for (int k = 1; k < 3; ++k) {
      const int b = root(list.IdxBuffer[i + k] - first_vertex);
      if (a != b) parent[static_cast<std::size_t>(b)] = a;
    }
  }
  std::vector<DrawnShape> shapes;
  std::vector<int> shape_of(static_cast<std::size_t>(count), -1);
  for (int v = 0; v < count; ++v) {
    const int r = root(v);
    int& index = shape_of[static_cast<std::size_t>(r)];
    if (index < 0) {
      index = static_cast<int>(shapes.size());
      shapes.emplace_back();
    }
    DrawnShape& shape = shapes[static_cast<std::size_t>(index)];
    const ImDrawVert& vertex = list.VtxBuffer[first_vertex + v];
    shape.colour = vertex.col;
    shape.points.push_back(vertex.pos);
  }
  for (DrawnShape& shape : shapes) {
    for (const ImVec2& p : shape.points) {
      shape.centre.x += p.x / static_cast<float>(shape.points.size());
      shape.centre.y += p.y / static_cast<float>(shape.points.size());
    }
    if (shape.points.size() == 4) {
      // A segment is drawn as its first end's two corners, then the second end's.
      const std::vector<ImVec2>& p = shape.points;
      shape.line = true;
      shape.from = {(p[0].x + p[3].x) / 2, (p[0].y + p[3].y) / 2};
      shape.to = {(p[1].x + p[2].x) / 2, (p[1].y + p[2].y) / 2};
      shape.thickness = Distance(p[0], p[3]);
    } else {
      for (const ImVec2& p : shape.points) {
        shape.radius = std::max(shape.radius, Distance(p, shape.centre));
      }
    }
  }
  return shapes;
}

// Runs `draw` on the foreground draw list of one frame, without anti-aliasing, and returns
// the shapes it added.
inline std::vector<DrawnShape> DrawShapes(UiHarness& ui,
                                          const std::function<void(ImDrawList*)>& draw) {
  std::vector<DrawnShape> shapes;
  ui.Frame([&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->Flags = ImDrawListFlags_None;
    const int first_vertex = list->VtxBuffer.Size;
    const int first_index = list->IdxBuffer.Size;
    draw(list);
    shapes = ShapesOf(*list, first_vertex, first_index);
  });
  return shapes;
}

}  // namespace quorvel::testing
