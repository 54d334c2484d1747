// The Sequencer window over a post-process controller whose published state and opened edits
// the test makes up: takes on disk (a take folder with take.json, and the folders of further
// actors), the commands the window posts, and mouse input aimed at frames of its canvas.
//
// Thread safety: the test's main thread; no controller thread runs but the task queue's worker
// (and the window's own writer of the edits files).
#pragma once

#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "offline/OfflineJobs.h"
#include "offline/OpenedEdits.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/postprocess/EditDocuments.h"
#include "ui/postprocess/SequencerWindow.h"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::testing {

// `count` frame times 33 ms apart from `first_ms`, at 30 fps.
inline FrameTimes Clock(std::int32_t count, std::int64_t first_ms = 0) {
  FrameTimes times;
  times.fps = 30.0;
  for (std::int32_t i = 0; i < count; ++i) times.ts_ms.push_back(first_ms + 33 * i);
  return times;
}

struct SequencerHost {
  // First, so that the window goes before the ImGui context.
  UiHarness ui;
  TempDir dir;
  std::unique_ptr<ProjectController> project = MakeProjectController(dir / "project");
  TaskQueue tasks{DefaultOfflineJobs()};
  PostProcessController controller{*project, tasks};
  std::unique_ptr<SequencerWindow> window = std::make_unique<SequencerWindow>(&controller);
  UiFrame frame = MakeUiFrame(nullptr);
  ImVec2 size{1100.0f, 400.0f};
  PostProcessState state;
  std::uint64_t generation = 0;
  // When the opens read the edits files (OpenedEdits::read_at); not known by default.
  std::chrono::steady_clock::time_point read_at{};

  SequencerHost() {
    state.open = true;
    state.kind = 2;
    state.fps = 30.0f;
    PostProcessControllerTesting::SetRunState(controller, PostProcessRunState::kOpen);
    // Two frames with nothing open: the window exists and is pinned before a take's first
    // frame fits the view to its width.
    ui.Frames(2, Drawer());
  }

  // A take folder "<name>" with its take.json; the key of its first actor.
  std::string MakeTake(const std::string& name) {
    const std::filesystem::path folder = dir / name;
    std::filesystem::create_directories(folder);
    WriteFile(folder / "take.json", "{}");
    return folder.string();
  }

  // Publishes a take of one actor with `count` frames, or of further actors as `others`.
  void Open(const std::string& key,
            EditDocument document,
            std::int32_t count,
            std::vector<OpenedEditsEntry> others = {},
            const std::string& live_file = "") {
    auto edits = std::make_shared<OpenedEdits>();
    edits->generation = ++generation;
    edits->key = key;
    edits->live_file = live_file;
    edits->edits = std::move(document);
    edits->times = Clock(count);
    edits->label = others.empty() ? "" : "Ann";
    edits->others = std::move(others);
    edits->read_at = read_at;
    PostProcessControllerTesting::SetEdits(controller, std::move(edits));
    state.path = key;
    state.frame_count = static_cast<std::uint64_t>(count);
    Publish();
  }

  // The playhead at `frame`, drawn once.
  void Seek(std::uint64_t frame) {
    state.frame = frame;
    Publish();
    ui.Frame(Drawer());
  }

  // Gives the window the keyboard: a click on its fit button.
  void Focus() { ui.Click(std::string(kIconExpand.utf8) + "##fit", Drawer()); }

  void Publish() {
    PostProcessControllerTesting::SetState(controller, std::make_shared<PostProcessState>(state));
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      PinWindow(*window, ImVec2(0.0f, 0.0f), size);
      window->Render(frame);
    };
  }

  std::vector<PostProcessCommand> Drain() { return controller.DrainForTest(); }

  // The posted commands of one kind.
  template <typename T>
  std::vector<T> Posted() {
    std::vector<T> found;
    for (PostProcessCommand& command : Drain()) {
      if (auto* c = std::get_if<T>(&command)) found.push_back(*c);
    }
    return found;
  }

  const EditDocument& Document(std::size_t actor = 0) const {
    return window->Actors()[actor].history.Document();
  }
};

// The canvas of the last frame: its top is the ruler's, its left edge the time area's.
inline ImRect CanvasRect(const UiHarness& ui) {
  const UiItem* canvas = ui.FindItem("##canvas");
  return canvas != nullptr ? canvas->rect : ImRect();
}

// A y inside track row `track` (counted over the tracks of a one-actor take, or over the rows
// below the used-range row when `rows_above` header rows stand before it), `fraction` of the
// way down the row: the ruler, the used-range row and the actor's header are one frame high
// each, a track row round(1.4) frame heights.
inline float TrackY(const UiHarness& ui, int track, float fraction, int headers = 1) {
  const float h = ImGui::GetFrameHeight();
  const float row = std::round(1.4f * h);
  return CanvasRect(ui).Min.y + (2 + headers) * h + (static_cast<float>(track) + fraction) * row;
}

// Mouse input straight into ImGui's queue, one frame per event, for presses at computed pixels.
struct Mouse {
  UiHarness& ui;
  UiHarness::DrawFn draw;

  void MoveTo(ImVec2 position) {
    ImGui::GetIO().AddMousePosEvent(position.x, position.y);
    ui.Frame(draw);
  }
  void Press(ImVec2 position, ImGuiMouseButton button = ImGuiMouseButton_Left) {
    MoveTo(position);
    ImGui::GetIO().AddMouseButtonEvent(button, true);
    ui.Frame(draw);
  }
  void Release(ImGuiMouseButton button = ImGuiMouseButton_Left) {
    ImGui::GetIO().AddMouseButtonEvent(button, false);
    ui.Frame(draw);
  }
  void Click(ImVec2 position, ImGuiMouseButton button = ImGuiMouseButton_Left) {
    Press(position, button);
    Release(button);
  }
};

}  // namespace quorvel::testing
