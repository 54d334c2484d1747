// A test host for the windows that record and list takes: the real project and capture
// controllers on a folder of the test (their threads not running) with made-up published state
// set through their test friends, made-up takes, and the commands the windows post drained from
// both controllers; the Transport's error line read whole; and the replay a recording test
// records from.
#pragma once

#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/UiFrame.h"
#include "capture/MocapController.h"
#include "pipeline/solve/ActorModel.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/TransportWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::testing {

struct TakeWindowsHost {
  TempDir folder;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  MocapController mocap{*project,
                        std::make_shared<SyntheticCameraSource>(std::vector<SyntheticCamera>{})};
  UiFrame frame = MakeUiFrame(nullptr);

  std::filesystem::path Project() const { return project->ProjectPath(); }

  // Every capture command posted since the last call, in order.
  std::vector<MocapCommand> MocapPosted() { return mocap.DrainForTest(); }

  void SetTakes(std::vector<TakeInfo> takes) {
    ProjectControllerTesting::SetTakes(*project, std::move(takes));
  }
  void SetRecording(RecordingState state) {
    MocapControllerTesting::SetRecording(mocap, std::move(state));
  }
  void SetSource(const std::string& folder) {
    MocapControllerTesting::SetInputSource(mocap, std::make_shared<const std::string>(folder));
  }
  // `built` capture actors with models and `missing` without.
  void SetActors(int built, int missing) {
    MocapController::ActorModels models;
    for (int i = 0; i < built; ++i) {
      models.push_back(std::make_shared<const ActorModel>("a", "Actor", nullptr));
    }
    for (int i = 0; i < missing; ++i) models.push_back(nullptr);
    MocapControllerTesting::SetModels(mocap, std::move(models));
  }
};

// A take of the project's takes folder named `name`, complete, with what it kept.
inline TakeInfo MadeUpTake(const std::filesystem::path& project,
                           const std::string& name,
                           double duration_s,
                           bool keypoints,
                           bool images) {
  TakeInfo take;
  take.name = name;
  take.path = project / "takes" / name;
  take.complete = true;
  take.duration_s = duration_s;
  take.has_keypoints2d = keypoints;
  take.has_images = images;
  return take;
}

// The studio person who stands for two seconds, then walks, as a 2D keypoint replay with actor
// labels and no hands written to `folder`: what the recording tests record from.
inline void WriteStandingReplay(const std::filesystem::path& folder) {
  WriteStudioCache(
      folder,
      StudioBuilder()
          .Cameras(2)
          .Frames(120)
          .Seed(3)
          .AddPerson(
              {.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 60})
          .Build(),
      {.label_actors = true, .hands = false});
}

// The last frame's item whose label ends with `suffix` (a "##" id), or null.
inline const UiItem* FindItemEndingWith(const UiHarness& ui, const std::string& suffix) {
  for (const UiItem& item : ui.Items()) {
    if (item.label.size() >= suffix.size() &&
        item.label.compare(item.label.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return &item;
    }
  }
  return nullptr;
}

// The text drawn with the Transport's error line hovered, after a frame: a cut error line then
// shows its whole message as the tooltip. The line sits beside Start, or Stop in Mocap; empty
// when neither is drawn.
inline std::string TextWithTransportErrorHovered(UiHarness& ui, const std::function<void()>& draw) {
  const UiItem* button = ui.FindItem(IconLabel(kIconPlay, "Start"));
  if (button == nullptr) button = ui.FindItem(IconLabel(kIconStop, "Stop"));
  if (button == nullptr) return {};
  const ImVec2 on_error(button->rect.Max.x + 6.0f * ImGui::GetFontSize(),
                        button->rect.GetCenter().y);
  ui.HoverAt(on_error, draw);
  ui.Frame(draw);
  return ui.DrawnText();
}

// The drawn text with the pointer on the capture Actors window's error line, the rest of the
// line beside its add list, whose tooltip holds a message too long for the pane.
inline std::string TextWithActorsErrorHovered(UiHarness& ui, const std::function<void()>& draw) {
  const UiItem* add = ui.FindItem("##add_capture_actor");
  if (add == nullptr) return {};
  const ImVec2 on_error(add->rect.Max.x + 6.0f * ImGui::GetFontSize(), add->rect.GetCenter().y);
  ui.HoverAt(on_error, draw);
  ui.Frame(draw);
  return ui.DrawnText();
}

// Transport and the capture Actors window of a capture, drawn one at a time, side by side: the
// two windows where a capture's error shows (beside Start or Stop, and beside the add list).
struct CaptureErrorWindows {
  CaptureErrorWindows(ProjectController& project, MocapController& mocap)
      : mocap(mocap), transport(&project, &mocap), actors(&project, &mocap, nullptr) {}
  // `draw` points at this object.
  CaptureErrorWindows(const CaptureErrorWindows&) = delete;
  CaptureErrorWindows& operator=(const CaptureErrorWindows&) = delete;

  MocapController& mocap;
  TransportWindow transport;
  CaptureActorsWindow actors;
  bool in_transport = true;  // which of the two the next frames draw
  std::function<void()> draw = [this] {
    const UiFrame frame = MakeUiFrame(mocap.Frame());
    if (in_transport) {
      PinWindow(transport, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 300.0f));
      transport.Render(frame);
    } else {
      PinWindow(actors, ImVec2(600.0f, 0.0f), ImVec2(420.0f, 400.0f));
      actors.Render(frame);
    }
  };

  // The drawn text with the error line of the window drawn now hovered (see above).
  std::string TextWithErrorHovered(UiHarness& ui) {
    return in_transport ? TextWithTransportErrorHovered(ui, draw)
                        : TextWithActorsErrorHovered(ui, draw);
  }
};

}  // namespace quorvel::testing
