// A Dear ImGui context without a window, for testing windows and widgets frame by frame: 1280 x
// 800 pixels, 1/60 s per frame (the clock of toasts and hovers), no ini file, every texture
// request of the font atlas acknowledged after each frame. It sees every item submitted (id,
// label, rectangle, status) through ImGui's item hooks, the text drawn through ImGui's logging,
// the text drawn cut through the text hook (CutTexts.h), and fails the running test on a failed
// ImGui assertion (an unbalanced Push/Pop among them) and on two items of one frame sharing an id.
// Input goes through ImGui's event queue, aimed at an item found by its label in the previous
// frame.
//
//   UiHarness ui;
//   ui.Frame(draw);                  // draw() submits the widgets, between NewFrame and Render
//   EXPECT_TRUE(ui.Click("OK", draw));
//
// One harness at a time; its context is current for its whole life. Destroying it resets the
// FontSet, whose fonts belong to the context's atlas. Main thread only.
#pragma once

#include "app/toolkit/ImGuiHooks.h"
#include "support/CutTexts.h"
#include "support/WaitFor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct UiItem {
  ImGuiID id = 0;
  std::string label;  // as submitted, "##" suffix included; empty for unlabelled items
  ImRect rect;
  ImGuiItemFlags item_flags = 0;
  ImGuiItemStatusFlags status = 0;

  // Drawn inside BeginDisabled (or with ImGuiItemFlags_Disabled).
  bool Disabled() const { return (item_flags & ImGuiItemFlags_Disabled) != 0; }
  // A checkable item (menu item, checkbox) drawn ticked.
  bool Checked() const { return (status & ImGuiItemStatusFlags_Checked) != 0; }
};

class UiHarness : private ImGuiItemObserver {
 public:
  using DrawFn = std::function<void()>;

  UiHarness();
  ~UiHarness() override;
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  ImGuiContext* Context() const { return context_; }

  // One frame: NewFrame, draw, Render, then the texture requests acknowledged and the frame's
  // faults reported.
  void Frame(const DrawFn& draw);
  // `count` frames of `draw`.
  void Frames(int count, const DrawFn& draw);

  // The items of the last frame, in submission order.
  const std::vector<UiItem>& Items() const { return items_; }
  // The last frame's item whose label, or the part of it before "##", equals `label`; null
  // when there is none.
  const UiItem* FindItem(std::string_view label) const;
  // Every item of the last frame that FindItem would take for `label`, in submission order: the
  // rows of a list share their labels.
  std::vector<UiItem> FindItems(std::string_view label) const;
  // The item labelled `label` was drawn in the last frame, disabled; false when none was drawn.
  bool IsDisabled(std::string_view label) const;
  // The item labelled `label` was drawn in the last frame, ticked; false when none was drawn.
  bool IsChecked(std::string_view label) const;
  // The text drawn in the last frame, one line per row of items, each ending in a line feed.
  const std::string& DrawnText() const { return drawn_text_; }
  // The runs of text the last frame drew cut (see CutTexts.h).
  std::vector<CutText> CutTexts() const { return cut_texts_->Find(); }
  // Ids submitted more than once in the last frame (without ImGuiItemFlags_AllowDuplicateId).
  const std::vector<ImGuiID>& IdConflicts() const { return id_conflicts_; }

  // Input aimed at the item labelled `label` in the last frame; each runs the frames it needs
  // and returns false when no such item was drawn.
  bool Hover(std::string_view label, const DrawFn& draw);
  bool Click(std::string_view label, const DrawFn& draw, ImGuiMouseButton button = 0);
  bool Drag(std::string_view label, ImVec2 delta, const DrawFn& draw);
  // The same aimed at a screen position, for items that share a label (one per list row).
  void HoverAt(ImVec2 position, const DrawFn& draw);
  void ClickAt(ImVec2 position, const DrawFn& draw, ImGuiMouseButton button = 0);
  // The pointer moved to `position` (one frame), a button pressed there (one frame), moved
  // with the button held, released (one frame); a double click is two clicks in quick
  // succession at one place.
  void MoveTo(ImVec2 position, const DrawFn& draw) { MoveMouseTo(position, draw); }
  void PressAt(ImVec2 position, const DrawFn& draw, ImGuiMouseButton button = 0);
  void Release(const DrawFn& draw, ImGuiMouseButton button = 0);
  void DoubleClickAt(ImVec2 position, const DrawFn& draw);
  void DragAt(ImVec2 start, ImVec2 delta, const DrawFn& draw);
  // Clicks the item, types `text` into it and presses Enter.
  bool Type(std::string_view label, std::string_view text, const DrawFn& draw);
  // The same with the item's old text selected first (Ctrl+A), so that `text` replaces it;
  // an empty `text` empties the field (Backspace).
  bool Replace(std::string_view label, std::string_view text, const DrawFn& draw);
  // Frames of `draw`, about 100 a second as a GUI draws them (so that other threads move on),
  // until `done` holds after one; false when `deadline` passes first.
  bool FramesUntil(const DrawFn& draw,
                   const std::function<bool()>& done,
                   std::chrono::milliseconds deadline = std::chrono::seconds(120));
  // The same for long work on other threads (a render, a solve): no deadline; false, failing
  // the test, once `progress` has read the same for `bounds.still_for` or the wait has taken
  // `bounds.within` (see WaitFor.h).
  bool FramesWhileMoving(const DrawFn& draw,
                         const std::function<bool()>& done,
                         const std::function<ProgressValue()>& progress,
                         const WaitBounds& bounds = {});
  bool FramesWhileMoving(const DrawFn& draw,
                         const std::function<bool()>& done,
                         const std::function<ProgressValue()>& progress,
                         std::chrono::milliseconds still_for) {
    return FramesWhileMoving(draw, done, progress, WaitBounds{.still_for = still_for});
  }
  // A key pressed and released, with `mods` held (ImGuiMod_Ctrl, ...).
  void PressKey(ImGuiKey key, const DrawFn& draw, ImGuiKeyChord mods = 0);

  // Hands each frame's draw data to `render`, a real renderer backend that also serves the
  // font atlas's texture requests, instead of acknowledging those requests; empty restores the
  // acknowledging. The caller initialises and shuts down the backend on this harness's context.
  void SetRenderer(std::function<void(ImDrawData*)> render) { renderer_ = std::move(render); }

  // While set, failed assertions and id conflicts are collected instead of failing the test.
  void ExpectFaults(bool expect) { expect_faults_ = expect; }
  // The faults collected so far ("assertion failed: ..." or "id conflict: ..."), emptied.
  std::vector<std::string> TakeFaults();

 private:
  void OnItemAdd(ImGuiID id, const ImRect& rect, const ImGuiLastItemData* item) override;
  void OnItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) override;
  const char* ItemLabel(ImGuiID id) const override;
  void AcknowledgeTextures();
  void ReportFaults();
  void MoveMouseTo(ImVec2 position, const DrawFn& draw);

  ImGuiContext* context_ = nullptr;
  ImGuiAssertHandler previous_handler_ = nullptr;
  bool expect_faults_ = false;
  std::function<void(ImDrawData*)> renderer_;
  std::vector<UiItem> frame_items_;  // being collected
  std::vector<UiItem> items_;        // of the last complete frame
  std::vector<ImGuiID> id_conflicts_;
  std::string drawn_text_;
  std::vector<std::string> faults_;
  std::unique_ptr<CutTextFinder> cut_texts_;
};

}  // namespace quorvel::testing
