/*
 * Drives ImGui code without a window: Frame runs a draw callback between NewFrame and Render while
 * item hooks record ids, rectangles, flags and labels, and the log buffer captures the text.
 * Lookups by label read the last finished frame, so one must be drawn before an item can be found
 * or clicked. Input helpers queue events that the next frame takes in. Failed assertions and
 * duplicate ids gather as faults, which become test failures unless the test expects them.
 */
#include "support/UiHarness.h"

#include "app/toolkit/FontSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace quorvel::testing {
namespace {

// ImGui's clock advances by this much per frame however long the frame really takes, so sleeping
// between frames does not age its timers.
constexpr float kFrameSeconds = 1.0f / 60.0f;

// Failed assertions may come from any thread; the harness reads them between frames.
std::mutex g_assert_mutex;
std::vector<std::string> g_assert_failures;

void RecordAssert(const char* expression, const char* file, int line) {
  std::lock_guard<std::mutex> lock(g_assert_mutex);
  g_assert_failures.push_back(std::string("assertion failed: ") + expression + " (" + file + ":" +
                              std::to_string(line) + ")");
}

// "Save##dialog" gives "Save"; without "##" find returns npos and substr keeps the whole label.
std::string_view VisiblePart(std::string_view label) { return label.substr(0, label.find("##")); }

}  // namespace

UiHarness::UiHarness() {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  previous_handler_ = SetImGuiAssertHandler(&RecordAssert);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1280.0f, 800.0f);
  io.DeltaTime = kFrameSeconds;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_DockingEnable;
  // Acknowledged by AcknowledgeTextures, as a renderer that loads glyphs on demand would.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  // As the OpenGL3 backend: draw lists may pass 65,536 vertices with 16-bit indices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  SetImGuiItemObserver(context_, this);
  cut_texts_ = std::make_unique<CutTextFinder>();
}

UiHarness::~UiHarness() {
  FontSet::Instance().Reset();
  cut_texts_.reset();
  // The observer is detached before the context goes, so the teardown cannot call back into this
  // object. The assertion handler stays until after ReportFaults, so an assertion that fails
  // during the teardown is still reported.
  SetImGuiItemObserver(context_, nullptr);
  ImGui::DestroyContext(context_);
  ReportFaults();
  SetImGuiAssertHandler(previous_handler_);
}

void UiHarness::Frame(const DrawFn& draw) {
  ImGui::GetIO().DeltaTime = kFrameSeconds;
  frame_items_.clear();
  cut_texts_->BeginFrame();
  ImGui::NewFrame();
  ImGui::LogToBuffer();
  draw();
  ImGuiContext& g = *context_;
  // Copied before LogFinish, which empties the buffer.
  drawn_text_.assign(g.LogBuffer.c_str(), static_cast<size_t>(g.LogBuffer.size()));
  if (!drawn_text_.empty() && drawn_text_.back() != '\n') drawn_text_ += '\n';
  ImGui::LogFinish();
  ImGui::Render();
  if (renderer_) {
    renderer_(ImGui::GetDrawData());
  } else {
    AcknowledgeTextures();
  }

  // Replaced only now, so a lookup made inside draw sees the previous frame's items.
  items_ = std::move(frame_items_);
  frame_items_.clear();
  id_conflicts_.clear();
  // A multi-line text field is one item and also the child window it scrolls in, under one id:
  // ImGui submits that id twice on purpose.
  std::unordered_set<ImGuiID> child_ids;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0) child_ids.insert(window->ChildId);
  }
  // The first item with an id passes and each further one is a conflict: three items sharing an id
  // give two faults. id_conflicts_ covers this frame only, while faults_ accumulates until
  // reported or taken.
  std::unordered_set<ImGuiID> seen;
  for (const UiItem& item : items_) {
    if ((item.item_flags & ImGuiItemFlags_AllowDuplicateId) != 0) continue;
    if (child_ids.count(item.id) > 0) continue;
    if (!seen.insert(item.id).second) {
      id_conflicts_.push_back(item.id);
      faults_.push_back("id conflict: " + item.label);
    }
  }
  ReportFaults();
}

void UiHarness::Frames(int count, const DrawFn& draw) {
  for (int i = 0; i < count; ++i) Frame(draw);
}

void UiHarness::AcknowledgeTextures() {
  for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
    switch (texture->Status) {
      case ImTextureStatus_WantCreate:
        // No pixels are uploaded; the id only has to be valid. Adding 1 keeps a UniqueID of 0 from
        // giving 0, the default ImTextureID_Invalid.
        texture->SetTexID(static_cast<ImTextureID>(texture->UniqueID + 1));
        texture->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantUpdates:
        texture->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantDestroy:
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_Destroyed);
        break;
      default:
        break;
    }
  }
}

void UiHarness::ReportFaults() {
  {
    std::lock_guard<std::mutex> lock(g_assert_mutex);
    faults_.insert(faults_.end(), g_assert_failures.begin(), g_assert_failures.end());
    g_assert_failures.clear();
  }
  if (expect_faults_) return;
  for (const std::string& fault : faults_) ADD_FAILURE() << "ImGui " << fault;
  faults_.clear();
}

std::vector<std::string> UiHarness::TakeFaults() {
  // Pulls in assertions recorded since the last frame. Without expect_faults_ this call reports
  // and clears everything, so the returned list is empty.
  ReportFaults();
  std::vector<std::string> faults = std::move(faults_);
  faults_.clear();
  return faults;
}

void UiHarness::OnItemAdd(ImGuiID id, const ImRect& rect, const ImGuiLastItemData* item) {
  // Windows register themselves without item data; only items can conflict.
  if (item == nullptr || id == 0) return;
  cut_texts_->AddItem(id, rect, item->ItemFlags);
  UiItem entry;
  entry.id = id;
  entry.rect = rect;
  entry.item_flags = item->ItemFlags;
  entry.status = item->StatusFlags;
  frame_items_.push_back(std::move(entry));
}

void UiHarness::OnItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  // The info follows its item's add; a window's info has no item entry.
  if (frame_items_.empty() || frame_items_.back().id != id) return;
  cut_texts_->ItemLabel(id, label);
  frame_items_.back().label = label != nullptr ? label : "";
  // Widgets such as checkboxes add their checked state only in the info call, so these flags
  // replace those from the add.
  frame_items_.back().status = flags;
}

const char* UiHarness::ItemLabel(ImGuiID id) const {
  for (const UiItem& item : items_) {
    if (item.id == id) return item.label.c_str();
  }
  return nullptr;
}

// Matches the full label or its visible part, so "Save##a" is found by "Save##a" and by "Save".
// Where several items match, the first submitted wins; FindItems returns them all.
const UiItem* UiHarness::FindItem(std::string_view label) const {
  for (const UiItem& item : items_) {
    if (item.label == label || (!item.label.empty() && VisiblePart(item.label) == label)) {
      return &item;
    }
  }
  return nullptr;
}

std::vector<UiItem> UiHarness::FindItems(std::string_view label) const {
  std::vector<UiItem> found;
  for (const UiItem& item : items_) {
    if (item.label == label || (!item.label.empty() && VisiblePart(item.label) == label)) {
      found.push_back(item);
    }
  }
  return found;
}

bool UiHarness::IsDisabled(std::string_view label) const {
  const UiItem* item = FindItem(label);
  // An item that was not found also gives false, so false alone does not prove that the item is
  // there and enabled. IsChecked works the same way.
  return item != nullptr && item->Disabled();
}

bool UiHarness::IsChecked(std::string_view label) const {
  const UiItem* item = FindItem(label);
  return item != nullptr && item->Checked();
}

bool UiHarness::FramesUntil(const DrawFn& draw,
                            const std::function<bool()>& done,
                            std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The deadline is checked only before a frame: a slow draw can overrun it, and a deadline of
  // zero draws nothing and returns false.
  while (std::chrono::steady_clock::now() < until) {
    Frame(draw);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool UiHarness::FramesWhileMoving(const DrawFn& draw,
                                  const std::function<bool()>& done,
                                  const std::function<ProgressValue()>& progress,
                                  const WaitBounds& bounds) {
  bool first = true;
  return StepsWhileMoving(
      [&] {
        // At the pace of FramesUntil's frames.
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first = false;
        Frame(draw);
      },
      done,
      progress,
      bounds);
}

void UiHarness::MoveMouseTo(ImVec2 position, const DrawFn& draw) {
  ImGui::GetIO().AddMousePosEvent(position.x, position.y);
  Frame(draw);
}

void UiHarness::HoverAt(ImVec2 position, const DrawFn& draw) {
  MoveMouseTo(position, draw);
  Frame(draw);
}

void UiHarness::ClickAt(ImVec2 position, const DrawFn& draw, ImGuiMouseButton button) {
  // Move, press and release get a frame each, so the widget sees the mouse arrive, go down and
  // come up, as a click needs.
  MoveMouseTo(position, draw);
  ImGui::GetIO().AddMouseButtonEvent(button, true);
  Frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(button, false);
  Frame(draw);
}

void UiHarness::PressAt(ImVec2 position, const DrawFn& draw, ImGuiMouseButton button) {
  MoveMouseTo(position, draw);
  ImGui::GetIO().AddMouseButtonEvent(button, true);
  Frame(draw);
}

void UiHarness::Release(const DrawFn& draw, ImGuiMouseButton button) {
  ImGui::GetIO().AddMouseButtonEvent(button, false);
  Frame(draw);
}

void UiHarness::DoubleClickAt(ImVec2 position, const DrawFn& draw) {
  // The two presses fall on the second and fifth frames, 3/60 = 0.05 s apart on ImGui's clock,
  // well inside its default double-click time of 0.30 s.
  ClickAt(position, draw);
  PressAt(position, draw);
  Release(draw);
}

bool UiHarness::Hover(std::string_view label, const DrawFn& draw) {
  const UiItem* item = FindItem(label);
  if (item == nullptr) return false;
  // The centre is computed before any frame runs; `item` points into items_, which the first frame
  // replaces.
  HoverAt(item->rect.GetCenter(), draw);
  return true;
}

bool UiHarness::Click(std::string_view label, const DrawFn& draw, ImGuiMouseButton button) {
  const UiItem* item = FindItem(label);
  if (item == nullptr) return false;
  ClickAt(item->rect.GetCenter(), draw, button);
  return true;
}

bool UiHarness::Drag(std::string_view label, ImVec2 delta, const DrawFn& draw) {
  const UiItem* item = FindItem(label);
  if (item == nullptr) return false;
  DragAt(item->rect.GetCenter(), delta, draw);
  return true;
}

void UiHarness::DragAt(ImVec2 start, ImVec2 delta, const DrawFn& draw) {
  MoveMouseTo(start, draw);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  Frame(draw);
  // In steps, so that drag thresholds are crossed the way a hand crosses them.
  constexpr int kSteps = 4;
  // A delta of 40 px puts the mouse 10, 20, 30 and 40 px from the start, one frame each, with the
  // button held.
  for (int step = 1; step <= kSteps; ++step) {
    const float t = static_cast<float>(step) / kSteps;
    MoveMouseTo(ImVec2(start.x + delta.x * t, start.y + delta.y * t), draw);
  }
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  Frame(draw);
}

bool UiHarness::Type(std::string_view label, std::string_view text, const DrawFn& draw) {
  if (!Click(label, draw)) return false;
  // The copy supplies the terminating null that a string_view may lack. True means only that the
  // item was found and clicked, not that it accepted the text.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  Frame(draw);
  PressKey(ImGuiKey_Enter, draw);
  return true;
}

bool UiHarness::Replace(std::string_view label, std::string_view text, const DrawFn& draw) {
  if (!Click(label, draw)) return false;
  // Selecting everything makes the typed text replace the old content. Empty text types nothing,
  // so Backspace has to delete the selection.
  PressKey(ImGuiKey_A, draw, ImGuiMod_Ctrl);
  if (text.empty()) {
    PressKey(ImGuiKey_Backspace, draw);
  } else {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    Frame(draw);
  }
  PressKey(ImGuiKey_Enter, draw);
  return true;
}

void UiHarness::PressKey(ImGuiKey key, const DrawFn& draw, ImGuiKeyChord mods) {
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiKey modifier_keys[] = {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super};
  // Modifiers go down before the key and come up after it, so the frame that sees the key press
  // sees the whole chord.
  for (ImGuiKey modifier : modifier_keys) {
    if ((mods & modifier) != 0) io.AddKeyEvent(modifier, true);
  }
  io.AddKeyEvent(key, true);
  Frame(draw);
  io.AddKeyEvent(key, false);
  for (ImGuiKey modifier : modifier_keys) {
    if ((mods & modifier) != 0) io.AddKeyEvent(modifier, false);
  }
  Frame(draw);
}

}  // namespace quorvel::testing
