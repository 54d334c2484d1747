// Input for the GUI application's real window from a test: every item of its frames with its
// label and rectangle, through ImGui's item hooks, and clicks aimed at an item found by its
// label, so that the test can click the menus and buttons where the layout put them.
//
// Only the test's pointer and buttons should reach ImGui (the display may be shared with other
// tests' windows, which take the focus or pass under the pointer): the caller restores the GLFW
// backend's callbacks first. While the window has the focus the backend still reads the
// pointer, which ClickItem moves to where it clicks.
//
// Thread safety: the test's main thread.
#pragma once

#include "app/toolkit/ImGuiHooks.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ItemLog : public ImGuiItemObserver {
 public:
  struct Item {
    ImGuiID id = 0;
    std::string label;
    ImRect rect;
    ImGuiItemFlags flags = 0;
  };

  ItemLog() { SetImGuiItemObserver(ImGui::GetCurrentContext(), this); }
  ~ItemLog() override { SetImGuiItemObserver(ImGui::GetCurrentContext(), nullptr); }
  ItemLog(const ItemLog&) = delete;
  ItemLog& operator=(const ItemLog&) = delete;

  // Told of every item as it is added, then of its label: a text check that needs the frame's
  // controls (see support/CutTexts.h).
  std::function<void(ImGuiID, const ImRect&, ImGuiItemFlags)> item_added;
  std::function<void(ImGuiID, const char*)> item_labelled;

  // Keeps the items of the frame just drawn and starts collecting the next one's.
  void EndFrame() {
    last_ = std::move(current_);
    current_.clear();
  }
  // The last frame's item whose label, before "##", is `visible`; null when none.
  const Item* Find(const std::string& visible) const {
    for (const Item& item : last_) {
      if (item.label.substr(0, item.label.find("##")) == visible) return &item;
    }
    return nullptr;
  }
  // The last frame's item whose whole label, "##" and what follows included, is `label`; null
  // when none. For the items that show no text.
  const Item* FindExact(const std::string& label) const {
    for (const Item& item : last_) {
      if (item.label == label) return &item;
    }
    return nullptr;
  }
  // The last frame's items whose label, before "##", is `visible`, in the order drawn.
  std::vector<Item> FindAll(const std::string& visible) const {
    std::vector<Item> found;
    for (const Item& item : last_) {
      if (item.label.substr(0, item.label.find("##")) == visible) found.push_back(item);
    }
    return found;
  }
  // The last frame's items, in the order drawn.
  const std::vector<Item>& Items() const { return last_; }
  // The last frame's items whose whole label (ids included) is `label`, in the order drawn.
  std::vector<Item> FindLabelled(const std::string& label) const {
    std::vector<Item> found;
    for (const Item& item : last_) {
      if (item.label == label) found.push_back(item);
    }
    return found;
  }

 private:
  void OnItemAdd(ImGuiID id, const ImRect& rect, const ImGuiLastItemData* item) override {
    if (item == nullptr || id == 0) return;
    current_.push_back({id, "", rect, item->ItemFlags});
    if (item_added) item_added(id, rect, item->ItemFlags);
  }
  void OnItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags) override {
    if (current_.empty() || current_.back().id != id) return;
    current_.back().label = label ? label : "";
    if (item_labelled) item_labelled(id, label);
  }
  const char* ItemLabel(ImGuiID) const override { return nullptr; }

  std::vector<Item> current_;
  std::vector<Item> last_;
};

// How long a wait for frames lasts at the least, however few frames it was given: on a busy
// machine the frames may come faster than the work of another thread they wait for, and a frame
// budget alone would be a time that work must be done within.
inline constexpr std::chrono::seconds kFramesAtLeastFor{60};

// `frame` until `done` holds after one; false once `max_frames` frames have come and
// kFramesAtLeastFor has passed, or after four minutes.
inline bool FramesUntil(const std::function<void()>& frame,
                        const std::function<bool()>& done,
                        int max_frames) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(240);
  for (int i = 0;; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end || (i >= max_frames && now >= start + kFramesAtLeastFor)) return false;
    frame();
    if (done()) return true;
  }
}

// A click on the item labelled `label` in the last frame of `window`, with the pointer moved
// there (the window's own pointer too), each step followed by a `frame` (which ends the item
// log's frame); the last frame carries out what the click asked for. With `hover_only` the
// pointer only moves there. False when no such item was drawn.
// A click at `at` in `window`, as ClickItem clicks.
inline void ClickAt(GLFWwindow* window,
                    ImVec2 at,
                    const std::function<void()>& frame,
                    bool hover_only = false) {
  glfwSetCursorPos(window, at.x, at.y);
  ImGui::GetIO().AddMousePosEvent(at.x, at.y);
  frame();
  if (!hover_only) {
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    ImGui::GetIO().AddMouseButtonEvent(0, false);
  }
  frame();
  // What the click asked for is carried out at the start of the next frame.
  frame();
}

inline bool ClickItem(GLFWwindow* window,
                      const ItemLog& items,
                      const std::string& label,
                      const std::function<void()>& frame,
                      bool hover_only = false) {
  const ItemLog::Item* item = items.Find(label);
  if (item == nullptr) return false;
  ClickAt(window, item->rect.GetCenter(), frame, hover_only);
  return true;
}

}  // namespace quorvel::testing
